#include "modules/voice_modulation/zv_vadsr2.h"

#include <algorithm>

#include <xmmintrin.h>

#include "modular/dsp/sample_runs.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "params/display_kind.h"

namespace
{
enum t_vadsr2_loop : int
{
    loop_off = 0,
    loop_attack_decay = 1,
    loop_whole = 2,
    loop_once = 3,
};

enum t_vadsr2_segment : int
{
    attack_segment = 0,
    decay_segment = 1,
    sustain_segment = 2,
    release_segment = 3,
    second_release_segment = 4,
    segment_count = 5,
};

constexpr float gate_threshold = 0.1f;
constexpr float retrigger_ramp_seconds = 0.001f;
constexpr float legato_hold = 0.95f;
constexpr uint32_t not_loaded_not_saved = parameter_not_loaded | parameter_not_saved;

// A message or a loaded state may store a time or level far outside its range; the value is kept, and the
// envelope is given it held within the declared range, where its segments stay finite.
template <class P> float held(const P& parameter)
{
    return std::min(std::max(parameter.value(), parameter.lowerBound), parameter.upperBound);
}

// How many samples from the first keep the gate on the side the envelope last saw.
int steady_gate(const float* gate, int count, bool on)
{
    return leading_run(
        gate, count, [](auto g) { return g > gate_threshold; }, on);
}

// `count` steps of the running segment, as the envelope takes them one at a time: towards the target from
// one side, a step never passing it, and once there (or from a value on neither side) the value stays on
// the target. The shape is fixed for the segment; four steps are taken at a time and kept while none of
// them started on the target, so that the loop tests for the landing once per four.
template <bool rising, bool curved> void step_towards(SegmentEnvelope& envelope, float* values, int count)
{
    const float target = envelope.target;
    const float step = envelope.step;
    const float aimDecay = envelope.aim * envelope.decay;
    const float decayMinusOne = envelope.decayMinusOne;
    const auto next = [&](float current)
    {
        const float moved = curved ? aimDecay - decayMinusOne * current : current + step;
        return rising ? std::min(moved, target) : std::max(moved, target);
    };
    const auto away = [&](float value) { return rising ? value < target : value > target; };
    // The same steps in the low lane: current x (1 - decay) + aim x decay rounds as the difference does,
    // and the target as the first operand of the min or max gives what std::min and std::max give.
    const __m128 lowTarget = _mm_set_ss(target);
    const __m128 lowStep = _mm_set_ss(curved ? aimDecay : step);
    const __m128 lowKeep = _mm_set_ss(-decayMinusOne);
    const __m128 targets = _mm_set1_ps(target);
    const auto nextLow = [&](__m128 current)
    {
        const __m128 moved = _mm_add_ss(curved ? _mm_mul_ss(current, lowKeep) : current, lowStep);
        return rising ? _mm_min_ss(lowTarget, moved) : _mm_max_ss(lowTarget, moved);
    };
    float current = envelope.current;
    int k = 0;
    __m128 c0 = _mm_set_ss(current);
    for (; k + 4 <= count; k += 4)
    {
        const __m128 c1 = nextLow(c0);
        const __m128 c2 = nextLow(c1);
        const __m128 c3 = nextLow(c2);
        const __m128 four = _mm_movelh_ps(_mm_unpacklo_ps(c0, c1), _mm_unpacklo_ps(c2, c3));
        if (_mm_movemask_ps(rising ? _mm_cmplt_ps(four, targets) : _mm_cmpgt_ps(four, targets)) != 0xF)
            break;
        _mm_storeu_ps(values + k, four);
        c0 = nextLow(c3);
    }
    current = _mm_cvtss_f32(c0);
    for (; k < count && away(current); ++k)
    {
        values[k] = current;
        current = next(current);
    }
    if (k < count)
    {
        values[k] = current;
        std::fill(values + k + 1, values + count, target);
        current = target;
    }
    envelope.current = current;
    envelope.samplesRemaining -= count;
}

// The samples from the first on that only step the running segment or hold a value under a gate as it was:
// the values SegmentEnvelope::stepSteady writes, without its tests per sample. Answers how many it took
// (maybe none).
int step_segment(SegmentEnvelope& envelope, const float* gate, float* values, int count)
{
    const bool gateOn = gate[0] > gate_threshold;
    if (envelope.startRampRunning || gateOn != (envelope.gateWasOn != 0) ||
        (envelope.active != 0) != (gateOn || envelope.freeRun != 0))
        return 0;
    if (envelope.samplesRemaining <= 0)
    {
        // Past the end of the segments, or at the sustain while the gate holds it, the value lands on the
        // target and stays.
        const bool holding =
            envelope.currentIndex < 0 || (gateOn && !envelope.freeRun && !envelope.hasLoop() &&
                                          envelope.currentIndex == envelope.sustainIndex);
        if (!holding)
            return 0;
        const int n = steady_gate(gate, count, gateOn);
        values[0] = envelope.current;
        std::fill(values + 1, values + n, envelope.target);
        envelope.current = envelope.target;
        return n;
    }
    const int n = std::min(steady_gate(gate, count, gateOn), static_cast<int>(envelope.samplesRemaining));
    const bool curved = envelope.straight == 0;
    if (envelope.current < envelope.target)
        curved ? step_towards<true, true>(envelope, values, n)
               : step_towards<true, false>(envelope, values, n);
    else
        curved ? step_towards<false, true>(envelope, values, n)
               : step_towards<false, false>(envelope, values, n);
    return n;
}
} // namespace

