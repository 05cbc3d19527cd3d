#include "modules/wave_guide/flute_settings.h"

#include "modular/record_helpers.h"

#include <algorithm>
#include <cmath>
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
struct t_setting
{
    const char* name;
    float t_flute_settings::*field;
    unsigned change;
};

const t_setting settings_in_order[] = {
    {"canal_length", &t_flute_settings::canal_length, flute_change_value},
    {"canal_height", &t_flute_settings::canal_height, flute_change_profile},
    {"delta_d", &t_flute_settings::delta_d, flute_change_value},
    {"flue_labium_dist", &t_flute_settings::flue_labium_dist, flute_change_mouth | flute_change_jet_ring},
    {"jet_width", &t_flute_settings::jet_width, flute_change_mouth | flute_change_profile},
    {"constriction_end_correction", &t_flute_settings::constriction_end_correction, flute_change_mouth},
    {"mouth_end_correction", &t_flute_settings::mouth_end_correction, flute_change_mouth},
    {"labium_position", &t_flute_settings::labium_position, flute_change_value},
    {"convection_factor", &t_flute_settings::convection_factor, flute_change_profile | flute_change_jet_ring},
    {"jet_ampli_cst", &t_flute_settings::jet_ampli_cst, flute_change_value},
    {"b_constant", &t_flute_settings::b_constant, flute_change_profile},
    {"vortex_ampli", &t_flute_settings::vortex_ampli, flute_change_value},
    {"noise_ampli", &t_flute_settings::noise_ampli, flute_change_value},
    {"St_max_noise", &t_flute_settings::St_max_noise, flute_change_value},
    {"delta_jet_filter", &t_flute_settings::delta_jet_filter, flute_change_profile},
};

// Bounds that keep the tanh table, the jet ring and the pipe lengths finite and positive. The gains and
// lengths the jet multiplies by are held to ten times the most any message sets, or the instrument
// overflows.
float bounded(const std::string& name, float value, float h0)
{
    if (name == "delta_d")
        return std::clamp(value, 0.0f, 0.1f);
    // Without some end correction the mouth's inertance vanishes and its filter has a pole on the circle.
    if (name == "constriction_end_correction" || name == "mouth_end_correction")
        return std::clamp(value, 0.001f, 0.1f);
    if (name == "jet_ampli_cst")
        return std::clamp(value, 0.0f, 100.0f);
    if (name == "vortex_ampli")
        return std::clamp(value, 0.0f, 50.0f);
    if (name == "noise_ampli")
        return std::clamp(value, 0.0f, 1200.0f);
    if (name == "flue_labium_dist")
        return std::clamp(value, 0.001f, 0.009f);
    if (name == "labium_position")
        return std::clamp(value, -2.0f * h0, 2.0f * h0);
    if (name == "canal_height")
        return std::clamp(value, 0.25f * h0, 4.0f * h0);
    if (name == "b_constant")
        return std::clamp(value, 0.1f, 1.0f);
    if (name == "convection_factor")
        return std::clamp(value, 0.1f, 1.0f);
    if (name == "canal_length")
        return std::clamp(value, 0.001f, 1.0f);
    if (name == "jet_width")
        return std::clamp(value, 0.001f, 0.05f);
    if (name == "St_max_noise")
        return std::clamp(value, 0.0f, 1.0f);
    return value;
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
            current = bounded(name, value, canal_height_at_creation);
            changes |= s.change;
            if (name == "canal_height")
                changes |= flute_change_value;
            return;
        }
    };
    while (record_read_pair(in, name_word, value_word))
        handle(name_word, value_word);
    return changes;
}
