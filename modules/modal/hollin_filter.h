// The band-pass of the resonator effect: a low-pass at the upper edge of the band then a high-pass at its
// lower edge, "bandwidth" octaves apart around "mid_freq". Played changes glide over 30 samples; switching it
// in or out crossfades with the dry signal over a hundredth of a second; loaded settings jump.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "modules/modal/modal_family.h"
#include "modules/modal/modal_ports.h"
#include "modules/modal/ramped_biquad.h"
#include "params/parameter_template.h"

class HollinFilter : public StandardModule, public ModalMonoPorts
{
public:
    static constexpr const char* typeName = "hollin_filter";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    enum Param : int
    {
        MidFreq = 1,
        Bandwidth = 2,
        OnOff = modal_on_off,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq;
    Parameter_T<LinearDriver, ParameterFloatValue> bandwidth;
    t_ramped_biquad lowPassStage;
    t_ramped_biquad highPassStage;
    t_smooth_var onOffGain;
    bool isOn = true;
    bool isFading = false;

private:
    void design(bool glide);
};
