// `dalvo_eq`: a fixed tone control for a mono guitar signal: a variable low cut, a low shelf at 500 Hz, a
// mid band of variable frequency and a high shelf at 3000 Hz, in series. Gains are linear amplitudes. Each
// parameter redesigns only its own section: live changes glide over 30 samples, loads jump and clear that
// section's history.
#pragma once

#include <istream>

#include "modular/dsp/smooth_biquad.h"
#include "modular/records/module.h"
#include "modular/records/standard_module.h"
#include "modules/effects/effect_ids.h"
#include "params/parameter_template.h"

class DalvoEq : public StandardModule
{
public:
    static constexpr const char* typeName = "dalvo_eq";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        OnOff = effects_on_off,
        LowCut = 1,
        LowGain = 2,
        MidGain = 3,
        MidFreq = 4,
        HighGain = 5,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

private:
    using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    ExponentialParameter lowCut;
    ExponentialParameter lowGain;
    ExponentialParameter midGain;
    ExponentialParameter midFreq;
    ExponentialParameter highGain;
    // In processing order: low cut, low shelf, mid, high shelf.
    SmoothBiquad sections[4];
};
