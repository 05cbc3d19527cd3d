// The oscillator's parameter table: its ids, saved keys and fields, and the hooks for the controls whose
// rule a row cannot hold (curves held to the MIDI positions, switches kept as signs, direct values, ramps).
#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/message.h"
#include "modular/records/parameter_table.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_creation.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/zv_vco_state.h"

namespace
{
// A switch position turns a sign round; the sign is answered and saved as the switch.
float sign_of_switch(float v)
{
    // The position is truncated before the test, so 0.5 counts as 0 and gives +1, while 1 and -1
    // both give -1.
    return truncate_to_int(v) != 0 ? -1.0f : 1.0f;
}

// The answering half of the pair that vco_switch_row passes to converted(). Anything not above 0
// answers 1, so a sign of 0 reads as switched on.
double switch_of_sign(double sign)
{
    return sign <= 0.0 ? 1.0 : 0.0;
}

// Fine tuning in octaves around the middle position 64, where 0.015625 is 1/64. Position 127 gives
// a distance of 0.984 and about +0.242 octaves, and position 0 gives exactly -0.25, so the two
// ends are not quite symmetrical.
float squared_fine(float v)
{
    const float distance = (v - 64.0f) * 0.015625f;
    return v < 64.0f ? -0.25f * distance * distance : 0.25f * distance * distance;
}

// The inverse of squared_fine, handed to the table beside it; a change to one curve needs the same
// change in the other, or answers drift from what was set.
double fine_position(double stored)
{
    const float fine = static_cast<float>(stored);
    if (fine >= 0.0f)
        return truncate_to_int(64.0f * std::sqrt(4.0f * fine) + 64.5f);
    // The negative half mirrors the one above: -0.25 gives 64.5 - 64 = 0.5, which truncates to 0,
    // and -0.0625 gives 32.5, answered as 32.
    return truncate_to_int(64.5f - 64.0f * std::sqrt(-4.0f * fine));
}

// The factor is 1/4096. Squaring makes low positions fine and high ones coarse: the step from 0 to
// 1 adds 0.00024, the step from 126 to 127 about 0.062.
float fm_depth_of(float v)
{
    return v * v * 0.000244140625f;
}

// Gives the nearest position for depths that lie between two, as a direct value can: 0.3 has the
// root 0.548, and 64 times that plus a half truncates to 35.
double fm_position(double depth)
{
    return truncate_to_int(64.0f * std::sqrt(static_cast<float>(depth)) + 0.5f);
}

// The factor is very nearly 1/(127 * 127), so the full position 127 gives a depth of 1.0 and
// position 64 about 0.254.
float pwm_depth_of(float v)
{
    return v * v * 6.200012e-05f;
}

// Scales by 127 where fm_position scales by 64, because this curve reaches 1.0 at position 127.
double pwm_position(double depth)
{
    return truncate_to_int(127.0f * std::sqrt(static_cast<float>(depth)) + 0.5f);
}

// The converters live beside the record.
template <VcoCurveParameter t_vco_converters::*Converter> void* vco_converter(t_module* record)
{
    // The cast to the base class has to come before the pointer becomes void*. A void* carries no
    // type, and the base part of an object need not share the address of the whole, so a reader
    // expecting a Parameter needs exactly this pointer.
    return static_cast<Parameter*>(&(zv_vco_of(record)->converters->*Converter));
}

// Separate from the template above because on_off is a linear integer parameter, which the
// template's member pointer type does not accept.
void* vco_on_off(t_module* record)
{
    return static_cast<Parameter*>(&zv_vco_of(record)->converters->on_off);
}

// Gives the row the ramp's destination rather than its moving value. The row has no saving hook of
// its own, while setting, answering and loading go through hooks that know about the ramp.
void* vco_pulse_width_target(t_module* record)
{
    return &zv_vco_of(record)->pulse_width.target;
}

// The read-only counterpart of zv_vco_of, for hooks that receive a const record.
constexpr auto vco_view = record_view<t_zv_vco>;

// Change hook of the wave type row. The zero counter makes the new generator read its controls at
// its first sample; the sync switch row calls choose_vco_generator alone and leaves the counter
// running.
void restart_vco_generator(t_zv_vco* vco)
{
    vco->control_counter = 0;
    choose_vco_generator(vco);
}

// Curved controls take positions held within 0..127.
void set_vco_sub_amount(t_module* record, const t_message*, float v, int)
{
    t_zv_vco* vco = zv_vco_of(record);
    vco->converters->sub_amount.setMidiValueFloat(clamp_vco_midi_position(v));
    // Uses the converter's value, so it must come after the position is set; the ring holds
    // heights derived from this amount.
    update_vco_sub_heights(vco->ring, vco->converters->sub_amount.value());
}

void set_vco_sync_ratio(t_module* record, const t_message*, float v, int)
{
    t_zv_vco* vco = zv_vco_of(record);
    vco->converters->sync_ratio.setMidiValueFloat(clamp_vco_midi_position(v));
    // The converter holds the curve's result and the ramp glides to it. Setting the converter
    // alone would change the answer but not the ratio in use.
    vco->sync_ratio.rampTo(vco->converters->sync_ratio.value());
}

// One position sets both controls, each clamping it for itself. The row for this id points at the
// sub amount, and having no key it adds no saved line.
void set_vco_sub_and_ratio(t_module* record, const t_message* message, float v, int k)
{
    set_vco_sub_amount(record, message, v, k);
    set_vco_sync_ratio(record, message, v, k);
}

void set_vco_pitch_env_amount(t_module* record, const t_message*, float v, int)
{
    t_zv_vco* vco = zv_vco_of(record);
    vco->converters->pitch_env_amount.setMidiValueFloat(clamp_vco_midi_position(v));
    // Follows the converter's whole position, so position 0 turns the envelope off. Loading uses a
    // threshold on the amount instead.
    vco->env_enabled = vco->converters->pitch_env_amount.getMidiValue() != 0;
}

void set_vco_pitch_env_time(t_module* record, const t_message*, float v, int)
{
    zv_vco_of(record)->converters->pitch_env_time.setMidiValueFloat(clamp_vco_midi_position(v));
}

// The factor is 1/274, which puts position 0 at 10/274, about 0.036 of the period, position 64 at
// 74/274, about 0.27, and position 127 at one half. The position is not clamped here.
void set_vco_pulse_width(t_module* record, const t_message*, float v, int)
{
    zv_vco_of(record)->pulse_width.rampTo((v + 10.0f) * 0.003649635f);
}

// Inverts the curve from the ramp's target, so the answer is right while the width still glides: a
// target of 0.5 gives 137 - 9.5 = 127.5, answered as 127.
double vco_pulse_width_position(const t_module* record)
{
    return truncate_to_int(274.0f * vco_view(record)->pulse_width.target - 9.5f);
}

// Any whole position but 0 switches the sync on, a negative one too.
void set_vco_sync_on(t_module* record, const t_message*, float v, int)
{
    // Only stores the switch; the row's change hook then chooses the generator that suits it.
    zv_vco_of(record)->sync_on = truncate_to_int(v) != 0;
}

double vco_sync_on(const t_module* record)
{
    return vco_view(record)->sync_on;
}

// Adds octave, fine and semitones in octaves, 0.083333336 being one twelfth: octave -1 with
// semitones 6 makes an exponent of -0.5. The id has no setter, as its answer follows from the
// three tuning fields.
double vco_tuning(const t_module* record)
{
    const t_zv_vco* vco = vco_view(record);
    return truncate_to_int(fastexp2(static_cast<float>(vco->octave) + vco->fine +
                                    static_cast<float>(vco->semitones) * 0.083333336f));
}

// The direct ids take values in their own units, from direct messages only, and answer them signed by
// their switches.
void set_vco_fm1_direct(t_module* record, const t_message* message, float v, int)
{
    // Ordinary messages to this id are ignored, so a control position cannot be mistaken for a
    // depth. There is no sign field for this depth, so v keeps its own sign.
    if (message->kind == message_direct_value)
        zv_vco_of(record)->fm1_depth = v;
}

// Splits a signed value into magnitude and sign: -0.3 stores 0.3 and -1, and 0 stores 0 and +1.
// Keeping them apart lets the invert switch turn the direction without touching the depth. The two
// member pointers must belong to the same control, and the same pair is given to the answering
// hook.
template <float t_zv_vco::*Depth, float t_zv_vco::*Sign>
void set_vco_signed_direct(t_module* record, const t_message* message, float v, int)
{
    if (message->kind != message_direct_value)
        return;
    t_zv_vco* vco = zv_vco_of(record);
    vco->*Sign = v >= 0.0f ? 1.0f : -1.0f;
    vco->*Depth = std::fabs(v);
}

// Joins what the setter split, and so also shows a later use of the invert switch: after 0.3 is
// set and the switch turned on, the answer is -0.3.
template <float t_zv_vco::*Depth, float t_zv_vco::*Sign> double vco_signed_direct(const t_module* record)
{
    const t_zv_vco* vco = vco_view(record);
    return vco->*Sign * vco->*Depth;
}

void set_vco_pitch_env_direct(t_module* record, const t_message* message, float v, int)
{
    if (message->kind != message_direct_value)
        return;
    t_zv_vco* vco = zv_vco_of(record);
    // The test is on v itself, so even a tiny direct amount enables the envelope, where the
    // loading rule would leave it off. Zero disables it and gives a sign of +1.
    vco->env_enabled = v != 0.0f;
    vco->converters->pitch_env_amount.setValue(std::fabs(v));
    vco->env_sign = v < 0.0f ? -1.0f : 1.0f;
}

// The amount is read back through the converter, so the answer is what the converter holds, with
// the switch's sign applied.
double vco_pitch_env_direct(const t_module* record)
{
    const t_zv_vco* vco = vco_view(record);
    return vco->converters->pitch_env_amount.value() * vco->env_sign;
}

// Saved lines: a blank and the name, filled with blanks to this width, then the value.
constexpr int vco_key_width = 23;

// Saved as the whole number the control answers; any number but 0 loads as on.
void save_vco_on_off(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, "on_off", vco_key_width,
                     vco_view(record)->converters->on_off.getMidiValue(), true);
}

