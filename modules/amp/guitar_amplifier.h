// `guitar_amplifier`: a two-channel guitar amplifier for one signal. Channel 1 is a two-stage amplifier with
// an optional bright low-cut input (bite) and a mid peak (punch); channel 2 a three-stage high-gain amplifier
// with a low/high tilt (growl) and a fixed bass peak. Both share a two-band shelving equaliser, a power tube
// and an output DC blocker. Tubes are 4x-oversampled asymmetric shapers, several fed a small offset; drive
// and level gains glide over a millisecond; messages glide, loads and registration jump.
#pragma once

#include <istream>

#include "modular/dsp/smooth_biquad.h"
#include "modular/dsp/waveshapers.h"
#include "modular/records/module.h"
#include "modular/records/standard_module.h"
#include "modules/amp/amp_ids.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"
#include "params/smooth_var.h"

class GuitarAmplifierModule : public StandardModule
{
public:
    static constexpr const char* typeName = "guitar_amplifier";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    static constexpr int max_chunk = 1024;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        OnOff = amp_on_off,
        Channel = 1,
        Bite = 2,
        Drive1 = 3,
        Punch = 4,
        Level1 = 5,
        Drive2 = 6,
        Growl = 7,
        Level2 = 8,
        EqLow = 9,
        EqHigh = 10,
    };
    // Numbered from 1, as getInputBuffer and getOutputBuffer take them.
    enum Input : int
    {
        SignalIn = 1
    };
    enum Output : int
    {
        SignalOut = 1
    };

    GuitarAmplifierModule();

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

private:
    using Tube = Asym3Waveshaper<QuennelOversampler4x, 4>;
    using SoftTube = Asym1Waveshaper<QuennelOversampler4x, 4>;

    bool channel2() const { return channel.getMidiValue() != 0; }
    void designPunch(bool now);
    void designGrowl(bool now);
    void designEqLow(bool now);
    void designEqHigh(bool now);
    void runChannel1(const float* in, float* out, int frames);
    void runChannel2(const float* in, float* out, int frames);

    EnumParameter onOff;
    EnumParameter channel;
    EnumParameter bite;
    LinearIntParameter drive1Db;
    LinearIntParameter punchDb;
    LinearIntParameter level1Db;
    LinearIntParameter drive2Db;
    LinearIntParameter growlDb;
    LinearIntParameter level2Db;
    LinearIntParameter eqLowDb;
    LinearIntParameter eqHighDb;

    SmoothBiquad biteHighPass;
    SmoothBiquad biteLowCut;
    SmoothBiquad biteShelf;
    SmoothBiquad punchPeak;
    SmoothVar drive1;
    Tube tube1;
    SmoothBiquad dcBlock1;
    SmoothVar level1;
    SmoothBiquad inputHighPass2;
    SmoothVar drive2;
    Tube tube2;
    SmoothBiquad dcBlock2;
    SmoothBiquad growlLow;
    SmoothBiquad growlHigh;
    SoftTube softTube2;
    SmoothVar level2;
    SmoothBiquad bodyPeak;
    Tube powerTube;
    SmoothBiquad outputDcBlock;
    SmoothBiquad eqLow;
    SmoothBiquad eqHigh;

    float scratchA[max_chunk];
    float scratchB[max_chunk];
};
