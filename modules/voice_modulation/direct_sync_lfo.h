// `direct_sync_lfo` (DirectSyncLFO): the LFO that scripts drive in real units. It runs free at a rate in
// beats per minute, or follows the sync pulses of its first input and spreads one cycle over a number of
// pulses from the tempo-sync table. Seven shapes (sine, triangle with movable peak, pulse and its inverse,
// sample-and-hold, smooth random, skewed triangle), a start phase, restart on the gate of its third input
// (its split port, so every run sees one gate level), and a smoothed on switch and gain.
#pragma once

#include <istream>

#include "modular/dsp/tempo_sync_clock.h"
#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"

class DirectSyncLFO : public StandardModule
{
public:
    static constexpr const char* typeName = "direct_sync_lfo";
    static constexpr int inputCount = 3;
    static constexpr int outputCount = 1;

    // Message ids; scripts carry these numbers, so they never change.
    enum Param : int
    {
        On = 1,
        Gain = 2,
        Waveshape = 3,
        PulseWidth = 4,
        LfoSync = 5,
        LfoRate = 6,
        ResetOnGate = 7,
        Dephase = 8,
        Tw1Compatibility = 9,
    };
    enum Input : int
    {
        SyncIn = 1,
        RetriggerIn = 2,
        GateIn = 3
    };
    enum Output : int
    {
        SignalOut = 1
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    // Snaps On and Gain to their targets and restarts the cycle at the next sample.
    void restart();

private:
    float shapeValue(float t);
    void drawRandom();
    void setPulseWidth(float p);

    TempoSyncClock clock{};
    int shape = 2;
    float pulseWidth = 0.5f;
    float pulseRest = 0.5f;
    float random = 0.0f;
    float previousRandom = 0.0f;
    float fallSlope = -4.0f;
    float riseSlope = 4.0f;
    float level = 1.0f;
    float riseOffset = -3.0f;
    float lastPhase = 0.0f;
    float lastGate = 0.0f;
    DirectSmoothParameter on;
    DirectSmoothParameter gain;
    DirectParameter waveshape;
    DirectParameter pulseWidthParameter;
    DirectParameter lfoSync;
    DirectParameter lfoRate;
    DirectParameter resetOnGate;
    DirectParameter dephase;
    DirectParameter tw1Compatibility;
};
