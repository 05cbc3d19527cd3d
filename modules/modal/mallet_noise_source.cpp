/*
 * Produces a noise burst for each gate and adds it to the audio input. process works in short
 * control periods: at the start of each it reads pitch and LFO, computes a level target and a draw
 * probability, and aims the two filter stages. Then, frame by frame, a random generator feeds a
 * held value through both stages, scaled by the level ramp and the level envelope. What the last
 * strike left in levelScale, lastVelocityFactor and lastPitch decides how a repeated note starts.
 * init must run first, since the periods, the filter limits and the parameter table depend on the
 * rate.
 */
#include "modules/modal/mallet_noise_source.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"

namespace
{
constexpr float no_limit = 1.7e38f;
// Takes the place of 1 / (2 Q) for a section with Q of about 0.7071.
constexpr float butterworth = 0.70710355f;

// One row of defaults and limits. init gives row k the id k + 1, so the rows must stay in the
// order of Param.
struct t_noise_parameter
{
    const char* name;
    float value;
    float min;
    float max;
};

// By id from 1; the cutoff's maximum is set from the rate at init.
const t_noise_parameter noise_parameters[MalletNoiseSource::parameterCount] = {
    {"OnOff", 1.0f, 0.0f, 1.0f},
    {"Volume", 1.0f, 0.0f, no_limit},
    {"VolumePitchMod", 0.0f, -no_limit, no_limit},
    {"VolumeVelMod", 0.0f, -no_limit, no_limit},
    {"VolumeLfoMod", 0.0f, -no_limit, no_limit},
    {"Density", 1000.0f, 0.0f, no_limit},
    {"DensityEnvMod", 0.0f, -no_limit, no_limit},
    {"DensityPitchMod", 0.0f, -no_limit, no_limit},
    {"DensityVelMod", 0.0f, -no_limit, no_limit},
    {"DensityLfoMod", 0.0f, -no_limit, no_limit},
    {"FilterType", 0.0f, -no_limit, no_limit},
    {"FilterCutoff", 1000.0f, 5.9604645e-8f, no_limit},
    {"FilterQ", 0.70711f, 5.9604645e-8f, no_limit},
    {"FilterWidth", 1.0f, 0.0f, no_limit},
    {"FilterEnvMod", 0.0f, -no_limit, no_limit},
    {"FilterPitchMod", 0.0f, -no_limit, no_limit},
    {"FilterVelMod", 0.0f, -no_limit, no_limit},
    {"FilterLfoMod", 0.0f, -no_limit, no_limit},
    {"MixVolume", 1.0f, 0.0f, no_limit},
    {"Delay", 0.2f, 0.0f, no_limit},
    {"A", 0.2f, 0.0f, no_limit},
    {"D", 0.2f, 0.0f, no_limit},
    {"S", 1.0f, 0.0f, no_limit},
    {"R", 0.2f, 0.0f, no_limit},
};

// Four segments from level 0: one that stays at 0, a rise to 1, one whose level the sustain
// parameter sets, and a return to 0. Both envelopes share this layout and differ only in the curve
// flag.
void build_envelope(SegmentEnvelope& envelope, float rate, bool curvedLevel)
{
    const int curved = curvedLevel ? 1 : 0;
    envelope.setSampleRate(rate);
    envelope.startLevel = 0.0f;
    envelope.addSegment(0.0f, 0.0f, curved, false);
    envelope.addSegment(1.0f, 0.2f, 0, false);
    envelope.addSegment(1.0f, 2.0f, curved, true);
    envelope.addSegment(0.0f, 2.2f, curved, false);
}
} // namespace

