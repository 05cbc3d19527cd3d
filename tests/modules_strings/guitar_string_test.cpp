/*
 * Tests the guitar string module from its creation line through messages and saved text to the
 * sound it makes. Parameters are set by position or by loading text, then checked through answers,
 * the saved text, the ids reported to the sink, or the model's own fields. The sound tests pluck
 * or hammer a string, keep running it with its inlets held, and measure pitch, energy or spectral
 * centroid. A string carries its vibration from one run to the next, so tests that compare
 * conditions build a new one for each. Pitches are in octaves relative to 261.625 Hz, which makes
 * a semitone 1/12.
 */
#include "modules/strings/guitar_string.h"

#include "modular/records/parameter_list.h"
#include "modules/strings/guitar_string_model.h"
#include "string_signals.h"

#include "decimal_comma_locale.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const char* const guitar_string_line = "44100 1024 0 g";




// The value a key carries in a saved text.
std::string saved_value(const std::string& text, const std::string& key)
{
    // The space after the key keeps Gamma_s1 from matching Gamma_s1_real, and the line break put
    // in front of the text lets the very first key match too.
    const std::string marker = "\n   " + key + " ";
    const size_t at = ("\n" + text).find(marker);
    if (at == std::string::npos)
        return "<missing>";
    // The match was found in a string one character longer than the text, hence the 1 taken off.
    // This lands on the first character after the marker, where any remaining padding is skipped.
    size_t begin = at + marker.size() - 1;
    while (text[begin] == ' ')
        ++begin;
    return text.substr(begin, text.find('\n', begin) - begin);
}

float number(const std::string& text)
{
    std::istringstream in(text);
    // The classic locale fixes the decimal point whatever the global locale is. Text that is not a
    // number, such as "<missing>", reads as 0.
    in.imbue(std::locale::classic());
    float x = 0.0f;
    in >> x;
    return x;
}

float exponential_value(float min, float max, float position)
{
    return min * std::pow(max / min, position / 127.0f);
}

int exponential_position(float min, float max, float value)
{
    const double r = max / min;
    const double n = (value - min) / (max - min);
    // The argument of the logarithm equals value / min, so this inverts exponential_value, and a
    // fraction rounds up only from 0.6. For 0.004 on 0.0001 to 0.05 it gives 75.4, hence 75.
    return static_cast<int>(127.0 * std::log(1.0 + (r - 1.0) * n) / std::log(r) + 0.4);
}

double spectral_centroid(const std::vector<float>& y)
{
    // Needs at least 8192 samples and reads only the first 8192.
    std::vector<std::complex<double>> a(8192);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = y[i];
    fft(a);
    double weighted = 0.0;
    double total = 0.0;
    // Bin 0 is left out so that a constant offset adds nothing to the total. The result is in Hz
    // for a rate of 44100, with bins about 5.4 Hz apart; a silent signal would divide zero by
    // zero, so callers must rule that out first.
    for (size_t k = 1; k < a.size() / 2; ++k)
    {
        const double power = std::norm(a[k]);
        weighted += static_cast<double>(k) * power;
        total += power;
    }
    return weighted / total * 44100.0 / static_cast<double>(a.size());
}

// Sums over from up to but not including to, so neighbouring windows share no sample.
double energy(const std::vector<float>& y, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(y[i]) * y[i];
    return sum;
}
} // namespace

TEST(GuitarString, CreationLineSetsTheOpenString)
{
    struct Case
    {
        const char* line;
        double f0;
    };
    const Case cases[] = {{"44100 1024 0 g", 261.625},
                          {"44100 1024 -20 low", 261.625 * std::pow(2.0, -20.0 / 12.0)},
                          {"44100 1024 4 high", 261.625 * std::pow(2.0, 4.0 / 12.0)},
                          {"96000 512 -20 fine", 261.625 * std::pow(2.0, -20.0 / 12.0)}};
    for (const Case& c : cases)
    {
        RecordModule string(create_guitar_string, c.line);
        ASSERT_TRUE(string.made()) << c.line;
        EXPECT_STREQ(string.record()->type_name, "guitar_string");
        EXPECT_EQ(string.record()->input_count, 7);
        EXPECT_EQ(string.record()->output_count, 2);
        EXPECT_NEAR(model(string)->f0, c.f0, c.f0 * 1e-6) << c.line;
    }
    EXPECT_NEAR(261.625 * std::pow(2.0, -20.0 / 12.0), 82.4, 0.01);
}

