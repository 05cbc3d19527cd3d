/*
 * Sums delayed reads of two travelling waves into pickup signals and shapes each with a resonant
 * low-pass. Parameter messages only raise flags; the next block processed while the module is on
 * takes the values over, limits them and aims the smoothers. Every 10th sample an update steps the
 * smoothers and rebuilds just the coefficients, gain and taps whose sources moved. Between updates
 * the taps advance along with the write index, so the update must run before a sample is stored,
 * and the sample must be stored before a pickup reads. Creation fixes the rate and string period
 * from which the delays are computed.
 */
#include "modules/strings/guitar_pickup.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "modules/strings/string_helpers.h"
#include "params/display_kind.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

namespace
{
constexpr int history_size = 4096;
// Works as a wrap only while history_size is a power of two.
constexpr int history_mask = history_size - 1;
constexpr int ramp_length = 400;
// Coefficients, taps and the trim follow the controls every 10th sample.
constexpr int update_period = 10;
// Two equal pickup signals at 0 dB trim add up to about 1.414 times one of them, not to double.
constexpr float both_weight = 0.7072136f;
constexpr float humbucker_half_spacing = 0.016f;
// The coil resonance stays below Nyquist: past it the low-pass would turn unstable at low rates.
constexpr float highest_resonance_share = 0.45f;

enum : int
{
    switch_neck = 0,
    switch_both = 1,
    switch_bridge = 2,
};

using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using SquareParameter = Parameter_T<SquareDriver, ParameterFloatValue>;
using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// One b0 is enough because the numerator is b0 times (1, 2, 1). A redesign leaves w1 and w2 alone,
// so the filter keeps ringing while its controls move.
struct t_coil_filter
{
    float b0 = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float w1 = 0.0f;
    float w2 = 0.0f;
};

// Absolute read indices into p_history and n_history, not distances. Entry 1 belongs to the second
// coil and is placed and advanced only while the type is humbucker.
struct t_pickup_taps
{
    int p[2] = {0, 0};
    int n[2] = {0, 0};
};

// The smoothed controls, in the order they are stepped.
enum : int
{
    smooth_frequency1,
    smooth_q1,
    smooth_volume1,
    smooth_frequency2,
    smooth_q2,
    smooth_volume2,
    smooth_trim2,
    smooth_count,
};

struct t_guitar_pickup
{
    t_module header;
    float sr = 44100.0f;
    float f0 = 261.625f;
    // Half the string's period in samples: 44100 / (2 * 261.625) is about 84.3.
    float half_period = 0.0f;
    float p_history[history_size] = {};
    float n_history[history_size] = {};
    int write_index = 0;
    t_pickup_taps taps[2];
    t_coil_filter filters[2];
    float trim_gain = 1.0f;
    t_smooth_var smoothed[smooth_count];
    // What the coefficients and taps were last made from; nothing counts as used before the first update.
    bool used_valid = false;
    float used_frequency[2] = {};
    float used_q[2] = {};
    float used_trim = 0.0f;
    float used_position[2] = {};
    int used_type = 0;
    int used_switch = 0;
    // The controls as the last block start took them.
    float position[2] = {};
    int type = 0;
    int selector = 0;
    int countdown = 0;
    bool changed = false;
    // Set by a load or by creation: the next take-over sets the smoothers at once instead of
    // ramping them.
    bool jump = false;

