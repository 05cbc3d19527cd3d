// Each function follows its script's lines (synth_controller.lua, parameter_converter.lua) step for step.

#include "shells/vst/described_parameters.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/numeric_locale.h"

namespace
{
// The first line of every state text the controller script writes.
const char stateHeader[] = "TW3-STATE 1";

const DescribedParameter* described(uint64_t index)
{
    return index < describedParameterCount ? &describedParameters[index] : nullptr;
}

double clamp(double value, double low, double high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// The log of the range's ratio for an exponential curve, 0 for a straight line.
double span(const DescribedParameter& p)
{
    const bool exponential = p.exponential && p.min > 0 && p.max > p.min;
    return exponential ? std::log(p.max / p.min) : 0.0;
}

// Choices step by 1.
double step(const DescribedParameter& p)
{
    return p.labelCount > 0 ? 1.0 : p.step;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_number_character(char c)
{
    return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Lua's tonumber of a text of number characters: the C library's reading of all of it, under the C locale.
bool read_number(const char* begin, const char* end, double& value)
{
    const std::string text(begin, end);
    ScopedCLocale cLocale;
    char* stop = nullptr;
    value = std::strtod(text.c_str(), &stop);
    return stop != text.c_str() && *stop == '\0';
}

// The index an "index value" line starts with, and where its value begins; null when the line does not start
// so. The index saturates: one past any parameter is as good as any larger.
const char* read_index(const char* begin, const char* end, uint64_t& index)
{
    const char* p = begin;
    index = 0;
    while (p < end && is_digit(*p))
    {
        index = index > describedParameterCount ? index : index * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p == begin || p == end || *p != ' ')
        return nullptr;
    return p + 1;
}

// One "index value" line: false when it is none.
bool read_line(const char* begin, const char* end, uint64_t& index, double& value)
{
    const char* const number = read_index(begin, end, index);
    if (!number)
        return false;
    const char* p = number;
    while (p < end && is_number_character(*p))
        ++p;
    return p == end && p != number && read_number(number, end, value);
}

// The number the controller script saves for `value` of parameter `index` (from 0), as string.format('%.9g')
// writes it under the C locale: nine significant digits carry every float value through the text unchanged.
std::string saved_number(uint64_t index, float value)
{
    double saved = value;
    if (const DescribedParameter* p = described(index); p && p->savedFromZero)
        saved = saved - p->min;
    char number[32];
    const std::to_chars_result written =
        std::to_chars(number, number + sizeof number, saved, std::chars_format::general, 9);
    return std::string(number, written.ptr);
}

// Held to the range as math.max(min, math.min(max, value)) holds it, then to what a float holds.
float restored_value(const DescribedParameter& p, double value)
{
    if (p.savedFromZero)
        value = value + p.min;
    const double atMost = value < p.max ? value : p.max;
    const double held = atMost > p.min ? atMost : p.min;
    return static_cast<float>(clamp(held, -FLT_MAX, FLT_MAX));
}
} // namespace

LuaQueryResult describedParameterInfo(uint64_t index, size_t length)
{
    LuaQueryResult info;
    const DescribedParameter* p = described(index);
    if (!p)
        return info;
    const std::string name = p->name;
    info.values = {
        LuaValue::ofText(name),
        LuaValue::ofText(name.substr(0, length)),
        LuaValue::ofText(p->group),
        LuaValue::ofText(p->unit),
        LuaValue::ofBoolean(p->labelCount > 0),
        LuaValue::ofNumber(p->min),
        LuaValue::ofNumber(p->max),
        LuaValue::ofNumber(p->defaultValue),
        LuaValue::ofNumber(static_cast<double>(p->labelCount)),
        LuaValue::ofBoolean(true),
        LuaValue::ofBoolean(p->automatable),
    };
    return info;
}

LuaQueryResult describedParameterLabels(uint64_t index, size_t length)
{
    LuaQueryResult labels;
    if (const DescribedParameter* p = described(index))
        for (size_t k = 0; k < p->labelCount; ++k)
            labels.values.push_back(LuaValue::ofText(std::string(p->labels[k]).substr(0, length)));
    return labels;
}

double describedToNormal(uint64_t index, double value)
{
    const DescribedParameter* p = described(index);
    if (!p || p->max == p->min || value != value)
        return 0.0;
    value = clamp(value, p->min, p->max);
    const double ratio = span(*p);
    if (ratio != 0.0)
        return clamp(std::log(value / p->min) / ratio, 0.0, 1.0);
    return (value - p->min) / (p->max - p->min);
}

double describedFromNormal(uint64_t index, double normal)
{
    const DescribedParameter* p = described(index);
    if (!p)
        return 0.0;
    if (normal != normal)
        normal = 0.0;
    normal = clamp(normal, 0.0, 1.0);
    if (normal == 0.0)
        return p->min;
    if (normal == 1.0)
        return p->max;
    const double ratio = span(*p);
    double value = ratio != 0.0 ? p->min * std::exp(normal * ratio) : p->min + normal * (p->max - p->min);
    const double by = step(*p);
    if (by != 0.0)
        value = p->min + std::floor((value - p->min) / by + 0.5) * by;
    return clamp(value, p->min, p->max);
}

bool readDescribedState(const char* bytes, size_t size, std::vector<std::pair<uint64_t, float>>& values)
{
    values.clear();
    // Every state ends its last line: a text that does not was cut short.
    if (size == 0 || bytes[size - 1] != '\n')
        return false;
    const char* const end = bytes + size;
    const char* line = bytes;
    bool header = true;
    std::vector<size_t> place(describedParameterCount, SIZE_MAX);
    while (line < end)
    {
        const char* lineEnd = line;
        while (*lineEnd != '\n')
            ++lineEnd;
        const size_t length = static_cast<size_t>(lineEnd - line);
        if (header)
        {
            if (std::string(line, length) != stateHeader)
                return false;
            header = false;
        }
        else if (length > 0)
        {
            uint64_t index = 0;
            double value = 0.0;
            if (!read_line(line, lineEnd, index, value) || !std::isfinite(value))
            {
                values.clear();
                return false;
            }
            // A parameter named again takes the later value, as restoring the pairs in order would: the list
            // holds at most one pair per parameter, however long the text.
            if (index >= 1 && index <= describedParameterCount)
            {
                const std::pair<uint64_t, float> pair{index - 1,
                                                      restored_value(describedParameters[index - 1], value)};
                if (place[index - 1] < values.size())
                    values[place[index - 1]] = pair;
                else
                {
                    place[index - 1] = values.size();
                    values.push_back(pair);
                }
            }
        }
        line = lineEnd + 1;
    }
    return true;
}

std::string describedStateText(const std::vector<float>& values)
{
    std::string text = stateHeader;
    text += '\n';
    for (size_t k = 0; k < values.size(); ++k)
        text += std::to_string(k + 1) + ' ' + saved_number(k, values[k]) + '\n';
    return text;
}

std::string describedStateEdited(const char* bytes, size_t size,
                                 const std::vector<std::pair<uint64_t, float>>& edits)
{
    // Where the number on the last line naming each parameter begins and ends: that line's value is the one a
    // restore keeps.
    constexpr size_t none = SIZE_MAX;
    std::vector<std::pair<size_t, size_t>> numberAt(describedParameterCount, {none, none});
    const char* const end = bytes + size;
    const char* line = std::find(bytes, end, '\n') + 1;
    while (line < end)
    {
        const char* const lineEnd = std::find(line, end, '\n');
        uint64_t index = 0;
        const char* const number = read_index(line, lineEnd, index);
        if (number && index >= 1 && index <= describedParameterCount)
            numberAt[index - 1] = {static_cast<size_t>(number - bytes), static_cast<size_t>(lineEnd - bytes)};
        line = lineEnd + 1;
    }
    struct Replacement
    {
        size_t begin;
        size_t end;
        std::string number;
    };
    std::vector<Replacement> replacements;
    std::string added;
    for (const auto& [index, value] : edits)
    {
        if (index >= describedParameterCount)
            continue;
        if (numberAt[index].first == none)
            added += std::to_string(index + 1) + ' ' + saved_number(index, value) + '\n';
        else
            replacements.push_back(
                {numberAt[index].first, numberAt[index].second, saved_number(index, value)});
    }
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
    std::string text;
    size_t from = 0;
    for (const Replacement& r : replacements)
    {
        text.append(bytes + from, r.begin - from);
        text += r.number;
        from = r.end;
    }
    text.append(bytes + from, size - from);
    text += added;
    return text;
}
