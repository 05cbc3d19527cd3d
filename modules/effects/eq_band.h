// `eq_band`: one equaliser band on a mono signal, built from up to four gliding filter stages in series. Six
// responses (low shelf, peak, high shelf, low-pass, band-pass, high-pass) and six orders; the type and the
// order decide each stage's design and how many stages run. Live gain, frequency and Q changes glide over
// 30 samples; a new type or order, a load and a registration jump and clear the stages' histories. The
// band's frequency is also kept as a text ("1000 Hz") for the editor.
#pragma once

#include <istream>

#include "modular/dsp/smooth_biquad.h"
#include "modular/records/module.h"
#include "modular/records/standard_module.h"
#include "modules/effects/effect_ids.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"
#include "params/parameter_template.h"
#include "params/string_parameter.h"

class EqBand : public StandardModule
{
public:
    static constexpr const char* typeName = "eq_band";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        OnOff = effects_on_off,
        Gain = 1,
        FreqCoarse = 2,
        FreqFine = 3,
        Q = 4,
        FilterType = 5,
        FilterOrder = 6,
        FrequencyText = 7,
    };

    enum Type
    {
        low_shelf,
        peak,
        high_shelf,
        low_pass,
        band_pass,
        high_pass,
    };
    enum Order
    {
        order_1,
        order_2,
        order_3,
        order_4,
        order_6,
        order_8,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

private:
    void update(bool snap);

    EnumParameter onOff;
    LinearIntParameter dbGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> freqCoarse;
    Parameter_T<LinearDriver, ParameterFloatValue> freqFine;
    Parameter_T<ExponentialDriver, ParameterFloatValue> q;
    EnumParameter type;
    EnumParameter order;
    StringParameter frequencyText;
    SmoothBiquad sections[4];
};
