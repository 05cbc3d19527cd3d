// The pitch signals of channels A and B of one mallet voice: a base pitch that follows the key by a factor,
// and a modulation made of an LFO share, an external input and a straight pitch fall started by each strike
// from a height scaled by the strike velocity. Input 1 (the gate) cuts each block into runs.
#pragma once

#include <istream>

#include "modular/dsp/segment_envelope.h"
#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"

class MalletPitchModulator : public StandardModule
{
public:
    static constexpr const char* typeName = "mallet_pitch_modulator";
    static constexpr int inputCount = 5;
    static constexpr int outputCount = 4;
    enum Input : int
    {
        GateIn = 1,
        KeyIn = 2,
        ModIn = 3,
        VelocityIn = 4,
        LfoIn = 5,
    };
    enum Output : int
    {
        BaseAOut = 1,
        ModulationAOut = 2,
        BaseBOut = 3,
        ModulationBOut = 4,
    };

    enum
    {
        base_pitch,
        key_follow,
        lfo_amount,
        env_amount,
        env_time,
        env_vel_mod,
        per_channel
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    // Ids 1..6 for channel A, 7..12 for channel B.
    DirectParameter parameters[2][per_channel];
    SegmentEnvelope envelopes[2];
    bool strikeMemo = false;
};
