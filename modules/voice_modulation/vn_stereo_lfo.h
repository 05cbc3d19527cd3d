// `vn_stereo_lfo` (VnStereoLfoModule): two LFOs with one shared waveform on a left and a right output. In
// "Spin" mode the right runs faster than the left by a relative amount, so the two drift against each
// other; in "Phase" mode both run at one rate a fixed phase apart. The rate is in hertz, or follows the
// host tempo in bar fractions once the synth hands over its sync input (capability `host_sync`).
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "modular/registry/type_registration.h"
#include "modules/voice_modulation/voice_modulation_family.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

class CSyncInputPort;

class VnStereoLfoModule : public StandardModule
{
public:
    static constexpr const char* typeName = "vn_stereo_lfo";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 2;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        Waveform = 1,
        Rate = 2,
        Sync = 3,
        SyncRate = 4,
        Amount = 5,
        StereoMode = 6,
        RelativeSpin = 7,
        RelativePhase = 8,
        Phase = 9,
        OnOff = voice_modulation_on_off,
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

    // One channel's oscillator state.
    struct Channel
    {
        float phase = 0.0f;
        float increment = 0.0f;
        int shape = 2;
        float random = 0.0f;
        float previousRandom = 0.0f;
        float lastPhase = 0.0f;
    };

private:
    void updateRight();
    void spinRightPhase();
    void setFreeIncrement();
    float syncedIncrement() const;
    bool synced() const;

    EnumParameter onOff;
    EnumParameter waveform;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate;
    EnumParameter sync;
    EnumParameter syncRate;
    SmoothParameter_T<LinearDriver> amount;
    EnumParameter stereoMode;
    Parameter_T<LinearDriver, ParameterFloatValue> relativeSpin;
    Parameter_T<LinearDriver, ParameterFloatValue> relativePhase;
    Parameter_T<LinearDriver, ParameterFloatValue> phase;
    Channel left;
    Channel right;
    float rateMultiplier = 1.0f;
    float lastPhaseValue = 0.0f;
    bool hostWasPlaying = false;
    CSyncInputPort* hostSync = nullptr;
};

// What "Generators" shows of `vn_stereo_lfo` ("Vantree Stereo LFO"), with its output names.
extern const t_class_type_entry vn_stereo_lfo_entry;