TEST(GuitarString, LinesThatCannotHoldAStringAreRefused)
{
    // The open string must fit the rails: a half period of at most 2048 - 18 samples (less room for bends),
    // and of some samples at least.
    for (const char* refused : {"", "44100 1024", "44100 1024 g", "44100 1024 0.5 g", "x 1024 0 g",
                                "384000 1024 -20 g", "44100 1024 200 g", "44100 1024 99999999999 g"})
        EXPECT_EQ(create_guitar_string(refused), nullptr) << refused;
}

TEST(GuitarString, ParametersAreListedInRegistrationOrder)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    // Id 102, the body size, takes messages and gives answers in the tests below but does not
    // appear in this list.
    const int expected[] = {100, 101, 1,  2,  3,  64, 55, 70, 34, 4,  36, 37, 5,  6,  7,  8,  9,  10, 18, 22,
                            23,  30,  40, 41, 45, 42, 43, 44, 39, 46, 47, 50, 56, 57, 66, 67, 68, 71, 72, 19};
    std::vector<int> listed;
    for (t_parameter_entry* e = string.record()->parameters->head; e != nullptr; e = e->next)
    {
        listed.push_back(e->parameter->getId());
        EXPECT_EQ(e->flags, 0u);
    }
    EXPECT_EQ(listed, std::vector<int>(std::begin(expected), std::end(expected)));
}

TEST(GuitarString, MessagesSetPositionsAndGetAnswersThem)
{
    struct Case
    {
        int id;
        int sent;
        int answered;
        const char* key;
        float value;
    };
    // Ids 6 and 9 show the inversion: sending 27 to id 9 selects position 100, which is 0.0001 *
    // 500^(100/127), about 0.0133. The answer is inverted back, so a position within range returns
    // as it was sent.
    const Case cases[] = {
        // Inverted ids count down from 127: 0 gives the largest loss.
        {6, 0, 0, "Gamma_s1", 0.05f},
        {9, 27, 27, "Gamma_s2", exponential_value(0.0001f, 0.05f, 100.0f)},
        {5, 127, 127, "delta0_s1", 0.05f},
        {1, 127, 127, "Gamma_offset", -32.0f},
        {56, 0, 0, "nut_amplitude", 0.5f},
        {57, 127, 127, "nut_frequency", 200.0f},
        {46, 64, 64, "plectrum_position", 0.175f},
        {50, 10, 10, "mode_coupling", exponential_value(0.01f, 7.0f, 10.0f)},
        // The plectrum type is one above the message value, at most 3, and answered one below.
        {39, 0, 0, "plectrum_type", 1.0f},
        {39, 1, 1, "plectrum_type", 2.0f},
        {39, 2, 2, "plectrum_type", 3.0f},
        {39, 3, 2, "plectrum_type", 3.0f},
        // The whole-number body size keeps its class's rule: no lower bound, answered held at 0.
        {102, -5, 0, "body_size", -4.0f},
        {102, 9, 4, "body_size", 4.0f},
        // Positions beyond the control's travel are held at its ends.
        {56, 1000, 127, "nut_amplitude", 0.98f},
        {72, -40, 0, "pm_frequency", 3.0f},
    };
    for (const Case& c : cases)
    {
        RecordModule string(create_guitar_string, guitar_string_line);
        EXPECT_EQ(string.setPosition(c.id, c.sent), 0);
        EXPECT_EQ(answer(string, c.id), c.answered) << c.id << " " << c.sent;
        const float stored = number(saved_value(string.saved(), c.key));
        // The stored value is read from text with few digits, so the tolerance is relative, with a
        // small absolute part for values near zero.
        EXPECT_NEAR(stored, c.value, std::fabs(c.value) * 1e-4f + 1e-6f) << c.id << " " << c.sent;
    }
}

