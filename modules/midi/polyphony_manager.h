// `midi_polyphony_manager`: splits one MIDI stream into per-voice streams. Each note goes to one of up to 128
// voices and its note-on and note-off appear on that voice's MIDI output; key pressure follows the note,
// other channel messages go to every voice. Three ways of choosing a voice: "Round Robin", "Smart" (a note
// returns to its voice) and "Glitch Avoider" (a repeated note alternates between two voices so its release
// is not cut). With a polyphony of 1 it is a monophonic last-note-priority keyboard on output 1. Starting a
// voice wakes that voice's group of the synth's polyphonic CPU time saver.
#pragma once

#include <cstdint>

#include "modular/records/standard_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

struct t_poly_time_saver;

class PolyphonicVoiceActivator
{
public:
    t_poly_time_saver* voiceActivity = nullptr;
    // At `frame` of the block being processed.
    void wakeVoice(int voice, uint32_t frame);
};

class MidiPolyphonyManagerModule : public StandardModule, public PolyphonicVoiceActivator
{
public:
    static constexpr const char* typeName = "midi_polyphony_manager";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 128;
    static constexpr int max_voices = 128;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        Polyphony = 1,
        VoiceAllocationType = 2,
    };
    enum Input : int
    {
        MidiIn = 1,
    };
    // Voice k plays on output FirstVoiceOut + k; with one voice, on the first.
    enum Output : int
    {
        FirstVoiceOut = 1,
    };

    enum Allocation
    {
        round_robin = 0,
        smart = 1,
        glitch_avoider = 2,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

    Parameter_T<LinearDriver, ParameterIntValue> polyphony;
    EnumParameter voiceAllocationType;

private:
    struct VoiceSlot
    {
        uint8_t active;
        uint32_t stamp;
        int32_t note;
    };

    int voiceCount() const;
    void startVoice(int voice, int note, int velocity, uint32_t frame);
    void stopVoice(int voice, uint32_t frame, int releaseVelocity);
    int chooseVoice(int note);
    int findVoiceWithNote(int note) const;
    int findGlitchFreeVoice(int note) const;
    int findFreeVoice() const;
    int oldestVoice() const;
    void monoNoteOn(int note, int velocity, uint32_t frame);
    void monoNoteOff(int note, uint32_t frame);
    void writeNoteOff(int voice, uint32_t frame, int note, int releaseVelocity);
    void writeNoteOn(int voice, uint32_t frame, int note, int velocity);

    VoiceSlot voices[max_voices] = {};
    int32_t activeVoices = 0;
    int32_t roundRobinPosition = 0;
    uint32_t eventCounter = 1;
    uint8_t flushPending = 0;
    int32_t monoNote = -1;
    uint8_t monoHeld[128] = {};
    uint32_t monoOrder[128] = {};
    uint32_t monoCounter = 1;
    int32_t monoVelocity = 0;
    int32_t lastStopFrame[max_voices] = {};
    int32_t stealReleaseVelocity = 0;
};
