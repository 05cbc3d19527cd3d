#include <algorithm>
#include <cmath>

#include "modular/dsp/gate_edge.h"
#include "modular/ports.h"
#include "modular/shared_random.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/plain_glide.h"
#include "modules/analog_voice/zv_vco_state.h"

namespace
{
constexpr float min_bounded_period = 4.0f;
constexpr float min_master_period = 5.0f;
constexpr float min_width = 2.0f;
constexpr float saw_leak = 0.9995f;
constexpr float pulse_leak = 0.999995f;
// The impulse's centre lies this many samples after its start.
constexpr float impulse_delay = 13.0f;
// An integrator this close to zero has long been silent; flushing keeps it out of the denormal range.
constexpr float silent_integrator = 1.0e-20f;

// What each sample hands to the next: kept in registers for a block rather than in the record, where every
// write of an output sample would make the compiler read them back.
struct t_vco_carry
{
    float integrator;
    float saw_phase;
    float saw_slope;
    float slope_period;
    float period_reciprocal;
    float reciprocal_of;
};

t_vco_carry take_vco_carry(const t_zv_vco* vco)
{
    return {vco->integrator,   vco->saw_phase,         vco->saw_slope,
            vco->slope_period, vco->period_reciprocal, vco->reciprocal_of};
}

void keep_vco_carry(t_zv_vco* vco, const t_vco_carry& carry)
{
    vco->integrator = carry.integrator;
    vco->saw_phase = carry.saw_phase;
    vco->saw_slope = carry.saw_slope;
    vco->slope_period = carry.slope_period;
    vco->period_reciprocal = carry.period_reciprocal;
    vco->reciprocal_of = carry.reciprocal_of;
}

struct t_vco_inputs
{
    const float* gate;
    const float* fm1;
    const float* fm2;
    const float* pwm;
};

bool vco_is_on(const t_zv_vco* vco)
{
    return vco->converters->on_off.getMidiValue() != 0;
}

// A module that is off writes its output once and then leaves it alone.
void clear_vco_output(t_zv_vco* vco, float* out, int frames)
{
    if (vco->cleared_count >= frames)
        return;
    std::fill(out, out + frames, 0.0f);
    vco->cleared_count = frames;
}

void start_vco_pitch_envelope(t_zv_vco* vco)
{
    vco->env_value = vco->converters->pitch_env_amount.value() * vco->env_sign;
    const float ticks = vco->converters->pitch_env_time.value() * vco->sample_rate * 0.025f;
    // A negative time, which only a patch can bring, would count down for ever: it gives no envelope.
    vco->env_count = std::max(truncate_to_int(ticks), 0);
    if (vco->env_count == 0)
        vco->env_value = 0.0f;
    else
        vco->env_step = -vco->env_value / static_cast<float>(vco->env_count);
}

void advance_vco_pitch_envelope(t_zv_vco* vco)
{
    if (vco->env_count == 0)
        return;
    --vco->env_count;
    vco->env_value += vco->env_step;
}

// W = (PWM x 0.8 x input + 1) x width x period, kept two samples inside the period.
void set_vco_pulse_samples(t_zv_vco* vco, float pwm_input, float period, float bounded_period)
{
    float width =
        (vco->pwm_depth * vco->pwm_sign * 0.8f * pwm_input + 1.0f) * vco->pulse_width.current * period;
    const float limit = bounded_period - min_width;
    if (!(width <= limit))
        width = limit;
    else if (width < min_width)
        width = min_width;
    vco->pulse_samples.rampTo(width);
}

float bound_vco_period(float period, float lower)
{
    return std::min(std::max(period, lower), vco_max_period);
}

template <class Generator> void set_vco_free_period(t_zv_vco* vco, float fm1, float fm2, float pwm)
{
    const float octaves = vco->fm2_sign * vco->fm2_depth * fm2 + vco->fm1_depth * fm1 + vco->env_value;
    const float period =
        bound_vco_period(vco->base_period.current / fastexp2(octaves), Generator::min_period);
    vco->period.rampTo(period);
    if constexpr (Generator::pulse)
        set_vco_pulse_samples(vco, pwm, period, period);
}

// The master follows the first modulation input; the slave adds the second, the envelope and the ratio, and
// never runs slower than its master.
template <class Generator> void set_vco_synced_periods(t_zv_vco* vco, float fm1, float fm2, float pwm)
{
    const float master = vco->base_period.current / fastexp2(vco->fm1_depth * fm1);
    const float slave_octaves = vco->fm2_sign * vco->fm2_depth * fm2 + vco->env_value;
    const float slave = master / (fastexp2(slave_octaves) * vco->sync_ratio.current);
    const float bounded_master = bound_vco_period(master, min_master_period);
    const float bounded_slave = std::min(std::max(slave, min_bounded_period), bounded_master);
    vco->period.rampTo(bounded_slave);
    vco->master_period.rampTo(bounded_master);
    if constexpr (Generator::pulse)
        set_vco_pulse_samples(vco, pwm, slave, bounded_slave);
}

template <class Generator> void update_vco_controls(t_zv_vco* vco, float fm1, float fm2, float pwm)
{
    vco->base_period.tick();
    if constexpr (Generator::pulse)
        vco->pulse_width.tick();
    if constexpr (Generator::synced)
        vco->sync_ratio.tick();
    advance_vco_pitch_envelope(vco);
    if constexpr (Generator::synced)
        set_vco_synced_periods<Generator>(vco, fm1, fm2, pwm);
    else
        set_vco_free_period<Generator>(vco, fm1, fm2, pwm);
}

// What every generator but the noise does first in each sample: the gate (when a rise would start the pitch
// envelope), the per-sample glides and the control tick every 41 samples.
template <class Generator>
void run_vco_controls(t_zv_vco* vco, const t_vco_inputs& in, int frame, bool watch_gate)
{
    if (watch_gate && detectGateEdge(vco->gate_state, in.gate[frame]) == gate_rising)
        start_vco_pitch_envelope(vco);
    vco->period.tick();
    if constexpr (Generator::pulse)
        vco->pulse_samples.tick();
    if constexpr (Generator::synced)
        vco->master_period.tick();
    if (vco->control_counter <= 0)
    {
        vco->control_counter = vco_control_interval;
        update_vco_controls<Generator>(vco, in.fm1[frame], in.fm2[frame], in.pwm[frame]);
    }
    else
        --vco->control_counter;
}

float vco_period_reciprocal(const t_zv_vco* vco, t_vco_carry& carry)
{
    if (vco->period.current != carry.reciprocal_of)
    {
        carry.reciprocal_of = vco->period.current;
        carry.period_reciprocal = 1.0f / vco->period.current;
    }
    return carry.period_reciprocal;
}

float wrap_vco_phase(float phase)
{
    return phase - std::floor(phase);
}

struct SineGenerator
{
    static constexpr bool pulse = false;
    static constexpr bool synced = false;
    static constexpr float min_period = vco_min_sine_period;

