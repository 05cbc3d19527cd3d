// The slot steps the plain-record mixers, switches and selectors share beside their parameter tables:
// reading the value of a parameter message, reports, and telling the older unnamed block form.
#pragma once

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/record_helpers.h"
#include "modular/records/report_writer.h"
#include "params/number_text.h"

namespace analog_mixers
{
// Every own ramp of these types is this many samples long.
constexpr int gain_ramp_length = 4000;
// A level counts as on above this (or at it, where a type says so).
constexpr float on_threshold = 0.1f;

// The value an integer (kind 1) or float (kind 2) message carries; false for the other kinds.
inline bool message_value(const t_message* message, float& value)
{
    return record_message_value(message, value);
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

// True when the first non-blank character of the block body is a decimal digit: the older unnamed form.
inline bool body_is_positional(std::istream& in)
{
    while (in && std::isspace(in.peek()))
        in.get();
    const int next = in.peek();
    return next >= '0' && next <= '9';
}
} // namespace analog_mixers
