// The base of class-based modules that read the synth's MIDI: it answers the `midi_in` capability, keeps the
// block's events the synth hands over (as many as its buffer holds without growing) and hands them out, the
// part a block has processed dropped first.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <istream>

#include "modular/midi/midi_event.h"
#include "modular/records/standard_module.h"

class MidiInModule : public StandardModule
{
public:
    // Its one port: the MIDI it hands out.
    enum Output : int
    {
        MidiOut = 1,
    };
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 1;

    void init(std::istream& arguments) override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

protected:
    ~MidiInModule() = default;
    // The events of the synth's block from the part not yet processed, renumbered from its start.
    MidiEventBuffer& takeMidiBuffer(int frames);

    MidiEventBuffer buffer;
    int32_t consumedFrames = 0;
};