TEST(GuitarString, DefaultsAreAnsweredAsPositions)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    // Gamma_s1 0.004 on 0.0001..0.05 is inverted; plectrum type 0 answers -1, held at 0.
    EXPECT_EQ(answer(string, 6), 127 - exponential_position(0.0001f, 0.05f, 0.004f));
    // Types 0 and 1 are both answered as 0. Sending that answer back would therefore turn the
    // default type 0 into type 1.
    EXPECT_EQ(answer(string, 39), 0);
    EXPECT_EQ(answer(string, 102), 2);
    EXPECT_EQ(answer(string, 18), 0);
    // Id 19 counts down too: the default angle of pi/4 is answered as 127, and sending 0 gives 3
    // pi/8, as the glide test shows.
    EXPECT_EQ(answer(string, 19), 127);
    // An id without a parameter keeps the reply's own value, held within 0..127.
    for (int own : {200, -5, 64})
    {
        t_message reply{};
        reply.value.integer = own;
        EXPECT_EQ(string.record()->get_parameter(string.record(), 69, &reply), 0);
        EXPECT_EQ(reply.value.integer, std::min(std::max(own, 0), 127));
        EXPECT_EQ(reply.parameter_id, 69);
    }
}

TEST(GuitarString, MessagesWithoutANumberChangeNothing)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    const std::string before = string.saved();
    t_message direct{};
    direct.kind = message_direct_value;
    direct.parameter_id = 56;
    direct.value.real = 0.6f;
    string.send(direct);
    t_message empty{};
    empty.parameter_id = 18;
    string.send(empty);
    string.setPosition(56, std::nanf(""));
    string.setPosition(57, std::numeric_limits<float>::infinity());
    string.setPosition(69, 5);
    string.setPosition(12345, 5);
    // The acoustic string takes its commands as numbers only.
    t_message command{};
    command.kind = message_direct_value;
    command.parameter_id = 90;
    // The loaded offset gives command 90 something to fold, so an unchanged text and an empty sink
    // show that the command did not run.
    string.load("plectrum_stiffness_offset 10 }");
    const std::string loaded = string.saved();
    string.sink.clear();
    string.send(command);
    EXPECT_TRUE(string.sink.reports.empty());
    EXPECT_EQ(string.saved(), loaded);
    EXPECT_NE(before, loaded);
}

TEST(GuitarString, FloatMessagesAreTruncated)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    // Rounding would give 64. Truncation gives 63, which stores 0.5 + 63/127 * 0.48, about 0.738.
    string.setPosition(56, 63.7f);
    EXPECT_EQ(answer(string, 56), 63);
    EXPECT_NEAR(number(saved_value(string.saved(), "nut_amplitude")), 0.5f + 63.0f / 127.0f * 0.48f, 1e-5f);
}

