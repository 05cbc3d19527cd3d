// One signal (input 1) scaled by two to the power of another (input 2).
#pragma once

#include <istream>

#include "modular/records/standard_module.h"

class Res2InputModModule : public StandardModule
{
public:
    static constexpr const char* typeName = "res_2_input_mod";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 1;
    enum Input : int
    {
        SignalIn = 1,
        ControlIn = 2,
    };
    enum Output : int
    {
        SignalOut = 1,
    };

    void process(int frames) override;
};