void ZvVadsr2Module::init(std::istream&)
{
    setStateVersion(2);
    envelope.setSampleRate(static_cast<float>(sampleRate));
    envelope.addSegment(1.0f, 1.0f, 0, false);
    envelope.addSegment(0.0f, 1.0f, 0, false);
    envelope.addSegment(0.0f, 1.0f, 0, true);
    envelope.addSegment(0.0f, 1.0f, 0, false);
    envelope.addSegment(0.0f, 1.0f, 0, false);
    envelope.startRampTime = retrigger_ramp_seconds;
    attack.init(Attack, 0.0001f, 30.0f, 0.1f, "attack", DisplayKind::Seconds);
    decay.init(Decay, 0.001f, 30.0f, 1.0f, "decay", DisplayKind::Seconds);
    sustain.init(Sustain, 0.0f, 1.0f, 1.0f, "sustain", DisplayKind::Plain);
    sustainTime.init(SustainTime, 0.1f, 1000.0f, 1000.0f, "sustain_time", DisplayKind::Seconds);
    releaseTime.init(Release, 0.001f, 30.0f, 0.1f, "release", DisplayKind::Seconds);
    ampMod.init(AmpMod, 0.0f, 8.0f, 0.0f, "amp_mod", DisplayKind::Position);
    attackMod.init(AttackMod, 0.0f, 8.0f, 0.0f, "attack_mod", DisplayKind::Position);
    linExp.init(LinExp, 1, "lin_exp", "Lin", "Exp", nullptr);
    linExpD.init(LinExpD, 1, "lin_expD", "Lin", "Exp", nullptr);
    linExpS.init(LinExpS, 1, "lin_expS", "Lin", "Exp", nullptr);
    linExpR.init(LinExpR, 1, "lin_expR", "Lin", "Exp", nullptr);
    legato.init(Legato, 0, "legato", "Off", "On", nullptr);
    freeRun.init(FreeRun, 0, "free_run", "Off", "On", nullptr);
    loop.init(Loop, 0, "loop", "Off", "AD", "ADR", "Once", nullptr);
    onOff.init(OnOff, 1, "on_off", "Off", "On", nullptr);
    linExpNotSaved.init(LinExpNotSaved, 1, "lin_exp_not_saved", "Lin", "Exp", nullptr);
    Parameter* listed[] = {&attack,  &decay,     &sustain, &sustainTime, &releaseTime,
                           &ampMod,  &attackMod, &linExp,  &linExpD,     &linExpS,
                           &linExpR, &legato,    &freeRun, &loop,        &onOff};
    for (Parameter* parameter : listed)
        registerParameter(parameter, 0);
    registerParameter(&linExpNotSaved, not_loaded_not_saved);
}

