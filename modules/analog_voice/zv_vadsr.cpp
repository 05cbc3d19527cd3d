#include "modules/analog_voice/zv_vadsr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/dsp/sample_runs.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_slots.h"
#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modular/text/creation_line.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/held_parameter.h"
#include "modules/analog_voice/zv_registration.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
using EnvelopeTime = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using EnvelopeAmount = Parameter_T<LinearDriver, ParameterFloatValue>;
using EnvelopeSwitch = Parameter_T<LinearDriver, ParameterIntValue>;

enum t_vadsr_stage : int
{
    stage_idle = 0,
    stage_attack = 1,
    stage_decay = 2,
    stage_sustain = 3,
    stage_release = 4,
    stage_retrigger_fade = 5,
    stage_free_attack = 6,
    stage_free_decay = 7,
    stage_looped_release = 8,
    stage_release_attack = 9,
};

enum t_vadsr_loop : int
{
    loop_off = 0,
    loop_attack_decay = 1,
    loop_whole = 2,
    loop_release_attack = 3,
};

constexpr float gate_threshold = 0.1f;
constexpr float retrigger_fade_seconds = 0.001f;
constexpr float retrigger_fade_floor = 0.0001f;
// Bridges a gate gap of about 45 samples.
constexpr float legato_hold = 0.95f;
// An exponential segment of N steps heads for a point past its target at a rate that reaches the target
// after N steps.
constexpr float exponential_rate = 3.4906588f;
constexpr float exponential_overshoot = 1.0313935f;
// 1 - 2^-24, the float just below 1.
constexpr float one_float_below_one = 0.99999994f;
constexpr uint32_t smallest_normal_bits = 0x00800000u;
constexpr uint32_t infinity_bits = 0x7f800000u;

struct t_linear_segment
{
    float value;
    float target;
    float step;
    int count;
};

struct t_exponential_segment
{
    float value;
    float target;
    float asymptote;
    float a;
    float b;
    int count;
};

struct t_zv_vadsr
{
    t_module header;
    float sample_rate;
    int block_size;
    int pass_through;
    int stage;
    t_linear_segment linear;
    t_exponential_segment exponential;
    float level;
    float attack_time;
    float legato_memory;
    bool segment_started;
    uint8_t may_stop;
    int cleared_count;
    bool exponential_in_use;
    // The release time the running fall to 0 of a release stage was planned with; 0 while none runs.
    float planned_release;
    EnvelopeTime attack;
    EnvelopeTime decay;
    EnvelopeAmount sustain;
    EnvelopeTime release;
    EnvelopeTime sustain_time;
    EnvelopeAmount amp_mod;
    EnvelopeAmount attack_mod;
    EnvelopeSwitch lin_exp;
    EnvelopeSwitch legato;
    EnvelopeSwitch free_run;
    EnvelopeSwitch loop;
    EnvelopeSwitch on_off;
};

// The parameters as one block reads them.
struct t_vadsr_settings
{
    bool exponential;
    bool legato;
    bool free_run;
    int loop;
    float attack;
    float decay;
    float sustain;
    float release;
    float sustain_time;
    float amp_mod;
    float attack_mod;
};

struct t_vadsr_creation
{
    float sample_rate;
    int block_size;
    float attack;
    float decay;
    float sustain;
    float release;
    int pass_through;
    char name[64];
};
} // namespace

constexpr auto envelope_of = record_state<t_zv_vadsr>;

static void start_linear(t_linear_segment& segment, float target, int steps)
{
    segment.target = target;
    segment.count = std::max(steps, 0);
    if (steps <= 0)
        segment.value = target;
    else
        segment.step = (target - segment.value) / static_cast<float>(steps);
}

// Below four steps the rate would exceed 1 and the value would swing past its target and back; at 1 the
// first step goes straight to the point just past the target.
static void start_exponential(t_exponential_segment& segment, float target, int steps)
{
    segment.target = target;
    segment.count = std::max(steps, 0);
    if (steps <= 0)
    {
        segment.value = target;
        return;
    }
    segment.b = std::min(exponential_rate / static_cast<float>(steps), 1.0f);
    segment.a = segment.b - 1.0f;
    segment.asymptote = segment.value + (target - segment.value) * exponential_overshoot;
}