void MalletNoiseSource::init(std::istream&)
{
    const float rate = static_cast<float>(sampleRate);
    // Below 1000 Hz a period of no samples would never advance the run: one sample is the shortest period.
    controlPeriod = std::max(1, static_cast<int>(sampleRate / 1000));
    // Keeps the draw rate near 44100 at higher rates: at 96000 each draw is held for 2 frames and
    // noiseRate is 48000.
    holdLength = std::max(1, static_cast<int>(sampleRate / 44100));
    noiseRate = rate / static_cast<float>(holdLength);
    holdCounter = 0;
    heldValue = 0.0f;
    randomState = static_cast<uint32_t>(std::time(nullptr));
    gateMemo = false;
    // Far from any likely pitch, so the first strike is not taken for a repeat.
    lastPitch = 10000.0f;
    lastVelocityFactor = 1.0f;
    levelScale = 1.0f;
    levelRamp.setNow(0.0f, controlPeriod);
    firstStage.init(rate);
    secondStage.init(rate);
    splitInput = 1;
    build_envelope(modulationEnvelope, rate, false);
    build_envelope(levelEnvelope, rate, true);
    for (int k = 0; k < parameterCount; ++k)
    {
        DirectParameter& p = parameters[k];
        p.id = k + 1;
        p.name = noise_parameters[k].name;
        p.value = noise_parameters[k].value;
        p.min = noise_parameters[k].min;
        p.max = noise_parameters[k].max;
    }
    // Must come after the loop that copies the table and before updateFilter, which clamps to it.
    // At 44100 the limit is 20286 Hz.
    parameters[filter_cutoff - 1].max = 0.46f * rate;
    for (DirectParameter& p : parameters)
        registerParameter(&p, 0);
    updateFilter(0.0f, 0.0f, 0.0f, 0.0f, false);
}

void MalletNoiseSource::parameterChanged(int id, int)
{
    // Other parameters need no action here: process and updateFilter read them through value() as
    // they run.
    switch (id)
    {
    case delay:
    case attack:
    case decay:
    case release_time:
        for (SegmentEnvelope* envelope : {&modulationEnvelope, &levelEnvelope})
            envelope->setSegmentTime(id - delay, value(id));
        break;
    case sustain:
        modulationEnvelope.setSegmentLevel(2, value(sustain));
        levelEnvelope.setSegmentLevel(2, value(sustain));
        break;
    case on_off:
        // Switching either way clears envelopes, held value and filters, so nothing of an old
        // burst returns when the source is switched on again.
        reset();
        break;
    default:
        break;
    }
}

// The random state and the memory of the last strike (levelScale, lastPitch, lastVelocityFactor,
// gateMemo) are kept.
void MalletNoiseSource::reset()
{
    StandardModule::reset();
    modulationEnvelope.reset();
    levelEnvelope.reset();
    levelRamp.snapToTarget();
    firstStage.settle();
    secondStage.settle();
    holdCounter = 0;
    heldValue = 0.0f;
}

