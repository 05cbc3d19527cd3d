#include "modules/modal/mallet_common.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/message.h"
#include "modular/record_helpers.h"
#include "modules/modal/modal_curves.h"

namespace
{
// Below it the corner would be 0 or negative and the stages would divide by zero; above it they lose
// every digit of the pulse.
constexpr float least_stiffness = 1.0e-3f;
constexpr float most_stiffness = 1.0e7f;
constexpr double most_corner = 1.0e12;
constexpr float most_strength_octaves = 64.0f;
constexpr int id_trig = 3;
constexpr int key_width = 14;
const char* const mod_keys[] = {"mod1", "mod2", "mod3"};
} // namespace

float mallet_held_stiffness(float stiffness)
{
    if (!(stiffness >= least_stiffness))
        return least_stiffness;
    return std::min(stiffness, most_stiffness);
}

float mallet_strike_corner(float stiffness, float exponent)
{
    const double corner = static_cast<double>(stiffness) * dsp::two_pi * fast_exp2(exponent);
    return static_cast<float>(std::min(corner, most_corner));
}

float mallet_log2_rate(float rate)
{
    return static_cast<float>(std::log(static_cast<double>(rate)) * 1.4426950408889634);
}

float mallet_strength_factor(float exponent)
{
    return fast_exp2(std::min(std::max(exponent, -most_strength_octaves), most_strength_octaves));
}

bool mallet_message_position(const t_message* message, int& trigger_request, float& v)
{
    if (!record_message_value(message, v, true))
        return false;
    if (message->parameter_id == id_trig)
    {
        if (v != 0.0f)
            trigger_request = 1;
        return false;
    }
    v = std::min(std::max(v, 0.0f), 127.0f);
    return true;
}

void mallet_save_text(std::ostream& out, const char* indent, float stiffness, float strength,
                      const float* mods, int mod_count)
{
    record_write_float(out, indent, "cutoff", key_width, stiffness, true);
    record_write_float(out, indent, "strength", key_width, strength, true);
    for (int k = 0; k < mod_count; ++k)
        record_write_float(out, indent, mod_keys[k], key_width, mods[k], true);
}

void mallet_load_text(std::istream& in, float& stiffness, float& strength, float* mods, int mod_count)
{
    record_read_pairs(in,
                      [&](const std::string& name, const std::string& value)
                      {
                          if (name == "cutoff")
                              stiffness = mallet_held_stiffness(record_text_float(value));
                          else if (name == "strength")
                              strength = modal_loaded_level(value);
                          for (int k = 0; k < mod_count; ++k)
                              if (name == mod_keys[k])
                                  mods[k] = record_text_float(value);
                      });
}