TEST(GuitarString, GainsGlideOverFiveHundredSamples)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    hold_note(string, 0.0f);
    t_guitar_string* s = model(string);
    // Balance 0 sends everything to the first gain at the square root of 2; in the middle both
    // gains are 1, so their squares add up to 2 either way.
    EXPECT_FLOAT_EQ(s->balance_gain[0].current, 1.4142135f);
    EXPECT_FLOAT_EQ(s->balance_gain[1].current, 0.0f);
    string.setPosition(18, 64);
    EXPECT_NEAR(s->balance_gain[0].target, 1.0f, 1e-6f);
    EXPECT_NEAR(s->balance_gain[1].target, 1.0f, 1e-6f);
    // Splitting the run at 499 pins the glide's length to the sample. The last step must land
    // exactly on the target, hence the comparison without tolerance.
    string.process(499);
    EXPECT_NE(s->balance_gain[0].current, s->balance_gain[0].target);
    string.process(1);
    EXPECT_EQ(s->balance_gain[0].current, s->balance_gain[0].target);
    EXPECT_EQ(s->balance_gain[1].current, s->balance_gain[1].target);
    // The outlet angle at 3 pi/8: 12 (cos t sin t)^2 = 1.5 and 12 cos^4 t.
    string.setPosition(19, 0);
    const double t = 3.0 * 3.141592653589793 / 8.0;
    EXPECT_NEAR(s->outlet_gain[0].target, 1.5, 1e-5);
    EXPECT_NEAR(s->outlet_gain[1].target, 12.0 * std::pow(std::cos(t), 4.0), 1e-5);
    // No sample has been processed since the message, so the whole glide is still ahead.
    EXPECT_EQ(s->outlet_gain[0].stepsLeft, 500);
}

TEST(GuitarString, MutingImpedanceFollowsItsParameterWhileMuted)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    // No note has been held, so the string is still muted. In that state the impedance and its
    // target both take the new value at once instead of waiting for a later mute.
    string.setPosition(30, 127);
    EXPECT_FLOAT_EQ(model(string)->z, 100.0f);
    EXPECT_FLOAT_EQ(model(string)->z_target, 100.0f);
}

TEST(GuitarString, ApplyingOffsetsKeepsTheEffectiveValues)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    string.load("plectrum_stiffness_offset 10 }");
    const int position = exponential_position(0.5f, 500.0f, 1.0f);
    // The effective value is counted from the rounded position, not from the stored 1. That
    // position is 13, so the offset of 10 leads to 23 and 0.5 * 1000^(23/127), about 1.75.
    const float shifted = exponential_value(0.5f, 500.0f, static_cast<float>(position + 10));
    EXPECT_NEAR(number(saved_value(string.saved(), "plectrum_stiffness_real")), shifted, shifted * 1e-4f);
    string.sink.clear();
    // The command acts even though the value sent is 0.
    string.setPosition(92, 0);
    EXPECT_EQ(string.sink.ids(), (std::vector<int>{41, 34, 47, 36, 46, 37}));
    EXPECT_EQ(answer(string, 41), position + 10);
    const std::string text = string.saved();
    EXPECT_NEAR(number(saved_value(text, "plectrum_stiffness")), shifted, shifted * 1e-4f);
    EXPECT_NEAR(number(saved_value(text, "plectrum_stiffness_real")), shifted, shifted * 1e-4f);
    // With the offset back at zero, the plain and effective values agree, and applying again would
    // not shift the stiffness a second time.
    EXPECT_EQ(saved_value(text, "plectrum_stiffness_offset"), "0");

    string.sink.clear();
    string.setPosition(90, 1);
    // The order of the reports is part of what is checked. Values come before the offset they
    // share, as with 6 and 9, the two Gamma values, ahead of 1, the Gamma offset.
    EXPECT_EQ(string.sink.ids(), (std::vector<int>{45, 44, 68, 4, 41, 34, 47, 36, 46, 37, 6,  9,
                                                   1,  7,  10, 2, 50, 3,  66, 64, 57, 55, 72, 70}));
}