// Designs both stages for one control period. The four modulations multiply the cutoff as powers
// of two, so an LFO value of 1 at depth 1 turns 1000 Hz into 2000 Hz, and the product is then
// clamped to the cutoff's limits.
void MalletNoiseSource::updateFilter(float p, float v, float e1, float l, bool settle)
{
    const float rate = static_cast<float>(sampleRate);
    const float lowest = parameters[filter_cutoff - 1].min;
    const float highest = parameters[filter_cutoff - 1].max;
    auto clampCutoff = [&](float f) { return std::min(std::max(f, lowest), highest); };
    const float fc = clampCutoff(
        value(filter_cutoff) * fast_exp2(p * value(filter_pitch_mod)) * fast_exp2(value(filter_vel_mod) * v) *
        fast_exp2(value(filter_env_mod) * e1) * fast_exp2(l * value(filter_lfo_mod)));
    // Two equal stages in series multiply their resonances, so each gets the root: a Q of 4
    // becomes 2 per stage.
    const float qr = std::min(std::sqrt(value(filter_q)), 100.0f);
    const float typeValue = value(filter_type);
    // The range test comes before the cast because converting a huge or NaN float to int is
    // undefined. Fractions are cut off, and values without a case below end in the pass-through.
    const int type = std::fabs(typeValue) < 8.0f ? static_cast<int>(typeValue) : 0;
    const t_biquad_angle a = ramped_biquad_angle(fc, rate);
    const float alpha = a.s / (2.0f * qr);
    switch (type)
    {
    case 1:
        for (t_ramped_biquad* stage : {&firstStage, &secondStage})
            aim_low_pass(*stage, a, alpha, 1.0f + alpha, 1.0f - alpha);
        break;
    case 2:
        for (t_ramped_biquad* stage : {&firstStage, &secondStage})
            aim_high_pass(*stage, a, alpha, 1.0f + alpha, 1.0f - alpha);
        break;
    case 3:
        // Band pass: with s / 2 on top and alpha below, the gain at the centre is qr per stage.
        for (t_ramped_biquad* stage : {&firstStage, &secondStage})
            stage->aim(a.s / 2.0f, 0.0f, -a.s / 2.0f, 1.0f + alpha, -2.0f * a.c, 1.0f - alpha);
        break;
    case 4:
    {
        // The width counts octaves to each side: width 1 around 1000 Hz gives edges at 500 and
        // 2000 Hz. One stage cuts below and the other above, and FilterQ plays no part.
        const float k = fast_exp2(value(filter_width));
        const t_biquad_angle low = ramped_biquad_angle(clampCutoff(fc / k), rate);
        const t_biquad_angle up = ramped_biquad_angle(clampCutoff(fc * k), rate);
        aim_high_pass(firstStage, low, low.s * butterworth, 1.218507f, 0.78149295f);
        aim_low_pass(secondStage, up, up.s * butterworth, 1.218507f, 0.78149295f);
        break;
    }
    default:
    {
        // A pass-through section: numerator and denominator alike.
        const double w = dsp::two_pi * 0.46;
        const float s = static_cast<float>(std::sin(w));
        const float c = static_cast<float>(std::cos(w));
        // The angle does not shape the sound, since equal numerator and denominator cancel. It
        // only has to give a positive sine, so that b2 is smaller than b0 and the section is
        // stable.
        const float b0 = 1.0f + s * butterworth;
        const float b2 = 1.0f - s * butterworth;
        for (t_ramped_biquad* stage : {&firstStage, &secondStage})
            stage->aim(b0, -2.0f * c, b2, b0, -2.0f * c, b2);
        break;
    }
    }
    if (settle)
    {
        firstStage.settle();
        secondStage.settle();
    }
}

