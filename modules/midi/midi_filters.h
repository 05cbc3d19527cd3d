// Bringing the synth's MIDI into the graph and cleaning it up there. `midi_raw_input` and
// `midi_prepared_input` copy the synth's block events (handed over with the `midi_in` capability) to their
// MIDI output, the prepared one ending a note before it is struck again and dropping note-offs of notes that
// do not sound. The filters take one MIDI input to one MIDI output: `midi_all_notes_off` and
// `midi_all_sound_off` end the sounding notes of a channel at controller 123 (120), `midi_damper_pedal`
// sustains notes while controller 64 is down, `midi_channel_selector` keeps one channel (or all) and moves it
// to channel 1, and `midi_raw_to_clean` does all of that in one. Tables are fixed; nothing allocates while
// processing.
#pragma once

#include <cstdint>

#include "modular/midi/midi_event.h"
#include "modular/records/midi_in_module.h"
#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"
#include "params/enum_parameter.h"

// Marks a module puts in data3 of events it writes.
constexpr uint8_t midi_mark_repeat = 1;  // note-off before a repeated note; note-on under the pedal
constexpr uint8_t midi_mark_all_off = 2; // note-off of an all-sound-off (or the selector's all-notes-off)

// The ports of the MIDI filters: one MIDI input (none for the input types) and one MIDI output.
struct MidiFilterPorts
{
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    enum Input : int
    {
        MidiIn = 1,
    };
    enum Output : int
    {
        MidiOut = 1,
    };
};

class MidiRawInputModule : public MidiInModule
{
public:
    static constexpr const char* typeName = "midi_raw_input";
    void process(int frames) override;
};

class MidiPreparedInput : public MidiInModule
{
public:
    static constexpr const char* typeName = "midi_prepared_input";
    void process(int frames) override;

private:
    uint8_t sounding[16][128] = {};
};

class MidiAllNotesOff : public StandardModule, public MidiFilterPorts
{
public:
    static constexpr const char* typeName = "midi_all_notes_off";

    void init(std::istream& arguments) override;
    void process(int frames) override;

protected:
    uint8_t soundOffMode = 0;
    uint8_t sounding[16][128] = {};
};

class MidiAllSoundOff : public MidiAllNotesOff
{
public:
    static constexpr const char* typeName = "midi_all_sound_off";
    void init(std::istream& arguments) override;
};

class MidiDamperPedal : public StandardModule, public MidiFilterPorts
{
public:
    static constexpr const char* typeName = "midi_damper_pedal";

    void init(std::istream& arguments) override;
    void process(int frames) override;

private:
    uint8_t keyDown[16][128] = {};
    uint8_t sounding[16][128] = {};
    uint8_t pedalDown[16] = {};
};

// The filters that keep one channel: once their choice (the parameter `choiceId`) has changed, the next block
// ends the notes let through before.
class MidiChannelFilter : public StandardModule, public MidiFilterPorts
{
public:
    explicit MidiChannelFilter(int choiceId) : choiceId(choiceId) {}
    void parameterChanged(int id, int reason) override;

protected:
    // True once after the choice changed, when it now selects a single channel (1-based `selected`).
    bool takeChannelChange(int selected);

private:
    int choiceId;
    uint8_t channelChanged = 0;
    int32_t initialChannel = 0;
};

class MidiChannelSelector : public MidiChannelFilter
{
public:
    static constexpr const char* typeName = "midi_channel_selector";
    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        Channel = 2,
    };

    MidiChannelSelector() : MidiChannelFilter(Channel) {}
    void init(std::istream& arguments) override;
    void process(int frames) override;

    // 0 lets every channel through, n only channel n (1-based).
    DirectParameter channel;

private:
    int32_t noteCount[128] = {};
};

class MidiRawToCleanModule : public MidiChannelFilter
{
public:
    static constexpr const char* typeName = "midi_raw_to_clean";
    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        Omni = 1,
    };

    MidiRawToCleanModule() : MidiChannelFilter(Omni) {}
    void init(std::istream& arguments) override;
    void process(int frames) override;

    // Index 0 lets every channel through, k in 1..15 only MIDI channel k.
    EnumParameter omni;

private:
    void allNotesOff(MidiEventBuffer* out, uint32_t frame, bool force);

    uint8_t keyDown[128] = {};
    uint8_t sounding[128] = {};
    uint8_t pedalDown = 0;
};