TEST(GuitarString, DefaultStateTextByteForByte)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    const char* const lines[][2] = {
        {"Gamma_offset", "0"},
        {"inharmonicity_offset", "0"},
        {"mode_coupling_offset", "0"},
        {"ham_amplitude_offset", "0"},
        {"nut_frequency_offset", "0"},
        {"pm_frequency_offset", "0"},
        {"plectrum_stiffness_offset", "0"},
        {"plectrum_soft_hard_offset", "0"},
        {"plectrum_position_offset", "0"},
        {"velocity_mod_offset", "0"},
        {"body_attenuation_dB", "0"},
        {"body_Q", "10"},
        {"body_size", "2"},
        {"delta0_s1", "0.05"},
        {"Gamma_s1", "0.004"},
        {"Gamma_s1_real", "0.004"},
        {"inharmonicity_s1", "0.01"},
        {"inharmonicity_s1_real", "0.01"},
        {"delta0_s2", "0.05"},
        {"Gamma_s2", "0.004"},
        {"Gamma_s2_real", "0.004"},
        {"inharmonicity_s2", "0.01"},
        {"inharmonicity_s2_real", "0.01"},
        {"balance_s1_s2", "0"},
        {"switching_time", "0.01"},
        {"muting_time", "0.1"},
        {"Z_mute", "1"},
        {"plectrum_protrusion", "0.001"},
        {"plectrum_stiffness", "1"},
        {"plectrum_stiffness_real", "1"},
        {"plectrum_speed", "0.4"},
        {"plectrum_damping", "0.1"},
        {"plectrum_type", "0"},
        {"plectrum_position", "0.23"},
        {"plectrum_position_real", "0.23"},
        {"plectrum_soft_hard", "5000"},
        {"plectrum_soft_hard_real", "5000"},
        {"mode_coupling", "1"},
        {"mode_coupling_real", "1"},
        {"nut_amplitude", "0.9"},
        {"nut_frequency", "1"},
        {"nut_frequency_real", "1"},
        {"plectrum_stiffness_mod", "0"},
        {"plectrum_stiffness_mod_real", "0"},
        {"plectrum_damping_mod", "0"},
        {"plectrum_damping_mod_real", "0"},
        {"ham_amplitude", "2.5"},
        {"ham_amplitude_real", "2.5"},
        {"ham_frequency", "200"},
        {"ham_amplitude_mod", "4.3"},
        {"ham_amplitude_mod_real", "4.3"},
        {"pm_amplitude", "0.97"},
        {"pm_frequency", "16"},
        {"pm_frequency_real", "16"},
        {"dry_wet_balance", "0.785398"},
    };
    std::string expected;
    for (const auto& l : lines)
        expected += state_line(l[0], l[1]);
    // The whole text is compared, so the order of the keys, their padding and the digits of each
    // number all count.
    EXPECT_EQ(string.saved(), expected);
    EXPECT_EQ(sizeof(lines) / sizeof(lines[0]), 55u);
    // Written the same under a decimal-comma locale.
    DecimalCommaLocale comma;
    EXPECT_EQ(string.saved(), expected);
}

TEST(GuitarString, StateTextRoundTrips)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    // Values set by position fall between round numbers, so their printed form is shortened.
    // Saving, loading and saving again must still give the same text.
    const int changes[][2] = {{6, 20},  {7, 90},  {18, 30}, {39, 2},  {46, 100}, {47, 12}, {50, 80},
                              {57, 70}, {66, 99}, {72, 3},  {19, 40}, {102, 1},  {44, 33}};
    for (const auto& c : changes)
        string.setPosition(c[0], c[1]);
    // Offsets with short texts: an effective value is derived from the offset as the text holds it.
    string.load("velocity_mod_offset 13 plectrum_position_offset -20.5 Gamma_offset 3 }");
    const std::string text = string.saved();
    EXPECT_EQ(saved_after_round_trip(string, create_guitar_string, guitar_string_line), text);
}

