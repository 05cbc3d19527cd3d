// The MIDI of a resonator effect as control signals: a gate, and the pitches of two resonators that follow
// the highest sounding note (or a fixed pitch) with transposition, a gliding pitch bend and a detune that
// spreads the two apart. The synth hands over each block's MIDI through the MIDI-input capability.
#pragma once

#include <cstdint>
#include <istream>

#include "modular/midi/midi_event.h"
#include "modular/records/midi_in_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

class HollinModulationHub : public MidiInModule
{
public:
    static constexpr const char* typeName = "hollin_modulation_hub";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 3;
    enum Param : int
    {
        GateSource = 1,
        TuneSource = 2,
        PitchBendRange = 3,
        FixedPitch = 4,
        Transpose = 5,
        FineTranspose = 6,
        Detune = 7,
    };
    enum Input : int
    {
        BaseAIn = 1,
        BaseBIn = 2,
    };
    enum Output : int
    {
        GateOut = 1,
        PitchAOut = 2,
        PitchBOut = 3,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

    EnumParameter gateSource;
    EnumParameter tuneSource;
    EnumParameter pitchBendRange;
    SmoothParameter_T<LinearDriver> fixedPitch;
    Parameter_T<LinearDriver, ParameterIntValue> transpose;
    SmoothParameter_T<LinearDriver> fineTranspose;
    SmoothParameter_T<LinearDriver> detune;

    bool heldKeys[128] = {};
    bool soundingNotes[128] = {};
    int32_t heldCount = 0;
    int32_t soundingCount = 0;
    int32_t topNote = 0;
    float notePitch = -5.0f;
    bool sustainDown = false;
    float bendValue = 0.0f;
    t_smooth_var bendRamp;

private:
    void handle(const MidiEvent& event);
    void updateSoundingNotes();
    void allNotesOff();
};