    EnumParameter on_off;
    EnumParameter type_choice;
    EnumParameter switch_choice;
    ExponentialParameter frequency1;
    SquareParameter q1;
    LinearParameter position1;
    SquareParameter volume1;
    ExponentialParameter frequency2;
    SquareParameter q2;
    LinearParameter position2;
    SquareParameter volume2;
    LinearParameter trim2;
};

constexpr auto self_of = record_state<t_guitar_pickup>;

float finite_or(float x, float fallback)
{
    return std::isfinite(x) ? x : fallback;
}

// Second-order low-pass by the bilinear transform. Its gain is 1 at 0 Hz and equals the quality at
// the resonance, so a Q of 2 peaks at about 6 dB.
void design_coil(t_coil_filter& f, float frequency, float q, float sr)
{
    // The share of the rate is applied last and wins: at a rate of 8000 Hz a 5000 Hz control is
    // held at 3600 Hz.
    const float held = std::min(std::max(finite_or(frequency, 5000.0f), 1.0f), highest_resonance_share * sr);
    // A loaded Q of 0 or below has no filter; the smallest Q a message reaches stands in.
    const float quality = std::max(finite_or(q, 0.5f), 0.5f);
    const double w = dsp::two_pi * held / sr;
    const double alpha = std::sin(w) / (2.0 * quality);
    const double a0 = 1.0 + alpha;
    f.b0 = static_cast<float>((1.0 - std::cos(w)) / (2.0 * a0));
    f.a1 = static_cast<float>(-2.0 * std::cos(w) / a0);
    f.a2 = static_cast<float>((1.0 - alpha) / a0);
}

// Samples back from the write index to a point 2x half periods along the string, within the history.
int tap_distance(float fraction_of_period)
{
    // The mask also turns a negative distance into a valid index, so no position can read outside
    // the arrays.
    return record_saturated_int(static_cast<double>(fraction_of_period)) & history_mask;
}

// Turns a position into read indices counted back from the slot about to be written. At 44100 Hz
// with no semitone offset, position 0.063 gives 2 * 0.063 * 84.3, about 10.6 samples for the plus
// wave, while the minus wave is read undelayed.
void place_taps(t_guitar_pickup* self, int pickup)
{
    const float x = finite_or(self->position[pickup], 0.0f);
    const float l = self->half_period;
    const int i = self->write_index;
    t_pickup_taps& t = self->taps[pickup];
    t.p[0] = (i - tap_distance(2.0f * x * l)) & history_mask;
    t.n[0] = i;
    if (self->type != 0)
    {
        // The second coil hears what the first does, later by the same 2 * 0.016 half periods on
        // both waves, about 2.7 samples at 44100 Hz and 261.625 Hz.
        t.p[1] = (i - tap_distance(2.0f * (x + humbucker_half_spacing) * l)) & history_mask;
        t.n[1] = (i - tap_distance(2.0f * humbucker_half_spacing * l)) & history_mask;
    }
}

// Runs before the sample is stored, so new taps refer to the slot that this same sample will fill.
// The smoothers step first because everything below reads their current values.
void update(t_guitar_pickup* self)
{
    for (t_smooth_var& s : self->smoothed)
        s.tick();
    const bool fresh = !self->used_valid;
    for (int k = 0; k < 2; ++k)
    {
        const float frequency = self->smoothed[k == 0 ? smooth_frequency1 : smooth_frequency2].current;
        const float q = self->smoothed[k == 0 ? smooth_q1 : smooth_q2].current;
        // An exact comparison is enough: coefficients are rebuilt while a ramp moves and left
        // alone once its value repeats.
        if (fresh || frequency != self->used_frequency[k] || q != self->used_q[k])
        {
            design_coil(self->filters[k], frequency, q, self->sr);
            self->used_frequency[k] = frequency;
            self->used_q[k] = q;
        }
    }
    const float trim = self->smoothed[smooth_trim2].current;
    if (fresh || trim != self->used_trim)
    {
        // Decibels to amplitude: a trim of 10 gives 10^0.5, about 3.16.
        self->trim_gain = std::pow(10.0f, 0.05f * finite_or(trim, 0.0f));
        self->used_trim = trim;
    }
    // Type and selector count as sources too: the taps of an unselected pickup and those of an
    // unused second coil stand still while the write index moves on, so they must be placed again
    // before they are heard.
    if (fresh || self->position[0] != self->used_position[0] || self->position[1] != self->used_position[1] ||
        self->type != self->used_type || self->selector != self->used_switch)
    {
        place_taps(self, 0);
        place_taps(self, 1);
        self->used_position[0] = self->position[0];
        self->used_position[1] = self->position[1];
        self->used_type = self->type;
        self->used_switch = self->selector;
    }
    self->used_valid = true;
}

// Advances the taps it reads, so it must run exactly once per stored sample for a selected pickup;
// a second call would shift the delay by one sample.
float pickup_sample(t_guitar_pickup* self, int pickup)
{
    t_pickup_taps& t = self->taps[pickup];
    float k = self->p_history[t.p[0]] + self->n_history[t.n[0]];
    t.p[0] = (t.p[0] + 1) & history_mask;
    t.n[0] = (t.n[0] + 1) & history_mask;
    if (self->type != 0)
    {
        k += self->p_history[t.p[1]] + self->n_history[t.n[1]];
        t.p[1] = (t.p[1] + 1) & history_mask;
        t.n[1] = (t.n[1] + 1) & history_mask;
    }
    t_coil_filter& f = self->filters[pickup];
    // The small constant keeps the decaying filter memory away from slow denormal numbers.
    const float w = k + dsp::anti_denormal - f.a1 * f.w1 - f.a2 * f.w2;
    const float y = f.b0 * (w + 2.0f * f.w1 + f.w2);
    f.w2 = f.w1;
    f.w1 = w;
    return y;
}

// Called at a block start, so type, selector and positions hold still within a block. The
// positions are not smoothed; they move the taps at the next update.
void take_controls(t_guitar_pickup* self)
{
    self->type = self->type_choice.getMidiValue() != 0 ? 1 : 0;
    self->selector = std::min(std::max(static_cast<int>(self->switch_choice.value()), 0), 2);
    self->position[0] = self->position1.value();
    self->position[1] = self->position2.value();
    // The order must match the smooth_ enum, as must the two limit tables below.
    const float values[smooth_count] = {self->frequency1.value(), self->q1.value(), self->volume1.value(),
                                        self->frequency2.value(), self->q2.value(), self->volume2.value(),
                                        self->trim2.value()};
    // Stored as given; used within the declared ranges (a trim of 100 dB would be a gain of 1e5).
    const float lowest[smooth_count] = {2000.0f, 0.5f, 0.0f, 2000.0f, 0.5f, 0.0f, -10.0f};
    const float highest[smooth_count] = {8000.0f, 2.0f, 1.0f, 8000.0f, 2.0f, 1.0f, 10.0f};
    for (int k = 0; k < smooth_count; ++k)
    {
        t_smooth_var& s = self->smoothed[k];
        // The self-comparison fails only for NaN, which falls to the lower limit; an infinity is
        // clamped like any other number.
        const float value =
            values[k] == values[k] ? std::min(std::max(values[k], lowest[k]), highest[k]) : lowest[k];
        if (self->jump)
            s.setNow(value, ramp_length);
        else
            s.rampTo(value);
    }
    // Makes the first sample of this block run the update, so loaded values are heard without
    // waiting out the period.
    if (self->jump)
        self->countdown = 0;
    self->changed = false;
    self->jump = false;
}

void guitar_pickup_process(t_module* record, int frames)
{
    t_guitar_pickup* self = self_of(record);
    const auto [plus, minus] = module_input_blocks<guitar_pickup_in_plus, guitar_pickup_in_minus>(record);
    float* out = module_get_output_buffer(record, guitar_pickup_out_signal);
    if (!blocks_present(plus, minus, out))
        return;
    // While off, the plus wave passes straight through and nothing below runs: history, taps and
    // pending flags stay as they are until the module is on again.
    if (self->on_off.getMidiValue() == 0)
    {
        std::copy(plus, plus + frames, out);
        return;
    }
    if (self->changed)
        take_controls(self);
    for (int s = 0; s < frames; ++s)
    {
        if (self->countdown == 0)
        {
            // The update's own sample counts, so 9 more pass before the next one. The count
            // carries over block borders, which keeps the period independent of the block size.
            self->countdown = update_period - 1;
            update(self);
        }
        else
            --self->countdown;
        // Must come before the pickup reads, since the first coil's minus tap points at this very
        // slot.
        self->p_history[self->write_index] = plus[s];
        self->n_history[self->write_index] = minus[s];
        float y = 0.0f;
        switch (self->selector)
        {
        case switch_neck:
            y = pickup_sample(self, 0);
            break;
        case switch_both:
        {
            const float y1 = pickup_sample(self, 0);
            const float y2 = pickup_sample(self, 1);
            y = both_weight * y1 + both_weight * self->trim_gain * y2;
            break;
        }
        default:
            y = self->trim_gain * pickup_sample(self, 1);
            break;
        }
        out[s] = y;
        self->write_index = (self->write_index + 1) & history_mask;
    }
}

// Only brings the next update forward to the next processed sample; the histories, taps and filter
// memories carry on.
void guitar_pickup_reset(t_module* record)
{
    self_of(record)->countdown = 0;
}

// Leaves the values to the next block start, so several messages between two blocks cost one
// take-over.
void guitar_pickup_parameter_changed(t_module* record, int, int reason)
{
    t_guitar_pickup* self = self_of(record);
    self->changed = true;
    if (reason == parameter_loaded)
        self->jump = true;
}

} // namespace