TEST(GuitarString, LoadingReadsKeysAndSkipsTheRest)
{
    RecordModule plain(create_guitar_string, guitar_string_line);
    plain.load("Gamma_s1 0.01 Gamma_offset 5 mode_coupling 2 }");
    RecordModule with_real(create_guitar_string, guitar_string_line);
    // Effective values are derived and never read: 0.03 and 6 must leave no trace. A skipped key
    // has to take its number with it, or the keys after it would be misread.
    with_real.load("Gamma_s1 0.01 Gamma_s1_real 0.03 Gamma_offset 5 mode_coupling_real 6 mode_coupling 2 "
                   "ham_frequency_mod 9 unknown_key 3 }");
    EXPECT_EQ(with_real.saved(), plain.saved());

    RecordModule string(create_guitar_string, guitar_string_line);
    // The key plectrum_frequency is accepted for the value that is saved as plectrum_soft_hard.
    // The type 2.6 becomes 3 rather than being cut to 2.
    string.load("plectrum_frequency 8000 body_size 7 plectrum_type 2.6 nut_amplitude 5 pm_amplitude -3 "
                "dry_wet_balance 0.9 }");
    const std::string text = string.saved();
    EXPECT_EQ(saved_value(text, "plectrum_soft_hard"), "8000");
    EXPECT_EQ(saved_value(text, "body_size"), "4");
    EXPECT_EQ(saved_value(text, "plectrum_type"), "3");
    // Values beyond a parameter's range are held at its ends.
    EXPECT_EQ(saved_value(text, "nut_amplitude"), "0.98");
    EXPECT_EQ(saved_value(text, "pm_amplitude"), "0.8");
    EXPECT_EQ(saved_value(text, "dry_wet_balance"), "0.9");
    // Loading holds the body size at 0 from below, whereas the message -5 above was stored as -4.
    string.load("body_size -2 }");
    EXPECT_EQ(saved_value(string.saved(), "body_size"), "0");
}

TEST(GuitarString, LoadingReportsSetsTheBalanceAndResets)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    string.exportRecord();
    string.sink.clear();
    string.load("balance_s1_s2 0.5 }");
    // A load reports 41 ids although only one key was given: the 40 listed parameters and 102, in
    // an order that differs from registration.
    EXPECT_EQ(string.sink.ids(), (std::vector<int>{1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                                   6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                                   39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 71,  72,  19}));
    const t_guitar_string* s = model(string);
    EXPECT_NEAR(s->balance_gain[0].current, 1.0f, 1e-6f);
    EXPECT_NEAR(s->balance_gain[1].current, 1.0f, 1e-6f);
    // Loading sets the gains directly, without the glide that a message starts.
    EXPECT_EQ(s->balance_gain[0].stepsLeft, 0);
    EXPECT_TRUE(s->muted);
    // The pitch is in octaves, so this is two semitones below 261.625 Hz.
    EXPECT_FLOAT_EQ(s->last_pitch, -1.0f / 6.0f);
}

TEST(GuitarString, PluckedNotesSoundTheirPitchAcrossTheNeck)
{
    struct Case
    {
        int open;
        int fret;
    };
    // Open strings and frets up to the twelfth; the string tunes itself with loop delays taken at the open
    // pitch, which leaves a few cents.
    const Case cases[] = {{-20, 0}, {-20, 3}, {-20, 7}, {-20, 12}, {0, 0}, {0, 5}, {0, 12}, {4, 2}, {-9, 9}};
    for (const Case& c : cases)
    {
        RecordModule string(create_guitar_string, "44100 1024 " + std::to_string(c.open) + " g");
        const float pitch = static_cast<float>(c.open + c.fret) / 12.0f;
        const std::vector<float> y = pluck(string, pitch, 16384);
        ASSERT_TRUE(clean_samples(y));
        const double f = 261.625 * std::pow(2.0, pitch);
        const double period = 44100.0 / f;
        const double measured =
            strongest_period(y, 4000, 4096, static_cast<int>(period * 0.8), static_cast<int>(period * 1.25));
        EXPECT_NEAR(cents(44100.0 / measured, f), 0.0, 8.0) << c.open << " " << c.fret;
    }
}

TEST(GuitarString, NotesBelowTheOpenStringSoundItsOpenPitch)
{
    RecordModule string(create_guitar_string, "44100 1024 -12 g");
    // The pitch asked for lies three semitones below the open string and would repeat after about
    // 401 samples, just outside the searched range. The open pitch repeats after about 337.
    const std::vector<float> y = pluck(string, -15.0f / 12.0f, 16384);
    const double f = 261.625 / 2.0;
    const double measured = strongest_period(y, 4000, 4096, 270, 400);
    EXPECT_NEAR(cents(44100.0 / measured, f), 0.0, 8.0);
}

