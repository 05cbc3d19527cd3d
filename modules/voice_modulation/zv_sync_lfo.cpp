/*
 * Plays one of five waveforms on a single output, with a cycle that either spans a number of clock
 * ticks or, when steps is 0, runs freely at the set tempo. Settings arrive through the parameter
 * table, whose change hooks recompute the derived fields; full_update repeats all those steps at
 * creation, reset and load. The process is a template compiled once per waveform, and
 * install_routine puts the right one into the record. For each sample it handles restarts and the
 * gate, counts the clock, reads the waveform and applies the delay and fade envelope. A voice may
 * also follow its prototype, copying its position and its random values.
 */
#include "modules/voice_modulation/zv_sync_lfo.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/tempo_sync.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"
#include "modules/voice_modulation/lfo_clock.h"
#include "modules/voice_modulation/lfo_shapes.h"
#include "modules/voice_modulation/patch_lines.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
using TimeParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using LinearSwitch = Parameter_T<LinearDriver, ParameterIntValue>;

// The numbers index wave_processes, so both must keep the same order.
enum t_zv_lfo_wave : int
{
    zv_lfo_wave_sine = 0,
    zv_lfo_wave_triangle = 1,
    zv_lfo_wave_pulse = 2,
    zv_lfo_wave_sample_hold = 3,
    zv_lfo_wave_glide = 4,
};

// A gate onset leads from delay to fade to running, skipping a stage whose time is not above its
// floor.
enum t_zv_lfo_stage : int
{
    stage_running = 0,
    stage_delay = 1,
    stage_fade = 2,
};

constexpr float default_floor = 0.00006103515625f; // 2^-14 s
constexpr float gate_threshold = 0.1f;
constexpr float one_sixtieth = 1.0f / 60.0f;
// The countdown runs from 40 to below 0, so the modulation inputs are read again at every 41st
// sample: indices 40, 81 and so on, after a first reading at index 0 of the block.
constexpr int modulation_interval = 40;
constexpr int default_steps = 14;
constexpr int default_pulse_width = 64;
// No phase step of a sample goes beyond half a cycle, whatever rate modulation asks for.
constexpr float largest_phase_step = 0.5f;

// A position in the cycle together with its clock, taken at the first sample of a block for a
// waking voice to copy.
struct t_clock_snapshot
{
    float phase;
    int ticks;
    t_lfo_clock clock;
};

// What the sample loop changes: the process works on a copy of it through the block and stores it back.
struct t_lfo_run
{
    // A synced cycle runs from phase_offset to phase_offset + 1, so with an offset this goes past
    // 1 and the waveforms fold it back.
    float phase;
    // Phase advance per sample before rate modulation; step is the modulated and limited advance
    // that the waveforms use.
    float increment;
    float step;
    int ticks;
    float held;
    float glide;
    float glide_target;
    float glide_increment;
    int glide_left;
    // Set once a high gate has restarted the cycle, so a held gate restarts it only once; a low
    // gate clears it.
    int gate_held;
    int restart;
    bool once_done;
    t_lfo_clock clock;
    int env_stage;
    float gain;
    float target_gain;
    float gain_increment;
    int fade_left;
    int delay_left;
    bool previous_gate;
};

// Settings, values derived from them, and the running state in run. The loop works on a copy of
// run, so anything written to self->run while it is going would be lost when the copy is stored
// back.
struct t_zv_sync_lfo
{
    t_module header;
    t_lfo_run run;
    float sample_rate;
    int clock_source;
    int tempo_coarse;
    int tempo_fine;
    int steps;
    int wave_type;
    int wave_polarity;
    int pulse_width;
    float tempo;
    float sign;
    float pw_fraction;
    float skew;
    float rise_slope;
    float fall_slope;
    float rise_offset;
    float level;
    int block_length;
    const float* gate_cursor;
    float env_rate;
    int delay_length;
    float fade_time;
    float delay_floor;
    float fade_floor;
    int ticks_per_cycle;
    // The part of the phase setting now contained in run.phase; it must be known to take it out
    // again when the setting changes.
    float phase_offset;
    int restart_latch;
    bool voice_restart;
    float half_period;
    TimeParameter alt_tempo;
    TimeParameter env_delay;
    TimeParameter env_fade;
    LinearFloat phase_parameter;
    float last_phase_seen;
    Parameter_T<CubeDriver, ParameterFloatValue> rate_mod;
    LinearSwitch rate_mod_inv;
    LinearFloat amp_mod;
    LinearSwitch amp_mod_inv;
    LinearSwitch on_off;
    LinearSwitch once;
    bool reset_on_gate;
    bool reset_on_gate_load_lock;
    // How many output samples are already cleared while the module is off; 0 while it plays.
    int zeroed;
    // The floors given at creation, from which a reset restores the two in use.
    float given_fade_floor;
    float given_delay_floor;
    bool copy_request;
    t_clock_snapshot snapshot;
    // The prototype's state, not owned. It supplies the snapshot for a waking voice and the shared
    // random values.
    t_zv_sync_lfo* reference;
    bool follow_prototype;
};

