// `dc_blocker`: a first-order high-pass that takes the DC offset out of a mono signal,
// y[n] = x[n] - x[n-1] + R y[n-1] with R = exp(-2 pi fc / fs), the cut-off fc from 5 to 200 Hz. Switched off,
// it passes its input unchanged. A sample with no number, on or off, gives silence.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

class DcBlocker : public StandardModule
{
public:
    static constexpr const char* typeName = "dc_blocker";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    // The cut-off's range. A message, a patch or a script may store any number in the parameter, so the
    // filter is worked out from the value held within this range.
    static constexpr float lowestCutoff = 5.0f;
    static constexpr float highestCutoff = 200.0f;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        OnOff = 65535,
        Cutoff = 1,
    };
    // Ports, by the 1-based number getInputBuffer and getOutputBuffer take.
    enum Input : int
    {
        In = 1,
    };
    enum Output : int
    {
        Out = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

private:
    void updatePole();

    EnumParameter onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff;
    float pole = 0.0f;
    float lastIn = 0.0f;
    float lastOut = 0.0f;
};