TEST(GuitarString, PlectrumCornerAndHardnessShapeTheSpectrum)
{
    // Types 1 to 3 pass their force through the plectrum low-pass (id 47); type 0 is a bare impulse.
    double centroid[4][3];
    const int corners[3] = {0, 80, 127};
    for (int type = 0; type < 4; ++type)
        for (int c = 0; c < 3; ++c)
        {
            RecordModule string(create_guitar_string, guitar_string_line);
            // A message cannot select type 0, since message 0 already gives type 1, so for type 0
            // the default is left alone.
            if (type > 0)
                string.setPosition(39, type - 1);
            string.setPosition(47, corners[c]);
            const std::vector<float> y = pluck(string, 0.0f, 8192);
            ASSERT_TRUE(clean_samples(y));
            ASSERT_GT(energy(y, 0, y.size()), 1e-3) << type << " " << c;
            centroid[type][c] = spectral_centroid(y);
        }
    for (int type = 1; type < 4; ++type)
    {
        EXPECT_LT(centroid[type][0], centroid[type][1]) << type;
        EXPECT_LT(centroid[type][1], centroid[type][2]) << type;
    }
    // Exact equality is meant: the corner must have no effect at all on the bare impulse.
    EXPECT_EQ(centroid[0][0], centroid[0][2]);
    // Type 3's contact is ten times stiffer and six times more damped.
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(centroid[3][c], centroid[1][c] * 1.3) << c;
}

TEST(GuitarString, FingerAndPalmMuteShortenTheNote)
{
    RecordModule open(create_guitar_string, guitar_string_line);
    const std::vector<float> ringing = pluck(open, 0.0f, 4096 * 4);
    RecordModule muted(create_guitar_string, guitar_string_line);
    pluck(muted, 0.0f, 4096);
    muted.fill(left_hand_in, 0.0f);
    const std::vector<float> after_mute = muted.run(1, 4096 * 3);
    RecordModule palm(create_guitar_string, guitar_string_line);
    pluck(palm, 0.0f, 4096);
    palm.fill(palm_mute_in, 0.0f);
    const std::vector<float> after_palm = palm.run(1, 4096 * 3);
    ASSERT_TRUE(clean_samples(after_mute));
    ASSERT_TRUE(clean_samples(after_palm));
    // The muted strings were recorded from 4096 samples into the note, so their last 4096 samples
    // cover the same stretch of time as this window of the free one.
    const double free_tail = energy(ringing, 4096 * 3, 4096 * 4);
    EXPECT_LT(energy(after_mute, 4096 * 2, 4096 * 3), free_tail * 0.01);
    EXPECT_LT(energy(after_palm, 4096 * 2, 4096 * 3), free_tail * 0.5);
}

TEST(GuitarString, HammerPulseScalesWithVelocity)
{
    double peak[2];
    const float velocities[2] = {0.5f, 1.0f};
    for (int k = 0; k < 2; ++k)
    {
        RecordModule string(create_guitar_string, guitar_string_line);
        hold_note(string, 0.0f);
        string.run(1, 4096);
        string.fill(velocity_in, velocities[k]);
        string.fill(hammer_in, 1.0f);
        // The hammer inlet is high for a single sample and then returned to zero, so exactly one
        // pulse is measured. With the default modulation of 4.3, doubling the velocity should
        // raise the peak by 2^2.15, about 4.44.
        string.process(1);
        string.fill(hammer_in, 0.0f);
        const std::vector<float> y = string.run(1, 8192);
        ASSERT_TRUE(clean_samples(y));
        peak[k] = 0.0;
        for (float v : y)
            peak[k] = std::max(peak[k], static_cast<double>(std::fabs(v)));
    }
    // 2^((1 - 0.5) * 4.3): the string is linear in the pulse.
    EXPECT_NEAR(peak[1] / peak[0], std::pow(2.0, 0.5 * 4.3), 0.05 * std::pow(2.0, 0.5 * 4.3));
}