static float segment_value(const t_zv_vadsr* self)
{
    return self->exponential_in_use ? self->exponential.value : self->linear.value;
}

// A time that is negative or not a number gives no steps: the value jumps to the target.
static void segment_start(t_zv_vadsr* self, float target, float seconds)
{
    self->segment_started = true;
    const int steps = truncate_to_int(seconds * self->sample_rate);
    if (self->exponential_in_use)
        start_exponential(self->exponential, target, steps);
    else
        start_linear(self->linear, target, steps);
}

// Advances a running segment and answers true; a finished exponential segment lands on its target.
static bool segment_step(t_zv_vadsr* self)
{
    if (self->exponential_in_use)
    {
        t_exponential_segment& segment = self->exponential;
        if (segment.count == 0)
        {
            segment.value = segment.target;
            return false;
        }
        --segment.count;
        segment.value = segment.asymptote * segment.b - segment.value * segment.a;
        return true;
    }
    t_linear_segment& segment = self->linear;
    if (segment.count == 0)
        return false;
    --segment.count;
    segment.value += segment.step;
    return true;
}

static void segments_clear(t_zv_vadsr* self)
{
    self->linear = t_linear_segment{};
    self->exponential = t_exponential_segment{};
}

// A curve switched while a segment runs carries on from the value reached, towards the same target, in
// the steps that were left.
static void use_shape(t_zv_vadsr* self, bool exponential)
{
    if (exponential == self->exponential_in_use)
        return;
    if (exponential)
    {
        self->exponential.value = self->linear.value;
        start_exponential(self->exponential, self->linear.target, self->linear.count);
    }
    else
    {
        self->linear.value = self->exponential.value;
        start_linear(self->linear, self->exponential.target, self->exponential.count);
    }
    self->exponential_in_use = exponential;
}

// A modulation input far outside its signal range would make 2^m overflow the level or the time: the
// exponent is held to +-24 octaves (a factor of 1.7e7), and one that is not a number counts as none.
static float held_octaves(float m)
{
    return m == m ? std::min(std::max(m, -24.0f), 24.0f) : 0.0f;
}

static void compute_trigger_values(t_zv_vadsr* self, const t_vadsr_settings& settings, float modulation)
{
    const float offset = modulation - 0.5f;
    self->level = fastexp2(held_octaves(settings.amp_mod * offset));
    self->attack_time = settings.attack / fastexp2(held_octaves(settings.attack_mod * offset));
}

static int reattack(t_zv_vadsr* self, int next_stage)
{
    segment_start(self, self->level, self->attack_time);
    return next_stage;
}

static int attack(t_zv_vadsr* self, const t_vadsr_settings& settings, float modulation, int next_stage)
{
    compute_trigger_values(self, settings, modulation);
    return reattack(self, next_stage);
}

// Without legato a sounding envelope first fades to 0, so the new attack starts from silence.
static int retrigger(t_zv_vadsr* self, const t_vadsr_settings& settings, float modulation)
{
    compute_trigger_values(self, settings, modulation);
    if (!settings.legato && segment_value(self) > retrigger_fade_floor)
    {
        segment_start(self, 0.0f, retrigger_fade_seconds);
        return stage_retrigger_fade;
    }
    return reattack(self, stage_attack);
}

static int fall_to_zero(t_zv_vadsr* self, float seconds, int next_stage)
{
    segment_start(self, 0.0f, seconds);
    const bool releasing = next_stage == stage_release || next_stage == stage_looped_release;
    self->planned_release = releasing ? seconds : 0.0f;
    return next_stage;
}

static int decay(t_zv_vadsr* self, const t_vadsr_settings& settings, int next_stage)
{
    segment_start(self, self->level * settings.sustain, settings.decay);
    return next_stage;
}

static int release(t_zv_vadsr* self, const t_vadsr_settings& settings)
{
    if (settings.loop == loop_release_attack)
        return reattack(self, stage_release_attack);
    return fall_to_zero(self, settings.release, stage_release);
}

static int end_of_decay(t_zv_vadsr* self, const t_vadsr_settings& settings, float modulation)
{
    if (settings.loop == loop_attack_decay)
        return attack(self, settings, modulation, stage_attack);
    if (settings.loop == loop_whole || (settings.loop == loop_off && settings.free_run))
        return fall_to_zero(self, settings.release, stage_looped_release);
    return fall_to_zero(self, settings.sustain_time, stage_sustain);
}