    static float step(t_zv_vco* vco, t_vco_carry& carry, float sub)
    {
        const float step = vco_period_reciprocal(vco, carry);
        vco->sine_phase = wrap_vco_phase(vco->sine_phase + step);
        if (!(sub > 0.01f))
            return 0.7f * fastsine(vco->sine_phase);
        vco->sub_phase = wrap_vco_phase(vco->sub_phase + 0.5f * step);
        return 0.7f * (fastsine(vco->sine_phase) + sub * fastsine(vco->sub_phase));
    }

    // Without the sub, the sub-sine waits in step with the main one.
    static void finish(t_zv_vco* vco, t_vco_carry&, float sub)
    {
        if (!(sub > 0.01f))
            vco->sub_phase = vco->sine_phase;
    }
};

// Every integrating generator ends its block the same way.
struct IntegratingGenerator
{
    static void finish(t_zv_vco*, t_vco_carry& carry, float)
    {
        if (std::fabs(carry.integrator) < silent_integrator)
            carry.integrator = 0.0f;
    }
};

void take_vco_slope(const t_zv_vco* vco, t_vco_carry& carry)
{
    carry.slope_period = vco->period.current;
    carry.saw_slope = -vco_period_reciprocal(vco, carry);
}

// The slope, taken from the period in use, ramps the integrator down between the resets.
float integrate_vco_sawtooth(t_zv_vco* vco, t_vco_carry& carry)
{
    take_vco_slope(vco, carry);
    const float sum = read_vco_impulses(vco->ring, vco->sinc, true) + carry.saw_slope;
    carry.integrator = carry.integrator * saw_leak + sum;
    carry.saw_phase += carry.saw_slope;
    return -carry.integrator;
}

struct SawtoothGenerator : IntegratingGenerator
{
    static constexpr bool pulse = false;
    static constexpr bool synced = false;
    static constexpr float min_period = min_bounded_period;