void load_vco_on_off(t_module* record, const std::string& text)
{
    // Any number but 0 loads as on, so -1 means on here, whereas the row clamps a message's -1 to
    // 0.
    zv_vco_of(record)->converters->on_off.setMidiValue(record_text_int(text) != 0 ? 1 : 0);
}

void save_vco_sync_on(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, "sync_on", vco_key_width, vco_view(record)->sync_on, true);
}

void load_vco_sync_on(t_module* record, const std::string& text)
{
    // Stores the switch without choosing a generator; finish_vco_load does that once the wave type
    // is known too.
    zv_vco_of(record)->sync_on = record_text_int(text) != 0;
}

// The switches' keys, for their saved lines.
template <float t_zv_vco::*Sign> constexpr const char* vco_switch_key = nullptr;
// Each sign field needs its own specialisation. The general template gives a null key, so a new
// switch row without one would have no name for its line.
template <> constexpr const char* vco_switch_key<&t_zv_vco::fm2_sign> = "freq_mod2_inv";
template <> constexpr const char* vco_switch_key<&t_zv_vco::pwm_sign> = "pulse_width_mod_inv";
template <> constexpr const char* vco_switch_key<&t_zv_vco::env_sign> = "pitch_env_amount_inv";

// Saves the switch position and not the sign: -1 is written as 1 and +1 as 0, under the key tied
// to the field.
template <float t_zv_vco::*Sign>
void save_vco_switch(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, vco_switch_key<Sign>, vco_key_width,
                     static_cast<int>(switch_of_sign(vco_view(record)->*Sign)), true);
}

