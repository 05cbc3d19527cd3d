// Two stereo pairs summed under one exponential gain control (input 5, in octaves), and the single-signal
// version of the same scaler. The power of two is recomputed only when the control moves.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"

class ResMixerModule : public StandardModule
{
public:
    static constexpr const char* typeName = "res_mixer";
    static constexpr int inputCount = 5;
    static constexpr int outputCount = 2;
    enum Input : int
    {
        FirstIn = 1,
        GainIn = 5,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2,
    };

    void process(int frames) override;
};
