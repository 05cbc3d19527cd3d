// The parameter message: one record that addresses a parameter by (module id, parameter id) and carries a
// value by kind. Setters, scripts and the controller map send it to module records, whose set_parameter slot
// applies it; modules report back to their sink in the same record; the synth's queue copies it whole.
// Kinds 1 and 2 set a parameter's MIDI position, kind 7 its value in its own units; get_parameter answers
// numeric parameters with kind 2 and their MIDI position.
#pragma once

#include <cstdint>
#include <string>

struct t_module;

enum t_message_kind : int32_t
{
    message_empty = 0,         // passed over by the synth's queue drain
    message_int = 1,           // value.integer: MIDI position 0..127, or an integer report
    message_float = 2,         // value.real: fractional MIDI position, or a float report
    message_text_copy = 3,     // value.text: a zero-terminated copy made for the report
    message_text_object = 4,   // value.text_object; extra.bits nonzero: the receiver frees it
    message_deferred_call = 6, // value.callback, called with extra.record
    message_direct_value = 7,  // value.real: the value in the parameter's own units
};

using t_deferred_call = void (*)(t_module* record);

// One 8-byte word; which member is meant follows from the message kind.
union t_message_word
{
    int64_t bits;
    int integer;
    float real;
    char* text;
    std::string* text_object;
    t_deferred_call callback;
    t_module* record;
};

static_assert(sizeof(t_message_word) == 8, "a message word is one 8-byte word");

struct t_message
{
    int32_t kind;
    int32_t parameter_id; // 0 for a deferred call
    int32_t module_id;
    t_message_word value;
    t_message_word extra;
};

// A text object that travels in a kind-4 message with the ownership flag set is made with new std::string;
// this frees it, clears the flag and the value word. Messages without that flag are left alone.
void message_release_text_object(t_message* message);
