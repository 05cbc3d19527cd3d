#include "modules/wave_guide/flute_settings.h"

#include "modular/records/record_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

t_flute_settings organ_flute_settings()
{
    return {0.098031f, 0.002f,  0.004f, 0.003331f, 0.012362f, 0.0089f, 0.00674f, 0.0f,
            0.4f,      0.8614f, 0.45f,  0.47244f,  1.181f,    0.1f,    0.0f};
}

t_flute_settings flute_flute_settings()
{
    return {0.065512f, 0.001f, 0.004f, 0.003961f, 0.012961f, 0.00899f, 0.00674f, 0.0f,
            0.4f,      1.02f,  0.4f,   0.98f,     0.12f,     0.1f,     0.0f};
}

namespace
{
constexpr float unbounded = std::numeric_limits<float>::infinity();

// A setting's saved name, its field, what a change of it recomputes, and the bounds a loaded value is held
// to (scaled by the canal height at creation where `per_height`). The bounds keep the tanh table, the jet
// ring and the pipe lengths finite and positive; the gains and lengths the jet multiplies by are held to ten
// times the most any message sets, or the instrument overflows. Without some end correction the mouth's
// inertance vanishes and its filter has a pole on the circle.
struct t_setting
{
    const char* name;
    float t_flute_settings::*field;
    unsigned change;
    float lowest;
    float highest;
    bool per_height;
};

const t_setting settings_in_order[] = {
    {"canal_length", &t_flute_settings::canal_length, flute_change_value, 0.001f, 1.0f, false},
    {"canal_height", &t_flute_settings::canal_height, flute_change_profile | flute_change_value, 0.25f, 4.0f,
     true},
    {"delta_d", &t_flute_settings::delta_d, flute_change_value, 0.0f, 0.1f, false},
    {"flue_labium_dist", &t_flute_settings::flue_labium_dist, flute_change_mouth | flute_change_jet_ring,
     0.001f, 0.009f, false},
    {"jet_width", &t_flute_settings::jet_width, flute_change_mouth | flute_change_profile, 0.001f, 0.05f,
     false},
    {"constriction_end_correction", &t_flute_settings::constriction_end_correction, flute_change_mouth,
     0.001f, 0.1f, false},
    {"mouth_end_correction", &t_flute_settings::mouth_end_correction, flute_change_mouth, 0.001f, 0.1f,
     false},
    {"labium_position", &t_flute_settings::labium_position, flute_change_value, -2.0f, 2.0f, true},
    {"convection_factor", &t_flute_settings::convection_factor, flute_change_profile | flute_change_jet_ring,
     0.1f, 1.0f, false},
    {"jet_ampli_cst", &t_flute_settings::jet_ampli_cst, flute_change_value, 0.0f, 100.0f, false},
    {"b_constant", &t_flute_settings::b_constant, flute_change_profile, 0.1f, 1.0f, false},
    {"vortex_ampli", &t_flute_settings::vortex_ampli, flute_change_value, 0.0f, 50.0f, false},
    {"noise_ampli", &t_flute_settings::noise_ampli, flute_change_value, 0.0f, 1200.0f, false},
    {"St_max_noise", &t_flute_settings::St_max_noise, flute_change_value, 0.0f, 1.0f, false},
    {"delta_jet_filter", &t_flute_settings::delta_jet_filter, flute_change_profile, -unbounded, unbounded,
     false},
};

float bounded(const t_setting& s, float value, float h0)
{
    if (s.per_height)
        return std::clamp(value, s.lowest * h0, s.highest * h0);
    return std::clamp(value, s.lowest, s.highest);
}
} // namespace

void flute_settings_save(std::ostream& out, const char* indent, const t_flute_settings& settings)
{
    for (const t_setting& s : settings_in_order)
    {
        const std::string key = std::string(s.name) + " ";
        record_write_float(out, indent, key.c_str(), 0, settings.*s.field, true);
    }
}

unsigned flute_settings_load(std::istream& in, t_flute_settings& settings, float canal_height_at_creation)
{
    std::string name;
    std::string value;
    return flute_settings_load(in, settings, canal_height_at_creation, name, value);
}

unsigned flute_settings_load(std::istream& in, t_flute_settings& settings, float canal_height_at_creation,
                             std::string& name_word, std::string& value_word)
{
    unsigned changes = flute_change_none;
    const auto handle = [&](const std::string& name, const std::string& text)
    {
        const float value = record_text_float(text);
        if (value == 0.0f || !std::isfinite(value))
            return;
        for (const t_setting& s : settings_in_order)
        {
            if (name != s.name)
                continue;
            float& current = settings.*s.field;
            if (std::fabs(current / value - 1.0f) <= 0.00001f)
                return;
            current = bounded(s, value, canal_height_at_creation);
            changes |= s.change;
            return;
        }
    };
    while (record_read_pair(in, name_word, value_word))
        handle(name_word, value_word);
    return changes;
}