bool ZvVadsr2Module::looping() const
{
    const int mode = loop.getMidiValue();
    return mode == loop_attack_decay || mode == loop_whole;
}

bool ZvVadsr2Module::once() const
{
    return loop.getMidiValue() == loop_once;
}

void ZvVadsr2Module::applySustainTime()
{
    const bool timed = freeRun.getMidiValue() == 0 && !looping();
    envelope.setSegmentTime(sustain_segment, timed ? held(sustainTime) : 0.0f);
}

void ZvVadsr2Module::applyLoop()
{
    const int mode = loop.getMidiValue();
    if (mode == loop_attack_decay)
        envelope.setLoop(attack_segment, sustain_segment);
    else if (mode == loop_whole)
        envelope.setLoop(attack_segment, second_release_segment);
    else
        envelope.setLoop(-1, -1);
    applySustainTime();
    if (mode == loop_once)
    {
        envelope.setSegmentLevel(release_segment, 1.0f);
        envelope.setSegmentCurve(release_segment, linExp.getMidiValue());
        envelope.setSegmentTime(release_segment, held(attack));
        envelope.setSegmentTimeModulation(release_segment, held(attackMod));
    }
    else
    {
        envelope.setSegmentLevel(release_segment, 0.0f);
        envelope.setSegmentCurve(release_segment, linExpR.getMidiValue());
        envelope.setSegmentTime(release_segment, held(releaseTime));
        envelope.setSegmentTimeModulation(release_segment, 0.0f);
    }
    if (mode == loop_whole || mode == loop_once)
    {
        envelope.setSegmentCurve(second_release_segment, linExpR.getMidiValue());
        envelope.setSegmentTime(second_release_segment, held(releaseTime));
    }
    else
        envelope.setSegmentTime(second_release_segment, 0.0f);
}

void ZvVadsr2Module::setEveryCurve(int curve)
{
    for (int segment = 0; segment < segment_count; ++segment)
        envelope.setSegmentCurve(segment, curve);
}

void ZvVadsr2Module::parameterChanged(int id, int)
{
    switch (id)
    {
    case Attack:
        envelope.setSegmentTime(attack_segment, held(attack));
        if (once())
            envelope.setSegmentTime(release_segment, held(attack));
        break;
    case Decay:
        envelope.setSegmentTime(decay_segment, held(decay));
        break;
    case Sustain:
        envelope.setSegmentLevel(decay_segment, held(sustain));
        break;
    case SustainTime:
        if (!looping() && freeRun.getMidiValue() == 0)
            envelope.setSegmentTime(sustain_segment, held(sustainTime));
        break;
    case Release:
        envelope.setSegmentTime(once() ? second_release_segment : release_segment, held(releaseTime));
        // Looping over all five segments, the gate's fall starts the second release.
        if (loop.getMidiValue() == loop_whole)
            envelope.setSegmentTime(second_release_segment, held(releaseTime));
        break;
    case AmpMod:
        for (int segment : {attack_segment, decay_segment, release_segment})
            envelope.setSegmentLevelModulation(segment, held(ampMod));
        break;
    case AttackMod:
        envelope.setSegmentTimeModulation(attack_segment, held(attackMod));
        if (once())
            envelope.setSegmentTimeModulation(release_segment, held(attackMod));
        break;
    case LinExp:
        if (getStateVersion() > 1)
        {
            envelope.setSegmentCurve(attack_segment, linExp.getMidiValue());
            if (once())
                envelope.setSegmentCurve(release_segment, linExp.getMidiValue());
            break;
        }
        setEveryCurve(linExp.getMidiValue());
        for (EnvelopeCurveParameter* curve : {&linExpD, &linExpS, &linExpR})
        {
            curve->setMidiValue(linExp.getMidiValue());
            notifyParameterChanged(curve);
        }
        break;
    case LinExpD:
        envelope.setSegmentCurve(decay_segment, linExpD.getMidiValue());
        break;
    case LinExpS:
        envelope.setSegmentCurve(sustain_segment, linExpS.getMidiValue());
        break;
    case LinExpR:
        envelope.setSegmentCurve(once() ? second_release_segment : release_segment, linExpR.getMidiValue());
        if (loop.getMidiValue() == loop_whole)
            envelope.setSegmentCurve(second_release_segment, linExpR.getMidiValue());
        break;
    case LinExpNotSaved:
        setEveryCurve(linExpNotSaved.getMidiValue());
        for (EnvelopeCurveParameter* curve : {&linExp, &linExpD, &linExpS, &linExpR})
        {
            curve->setMidiValue(linExpNotSaved.getMidiValue());
            notifyParameterChanged(curve);
        }
        break;
    case Legato:
        envelope.startRampEnabled = legato.getMidiValue() == 0 ? 1 : 0;
        break;
    case FreeRun:
        envelope.freeRun = freeRun.getMidiValue() == 1 ? 1 : 0;
        applySustainTime();
        break;
    case Loop:
        applyLoop();
        break;
    default:
        break;
    }
}

