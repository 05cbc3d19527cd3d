/*
 * Runs a five-waveform oscillator whose pulse and sawtooth come from summing short band-limited
 * impulses. create_vco builds the record with the pulse handlers, and change_waveform swaps
 * handlers later. Both kinds of handler go through vco_run, which refreshes period and width in
 * control_update and makes the samples in between from the stored results in vco_sample. For pulse
 * and sawtooth the two kinds time the ring of four impulses differently: the block side follows
 * `current`, the per-sample side the interval stored in the impulse. Pitch is counted in octaves,
 * so coarse, fine and range simply add, and periods are counted in samples.
 */
#include "modules/analog_sources/vco.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/dsp/shared_random.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "params/smooth_var.h"

namespace
{
enum t_vco_waveform
{
    vco_wave_sine = 0,
    vco_wave_pulse = 1,
    vco_wave_sawtooth = 2,
    vco_wave_noise = 3,
    vco_wave_impulses = 4,
};

// The size must stay even: slots alternate between rise and fall by k % 2, and slot 3 hands over
// to slot 0, which has to rise again.
constexpr int ring_size = 4;
// Table steps an impulse moves per output sample; it has to match the 32.0 in make_impulse_table.
constexpr int points_per_sample = 32;
// The last table position an impulse reads (it interpolates toward the next one).
constexpr int last_position = vco_impulse_size - 2;
// An impulse that is never restarted (a period of hours) stops ageing its position before the int runs out.
constexpr int position_ceiling = 1 << 30;
// The counter runs from 20 down to 0 and the update falls on 0, hence 21 samples from one update
// to the next.
constexpr int control_interval = 20;
constexpr int glide_steps = 100;
constexpr float default_coarse = 8.031329f;
constexpr float default_width = 0.2f;
constexpr float shortest_period = 2.0f;

// Age counts samples since the impulse started and is negative while it waits; position and
// fraction are 32 times the age, split into whole and rest. `interval` is the delay to the
// successor for schedule_each, while `selector` picks that delay from the record's `intervals` for
// the block pulse.
struct t_impulse
{
    float amplitude;
    float age;
    int position;
    float fraction;
    unsigned char disabled;
    float interval;
    int selector;
};

struct t_vco
{
    t_module header;
    float sampling_rate;
    int block_size;
    int waveform;
    float range;
    float fine;
    float coarse;
    float log2_rate;
    // Base period in samples, before the two frequency inputs act on it.
    t_smooth_var period;
    float gain1;
    float gain2;
    t_smooth_var width;
    float depth;
    int control_counter;
    float modulated_period;
    // Running sum of the block pulse and sawtooth; the per-sample handlers keep theirs in the
    // output buffer.
    float integrator;
    float sine_phase;
    float sine_increment;
    // A new offset waits here: the block sawtooth takes it over after one sample, the per-sample
    // one when the next impulse starts.
    float saw_offset_pending;
    float saw_offset;
    // Each impulse hands over to the next one of the ring.
    t_impulse ring[ring_size];
    int current;
    // Samples from a rise to the fall, then from the fall to the next rise.
    float intervals[2];
};

constexpr auto vco_of = record_state<t_vco>;

// Index 192 is the centre, where sin(x)/x would be 0/0 and takes its limit 1. Indexes 0 and 384
// are m = -6 and 6, zeros of the sinc, so an impulse enters and leaves without a step.
std::array<float, vco_impulse_size> make_impulse_table()
{
    std::array<float, vco_impulse_size> table{};
    for (int i = 0; i < vco_impulse_size; ++i)
    {
        const double m = i / 32.0 - 6.0;
        if (m == 0.0)
            table[static_cast<size_t>(i)] = 1.0f;
        else
            table[static_cast<size_t>(i)] = static_cast<float>(
                std::sin(dsp::pi * m) / (dsp::pi * m) * (1.0 + std::cos(m * 0.48332194670612205)) / 2.0);
    }
    return table;
}

// Age -0.26 scales to -8.32: floor gives position -9 and fraction 0.68, where a plain cast would
// give -8 and a negative fraction.
void place_impulse(t_impulse& impulse, float age)
{
    impulse.age = age;
    const float scaled = static_cast<float>(points_per_sample) * age;
    const float whole = std::floor(scaled);
    // Converting a float beyond the int range is undefined, so a start very far ahead is held at
    // -2^30.
    impulse.position =
        whole > -static_cast<float>(position_ceiling) ? static_cast<int>(whole) : -position_ceiling;
    impulse.fraction = scaled - whole;
}

// log2(rate) minus the pitch is the log2 of samples per cycle: 44100 Hz and pitch 8.0313, about
// 261.6 Hz, give about 168.6. The new period is glided to, not jumped to.
void set_base_period(t_vco* vco)
{
    vco->period.glideTo(fast_exp2(vco->log2_rate - vco->coarse - vco->fine - vco->range));
}

// Waiting impulses have negative positions and finished ones lie past the table, so neither adds
// anything. Position 191 with fraction 0.5 adds the mean of entries 191 and 192, times the
// amplitude.
float impulse_sum(const t_vco* vco)
{
    const float* table = vco_impulse_table();
    float sum = 0.0f;
    for (const t_impulse& impulse : vco->ring)
    {
        const int k = impulse.position;
        if (k >= 0 && k <= last_position)
            sum +=
                impulse.amplitude * (table[k] * (1.0f - impulse.fraction) + table[k + 1] * impulse.fraction);
    }
    return sum;
}

void advance_impulses(t_vco* vco)
{
    for (t_impulse& impulse : vco->ring)
    {
        if (impulse.position < position_ceiling)
            impulse.position += points_per_sample;
        impulse.age += 1.0f;
    }
}

// The block handlers start the next impulse once the current one is an interval old: at its exact
// sub-sample time when that falls within the coming sample, at once when it is already late.
void schedule_block(t_vco* vco, float interval)
{
    const t_impulse& current = vco->ring[vco->current];
    // With an interval of 100.25 and an age of 99.5, d is -0.75. The successor starts at -0.75,
    // and the advance after the sum brings it to 0.25 just as the current one reaches 100.5.
    const float d = current.age - interval;
    const int next = (vco->current + 1) % ring_size;
    if (d >= 0.0f)
        place_impulse(vco->ring[next], -1.0f);
    else if (d >= -1.0f)
        place_impulse(vco->ring[next], d);
    else
        return;
    vco->current = next;
}

// The per-sample handlers let every impulse that has just started place its successor.
void schedule_each(t_vco* vco, bool sawtooth)
{
    for (int k = 0; k < ring_size; ++k)
    {
        const t_impulse& impulse = vco->ring[k];
        // Ages grow by one per sample, so an impulse meets this window once. Its exact age carries
        // the sub-sample time on: 0.3 with an interval of 33.7 places the successor at -33.4.
        if (impulse.age >= 0.0f && impulse.age < 1.0f)
        {
            place_impulse(vco->ring[(k + 1) % ring_size], impulse.age - impulse.interval);
            if (sawtooth)
                vco->saw_offset = vco->saw_offset_pending;
        }
    }
}

// Even slots rise and odd ones fall, as set_up_ring gives them their signs; the sawtooth passes
// its period for both.
void set_record_intervals(t_vco* vco, float rising, float falling)
{
    for (int k = 0; k < ring_size; ++k)
        vco->ring[k].interval = k % 2 == 0 ? rising : falling;
}

// Width 0.2, depth 0.5, input 1 and period 100 give 1.4 * 0.2 * 100 = 28 samples. At that period
// the block pulse keeps the result within 4..96, while the per-sample pulse has only the lower
// bound of 1.1.
float high_time(const t_vco* vco, float width_input, bool block)
{
    const float p = vco->modulated_period;
    const float u = (1.0f + 0.8f * vco->depth * width_input) * vco->width.current * p;
    if (!block)
        return std::max(u, 1.1f);
    return u > p - 4.0f ? p - 4.0f : std::max(u, 4.0f);
}

// Works out what the waveform's samples use until the next update. The scaled inputs are octaves,
// so a sum of 1 halves the period.
template <int Wave, bool Block> void control_update(t_vco* vco, float in1, float in2, float in3)
{
    vco->period.tick();
    // The width glide moves only under the waveforms named here and stands still under the others.
    if (Wave == vco_wave_pulse || Wave == vco_wave_impulses || (Wave == vco_wave_sawtooth && !Block))
        vco->width.tick();
    const float period = vco->period.current / fast_exp2(in2 * vco->gain2 + in1 * vco->gain1);
    // Modulation far past the top of the range would drive the sawtooth's offset, and with it the output,
    // to infinity; no period is shorter than two samples anyway.
    vco->modulated_period = period > shortest_period ? period : shortest_period;
    const float p = vco->modulated_period;
    if constexpr (Wave == vco_wave_sine)
        vco->sine_increment = 1.0f / p;
    else if constexpr (Wave == vco_wave_pulse && Block)
    {
        const float h = high_time(vco, in3, true);
        vco->intervals[0] = h;
        vco->intervals[1] = p - h;
    }
    else if constexpr (Wave == vco_wave_pulse || Wave == vco_wave_impulses)
    {
        const float h = high_time(vco, in3, false);
        set_record_intervals(vco, h, p - h);
    }
    else if constexpr (Wave == vco_wave_sawtooth && Block)
        vco->saw_offset_pending = 1.0f / p;
    else if constexpr (Wave == vco_wave_sawtooth)
    {
        vco->saw_offset_pending = 1.107f / p;
        set_record_intervals(vco, p, p);
    }
}

// The phase is in cycles and the polynomial is zero at 0, 0.5 and 1; a phase of 0.25 gives about
// 0.9998.
float sine_sample(t_vco* vco)
{
    float e = vco->sine_phase + vco->sine_increment;
    e -= std::floor(e);
    // The negated test also catches a NaN phase, which would otherwise feed itself for good.
    if (!(e >= 0.0f && e < 1.0f))
        e = 0.0f;
    vco->sine_phase = e;
    return e * (6.094263f + e * (6.094263f + e * (-85.31969f + e * (121.88526f - 48.754105f * e))));
}

// A draw of 0 gives 0.9, one of 32767 about -0.9.
float noise_sample()
{
    return 0.9f - static_cast<float>(shared_random_next()) * 5.4933316e-5f;
}

// One output sample; `previous` is what the output held before (the per-sample integrator lives there).
template <int Wave, bool Block> float vco_sample(t_vco* vco, float previous)
{
    if constexpr (Wave == vco_wave_sine)
        return sine_sample(vco);
    else if constexpr (Wave == vco_wave_noise)
        return noise_sample();
    else if constexpr (Wave == vco_wave_impulses)
    {
        advance_impulses(vco);
        const float sum = impulse_sum(vco);
        schedule_each(vco, false);
        return sum;
    }
    else if constexpr (Block)
    {
        const bool pulse = Wave == vco_wave_pulse;
        // Scheduling comes first because a successor is placed one advance ahead of its time: it
        // has a negative position, stays silent in this sum, and is moved into place by the
        // advance below.
        schedule_block(vco, pulse ? vco->intervals[vco->ring[vco->current].selector] : vco->modulated_period);
        const float sum = impulse_sum(vco);
        advance_impulses(vco);
        if (pulse)
            vco->integrator = 0.999995f * vco->integrator + sum;
        else
        {
            // An impulse adds up to about 1 and the offset removes 1/p in each of p samples, so
            // the two cancel over a period and the ramp stays centred. The leak fades what is left
            // over some 2000 samples, against some 200000 for the pulse.
            vco->integrator = 0.9995f * vco->integrator + sum - vco->saw_offset;
            vco->saw_offset = vco->saw_offset_pending;
        }
        return vco->integrator;
    }
    else
    {
        // Here the advance comes first, so a successor placed after the sum is moved once before
        // the next sum reads it.
        advance_impulses(vco);
        const float sum = impulse_sum(vco);
        schedule_each(vco, Wave == vco_wave_sawtooth);
        // `previous` must still be what this handler wrote last; anything else stored in the
        // output buffer would enter the running sum.
        if (Wave == vco_wave_pulse)
            return static_cast<float>(static_cast<double>(previous) * 0.999995 + sum);
        return 0.9995f * previous + sum - vco->saw_offset;
    }
}

// A missing port leaves output and state untouched. The inputs are read only on the samples where
// a control update falls.
template <int Wave, bool Block> void vco_run(t_module* record, int frames)
{
    t_vco* vco = vco_of(record);
    const float* in1 = module_get_input_buffer(record, vco_in_fm1);
    const float* in2 = module_get_input_buffer(record, vco_in_fm2);
    const float* in3 = module_get_input_buffer(record, vco_in_pwm);
    float* out = module_get_output_buffer(record, vco_out_signal);
    if (in1 == nullptr || in2 == nullptr || in3 == nullptr || out == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
    {
        if (vco->control_counter <= 0)
        {
            vco->control_counter = control_interval;
            control_update<Wave, Block>(vco, in1[i], in2[i], in3[i]);
        }
        else
            --vco->control_counter;
        out[i] = vco_sample<Wave, Block>(vco, out[i]);
    }
}

template <int Wave> void vco_process(t_module* record, int frames)
{
    vco_run<Wave, true>(record, frames);
}

template <int Wave> void vco_tick(t_module* record)
{
    vco_run<Wave, false>(record, 1);
}

// Both slots change together, so block and per-sample calls play the same waveform.
template <int Wave> void install_handlers(t_module* record)
{
    record->process = vco_process<Wave>;
    record->tick = vco_tick<Wave>;
}

// Lays out two periods: with period 100 and width 0.2 the ages are -1, -20, -100 and -120. A
// falling amplitude of -1 lets the pulse's sum go up and back down; the sawtooth passes 1, as its
// offset does the falling. The interval of 1 is only a starting value until control_update writes
// real ones for schedule_each.
void set_up_ring(t_vco* vco, float falling_amplitude)
{
    const float p = vco->modulated_period;
    const float w = vco->width.current;
    const float ages[ring_size] = {-1.0f, -w * p, -p, -(w + 1.0f) * p};
    for (int k = 0; k < ring_size; ++k)
    {
        t_impulse& impulse = vco->ring[k];
        impulse.amplitude = k % 2 == 0 ? 1.0f : falling_amplitude;
        place_impulse(impulse, ages[k]);
        impulse.interval = 1.0f;
        impulse.disabled = 0;
        impulse.selector = k % 2;
    }
    vco->integrator = 0.0f;
}

// Installs the waveform's handlers; a value outside 0..4 is kept but changes nothing.
void change_waveform(t_vco* vco, bool from_message)
{
    t_module* record = &vco->header;
    switch (vco->waveform)
    {
    case vco_wave_sine:
        vco->sine_phase = 0.0f;
        if (from_message)
            vco->integrator = 0.0f;
        install_handlers<vco_wave_sine>(record);
        break;
    case vco_wave_pulse:
        set_up_ring(vco, -1.0f);
        install_handlers<vco_wave_pulse>(record);
        break;
    case vco_wave_sawtooth:
        set_up_ring(vco, 1.0f);
        install_handlers<vco_wave_sawtooth>(record);
        break;
    case vco_wave_noise:
        install_handlers<vco_wave_noise>(record);
        break;
    case vco_wave_impulses:
        // The ring is taken over as it stands: after a pulse its impulses alternate in sign, after
        // a sawtooth they are positive.
        install_handlers<vco_wave_impulses>(record);
        break;
    default:
        break;
    }
}

// The square makes steps finest around 64: position 96 gives 0.0625 octave, 128 gives 0.25 and 0
// gives -0.25.
float fine_from_position(float v)
{
    if (v >= 64.0f)
    {
        const float x = (v - 64.0f) / 64.0f;
        return 0.25f * x * x;
    }
    const float x = (64.0f - v) / 64.0f;
    return -0.25f * x * x;
}

constexpr auto vco_view = record_view<t_vco>;

// Position 64 gives about 8.0314, next to the default pitch, and 127 about 12. The parabola turns
// only near 159.5, so the pitch rises throughout 0..127.
float coarse_from_position(float v)
{
    return (0.156984993f - 0.0004921093398f * v) * v;
}

// Takes the smaller root of that quadratic, the one on the rising side; 1016.03 is 1 / (2 *
// 0.0004921). A pitch of 8.0314 answers about 64.5, half a step above its position.
double coarse_position(double coarse)
{
    return (0.156984993 - std::sqrt(0.024644288027210047 - 4.0 * 0.0004921093398 * coarse)) *
               1016.0343638330597 +
           0.5;
}

double fine_position(double f)
{
    if (f >= 0.0)
        return 64.5 + 64.0 * std::sqrt(4.0 * f);
    return 64.5 - 64.0 * std::sqrt(-4.0 * f);
}

// Five octave positions, two down to two up.
float range_from_position(float v)
{
    return std::min(std::max(v, 0.0f), 4.0f) - 2.0f;
}

double range_position(double range)
{
    return 2.5 + range;
}

// The text holds octaves, not a knob position, so the limits of range_from_position do not apply.
void load_range(t_module* record, const std::string& text)
{
    vco_of(record)->range = static_cast<float>(record_text_int(text));
}

// Zeroing the counter puts a control update before the next sample, so the new waveform starts
// with its own increment, intervals or offset.
void set_waveform(t_module* record, const t_message*, float, int k)
{
    t_vco* vco = vco_of(record);
    vco->waveform = k;
    vco->control_counter = 0;
    change_waveform(vco, true);
}

// Position 64 means one octave per unit of input.
float gain_from_position(float v)
{
    return v * 0.015625f;
}

double gain_position(double gain)
{
    return 64.0 * gain + 0.5;
}

// Reading the target shows the width being glided to, not a passing value.
void* width_target(t_module* record)
{
    return &vco_of(record)->width.target;
}

// This is (v + 10) / 274: position 0 gives about 0.036 and 127 gives 0.5.
void set_width(t_module* record, const t_message*, float v, int)
{
    vco_of(record)->width.glideTo((v + 10.0f) * 0.0036496350f);
}

double width_position(double width)
{
    return 274.0 * width - 9.5;
}

void load_width(t_module* record, const std::string& text)
{
    vco_of(record)->width.glideTo(record_text_float(text));
}

float depth_from_position(float v)
{
    return v * 0.007874016f;
}

double depth_position(double depth)
{
    return 127.0 * depth + 0.5;
}

// The frequency at rest, without the two modulation inputs; the default pitch shows about 261.6.
double shown_frequency(const t_module* record)
{
    const t_vco* vco = vco_view(record);
    return fast_exp2(vco->coarse + vco->fine + vco->range);
}

// The displayed frequency has no field of its own, so a change in one of its three terms has to
// report it.
void change_pitch(t_module* record)
{
    set_base_period(vco_of(record));
    record_report(record, vco_frequency_display);
}

// Brings the period and the handlers into line with the loaded fields.
void finish_load(t_vco* vco)
{
    set_base_period(vco);
    change_waveform(vco, false);
}

// Pulse width has no converter from position because set_width converts for itself. The modulation
// gains and the depth need no change hook: control_update reads them afresh.
constexpr t_parameter_row vco_rows[] = {
    float_row<&t_vco::coarse>(vco_coarse, "coarse")
        .converted(coarse_from_position, coarse_position)
        .on_change(change_pitch),
    float_row<&t_vco::fine>(vco_fine, "fine")
        .converted(fine_from_position, fine_position)
        .on_change(change_pitch),
    float_row<&t_vco::range>(vco_range, "range")
        .converted(range_from_position, range_position)
        .on_change(change_pitch)
        .loading_with(load_range),
    int_row<&t_vco::waveform>(vco_wave_type, "wave_type").setting_with(set_waveform),
    float_row<&t_vco::gain1>(vco_fm1, "freq_mod1").converted(gain_from_position, gain_position),
    float_row<&t_vco::gain2>(vco_fm2, "freq_mod2").converted(gain_from_position, gain_position),
    field_row(row_float, vco_pulse_width, "pulse_width", width_target)
        .converted(nullptr, width_position)
        .setting_with(set_width)
        .loading_with(load_width),
    float_row<&t_vco::depth>(vco_pulse_width_mod, "pulse_width_mod")
        .converted(depth_from_position, depth_position),
    hook_row(vco_frequency_display).answering_with(shown_frequency),
};

const int reported_after_load[] = {
    vco_coarse, vco_fine,        vco_range,           vco_wave_type,        vco_fm1,
    vco_fm2,    vco_pulse_width, vco_pulse_width_mod, vco_frequency_display};

// Every id is answered, 0 for one the type does not have.
constexpr t_parameter_table vco_table = parameter_table(vco_rows)
                                            .answering(rounding_whole, refusal_answer_zero, false)
                                            .key_field(18, true)
                                            .after_loading(record_hook<finish_load>)
                                            .reporting(reported_after_load);

} // namespace

const float* vco_impulse_table()
{
    // Filled by the first caller while any other waits, so no instance ever reads a half-filled table.
    static const std::array<float, vco_impulse_size> table = make_impulse_table();
    return table.data();
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] static const float* const vco_impulse_table_at_load = vco_impulse_table();

t_module* create_vco(const char* line)
{
    CreationLine creation(line);
    const int block_size = creation.blockSize();
    vco_impulse_table();
    t_vco* vco = module_new_record_at_rate<t_vco>(creation, 3, 1, "vco");
    if (vco == nullptr)
        return nullptr;
    vco->block_size = block_size;
    vco->waveform = vco_wave_pulse;
    vco->coarse = default_coarse;
    vco->log2_rate = std::log2(vco->sampling_rate);
    const float period = fast_exp2(vco->log2_rate - default_coarse);
    vco->period.setNow(period, glide_steps);
    vco->width.setNow(default_width, glide_steps);
    vco->control_counter = control_interval;
    // 0.0038223378 is about 1 / 261.6, the default pitch's period in seconds: 168.6 samples at
    // 44100 Hz.
    vco->modulated_period = vco->sampling_rate * 0.0038223378f;
    const float p = vco->modulated_period;
    set_up_ring(vco, -1.0f);
    // Twenty samples pass before the first control update, and the block pulse times its impulses
    // by these until then.
    vco->intervals[0] = default_width * p;
    vco->intervals[1] = (1.0f - default_width) * p;
    t_module* record = &vco->header;
    install_handlers<vco_wave_pulse>(record);
    parameter_table_install<vco_table>(record);
    // The pitch stays based on the rate the record was made with.
    record->set_sampling_rate = record_keep_positive_rate<t_vco, &t_vco::sampling_rate>;
    return record;
}