void MalletNoiseSource::process(int frames)
{
    const float* gateIn = getInputBuffer(GateIn);
    const float* pitchIn = getInputBuffer(PitchIn);
    const float* velocityIn = getInputBuffer(VelocityIn);
    const float* lfoIn = getInputBuffer(LfoIn);
    const float* audioIn = getInputBuffer(AudioIn);
    float* out = getOutputBuffer(SignalOut);
    if (!gateIn || !pitchIn || !velocityIn || !lfoIn || !audioIn || !out || frames <= 0)
        return;
    // Gate and velocity are read from the first frame alone, which relies on blocks being cut
    // where the gate changes (splitInput).
    const bool gate = gateIn[0] >= 0.5f;
    const float v = velocityIn[0];
    const float q = fast_exp2(v * value(volume_vel_mod));
    const bool on = value(on_off) != 0.0f;
    bool settle = false;
    if (gate && !gateMemo)
    {
        // Noted even while switched off, so switching on under a held gate is not taken for a new
        // strike.
        gateMemo = true;
        if (on)
        {
            if (std::fabs(pitchIn[0] - lastPitch) < 0.01f)
            {
                // The old burst's gain from its scale and velocity. Together with the envelope
                // level l it must be read before the gate-off step below moves the envelope.
                const float s = levelScale * lastVelocityFactor;
                const float l = levelEnvelope.current;
                levelScale = 1.0f;
                levelEnvelope.handleGate(false, 0.0f);
                levelEnvelope.advance(false, 0.0f);
                // True when the old burst is louder than the new strike's peak. With s = 1, l =
                // 0.9 and q = 0.5 the scale becomes 1.8, so the new peak is 1.8 * 0.5 = 0.9, where
                // the old one was.
                if (l > q / s)
                    levelScale = l * s / q;
            }
            settle = true;
        }
    }
    else
        gateMemo = gate;
    const float mix = value(mix_volume);
    if (!on)
    {
        // Only the scaled input passes. Envelopes, ramp, generator and the values kept for the
        // next strike stand still.
        for (int i = 0; i < frames; ++i)
            out[i] = audioIn[i] * mix;
        return;
    }
    for (int start = 0; start < frames;)
    {
        // The last period of a call may be shorter, and the next call starts a new one, so short
        // runs update the controls more often.
        const int period = std::min(controlPeriod, frames - start);
        const float p = pitchIn[start];
        const float l = lfoIn[start];
        modulationEnvelope.handleGate(gate, 0.0f);
        // The value at the start serves the whole period; the loop then advances the envelope by
        // as many steps as the level envelope takes below.
        const float e1 = modulationEnvelope.current;
        for (int j = 0; j < period; ++j)
            modulationEnvelope.advance(gate, 0.0f);
        float t = levelScale * value(volume) * q * fast_exp2(value(volume_lfo_mod) * l) *
                  fast_exp2(value(volume_pitch_mod) * p);
        // An overflowing product, or infinity times 0, would otherwise stay in the ramp; the burst
        // goes silent instead.
        if (!std::isfinite(t))
            t = 0.0f;
        levelRamp.rampTo(t);
        const float d = value(density) * fast_exp2(value(density_env_mod) * e1) *
                        fast_exp2(value(density_lfo_mod) * l) * fast_exp2(value(density_pitch_mod) * p) *
                        fast_exp2(value(density_vel_mod) * v);
        // Density 1000 at a noise rate of 44100 gives about 0.023 per draw. From the noise rate
        // upwards it is 1, and every draw brings a new value.
        const float chance = std::min(d, noiseRate) / noiseRate;
        updateFilter(p, v, e1, l, settle);
        // Only the first period after a strike jumps to its filter design.
        settle = false;
        for (int j = start; j < start + period; ++j)
        {
            const float a = levelRamp.current;
            levelRamp.tick();
            levelEnvelope.handleGate(gate, 0.0f);
            const float e2 = levelEnvelope.current;
            levelEnvelope.advance(gate, 0.0f);
            if (holdCounter == 0)
            {
                // The product needs 64 bits before the remainder is taken. A state of 0 would stay
                // 0 for good, so a seed must not be 0.
                randomState =
                    static_cast<uint32_t>(static_cast<uint64_t>(randomState) * 279470273u % 4294967291u);
                // The low 24 bits fit a float exactly, giving 0 up to just under 1.
                const float u = static_cast<float>(randomState & 0xFFFFFFu) * 5.9604645e-8f;
                // One draw decides both whether the value changes and what it becomes: u below
                // chance is stretched to -1..1, so u = 0.01 at chance 0.0227 gives about -0.12. At
                // chance 0 the test fails, so nothing is divided by 0.
                if (u < chance)
                    heldValue = 2.0f * u / chance - 1.0f;
            }
            holdCounter = (holdCounter + 1) % holdLength;
            const float y = secondStage.filter(firstStage.filter(heldValue));
            out[j] = audioIn[j] * mix + dsp::anti_denormal + e2 * a * y;
        }
        // Ends up as the pitch of the last period, so a strike is compared with where a gliding
        // pitch arrived.
        lastPitch = p;
        start += period;
    }
    // Stored last, because the strike code above needs the previous run's factor.
    lastVelocityFactor = q;
}
