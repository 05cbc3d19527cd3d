// Pitch bend, modulation wheel and channel pressure of a MIDI stream as three control signals that change at
// the frame of each message. An output whose value did not change is not rewritten: the buffer keeps it.
#pragma once

#include <cstdint>
#include <istream>

#include "modular/records/standard_module.h"

class BrastleMidiModulationSource : public StandardModule
{
public:
    static constexpr const char* typeName = "brastle_midi_modulation_source";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 3;
    enum Input : int
    {
        MidiIn = 1,
    };
    enum Output : int
    {
        BendOut = 1,
        WheelOut = 2,
        PressureOut = 3,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void reset() override;

    int32_t lastBend = 0;
    uint8_t lastWheel = 0;
    uint8_t lastPressure = 0;
    float value[3] = {0.0f, 0.0f, 0.0f};
    int32_t fillMark[3] = {0, 0, 0};
};
