// Mixes the summed voices' stereo resonator signal with the mono mallet signal, each under its own gain
// that glides for a hundredth of a second.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"

class MalletPostPolyphonyMixer : public StandardModule
{
public:
    static constexpr const char* typeName = "mallet_post_polyphony_mixer";
    static constexpr int inputCount = 3;
    static constexpr int outputCount = 2;
    enum Param : int
    {
        ResonatorGain = 1,
        MalletGain = 2,
    };
    enum Input : int
    {
        LeftIn = 1,
        RightIn = 2,
        MalletIn = 3,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    DirectSmoothParameter resonatorGain;
    DirectSmoothParameter malletGain;
};
