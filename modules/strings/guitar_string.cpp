#include "modules/strings/guitar_string.h"

#include "modules/strings/guitar_string_model.h"

namespace
{
const t_string_parameter_range acoustic_rows[] = {
    {1, "Gamma_offset", -32.0f, 32.0f, 0.0f},
    {2, "inharmonicity_offset", -32.0f, 32.0f, 0.0f},
    {3, "mode_coupling_offset", -32.0f, 32.0f, 0.0f},
    {64, "ham_amplitude_offset", -32.0f, 32.0f, 0.0f},
    {55, "nut_frequency_offset", -32.0f, 32.0f, 0.0f},
    {70, "pm_frequency_offset", -32.0f, 32.0f, 0.0f},
    {34, "plectrum_stiffness_offset", -32.0f, 32.0f, 0.0f},
    {36, "plectrum_soft_hard_offset", -32.0f, 32.0f, 0.0f},
    {4, "velocity_mod_offset", -32.0f, 32.0f, 0.0f},
    {37, "plectrum_position_offset", -127.0f, 127.0f, 0.0f},
    {6, "Gamma_s1", 0.0001f, 0.05f, 0.004f},
    {7, "inharmonicity_s1", 0.01f, 0.25f, 0.01f},
    {9, "Gamma_s2", 0.0001f, 0.05f, 0.004f},
    {10, "inharmonicity_s2", 0.01f, 0.25f, 0.01f},
    {40, "", 0.0005f, 0.01f, 0.001f},
    {43, "", 0.02f, 8.0f, 0.1f},
    {42, "", 0.1f, 2.0f, 0.4f},
    {46, "", 0.05f, 0.3f, 0.23f},
    {44, "plectrum_damping_mod", 0.0f, 6.0f, 0.0f},
    // The outlet angle runs from 3 pi/8 down to pi/4.
    {19, "dry_wet_balance", 1.1780972f, 0.7853982f, 0.7853982f},
};

const t_string_variant acoustic_variant = {acoustic_string, "guitar_string", 7, acoustic_rows,
                                           sizeof(acoustic_rows) / sizeof(acoustic_rows[0])};
} // namespace

t_module* create_guitar_string(const char* line)
{
    return create_string_record(acoustic_variant, line);
}