    // Resets are scheduled 13 samples ahead, where their impulses are centred. The phase runs down at the
    // slope of the previous sample, so it reaches 0 after phase x that sample's period.
    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = impulse_delay - carry.saw_phase * carry.slope_period;
        if (offset >= 0.0f)
        {
            start_vco_impulse(vco->ring, offset);
            carry.saw_phase += 1.0f;
        }
        return integrate_vco_sawtooth(vco, carry);
    }
};

// Samples past the moment the current slot's edge asks for the next one: P - W after a rising step, W after
// a falling one.
float vco_pulse_edge_offset(t_zv_vco* vco)
{
    const t_vco_impulse& current = current_vco_impulse(vco->ring);
    const float interval = current.kind == vco_rising_edge ? vco->period.current - vco->pulse_samples.current
                                                           : vco->pulse_samples.current;
    return current.position - interval;
}

// The synchronised pulse may start a slot before the table (a restart late - (P - W)), the plain one never.
float integrate_vco_pulse(t_zv_vco* vco, t_vco_carry& carry, bool in_order)
{
    carry.integrator = carry.integrator * pulse_leak + read_vco_impulses(vco->ring, vco->sinc, in_order);
    return -carry.integrator;
}

struct PulseGenerator : IntegratingGenerator
{
    static constexpr bool pulse = true;
    static constexpr bool synced = false;
    static constexpr float min_period = min_bounded_period;

    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = vco_pulse_edge_offset(vco);
        if (offset >= 0.0f)
            start_vco_impulse(vco->ring, offset);
        return integrate_vco_pulse(vco, carry, true);
    }
};

// Edges of the synchronised generators carry the plain heights, without the sub.
void start_vco_plain_impulse(t_zv_vco* vco, float offset, float height)
{
    start_vco_impulse(vco->ring, offset).height = height;
}

void start_vco_base_impulse(t_zv_vco* vco, float offset)
{
    t_vco_impulse& slot = start_vco_impulse(vco->ring, offset);
    slot.height = slot.base_height;
}

// Samples since the master passed its period; negative while it has not.
float vco_master_excess(const t_zv_vco* vco)
{
    return vco->master_counter - vco->master_period.current;
}

// Restarts the master's count after a wrap; a wrap late by a sample or more is taken as 0.99 late. Answers
// the lateness the restart used.
float restart_vco_master(t_zv_vco* vco, float excess)
{
    if (excess >= 1.0f)
        excess = 0.99f;
    vco->master_counter = excess + 1.0f;
    return excess;
}

struct SyncedPulseGenerator : IntegratingGenerator
{
    static constexpr bool pulse = true;
    static constexpr bool synced = true;
    static constexpr float min_period = min_bounded_period;

