// `magic_eq`: a one-knob equaliser. One gain in whole decibels drives a low shelf at 125 Hz and a high
// shelf at 3200 Hz: positive gains raise both, negative ones lower only the bass. An order switch picks
// first- or second-order shelves. A change only marks the design as due; the next block designs it, so
// several changes between two blocks make one design.
#pragma once

#include <istream>

#include "modular/dsp/smooth_biquad.h"
#include "modular/records/module.h"
#include "modular/records/standard_module.h"
#include "modules/effects/effect_ids.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"

class MagicEq : public StandardModule
{
public:
    static constexpr const char* typeName = "magic_eq";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        OnOff = effects_on_off,
        Gain = 1,
        Order = 2,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

private:
    void design();

    bool designDue = false;
    bool snapDesign = false;
    EnumParameter onOff;
    LinearIntParameter dbGain;
    EnumParameter order;
    SmoothBiquad lowShelf;
    SmoothBiquad highShelf;
};
