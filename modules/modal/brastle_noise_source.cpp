/*
 * Mixes filtered noise into an audio input: for each frame process draws a random number, filters
 * it, scales it by envelope, level modulation and volume, then adds the input sample.
 * parameterChanged copies times and the sustain level into the envelope and calls updateFilter,
 * which sets the stages from the filter parameters and cutoffFactor. process rewrites cutoffFactor
 * on a slow counter and calls updateFilter too. init has to come first, since it adds the envelope
 * segments that are later addressed by index.
 */
#include "modules/modal/brastle_noise_source.h"

#include <algorithm>

#include "modular/dsp/fast_exp2.h"
#include "modular/records/class_parameters.h"
#include "params/display_kind.h"

namespace
{
// Equal to 1 / (2 x 0.707): times the sine of an edge's angle it gives the biquad's alpha for a Q
// of 0.707.
constexpr float butterworth = 0.7072136f;
constexpr float lowest_edge = 50.0f;
constexpr float highest_edge = 18000.0f;
// Position of "LP+HP" in the label list of filterType, counted from 0; the label order in init and
// the type tests below have to agree.
constexpr int lp_hp = 3;

// A message or a loaded state may store a value far outside its range; it is kept, and used held within
// the range the parameter declares, where the envelope and the filters stay finite.
template <class P> float held(const P& parameter)
{
    return std::min(std::max(parameter.value(), parameter.lowerBound), parameter.upperBound);
}

// Octaves of a modulation: one that an input far outside its signal range drives past 24 octaves (a factor
// of 1.7e7) is held there, and one that is not a number counts as none.
float held_octaves(float m)
{
    return m == m ? std::min(std::max(m, -24.0f), 24.0f) : 0.0f;
}
} // namespace

void BrastleNoiseSource::init(std::istream&)
{
    const float rate = static_cast<float>(sampleRate);
    envelope.setSampleRate(rate);
    envelope.startLevel = 0.0f;
    // Segments are numbered in the order they are added: parameterChanged addresses 0 for attack,
    // 1 for decay and sustain level, 2 for release.
    envelope.addSegment(1.0f, 0.2f, 0, false);
    envelope.addSegment(1.0f, 2.0f, 0, true);
    envelope.addSegment(0.0f, 2.2f, 0, false);

    onOff.init(OnOff, 1, "on_off", "Off", "On", nullptr);
    volume.init(Volume, 0.001f, 1.0f, 0.1f, static_cast<int>(sampleRate / 100), "volume",
                DisplayKind::GainDecibels);
    volumeMod.init(VolumeMod, -1.0f, 1.0f, 0.0f, "volume_mod", DisplayKind::PlainAlso);
    filterType.init(FilterType, 0, "filter_type", "Lowpass", "Highpass", "Bandpass", "LP+HP", nullptr);
    filterFreq.init(FilterFreq, 50.0f, 18000.0f, 1000.0f, "filter_freq", DisplayKind::Frequency);
    filterFreqMod.init(FilterFreqMod, -1.0f, 1.0f, 1.0f, "filter_freq_mod", DisplayKind::PlainAlso);
    envToFreq.id = EnvToFreq;
    envToFreq.name = "filter_env_to_freq_mod";
    envToFreq.amount = 0.0f;
    envToFreq.midiPosition = 63.5f;
    filterQ.init(FilterQ, 0.2f, 3.0f, 0.707f, "filter_Q", DisplayKind::PlainAlso);
    filterWidth.init(FilterWidth, 0.5f, 9.0f, 1.0f, "filter_width", DisplayKind::PlainAlso);
    attackTime.init(AttackTime, 0.0005f, 20.0f, 0.2f, "attack_time", DisplayKind::Seconds);
    decayTime.init(DecayTime, 0.002f, 60.0f, 2.0f, "decay_time", DisplayKind::Seconds);
    sustainAmp.init(SustainAmp, 0.0f, 1.0f, 0.0f, "sustain_amp", DisplayKind::GainDecibels);
    releaseTime.init(ReleaseTime, 0.002f, 60.0f, 2.0f, "release_time", DisplayKind::Seconds);

    cutoffFactor = 1.0f;
    // The counter runs from this value down to 0 inclusive: at 44100 Hz it starts at 441, so the
    // cutoff is recomputed on every 442nd frame.
    controlReload = static_cast<int>(sampleRate / 100);
    controlCounter = controlReload;
    firstStage.init(rate);
    secondStage.init(rate);
    modal_random_seed(random, 1);

    register_parameters(*this,
                        {&onOff, &volume, &volumeMod, &filterType, &filterFreq, &filterFreqMod, &envToFreq,
                         &filterQ, &filterWidth, &attackTime, &decayTime, &sustainAmp, &releaseTime});
}

