/*
 * Builds the text for a parameter from its display kind, value and whole-number position. The
 * public entry point first handles the kinds whose text depends on the position, then hands the
 * rest to a second switch that looks at the value alone. Both switches share small helpers that
 * pick the number of decimals by magnitude and append the unit. A kind that neither switch knows
 * ends as the empty string.
 */
#include "params/display_text.h"
#include "params/display_kind.h"

#include <cmath>

#include "params/number_text.h"

namespace
{

std::string fixed(float value, int decimals)
{
    return NumberText::fixed(value, decimals);
}

// trunc(x) as a plain integer; adding 0 turns a negative zero into "0".
std::string whole(float x)
{
    return fixed(std::trunc(x) + 0.0f, 0);
}

// The tier is picked before rounding, so with a limit of 10 the value 0.5 reads "0.50", 3.14 reads
// "3.1", 9.97 reads "10.0" and 12.3 reads "12".
std::string magnitude_decimals(float v, float oneDecimalBelow, const char* unit)
{
    if (std::fabs(v) < 1.0f)
        return fixed(v, 2) + unit;
    return fixed(v, std::fabs(v) < oneDecimalBelow ? 1 : 0) + unit;
}

// The test is signed, unlike the one in magnitude_decimals: a negative value keeps its decimal
// however large it is.
std::string one_decimal_below(float v, float limit, const char* unit)
{
    return fixed(v, v < limit ? 1 : 0) + unit;
}

std::string plain(float v)
{
    return magnitude_decimals(v, 10.0f, "");
}

std::string percent_of_position(int p)
{
    // The scaled result for 64 would read "50.4%", but that position counts as the centre. Others
    // keep three significant digits: 63 reads "49.6%".
    if (p == 64)
        return "50%";
    return NumberText::format(static_cast<float>(p) * 0.787401557f, 3) + "%";
}

std::string frequency(float v)
{
    if (v < 10.0f)
        return fixed(v, 2) + " Hz";
    return one_decimal_below(v, 10000.0f, " Hz");
}

std::string decibels(float d)
{
    return fixed(d, std::fabs(d) < 10.0f ? 1 : 0) + " dB";
}

float gain_to_decibels(float v)
{
    // The factor is 20 / ln 10, so a gain of 0.5 gives -6.02 dB.
    return static_cast<float>(std::log(static_cast<double>(v)) * 8.685889638065035);
}

std::string seconds(float v)
{
    if (std::fabs(v) < 1.0f)
        return whole(v * 1000.0f) + " ms";
    return fixed(v, std::fabs(v) < 100.0f ? 1 : 0) + " s";
}

std::string time_with_zero(float v, int p)
{
    if (p == 0)
        return "0 s";
    // Differs from seconds() for a value of 0 at a non-zero position: that reads "0.0 s" here, "0
    // ms" there.
    if (std::fabs(v) < 1.0f && v > 0.0f)
        return whole(v * 1000.0f) + " ms";
    return fixed(v, std::fabs(v) < 100.0f ? 1 : 0) + " s";
}

std::string word(int p, const char* nonZero, const char* zero)
{
    return p != 0 ? nonZero : zero;
}

std::string format_value_kind(int kind, float v)
{
    switch (kind)
    {
    case DisplayKind::Plain:
    case DisplayKind::PlainAlso:
        return plain(v);
    case DisplayKind::Frequency:
        return frequency(v);
    case DisplayKind::Decibels:
        return decibels(v);
    case DisplayKind::Percent:
        // Truncated, not rounded: 0.996 reads "99%".
        return whole(v * 100.0f) + "%";
    case DisplayKind::Tempo:
        return one_decimal_below(v, 100.0f, " BPM");
    case DisplayKind::GainDecibels:
        // Zero is caught before the logarithm; GainDecibelsOrOff decides by position instead.
        return v == 0.0f ? "-inf dB" : decibels(gain_to_decibels(v));
    case DisplayKind::BeatsPerSecond:
        // 2 beats per second read "120 BPM"; the limit of 100 applies to the converted number.
        return one_decimal_below(v * 60.0f, 100.0f, " BPM");
    case DisplayKind::PerMinuteAsFrequency:
        return one_decimal_below(v * 0.016666668f, 100.0f, " Hz");
    case DisplayKind::Seconds:
        return seconds(v);
    case DisplayKind::Milliseconds:
        return fixed(v * 1000.0f, 2) + " ms";
    case DisplayKind::Period:
        // A frequency of 4 gives 0.25 s and reads "250 ms".
        return seconds(1.0f / v);
    default:
        return std::string();
    }
}

} // namespace

std::string DisplayText::format(int kind, float v, int p)
{
    switch (kind)
    {
    case DisplayKind::Position:
        return std::to_string(p);
    case DisplayKind::PositionPercent:
        return percent_of_position(p);
    case DisplayKind::DecibelsOrOff:
        return p > 0 ? decibels(v) : "-inf dB";
    case DisplayKind::PercentOrOff:
        return p > 0 ? whole(v * 100.0f) + "%" : "0%";
    case DisplayKind::Switch:
        return word(p, "On", "Off");
    case DisplayKind::GainDecibelsOrOff:
        return p < 1 ? "-inf dB" : decibels(gain_to_decibels(v));
    case DisplayKind::SecondsOrZero:
        return time_with_zero(v, p);
    case DisplayKind::ChannelMode:
        return word(p, "Stereo", "Mono");
    case DisplayKind::TineShape:
        return word(p, "Rounded", "Triangular");
    case DisplayKind::Source:
        return word(p, "External", "Internal");
    case DisplayKind::VoiceMode:
        return word(p, "Poly", "Mono");
    default:
        return format_value_kind(kind, v);
    }
}