static int end_of_release(t_zv_vadsr* self, const t_vadsr_settings& settings)
{
    if (settings.free_run && settings.loop == loop_whole)
        return reattack(self, stage_free_attack);
    if (settings.free_run && settings.loop == loop_release_attack)
        return reattack(self, stage_release_attack);
    segments_clear(self);
    return stage_idle;
}

static int run_free_stage(t_zv_vadsr* self, const t_vadsr_settings& settings, int stage, float gate,
                          float modulation);

// Stages with the gate held: the gate going off leaves them. Where the running segment goes on under
// another stage, it goes on in the same sample.
static int run_held_stage(t_zv_vadsr* self, const t_vadsr_settings& settings, int stage, float gate,
                          float modulation)
{
    const bool on = stage <= stage_decay ? gate > gate_threshold : gate >= gate_threshold;
    switch (stage)
    {
    case stage_idle:
        return on ? attack(self, settings, modulation, stage_attack) : stage;
    case stage_attack:
        if (!on && settings.free_run)
            return run_free_stage(self, settings, stage_free_attack, gate, modulation);
        if (!on)
            return release(self, settings);
        return segment_step(self) ? stage : decay(self, settings, stage_decay);
    case stage_decay:
        if (!on && settings.free_run)
            return run_free_stage(self, settings, stage_free_decay, gate, modulation);
        if (!on)
            return release(self, settings);
        return segment_step(self) ? stage : end_of_decay(self, settings, modulation);
    case stage_sustain:
        if (!on)
            return release(self, settings);
        segment_step(self);
        return stage;
    default:
        if (!on)
            return run_free_stage(self, settings, stage_release, gate, modulation);
        if (segment_step(self) || settings.loop != loop_whole)
            return stage;
        return attack(self, settings, modulation, stage_attack);
    }
}

// Stages that run on with the gate off: a gate coming on retriggers them (the fade runs to its end).
static int run_free_stage(t_zv_vadsr* self, const t_vadsr_settings& settings, int stage, float gate,
                          float modulation)
{
    if (stage != stage_retrigger_fade && gate >= gate_threshold)
        return retrigger(self, settings, modulation);
    if (segment_step(self))
        return stage;
    switch (stage)
    {
    case stage_release:
        return end_of_release(self, settings);
    case stage_retrigger_fade:
        return reattack(self, stage_attack);
    case stage_free_attack:
        return decay(self, settings, stage_free_decay);
    case stage_free_decay:
        if (settings.free_run && settings.loop == loop_attack_decay)
            return attack(self, settings, modulation, stage_free_attack);
        return fall_to_zero(self, settings.release, stage_release);
    default:
        return fall_to_zero(self, settings.release, stage_release);
    }
}

static int run_stage(t_zv_vadsr* self, const t_vadsr_settings& settings, int stage, float gate,
                     float modulation)
{
    if (stage <= stage_sustain || stage == stage_looped_release)
        return run_held_stage(self, settings, stage, gate, modulation);
    return run_free_stage(self, settings, stage, gate, modulation);
}

static float legato_gate(t_zv_vadsr* self, float gate)
{
    const float g = std::min(1.0f, gate + self->legato_memory);
    const float held = legato_hold * g;
    self->legato_memory = held >= gate_threshold ? held : 0.0f;
    return g;
}

// A release that runs while the release time changes takes the new time for what is left of it, in
// proportion: otherwise a voice let go under a long release would sound on for up to its whole old length
// after the host has shortened it, and after an all-notes-off.
static void follow_release(t_zv_vadsr* self, const t_vadsr_settings& settings, int stage)
{
    const float planned = self->planned_release;
    if ((stage != stage_release && stage != stage_looped_release) || !(planned > 0.0f) ||
        settings.release == planned)
        return;
    const int left = self->exponential_in_use ? self->exponential.count : self->linear.count;
    self->planned_release = settings.release;
    if (left <= 0)
        return;
    const double scaled = static_cast<double>(left) * (static_cast<double>(settings.release) / planned);
    // A time that is no number ends the release at once, as a new segment of that time would.
    const int steps =
        scaled >= 1.0 ? static_cast<int>(std::min(scaled, static_cast<double>(INT32_MAX / 2))) : 0;
    if (self->exponential_in_use)
        start_exponential(self->exponential, self->exponential.target, steps);
    else
        start_linear(self->linear, self->linear.target, steps);
}

