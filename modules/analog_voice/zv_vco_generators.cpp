#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/dsp/float_steps.h"
#include "modular/dsp/gate_edge.h"
#include "modular/dsp/shared_random.h"
#include "modular/records/ports.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/plain_glide.h"
#include "modules/analog_voice/zv_vco_state.h"

namespace
{
constexpr float min_bounded_period = 4.0f;
constexpr float min_master_period = 5.0f;
constexpr float min_width = 2.0f;
// The plain sawtooth leaks faster; the pulses and the synchronised sawtooth keep the slow leak.
constexpr float saw_leak = 0.9995f;
constexpr float slow_leak = 0.999995f;
// The impulse's centre lies this many samples after its start.
constexpr float impulse_delay = 13.0f;
// An integrator this close to zero has long been silent; flushing keeps it out of the denormal range.
constexpr float silent_integrator = 1.0e-20f;

// What each sample hands to the next: kept in registers for a block rather than in the record, where every
// write of an output sample would make the compiler read them back. The per-sample glides' current values
// live here too while the block runs; the record has them back around each control tick.
struct t_vco_carry
{
    float integrator;
    float saw_phase;
    float saw_slope;
    float slope_period;
    float period_reciprocal;
    float reciprocal_of;
    float period;
    float pulse_samples;
    float master_period;
    // The record's silent_samples: counted by the sawtooth generators, which never read a position.
    int32_t silent;
};

void take_vco_glides(const t_zv_vco* vco, t_vco_carry& carry)
{
    carry.period = vco->period.current;
    carry.pulse_samples = vco->pulse_samples.current;
    carry.master_period = vco->master_period.current;
}

void keep_vco_glides(t_zv_vco* vco, const t_vco_carry& carry)
{
    vco->period.current = carry.period;
    vco->pulse_samples.current = carry.pulse_samples;
    vco->master_period.current = carry.master_period;
}

t_vco_carry take_vco_carry(const t_zv_vco* vco)
{
    return {vco->integrator,
            vco->saw_phase,
            vco->saw_slope,
            vco->slope_period,
            vco->period_reciprocal,
            vco->reciprocal_of,
            vco->period.current,
            vco->pulse_samples.current,
            vco->master_period.current,
            vco->silent_samples};
}

void keep_vco_carry(t_zv_vco* vco, const t_vco_carry& carry)
{
    vco->silent_samples = carry.silent;
    vco->integrator = carry.integrator;
    vco->saw_phase = carry.saw_phase;
    vco->saw_slope = carry.saw_slope;
    vco->slope_period = carry.slope_period;
    vco->period_reciprocal = carry.period_reciprocal;
    vco->reciprocal_of = carry.reciprocal_of;
    keep_vco_glides(vco, carry);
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

// Where a generator writes this block: null, with nothing to do, without an output or while the module is
// off (the output then cleared once).
float* vco_block_output(t_module* record, int frames)
{
    t_zv_vco* vco = zv_vco_of(record);
    float* out = module_get_output_buffer(record, zv_vco_out_signal);
    if (out == nullptr || frames <= 0)
        return nullptr;
    if (!vco_is_on(vco))
    {
        clear_vco_output(vco, out, frames);
        return nullptr;
    }
    vco->cleared_count = 0;
    return out;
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

float vco_period_reciprocal(t_vco_carry& carry)
{
    if (carry.period != carry.reciprocal_of)
    {
        carry.reciprocal_of = carry.period;
        carry.period_reciprocal = 1.0f / carry.period;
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
    static constexpr bool integrating = false;
    static constexpr bool silent_stretches = false;
    static constexpr float min_period = vco_min_sine_period;

    static float step(t_zv_vco* vco, t_vco_carry& carry, float sub)
    {
        const float step = vco_period_reciprocal(carry);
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

// The sine writes its samples as they come; the other generators write what enters their leaky integrator,
// which then runs over the block at once.
void integrate_vco_block(float* samples, int frames, float leak, float& integrator);

// Every integrating generator ends its block the same way.
struct IntegratingGenerator
{
    static constexpr bool integrating = true;
    static constexpr bool silent_stretches = false;

    static void finish(t_zv_vco*, t_vco_carry& carry, float)
    {
        if (std::fabs(carry.integrator) < silent_integrator)
            carry.integrator = 0.0f;
    }
};

void take_vco_slope(t_vco_carry& carry)
{
    carry.slope_period = carry.period;
    carry.saw_slope = -vco_period_reciprocal(carry);
}

// A new slot becomes the current one: the silent samples counted belonged to the one before, whose
// position nothing reads any more (a start sets it afresh).
t_vco_impulse& start_vco_sawtooth_impulse(t_zv_vco* vco, t_vco_carry& carry, float offset)
{
    carry.silent = 0;
    return start_vco_impulse(vco->ring, offset);
}

// The slope, taken from the period in use, ramps the integrator down between the resets.
float excite_vco_sawtooth(t_zv_vco* vco, t_vco_carry& carry)
{
    take_vco_slope(carry);
    const float sum = read_vco_impulses(vco->ring, vco->sinc, true, &carry.silent) + carry.saw_slope;
    carry.saw_phase += carry.saw_slope;
    return sum;
}

struct SawtoothGenerator : IntegratingGenerator
{
    static constexpr bool pulse = false;
    static constexpr bool synced = false;
    static constexpr bool silent_stretches = true;
    static constexpr float min_period = min_bounded_period;
    static constexpr float leak = saw_leak;

    // Resets are scheduled 13 samples ahead, where their impulses are centred. The phase runs down at the
    // slope of the previous sample, so it reaches 0 after phase x that sample's period.
    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = impulse_delay - carry.saw_phase * carry.slope_period;
        if (offset >= 0.0f)
        {
            start_vco_sawtooth_impulse(vco, carry, offset);
            carry.saw_phase += 1.0f;
        }
        return excite_vco_sawtooth(vco, carry);
    }
};

// The largest phase at which the sawtooth's reset is due: the phase x the period (as a float product) at or
// below the 13 samples of the impulse's delay.
float find_vco_reset_phase(float period)
{
    float phase = impulse_delay / period;
    while (phase > 0.0f && !(phase * period <= impulse_delay))
        phase = std::nextafter(phase, -INFINITY);
    while (std::nextafter(phase, INFINITY) * period <= impulse_delay)
        phase = std::nextafter(phase, INFINITY);
    return phase;
}

uint32_t vco_float_bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Adds a negative `step` to a positive `x` up to `count` times as x = x + step in float, stopping after the
// first sum at or below `lowest`; answers the sums made. Inside a binade every sum after the first there
// moves x by the same whole number of float steps (a tie rounds to an even multiple, which every later sum
// keeps), so a stretch of sums that stays a float step above the binade's bottom is one multiplication on
// the bit pattern.
int take_vco_phase_steps(float& x, float step, float lowest, int count)
{
    constexpr uint32_t exponent_bits = 0x7f800000u;
    int taken = 0;
    while (taken < count)
    {
        const float before = x;
        x = before + step;
        ++taken;
        if (x <= lowest || taken == count)
            return taken;
        if (x == before || x != x)
            return count;
        const uint32_t at = vco_float_bits(x);
        const uint32_t bottom = at & exponent_bits;
        const uint32_t next = vco_float_bits(x + step);
        if (!(x > 0.0f) || bottom == 0u || bottom == exponent_bits || (next & exponent_bits) != bottom ||
            next >= at)
            continue;
        const uint32_t stride = at - next;
        // The fewest of the sums left, those that stay above the binade's bottom and those up to the first
        // at or below the floor; each bound is divided out only where it is the one reached.
        uint32_t steps = static_cast<uint32_t>(count - taken);
        const uint32_t room = at - bottom - 1u;
        if (uint64_t{steps} * stride > room)
            steps = room / stride;
        const uint32_t floor_bits = vco_float_bits(lowest);
        if (lowest > 0.0f && floor_bits >= bottom && uint64_t{steps} * stride >= at - floor_bits)
            steps = (at - floor_bits + stride - 1u) / stride;
        const uint32_t reached = at - steps * stride;
        std::memcpy(&x, &reached, sizeof x);
        taken += static_cast<int>(steps);
        if (x <= lowest)
            return taken;
    }
    return taken;
}

float vco_reset_phase(t_zv_vco* vco, float period)
{
    if (vco->reset_phase_of != period)
    {
        vco->reset_phase_of = period;
        vco->reset_phase = find_vco_reset_phase(period);
    }
    return vco->reset_phase;
}

void fill_vco_samples(float* out, int count, float value)
{
    const __m128 four = _mm_set1_ps(value);
    int k = 0;
    for (; k + 4 <= count; k += 4)
        _mm_storeu_ps(out + k, four);
    for (; k < count; ++k)
        out[k] = value;
}

// The plain sawtooth's period, slope and phase in registers for a stretch of samples.
struct t_vco_ramp
{
    float period;
    float phase;
    float slope_period;
    float reciprocal_of;
    float reciprocal;

    explicit t_vco_ramp(const t_vco_carry& carry)
        : period(carry.period), phase(carry.saw_phase), slope_period(carry.slope_period),
          reciprocal_of(carry.reciprocal_of), reciprocal(carry.period_reciprocal)
    {
    }

    // As SawtoothGenerator::step: the reset is due once the phase has run down to 13 samples' worth.
    bool reset_due() const { return impulse_delay - phase * slope_period >= 0.0f; }

    // The period's plain tick and the slope taken from it: the sample's slope.
    float take_slope(float period_step)
    {
        period += period_step;
        if (period != reciprocal_of)
        {
            reciprocal_of = period;
            reciprocal = 1.0f / period;
        }
        slope_period = period;
        return -reciprocal;
    }

    void keep(t_vco_carry& carry, int done) const
    {
        carry.period = period;
        carry.saw_phase = phase;
        carry.slope_period = slope_period;
        carry.reciprocal_of = reciprocal_of;
        carry.period_reciprocal = reciprocal;
        if (done > 0)
            carry.saw_slope = -reciprocal;
    }
};

// The plain sawtooth's samples from here while no impulse sounds and no reset is due: each is the slope
// alone, as SawtoothGenerator::step would give. With the period standing, the slope stands too and the
// phase's sums of it are taken at once, exactly as one at a time. Answers the samples done.
int run_vco_silence(t_zv_vco* vco, t_vco_carry& carry, float* out, int count, float period_step)
{
    if (count <= 0 || current_vco_impulse(vco->ring).active)
        return 0;
    t_vco_ramp ramp(carry);
    int done = 0;
    for (; done < count && !ramp.reset_due(); ++done)
    {
        const float slope = ramp.take_slope(period_step);
        out[done] = slope;
        ramp.phase += slope;
        if (period_step == 0.0f && done + 1 < count && !ramp.reset_due())
        {
            // Standing: the sums of the slope stop after the first one at or below the reset phase.
            const int sums =
                take_vco_phase_steps(ramp.phase, slope, vco_reset_phase(vco, ramp.period), count - done - 1);
            fill_vco_samples(out + done + 1, sums, slope);
            done += sums;
        }
    }
    ramp.keep(carry, done);
    carry.silent += done;
    return done;
}

// Samples a slot read from `index` on sounds before it passes the table's end.
int vco_samples_to_table_end(int32_t index)
{
    const int32_t left = vco_sinc_size - 1 - index;
    return left > 0 ? (left + vco_sinc_steps - 1) / vco_sinc_steps : 0;
}

// One sounding slot read from `index` (at the table or inside it) on, under a standing period: the slope
// stands, and the reset is due once the phase has run down to the period's reset phase, which the product
// test of t_vco_ramp::reset_due gives for exactly those phases. Stops there, at the table's end or after
// `count` samples; answers the samples done.
int read_vco_standing_slot(t_vco_impulse& slot, const float* table, float slope, float reset_phase,
                           float& phase, float* out, int count)
{
    const float fraction = slot.fraction;
    const float height = slot.height;
    int32_t index = slot.index;
    float position = slot.position;
    const int end = std::min(count, vco_samples_to_table_end(index));
    int done = 0;
    for (; done < end && !(phase <= reset_phase); ++done)
    {
        out[done] = (table[index + 1] * fraction + table[index] * (1.0f - fraction)) * height + slope;
        index += vco_sinc_steps;
        position += 1.0f;
        phase += slope;
    }
    slot.index = index;
    slot.position = position;
    return done;
}

// The plain sawtooth's samples from here while its current slot alone sounds, short of the table's end, and
// no reset is due: the slot's contribution plus the slope, as SawtoothGenerator::step would give, with the
// slot's read position in registers. Once a sample has taken the standing period's slope, the rest run
// without the period's tick or the product test. Answers the samples done.
int run_vco_sounding(t_zv_vco* vco, t_vco_carry& carry, float* out, int count, float period_step)
{
    t_vco_impulse& slot = current_vco_impulse(vco->ring);
    if (!slot.active || vco->ring.slots[(vco->ring.current - 1) & vco_ring_mask].active)
        return 0;
    const float* table = vco->sinc;
    const float fraction = slot.fraction;
    const float height = slot.height;
    int32_t index = slot.index;
    float position = slot.position;
    t_vco_ramp ramp(carry);
    int done = 0;
    for (; done < count && index < vco_sinc_size - 1 && !ramp.reset_due(); ++done)
    {
        const float slope = ramp.take_slope(period_step);
        const float contribution =
            index >= 0 ? (table[index + 1] * fraction + table[index] * (1.0f - fraction)) * height : 0.0f;
        index += vco_sinc_steps;
        position += 1.0f;
        out[done] = contribution + slope;
        ramp.phase += slope;
        if (period_step == 0.0f && index >= 0)
        {
            slot.index = index;
            slot.position = position;
            ++done;
            done += read_vco_standing_slot(slot, table, slope, vco_reset_phase(vco, ramp.period), ramp.phase,
                                           out + done, count - done);
            ramp.keep(carry, done);
            return done;
        }
    }
    slot.index = index;
    slot.position = position;
    ramp.keep(carry, done);
    return done;
}

// Samples past the moment the current slot's edge asks for the next one: P - W after a rising step, W after
// a falling one.
float vco_pulse_edge_offset(t_zv_vco* vco, const t_vco_carry& carry)
{
    const t_vco_impulse& current = current_vco_impulse(vco->ring);
    const float interval =
        current.kind == vco_rising_edge ? carry.period - carry.pulse_samples : carry.pulse_samples;
    return current.position - interval;
}

struct PulseGenerator : IntegratingGenerator
{
    static constexpr bool pulse = true;
    static constexpr bool synced = false;
    static constexpr float min_period = min_bounded_period;
    static constexpr float leak = slow_leak;

    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = vco_pulse_edge_offset(vco, carry);
        if (offset >= 0.0f)
            start_vco_impulse(vco->ring, offset);
        return read_vco_impulses(vco->ring, vco->sinc, true, nullptr);
    }
};

// Edges of the synchronised generators carry the plain heights, without the sub.
void start_vco_base_impulse(t_zv_vco* vco, float offset)
{
    t_vco_impulse& slot = start_vco_impulse(vco->ring, offset);
    slot.height = slot.base_height;
}

// Samples since the master passed its period; negative while it has not.
float vco_master_excess(const t_zv_vco* vco, const t_vco_carry& carry)
{
    return vco->master_counter - carry.master_period;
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

// The synchronised pulse may start a slot before the table (a restart late - (P - W)), so a silent current
// slot does not end the walk.
struct SyncedPulseGenerator : IntegratingGenerator
{
    static constexpr bool pulse = true;
    static constexpr bool synced = true;
    static constexpr float min_period = min_bounded_period;
    static constexpr float leak = slow_leak;

    // At a wrap the slave's own edge sounds first when it came earlier; then its cycle restarts with the low
    // part (P - W) and the rise after it.
    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = vco_pulse_edge_offset(vco, carry);
        const float excess = vco_master_excess(vco, carry);
        if (excess < 0.0f)
        {
            if (offset >= 0.0f)
                start_vco_base_impulse(vco, offset);
            vco->master_counter += 1.0f;
            return read_vco_impulses(vco->ring, vco->sinc, false, nullptr);
        }
        if (offset >= 0.0f && offset > excess)
            start_vco_base_impulse(vco, offset);
        const float late = restart_vco_master(vco, excess);
        const bool rising = next_vco_impulse(vco->ring).base_height > 0.0f;
        const float low_part = carry.period - carry.pulse_samples;
        start_vco_base_impulse(vco, rising ? late : late - low_part);
        return read_vco_impulses(vco->ring, vco->sinc, false, nullptr);
    }
};

struct SyncedSawtoothGenerator : IntegratingGenerator
{
    static constexpr bool pulse = false;
    static constexpr bool synced = true;
    static constexpr float min_period = min_bounded_period;
    static constexpr float leak = slow_leak;

    // The reset impulse's height takes the ramp from where it stands back to the top, so the next normal
    // reset falls one slave period after it.
    static float step(t_zv_vco* vco, t_vco_carry& carry, float)
    {
        const float offset = impulse_delay - carry.saw_phase * carry.slope_period;
        const float excess = vco_master_excess(vco, carry);
        if (offset >= 0.0f && (excess < 0.0f || offset > excess))
        {
            start_vco_sawtooth_impulse(vco, carry, offset).height = 1.0f;
            carry.saw_phase += 1.0f;
        }
        if (excess < 0.0f)
            vco->master_counter += 1.0f;
        else
        {
            const float late = restart_vco_master(vco, excess);
            const float height = 1.0f - carry.saw_phase + (late - impulse_delay) * carry.saw_slope;
            start_vco_sawtooth_impulse(vco, carry, late).height = height;
            carry.saw_phase += height;
        }
        return excite_vco_sawtooth(vco, carry);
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
        if constexpr (Generator::silent_stretches)
            if (!block.watch_gate)
            {
                frame += run_vco_silence(vco, carry, block.out + frame, end - frame, period_step);
                if (frame < end)
                    frame += run_vco_sounding(vco, carry, block.out + frame, end - frame, period_step);
                if (frame == end)
                    break;
            }
        if (block.watch_gate && detectGateEdge(vco->gate_state, block.in.gate[frame]) == gate_rising)
            start_vco_pitch_envelope(vco);
        carry.period += period_step;
        if constexpr (Generator::pulse)
            carry.pulse_samples += width_step;
        if constexpr (Generator::synced)
            carry.master_period += master_step;
        block.out[frame] = Generator::step(vco, carry, block.sub);
    }
    take_plain_ticks(vco->period, carry.period, count);
    if constexpr (Generator::pulse)
        take_plain_ticks(vco->pulse_samples, carry.pulse_samples, count);
    if constexpr (Generator::synced)
        take_plain_ticks(vco->master_period, carry.master_period, count);
    vco->control_counter -= count;
}

// Every generator's block: nothing but one clearing while off, else the controls and the waveform per
// sample.
template <class Generator> void process_vco(t_module* record, int frames)
{
    float* out = vco_block_output(record, frames);
    if (out == nullptr)
        return;
    t_zv_vco* vco = zv_vco_of(record);
    const t_vco_inputs in{
        module_get_input_buffer(record, zv_vco_in_gate), module_get_input_buffer(record, zv_vco_in_fm1),
        module_get_input_buffer(record, zv_vco_in_fm2), module_get_input_buffer(record, zv_vco_in_pwm)};
    const float sub = vco->converters->sub_amount.value();
    t_vco_carry carry = take_vco_carry(vco);
    const bool watch_gate = vco->env_enabled != 0;
    for (int frame = 0; frame < frames;)
    {
        const int plain = plain_vco_samples<Generator>(vco, frames - frame);
        if (plain == 0)
        {
            keep_vco_glides(vco, carry);
            run_vco_controls<Generator>(vco, in, frame, watch_gate);
            take_vco_glides(vco, carry);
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
    if constexpr (Generator::integrating)
        integrate_vco_block(out, frames, Generator::leak, carry.integrator);
    Generator::finish(vco, carry, sub);
    keep_vco_carry(vco, carry);
}

// Lane j of four samples: x_j + L x_(j-1), then that plus L^2 times itself two lanes back, so the sum of the
// four inputs up to it weighted by powers of the leak L.
__m128 sum_vco_lanes(__m128 inputs, __m128 by_one, __m128 by_two)
{
    inputs =
        _mm_add_ps(inputs, _mm_mul_ps(by_one, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(inputs), 4))));
    return _mm_add_ps(inputs,
                      _mm_mul_ps(by_two, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(inputs), 8))));
}

__m128 last_vco_lane(__m128 lanes)
{
    return _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(3, 3, 3, 3));
}

// Eight samples at a time: the weighted sums within each four, the upper four taking in the lower's last by
// L^1..L^4, and the integrator before the eight coming in by L^1..L^8. It rounds otherwise than one sample
// at a time, by about a float step of the integrator, with one product and one sum in the chain per eight
// samples instead of per sample.
void integrate_vco_block(float* samples, int frames, float leak, float& integrator)
{
    float powers[9] = {1.0f};
    double power = 1.0;
    for (int p = 1; p <= 8; ++p)
        powers[p] = static_cast<float>(power *= leak);
    const __m128 by_one = _mm_set1_ps(powers[1]);
    const __m128 by_two = _mm_set1_ps(powers[2]);
    const __m128 low_powers = _mm_loadu_ps(powers + 1);
    const __m128 high_powers = _mm_loadu_ps(powers + 5);
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 last = _mm_set1_ps(integrator);
    int k = 0;
    for (; k + 8 <= frames; k += 8)
    {
        const __m128 low = sum_vco_lanes(_mm_loadu_ps(samples + k), by_one, by_two);
        __m128 high = sum_vco_lanes(_mm_loadu_ps(samples + k + 4), by_one, by_two);
        high = _mm_add_ps(high, _mm_mul_ps(low_powers, last_vco_lane(low)));
        const __m128 low_out = _mm_add_ps(low, _mm_mul_ps(low_powers, last));
        const __m128 high_out = _mm_add_ps(high, _mm_mul_ps(high_powers, last));
        last = last_vco_lane(high_out);
        _mm_storeu_ps(samples + k, _mm_xor_ps(low_out, sign));
        _mm_storeu_ps(samples + k + 4, _mm_xor_ps(high_out, sign));
    }
    float value = _mm_cvtss_f32(last);
    for (; k < frames; ++k)
    {
        value = value * leak + samples[k];
        samples[k] = -value;
    }
    integrator = value;
}

// Uniform in [-0.9, 0.9] from the shared generator.
void process_vco_noise(t_module* record, int frames)
{
    float* out = vco_block_output(record, frames);
    for (int frame = 0; out != nullptr && frame < frames; ++frame)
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
    take_vco_slope(carry);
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

void start_vco_afresh(t_zv_vco* vco)
{
    vco->silent_samples = 0;
    vco->saw_phase = 0.0f;
    vco->sine_phase = 0.0f;
    vco->sub_phase = 0.0f;
    vco->master_counter = 0.0f;
    vco->gate_state = 0;
    vco->control_counter = 0;
    if (vco->wave_type != vco_synced_pulse)
        return choose_vco_generator(vco);
    start_vco_pulse(vco);
    vco->header.process = process_vco_synced_pulse;
}

void choose_vco_generator(t_zv_vco* vco)
{
    if (vco->silent_samples > 0)
        add_until_above(current_vco_impulse(vco->ring).position, 1.0f, INFINITY, vco->silent_samples);
    vco->silent_samples = 0;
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
