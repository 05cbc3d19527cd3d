// `guitar_cabinet`: colours a mono guitar signal like a one-speaker cabinet. A short inverted, low-passed
// echo of the input (the box reflection) is added to it and the sum is band-limited by fixed high-pass
// (151 Hz) and low-pass (4300 Hz) stages. "AirMix" mixes four further reflections of 7 to 10 ms into the two
// outputs with different weights, which spreads them apart.
#pragma once

#include <istream>

#include "modular/dsp/smooth_biquad.h"
#include "modular/records/module.h"
#include "modular/records/standard_module.h"
#include "modules/amp/amp_ids.h"
#include "params/constant_power_mix_parameter.h"
#include "params/enum_parameter.h"

class GuitarCabinetModule : public StandardModule
{
public:
    static constexpr const char* typeName = "guitar_cabinet";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 2;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        OnOff = amp_on_off,
        AirMix = 1,
    };
    // Numbered from 1, as getInputBuffer and getOutputBuffer take them.
    enum Input : int
    {
        SignalIn = 1
    };
    enum Output : int
    {
        FirstOut = 1,
        SecondOut = 2
    };
    static constexpr int ring_size = 4096;
    static constexpr int tap_count = 4;

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void reset() override;

private:
    float stepCabinet(float x);

    EnumParameter onOff;
    ConstantPowerMixParameter airMix;
    SmoothBiquad boxLowPass;
    // The inverted input; indices wrap at ring_size.
    float ring[ring_size] = {};
    int boxRead = 0;
    int write = 0;
    SmoothBiquad highPass2;
    SmoothBiquad highPass1;
    SmoothBiquad lowPasses[4];
    int tapRead[tap_count] = {};
};
