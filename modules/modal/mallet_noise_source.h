// The noise exciter of a mallet voice: a random step value changing at a controllable density, through a
// four-pole filter of selectable type, shaped by a level envelope and moved by a modulation envelope, the
// velocity, the pitch and an LFO (all in octaves). A strike on the same pitch while the previous burst still
// sounds keeps the level from dropping. Input 1 (the gate) cuts each block into runs; levels, density and
// the filter design are updated once per millisecond.
#pragma once

#include <cstdint>
#include <istream>

#include "modular/dsp/segment_envelope.h"
#include "modular/records/standard_module.h"
#include "modules/modal/ramped_biquad.h"
#include "params/direct_parameters.h"
#include "params/smooth_var.h"

class MalletNoiseSource : public StandardModule
{
public:
    static constexpr const char* typeName = "mallet_noise_source";
    static constexpr int inputCount = 5;
    static constexpr int outputCount = 1;
    static constexpr int parameterCount = 24;
    enum Input : int
    {
        GateIn = 1,
        PitchIn = 2,
        VelocityIn = 3,
        LfoIn = 4,
        AudioIn = 5,
    };
    enum Output : int
    {
        SignalOut = 1,
    };

    enum Param : int
    {
        on_off = 1,
        volume,
        volume_pitch_mod,
        volume_vel_mod,
        volume_lfo_mod,
        density,
        density_env_mod,
        density_pitch_mod,
        density_vel_mod,
        density_lfo_mod,
        filter_type,
        filter_cutoff,
        filter_q,
        filter_width,
        filter_env_mod,
        filter_pitch_mod,
        filter_vel_mod,
        filter_lfo_mod,
        mix_volume,
        delay,
        attack,
        decay,
        sustain,
        release_time
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

    void updateFilter(float pitch, float velocity, float envelope, float lfo, bool settle);
    // Replaces the seed taken from the clock at creation.
    void seedNoise(uint32_t seed) { randomState = seed; }
    float value(int id) const { return parameters[id - 1].value; }

    DirectParameter parameters[parameterCount];
    SegmentEnvelope modulationEnvelope;
    SegmentEnvelope levelEnvelope;
    int controlPeriod = 44;
    int holdLength = 1;
    float noiseRate = 44100.0f;
    int holdCounter = 0;
    float heldValue = 0.0f;
    uint32_t randomState = 1;
    bool gateMemo = false;
    float lastPitch = 10000.0f;
    float lastVelocityFactor = 1.0f;
    float levelScale = 1.0f;
    SmoothVar levelRamp;
    t_ramped_biquad firstStage;
    t_ramped_biquad secondStage;
};
