// Stereo gain with balance: "pan" plus input 3 moves the balance, each side's gain gliding over 2 ms. A
// balance movement that arrives while a glide runs waits until both sides have arrived.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "params/parameter_template.h"

class BrastleStereoAmp : public StandardModule
{
public:
    static constexpr const char* typeName = "brastle_stereo_amp";
    static constexpr int inputCount = 3;
    static constexpr int outputCount = 2;
    enum Param : int
    {
        Gain = 1,
        Pan = 2,
    };
    enum Input : int
    {
        LeftIn = 1,
        RightIn = 2,
        BalanceIn = 3,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

    Parameter_T<SquareDriver, ParameterFloatValue> gain;
    Parameter_T<LinearDriver, ParameterFloatValue> pan;
    t_smooth_var left;
    t_smooth_var right;
    float balanceMemo = 0.0f;

private:
    void aimAt(float balance);
};
