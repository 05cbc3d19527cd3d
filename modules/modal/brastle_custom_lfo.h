// The mallet instrument's LFO: seven waveforms, a free rate (0.01..10 Hz) or a cycle of note divisions at the
// transport's tempo, gate retrigger, a phase offset, and amplitude and rate inputs in octaves. The rate after
// modulation never exceeds 10 Hz and the phase never moves by more than half a cycle per sample.
#pragma once

#include <istream>

#include "modular/dsp/modal_random.h"
#include "modular/records/standard_module.h"
#include "modules/modal/modal_family.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

class CSyncInputPort;

class BrastleCustomLfoModule : public StandardModule
{
public:
    static constexpr const char* typeName = "brastle_custom_lfo";
    static constexpr int inputCount = 3;
    static constexpr int outputCount = 1;
    enum Param : int
    {
        Waveform = 1,
        Rate = 2,
        Sync = 3,
        SyncRate = 4,
        Amount = 5,
        PhaseOffset = 7,
        Retrig = 8,
        OnOff = modal_on_off,
    };
    enum Input : int
    {
        GateIn = 1,
        LevelIn = 2,
        SpeedIn = 3,
    };
    enum Output : int
    {
        SignalOut = 1,
    };
    static constexpr int syncRateCount = 22;
    static const float syncRateWholeNotes[syncRateCount];

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

    // The waveform at phase x (0 <= x < 1) for the current shape.
    float waveAt(float x) const;

    EnumParameter onOff;
    EnumParameter waveform;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate;
    EnumParameter sync;
    EnumParameter syncRate;
    SmoothParameter_T<LinearDriver> amount;
    Parameter_T<LinearDriver, ParameterFloatValue> phaseOffset;
    EnumParameter retrig;

    float phase = 0.0f;
    float increment = 0.0f;
    int shape = 2;
    float rateMultiplier = 1.0f;
    float currentRandom = 0.0f;
    float previousRandom = 0.0f;
    float previousPhaseParameter = 0.0f;
    bool gateMemo = false;
    bool playingMemo = false;
    CSyncInputPort* syncSource = nullptr;
    t_modal_random random;

private:
    float drawRandom();
    float syncedIncrement() const;
    void newRandom();
};