    // At a wrap the slave's own edge sounds first when it came earlier; then its cycle restarts with the low
    // part (P - W) and the rise after it.
    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = vco_pulse_edge_offset(vco);
        const float excess = vco_master_excess(vco);
        if (excess < 0.0f)
        {
            if (offset >= 0.0f)
                start_vco_base_impulse(vco, offset);
            vco->master_counter += 1.0f;
            return integrate_vco_pulse(vco, carry, false);
        }
        if (offset >= 0.0f && offset > excess)
            start_vco_base_impulse(vco, offset);
        const float late = restart_vco_master(vco, excess);
        const bool rising = next_vco_impulse(vco->ring).base_height > 0.0f;
        const float low_part = vco->period.current - vco->pulse_samples.current;
        start_vco_base_impulse(vco, rising ? late : late - low_part);
        return integrate_vco_pulse(vco, carry, false);
    }
};

struct SyncedSawtoothGenerator : IntegratingGenerator
{
    static constexpr bool pulse = false;
    static constexpr bool synced = true;
    static constexpr float min_period = min_bounded_period;

    // The reset impulse's height takes the ramp from where it stands back to the top, so the next normal
    // reset falls one slave period after it.
    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = impulse_delay - carry.saw_phase * carry.slope_period;
        const float excess = vco_master_excess(vco);
        if (offset >= 0.0f && (excess < 0.0f || offset > excess))
        {
            start_vco_plain_impulse(vco, offset, 1.0f);
            carry.saw_phase += 1.0f;
        }
        if (excess < 0.0f)
            vco->master_counter += 1.0f;
        else
        {
            const float late = restart_vco_master(vco, excess);
            const float height = 1.0f - carry.saw_phase + (late - impulse_delay) * carry.saw_slope;
            start_vco_plain_impulse(vco, late, height);
            carry.saw_phase += height;
        }
        return integrate_vco_sawtooth(vco, carry);
    }
};

// Samples from now that need no control tick and in which no per-sample glide lands.
template <class Generator> int plain_vco_samples(const t_zv_vco* vco, int left)
{
    int plain = std::min(left, vco->control_counter);
    plain = std::min(plain, plain_ticks(vco->period));
    if constexpr (Generator::pulse)
        plain = std::min(plain, plain_ticks(vco->pulse_samples));
    if constexpr (Generator::synced)
        plain = std::min(plain, plain_ticks(vco->master_period));
    return std::max(plain, 0);
}

struct t_vco_block
{
    const t_vco_inputs& in;
    float* out;
    float sub;
    bool watch_gate;
};

// Such samples: the same steps as run_vco_controls and the generator's, with the glides' ticks as plain
// additions and the control count settled at the end.
template <class Generator>
void run_plain_vco_samples(t_zv_vco* vco, t_vco_carry& carry, const t_vco_block& block, int frame, int count)
{
    const float period_step = plain_step(vco->period);
    const float width_step = plain_step(vco->pulse_samples);
    const float master_step = plain_step(vco->master_period);
    for (int end = frame + count; frame < end; ++frame)
    {
        if (block.watch_gate && detectGateEdge(vco->gate_state, block.in.gate[frame]) == gate_rising)
            start_vco_pitch_envelope(vco);
        vco->period.current += period_step;
        if constexpr (Generator::pulse)
            vco->pulse_samples.current += width_step;
        if constexpr (Generator::synced)
            vco->master_period.current += master_step;
        block.out[frame] = Generator::step(vco, carry, block.sub);
    }
    take_plain_ticks(vco->period, vco->period.current, count);
    if constexpr (Generator::pulse)
        take_plain_ticks(vco->pulse_samples, vco->pulse_samples.current, count);
    if constexpr (Generator::synced)
        take_plain_ticks(vco->master_period, vco->master_period.current, count);
    vco->control_counter -= count;
}

