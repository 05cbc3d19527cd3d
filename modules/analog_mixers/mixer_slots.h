// The slot steps the plain-record mixers, switches and selectors share: reading the value of a parameter
// message, turning a value into a 0..127 answer, writing one patch-text line and reading a block's values.
#pragma once

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/record_helpers.h"
#include "modular/report_writer.h"
#include "params/number_text.h"

namespace analog_mixers
{
// Every own ramp of these types is this many samples long.
constexpr int gain_ramp_length = 4000;
// Outputs that would otherwise decay into the denormal range.
// A level counts as on above this (or at it, where a type says so).
constexpr float on_threshold = 0.1f;

// The value an integer (kind 1) or float (kind 2) message carries; false for the other kinds.
inline bool message_value(const t_message* message, float& value)
{
    return record_message_value(message, value);
}

// The whole number a switch reads: an integer as it is, a float truncated toward zero (no number: 0).
inline bool message_whole_value(const t_message* message, int& value)
{
    if (message->kind == message_int)
        value = message->value.integer;
    else if (message->kind == message_float)
    {
        const float real = message->value.real;
        value = std::isfinite(real) ? static_cast<int>(std::fmax(std::fmin(real, 2.1e9f), -2.1e9f)) : 0;
    }
    else
        return false;
    return true;
}

// A position already rounded as its type rounds it, truncated and held to 0..127; no number gives 0.
inline int answer_position(double position)
{
    return record_clamped_position(position);
}

inline int answer(t_module* record, int parameter_id, t_message* reply, int value)
{
    return record_answer(record, parameter_id, value, reply, true);
}

// The own get handlers' refusal; the gain types also clear the reply's value.
inline int no_answer(t_message* reply, bool clear_value)
{
    if (clear_value)
        reply->value.integer = 0;
    return 1;
}

inline void report(t_module* record, int parameter_id)
{
    if (record->sink != nullptr)
        record->sink->writeFromModule(record, parameter_id);
}

inline void report_if_exported(t_module* record, int parameter_id)
{
    if (record->exported)
        report(record, parameter_id);
}

// One body line: the indent, the key already padded to its width, the value, an end of line.
inline void write_line(std::ostream& out, const char* indent, const char* key, double value)
{
    out << (indent != nullptr ? indent : "") << key << NumberText::format(value) << '\n';
}

inline void write_line(std::ostream& out, const char* indent, const char* key, int value)
{
    record_write_int(out, indent, key, 0, value);
}

// A name and its value, words cut to 127 characters; false at the block's end, also when the end comes
// between them.
inline bool next_pair(std::istream& in, std::string& name, float& value)
{
    std::string text;
    if (!record_read_pair(in, name, text, record_cut_words))
        return false;
    value = NumberText::readFloat(text);
    return true;
}

// True when the first non-blank character of the block body is a decimal digit: the older unnamed form.
inline bool body_is_positional(std::istream& in)
{
    while (in && std::isspace(in.peek()))
        in.get();
    const int next = in.peek();
    return next >= '0' && next <= '9';
}
} // namespace analog_mixers