constexpr auto lfo_of = record_state<t_zv_sync_lfo>;

bool is_free(const t_zv_sync_lfo* self)
{
    return self->steps == 0;
}

void report(t_zv_sync_lfo* self, int id)
{
    if (self->header.sink != nullptr)
        self->header.sink->writeFromModule(&self->header, id);
}

// Zero, negative and NaN lengths all become 0, which callers treat as no time at all.
int whole_samples(float samples)
{
    return samples > 0.0f ? truncate_to_int(samples) : 0;
}

// Full-update steps, each also run alone by the message that changes its setting.

void update_delay(t_zv_sync_lfo* self)
{
    const float rate = self->env_rate;
    // A delay under way keeps its remaining share: with 12000 of 48000 samples left, a new delay
    // of 2 s at 48000 Hz leaves 24000. This must precede the new delay_length, which would spoil
    // the ratio.
    if (self->run.env_stage == stage_delay && self->delay_length != 0)
    {
        const float r = static_cast<float>(self->run.delay_left) / static_cast<float>(self->delay_length);
        if (r > 0.0f)
            self->run.delay_left = whole_samples(r * rate * self->env_delay.value());
    }
    // The comparison is strict, so a setting at its floor means no delay.
    self->delay_length =
        self->env_delay.value() > self->delay_floor ? whole_samples(self->env_delay.value() * rate) : 0;
}

void update_fade(t_zv_sync_lfo* self)
{
    const float rate = self->env_rate;
    // fade_time still holds the previous setting here, so this is the length the running fade was
    // started with.
    const int length = whole_samples(self->fade_time * rate);
    if (self->run.env_stage == stage_fade && length != 0)
    {
        const float r = static_cast<float>(self->run.fade_left) / static_cast<float>(length);
        if (r > 0.0f)
        {
            self->run.fade_left = whole_samples(r * rate * self->env_fade.value());
            // The slope is worked out again from the present gain, so the fade bends without a
            // jump; if no samples remain, the gain goes straight to its target.
            if (self->run.fade_left != 0)
                self->run.gain_increment =
                    (self->run.target_gain - self->run.gain) / static_cast<float>(self->run.fade_left);
            else
                self->run.gain = self->run.target_gain;
        }
    }
    // Stored last, because the rescaling above needs the old time.
    self->fade_time = self->env_fade.value();
}

// Depends on the sample rate as well as the tempo, so it is also given to the sampling-rate
// handler.
void update_half_period(t_zv_sync_lfo* self)
{
    self->half_period = lfo_clock_half_period(self->sample_rate, self->tempo);
}

void update_tempo(t_zv_sync_lfo* self)
{
    self->tempo = lfo_tempo(self->tempo_coarse, self->tempo_fine);
    update_half_period(self);
    // Writes the combined tempo back, so the alternative tempo agrees with the two selectors
    // whichever of them moved.
    self->alt_tempo.setValue(self->tempo);
}

// The steps setting decides the clock source: 0 selects source 0 and the free run, anything above
// selects source 1. This overrides a loaded clock source, since loading ends in full_update. A
// factor of 0.5 gives 30 ticks per cycle.
void update_division(t_zv_sync_lfo* self)
{
    self->steps = std::clamp(self->steps, 0, tempo_sync_division_count - 1);
    self->clock_source = self->steps > 0 ? 1 : 0;
    self->ticks_per_cycle = static_cast<int>(60.0f * tempo_sync_factors()[self->steps]);
}

// Two lines for the triangle: down from 1 at phase 0 to -1 at s, then up to 1 at phase 1. For s =
// 0.25 the slopes are -8 and 2.667 and the offset is -1.667, so phase 1 gives 1.
void update_slopes(t_zv_sync_lfo* self)
{
    const float s = self->skew;
    self->fall_slope = -2.0f / s;
    self->rise_slope = 2.0f / (1.0f - s);
    self->rise_offset = -1.0f - s * self->rise_slope;
}

// Held within 0..127 so that the skew stays inside 0.05..0.95 and no slope is infinite.
void update_pulse_width(t_zv_sync_lfo* self)
{
    self->pulse_width = std::clamp(self->pulse_width, 0, lfo_largest_pulse_width);
    self->pw_fraction = lfo_pulse_fraction(self->pulse_width);
    self->skew = lfo_pulse_skew(self->pulse_width);
    update_slopes(self);
    self->level = 1.0f;
}

void install_routine(t_zv_sync_lfo* self);

// Values other than 0 and 1 leave the sign as it was. Only the sine uses it.
void update_polarity(t_zv_sync_lfo* self)
{
    if (self->wave_polarity == 0)
        self->sign = 1.0f;
    else if (self->wave_polarity == 1)
        self->sign = -1.0f;
}

