/*
 * Sets and answers the oscillator's parameters by message id. The setter turns an accepted message
 * into a float and offers a direct value first to the ids that work in their own units; other
 * values are taken as control positions, put through curves and stored in the record or its
 * converters. Settings that other state depends on are stored first and passed on afterwards, to
 * the tuning, the generator, the ring or a ramp. The getter runs the curves backwards to answer
 * whole positions, or gives the signed value for a direct id.
 */
#include <algorithm>
#include <cmath>

#include "modular/message.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/zv_vco_state.h"

namespace
{
float sign_of_switch(float v)
{
    return truncate_to_int(v) != 0 ? -1.0f : 1.0f;
}

// A sign of 0 counts as inverted here, so only a positive sign answers 0.
int switch_of_sign(float sign)
{
    return sign <= 0.0f ? 1 : 0;
}

// Maps a position to a detuning in octaves, with 64 as the middle. Squaring makes steps near the
// middle finer, and the branch puts back the sign that squaring loses: 96 gives 0.25 * 0.5 * 0.5 =
// 0.0625, 32 gives -0.0625 and 0 gives -0.25.
float squared_fine(float v)
{
    const float distance = (v - 64.0f) * 0.015625f;
    return v < 64.0f ? -0.25f * distance * distance : 0.25f * distance * distance;
}

void set_vco_tuning(t_zv_vco* vco, int id, float v)
{
    // Position 3 is the untuned octave and position 12 the untuned semitone. The octave is clamped
    // before it is truncated, so 9.0 becomes 6 - 3 = 3.
    if (id == vco_octave_id)
        vco->octave = truncate_to_int(std::min(std::max(v, 0.0f), 6.0f)) - 3;
    else if (id == vco_semitones_id)
        vco->semitones = truncate_to_int(v) - 12;
    else
        vco->fine = squared_fine(v);
    // Must follow the store, because the period is computed from the tuning fields.
    retune_vco(vco);
}

void set_vco_sub_amount(t_zv_vco* vco, float v)
{
    vco->converters->sub_amount.setMidiValueFloat(clamp_vco_midi_position(v));
    update_vco_sub_heights(vco->ring, vco->converters->sub_amount.value());
}

void set_vco_sync_ratio(t_zv_vco* vco, float v)
{
    vco->converters->sync_ratio.setMidiValueFloat(clamp_vco_midi_position(v));
    vco->sync_ratio.rampTo(vco->converters->sync_ratio.value());
}

void set_vco_pitch_env_amount(t_zv_vco* vco, float v)
{
    vco->converters->pitch_env_amount.setMidiValueFloat(clamp_vco_midi_position(v));
    // The envelope is switched by the converter's whole position, not by v itself, so the flag
    // agrees with the position that is answered.
    vco->env_enabled = vco->converters->pitch_env_amount.getMidiValue() != 0;
}

void set_vco_direct_pitch_env(t_zv_vco* vco, float v)
{
    // One signed number sets three things: -0.5 enables the envelope, hands 0.5 to the converter
    // and makes the sign -1, while 0 disables it and leaves the sign at +1.
    vco->env_enabled = v != 0.0f;
    vco->converters->pitch_env_amount.setValue(std::fabs(v));
    vco->env_sign = v < 0.0f ? -1.0f : 1.0f;
}

// Ids 19 to 22 take values in their own units and answer only direct messages.
bool set_vco_direct(t_zv_vco* vco, int id, float v)
{
    // The first depth has no sign field beside it, so it keeps the sign of v itself; the next two
    // are split into sign and magnitude.
    if (id == vco_fm1_direct_id)
        vco->fm1_depth = v;
    else if (id == vco_fm2_direct_id)
    {
        vco->fm2_sign = v >= 0.0f ? 1.0f : -1.0f;
        vco->fm2_depth = std::fabs(v);
    }
    else if (id == vco_pwm_direct_id)
    {
        vco->pwm_sign = v >= 0.0f ? 1.0f : -1.0f;
        vco->pwm_depth = std::fabs(v);
    }
    else if (id == vco_pitch_env_direct_id)
        set_vco_direct_pitch_env(vco, v);
    else
        return false;
    return true;
}

void set_vco_wave_type(t_zv_vco* vco, float v)
{
    vco->wave_type = truncate_to_int(v);
    // A zero counter makes the new generator read its controls at its first sample instead of
    // waiting out the old interval.
    vco->control_counter = 0;
    choose_vco_generator(vco);
}

void set_vco_sync_on(t_zv_vco* vco, float v)
{
    // Stored before the choice of generator, which depends on this switch as well as on the wave
    // type.
    vco->sync_on = truncate_to_int(v) != 0;
    choose_vco_generator(vco);
}

void set_vco_on_off(t_zv_vco* vco, float v)
{
    vco->converters->on_off.setMidiValue(std::min(std::max(truncate_to_int(v), 0), 1));
}

void apply_vco_message(t_zv_vco* vco, int id, float v)
{
    switch (id)
    {
    case vco_octave_id:
    case vco_semitones_id:
    case vco_fine_id:
        return set_vco_tuning(vco, id, v);
    case vco_wave_type_id:
        return set_vco_wave_type(vco, v);
    case vco_fm1_depth_id:
        // The factor is 1/4096, so position 64 gives a depth of 1.0 and position 32 gives 0.25.
        vco->fm1_depth = v * v * 0.000244140625f;
        return;
    case vco_fm2_depth_id:
        vco->fm2_depth = v * v * 0.000244140625f;
        return;
    case vco_pulse_width_id:
        // The factor is 1/274: position 0 gives 10/274, about 0.036 of the period, and position
        // 127 gives 137/274 = 0.5.
        return vco->pulse_width.rampTo((v + 10.0f) * 0.003649635f);
    case vco_pwm_depth_id:
        vco->pwm_depth = v * v * 6.200012e-05f;
        return;
    case vco_pitch_env_amount_id:
        return set_vco_pitch_env_amount(vco, v);
    case vco_pitch_env_time_id:
        return vco->converters->pitch_env_time.setMidiValueFloat(clamp_vco_midi_position(v));
    case vco_sub_and_ratio_id:
        // One position drives both settings; when this id is read back, the sub amount answers for
        // the pair.
        set_vco_sub_amount(vco, v);
        return set_vco_sync_ratio(vco, v);
    case vco_sync_on_id:
        return set_vco_sync_on(vco, v);
    case vco_fm2_invert_id:
        vco->fm2_sign = sign_of_switch(v);
        return;
    case vco_pwm_invert_id:
        vco->pwm_sign = sign_of_switch(v);
        return;
    case vco_pitch_env_invert_id:
        vco->env_sign = sign_of_switch(v);
        return;
    case vco_sub_amount_id:
        return set_vco_sub_amount(vco, v);
    case vco_sync_ratio_id:
        return set_vco_sync_ratio(vco, v);
    case vco_on_off_id:
        return set_vco_on_off(vco, v);
    default:
        return;
    }
}

int fine_position(float fine)
{
    if (fine >= 0.0f)
        return truncate_to_int(64.0f * std::sqrt(4.0f * fine) + 64.5f);
    return truncate_to_int(64.5f - 64.0f * std::sqrt(-4.0f * fine));
}

// The scale is the position at which the depth is 1.0, which is 64 for the two frequency depths
// and 127 for the pulse width depth.
int depth_position(float depth, float scale)
{
    return truncate_to_int(scale * std::sqrt(depth) + 0.5f);
}

int vco_integer_answer(const t_zv_vco* vco, int id)
{
    const t_vco_converters& converters = *vco->converters;
    switch (id)
    {
    case vco_octave_id:
        return vco->octave + 3;
    case vco_semitones_id:
        return vco->semitones + 12;
    case vco_fine_id:
        return fine_position(vco->fine);
    case vco_wave_type_id:
        return vco->wave_type;
    case vco_fm1_depth_id:
        return depth_position(vco->fm1_depth, 64.0f);
    case vco_fm2_depth_id:
        return depth_position(vco->fm2_depth, 64.0f);
    case vco_pulse_width_id:
        // Reads the ramp's target, so a glide still under way does not show in the answer.
        return truncate_to_int(274.0f * vco->pulse_width.target - 9.5f);
    case vco_pwm_depth_id:
        return depth_position(vco->pwm_depth, 127.0f);
    case vco_tuning_id:
        // The exponent is in octaves, with 0.083333336 as one twelfth: octave 1 and semitones -6
        // add up to 0.5.
        return truncate_to_int(fastexp2(static_cast<float>(vco->octave) + vco->fine +
                                        static_cast<float>(vco->semitones) * 0.083333336f));
    case vco_pitch_env_amount_id:
        return converters.pitch_env_amount.getMidiValue();
    case vco_pitch_env_time_id:
        return converters.pitch_env_time.getMidiValue();
    case vco_sub_and_ratio_id:
    case vco_sub_amount_id:
        return converters.sub_amount.getMidiValue();
    case vco_sync_on_id:
        return vco->sync_on;
    case vco_fm2_invert_id:
        return switch_of_sign(vco->fm2_sign);
    case vco_pwm_invert_id:
        return switch_of_sign(vco->pwm_sign);
    case vco_pitch_env_invert_id:
        return switch_of_sign(vco->env_sign);
    case vco_sync_ratio_id:
        return converters.sync_ratio.getMidiValue();
    case vco_on_off_id:
        return converters.on_off.getMidiValue();
    default:
        return 0;
    }
}

// The direct ids answer in their own units, signed by their switches.
bool vco_direct_answer(const t_zv_vco* vco, int id, float& value)
{
    if (id == vco_fm1_direct_id)
        value = vco->fm1_depth;
    else if (id == vco_fm2_direct_id)
        value = vco->fm2_sign * vco->fm2_depth;
    else if (id == vco_pwm_direct_id)
        value = vco->pwm_sign * vco->pwm_depth;
    else if (id == vco_pitch_env_direct_id)
        value = vco->converters->pitch_env_amount.value() * vco->env_sign;
    else
        return false;
    return true;
}
} // namespace

