// MIDI to control voltages. `direct_midi_to_cv_basic` is a monophonic converter that follows the last note:
// gate, pitch with bend and vibrato, velocity, pitch alone and modulation alone, with a 16-sample gate gap
// when a note follows another, bend ramps of a millisecond, a delayed and faded vibrato whose depth comes
// from a fixed amount and a chosen controller, detune and fine tune, and per-note tuning offsets sent as the
// system's own MIDI events. Its parameters hold their values directly. `midi_to_cv_basic` is the same
// converter with MIDI-scaled parameters for patches and panels. `one_sample_pitch_wheel_source` writes the
// bend, in volts, into the first sample of each block.
#pragma once

#include <cstdint>

#include "modular/dsp/segment_envelope.h"
#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

class DirectMidiToCvBasicModule : public StandardModule
{
public:
    static constexpr const char* typeName = "direct_midi_to_cv_basic";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 5;
    // Message ids of both converters; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        PitchBendRange = 1,
        VibratoOn = 2,
        VibratoError = 3,
        VibratoDelay = 4,
        VibratoFade = 5,
        VibratoRate = 6,
        VibratoMidiCCDepth = 7,
        VibratoAmount = 8,
        VibratoMidiCtrl = 9,
        Detune = 10,
        FineTune = 11,
    };
    enum Input : int
    {
        MidiIn = 1,
    };
    enum Output : int
    {
        GateOut = 1,
        PitchOut = 2,
        VelocityOut = 3,
        PlainPitchOut = 4,
        ModulationOut = 5,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void processIdle(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

    DirectParameter pitchBendRange;
    DirectParameter vibratoOnOff;
    DirectParameter vibratoError;
    DirectParameter vibratoDelay;
    DirectParameter vibratoFade;
    DirectParameter vibratoRate;
    DirectParameter vibratoMidiCCDepth;
    DirectSmoothParameter vibratoAmount;
    DirectParameter vibratoMidiCtrl;
    DirectParameter detune;
    DirectParameter fineTune;

protected:
    // The direct parameter of an id PitchBendRange..FineTune, or none.
    Parameter* directParameter(int id);
    void registerDirectParameters();

private:
    void render(int frames);
    void renderGate(int to);
    void renderVelocity(int to);
    void renderPitch(int to);
    // One step of the vibrato envelope, LFO and smoothers; answers the vibrato (without bend).
    float vibratoStep();
    bool pitchIsSteady() const;
    void updateVibratoIncrement();

    bool gateOn = false;
    int currentNote = 60;
    float notePitch = 0.0f;
    float previousPitch = 0.0f;
    float velocityValue = 0.0f;
    float previousVelocity = 0.0f;
    float noteTuning[128] = {};
    int gateGap = 0;
    int pitchHold = 0;
    int velocityHold = 0;
    float bendValue = 0.0f;
    t_smooth_var bend;
    t_smooth_var wheelDepth;
    float wheelValue = 0.0f;
    float vibratoPhase = 0.0f;
    float vibratoIncrement = 0.0f;
    SegmentEnvelope envelope;
    bool idleRendering = false;
    bool wasIdle = false;
    int gatePosition = 0;
    int pitchPosition = 0;
    int velocityPosition = 0;
};

class MidiToCvBasicModule : public DirectMidiToCvBasicModule
{
public:
    static constexpr const char* typeName = "midi_to_cv_basic";

    void init(std::istream& arguments) override;
    void parameterChanged(int id, int reason) override;

    EnumParameter frontPitchBendRange;
    EnumParameter frontVibratoOn;
    Parameter_T<LinearDriver, ParameterFloatValue> frontVibratoError;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> frontVibratoDelay;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> frontVibratoFade;
    Parameter_T<LinearDriver, ParameterFloatValue> frontVibratoRate;
    Parameter_T<ExponentialDriver, ParameterFloatValue> frontVibratoModwheelDepth;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> frontVibratoAmount;
    Parameter_T<LinearDriver, ParameterIntValue> frontVibratoMidiCtrl;
    Parameter_T<LinearDriver, ParameterFloatValue> frontDetune;
    Parameter_T<LinearDriver, ParameterFloatValue> frontFineTune;

private:
    Parameter* frontParameter(int id);
    bool frontReady = false;
};

class OneSamplePitchWheelSource : public StandardModule
{
public:
    static constexpr const char* typeName = "one_sample_pitch_wheel_source";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        PitchBendRange = 1,
    };
    enum Input : int
    {
        MidiIn = 1,
    };
    enum Output : int
    {
        BendOut = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void processIdle(int frames) override { process(frames); }
    void reset() override;

    DirectParameter pitchBendRange;

private:
    float position = 0.0f;
};

// The bend position of a pitch-bend message's two data bytes: -1 at the bottom, 0 at the centre and
// 8191/8191 at the top.
float midi_bend_position(uint8_t data1, uint8_t data2);