static t_vadsr_settings read_settings(const t_zv_vadsr* self)
{
    t_vadsr_settings settings;
    settings.exponential = self->lin_exp.getMidiValue() != 0;
    settings.legato = self->legato.getMidiValue() != 0;
    settings.free_run = self->free_run.getMidiValue() != 0;
    settings.loop = self->loop.getMidiValue();
    settings.attack = self->attack.value();
    settings.decay = self->decay.value();
    settings.sustain = held_value(self->sustain);
    settings.release = self->release.value();
    settings.sustain_time = self->sustain_time.value();
    settings.amp_mod = held_value(self->amp_mod);
    settings.attack_mod = held_value(self->attack_mod);
    return settings;
}

static void run_off(t_zv_vadsr* self, const float* gate, float* out, int frames)
{
    if (self->pass_through)
    {
        std::copy(gate, gate + frames, out);
        self->may_stop = std::all_of(out, out + frames, [](float sample) { return sample == 0.0f; }) ? 1 : 0;
    }
    else
    {
        if (self->cleared_count < frames)
        {
            std::fill(out, out + frames, 0.0f);
            self->cleared_count = frames;
        }
        self->may_stop = 1;
    }
    segments_clear(self);
    self->segment_started = true;
}

static int running_count(const t_zv_vadsr* self)
{
    return self->exponential_in_use ? self->exponential.count : self->linear.count;
}

// How many samples from here do nothing but advance the running segment: the gate stays on the side that
// changes nothing in this stage, and the segment does not run out.
static int quiet_run(const t_zv_vadsr* self, int stage, const float* gate, int frames)
{
    const int limit = std::min(frames, running_count(self));
    switch (stage)
    {
    case stage_attack:
    case stage_decay:
        return leading_run(
            gate, limit, [](auto g) { return g > gate_threshold; }, true);
    case stage_sustain:
    case stage_looped_release:
        return leading_run(
            gate, limit, [](auto g) { return g >= gate_threshold; }, true);
    case stage_release:
    case stage_free_attack:
    case stage_free_decay:
    case stage_release_attack:
        return leading_run(
            gate, limit, [](auto g) { return g < gate_threshold; }, true);
    case stage_retrigger_fade:
        return limit;
    default:
        return 0;
    }
}

// How many samples from here only hold the value: the segment has ended in a stage that then keeps its
// value, and the gate stays on the side that keeps the stage. A finished exponential segment holds its
// target.
static int held_run(t_zv_vadsr* self, const t_vadsr_settings& settings, int stage, const float* gate,
                    int frames)
{
    if (running_count(self) != 0)
        return 0;
    switch (stage)
    {
    case stage_idle:
        return leading_run(
            gate, frames, [](auto g) { return g > gate_threshold; }, false);
    case stage_sustain:
    case stage_looped_release:
    {
        if (stage == stage_looped_release && settings.loop == loop_whole)
            return 0;
        const int held = leading_run(
            gate, frames, [](auto g) { return g >= gate_threshold; }, true);
        if (held > 0 && self->exponential_in_use)
            self->exponential.value = self->exponential.target;
        return held;
    }
    default:
        return 0;
    }
}

static uint32_t float_bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