// Voices without a gate restart should share one cycle, so this asks for a common restart, which
// restart_voices carries out at the next block.
void align_voices(t_zv_sync_lfo* self)
{
    if (!self->reset_on_gate && self->header.voices != nullptr)
        self->voice_restart = true;
}

void update_phase_offset(t_zv_sync_lfo* self)
{
    const float phase = self->phase_parameter.value();
    // full_update comes here at every reset and load. Without this check an unchanged setting
    // would draw a new random offset and shift the phase each time.
    if (!float_differs(phase, self->last_phase_seen))
        return;
    // With gate restart the whole setting is the offset; without it a random share is used, which
    // spreads records apart.
    const float offset =
        self->reset_on_gate ? phase : phase * (static_cast<float>(shared_random_next()) * (1.0f / 32767.0f));
    // Swaps the old offset for the new one without restarting: phase 0.5 with the offset going
    // from 0.1 to 0.3 becomes 0.7.
    self->run.phase = self->run.phase - self->phase_offset + offset;
    self->phase_offset = offset;
    self->last_phase_seen = phase;
}

void couple_once(t_zv_sync_lfo* self);

// Switching the gate restart off also clears "once", which depends on it. The two coupling
// functions call each other, but "once" is already 0 when couple_once is reached, so the exchange
// ends there.
void couple_reset_on_gate(t_zv_sync_lfo* self)
{
    if (self->reset_on_gate)
        return;
    align_voices(self);
    if (self->once.getMidiValue() > 0)
    {
        self->once.setMidiValue(0);
        couple_once(self);
        report(self, zv_lfo_once);
    }
}

// "once" needs the cycle to start at the gate, so it switches the gate restart on.
void couple_once(t_zv_sync_lfo* self)
{
    if (self->once.getMidiValue() > 0 && !self->reset_on_gate)
    {
        // Set before the call, so that couple_reset_on_gate returns at its first test.
        self->reset_on_gate = true;
        couple_reset_on_gate(self);
        report(self, zv_lfo_reset_on_gate);
    }
}

void full_update(t_zv_sync_lfo* self)
{
    update_delay(self);
    update_fade(self);
    update_tempo(self);
    update_division(self);
    update_pulse_width(self);
    install_routine(self);
    update_polarity(self);
    align_voices(self);
    update_phase_offset(self);
    // Both settings can be loaded in conflict. Here "once" gives way, whereas a message that sets
    // "once" switches the gate restart on instead.
    if (!self->reset_on_gate && self->once.getMidiValue() > 0)
    {
        self->once.setMidiValue(0);
        couple_once(self);
        report(self, zv_lfo_once);
    }
}

// A new held random value and the glide towards it over the cycle's expected length.
void draw_random(const t_zv_sync_lfo* self, t_lfo_run& run)
{
    float u;
    // Records that follow a prototype and do not restart by gate take its held value, so they all
    // step to the same random level.
    if (!self->reset_on_gate && self->reference != nullptr)
        u = self->reference->run.held;
    else
        u = lfo_random_closed();
    run.held = u;
    run.glide_target = u;
    const float sr = self->sample_rate;
    // Expected cycle length in samples, taking since_tick as the length of one tick: 200 samples
    // times 60 ticks gives 12000.
    const int length = whole_samples(static_cast<float>(run.clock.since_tick) *
                                     static_cast<float>(self->ticks_per_cycle) / sr * sr);
    // With no tick length measured the glide jumps to its target, which also avoids a division by
    // zero.
    if (length != 0)
    {
        run.glide_left = length;
        run.glide_increment = (u - run.glide) / static_cast<float>(length);
    }
    else
    {
        run.glide_left = 0;
        run.glide = u;
    }
}

// Passes y by reference because the onset sample itself must already be silent when a fade begins.
// A fade shorter than one sample sets full gain at once.
void start_fade(const t_zv_sync_lfo* self, t_lfo_run& run, float& y)
{
    run.target_gain = 1.0f;
    if (self->fade_time > self->fade_floor)
    {
        run.gain = 0.0f;
        run.env_stage = stage_fade;
        run.fade_left = whole_samples(self->fade_time * self->env_rate);
        if (run.fade_left != 0)
            run.gain_increment = 1.0f / static_cast<float>(run.fade_left);
        else
            run.gain = 1.0f;
        y = 0.0f;
        return;
    }
    run.gain = 1.0f;
    run.env_stage = stage_running;
    run.fade_left = 0;
}

// With neither delay nor fade above its floor, y passes through and the stage is running.
void start_envelope(const t_zv_sync_lfo* self, t_lfo_run& run, float& y)
{
    if (self->delay_length > 0)
    {
        run.delay_left = self->delay_length;
        run.env_stage = stage_delay;
        y = 0.0f;
    }
    else
        start_fade(self, run, y);
}

