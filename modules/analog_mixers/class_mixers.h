// The class-based mixers, volume, scaler and stereo selector that the scripts' own graphs use by name.
// Their gains are direct values (0 up to 1.7e38) that glide for a hundredth of a second; a loaded value
// takes effect at once. Unlike the plain-record gains, a sample uses the gain from before that sample's
// ramp step.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"
#include "params/smooth_var.h"

// Output = sum of the three inputs, each times its gain ("Gain1".."Gain3", ids 1..3, 1.0 at start).
// The ids and ports of both gain mixers: input k (from 0) at FirstIn + k with its gain at FirstGain + k,
// numbered from 1 as getInputBuffer and getOutputBuffer take them.
struct GainMixer
{
    enum Param : int
    {
        FirstGain = 1
    };
    enum Input : int
    {
        FirstIn = 1
    };
    enum Output : int
    {
        SumOut = 1
    };
};

// The mixer of N inputs, input k times "Gain<k+1>" (id FirstGain + k, 1.0 at start).
template <int N> class MixerWithGain : public StandardModule
{
public:
    static constexpr int inputCount = N;
    static constexpr int outputCount = 1;

    void init(std::istream& arguments) override;
    void process(int frames) override;

private:
    DirectSmoothParameter gains[inputCount];
};

class MixerWithGain3 : public MixerWithGain<3>
{
public:
    static constexpr const char* typeName = "mixer_with_gain_3";
};

// The same with four inputs and "Gain4".
class MixerWithGain4 : public MixerWithGain<4>
{
public:
    static constexpr const char* typeName = "mixer_with_gain_4";
};

// Inputs: left, right, side-chain left, side-chain right. Each side = (side-chain x "SideChainGain" (id 2) +
// main) x "Gain" (id 1).
class StereoVolumeWithSideChain : public StandardModule
{
public:
    static constexpr const char* typeName = "stereo_volume_with_side_chain";
    static constexpr int inputCount = 4;
    static constexpr int outputCount = 2;

    enum Param : int
    {
        Gain = 1,
        SideChainGain = 2,
    };
    // Numbered from 1, as getInputBuffer and getOutputBuffer take them.
    enum Input : int
    {
        LeftIn = 1,
        RightIn = 2,
        SideLeftIn = 3,
        SideRightIn = 4,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void reset() override;

private:
    DirectSmoothParameter gain;
    DirectSmoothParameter sideChainGain;
};

// Output = (input + offset) x scale; both numbers come from the creation line, offset first.
class ScalerModule : public StandardModule
{
public:
    static constexpr const char* typeName = "scaler_module";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;

    // Numbered from 1, as getInputBuffer and getOutputBuffer take them.
    enum Input : int
    {
        SignalIn = 1
    };
    enum Output : int
    {
        SignalOut = 1
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

private:
    float offset = 0.0f;
    float scale = 0.0f;
};

// Ten stereo channels (channel c on inputs 2c+1 and 2c+2) of which "Selector" (id 1) picks one: the picked
// channel fades in and every other one fades out over rate / 100 samples. A value that is no whole channel
// number fades all of them out.
class SmoothStereoSelector : public StandardModule
{
public:
    static constexpr const char* typeName = "smooth_stereo_selector";
    static constexpr int channelCount = 10;
    static constexpr int inputCount = 2 * channelCount;
    static constexpr int outputCount = 2;

    enum Param : int
    {
        Selector = 1
    };
    // Numbered from 1, as getInputBuffer and getOutputBuffer take them: channel c at FirstLeftIn + 2c and
    // FirstRightIn + 2c.
    enum Input : int
    {
        FirstLeftIn = 1,
        FirstRightIn = 2,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

private:
    SmoothVar channels[channelCount];
    DirectParameter selector;
};
