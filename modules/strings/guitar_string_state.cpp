#include "modules/strings/guitar_string_parts.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_helpers.h"

namespace
{
constexpr int key_width = 28;

struct t_state_key
{
    const char* key;
    int id;
    // Non-null for the "_real" lines, which carry effective values and are never read back.
    float t_effective_values::*real;
    int polarisation;
};

const t_state_key state_keys[] = {
    {"Gamma_offset", 1, nullptr, 0},
    {"inharmonicity_offset", 2, nullptr, 0},
    {"mode_coupling_offset", 3, nullptr, 0},
    {"ham_amplitude_offset", 64, nullptr, 0},
    {"nut_frequency_offset", 55, nullptr, 0},
    {"pm_frequency_offset", 70, nullptr, 0},
    {"plectrum_stiffness_offset", 34, nullptr, 0},
    {"plectrum_soft_hard_offset", 36, nullptr, 0},
    {"plectrum_position_offset", 37, nullptr, 0},
    {"velocity_mod_offset", 4, nullptr, 0},
    {"body_attenuation_dB", 100, nullptr, 0},
    {"body_Q", 101, nullptr, 0},
    {"body_size", 102, nullptr, 0},
    {"delta0_s1", 5, nullptr, 0},
    {"Gamma_s1", 6, nullptr, 0},
    {"Gamma_s1_real", 0, nullptr, 0},
    {"inharmonicity_s1", 7, nullptr, 0},
    {"inharmonicity_s1_real", 0, nullptr, 0},
    {"delta0_s2", 8, nullptr, 0},
    {"Gamma_s2", 9, nullptr, 0},
    {"Gamma_s2_real", 0, nullptr, 1},
    {"inharmonicity_s2", 10, nullptr, 0},
    {"inharmonicity_s2_real", 0, nullptr, 1},
    {"balance_s1_s2", 18, nullptr, 0},
    {"switching_time", 22, nullptr, 0},
    {"muting_time", 23, nullptr, 0},
    {"Z_mute", 30, nullptr, 0},
    {"plectrum_protrusion", 40, nullptr, 0},
    {"plectrum_stiffness", 41, nullptr, 0},
    {"plectrum_stiffness_real", 0, &t_effective_values::stiffness, 0},
    {"plectrum_speed", 42, nullptr, 0},
    {"plectrum_damping", 43, nullptr, 0},
    {"plectrum_type", 39, nullptr, 0},
    {"plectrum_position", 46, nullptr, 0},
    {"plectrum_position_real", 0, &t_effective_values::position, 0},
    {"plectrum_soft_hard", 47, nullptr, 0},
    {"plectrum_soft_hard_real", 0, &t_effective_values::soft_hard, 0},
    {"mode_coupling", 50, nullptr, 0},
    {"mode_coupling_real", 0, &t_effective_values::mode_coupling, 0},
    {"nut_amplitude", 56, nullptr, 0},
    {"nut_frequency", 57, nullptr, 0},
    {"nut_frequency_real", 0, &t_effective_values::nut_frequency, 0},
    {"plectrum_stiffness_mod", 45, nullptr, 0},
    {"plectrum_stiffness_mod_real", 0, &t_effective_values::stiffness_mod, 0},
    {"plectrum_damping_mod", 44, nullptr, 0},
    {"plectrum_damping_mod_real", 0, &t_effective_values::damping_mod, 0},
    {"ham_amplitude", 66, nullptr, 0},
    {"ham_amplitude_real", 0, &t_effective_values::ham_amplitude, 0},
    {"ham_frequency", 67, nullptr, 0},
    {"ham_amplitude_mod", 68, nullptr, 0},
    {"ham_amplitude_mod_real", 0, &t_effective_values::ham_amplitude_mod, 0},
    {"pm_amplitude", 71, nullptr, 0},
    {"pm_frequency", 72, nullptr, 0},
    {"pm_frequency_real", 0, &t_effective_values::pm_frequency, 0},
};

bool is_real_key(const t_state_key& key)
{
    return key.id == 0;
}

// The "_real" lines of the per-polarisation arrays have no member pointer of their own.
float real_value(const t_guitar_string* self, const t_state_key& key)
{
    if (key.real != nullptr)
        return self->eff.*key.real;
    const std::string name = key.key;
    if (name.compare(0, 5, "Gamma") == 0)
        return self->eff.gamma[key.polarisation];
    return self->eff.inharmonicity[key.polarisation];
}

int key_id(const t_guitar_string* self, const t_record_word& name)
{
    for (const t_state_key& key : state_keys)
        if (!is_real_key(key) && name == key.key)
            return key.id;
    if (name == "plectrum_frequency")
        return 47;
    if (is_electric(self) && name == "pm_frequency_mod")
        return 73;
    if (!is_electric(self) && name == "dry_wet_balance")
        return 19;
    return 0;
}

// A loaded value stays within its parameter's range: beyond it gains and corners would leave the string
// unstable. The whole-number parameters round and hold their range themselves.
void load_by_id(t_guitar_string* self, int id, float value)
{
    Parameter* parameter = string_parameter(self, id);
    if (parameter == nullptr)
        return;
    const t_string_parameter_range* row = string_parameter_row(*self->variant, id);
    if (string_is_float_parameter(id) && row != nullptr)
        value = std::min(std::max(value, std::min(row->min, row->max)), std::max(row->min, row->max));
    parameter->setValue(value);
}

const int acoustic_load_reports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                     6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                     39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 71,  72,  19};
const int electric_load_reports[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,  6,
                                     7,  8,  9,  10, 18, 22, 23, 30, 40, 41, 42,  43,  47,  39, 46,
                                     50, 56, 57, 45, 44, 66, 67, 68, 69, 71, 72,  73,  19};
} // namespace

int string_save(t_module* record, std::ostream& out, const char* indent)
{
    t_guitar_string* self = string_of(record);
    for (const t_state_key& key : state_keys)
    {
        if (is_real_key(key))
            record_write_float(out, indent, key.key, key_width + 1, real_value(self, key), true);
        else if (key.id == 39 || key.id == 102)
            record_write_int(out, indent, key.key, key_width + 1,
                             static_cast<int>(string_parameter(self, key.id)->getValue()), true);
        else
            record_write_float(out, indent, key.key, key_width + 1,
                               string_parameter(self, key.id)->getValue(), true);
    }
    if (is_electric(self))
        record_write_float(out, indent, "pm_frequency_mod", key_width, self->p.last.value(), true);
    else
        record_write_float(out, indent, "dry_wet_balance", key_width + 1, self->p.last.value(), true);
    return 0;
}

int string_load(t_module* record, std::istream& in)
{
    t_guitar_string* self = string_of(record);
    record_read_pairs(in,
                      [self](const t_record_word& name, const t_record_word& value)
                      {
                          const int id = key_id(self, name);
                          if (id != 0)
                              load_by_id(self, id, record_text_float(value));
                      });
    string_set_balance_now(self);
    if (is_electric(self))
        for (int id : electric_load_reports)
            record_report(record, id);
    else
        for (int id : acoustic_load_reports)
            record_report(record, id);
    guitar_string_reset(record);
    return 0;
}
