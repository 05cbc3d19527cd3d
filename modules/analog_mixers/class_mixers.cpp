#include "modules/analog_mixers/class_mixers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "modular/dsp/sample_runs.h"

namespace
{
constexpr float gain_maximum = 1.7e38f;
// The side-chain gain and the gain multiply, and near the top of their range the product overflows: each is
// used held within +-this, far above any level a script sets, where the product of both with an input stays
// finite. A loaded state may carry a negative gain; it keeps its sign.
constexpr float largest_product_gain = 1e15f;

float product_gain(float gain)
{
    return std::min(std::max(gain, -largest_product_gain), largest_product_gain);
}

// A gain at 1.0 with no ramp running, gliding over `length` samples from then on.
void init_gain(DirectSmoothParameter& gain, int id, const char* name, int length)
{
    gain.id = id;
    gain.name = name;
    gain.min = 0.0f;
    gain.max = gain_maximum;
    gain.ramp.setNow(1.0f, length);
}

bool at_rest(const DirectSmoothParameter& gain)
{
    return !gain.ramp.isRamping();
}

// The sum of the inputs with their gains held, eight frames at a time in vector lanes, each eight read in
// full before their sums are written, as the frame-by-frame loop reads a frame before writing it; the frames
// after the last eight one by one. The same sums in the same order either way. At unity gain, as a mixer
// that only adds has, the products are left out: a sample times 1 is the sample.
template <int N, bool unity> void mix_held(float* out, const float* const* in, const float* gain, int frames)
{
    int i = 0;
    for (; i + 8 <= frames; i += 8)
    {
        t_four_lanes low = {};
        t_four_lanes high = {};
        for (int k = 0; k < N; ++k)
        {
            const t_four_lanes first = four_lanes_at(in[k] + i);
            const t_four_lanes second = four_lanes_at(in[k] + i + 4);
            low += unity ? first : first * gain[k];
            high += unity ? second : second * gain[k];
        }
        std::memcpy(out + i, &low, sizeof low);
        std::memcpy(out + i + 4, &high, sizeof high);
    }
    for (; i < frames; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < N; ++k)
            sum += unity ? in[k][i] : in[k][i] * gain[k];
        out[i] = sum;
    }
}
} // namespace

template <int N> void MixerWithGain<N>::init(std::istream&)
{
    const int length = static_cast<int>(sampleRate / 100);
    for (int k = 0; k < N; ++k)
    {
        init_gain(gains[k], GainMixer::FirstGain + k, ("Gain" + std::to_string(k + 1)).c_str(), length);
        registerParameter(&gains[k], 0);
    }
}

// The sum of the inputs with their gains, the gains stepping after each sample.
template <int N> void MixerWithGain<N>::process(int frames)
{
    float* out = getOutputBuffer(GainMixer::SumOut);
    const float* in[N];
    for (int k = 0; k < N; ++k)
        in[k] = getInputBuffer(GainMixer::FirstIn + k);
    if (out == nullptr || std::find(in, in + N, nullptr) != in + N)
        return;
    bool resting = true;
    bool unity = true;
    float held[N];
    for (int k = 0; k < N; ++k)
    {
        resting = resting && at_rest(gains[k]);
        held[k] = gains[k].ramp.current;
        unity = unity && held[k] == 1.0f;
    }
    if (resting)
    {
        if (unity)
            mix_held<N, true>(out, in, held, frames);
        else
            mix_held<N, false>(out, in, held, frames);
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < N; ++k)
            sum += in[k][i] * gains[k].ramp.current;
        out[i] = sum;
        for (DirectSmoothParameter& gain : gains)
            gain.ramp.tick();
    }
}

template class MixerWithGain<3>;
template class MixerWithGain<4>;

void StereoVolumeWithSideChain::init(std::istream&)
{
    // A hundredth of the rate, the product taken in single precision.
    const int length = static_cast<int>(static_cast<float>(sampleRate) * 0.01f);
    init_gain(gain, Gain, "Gain", length);
    init_gain(sideChainGain, SideChainGain, "SideChainGain", length);
    registerParameter(&gain, 0);
    registerParameter(&sideChainGain, 0);
}