t_module* create_guitar_pickup(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const float semitones = reader.number();
    t_guitar_pickup* self = module_new_record<t_guitar_pickup>(reader, 2, 1, "guitar_pickup");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = guitar_pickup_process;
    record->reset = guitar_pickup_reset;
    record->parameter_changed = guitar_pickup_parameter_changed;
    record->destroy = record_destroy_state<t_guitar_pickup>;
    self->on_off.initWithLabels(guitar_pickup_on_off, 1, "on_off", "Off", "On", nullptr);
    self->type_choice.initWithLabels(guitar_pickup_type, 0, "type", "Single Coil", "Humbucker", nullptr);
    // The label order gives Neck 0, Both 1 and Bridge 2, the values the switch_ constants stand
    // for.
    self->switch_choice.initWithLabels(guitar_pickup_switch, 0, "switch", "Neck", "Both", "Bridge", nullptr);
    self->frequency1.init(guitar_pickup_frequency1, 2000.0f, 8000.0f, 5000.0f, "frequency1",
                          DisplayKind::Plain);
    self->q1.init(guitar_pickup_q1, 0.5f, 2.0f, 0.9f, "Q1", DisplayKind::Plain);
    self->position1.init(guitar_pickup_position1, 0.03f, 0.27f, 0.063f, "position1", DisplayKind::Plain);
    self->volume1.init(guitar_pickup_volume1, 0.0f, 1.0f, 1.0f, "volume1", DisplayKind::Plain);
    self->frequency2.init(guitar_pickup_frequency2, 2000.0f, 8000.0f, 5000.0f, "frequency2",
                          DisplayKind::Plain);
    self->q2.init(guitar_pickup_q2, 0.5f, 2.0f, 0.9f, "Q2", DisplayKind::Plain);
    self->position2.init(guitar_pickup_position2, 0.03f, 0.27f, 0.23f, "position2", DisplayKind::Plain);
    // volume2 shares trim2's id: trim2 takes its list entry, so only trim2 is reached and saved.
    self->volume2.init(guitar_pickup_trim2, 0.0f, 1.0f, 1.0f, "volume2", DisplayKind::Plain);
    self->trim2.init(guitar_pickup_trim2, -10.0f, 10.0f, 0.0f, "trim2", DisplayKind::Plain);
    Parameter* const parameters[] = {&self->on_off,     &self->type_choice, &self->switch_choice,
                                     &self->frequency1, &self->q1,          &self->position1,
                                     &self->volume1,    &self->frequency2,  &self->q2,
                                     &self->position2,  &self->volume2,     &self->trim2};
    for (Parameter* parameter : parameters)
        module_add_parameter(record, parameter, 0);
    self->sr = rate;
    // Twelve semitones double the frequency: 12 gives 523.25 Hz and a half period of about 42.1
    // samples at 44100 Hz.
    self->f0 = 261.625f * string_pow2(semitones / 12.0f);
    self->half_period = rate / (2.0f * self->f0);
    // Both flags together make the first active block start on the parameter values without a
    // ramp.
    self->changed = true;
    self->jump = true;
    return record;
}
