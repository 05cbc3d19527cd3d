#include "modules/voice_modulation/zv_voltage_vibrato.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/sample_runs.h"
#include "modular/midi/midi_router.h"
#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modular/text/creation_line.h"
#include "modules/time_effects/registration.h"
#include "modules/voice_modulation/lfo_shapes.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
using TimeWithOff = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

enum t_vibrato_stage : int
{
    stage_idle = 0,
    stage_delay = 1,
    stage_fade_in = 2,
    stage_hold = 3,
    stage_fade_out = 4,
};

constexpr float gate_threshold = 0.1f;
constexpr float largest_depth = 0.16666667f;
constexpr float smallest_depth = 0.00019999999f;
constexpr int largest_channel = 16;

struct t_zv_voltage_vibrato
{
    t_module header;
    float sample_rate;
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
    Parameter_T<LinearDriver, ParameterFloatValue> error;
    TimeWithOff delay;
    TimeWithOff fade;
    Parameter_T<LinearDriver, ParameterFloatValue> rate;
    Parameter_T<ExponentialDriver, ParameterFloatValue> modwheel_depth;
    TimeWithOff amount;
    int stage;
    float level;
    float target;
    float increment;
    int samples_left;
    float phase;
    float rate_factor;
    MidiRouter* router;
    bool follow_channel;
    int channel;
};

constexpr auto vibrato_of = record_state<t_zv_voltage_vibrato>;

bool switched_on(const Parameter& parameter)
{
    return parameter.getMidiValue() >= 1;
}

int whole_samples(float samples)
{
    return samples > 0.0f ? truncate_to_int(samples) : 0;
}

float mod_wheel(const t_zv_voltage_vibrato* self)
{
    if (self->router == nullptr || self->channel < 0 || self->channel > largest_channel)
        return 0.0f;
    const MidiChannelState* state = midi_router_state(self->router, self->channel);
    return state != nullptr ? static_cast<float>(state->modulation) : 0.0f;
}

// A note's rate lies within 1 -+ error of the set rate.
void draw_rate_factor(t_zv_voltage_vibrato* self)
{
    self->rate_factor =
        (1.0f - static_cast<float>(shared_random_next()) * (2.0f / 32767.0f)) * self->error.value() + 1.0f;
}

float phase_increment(const t_zv_voltage_vibrato* self)
{
    return self->rate_factor * self->rate.value() / self->sample_rate;
}

// The samples a stage of `time` lasts: none while it is switched off, whatever value its parameter holds then
// (at position 0 it keeps the bottom of its range, 0.05 s).
int stage_samples(const t_zv_voltage_vibrato* self, const TimeWithOff& time)
{
    return switched_on(time) ? whole_samples(time.value() * self->sample_rate) : 0;
}

void start_fade_in(t_zv_voltage_vibrato* self, float& j)
{
    draw_rate_factor(self);
    self->target = 1.0f;
    self->samples_left = stage_samples(self, self->fade);
    if (self->samples_left != 0)
        self->increment = (1.0f - self->level) / static_cast<float>(self->samples_left);
    else
        self->level = 1.0f;
    self->stage = stage_fade_in;
    j = phase_increment(self);
}

void start_hold(t_zv_voltage_vibrato* self, float& j)
{
    self->samples_left = 0;
    self->level = 1.0f;
    self->target = 1.0f;
    draw_rate_factor(self);
    j = phase_increment(self);
    self->stage = stage_hold;
}

// Silent for the delay's length from the gate's onset. A delay that is off counts no samples: the next sample
// moves on.
void start_delay(t_zv_voltage_vibrato* self)
{
    self->level = 0.0f;
    self->target = 0.0f;
    self->samples_left = stage_samples(self, self->delay);
    self->stage = stage_delay;
}

void start_after_delay(t_zv_voltage_vibrato* self, float& j)
{
    if (switched_on(self->fade))
        start_fade_in(self, j);
    else
        start_hold(self, j);
}

// A fade that is off ends the vibrato at once.
void start_fade_out(t_zv_voltage_vibrato* self)
{
    self->target = 0.0f;
    self->samples_left = stage_samples(self, self->fade);
    if (self->samples_left != 0)
        self->increment = -self->level / static_cast<float>(self->samples_left);
    else
        self->level = 0.0f;
    self->stage = stage_fade_out;
}

// Moves the level one step; answers false when the stage had no samples left.
bool step_level(t_zv_voltage_vibrato* self)
{
    if (self->samples_left <= 0)
        return false;
    --self->samples_left;
    self->level += self->increment;
    return true;
}