template <float t_zv_vco::*Sign> void load_vco_switch(t_module* record, const std::string& text)
{
    // The reverse of save_vco_switch, so a saved 1 loads as -1 and a saved 0 as +1.
    zv_vco_of(record)->*Sign = record_text_int(text) != 0 ? -1.0f : 1.0f;
}

void load_vco_pulse_width(t_module* record, const std::string& text)
{
    // Goes through the ramp instead of writing the target through the row's pointer, so a loaded
    // width is reached in the same way as one set by message. The text holds the fraction itself,
    // not a position.
    zv_vco_of(record)->pulse_width.rampTo(record_text_float(text));
}

// The sync ratio follows the loaded sub amount's position.
void load_vco_sub_amount(t_module* record, const std::string& text)
{
    t_zv_vco* vco = zv_vco_of(record);
    t_vco_converters& converters = *vco->converters;
    // Set first, because the ratio's position is read from this converter next. The ring's heights
    // wait for finish_vco_load.
    converters.sub_amount.setValue(record_text_float(text));
    converters.sync_ratio.setMidiValueFloat(
        clamp_vco_midi_position(static_cast<float>(converters.sub_amount.getMidiValue())));
    vco->sync_ratio.rampTo(converters.sync_ratio.value());
}

// A loaded amount below 0.02 leaves the pitch envelope off.
void load_vco_pitch_env_amount(t_module* record, const std::string& text)
{
    t_zv_vco* vco = zv_vco_of(record);
    vco->converters->pitch_env_amount.setValue(record_text_float(text));
    // The amount is compared after the converter has taken it, so the flag matches the value that
    // will be used and saved.
    vco->env_enabled = vco->converters->pitch_env_amount.value() >= 0.02f;
}

