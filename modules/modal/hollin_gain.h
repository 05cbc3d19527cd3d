// A smoothed gain of the resonator effect, -15 to +15 dB, gliding over a hundredth of a second.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "modules/modal/modal_ports.h"
#include "params/parameter_template.h"

class HollinGain : public StandardModule, public ModalMonoPorts
{
public:
    static constexpr const char* typeName = "hollin_gain";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    enum Param : int
    {
        Gain = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    SmoothParameter_T<ExponentialDriver> gain;
};
