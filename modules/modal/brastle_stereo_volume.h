// Smoothed stereo volume; the gain is taken once per block, so a glide shows from block to block.
#pragma once

#include <istream>

#include "modular/standard_module.h"
#include "params/parameter_template.h"

class BrastleStereoVolumeModule : public StandardModule
{
public:
    static constexpr const char* typeName = "brastle_stereo_volume";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 2;
    enum Param : int
    {
        Gain = 1,
    };
    enum Input : int
    {
        LeftIn = 1,
        RightIn = 2,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    SmoothParameter_T<SquareDriver> gain;
};
