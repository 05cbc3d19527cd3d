/*
 * Works out one gain per sample from a rectified, smoothed control signal and multiplies the
 * signal input by it. Messages and loaded text reach the state through the parameter table: knob
 * positions are clamped and converted to linear values, loaded text is already linear, and the
 * setters refresh what is derived from them. The block function moves the detector first, then the
 * gain, then the output, and feeds two meters whose readings become LED numbers at intervals. All
 * of it shares one state struct, where the mode field tells the block function whether its copied
 * filter coefficients still hold.
 */
#include "modules/studio/compressor.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modules/studio/control_ticks.h"
#include "modules/studio/studio_record.h"

namespace
{
constexpr int key_width = 15;
// The countdown to an LED update runs from 2000 down past 0, so one comes every 2002 samples,
// about 42 ms at 48000.
constexpr int meter_window = 2000;
constexpr int meter_step = 20;

// The ranges the MIDI positions 0..127 span; loaded values are held within them (the gains down to 0).
constexpr float lowest_gain = 0.01f;
constexpr float lowest_threshold = 0.001f;
constexpr float highest_threshold = 10.0f;
// Times are held within the shortest attack and the longest release: a time at or below 0 has no filter.
constexpr float shortest_time = 0.0001f;
constexpr float longest_time = 9.01f;

// One smoothed reading behind one LED display. Its feedback is 1 - coefficient and is added, while
// the feedback of the detector and gain filters is coefficient - 1 and is subtracted.
struct t_meter
{
    int32_t last_led;
    float feedback;
    float coefficient;
    float value;
    int32_t countdown;
};

struct t_compressor
{
    t_module header;
    float sample_rate;
    int32_t on;
    t_meter reduction;
    // 1 meters the detector, 0 the magnitude of the output sample.
    int32_t show_input;
    t_meter level;
    int32_t meter_countdown;
    // Scales the control signal as well as the audio, so raising it also pushes the level further
    // over the threshold.
    float input_gain;
    float output_gain;
    float threshold;
    // 1 means no compression, 0.5 a ratio of 2:1.
    float inverse_ratio;
    // Derived from threshold and inverse_ratio; a change to either must refresh it.
    float threshold_compensation;
    float attack_feedback, attack_coefficient, attack_time;
    float release_feedback, release_coefficient, release_time;
    // A copy of the attack or release pair, chosen by mode.
    float gain_feedback, gain_coefficient;
    float gain;
    float detector_feedback, detector_coefficient;
    float detector;
    // 1 attack coefficients in use, 2 release, 0 neither yet.
    int32_t mode;
};

constexpr auto self_of = record_state<t_compressor>;

// A one-pole coefficient: above 1 the filter would overshoot, above 2 diverge, as the rate falls.
float stable_coefficient(double c)
{
    return static_cast<float>(std::min(c, 1.0));
}

float highest_gain()
{
    return static_cast<float>(std::pow(10.0, 2.0 * (127 * 0.010869565 - 1.0)));
}

// Position 92 is unity, as 0.010869565 is 1/92; position 0 gives 0.01 and 127 about 5.77.
float gain_of_position(float v)
{
    return static_cast<float>(std::pow(10.0, 2.0 * (v * 0.010869565 - 1.0)));
}

// The value at the top of the knob: (127/55)^4 is about 28.4, which gives about 0.034, a ratio
// near 29:1.
float lowest_inverse_ratio()
{
    return 1.0f / (std::pow(127 * 0.018181818f, 4.0f) + 1.0f);
}

void update_compensation(t_compressor* self)
{
    self->threshold_compensation = std::pow(self->threshold, 1.0f - self->inverse_ratio);
}

// The coefficient is 2π over the time in samples. At 48000, 0.005 s is 240 samples and gives
// 0.026; 0.0001 s would give 1.31 and is capped at 1, so the gain then reaches its target in one
// sample.
void set_attack(t_compressor* self, float time)
{
    self->attack_time = std::min(std::max(time, shortest_time), longest_time);
    self->attack_coefficient = stable_coefficient(dsp::two_pi / (self->attack_time * self->sample_rate));
    self->attack_feedback = self->attack_coefficient - 1.0f;
    // Marks the copied pair as stale; otherwise a new time would wait until the detector next
    // crossed the threshold.
    self->mode = 0;
}

void set_release(t_compressor* self, float time)
{
    self->release_time = std::min(std::max(time, shortest_time), longest_time);
    self->release_coefficient = stable_coefficient(dsp::two_pi / (self->release_time * self->sample_rate));
    self->release_feedback = self->release_coefficient - 1.0f;
    self->mode = 0;
}

void set_threshold(t_compressor* self, float threshold)
{
    self->threshold = std::min(std::max(threshold, lowest_threshold), highest_threshold);
    update_compensation(self);
}

// The upper limit of 1 rules out expansion and keeps the root in ratio_position from turning
// negative.
void set_inverse_ratio(t_compressor* self, float inverse_ratio)
{
    self->inverse_ratio = std::min(std::max(inverse_ratio, lowest_inverse_ratio()), 1.0f);
    update_compensation(self);
}

float held_gain(float gain)
{
    return std::min(std::max(gain, 0.0f), highest_gain());
}

constexpr auto view_of = record_view<t_compressor>;

// Positions beyond the knob's travel would reach infinite gains and times.
float knob(float v)
{
    return std::min(std::max(v, 0.0f), 127.0f);
}

float gain_of_knob(float v)
{
    return gain_of_position(knob(v));
}

// Inverse of gain_of_position with a half added: gain 1 gives 92.5. A loaded gain of 0 has no
// logarithm, so it is read as 0.01.
double position_of_gain(double gain)
{
    return (std::log10(std::max(static_cast<float>(gain), lowest_gain)) * 0.5 + 1.0) * 92.0 + 0.5;
}

// Loaded values are held within the knobs' ranges (the gains down to 0).
template <float t_compressor::*Gain> void load_gain(t_module* record, const std::string& text)
{
    self_of(record)->*Gain = held_gain(record_text_float(text));
}

// A loaded value goes through the setter a knob's value goes through, which holds it within its range.
template <void (*Set)(t_compressor*, float)> void load_through(t_module* record, const std::string& text)
{
    Set(self_of(record), record_text_float(text));
}

// For fields with derived values: the setter stores the converted position and refreshes them in
// one step.
template <void (*Set)(t_compressor*, float), float (*ValueOfKnob)(float)>
void set_knob(t_module* record, const t_message*, float v, int)
{
    Set(self_of(record), ValueOfKnob(knob(v)));
}

// Four decades over the travel: position 0 gives 0.001, 63.5 gives 0.1 and 127 gives 10.
float threshold_of_knob(float k)
{
    return static_cast<float>(std::pow(10.0f, k * 0.031496063f) * 0.0010000000474974513);
}

double threshold_position(const t_module* record)
{
    return std::log10(999.99994 * std::max(view_of(record)->threshold, lowest_threshold)) * 31.75 + 0.5;
}

// Position 0 gives 1, no compression; position 55 makes the power 1 and so gives 0.5.
float inverse_ratio_of_knob(float k)
{
    return 1.0f / (std::pow(k * 0.018181818f, 4.0f) + 1.0f);
}

double ratio_position(const t_module* record)
{
    return std::sqrt(std::sqrt(1.0 / view_of(record)->inverse_ratio - 1.0)) * 55.0 + 0.5;
}

// Squared, so low positions step finely: 0 gives 0.1 ms, 64 about 12.8 ms and 127 gives 50.1 ms.
float attack_of_knob(float k)
{
    return std::pow(k * 0.007874016f, 2.0f) * 0.05f + 0.0001f;
}

// The floor at 0 matters at the shortest attack: 0.0001 as a float lies just below the double
// 0.0001, and the root would be taken of a negative number.
double attack_position(const t_module* record)
{
    return std::sqrt(std::max((view_of(record)->attack_time - 0.0001) * 20.0, 0.0)) * 127.0 + 0.5;
}

float release_of_knob(float k)
{
    return std::pow(k * 0.007874016f, 2.0f) * 9.0f + 0.01f;
}

// The release can be shorter than the knob's 0.01 s, as the 0.005 s set at creation is; the floor
// answers such times as position 0.
double release_position(const t_module* record)
{
    return std::sqrt(std::max((view_of(record)->release_time - 0.01) * 0.11111111, 0.0)) * 127.0 + 0.5;
}

// The switches are on at position 0: on for the compressor, the detector's level for the meter.
template <int32_t t_compressor::*Switch> void set_switch(t_module* record, const t_message*, float v, int)
{
    self_of(record)->*Switch = knob(v) == 0.0f ? 1 : 0;
}

template <int32_t t_compressor::*Switch> double switch_position(const t_module* record)
{
    return view_of(record)->*Switch == 0 ? 1.0 : 0.0;
}

constexpr t_parameter_row compressor_rows[] = {
    float_row<&t_compressor::input_gain>(compressor_input_gain, "in_gain")
        .converted(gain_of_knob, position_of_gain)
        .loading_with(load_gain<&t_compressor::input_gain>),
    float_row<&t_compressor::output_gain>(compressor_output_gain, "out_gain")
        .converted(gain_of_knob, position_of_gain)
        .loading_with(load_gain<&t_compressor::output_gain>),
    float_row<&t_compressor::threshold>(compressor_threshold, "threshold")
        .setting_with(set_knob<set_threshold, threshold_of_knob>)
        .answering_with(threshold_position)
        .loading_with(load_through<set_threshold>),
    float_row<&t_compressor::inverse_ratio>(compressor_ratio, "ratio")
        .setting_with(set_knob<set_inverse_ratio, inverse_ratio_of_knob>)
        .answering_with(ratio_position)
        .loading_with(load_through<set_inverse_ratio>),
    float_row<&t_compressor::attack_time>(compressor_attack, "attack")
        .setting_with(set_knob<set_attack, attack_of_knob>)
        .answering_with(attack_position)
        .loading_with(load_through<set_attack>),
    float_row<&t_compressor::release_time>(compressor_release, "release")
        .setting_with(set_knob<set_release, release_of_knob>)
        .answering_with(release_position)
        .loading_with(load_through<set_release>),
    int_row<&t_compressor::on>(compressor_on, "on_off")
        .setting_with(set_switch<&t_compressor::on>)
        .answering_with(switch_position<&t_compressor::on>),
    int_row<&t_compressor::show_input>(compressor_show_input, "level_in_out")
        .setting_with(set_switch<&t_compressor::show_input>)
        .answering_with(switch_position<&t_compressor::show_input>),
};

constexpr t_parameter_table compressor_table = parameter_table(compressor_rows)
                                                   .reading_messages(reading_finite_positions)
                                                   .answering(rounding_position, refusal_answer_head, false)
                                                   .key_field(key_width, true);

// An id without a row is refused with a cleared answer, where an answer only has its value word written.
int compressor_get_parameter(t_module* record, int id, t_message* answer)
{
    if (parameter_table_row(compressor_table, record, id) != nullptr)
        return parameter_table_get(compressor_table, record, id, answer);
    record_answer(record, id, 0, answer, true);
    return 1;
}

// Takes in a value on every 22nd visit: 21 visits bring the countdown from 20 to -1, and the next
// one filters and restarts it.
void meter_visit(t_meter& meter, float input)
{
    if (meter.countdown < 0)
    {
        meter.countdown = meter_step;
        meter.value = meter.coefficient * input + meter.value * meter.feedback;
    }
    else
        --meter.countdown;
}

void update_leds(t_compressor* self)
{
    // One LED per 3 dB, with level 1 at LED 10. The 1e-7 keeps the logarithm finite at level 0.
    const int n =
        record_saturated_int(std::log10(std::max(self->level.value, 0.0f) + 1e-7) * 6.666666666666666);
    const int level = n < -9 ? 0 : std::min(n + 10, 15);
    report_when_changed(&self->header, compressor_level_led, level, self->level.last_led);
    // One LED per 2 dB of reduction: a gain of 0.5 gives 3, and gains of 1 or more give 0.
    const int reduction = std::min(
        std::max(record_saturated_int(std::log10(std::max(self->reduction.value, 0.0f) + 1e-7) * -10.0), 0),
        15);
    report_when_changed(&self->header, compressor_reduction_led, reduction, self->reduction.last_led);
}

// Copies a pair only when the side of the threshold changes or a setter has cleared mode.
void use_coefficients(t_compressor* self, int mode)
{
    if (self->mode == mode)
        return;
    self->mode = mode;
    self->gain_coefficient = mode == 1 ? self->attack_coefficient : self->release_coefficient;
    self->gain_feedback = mode == 1 ? self->attack_feedback : self->release_feedback;
}

void compressor_block(t_compressor* self, const float* in, const float* control, float* out, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        self->detector =
            self->detector_coefficient * (self->input_gain * std::fabs(control[i]) + dsp::anti_denormal) -
            self->detector_feedback * self->detector;
        meter_visit(self->level, self->detector);
        // The static curve is 1 at the threshold, so the gain's target does not jump between the
        // branches. In the other branch the detector is at least the threshold, so the negative
        // power never meets 0.
        if (self->detector < self->threshold + 1e-7f)
        {
            use_coefficients(self, 2);
            self->gain = self->gain_coefficient - self->gain * self->gain_feedback;
        }
        else
        {
            use_coefficients(self, 1);
            self->gain = self->gain_coefficient * self->threshold_compensation *
                             std::pow(self->detector, self->inverse_ratio - 1.0f) -
                         self->gain * self->gain_feedback;
        }
        meter_visit(self->reduction, self->gain);
        // Switched off, the input gain is left out too, while the detector and gain keep running,
        // so switching on meets an up-to-date gain.
        const float y = self->on != 0 ? in[i] * self->input_gain * self->output_gain * self->gain
                                      : in[i] * self->output_gain;
        // The level meter is visited twice per sample and its period of 22 visits is even, so its
        // readings come from this second visit. An odd period would alternate between the two.
        meter_visit(self->level, self->show_input != 0 ? self->detector : std::fabs(y) + dsp::anti_denormal);
        out[i] = y;
        if (self->meter_countdown-- < 0)
        {
            self->meter_countdown = meter_window;
            update_leds(self);
        }
    }
}