// Runs after the block is read, when settings that depend on one another are all in. The period
// needs octave, semitones and fine together, and the generator needs both wave type and sync
// switch; doing this line by line would work from half-loaded state. It ramps the period itself
// instead of calling retune_vco, whose report of the tuning is covered by the list of ids reported
// after loading.
void finish_vco_load(t_zv_vco* vco)
{
    vco->base_period.rampTo(compute_vco_tuned_period(vco));
    choose_vco_generator(vco);
    // Completes load_vco_sub_amount, which sets the converter but leaves the ring alone.
    update_vco_sub_heights(vco->ring, vco->converters->sub_amount.value());
}

// Builds the whole row for an invert switch from its sign field, so the three switches cannot
// differ in their rules. The converted pair serves messages and answers, while the other two hooks
// serve the saved text.
template <float t_zv_vco::*Sign> constexpr t_parameter_row vco_switch_row(int id)
{
    return float_row<Sign>(id, vco_switch_key<Sign>)
        .converted(sign_of_switch, switch_of_sign)
        .saving_with(save_vco_switch<Sign>)
        .loading_with(load_vco_switch<Sign>);
}

// The field is given as a function because the table is one constant shared by all oscillators,
// while the converters sit behind a pointer in each record and can only be found once the record
// is known.
constexpr t_parameter_row vco_converter_row(int id, const char* key, void* (*field)(t_module*))
{
    return field_row(row_parameter, id, key, field);
}

