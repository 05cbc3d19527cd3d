// The multi-effect's three-band equaliser: a first-order low shelf at 100 Hz, a peak at 800 Hz with Q 0.4
// and a first-order high shelf at 6400 Hz, in series; only the three gains move. Only the multi-effect
// creates it. At rates where a corner reaches half the rate the corner is held below it.
#pragma once

#include <istream>

#include "modular/dsp/smooth_biquad.h"
#include "modular/records/standard_module.h"
#include "params/parameter_template.h"

class EffectEq3 : public StandardModule
{
public:
    static constexpr const char* typeName = "effect_eq_3";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;

    // Message ids, one gain per band.
    enum Param : int
    {
        LowGain = 1,
        MidGain = 2,
        HighGain = 3,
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

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

private:
    Parameter_T<ExponentialDriver, ParameterFloatValue> gains[3];
    SmoothBiquad bands[3];
};