constexpr auto compressor_process =
    record_block_process<t_compressor, compressor_block, block_in<compressor_in_signal>,
                         block_in<compressor_in_control>, block_out<compressor_out_signal>>;

void start_meter(t_meter& meter, float m)
{
    // A display that stays at 0 sends no report, since 0 counts as already shown.
    meter.last_led = 0;
    meter.feedback = 1.0f - m;
    meter.coefficient = m;
    meter.value = 0.0f;
    meter.countdown = meter_step;
}
} // namespace

t_module* create_compressor(const char* line)
{
    t_compressor* self = studio_new_record<t_compressor>(line, 2, 1, "compressor", {compressor_process});
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    parameter_table_install<compressor_table>(record);
    record->get_parameter = compressor_get_parameter;
    const float rate = self->sample_rate;
    const float m = stable_coefficient(314.1592653589793 / (0.05 * rate));
    start_meter(self->reduction, m);
    start_meter(self->level, m);
    self->meter_countdown = meter_window;
    // These three agree without a setter, as 1 to the power 0 is 1.
    self->threshold = 1.0f;
    self->inverse_ratio = 1.0f;
    self->threshold_compensation = 1.0f;
    // Both setters divide by the record's sample rate, so it has to be in place by now.
    set_attack(self, 0.005f);
    set_release(self, 0.005f);
    self->gain_coefficient = self->release_coefficient;
    self->gain_feedback = self->release_feedback;
    self->gain = 1.0f;
    // About 0.52 at 48000. At rates below about 25133 the cap holds it at 1, and the detector is
    // then the rectified control signal unsmoothed.
    self->detector_coefficient = stable_coefficient(25132.741228718343 / rate);
    self->detector_feedback = self->detector_coefficient - 1.0f;
    return record;
}