// In the order of the saved lines, then the ids that are not saved.
constexpr t_parameter_row vco_rows[] = {
    vco_converter_row(vco_on_off_id, "on_off", vco_on_off)
        .by_whole_number()
        .clamped(0, 1)
        .saving_with(save_vco_on_off)
        .loading_with(load_vco_on_off),
    int_row<&t_zv_vco::semitones>(vco_semitones_id, "semitones")
        .biased(-12)
        .on_change(record_hook<retune_vco>),
    float_row<&t_zv_vco::fine>(vco_fine_id, "fine")
        .converted(squared_fine, fine_position)
        .on_change(record_hook<retune_vco>),
    int_row<&t_zv_vco::octave>(vco_octave_id, "octave")
        .clamped(0, 6)
        .biased(-3)
        .on_change(record_hook<retune_vco>),
    int_row<&t_zv_vco::wave_type>(vco_wave_type_id, "wave_type")
        .on_change(record_hook<restart_vco_generator>),
    float_row<&t_zv_vco::fm1_depth>(vco_fm1_depth_id, "freq_mod1").converted(fm_depth_of, fm_position),
    float_row<&t_zv_vco::fm2_depth>(vco_fm2_depth_id, "freq_mod2").converted(fm_depth_of, fm_position),
    field_row(row_float, vco_pulse_width_id, "pulse_width", vco_pulse_width_target)
        .setting_with(set_vco_pulse_width)
        .answering_with(vco_pulse_width_position)
        .loading_with(load_vco_pulse_width),
    float_row<&t_zv_vco::pwm_depth>(vco_pwm_depth_id, "pulse_width_mod")
        .converted(pwm_depth_of, pwm_position),
    vco_converter_row(vco_sub_amount_id, "sub_amount", vco_converter<&t_vco_converters::sub_amount>)
        .saving_number()
        .setting_with(set_vco_sub_amount)
        .loading_with(load_vco_sub_amount),
    vco_converter_row(vco_pitch_env_amount_id, "pitch_env_amount",
                      vco_converter<&t_vco_converters::pitch_env_amount>)
        .saving_number()
        .setting_with(set_vco_pitch_env_amount)
        .loading_with(load_vco_pitch_env_amount),
    vco_converter_row(vco_pitch_env_time_id, "pitch_env_time",
                      vco_converter<&t_vco_converters::pitch_env_time>)
        .saving_number()
        .setting_with(set_vco_pitch_env_time),
    hook_row(vco_sync_on_id, "sync_on")
        .setting_with(set_vco_sync_on)
        .on_change(record_hook<choose_vco_generator>)
        .answering_with(vco_sync_on)
        .saving_with(save_vco_sync_on)
        .loading_with(load_vco_sync_on),
    vco_switch_row<&t_zv_vco::fm2_sign>(vco_fm2_invert_id),
    vco_switch_row<&t_zv_vco::pwm_sign>(vco_pwm_invert_id),
    vco_switch_row<&t_zv_vco::env_sign>(vco_pitch_env_invert_id),

    hook_row(vco_tuning_id).answering_with(vco_tuning),
    vco_converter_row(vco_sub_and_ratio_id, nullptr, vco_converter<&t_vco_converters::sub_amount>)
        .setting_with(set_vco_sub_and_ratio),
    vco_converter_row(vco_sync_ratio_id, nullptr, vco_converter<&t_vco_converters::sync_ratio>)
        .setting_with(set_vco_sync_ratio),
    float_row<&t_zv_vco::fm1_depth>(vco_fm1_direct_id, nullptr)
        .setting_with(set_vco_fm1_direct)
        .answering_value(),
    hook_row(vco_fm2_direct_id)
        .setting_with(set_vco_signed_direct<&t_zv_vco::fm2_depth, &t_zv_vco::fm2_sign>)
        .answering_with(vco_signed_direct<&t_zv_vco::fm2_depth, &t_zv_vco::fm2_sign>)
        .answering_value(),
    hook_row(vco_pwm_direct_id)
        .setting_with(set_vco_signed_direct<&t_zv_vco::pwm_depth, &t_zv_vco::pwm_sign>)
        .answering_with(vco_signed_direct<&t_zv_vco::pwm_depth, &t_zv_vco::pwm_sign>)
        .answering_value(),
    hook_row(vco_pitch_env_direct_id)
        .setting_with(set_vco_pitch_env_direct)
        .answering_with(vco_pitch_env_direct)
        .answering_value(),
};

// The tuning is reported, the sub amount under its shared id, the direct ids not at all.
const int vco_reported_after_load[] = {
    vco_on_off_id,        vco_octave_id,           vco_semitones_id,      vco_fine_id,      vco_wave_type_id,
    vco_fm1_depth_id,     vco_fm2_depth_id,        vco_pulse_width_id,    vco_pwm_depth_id, vco_tuning_id,
    vco_sub_and_ratio_id, vco_pitch_env_amount_id, vco_pitch_env_time_id, vco_sync_on_id,   vco_fm2_invert_id,
    vco_pwm_invert_id,    vco_pitch_env_invert_id,
};

// Every id is answered, 0 for one the oscillator does not have; words of up to 128 characters.
constexpr t_parameter_table vco_table = parameter_table(vco_rows)
                                            .reading_messages(reading_finite_positions_and_values)
                                            .answering(rounding_whole, refusal_answer_zero, true)
                                            .key_field(vco_key_width, true)
                                            .reading_words({false, record_word_room, false})
                                            .after_loading(record_hook<finish_vco_load>)
                                            .reporting(vco_reported_after_load);
} // namespace

// The table is a compile-time constant passed as a template argument, so each oscillator gets the
// same rows and the record supplies only its own state. A new setting needs a row in vco_rows and,
// if it should be announced after a load, its id in vco_reported_after_load.
void install_vco_parameter_slots(t_module* record)
{
    parameter_table_install<vco_table>(record);
}
