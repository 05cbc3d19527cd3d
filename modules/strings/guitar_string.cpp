/*
 * Describes the acoustic kind of guitar string as plain data, its own parameter ranges and a
 * variant record, and hands both to the builder shared with the electric kind. No signal code
 * lives here.
 */
#include "modules/strings/guitar_string.h"

#include "modules/strings/guitar_string_model.h"

namespace
{
// Each row reads id, name, minimum, maximum, default, as init_row consumes them.
// string_parameter_row searches these rows before the shared ones, so a row here wins over a
// shared row with the same id.
const t_string_parameter_range acoustic_rows[] = {
    {guitar_string_gamma_offset, "Gamma_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_inharmonicity_offset, "inharmonicity_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_mode_coupling_offset, "mode_coupling_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_ham_amplitude_offset, "ham_amplitude_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_nut_frequency_offset, "nut_frequency_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_pm_frequency_offset, "pm_frequency_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_plectrum_stiffness_offset, "plectrum_stiffness_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_plectrum_soft_hard_offset, "plectrum_soft_hard_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_velocity_mod_offset, "velocity_mod_offset", -32.0f, 32.0f, 0.0f},
    {guitar_string_plectrum_position_offset, "plectrum_position_offset", -127.0f, 127.0f, 0.0f},
    {guitar_string_gamma_s1, "Gamma_s1", 0.0001f, 0.05f, 0.004f},
    {guitar_string_inharmonicity_s1, "inharmonicity_s1", 0.01f, 0.25f, 0.01f},
    {guitar_string_gamma_s2, "Gamma_s2", 0.0001f, 0.05f, 0.004f},
    {guitar_string_inharmonicity_s2, "inharmonicity_s2", 0.01f, 0.25f, 0.01f},
    {guitar_string_plectrum_protrusion, "", 0.0005f, 0.01f, 0.001f},
    {guitar_string_plectrum_damping, "", 0.02f, 8.0f, 0.1f},
    {guitar_string_plectrum_speed, "", 0.1f, 2.0f, 0.4f},
    {guitar_string_plectrum_position, "", 0.05f, 0.3f, 0.23f},
    {guitar_string_plectrum_damping_mod, "plectrum_damping_mod", 0.0f, 6.0f, 0.0f},
    // The outlet angle runs from 3 pi/8 down to pi/4.
    {guitar_string_dry_wet_balance, "dry_wet_balance", 1.1780972f, 0.7853982f, 0.7853982f},
};

// The 7 is the number of inputs given to the new record. The record keeps a pointer to this
// variant, so it must have static storage.
const t_string_variant acoustic_variant = {acoustic_string, "guitar_string", 7, acoustic_rows,
                                           sizeof(acoustic_rows) / sizeof(acoustic_rows[0])};
} // namespace

// Returns null when the builder refuses the line, for instance when the open string does not fit
// the rails.
t_module* create_guitar_string(const char* line)
{
    return create_string_record(acoustic_variant, line);
}