TEST(GuitarString, BendRaisesThePitchByItsDelay)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    pluck(string, 0.0f, 2048);
    const float bend = 1.0f / 12.0f;
    string.fill(bend_in, bend);
    const std::vector<float> y = string.run(1, 16384);
    ASSERT_TRUE(clean_samples(y));
    // The loop of 2h samples shortens by 2h (2^b - 1): the pitch rises by 1/(2 - 2^b), about 106 cents; the
    // loop filters and dispersion keep the phase delays of the open pitch, which adds some cents more.
    const double f = 261.625 / (2.0 - std::pow(2.0, bend));
    const double measured = strongest_period(y, 8192, 4096, 130, 200);
    EXPECT_NEAR(cents(44100.0 / measured, f), 0.0, 12.0);
    // Back at exactly 0 the plain bridge read returns the open pitch.
    string.fill(bend_in, 0.0f);
    const std::vector<float> back = string.run(1, 16384);
    EXPECT_NEAR(cents(44100.0 / strongest_period(back, 8192, 4096, 140, 210), 261.625), 0.0, 8.0);
}

TEST(GuitarString, SilentUntilPlayedAndCleanWhateverTheInputs)
{
    RecordModule string(create_guitar_string, guitar_string_line);
    const std::vector<float> quiet = string.run(1, 8192);
    ASSERT_TRUE(clean_samples(quiet));
    for (float v : quiet)
        ASSERT_LT(std::fabs(v), 1e-3f);
    const float wild[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    for (float x : wild)
        for (int port = 1; port <= 7; ++port)
        {
            RecordModule played(create_guitar_string, guitar_string_line);
            pluck(played, 0.0f, 1024);
            played.fill(port, x);
            // The right hand is returned to 0 unless it is the inlet under test, so the second
            // pluck further down is a fresh rise.
            played.fill(right_hand_in, port == right_hand_in ? x : 0.0f);
            std::vector<float> y = played.run(1, 4096);
            // The inlet gets back its resting value, which is 1 for the left hand and the palm,
            // where 0 would damp the string. The samples after recovery are checked too, so a NaN
            // that stayed in the string's state would be caught.
            played.fill(port, port == left_hand_in || port == palm_mute_in ? 1.0f : 0.0f);
            played.fill(right_hand_in, 1.0f);
            const std::vector<float> after = played.run(2, 4096);
            y.insert(y.end(), after.begin(), after.end());
            EXPECT_TRUE(clean_samples(y)) << port << " " << x;
        }
}

TEST(GuitarString, BlocksOfAnySizePlayTheSame)
{
    RecordModule whole(create_guitar_string, guitar_string_line, 1024);
    RecordModule small(create_guitar_string, guitar_string_line, 64);
    const std::vector<float> a = pluck(whole, 5.0f / 12.0f, 8192);
    const std::vector<float> b = pluck(small, 5.0f / 12.0f, 8192);
    // Compared exactly, so no part of the result may depend on where a block ends.
    EXPECT_EQ(a, b);
}

TEST(GuitarString, SampleRateIsTakenAtTheNextReset)
{
    RecordModule string(create_guitar_string, "44100 1024 -20 g");
    string.record()->set_sampling_rate(string.record(), 96000);
    EXPECT_FLOAT_EQ(model(string)->rate, 96000.0f);
    // Only the stored rate has changed so far. The half period stays at about 267.6 samples until
    // the reset brings it to about 582.5.
    EXPECT_FLOAT_EQ(model(string)->half_period, 44100.0f / (2.0f * model(string)->f0));
    string.record()->reset(string.record());
    EXPECT_NEAR(model(string)->half_period, 96000.0f / (2.0f * model(string)->f0), 1e-3f);
    // A rate whose open string would overrun the rails is not taken.
    string.record()->set_sampling_rate(string.record(), 384000);
    EXPECT_FLOAT_EQ(model(string)->rate, 96000.0f);
}