float apply_envelope(const t_zv_sync_lfo* self, t_lfo_run& run, bool gate_on, float y)
{
    // Only the rising edge counts, so a held gate does not start the envelope again.
    const bool onset = gate_on && !run.previous_gate;
    run.previous_gate = gate_on;
    switch (run.env_stage)
    {
    case stage_delay:
    {
        // A new onset during the delay starts the count over. A delay_length of 3 mutes the onset
        // sample and the three after it.
        const int k = onset ? self->delay_length : run.delay_left;
        run.delay_left = k - 1;
        y = 0.0f;
        if (k - 1 <= 0)
        {
            // Sets the fade up for the next sample; the present one still belongs to the delay and
            // stays 0.
            if (self->fade_time > self->fade_floor)
            {
                run.gain = 0.0f;
                run.target_gain = 1.0f;
                run.fade_left = whole_samples(self->fade_time * self->env_rate);
                run.env_stage = stage_fade;
                if (run.fade_left != 0)
                    run.gain_increment = 1.0f / static_cast<float>(run.fade_left);
                else
                    run.gain = 1.0f;
            }
            else
                run.env_stage = stage_running;
        }
        return y;
    }
    case stage_fade:
        if (onset)
            start_envelope(self, run, y);
        else if (run.fade_left != 0)
        {
            // The gain rises before it is applied: with 4 samples left and a gain of 0, the
            // factors are 0.25, 0.5, 0.75 and 1. The sample after that finds none left and returns
            // to running.
            --run.fade_left;
            run.gain += run.gain_increment;
            y *= run.gain;
        }
        else
            run.env_stage = stage_running;
        return y;
    default:
        if (onset)
            start_envelope(self, run, y);
        return y;
    }
}

// The waveforms: the value at the run's phase, which they advance (or hold).
template <int Wave> float wave_value(const t_zv_sync_lfo* self, t_lfo_run& run, float q, bool once_on);

template <>
float wave_value<zv_lfo_wave_sine>(const t_zv_sync_lfo* self, t_lfo_run& run, float q, bool once_on)
{
    const float p = run.phase;
    const float y = self->sign * q * lfo_sine(p - std::floor(p));
    // At the end of the cycle the phase waits for count_tick to begin the next one, so a slowing
    // clock holds the last value. With "once" on, a finished cycle stays put until a gate clears
    // once_done.
    if (p < self->phase_offset + 1.0f && !(once_on && run.once_done))
        run.phase = p + run.step;
    return y;
}

template <> float wave_value<zv_lfo_wave_triangle>(const t_zv_sync_lfo* self, t_lfo_run& run, float q, bool)
{
    const float p = run.phase;
    const float o = self->pw_fraction;
    const float t = self->phase_offset;
    float y;
    // The first two branches cover phases below 1, the next two the stretch beyond it that an
    // offset opens. With both the fraction and skew at 0.5 and an offset of 0.25, the cycle starts
    // at 0 at phase 0.25 and is back at 0 at 1.25, where the last branch stops advancing.
    if (o > p)
        y = 1.0f + self->fall_slope * p;
    else if (p < 1.0f)
        y = self->rise_slope * p + self->rise_offset;
    else if (p < o + 1.0f && t > p - 1.0f)
        y = 1.0f + self->fall_slope * (p - 1.0f);
    else if (p < t + 1.0f && t > 0.0f)
        y = self->rise_slope * (p - 1.0f) + self->rise_offset;
    else
        return (1.0f + self->fall_slope * t) * q;
    run.phase = p + run.step;
    return y * q;
}

template <> float wave_value<zv_lfo_wave_pulse>(const t_zv_sync_lfo* self, t_lfo_run& run, float q, bool)
{
    const float p = run.phase;
    const float o = self->pw_fraction;
    const float t = self->phase_offset;
    float y;
    // High up to and including the pulse fraction, then low until the cycle ends, with the same
    // folding beyond 1 as the triangle.
    if (o >= p)
        y = q;
    else if (p < 1.0f)
        y = -q;
    else if (p <= o + 1.0f && t > p - 1.0f)
        y = q;
    else if (p < t + 1.0f && t > 0.0f)
        y = -q;
    else
        return -q;
    run.phase = p + run.step;
    return y;
}

template <>
float wave_value<zv_lfo_wave_sample_hold>(const t_zv_sync_lfo* self, t_lfo_run& run, float q, bool)
{
    // The phase is not heard here but still advances, because count_tick aims the increment by it
    // and a change of waveform carries on from it.
    if (run.phase < self->phase_offset + 1.0f)
        run.phase += run.step;
    return run.held * q;
}

template <> float wave_value<zv_lfo_wave_glide>(const t_zv_sync_lfo* self, t_lfo_run& run, float q, bool)
{
    if (run.phase < self->phase_offset + 1.0f)
        run.phase += run.step;
    // The value moves in the process, once per sample after it has been output.
    return run.glide * q;
}

// Must run before the process copies self->run, so that this record's own restart flag takes
// effect in the same block.
void restart_voices(t_zv_sync_lfo* self)
{
    if (!self->voice_restart)
        return;
    self->voice_restart = false;
    self->run.restart = 1;
    for (t_voice_node* node = self->header.voices; node != nullptr; node = node->next)
        lfo_of(node->voice)->run.restart = 1;
}

