/*
 * Writes the oscillator's settings as lines of name and value, and reads them back as pairs of
 * words. Saving stores the values the record holds, not control positions, and turns signs into 0
 * or 1 switches. Loading tries each name as an integer setting and then as a float one, so the
 * order of the lines does not matter and an unknown name is passed over together with its value.
 * The loaders mostly just store; the period, generator and sub heights are brought into line once
 * at the end, before the settings are reported.
 */
#include <climits>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/patch_text.h"
#include "modular/patch_tokens.h"
#include "modules/analog_voice/zv_vco_state.h"
#include "params/number_text.h"

namespace
{
// A line's name field: a blank and the name, filled with blanks to this width.
constexpr size_t name_field_width = 23;
constexpr int token_width = 128;

void write_vco_line(std::ostream& out, const char* indent, const char* name, const std::string& value)
{
    // The blank in front counts towards the width. The longest name here, pitch_env_amount_inv,
    // has 20 characters and leaves two blanks before the value; a name of 22 would touch its
    // value, and a longer one would be cut.
    std::string field = std::string(" ") + name;
    field.resize(name_field_width, ' ');
    out << indent << field << value << '\n';
}

void write_vco_int(std::ostream& out, const char* indent, const char* name, int value)
{
    write_vco_line(out, indent, name, std::to_string(value));
}

void write_vco_float(std::ostream& out, const char* indent, const char* name, float value)
{
    write_vco_line(out, indent, name, NumberText::format(value));
}

// Pairs with sign_of: -1 is saved as 1 and loads as -1. A sign of 0 is also saved as 1.
int inverted(float sign)
{
    return sign <= 0.0f ? 1 : 0;
}

// The token's leading decimal integer, 0 when there is none, held within the int range.
int read_vco_integer(const std::string& token)
{
    // strtol stops at the first character that is not part of the number, so "12.7" gives 12, and
    // on overflow it returns the nearest end of long. The tests below then narrow the result where
    // long is wider than int.
    const long value = std::strtol(token.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

float sign_of(int inverted_switch)
{
    return inverted_switch != 0 ? -1.0f : 1.0f;
}

void load_vco_sub_amount(t_zv_vco* vco, float amount)
{
    t_vco_converters& converters = *vco->converters;
    converters.sub_amount.setValue(amount);
    // The sync ratio has no saved line of its own, so it takes the whole position the sub amount
    // has just reached. The amount must therefore be set first.
    converters.sync_ratio.setMidiValueFloat(
        clamp_vco_midi_position(static_cast<float>(converters.sub_amount.getMidiValue())));
    vco->sync_ratio.rampTo(converters.sync_ratio.value());
}

void load_vco_pitch_env_amount(t_zv_vco* vco, float amount)
{
    vco->converters->pitch_env_amount.setValue(amount);
    // The test is on the amount, not on the position as in the message setter: 0.01 leaves the
    // envelope off and 0.05 turns it on.
    vco->env_enabled = vco->converters->pitch_env_amount.value() >= 0.02f;
}

// Takes values as the record holds them, so an octave of -1 is stored as -1 with no offset.
// Returns false for a name it does not know, which sends the line on to the float settings.
bool load_vco_integer(t_zv_vco* vco, const std::string& name, int value)
{
    if (name == "on_off")
        vco->converters->on_off.setMidiValue(value != 0 ? 1 : 0);
    else if (name == "semitones")
        vco->semitones = value;
    else if (name == "octave")
        vco->octave = value;
    else if (name == "wave_type")
        vco->wave_type = value;
    else if (name == "sync_on")
        vco->sync_on = value != 0;
    else if (name == "freq_mod2_inv")
        vco->fm2_sign = sign_of(value);
    else if (name == "pulse_width_mod_inv")
        vco->pwm_sign = sign_of(value);
    else if (name == "pitch_env_amount_inv")
        vco->env_sign = sign_of(value);
    else
        return false;
    return true;
}

void load_vco_float(t_zv_vco* vco, const std::string& name, float value)
{
    if (name == "fine")
        vco->fine = value;
    else if (name == "freq_mod1")
        vco->fm1_depth = value;
    else if (name == "freq_mod2")
        vco->fm2_depth = value;
    else if (name == "pulse_width_mod")
        vco->pwm_depth = value;
    else if (name == "pulse_width")
        vco->pulse_width.rampTo(value);
    else if (name == "sub_amount")
        load_vco_sub_amount(vco, value);
    else if (name == "pitch_env_amount")
        load_vco_pitch_env_amount(vco, value);
    else if (name == "pitch_env_time")
        vco->converters->pitch_env_time.setValue(value);
}

void load_vco_line(t_zv_vco* vco, const std::string& name, const std::string& value)
{
    // The integer is parsed before the name is looked up. For a float setting such as "fine" that
    // result is dropped and the word is parsed again as a float.
    if (!load_vco_integer(vco, name, read_vco_integer(value)))
        load_vco_float(vco, name, NumberText::readFloat(value));
}

// The shared id 12 stands for the sub amount, and the tuning is listed because loading does not go
// through retune_vco. The direct ids are left out.
const int reported_after_load[] = {
    vco_on_off_id,        vco_octave_id,           vco_semitones_id,      vco_fine_id,      vco_wave_type_id,
    vco_fm1_depth_id,     vco_fm2_depth_id,        vco_pulse_width_id,    vco_pwm_depth_id, vco_tuning_id,
    vco_sub_and_ratio_id, vco_pitch_env_amount_id, vco_pitch_env_time_id, vco_sync_on_id,   vco_fm2_invert_id,
    vco_pwm_invert_id,    vco_pitch_env_invert_id,
};

// Brings derived state up to date after all lines are in, since the period depends on octave,
// semitones and fine together and the generator on wave type and sync switch. Reports come last,
// so that a reader they prompt finds the finished state.
void finish_vco_load(t_zv_vco* vco)
{
    vco->base_period.rampTo(compute_vco_tuned_period(vco));
    choose_vco_generator(vco);
    update_vco_sub_heights(vco->ring, vco->converters->sub_amount.value());
    for (int id : reported_after_load)
        report_vco_parameter(vco, id);
}
} // namespace

int save_zv_vco(t_module* record, std::ostream& out, const char* indent)
{
    const t_zv_vco* vco = vco_of(record);
    const t_vco_converters& converters = *vco->converters;
    const char* in = indent != nullptr ? indent : "";
    write_vco_int(out, in, "on_off", converters.on_off.getMidiValue());
    write_vco_int(out, in, "semitones", vco->semitones);
    write_vco_float(out, in, "fine", vco->fine);
    write_vco_int(out, in, "octave", vco->octave);
    write_vco_int(out, in, "wave_type", vco->wave_type);
    write_vco_float(out, in, "freq_mod1", vco->fm1_depth);
    write_vco_float(out, in, "freq_mod2", vco->fm2_depth);
    // Saves where the ramp is heading, so a save in the middle of a glide keeps the chosen width.
    write_vco_float(out, in, "pulse_width", vco->pulse_width.target);
    write_vco_float(out, in, "pulse_width_mod", vco->pwm_depth);
    write_vco_float(out, in, "sub_amount", converters.sub_amount.value());
    write_vco_float(out, in, "pitch_env_amount", converters.pitch_env_amount.value());
    write_vco_float(out, in, "pitch_env_time", converters.pitch_env_time.value());
    write_vco_int(out, in, "sync_on", vco->sync_on);
    write_vco_int(out, in, "freq_mod2_inv", inverted(vco->fm2_sign));
    write_vco_int(out, in, "pulse_width_mod_inv", inverted(vco->pwm_sign));
    write_vco_int(out, in, "pitch_env_amount_inv", inverted(vco->env_sign));
    return 0;
}

// A name straight before the block's "}" has lost its value; the "}" still ends the block.
int load_zv_vco(t_module* record, std::istream& in)
{
    t_zv_vco* vco = vco_of(record);
    std::string name;
    std::string value;
    // The end of the block is tested before each read, so "}" is not taken for a name. Settings
    // without a line keep their present values, and for a repeated name the last line counts.
    while (!is_end_of_block(in) && patch_read_word(in, name, token_width))
    {
        if (is_end_of_block(in) || !patch_read_word(in, value, token_width))
            break;
        load_vco_line(vco, name, value);
    }
    // Runs however the loop ended, so an empty or cut-off block still leaves the derived state
    // matching the fields.
    finish_vco_load(vco);
    return 0;
}