void StereoVolumeWithSideChain::process(int frames)
{
    const float* left = getInputBuffer(LeftIn);
    const float* right = getInputBuffer(RightIn);
    const float* sideLeft = getInputBuffer(SideLeftIn);
    const float* sideRight = getInputBuffer(SideRightIn);
    float* outLeft = getOutputBuffer(LeftOut);
    float* outRight = getOutputBuffer(RightOut);
    if (!left || !right || !sideLeft || !sideRight || !outLeft || !outRight)
        return;
    t_smooth_var& g = gain.ramp;
    t_smooth_var& s = sideChainGain.ramp;
    if (s.stepsLeft <= 0 && g.stepsLeft <= 0)
    {
        // Neither gain moves: the same sums with the gains held, in a loop that vectorises.
        const float sg = product_gain(s.current);
        const float gg = product_gain(g.current);
        for (int i = 0; i < frames; ++i)
        {
            outLeft[i] = (sideLeft[i] * sg + left[i]) * gg;
            outRight[i] = (sideRight[i] * sg + right[i]) * gg;
        }
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        const float sg = product_gain(s.current);
        const float gg = product_gain(g.current);
        outLeft[i] = (sideLeft[i] * sg + left[i]) * gg;
        outRight[i] = (sideRight[i] * sg + right[i]) * gg;
        s.tick();
        g.tick();
    }
}

void StereoVolumeWithSideChain::reset()
{
    StandardModule::reset();
}

// Numbers the line does not carry stay 0.
void ScalerModule::init(std::istream& arguments)
{
    offset = 0.0f;
    scale = 0.0f;
    float value = 0.0f;
    if (arguments >> value)
    {
        offset = value;
        if (arguments >> value)
            scale = value;
    }
    if (!std::isfinite(offset) || !std::isfinite(scale))
        offset = scale = 0.0f;
    arguments.clear();
}

void ScalerModule::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out = getOutputBuffer(SignalOut);
    for (int i = 0; in != nullptr && out != nullptr && i < frames; ++i)
        out[i] = (in[i] + offset) * scale;
}

void SmoothStereoSelector::init(std::istream&)
{
    const int length = static_cast<int>(sampleRate / 100);
    for (int c = 0; c < channelCount; ++c)
        channels[c].setNow(c == 0 ? 1.0f : 0.0f, length);
    selector.id = Selector;
    selector.name = "Selector";
    selector.value = 0.0f;
    selector.min = -1.7e38f;
    selector.max = 1.7e38f;
    registerParameter(&selector, 0);
}

void SmoothStereoSelector::parameterChanged(int, int)
{
    const float v = selector.value;
    for (int c = 0; c < channelCount; ++c)
    {
        const float wanted = v == static_cast<float>(c) ? 1.0f : 0.0f;
        if (channels[c].target != wanted)
            channels[c].rampTo(wanted);
    }
}

void SmoothStereoSelector::process(int frames)
{
    float* left = getOutputBuffer(LeftOut);
    float* right = getOutputBuffer(RightOut);
    if (left == nullptr || right == nullptr)
        return;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    for (int c = 0; c < channelCount; ++c)
    {
        SmoothVar& channel = channels[c];
        const float* inLeft = getInputBuffer(FirstLeftIn + 2 * c);
        const float* inRight = getInputBuffer(FirstRightIn + 2 * c);
        if (!(channel.target > 0.0f || channel.isRamping()) || inLeft == nullptr || inRight == nullptr)
            continue;
        for (int i = 0; i < frames; ++i)
        {
            left[i] += inLeft[i] * channel.current;
            right[i] += inRight[i] * channel.current;
            channel.tick();
        }
    }
}

void SmoothStereoSelector::reset()
{
    for (SmoothVar& channel : channels)
        channel.snapToTarget();
    StandardModule::reset();
}
