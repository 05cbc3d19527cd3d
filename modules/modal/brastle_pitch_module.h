// The pitch of one voice: input pitch plus offset input, a transpose in semitones with a fine tune, and a
// pitch envelope that jumps by "pitch_env_amount" at each gate rise (scaled by 2^(input 4 x
// "pitch_env_amount_mod")) and falls back to 0 along a curve over "pitch_env_time"; its sign follows the
// amount.
#pragma once

#include <istream>

#include "modular/dsp/segment_envelope.h"
#include "modular/records/standard_module.h"
#include "params/parameter_template.h"

class BrastlePitchModule : public StandardModule
{
public:
    static constexpr const char* typeName = "brastle_pitch_module";
    static constexpr int inputCount = 4;
    static constexpr int outputCount = 1;
    enum Param : int
    {
        EnvAmount = 1,
        EnvAmountMod = 2,
        EnvTime = 3,
        FineTune = 4,
        Transpose = 5,
    };
    enum Input : int
    {
        GateIn = 1,
        PitchIn = 2,
        OffsetIn = 3,
        LevelModIn = 4,
    };
    enum Output : int
    {
        PitchOut = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

    Parameter_T<LinearDriver, ParameterFloatValue> envAmount;
    Parameter_T<LinearDriver, ParameterFloatValue> envAmountMod;
    Parameter_T<ExponentialDriver, ParameterFloatValue> envTime;
    Parameter_T<LinearDriver, ParameterFloatValue> fineTune;
    Parameter_T<LinearDriver, ParameterIntValue> transpose;
    SegmentEnvelope envelope;
};
