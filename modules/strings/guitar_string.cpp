#include "modules/strings/guitar_string.h"

#include "modules/strings/guitar_string_model.h"

namespace
{
const t_parameter_row acoustic_rows[] = {
    {100, "body_attenuation_dB", -2.0f, 0.0f, 0.0f},
    {101, "body_Q", 3.0f, 34.0f, 10.0f},
    {102, "body_size", 0.0f, 4.0f, 2.0f},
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
    {5, "delta0_s1", 0.05f, 32.0f, 0.05f},
    {6, "Gamma_s1", 0.0001f, 0.05f, 0.004f},
    {7, "inharmonicity_s1", 0.01f, 0.25f, 0.01f},
    {8, "delta0_s2", 0.05f, 32.0f, 0.05f},
    {9, "Gamma_s2", 0.0001f, 0.05f, 0.004f},
    {10, "inharmonicity_s2", 0.01f, 0.25f, 0.01f},
    {18, "balance_s1_s2", 0.0f, 1.0f, 0.0f},
    {22, "switching_time", 0.005f, 0.04f, 0.01f},
    {23, "muting_time", 0.02f, 0.6f, 0.1f},
    {30, "Z_mute", 0.01f, 100.0f, 1.0f},
    {40, "", 0.0005f, 0.01f, 0.001f},
    {41, "", 0.5f, 500.0f, 1.0f},
    {43, "", 0.02f, 8.0f, 0.1f},
    {42, "", 0.1f, 2.0f, 0.4f},
    {46, "", 0.05f, 0.3f, 0.23f},
    {39, "plectrum_type", 0.0f, 3.0f, 0.0f},
    {50, "mode_coupling", 0.01f, 7.0f, 1.0f},
    {56, "nut_amplitude", 0.5f, 0.98f, 0.9f},
    {57, "nut_frequency", 0.1f, 200.0f, 1.0f},
    {45, "plectrum_stiffness_mod", 0.0f, 6.0f, 0.0f},
    {44, "plectrum_damping_mod", 0.0f, 6.0f, 0.0f},
    {47, "ham_frequency", 100.0f, 18000.0f, 5000.0f},
    {66, "ham_amplitude", 0.1f, 80.0f, 2.5f},
    {67, "ham_frequency", 50.0f, 2000.0f, 200.0f},
    {68, "ham_amplitude_mod", 0.0f, 8.0f, 4.3f},
    {71, "pm_amplitude", 0.8f, 0.999f, 0.97f},
    {72, "pm_frequency", 3.0f, 40.0f, 16.0f},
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
