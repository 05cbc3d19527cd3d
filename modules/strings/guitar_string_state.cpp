/*
 * Connects the string's parameters to the shared parameter table, which handles messages, answers,
 * saving and loading. A message is converted and limited by set_position, which then has the
 * dependent values recomputed. A load only stores its values one by one; string_load finishes the
 * work once they are all in. Derived values are written out for reading by people, but their lines
 * are ignored on the way back.
 */
#include "modules/strings/guitar_string_parts.h"

#include <algorithm>
#include <climits>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"

namespace
{
// The table and the whole-number lines use one column more than this, 29; only the electric
// string's last line uses 28 itself.
constexpr int key_width = 28;

constexpr auto const_string_of = record_view<t_guitar_string>;

// Gives null for an id this kind of string lacks, and the handlers below use the parameter without
// a test. A row that belongs to one kind only must therefore carry only_when.
template <int Id> void* string_field(t_module* record)
{
    return string_parameter(string_of(record), Id);
}

// A message's position as the parameter takes it: the plectrum type counts from 1, the acoustic string's
// loss ids count down from 127, and positions beyond the control's travel would take gains and corners past
// what keeps the string stable.
template <int Id> void set_position(t_module* record, const t_message*, float, int whole)
{
    t_guitar_string* self = string_of(record);
    Parameter* parameter = string_parameter(self, Id);
    // For these two ids, a message that repeats the present position ends here and causes no
    // recomputation.
    if ((Id == 57 || Id == 72) && whole == parameter->getMidiValue())
        return;
    // Wider than int because the shift and the inversion can leave its range: 127 minus the lowest
    // int is 2147483775. The clamp further down brings the result back.
    long long position = whole;
    // A message of 0 is stored as plectrum type 1, and an inverted id turns 100 into 27. This must
    // come before the 0..127 limit, which applies to the stored position.
    if (Id == 39)
        position += 1;
    else if (string_is_inverted(self, Id))
        position = 127 - position;
    if (string_is_float_parameter(Id))
        position = std::min(std::max(position, 0LL), 127LL);
    position = std::min(std::max(position, static_cast<long long>(INT_MIN)), static_cast<long long>(INT_MAX));
    parameter->setMidiValue(static_cast<int>(position));
    // Needed after the new value is in place, as the recomputation works from the stored
    // parameters.
    string_after_setting(self, Id);
}

// Undoes set_position's conversion, so a stored 27 on an inverted id is answered as 100 and
// plectrum type 1 as 0. The two must change together. The const_cast is there only because
// string_parameter takes a mutable string; nothing is written.
template <int Id> double position_answer(const t_module* record)
{
    t_guitar_string* self = string_of(const_cast<t_module*>(record));
    double value = string_parameter(self, Id)->getMidiValue();
    if (Id == 39)
        value -= 1;
    else if (string_is_inverted(self, Id))
        value = 127 - value;
    return value;
}

// A loaded value stays within its parameter's range: beyond it gains and corners would leave the string
// unstable. The whole-number parameters round and hold their range themselves.
template <int Id> void load_value(t_module* record, const std::string& text)
{
    t_guitar_string* self = string_of(record);
    float value = record_text_float(text);
    const t_string_parameter_range* row = string_parameter_row(*self->variant, Id);
    // Sorting the two ends first lets a row list its range in falling order: with min 10 and max
    // 2, a loaded 12 becomes 10.
    if (string_is_float_parameter(Id) && row != nullptr)
        value = std::min(std::max(value, std::min(row->min, row->max)), std::max(row->min, row->max));
    // Unlike set_position, this does not call string_after_setting, since other values of the same
    // load may still be to come.
    string_parameter(self, Id)->setValue(value);
}

// The row shared by all real parameters. The id is a template argument, so each handler is a plain
// function the table can point to. Rows that save differently replace saving_number by a later
// saving_with.
template <int Id> constexpr t_parameter_row string_row(const char* key)
{
    return field_row(row_parameter, Id, key, string_field<Id>)
        .setting_with(set_position<Id>)
        .answering_with(position_answer<Id>)
        .saving_number()
        .loading_with(load_value<Id>);
}

// Writes the stored type, which counts from 1, and not the message position, which counts from 0.
// load_value reads it back without a shift, so the two agree.
void save_plectrum_type(const t_module* record, std::ostream& out, const char* indent)
{
    t_guitar_string* self = string_of(const_cast<t_module*>(record));
    record_write_int(out, indent, "plectrum_type", key_width + 1,
                     static_cast<int>(string_parameter(self, guitar_string_plectrum_type)->getValue()), true);
}

void save_body_size(const t_module* record, std::ostream& out, const char* indent)
{
    // Written as a whole number in the same column as the table's own lines.
    t_guitar_string* self = string_of(const_cast<t_module*>(record));
    record_write_int(out, indent, "body_size", key_width + 1,
                     static_cast<int>(string_parameter(self, guitar_string_body_size)->getValue()), true);
}

// The "_real" lines carry effective values and are never read back.
template <float t_effective_values::*Member> void* effective_field(t_module* record)
{
    return &(string_of(record)->eff.*Member);
}

// The same for a value held once per polarisation; P picks 0 for the s1 line and 1 for the s2
// line.
template <float (t_effective_values::*Array)[2], int P> void* effective_element(t_module* record)
{
    return &(string_of(record)->eff.*Array)[P];
}

// Lets a load recognise a derived value's key and drop the text, so an old figure cannot replace
// the one computed from the parameters.
void read_nothing(t_module*, const std::string&) {}

constexpr t_parameter_row real_row(const char* key, void* (*field)(t_module*))
{
    return field_row(row_float, 0, key, field).loading_with(read_nothing);
}

// This test and the next are conditions for only_when, choosing the rows that exist on one kind of
// string.
bool acoustic(const t_module* record)
{
    return !is_electric(const_string_of(record));
}

bool electric(const t_module* record)
{
    return is_electric(const_string_of(record));
}

// The electric string's last line keeps the narrower column it has always had.
void save_last_electric(const t_module* record, std::ostream& out, const char* indent)
{
    // Reads p.last directly, which is where the electric string keeps this parameter.
    record_write_float(out, indent, "pm_frequency_mod", key_width, const_string_of(record)->p.last.value(),
                       true);
}

// Each "_real" row directly follows the parameter whose key it extends. The two only_when rows
// near the end exclude each other, so a string has one or the other. The closing row takes an
// older key into id 47 and is never saved.
constexpr t_parameter_row string_rows[] = {
    string_row<guitar_string_gamma_offset>("Gamma_offset"),
    string_row<guitar_string_inharmonicity_offset>("inharmonicity_offset"),
    string_row<guitar_string_mode_coupling_offset>("mode_coupling_offset"),
    string_row<guitar_string_ham_amplitude_offset>("ham_amplitude_offset"),
    string_row<guitar_string_nut_frequency_offset>("nut_frequency_offset"),
    string_row<guitar_string_pm_frequency_offset>("pm_frequency_offset"),
    string_row<guitar_string_plectrum_stiffness_offset>("plectrum_stiffness_offset"),
    string_row<guitar_string_plectrum_soft_hard_offset>("plectrum_soft_hard_offset"),
    string_row<guitar_string_plectrum_position_offset>("plectrum_position_offset"),
    string_row<guitar_string_velocity_mod_offset>("velocity_mod_offset"),
    string_row<guitar_string_body_attenuation>("body_attenuation_dB"),
    string_row<guitar_string_body_q>("body_Q"),
    string_row<guitar_string_body_size>("body_size").saving_with(save_body_size),
    string_row<guitar_string_delta0_s1>("delta0_s1"),
    string_row<guitar_string_gamma_s1>("Gamma_s1"),
    real_row("Gamma_s1_real", effective_element<&t_effective_values::gamma, 0>),
    string_row<guitar_string_inharmonicity_s1>("inharmonicity_s1"),
    real_row("inharmonicity_s1_real", effective_element<&t_effective_values::inharmonicity, 0>),
    string_row<guitar_string_delta0_s2>("delta0_s2"),
    string_row<guitar_string_gamma_s2>("Gamma_s2"),
    real_row("Gamma_s2_real", effective_element<&t_effective_values::gamma, 1>),
    string_row<guitar_string_inharmonicity_s2>("inharmonicity_s2"),
    real_row("inharmonicity_s2_real", effective_element<&t_effective_values::inharmonicity, 1>),
    string_row<guitar_string_balance_s1_s2>("balance_s1_s2"),
    string_row<guitar_string_switching_time>("switching_time"),
    string_row<guitar_string_muting_time>("muting_time"),
    string_row<guitar_string_z_mute>("Z_mute"),
    string_row<guitar_string_plectrum_protrusion>("plectrum_protrusion"),
    string_row<guitar_string_plectrum_stiffness>("plectrum_stiffness"),
    real_row("plectrum_stiffness_real", effective_field<&t_effective_values::stiffness>),
    string_row<guitar_string_plectrum_speed>("plectrum_speed"),
    string_row<guitar_string_plectrum_damping>("plectrum_damping"),
    string_row<guitar_string_plectrum_type>("plectrum_type").saving_with(save_plectrum_type),
    string_row<guitar_string_plectrum_position>("plectrum_position"),
    real_row("plectrum_position_real", effective_field<&t_effective_values::position>),
    string_row<guitar_string_plectrum_soft_hard>("plectrum_soft_hard"),
    real_row("plectrum_soft_hard_real", effective_field<&t_effective_values::soft_hard>),
    string_row<guitar_string_mode_coupling>("mode_coupling"),
    real_row("mode_coupling_real", effective_field<&t_effective_values::mode_coupling>),
    string_row<guitar_string_nut_amplitude>("nut_amplitude"),
    string_row<guitar_string_nut_frequency>("nut_frequency"),
    real_row("nut_frequency_real", effective_field<&t_effective_values::nut_frequency>),
    string_row<guitar_string_plectrum_stiffness_mod>("plectrum_stiffness_mod"),
    real_row("plectrum_stiffness_mod_real", effective_field<&t_effective_values::stiffness_mod>),
    string_row<guitar_string_plectrum_damping_mod>("plectrum_damping_mod"),
    real_row("plectrum_damping_mod_real", effective_field<&t_effective_values::damping_mod>),
    string_row<guitar_string_ham_amplitude>("ham_amplitude"),
    real_row("ham_amplitude_real", effective_field<&t_effective_values::ham_amplitude>),
    string_row<guitar_string_ham_frequency>("ham_frequency"),
    string_row<guitar_string_ham_amplitude_mod>("ham_amplitude_mod"),
    real_row("ham_amplitude_mod_real", effective_field<&t_effective_values::ham_amplitude_mod>),
    string_row<guitar_string_pm_amplitude>("pm_amplitude"),
    string_row<guitar_string_pm_frequency>("pm_frequency"),
    real_row("pm_frequency_real", effective_field<&t_effective_values::pm_frequency>),
    string_row<guitar_string_dry_wet_balance>("dry_wet_balance").only_when(acoustic),
    string_row<guitar_string_pm_frequency_mod>("pm_frequency_mod")
        .only_when(electric)
        .saving_with(save_last_electric),
    // The older name of the plectrum's hardness.
    hook_row(0, "plectrum_frequency").loaded_only().loading_with(load_value<47>),
};

const int acoustic_load_reports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                     6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                     39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 71,  72,  19};
// The acoustic list with 69 and 73 added, in otherwise the same order.
const int electric_load_reports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,  6,
                                     7,  8,  9,  10, 18, 22, 23, 30, 40, 41, 42,  43,  47,  39, 46,
                                     50, 56, 57, 45, 44, 66, 67, 68, 69, 71, 72,  73,  19};
} // namespace

// The key column must match the width passed by the whole-number savers, or their lines would
// stand out of line with the rest.
const t_parameter_table guitar_string_table = parameter_table(string_rows)
                                                  .reading_messages(reading_finite_positions)
                                                  .answering(rounding_position, refusal_untouched, false)
                                                  .key_field(key_width + 1, true)
                                                  .reading_names_in_place();

// Each kind reports its own list.
int string_load(t_module* record, std::istream& in)
{
    t_guitar_string* self = string_of(record);
    parameter_table_read_pairs(guitar_string_table, record, in);
    // Puts the balance gains straight at the loaded values, so that no ramp from the previous
    // sound runs after a load.
    string_set_balance_now(self);
    if (is_electric(self))
        for (int id : electric_load_reports)
            record_report(record, id);
    else
        for (int id : acoustic_load_reports)
            record_report(record, id);
    // The string is reset last, when all the loaded values are in place. The result is 0 whatever
    // the stream contained.
    guitar_string_reset(record);
    return 0;
}