float phase_step(float rate_factor, float increment)
{
    return std::min(rate_factor * increment, largest_phase_step);
}

// Takes over position and clock, but not the increment: a free run sets that at each block, and a
// synced one at the next tick.
void copy_reference(t_zv_sync_lfo* self, t_lfo_run& run)
{
    const t_clock_snapshot& from = self->reference->snapshot;
    run.ticks = from.ticks;
    run.clock = from.clock;
    float phase = from.phase;
    // The reference may be resting at the end of its cycle, at 1 or above; that counts as the
    // start of a new one.
    if (phase >= 1.0f)
        phase = 0.0f;
    if (phase < 0.0f)
        phase -= std::floor(phase);
    run.phase = phase;
    self->copy_request = false;
}

// Runs at each clock tick: closes the cycle once enough ticks are counted, then re-aims the
// increment at the cycle's end. With no offset, phase 0.45 after 30 of 60 ticks of 400 samples
// gives 0.55 / (30 * 400), a little faster than 1/24000, to make up the lag.
void count_tick(t_zv_sync_lfo* self, t_lfo_run& run, bool once_on, float rate_factor)
{
    const bool free = is_free(self);
    const int cycle = self->ticks_per_cycle;
    if (run.ticks >= cycle)
    {
        if (once_on)
            run.once_done = true;
        else if (!free)
            run.phase = self->phase_offset;
        else
            run.phase = lfo_wrap_below_one(run.phase);
        draw_random(self, run);
        run.ticks = 0;
    }
    if (free)
        run.phase = lfo_wrap_below_one(run.phase);
    else if (run.clock.since_tick != 0)
        run.increment = ((1.0f + self->phase_offset) - run.phase) /
                        (static_cast<float>(cycle - run.ticks) * static_cast<float>(run.clock.since_tick));
    else
        run.increment = 0.0f;
    // Counted after the increment is set, which needs the ticks completed before this one.
    ++run.ticks;
    lfo_clock_count(run.clock);
    // The phase is already past its end, for instance after a larger offset was set; it rests
    // there until the remaining ticks have passed, because running backwards would replay the
    // waveform.
    if (run.increment < 0.0f)
    {
        run.phase = self->phase_offset + 1.0f;
        run.increment = 0.0f;
    }
    run.step = phase_step(rate_factor, run.increment);
}

template <int Wave> void zv_sync_lfo_process(t_module* record, int frames)
{
    t_zv_sync_lfo* self = lfo_of(record);
    float* out = module_get_output_buffer(record, zv_lfo_out_signal);
    if (out == nullptr || frames <= 0)
        return;
    restart_voices(self);
    // Taken at the first block in which a prototype is present and kept from then on.
    if (self->follow_prototype && self->reference == nullptr && record->prototype != nullptr)
        self->reference = lfo_of(record->prototype);
    const bool once_on = self->once.getMidiValue() > 0;
    if (self->on_off.getMidiValue() == 0)
    {
        // Clears only when this block is longer than what is already zero: after 64 cleared frames
        // another block of 64 costs nothing, while one of 128 is cleared again.
        if (self->zeroed < frames)
        {
            std::fill(out, out + frames, 0.0f);
            self->zeroed = frames;
        }
        return;
    }
    self->zeroed = 0;
    self->block_length = frames;
    const float* clock = module_get_input_buffer(record, zv_lfo_in_clock);
    const float* gate = module_get_input_buffer(record, zv_lfo_in_gate);
    const float* amplitude_input = module_get_input_buffer(record, zv_lfo_in_amplitude);
    const float* rate_input = module_get_input_buffer(record, zv_lfo_in_rate);
    self->gate_cursor = gate;

    const bool free = is_free(self);
    // The rate input acts only in a free run; a synced cycle must keep to its clock, so its
    // exponent stays 0.
    float a = free ? self->rate_mod.value() : 0.0f;
    if (self->rate_mod_inv.getMidiValue() != 0)
        a = -a;
    float b = self->amp_mod.value();
    if (self->amp_mod_inv.getMidiValue() != 0)
        b = -b;
    float last_rate_input = rate_input[0];
    float last_amplitude_input = amplitude_input[0];
    // Depth times input is an exponent of two: depth 1 with input 1 doubles the rate, and the
    // inverted switch halves it.
    float r = fast_exp2(a * last_rate_input);
    float q = fast_exp2(b * last_amplitude_input);

    t_lfo_run run = self->run;
    // Cycles per sample from beats per minute: 120 at 48000 Hz is 1/24000, or two cycles a second.
    if (free)
        run.increment = one_sixtieth * self->tempo / self->sample_rate;
    run.step = phase_step(r, run.increment);
    int countdown = modulation_interval;
    for (int j = 0; j < frames; ++j)
    {
        // A requested restart comes before the gate, which is not looked at in this sample. The
        // copy from the reference must follow the plain restart, since it overwrites the same
        // fields.
        if (run.restart)
        {
            run.ticks = 0;
            run.phase = self->phase_offset;
            run.restart = 0;
            if (self->copy_request && self->reference != nullptr)
                copy_reference(self, run);
        }
        else if (gate[j] < gate_threshold)
            run.gate_held = 0;
        else if (run.gate_held == 0 && self->reset_on_gate)
        {
            // A gate restart also draws a new random value, so each note begins with its own, and
            // it releases a finished "once" cycle.
            draw_random(self, run);
            run.ticks = 0;
            run.phase = self->phase_offset;
            run.gate_held = 1;
            run.once_done = false;
        }
        // Taken after any restart but before the clock moves, so a voice that copies it still
        // counts this first sample's clock itself.
        if (j == 0)
            self->snapshot = {run.phase, run.ticks, run.clock};
        if (lfo_clock_sample(run.clock, self->clock_source, self->half_period, clock[j]))
            count_tick(self, run, once_on, r);
        else
            lfo_clock_wait(run.clock);
        if (--countdown < 0)
        {
            countdown = modulation_interval;
            // Zero depth or an unchanged input skips the exponential.
            if (a != 0.0f && float_differs(rate_input[j], last_rate_input))
            {
                last_rate_input = rate_input[j];
                r = fast_exp2(a * last_rate_input);
                // The waveforms advance by step, so a new rate factor has no effect until step is
                // worked out again.
                run.step = phase_step(r, run.increment);
            }
            if (b != 0.0f && float_differs(amplitude_input[j], last_amplitude_input))
            {
                last_amplitude_input = amplitude_input[j];
                q = fast_exp2(b * last_amplitude_input);
            }
        }
        const float y = wave_value<Wave>(self, run, q, once_on);
        out[j] = apply_envelope(self, run, gate[j] > gate_threshold, y);
        // The test on Wave is a compile-time constant, so the other waveforms carry no glide work
        // in their loops.
        if (Wave == zv_lfo_wave_glide && run.glide_left > 0)
        {
            --run.glide_left;
            run.glide += run.glide_increment;
        }
    }
    self->run = run;
}

