/*
 * Binds the shared guitar string model to its electric form: a constant table of parameter ranges
 * and a variant record that points to it, both handed to the common creator with the caller's
 * creation line. All the sound and message handling lies behind that call, so a change here alters
 * ranges and identity only.
 */
#include "modules/strings/electric_guitar_string.h"

#include "modules/strings/guitar_string_model.h"

namespace
{
// The three numbers of a row are its lower limit, its upper limit and a starting value that must
// lie between them. The offsets run symmetrically about zero and start there, which leaves the
// string unshifted.
const t_string_parameter_range electric_rows[] = {
    {guitar_string_gamma_offset, "Gamma_offset", -42.0f, 42.0f, 0.0f},
    {guitar_string_inharmonicity_offset, "inharmonicity_offset", -42.0f, 42.0f, 0.0f},
    {guitar_string_mode_coupling_offset, "mode_coupling_offset", -42.0f, 42.0f, 0.0f},
    {guitar_string_ham_amplitude_offset, "ham_amplitude_offset", -80.0f, 80.0f, 0.0f},
    {guitar_string_nut_frequency_offset, "nut_frequency_offset", -42.0f, 42.0f, 0.0f},
    {guitar_string_pm_frequency_offset, "pm_frequency_offset", -42.0f, 42.0f, 0.0f},
    {guitar_string_plectrum_stiffness_offset, "plectrum_stiffness_offset", -42.0f, 42.0f, 0.0f},
    {guitar_string_velocity_mod_offset, "velocity_mod_offset", -42.0f, 42.0f, 0.0f},
    {guitar_string_plectrum_soft_hard_offset, "plectrum_soft_hard_offset", -80.0f, 80.0f, 0.0f},
    {guitar_string_plectrum_position_offset, "plectrum_position_offset", -127.0f, 127.0f, 0.0f},
    {guitar_string_gamma_s1, "Gamma_s1", 1000.0f, 20000.0f, 10000.0f},
    {guitar_string_inharmonicity_s1, "inharmonicity_s1", 0.02f, 0.15f, 0.02f},
    {guitar_string_gamma_s2, "Gamma_s2", 1000.0f, 20000.0f, 10000.0f},
    {guitar_string_inharmonicity_s2, "inharmonicity_s2", 0.02f, 0.15f, 0.02f},
    {guitar_string_plectrum_protrusion, "", 0.0002f, 0.001f, 0.0005f},
    {guitar_string_plectrum_damping, "", 0.006f, 0.6f, 0.1f},
    {guitar_string_plectrum_speed, "", 0.01f, 0.3f, 0.08f},
    {guitar_string_plectrum_position, "", 0.05f, 0.3f, 0.21f},
    {guitar_string_plectrum_damping_mod, "plectrum_damping_mod", -6.0f, 6.0f, 0.0f},
    {guitar_string_pm_frequency_mod, "pm_frequency_mod", -1.0f, 1.0f, 0.0f},
};

// The row count comes from the array itself, so a row can be added without touching this line;
// electric_rows must stay an array for the sizeof division to hold.
const t_string_variant electric_variant = {electric_string, "electric_guitar_string", 8, electric_rows,
                                           sizeof(electric_rows) / sizeof(electric_rows[0])};
} // namespace

t_module* create_electric_guitar_string(const char* line)
{
    return create_string_record(electric_variant, line);
}
