// Smoothed stereo volume; the gain is taken once per block, so a glide shows from block to block.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "modules/modal/modal_ports.h"
#include "params/parameter_template.h"

class BrastleStereoVolumeModule : public StandardModule, public ModalStereoPorts
{
public:
    static constexpr const char* typeName = "brastle_stereo_volume";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 2;
    enum Param : int
    {
        Gain = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    SmoothParameter_T<SquareDriver> gain;
};