// The process of each wave type, in the order of their numbers.
constexpr void (*wave_processes[])(t_module* record, int frames) = {
    zv_sync_lfo_process<zv_lfo_wave_sine>,  zv_sync_lfo_process<zv_lfo_wave_triangle>,
    zv_sync_lfo_process<zv_lfo_wave_pulse>, zv_sync_lfo_process<zv_lfo_wave_sample_hold>,
    zv_sync_lfo_process<zv_lfo_wave_glide>,
};

// A number no wave type has plays the triangle.
void install_routine(t_zv_sync_lfo* self)
{
    // Replacing the record's process pointer keeps the wave type out of the sample loop; the
    // change is heard from the next block.
    const int wave = self->wave_type;
    const bool known = wave >= 0 && wave < static_cast<int>(std::size(wave_processes));
    self->header.process = known ? wave_processes[wave] : zv_sync_lfo_process<zv_lfo_wave_triangle>;
}

void change_steps(t_zv_sync_lfo* self)
{
    update_division(self);
    update_slopes(self);
}

// The alternative tempo sets the two tempo selectors it is made of.
void change_alt_tempo(t_zv_sync_lfo* self)
{
    // Splits the tempo into whole beats and tenths: 90.5 becomes 90 and 5. Finer digits are
    // dropped, and update_tempo then writes the rounded tempo back.
    const float v = std::min(self->alt_tempo.value(), static_cast<float>(lfo_largest_tempo));
    self->tempo_coarse = truncate_to_int(v);
    self->tempo_fine = std::clamp(truncate_to_int((v - static_cast<float>(self->tempo_coarse)) * 10.0f), 0,
                                  lfo_largest_tenths);
    update_tempo(self);
}

void load_reset_on_gate(t_module* record, const std::string& text)
{
    t_zv_sync_lfo* self = lfo_of(record);
    // With the lock set, the loaded text is ignored and the present setting stays. The value is
    // stored without the coupling hook; full_update at the end of the load settles any conflict
    // with "once".
    if (!self->reset_on_gate_load_lock)
        self->reset_on_gate = record_text_int(text) > 0;
}

// The restart flag lives with the sample loop's state.
void restart_command(t_module* record, const t_message*, float, int value)
{
    t_zv_sync_lfo* self = lfo_of(record);
    lfo_restart_command(value, self->run.restart, self->restart_latch);
}

// Tempos beyond what the clock can follow are held at its limits.
void finish_load(t_zv_sync_lfo* self)
{
    self->tempo_coarse = std::clamp(self->tempo_coarse, 0, lfo_largest_tempo);
    self->tempo_fine = std::clamp(self->tempo_fine, 0, lfo_largest_tenths);
    full_update(self);
}