int set_zv_vco_parameter(t_module* record, t_message* message)
{
    if (message == nullptr)
        return 0;
    const int kind = message->kind;
    if (kind != message_int && kind != message_float && kind != message_direct_value)
        return 0;
    const float v = kind == message_int ? static_cast<float>(message->value.integer) : message->value.real;
    // Infinities and NaN stop here, before the conversions to int further on, which have no
    // defined result for them.
    if (!std::isfinite(v))
        return 0;
    t_zv_vco* vco = vco_of(record);
    const int id = message->parameter_id;
    // A direct value for an id outside 19 to 22 falls through and is read as a position, so 64.0
    // sent directly to id 5 still gives a depth of 1.0.
    if (kind == message_direct_value && set_vco_direct(vco, id, v))
        return 0;
    // Ids 19 to 22 reach this test only with int or float messages, and those change nothing.
    if (id < vco_fm1_direct_id || id > vco_pitch_env_direct_id)
        apply_vco_message(vco, id, v);
    return 0;
}

int get_zv_vco_parameter(t_module* record, int parameter_id, t_message* answer)
{
    if (answer == nullptr)
        return 1;
    const t_zv_vco* vco = vco_of(record);
    *answer = t_message{};
    answer->parameter_id = parameter_id;
    answer->module_id = static_cast<int32_t>(record->id);
    float direct = 0.0f;
    // Direct ids are tried first; an id unknown to both functions ends as the integer 0, still
    // with a return value of 0.
    if (vco_direct_answer(vco, parameter_id, direct))
    {
        answer->kind = message_direct_value;
        answer->value.real = direct;
        return 0;
    }
    answer->kind = message_int;
    answer->value.integer = vco_integer_answer(vco, parameter_id);
    return 0;
}