void ZvVadsr2Module::process(int frames)
{
    if (frames <= 0)
        return;
    if (onOff.getMidiValue() == 0)
    {
        processOff(frames);
        return;
    }
    const float* gate = getInputBuffer(Gate);
    const float* velocity = getInputBuffer(Velocity);
    float* out[] = {getOutputBuffer(Envelope1), getOutputBuffer(Envelope2), getOutputBuffer(Envelope3)};
    if (gate == nullptr || velocity == nullptr || out[0] == nullptr || out[1] == nullptr || out[2] == nullptr)
        return;
    const bool withLegato = legato.getMidiValue() != 0;
    for (int i = 0; i < frames; ++i)
    {
        if (!withLegato)
        {
            // Samples of a steady gate inside a segment or at a held value only step the envelope.
            const int steps = step_segment(envelope, gate + i, out[0] + i, frames - i);
            if (steps > 0)
            {
                legatoGate = gate[i + steps - 1];
                i += steps - 1;
                continue;
            }
        }
        float g = gate[i];
        if (withLegato)
        {
            g = std::min(g + legatoGate, 1.0f);
            legatoGate = legato_hold * g;
            if (legatoGate < gate_threshold)
                legatoGate = 0.0f;
        }
        else
            legatoGate = g;
        const bool gateOn = g > gate_threshold;
        const float m = velocity[i] - 0.5f;
        envelope.handleGate(gateOn, m);
        out[0][i] = envelope.current;
        envelope.advance(gateOn, m);
    }
    // The other two outputs carry the same envelope; one that nothing reads is not written.
    for (int k : {2, 3})
        if (isOutputConnected(k))
            std::copy(out[0], out[0] + frames, out[k - 1]);
    // Silence lets the voice stop only once the segments have ended, and lets a switched-off envelope skip
    // clearing a block already clear; while a segment runs, the block is taken as sounding.
    int zeros = 0;
    if (envelope.currentIndex < 0)
        for (int i = 0; i < frames; ++i)
            zeros += out[0][i] == 0.0f ? 1 : 0;
    silent = zeros == frames;
    silentFrames = silent ? frames : 0;
}

void ZvVadsr2Module::processOff(int frames)
{
    const float* gate = getInputBuffer(Gate);
    float* out[] = {getOutputBuffer(Envelope1), getOutputBuffer(Envelope2), getOutputBuffer(Envelope3)};
    if (gate == nullptr || out[0] == nullptr || out[1] == nullptr || out[2] == nullptr)
        return;
    if (!(silent && silentFrames >= frames))
        std::fill(out[0], out[0] + frames, 0.0f);
    bool anyGate = false;
    for (int i = 0; i < frames; ++i)
    {
        const bool on = gate[i] > gate_threshold;
        out[1][i] = on ? 1.0f : 0.0f;
        out[2][i] = 1.0f;
        anyGate = anyGate || on;
    }
    silent = !anyGate;
    silentFrames = anyGate ? 0 : frames;
}

void ZvVadsr2Module::reset()
{
    envelope.reset();
    silent = false;
    silentFrames = 0;
    legatoGate = 0.0f;
}

int ZvVadsr2Module::getCapability(int code)
{
    return code == can_stop_voice && envelope.currentIndex < 0 && silent ? 1 : 0;
}