using t_lfo = t_zv_sync_lfo;

// In the order they are saved; the alternative tempo and the restart command are not saved.
constexpr t_parameter_row zv_sync_lfo_rows[] = {
    int_row<&t_lfo::clock_source>(zv_lfo_clock_source, "clock_source_param"),
    int_row<&t_lfo::tempo_coarse>(zv_lfo_tempo_coarse, "tempo_coarse_param")
        .clamped(-1, lfo_largest_tempo - 1)
        .biased(1)
        .on_change(record_hook<update_tempo>),
    int_row<&t_lfo::tempo_fine>(zv_lfo_tempo_fine, "tempo_fine_param")
        .clamped(0, lfo_largest_tenths)
        .on_change(record_hook<update_tempo>),
    int_row<&t_lfo::steps>(zv_lfo_steps, "steps_param").on_change(record_hook<change_steps>),
    int_row<&t_lfo::wave_type>(zv_lfo_wave_type, "wave_type_param").on_change(record_hook<install_routine>),
    int_row<&t_lfo::wave_polarity>(zv_lfo_wave_polarity, "wave_polarity_param")
        .on_change(record_hook<update_polarity>),
    int_row<&t_lfo::pulse_width>(zv_lfo_pulse_width, "pulse_width_param")
        .on_change(record_hook<update_pulse_width>),
    parameter_row<&t_lfo::phase_parameter>(zv_lfo_phase).on_change(record_hook<update_phase_offset>),
    parameter_row<&t_lfo::env_delay>(zv_lfo_env_delay).on_change(record_hook<update_delay>),
    parameter_row<&t_lfo::env_fade>(zv_lfo_env_fade).on_change(record_hook<update_fade>),
    flag_row<&t_lfo::reset_on_gate>(zv_lfo_reset_on_gate, "do_reset_on_gate")
        .on_change(record_hook<couple_reset_on_gate>)
        .loading_with(load_reset_on_gate),
    parameter_row<&t_lfo::on_off>(zv_lfo_on_off).by_whole_number(),
    parameter_row<&t_lfo::once>(zv_lfo_once)
        .by_whole_number()
        .clamped(0, 1)
        .on_change(record_hook<couple_once>),
    parameter_row<&t_lfo::rate_mod>(zv_lfo_rate_mod).by_whole_number(),
    parameter_row<&t_lfo::rate_mod_inv>(zv_lfo_rate_mod_inv).by_whole_number(),
    parameter_row<&t_lfo::amp_mod>(zv_lfo_amp_mod).by_whole_number(),
    parameter_row<&t_lfo::amp_mod_inv>(zv_lfo_amp_mod_inv).by_whole_number(),
    parameter_row<&t_lfo::alt_tempo>(zv_lfo_alt_tempo, false).on_change(record_hook<change_alt_tempo>),
    hook_row(zv_lfo_restart).setting_with(restart_command),
};

// All the saved settings plus the alternative tempo, which is not saved but follows from the
// loaded selectors.
const int reported_after_load[] = {
    zv_lfo_on_off,       zv_lfo_clock_source, zv_lfo_alt_tempo,     zv_lfo_tempo_coarse, zv_lfo_tempo_fine,
    zv_lfo_steps,        zv_lfo_wave_type,    zv_lfo_wave_polarity, zv_lfo_pulse_width,  zv_lfo_phase,
    zv_lfo_env_delay,    zv_lfo_env_fade,     zv_lfo_reset_on_gate, zv_lfo_once,         zv_lfo_rate_mod,
    zv_lfo_rate_mod_inv, zv_lfo_amp_mod,      zv_lfo_amp_mod_inv,
};

// Has to be a constant expression, because creation passes the table as a template argument.
constexpr t_parameter_table zv_sync_lfo_table = parameter_table(zv_sync_lfo_rows)
                                                    .reading_messages(reading_positions_and_values)
                                                    .key_field(setting_field_width)
                                                    .reading_words(block_words)
                                                    .after_loading(record_hook<finish_load>)
                                                    .reporting(reported_after_load);

// Clears clock, tick count, glide and envelope but leaves run.phase where it is. The stage is set
// to running before full_update, so the delay and fade steps find nothing under way to rescale.
void zv_sync_lfo_reset(t_module* record)
{
    t_zv_sync_lfo* self = lfo_of(record);
    self->fade_time = self->env_fade.value();
    self->delay_floor = self->given_delay_floor;
    self->fade_floor = self->given_fade_floor;
    self->gate_cursor = nullptr;
    self->block_length = 0;
    self->run.env_stage = stage_running;
    self->env_rate = self->sample_rate;
    self->run.gain = 1.0f;
    self->run.target_gain = 1.0f;
    self->delay_length = whole_samples(self->env_delay.value() * self->sample_rate);
    // An unfinished glide is completed at once, since its remaining count is cleared below.
    self->run.glide = self->run.glide_target;
    self->run.fade_left = 0;
    self->run.previous_gate = false;
    self->run.delay_left = 0;
    self->run.clock.since_tick = 0;
    self->run.ticks = 0;
    self->run.glide_left = 0;
    self->run.clock.level = 0.0f;
    self->run.clock.counter = 0.0f;
    self->run.clock.edge = 0;
    self->run.gate_held = 0;
    full_update(self);
}