void BrastleNoiseSource::parameterChanged(int id, int)
{
    switch (id)
    {
    case FilterType:
    case FilterFreq:
    case FilterQ:
    case FilterWidth:
        updateFilter();
        break;
    case AttackTime:
        envelope.setSegmentTime(0, held(attackTime));
        break;
    case DecayTime:
        envelope.setSegmentTime(1, held(decayTime));
        break;
    case ReleaseTime:
        envelope.setSegmentTime(2, held(releaseTime));
        break;
    case SustainAmp:
        envelope.setSegmentLevel(1, held(sustainAmp));
        break;
    case OnOff:
        // While the module is off, process returns before touching envelope or filters, so they
        // are cleared here; otherwise switching on again would resume the old level and filter
        // memory.
        if (onOff.value() == 0.0f)
        {
            envelope.reset();
            firstStage.settle();
            secondStage.settle();
        }
        break;
    default:
        break;
    }
}

void BrastleNoiseSource::reset()
{
    envelope.reset();
    firstStage.settle();
    secondStage.settle();
    StandardModule::reset();
}

void BrastleNoiseSource::updateFilter()
{
    const float rate = static_cast<float>(sampleRate);
    const float fc = cutoffFactor * held(filterFreq);
    const int type = static_cast<int>(filterType.value());
    if (type == lp_hp)
    {
        // Half the width in octaves goes to each side: a width of 2 gives k = 2, so a centre of
        // 1000 Hz has its edges at 500 and 2000 Hz. Each edge is then held separately, so near the
        // limits the band gets narrower.
        const float k = fast_exp2(0.5f * held(filterWidth));
        const t_biquad_angle up =
            ramped_biquad_angle(std::min(std::max(fc * k, lowest_edge), highest_edge), rate);
        const t_biquad_angle low =
            ramped_biquad_angle(std::min(std::max(fc / k, lowest_edge), highest_edge), rate);
        aim_low_pass(firstStage, up, up.s * butterworth, 1.218541f, 0.781459f);
        aim_high_pass(secondStage, low, low.s * butterworth, 1.218541f, 0.781459f);
        firstStage.settle();
        secondStage.settle();
        return;
    }
    const t_biquad_angle a = ramped_biquad_angle(fc, rate);
    // Q keeps its old ceiling of 100 above the knob's 3; below its range it is held, where 1 / Q would
    // overflow.
    const float alpha = a.s / (2.0f * std::min(std::max(filterQ.value(), filterQ.lowerBound), 100.0f));
    // The band-pass has s / 2 over alpha as its gain at the centre, which equals Q: a Q of 3 makes
    // the centre three times louder, 0.707 makes it quieter. Type 0 takes the last branch.
    if (type == 1)
        aim_high_pass(firstStage, a, alpha, 1.0f + alpha, 1.0f - alpha);
    else if (type == 2)
        firstStage.aim(a.s / 2.0f, 0.0f, -a.s / 2.0f, 1.0f + alpha, -2.0f * a.c, 1.0f - alpha);
    else
        aim_low_pass(firstStage, a, alpha, 1.0f + alpha, 1.0f - alpha);
    firstStage.settle();
}

void BrastleNoiseSource::process(int frames)
{
    const float* gate = getInputBuffer(GateIn);
    const float* cutoffMod = getInputBuffer(CutoffModIn);
    const float* levelMod = getInputBuffer(LevelModIn);
    const float* audio = getInputBuffer(AudioIn);
    float* out = getOutputBuffer(SignalOut);
    if (!gate || !cutoffMod || !levelMod || !audio || !out)
        return;
    const int type = static_cast<int>(filterType.value());
    const float levelDepth = held(volumeMod);
    const float cutoffDepth = held(filterFreqMod);
    const float m = envToFreq.amount;
    if (onOff.value() == 0.0f)
    {
        std::copy(audio, audio + frames, out);
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        const bool g = gate[i] > 0.5f;
        envelope.handleGate(g, 0.0f);
        const float e = envelope.current;
        envelope.advance(g, 0.0f);
        const int r = modal_random_next(random);
        const int c = controlCounter;
        controlCounter = c - 1;
        if (c < 1)
        {
            controlCounter = controlReload;
            // The last test matters once both depths are back at zero: without it the filter would
            // stay at the last modulated cutoff.
            if (cutoffDepth != 0.0f || m != 0.0f || cutoffFactor != 1.0f)
            {
                // Multiplying the factors adds their octaves: one octave from the input and one
                // from the envelope give 4, moving 1000 Hz to 4000 Hz.
                cutoffFactor = fast_exp2(held_octaves(cutoffDepth * cutoffMod[i])) * fast_exp2(m * e);
                updateFilter();
            }
        }
        // Maps 0 to -1 and 32767 to +1.
        const float x = static_cast<float>(r) * 6.1037018e-5f - 1.0f;
        float y = firstStage.filter(x);
        if (type == lp_hp)
            y = secondStage.filter(y);
        float w = e * y;
        // The exponential is skipped where its factor would be 1. With a depth of 1, an input of 1
        // doubles the level and -1 halves it.
        if (levelDepth != 0.0f && levelMod[i] != 0.0f)
            w *= fast_exp2(held_octaves(levelMod[i] * levelDepth));
        // The volume is read on each frame because it glides; the audio input is added after it
        // and so keeps its own level.
        out[i] = held(volume) * w + audio[i];
        volume.tick();
    }
}
