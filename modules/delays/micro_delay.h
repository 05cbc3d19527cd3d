// `micro_delay`: a very short mono delay (0 to 5 ms) without feedback, for comb and spacing effects. The
// delay is read once per block and jumps; the ring lives inside the object.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "params/parameter_template.h"

class MicroDelay : public StandardModule
{
public:
    static constexpr const char* typeName = "micro_delay";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    static constexpr int ringSize = 4096;
    static constexpr int ringMask = ringSize - 1;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        Delay = 1,
    };
    enum Input : int
    {
        SignalIn = 1,
    };
    enum Output : int
    {
        SignalOut = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    Parameter_T<LinearDriver, ParameterFloatValue> delay;

private:
    float ring[ringSize] = {};
    int readPosition = 0;
    int writePosition = 0;
};