// One step of the phase. The wrap leaves it in 0..1 for every rate the module allows, so the floor (a
// library call per sample) is only taken for a phase something else carried out of range.
float next_phase(float phase, float j)
{
    phase += j;
    if (phase > 1.0f)
        phase -= 1.0f;
    return phase >= 0.0f && phase < 1.0f ? phase : phase - std::floor(phase);
}

// From a phase in 0..1 by a step in 0..1, next_phase is one subtraction taken or not (a phase landing on 1
// exactly becomes 0 either way): a select the compiler keeps free of branches.
bool plain_wrap(float phase, float j)
{
    return phase >= 0.0f && phase < 1.0f && j >= 0.0f && j < 1.0f;
}

float next_plain_phase(float phase, float j)
{
    phase += j;
    return phase >= 1.0f ? phase - 1.0f : phase;
}

// The samples are taken in chunks: the phases (and levels) one after another, then the sines of a chunk
// together, in vector lanes.
constexpr int chunk = 64;

// Fills `phases` (when told to store them) with the next `frames` phases. Between wraps a plain phase only
// grows, so eight sums whose last stays below 1 are the eight steps; eight that reach 1 are taken again step
// by step.
template <bool store> void advance_phases(t_zv_voltage_vibrato* self, float j, float* phases, int frames)
{
    float phase = self->phase;
    int i = 0;
    if (plain_wrap(phase, j))
    {
        for (; i + 8 <= frames; i += 8)
        {
            float sum = phase;
            for (int m = 0; m < 8; ++m)
            {
                sum += j;
                if (store)
                    phases[i + m] = sum;
            }
            if (sum < 1.0f)
            {
                phase = sum;
                continue;
            }
            for (int m = 0; m < 8; ++m)
            {
                phase = next_plain_phase(phase, j);
                if (store)
                    phases[i + m] = phase;
            }
        }
        for (; i < frames; ++i)
        {
            phase = next_plain_phase(phase, j);
            if (store)
                phases[i] = phase;
        }
    }
    else
        for (; i < frames; ++i)
        {
            phase = next_phase(phase, j);
            if (store)
                phases[i] = phase;
        }
    self->phase = phase;
}

void step_phases(t_zv_voltage_vibrato* self, float j, float* phases, int frames)
{
    advance_phases<true>(self, j, phases, frames);
}

// Only the phase moves; without depth the sine is never needed: what it would add is zero.
void skip_phases(t_zv_voltage_vibrato* self, float j, int frames)
{
    advance_phases<false>(self, j, nullptr, frames);
}

// The held vibrato over samples whose gate stays up: level and depth stand still, so only the phase moves.
void run_held(t_zv_voltage_vibrato* self, float j, float depth, const float* pitch, float* out, int frames)
{
    const float scale = depth * self->level;
    if (scale == 0.0f)
    {
        skip_phases(self, j, frames);
        std::copy(pitch, pitch + frames, out);
        return;
    }
    float phases[chunk];
    for (int done = 0; done < frames; done += chunk)
    {
        const int n = std::min(chunk, frames - done);
        step_phases(self, j, phases, n);
        for (int i = 0; i < n; ++i)
            out[done + i] = pitch[done + i] + scale * lfo_sine(phases[i]);
    }
}

// The level after `count` steps of `increment`, one sum after another as the stages take them.
float add_steps(float level, float increment, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        level = level + increment + increment + increment + increment;
    for (; i < count; ++i)
        level += increment;
    return level;
}

// A fade in or out over samples that neither end it nor meet a gate that turns it: the level steps by
// its increment after each sample.
void run_fade(t_zv_voltage_vibrato* self, float j, float depth, const float* pitch, float* out, int frames)
{
    self->samples_left -= frames;
    if (depth == 0.0f)
    {
        skip_phases(self, j, frames);
        self->level = add_steps(self->level, self->increment, frames);
        std::copy(pitch, pitch + frames, out);
        return;
    }
    float phases[chunk];
    float levels[chunk];
    for (int done = 0; done < frames; done += chunk)
    {
        const int n = std::min(chunk, frames - done);
        step_phases(self, j, phases, n);
        float level = self->level;
        for (int i = 0; i < n; ++i)
        {
            levels[i] = level;
            level += self->increment;
        }
        self->level = level;
        for (int i = 0; i < n; ++i)
            out[done + i] = pitch[done + i] + depth * levels[i] * lfo_sine(phases[i]);
    }
}

