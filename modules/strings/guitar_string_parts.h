// What the files of the guitar strings' shared record tell each other: the parameters by id, what a change
// of one recomputes, and the slots each file fills.
#pragma once

#include "modular/records/parameter_table.h"
#include "modular/records/record_creation.h"
#include "modules/strings/guitar_string_model.h"

#include <iosfwd>

struct t_message;

inline constexpr auto string_of = record_state<t_guitar_string>;

inline bool is_electric(const t_guitar_string* self)
{
    return self->kind == electric_string;
}

// The range and default of parameter `id` on this kind of string; null for an id it does not have.
const t_string_parameter_range* string_parameter_row(const t_string_variant& variant, int id);
// The parameter behind an id of this kind of string; null for an id it does not have.
Parameter* string_parameter(t_guitar_string* self, int id);
// Message values of the acoustic string's loss ids count down from 127.
bool string_is_inverted(const t_guitar_string* self, int id);
// All but the two whole-number parameters (plectrum type, body size) take fractional positions.
bool string_is_float_parameter(int id);
// Recomputes what a change of parameter `id` affects.
void string_after_setting(t_guitar_string* self, int id);
// Both balance gains at their targets at once.
void string_set_balance_now(t_guitar_string* self);

// The parameters' rows: messages, answers, saved lines and the pairs a load reads.
extern const t_parameter_table guitar_string_table;

int string_set_parameter(t_module* record, t_message* message);
int string_get_parameter(t_module* record, int id, t_message* answer);
int string_load(t_module* record, std::istream& in);