// Every generator's block: nothing but one clearing while off, else the controls and the waveform per
// sample.
template <class Generator> void process_vco(t_module* record, int frames)
{
    t_zv_vco* vco = vco_of(record);
    float* out = module_get_output_buffer(record, 1);
    if (out == nullptr || frames <= 0)
        return;
    if (!vco_is_on(vco))
    {
        clear_vco_output(vco, out, frames);
        return;
    }
    vco->cleared_count = 0;
    const t_vco_inputs in{module_get_input_buffer(record, 1), module_get_input_buffer(record, 2),
                          module_get_input_buffer(record, 3), module_get_input_buffer(record, 4)};
    const float sub = vco->converters->sub_amount.value();
    t_vco_carry carry = take_vco_carry(vco);
    const bool watch_gate = vco->env_enabled != 0;
    for (int frame = 0; frame < frames;)
    {
        const int plain = plain_vco_samples<Generator>(vco, frames - frame);
        if (plain == 0)
        {
            run_vco_controls<Generator>(vco, in, frame, watch_gate);
            out[frame] = Generator::step(vco, carry, sub);
            ++frame;
            continue;
        }
        run_plain_vco_samples<Generator>(vco, carry, {in, out, sub, watch_gate}, frame, plain);
        frame += plain;
    }
    // Unwatched, the gate's state is what its last sample says.
    if (!watch_gate)
        detectGateEdge(vco->gate_state, in.gate[frames - 1]);
    Generator::finish(vco, carry, sub);
    keep_vco_carry(vco, carry);
}

// Uniform in [-0.9, 0.9] from the shared generator.
void process_vco_noise(t_module* record, int frames)
{
    t_zv_vco* vco = vco_of(record);
    float* out = module_get_output_buffer(record, 1);
    if (out == nullptr || frames <= 0)
        return;
    if (!vco_is_on(vco))
    {
        clear_vco_output(vco, out, frames);
        return;
    }
    vco->cleared_count = 0;
    for (int frame = 0; frame < frames; ++frame)
        out[frame] = 0.9f - static_cast<float>(shared_random_next()) * 5.4933316e-05f;
}

void start_vco_sine(t_zv_vco* vco)
{
    vco->sine_phase = 0.0f;
    if (vco->sync_on)
        vco->sub_phase = 0.0f;
    vco->integrator = 0.0f;
    vco->header.process = process_vco<SineGenerator>;
}

void start_vco_sawtooth(t_zv_vco* vco)
{
    if (vco->sync_on)
    {
        init_vco_ring_pulse_form(vco->ring);
        vco->master_counter = 0.0f;
    }
    else
    {
        init_vco_ring_sawtooth_form(vco->ring);
        update_vco_sub_heights(vco->ring, vco->converters->sub_amount.value());
    }
    vco->saw_phase = 0.5f;
    t_vco_carry carry = take_vco_carry(vco);
    take_vco_slope(vco, carry);
    keep_vco_carry(vco, carry);
    vco->integrator = 0.0f;
    vco->header.process =
        vco->sync_on ? process_vco<SyncedSawtoothGenerator> : process_vco<SawtoothGenerator>;
}

// The integrator starts at the pulse's mean so the waveform is centred from its first cycle.
void start_vco_pulse(t_zv_vco* vco)
{
    init_vco_ring_pulse_form(vco->ring);
    if (vco->sync_on)
        vco->master_counter = 0.0f;
    else
        update_vco_sub_heights(vco->ring, vco->converters->sub_amount.value());
    vco->integrator = vco->pulse_width.target + 0.5f * vco->converters->sub_amount.value();
    vco->header.process = vco->sync_on ? process_vco<SyncedPulseGenerator> : process_vco<PulseGenerator>;
}
} // namespace

void process_vco_synced_pulse(t_module* record, int frames)
{
    process_vco<SyncedPulseGenerator>(record, frames);
}

void choose_vco_generator(t_zv_vco* vco)
{
    switch (vco->wave_type)
    {
    case vco_sine:
        return start_vco_sine(vco);
    case vco_sawtooth:
        return start_vco_sawtooth(vco);
    case vco_pulse:
        return start_vco_pulse(vco);
    case vco_noise:
        vco->header.process = process_vco_noise;
        return;
    case vco_synced_pulse:
        vco->header.process = process_vco_synced_pulse;
        return;
    default:
        return;
    }
}
