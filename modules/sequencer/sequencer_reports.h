// How the sequencer family tells its sink about values: report id n asks the record's own get-parameter
// slot and passes the answer on; report integer x for id n sends the value itself. A record without a sink
// (not yet in a synth) reports nothing.
#pragma once

#include <initializer_list>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/report_writer.h"

inline void report_id(t_module* record, int id)
{
    if (record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

inline void report_int(t_module* record, int id, int value)
{
    if (record->sink != nullptr)
        record->sink->writeInt(record, id, value);
}

inline void report_ids(t_module* record, std::initializer_list<int> ids)
{
    for (int id : ids)
        report_id(record, id);
}

// The value a parameter message carries: integers as floats, floats (and direct values where the type takes
// them) as they are. Other kinds carry none.
inline bool message_number(const t_message* message, bool direct_too, float& value)
{
    switch (message->kind)
    {
    case message_int:
        value = static_cast<float>(message->value.integer);
        return true;
    case message_float:
        value = message->value.real;
        return true;
    case message_direct_value:
        value = message->value.real;
        return direct_too;
    default:
        value = 0.0f;
        return false;
    }
}

// int(v) as the messages mean it, truncated toward zero, with a value beyond the int range (or not a number)
// held at the range's end (0 for not a number) rather than left undefined.
inline int truncated(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483520.0f)
        return 2147483520;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<int>(value);
}