int zv_sync_lfo_set_capability(t_module* record, int code, ...)
{
    t_zv_sync_lfo* self = lfo_of(record);
    // Waking only sets flags; the copy happens at the first sample of the next block. A record
    // without a reference is left as it is.
    if (code == wake_up && self->reference != nullptr)
    {
        self->copy_request = true;
        self->run.restart = 1;
    }
    return 0;
}

// Each floor is both the lowest value and the default, so a new record has neither delay nor fade.
void init_parameters(t_zv_sync_lfo* self, float delay_floor, float fade_floor)
{
    self->alt_tempo.init(zv_lfo_alt_tempo, 3.0f, 1000.0f, 120.0f, "alt_tempo",
                         DisplayKind::PerMinuteAsFrequency);
    self->env_delay.init(zv_lfo_env_delay, delay_floor, 5.0f, delay_floor, "env_delay",
                         DisplayKind::SecondsOrZero);
    self->env_fade.init(zv_lfo_env_fade, fade_floor, 5.0f, fade_floor, "env_fade",
                        DisplayKind::SecondsOrZero);
    self->phase_parameter.init(zv_lfo_phase, 0.0f, 1.0f, 0.0f, "phase", DisplayKind::Position);
    self->rate_mod.init(zv_lfo_rate_mod, 0.0f, 8.0f, 0.0f, "rate_mod", DisplayKind::Position);
    self->rate_mod_inv.init(zv_lfo_rate_mod_inv, 0.0f, 1.0f, 0.0f, "rate_mod_inv", DisplayKind::Position);
    self->amp_mod.init(zv_lfo_amp_mod, 0.0f, 2.0f, 0.0f, "amp_mod", DisplayKind::Position);
    self->amp_mod_inv.init(zv_lfo_amp_mod_inv, 0.0f, 1.0f, 0.0f, "amp_mod_inv", DisplayKind::Position);
    self->on_off.init(zv_lfo_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    self->once.init(zv_lfo_once, 0.0f, 1.0f, 0.0f, "once", DisplayKind::Position);
    // Only these six are added to the module's own parameter list; the four modulation settings
    // are reached through the table rows alone.
    Parameter* listed[] = {&self->alt_tempo,       &self->env_delay, &self->env_fade,
                           &self->phase_parameter, &self->on_off,    &self->once};
    for (Parameter* parameter : listed)
        module_add_parameter(&self->header, parameter, 0);
}
} // namespace

t_module* create_zv_sync_lfo_with(const char* line, float delay_floor, float fade_floor,
                                  bool follow_prototype)
{
    CreationLine creation(line);
    // The counts 4 and 1 match the clock, gate, amplitude and rate inputs and the single signal
    // output.
    t_zv_sync_lfo* self = lfo_new_record<t_zv_sync_lfo>(creation, 4, 1, "zv_sync_lfo");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    parameter_table_install<zv_sync_lfo_table>(record);
    record->set_capability = zv_sync_lfo_set_capability;
    record->set_sampling_rate = lfo_set_sampling_rate<t_zv_sync_lfo, update_half_period>;
    record->reset = zv_sync_lfo_reset;
    record->destroy = record_destroy_state<t_zv_sync_lfo>;
    self->clock_source = 0;
    self->tempo_coarse = 120;
    self->tempo_fine = 0;
    self->steps = default_steps;
    self->wave_type = zv_lfo_wave_sine;
    self->wave_polarity = 0;
    self->pulse_width = default_pulse_width;
    self->sign = 1.0f;
    self->given_delay_floor = delay_floor;
    self->given_fade_floor = fade_floor;
    self->delay_floor = delay_floor;
    self->fade_floor = fade_floor;
    self->follow_prototype = follow_prototype;
    init_parameters(self, delay_floor, fade_floor);
    // Phase, offset and last seen value start out equal, so the full_update below finds no change
    // and applies no second offset.
    self->last_phase_seen = self->phase_parameter.value();
    self->run.phase = self->last_phase_seen;
    self->phase_offset = self->last_phase_seen;
    self->run.env_stage = stage_running;
    self->run.gain = 1.0f;
    self->run.target_gain = 1.0f;
    self->env_rate = self->sample_rate;
    self->fade_time = self->env_fade.value();
    self->delay_length = whole_samples(self->env_delay.value() * self->sample_rate);
    full_update(self);
    return record;
}

// The creator used by name, with the default floors and no following of a prototype, so each
// record runs on its own.
t_module* create_zv_sync_lfo(const char* line)
{
    return create_zv_sync_lfo_with(line, default_floor, default_floor, false);
}