// How many samples from the first on a gate stays on (no fall below the threshold) or off (no rise above it).
int gate_run(const float* gate, int frames, bool on)
{
    if (on)
        return leading_run(
            gate, frames, [](auto g) { return g < gate_threshold; }, false);
    return leading_run(
        gate, frames, [](auto g) { return g > gate_threshold; }, false);
}

// Runs the samples from the first on that the stage takes without a change of stage; answers how many.
int run_stage(t_zv_voltage_vibrato* self, float j, float depth, const float* gate, const float* pitch,
              float* out, int frames)
{
    switch (self->stage)
    {
    case stage_idle:
    {
        const int n = gate_run(gate, frames, false);
        for (int i = 0; i < n; ++i)
            out[i] = pitch[i] + 0.0f;
        return n;
    }
    case stage_delay:
    {
        const int n = std::min(gate_run(gate, frames, true), std::max(self->samples_left, 0));
        self->samples_left -= n;
        self->level = add_steps(self->level, self->increment, n);
        for (int i = 0; i < n; ++i)
            out[i] = pitch[i] + 0.0f;
        return n;
    }
    case stage_hold:
    {
        const int n = gate_run(gate, frames, true);
        run_held(self, j, depth, pitch, out, n);
        return n;
    }
    default:
    {
        const int n =
            std::min(gate_run(gate, frames, self->stage == stage_fade_in), std::max(self->samples_left, 0));
        run_fade(self, j, depth, pitch, out, n);
        return n;
    }
    }
}

void zv_voltage_vibrato_process(t_module* record, int frames)
{
    t_zv_voltage_vibrato* self = vibrato_of(record);
    const float* gate = module_get_input_buffer(record, vibrato_in_gate);
    const float* pitch = module_get_input_buffer(record, vibrato_in_pitch);
    float* out = module_get_output_buffer(record, vibrato_out_pitch);
    if (gate == nullptr || pitch == nullptr || out == nullptr || frames <= 0)
        return;
    float j = phase_increment(self);
    const float wheel = switched_on(self->modwheel_depth)
                            ? mod_wheel(self) * (1.0f / 127.0f) * self->modwheel_depth.value()
                            : 0.0f;
    const float fixed = switched_on(self->amount) ? self->amount.value() : 0.0f;
    const float depth = (fixed + wheel) * (2.0f - self->rate_factor);
    if (self->on_off.getMidiValue() == 0)
    {
        std::copy(pitch, pitch + frames, out);
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        i += run_stage(self, j, depth, gate + i, pitch + i, out + i, frames - i);
        if (i == frames)
            break;
        const float g = gate[i];
        float v = 0.0f;
        switch (self->stage)
        {
        case stage_idle:
            if (g > gate_threshold)
            {
                if (switched_on(self->delay))
                    start_delay(self);
                else
                {
                    // From rest the vibrato fades in from nothing, whatever level an earlier delay left.
                    self->level = 0.0f;
                    start_after_delay(self, j);
                }
            }
            break;
        case stage_delay:
            if (g < gate_threshold)
                self->stage = stage_idle;
            else if (!step_level(self))
                start_after_delay(self, j);
            break;
        default:
        {
            self->phase = next_phase(self->phase, j);
            v = depth * self->level * lfo_sine(self->phase);
            if (self->stage == stage_fade_out)
            {
                if (g > gate_threshold)
                    start_delay(self);
                else if (!step_level(self))
                    self->stage = stage_idle;
            }
            else if (g < gate_threshold)
                start_fade_out(self);
            else if (self->stage == stage_fade_in && !step_level(self))
                self->stage = stage_hold;
            break;
        }
        }
        out[i] = pitch[i] + v;
    }
}

void zv_voltage_vibrato_take_router(t_module* record, MidiRouter* router)
{
    t_zv_voltage_vibrato* self = vibrato_of(record);
    self->router = router;
    if (self->follow_channel && router != nullptr)
        self->channel = midi_router_listen_slot(router);
}

