/*
 * Adds one mallet signal to both sides of a resonator pair, sample by sample. init has to run
 * first, since it sets the gains' start values and takes the glide length from the sample rate;
 * process then reads and advances both glides once a frame.
 */
#include "modules/modal/mallet_post_polyphony_mixer.h"

#include "modular/records/class_parameters.h"

namespace
{
void init_gain(DirectSmoothParameter& gain, int id, const char* name, float start, int length)
{
    gain.id = id;
    gain.name = name;
    gain.min = 0.0f;
    gain.max = 1.7e38f;
    gain.ramp.setNow(start, length);
}
} // namespace

void MalletPostPolyphonyMixer::init(std::istream&)
{
    // 48000 Hz gives 480 samples; a fraction of a sample is dropped.
    const int length = static_cast<int>(static_cast<double>(sampleRate) * 0.01);
    init_gain(resonatorGain, ResonatorGain, "ResonatorGain", 1.0f, length);
    // Starting at 0 keeps the mallet out of the mix until this gain is raised.
    init_gain(malletGain, MalletGain, "MalletGain", 0.0f, length);
    register_parameters(*this, {&resonatorGain, &malletGain});
}

void MalletPostPolyphonyMixer::process(int frames)
{
    const float* left = getInputBuffer(LeftIn);
    const float* right = getInputBuffer(RightIn);
    const float* mallet = getInputBuffer(MalletIn);
    float* outLeft = getOutputBuffer(LeftOut);
    float* outRight = getOutputBuffer(RightOut);
    if (!left || !right || !mallet || !outLeft || !outRight)
        return;
    for (int i = 0; i < frames; ++i)
    {
        // Both sides of a frame use the same gains, taken before the ramps move on.
        const float r = resonatorGain.ramp.current;
        const float m = malletGain.ramp.current;
        outLeft[i] = left[i] * r + mallet[i] * m;
        outRight[i] = right[i] * r + mallet[i] * m;
        malletGain.ramp.tick();
        resonatorGain.ramp.tick();
    }
}
