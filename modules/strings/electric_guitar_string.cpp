#include "modules/strings/electric_guitar_string.h"

#include "modules/strings/guitar_string_model.h"

namespace
{
const t_string_parameter_range electric_rows[] = {
    {1, "Gamma_offset", -42.0f, 42.0f, 0.0f},
    {2, "inharmonicity_offset", -42.0f, 42.0f, 0.0f},
    {3, "mode_coupling_offset", -42.0f, 42.0f, 0.0f},
    {64, "ham_amplitude_offset", -80.0f, 80.0f, 0.0f},
    {55, "nut_frequency_offset", -42.0f, 42.0f, 0.0f},
    {70, "pm_frequency_offset", -42.0f, 42.0f, 0.0f},
    {34, "plectrum_stiffness_offset", -42.0f, 42.0f, 0.0f},
    {4, "velocity_mod_offset", -42.0f, 42.0f, 0.0f},
    {36, "plectrum_soft_hard_offset", -80.0f, 80.0f, 0.0f},
    {37, "plectrum_position_offset", -127.0f, 127.0f, 0.0f},
    {6, "Gamma_s1", 1000.0f, 20000.0f, 10000.0f},
    {7, "inharmonicity_s1", 0.02f, 0.15f, 0.02f},
    {9, "Gamma_s2", 1000.0f, 20000.0f, 10000.0f},
    {10, "inharmonicity_s2", 0.02f, 0.15f, 0.02f},
    {40, "", 0.0002f, 0.001f, 0.0005f},
    {43, "", 0.006f, 0.6f, 0.1f},
    {42, "", 0.01f, 0.3f, 0.08f},
    {46, "", 0.05f, 0.3f, 0.21f},
    {44, "plectrum_damping_mod", -6.0f, 6.0f, 0.0f},
    {73, "pm_frequency_mod", -1.0f, 1.0f, 0.0f},
};

const t_string_variant electric_variant = {electric_string, "electric_guitar_string", 8, electric_rows,
                                           sizeof(electric_rows) / sizeof(electric_rows[0])};
} // namespace

t_module* create_electric_guitar_string(const char* line)
{
    return create_string_record(electric_variant, line);
}