// The reset ends the note, and the next one plays its vibrato as in a fresh instance, so that a restored
// state plays so with the mod wheel up. The level it leaves is never read (a note from rest starts its own),
// but the step and the rate factor start over as at creation rather than as the last note left them: the
// delay moves the level by the step, which would start the next fade-in away from nothing (a step kept from
// a fade-in started it at delay / fade times its whole depth), and the rate factor sets the depth of the
// note's first block. It comes with every reset, a resume and a loaded patch as well.
void zv_voltage_vibrato_reset(t_module* record)
{
    t_zv_voltage_vibrato* self = vibrato_of(record);
    self->stage = stage_idle;
    self->samples_left = 0;
    self->phase = 0.0f;
    self->level = self->target;
    self->increment = 0.0f;
    self->rate_factor = 1.0f;
}

void init_parameters(t_zv_voltage_vibrato* self)
{
    self->on_off.init(vibrato_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    self->error.init(vibrato_error, 0.0f, 0.2f, 0.0f, "error", DisplayKind::Position);
    self->delay.init(vibrato_delay, 0.05f, 5.0f, 0.05f, "delay", DisplayKind::SecondsOrZero);
    self->fade.init(vibrato_fade, 0.05f, 5.0f, 0.05f, "fade", DisplayKind::SecondsOrZero);
    self->rate.init(vibrato_rate, 0.25f, 10.0f, 0.25f, "rate", DisplayKind::Frequency);
    self->modwheel_depth.init(vibrato_modwheel_depth, smallest_depth, largest_depth, smallest_depth,
                              "modwheel_depth", DisplayKind::Position);
    self->amount.init(vibrato_amount, smallest_depth, largest_depth, smallest_depth, "amount",
                      DisplayKind::Position);
    Parameter* listed[] = {&self->on_off, &self->error,          &self->delay, &self->fade,
                           &self->rate,   &self->modwheel_depth, &self->amount};
    for (Parameter* parameter : listed)
        module_add_parameter(&self->header, parameter, 0);
}
} // namespace

t_module* create_zv_voltage_vibrato(const char* line)
{
    CreationLine creation(line);
    const float sample_rate = creation.rate();
    creation.blockSize();
    const int channel = creation.count(0, largest_channel + 1);
    t_zv_voltage_vibrato* self =
        module_new_record<t_zv_voltage_vibrato>(creation, 2, 1, "zv_voltage_vibrato");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = zv_voltage_vibrato_process;
    record->get_capability = midi_in_get_capability<midi_in_channel<t_zv_voltage_vibrato>>;
    record->set_capability = midi_in_set_capability<zv_voltage_vibrato_take_router>;
    record->reset = zv_voltage_vibrato_reset;
    record->destroy = record_destroy_state<t_zv_voltage_vibrato>;
    self->sample_rate = sample_rate;
    self->rate_factor = 1.0f;
    self->follow_channel = channel == 0;
    self->channel = channel == 0 ? 0 : channel - 1;
    init_parameters(self);
    return record;
}

void register_zv_voltage_vibrato_type(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    static const t_type_message messages[] = {
        {vibrato_error, "Error", "Control the amount of error in the vibrato rate and depth"},
        {vibrato_delay, "Delay", "Delay before the vibrato starts after the gate goes from 0 to 1"},
        {vibrato_fade, "Fade", "Set the duration of the fade-in for the vibrato effect"},
        {vibrato_rate, "Rate", "Set the speed of the vibrato"},
        {vibrato_amount, "Amount", "Set the depth of the vibrato"},
    };
    static const char* const inlets[] = {"Input Gate Signal", "Input Pitch Signal"};
    static const char* const outlets[] = {"Ouput Pitch Signal"};
    static const t_type_argument arguments[] = {whole_argument("MIDI Channel", 0, 0, 16, 1)};
    static const t_panel_row rows[] = {
        {"MEDIUM_BLUE_KNOB", 5, 6, 127, vibrato_rate, nullptr},
        {"MEDIUM_BLUE_KNOB", 50, 6, 127, vibrato_amount, nullptr},
        {"MEDIUM_BLUE_KNOB", 95, 6, 127, vibrato_error, nullptr},
        {"MEDIUM_BLUE_KNOB", 5, 60, 127, vibrato_delay, nullptr},
        {"MEDIUM_BLUE_KNOB", 50, 60, 127, vibrato_fade, nullptr},
    };
    const std::string panel = panel_layout_text(140, rows, {19, false, 3, 3, "\n", 4, 13});
    t_type_entry entry{
        "zv_voltage_vibrato", "Vexmore Voltage Vibrato", nullptr, tremolo_help, messages, inlets, outlets, {},
        panel.c_str(),        create_zv_voltage_vibrato};
    entry.more_arguments = arguments;
    fill_type_entry(registry->addCategory("Effects"), entry);
}