static float bits_float(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A segment of some 40 to 120 million steps (the default sustain of 1000 s at the usual rates) has a = -(1 -
// 2^-24). Then, for a positive normal value above the bottom 2^e of its binade, value x a rounds to minus the
// float just below the value: the exact product lies between half a float step and one step short of the
// value. Adding asymptote x b (not positive) to that float rounds to a whole number m of the binade's float
// steps below it, the same m for every value of the binade while the sum stays one step above 2^e. So there
// each sample is 1 + m floats lower than the one before: a count down of bit patterns, the very floats the
// recurrence gives. Answers how many samples of the run that holds for (0 at the binade's bottom, where one
// step of the recurrence crosses it) and the floats per sample; -1 when it does not hold at all.
static int floats_down_run(const t_exponential_segment& segment, int count, uint32_t& drop)
{
    const float constant = segment.asymptote * segment.b;
    const uint32_t start = float_bits(segment.value);
    const uint32_t bottom = start & infinity_bits;
    // The float step of the binade, 2^(e-23), must itself be a normal float.
    constexpr uint32_t step_exponent = 23u << 23;
    if (segment.a != -one_float_below_one || !(constant <= 0.0f) || start >= infinity_bits ||
        bottom <= step_exponent + smallest_normal_bits)
        return -1;
    // Dividing by a power of two is exact; a constant of half a step is a tie, rounded by the parity.
    const float steps = -constant / bits_float(bottom - step_exponent);
    const float whole = std::floor(steps);
    if (!(steps < 0x1p20f) || steps - whole == 0.5f)
        return -1;
    drop = 1u + static_cast<uint32_t>(steps - whole > 0.5f ? whole + 1.0f : whole);
    const uint32_t room = start > bottom ? (start - bottom - 1u) / drop : 0u;
    return static_cast<int>(std::min<uint32_t>(room, static_cast<uint32_t>(count)));
}

typedef uint32_t t_four_patterns __attribute__((vector_size(4 * sizeof(uint32_t))));

// Four lanes of bit patterns at a time, each lane a running difference: whole-number lanes have no cheap
// multiply.
static void count_floats_down(t_exponential_segment& segment, float* out, int count, uint32_t drop)
{
    const uint32_t start = float_bits(segment.value);
    t_four_patterns lanes = {start - drop, start - 2u * drop, start - 3u * drop, start - 4u * drop};
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        std::memcpy(out + i, &lanes, sizeof lanes);
        lanes -= 4u * drop;
    }
    uint32_t bits = start - drop * static_cast<uint32_t>(i);
    for (; i < count; ++i)
    {
        bits -= drop;
        std::memcpy(out + i, &bits, sizeof bits);
    }
    segment.value = out[count - 1];
    segment.count -= count;
}

// The recurrence one sample at a time, on a copy of the value, so that it stays in a register while the
// output is written.
static void step_exponential(t_exponential_segment& segment, float* out, int count)
{
    const float asymptote = segment.asymptote;
    const float a = segment.a;
    const float b = segment.b;
    float value = segment.value;
    for (int i = 0; i < count; ++i)
    {
        value = asymptote * b - value * a;
        out[i] = value;
    }
    segment.value = value;
    segment.count -= count;
}

// The same steps as segment_step.
static void step_segment_run(t_zv_vadsr* self, float* out, int count)
{
    if (self->exponential_in_use)
    {
        t_exponential_segment& segment = self->exponential;
        uint32_t drop = 0;
        for (int run; count > 0 && (run = floats_down_run(segment, count, drop)) >= 0;)
        {
            const int taken = std::max(run, 1);
            if (run > 0)
                count_floats_down(segment, out, run, drop);
            else
                step_exponential(segment, out, 1);
            out += taken;
            count -= taken;
        }
        if (count > 0)
            step_exponential(segment, out, count);
        return;
    }
    t_linear_segment& segment = self->linear;
    const float step = segment.step;
    float value = segment.value;
    for (int i = 0; i < count; ++i)
    {
        value += step;
        out[i] = value;
    }
    segment.value = value;
    segment.count -= count;
}

static void zv_vadsr_process(t_module* record, int frames)
{
    t_zv_vadsr* self = envelope_of(record);
    const float* gate = module_get_input_buffer(record, zv_vadsr_in_gate);
    const float* modulation = module_get_input_buffer(record, zv_vadsr_in_modulation);
    float* out = module_get_output_buffer(record, zv_vadsr_out_envelope);
    if (gate == nullptr || modulation == nullptr || out == nullptr || frames <= 0)
        return;
    if (self->on_off.getMidiValue() == 0)
    {
        run_off(self, gate, out, frames);
        return;
    }
    self->may_stop = 0;
    self->cleared_count = 0;
    self->segment_started = false;
    const t_vadsr_settings settings = read_settings(self);
    use_shape(self, settings.exponential);
    int stage = self->stage;
    follow_release(self, settings, stage);
    if (!settings.free_run && settings.loop == loop_off &&
        (stage == stage_free_attack || stage == stage_free_decay))
        stage = stage == stage_free_attack ? stage_attack : stage_decay;
    int frame = 0;
    while (frame < frames)
    {
        const int quiet = settings.legato ? 0 : quiet_run(self, stage, gate + frame, frames - frame);
        if (quiet > 0)
        {
            step_segment_run(self, out + frame, quiet);
            frame += quiet;
            continue;
        }
        const int held = settings.legato ? 0 : held_run(self, settings, stage, gate + frame, frames - frame);
        if (held > 0)
        {
            std::fill(out + frame, out + frame + held, segment_value(self));
            frame += held;
            continue;
        }
        const float g = settings.legato ? legato_gate(self, gate[frame]) : gate[frame];
        stage = run_stage(self, settings, stage, g, modulation[frame]);
        out[frame] = segment_value(self);
        ++frame;
    }
    self->stage = stage;
}

// The time saver may stop the voice once the envelope is idle and started nothing in its last block.
static int zv_vadsr_get_capability(t_module* record, int code, ...)
{
    if (code != can_stop_voice)
        return 0;
    const t_zv_vadsr* self = envelope_of(record);
    if (self->stage == stage_idle && !self->segment_started)
        return 1;
    return self->may_stop;
}

static void zv_vadsr_reset(t_module* record)
{
    t_zv_vadsr* self = envelope_of(record);
    self->stage = stage_release;
    segments_clear(self);
    self->planned_release = 0.0f;
    self->legato_memory = 0.0f;
    self->level = 1.0f;
    self->segment_started = true;
}

// The pass-through flag before the name is optional: a default creation line built from the registry has
// none. False for a line the reader refuses.
static bool read_creation(const char* line, t_vadsr_creation& creation)
{
    CreationLine reader(line);
    creation.sample_rate = reader.rate();
    creation.block_size = reader.blockSize();
    creation.attack = reader.number();
    creation.decay = reader.number();
    creation.sustain = reader.number();
    creation.release = reader.number();
    int flag = 0;
    if (reader.optionalWholeNumber(flag))
        creation.pass_through = flag > 0 ? 1 : 0;
    snprintf(creation.name, sizeof creation.name, "%s", reader.name());
    return reader.ok();
}

static void register_parameters(t_zv_vadsr* self, const t_vadsr_creation& creation)
{
    t_module* record = &self->header;
    self->attack.init(zv_vadsr_attack, 0.005f, 15.0f, creation.attack, "attack", DisplayKind::Seconds);
    self->decay.init(zv_vadsr_decay, 0.005f, 15.0f, creation.decay, "decay", DisplayKind::Seconds);
    self->sustain.init(zv_vadsr_sustain, 0.0f, 1.0f, creation.sustain, "sustain", DisplayKind::Plain);
    self->release.init(zv_vadsr_release, 0.005f, 15.0f, creation.release, "release", DisplayKind::Seconds);
    self->sustain_time.init(zv_vadsr_sustain_time, 0.1f, 1000.0f, 1000.0f, "sustain_time",
                            DisplayKind::Seconds);
    self->amp_mod.init(zv_vadsr_amp_mod, 0.0f, 8.0f, 0.0f, "amp_mod", DisplayKind::Position);
    self->attack_mod.init(zv_vadsr_attack_mod, 0.0f, 8.0f, 0.0f, "attack_mod", DisplayKind::Position);
    self->lin_exp.init(zv_vadsr_lin_exp, 0.0f, 1.0f, 1.0f, "lin_exp", DisplayKind::Position);
    self->legato.init(zv_vadsr_legato, 0.0f, 1.0f, 0.0f, "legato", DisplayKind::Position);
    self->free_run.init(zv_vadsr_free_run, 0.0f, 1.0f, 0.0f, "free_run", DisplayKind::Position);
    self->loop.init(zv_vadsr_loop, 0.0f, 3.0f, 0.0f, "loop", DisplayKind::Position);
    self->on_off.init(zv_vadsr_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    Parameter* const listed[] = {&self->attack,       &self->decay,    &self->sustain,    &self->release,
                                 &self->sustain_time, &self->amp_mod,  &self->attack_mod, &self->lin_exp,
                                 &self->legato,       &self->free_run, &self->loop,       &self->on_off};
    for (Parameter* parameter : listed)
        module_add_parameter(record, parameter, 0);
}

t_module* create_zv_vadsr(const char* line)
{
    t_vadsr_creation creation{};
    if (!read_creation(line, creation))
        return nullptr;
    t_zv_vadsr* self = module_new_record<t_zv_vadsr>(2, 1, "zv_vadsr", creation.name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = zv_vadsr_process;
    record->get_capability = zv_vadsr_get_capability;
    record->set_sampling_rate = record_keep_rate<t_zv_vadsr, &t_zv_vadsr::sample_rate>;
    record->reset = zv_vadsr_reset;
    record->destroy = record_destroy_state<t_zv_vadsr>;
    self->sample_rate = creation.sample_rate;
    self->block_size = creation.block_size;
    self->pass_through = creation.pass_through;
    self->stage = stage_release;
    self->level = 1.0f;
    register_parameters(self, creation);
    self->attack_time = self->attack.value();
    self->exponential_in_use = self->lin_exp.getMidiValue() != 0;
    return record;
}

static const t_type_float_argument vadsr_arguments[] = {
    {"Attack (s)", 0.1f, 0.01f, 10.0f},
    {"Decay (s)", 0.1f, 0.01f, 10.0f},
    {"Sustain (v)", 1.0f, 0.0f, 1.0f},
    {"Release (s)", 0.1f, 0.01f, 10.0f},
};

static const char vadsr_help[] =
    R"help({{\b Zv_Vadsr} \par A gate on the input starts the attack, which reaches its peak within the )help"
    R"help(attack time; \par the decay then falls to the sustain level, the sustain holds while the gate is )help"
    R"help(positive, \par and the release falls to zero. \par})help";

static const t_panel_row vadsr_panel_rows[] = {
    {"SMALL_BLACK_KNOB", 12, 20, 127, zv_vadsr_attack, nullptr},
    {"SMALL_BLACK_KNOB", 44, 20, 127, zv_vadsr_decay, nullptr},
    {"SMALL_BLACK_KNOB", 76, 20, 127, zv_vadsr_sustain, nullptr},
    {"SMALL_BLACK_KNOB", 108, 20, 127, zv_vadsr_release, nullptr},
    {"SELECTOR2", 140, 20, 1, zv_vadsr_lin_exp, nullptr},
    {"MINI_ROUNDED_BUTTON", 12, 70, 1, zv_vadsr_legato, nullptr},
    {"MINI_ROUNDED_BUTTON", 44, 70, 1, zv_vadsr_free_run, nullptr},
    {"SELECTOR4", 76, 70, 3, zv_vadsr_loop, nullptr},
    {"WORD", 12, 50, 0, 0, "attack"},
    {"WORD", 44, 50, 0, 0, "decay"},
    {"WORD", 76, 50, 0, 0, "sustain"},
    {"WORD", 108, 50, 0, 0, "release"},
    {"WORD", 140, 50, 0, 0, "lin"},
    {"WORD", 160, 50, 0, 0, "exp"},
};
static const t_panel_style vadsr_panel_style{19, false, 0, 0, "\n", 2, 0, 0, true};

void register_zv_vadsr_type(QELTypeRepositoryFill* registry)
{
    static const t_type_message messages[] = {
        {zv_vadsr_attack, "Attack", "Set attack parameter"},
        {zv_vadsr_decay, "Decay", "Set decay parameter"},
        {zv_vadsr_sustain, "Sustain", "Set sustain parameter"},
        {zv_vadsr_release, "Release", "Set release parameter"},
        {zv_vadsr_lin_exp, "Linear / Exponential", "Set the curve type"},
    };
    static const char* const inlets[] = {"Input Trig Signal", "Input Modulation Signal"};
    static const char* const outlets[] = {"Ouput Envelope Signal"};
    zv_fill_type(registry, "Envelopes",
                 {"zv_vadsr", "Zv_Vadsr", nullptr, vadsr_help, messages, inlets, outlets, vadsr_arguments,
                  nullptr, create_zv_vadsr},
                 200, vadsr_panel_rows, vadsr_panel_style);
}
