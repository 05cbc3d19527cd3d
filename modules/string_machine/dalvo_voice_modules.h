// The small class-based modules of the guitar-synthesizer voice:
// - `dalvo_string_mixer`: six strings into one output, each with its volume, and an output gain in whole
//   decibels; once the synth hands it the polyphonic time-saver block it also watches each string and lets
//   the quiet ones sleep;
// - `dalvo_side_chain_mixer`: a stereo pair plus a side-chain pair scaled by "SideChainGain", whose maximum
//   is the creation argument;
// - `dalvo_tone_modulation_amount`: six modulation signals centred at 0.5, scaled by an amount that a
//   keyswitch note (23 on the eighth MIDI channel) overrides;
// - `dalvo_slow_rms`: a slow level follower of its input that nothing reads.
#pragma once

#include <cstdint>
#include <istream>

#include "modular/records/standard_module.h"
#include "params/parameter_template.h"
#include "params/smooth_gain_parameter.h"

struct t_poly_time_saver;
struct MidiEvent;

class DalvoStringMixer : public StandardModule
{
public:
    static constexpr const char* typeName = "dalvo_string_mixer";
    static constexpr int inputCount = 6;
    static constexpr int outputCount = 1;
    // Message ids; scripts and patches carry these numbers, so they never change. The strings' volumes are
    // FirstVolume to FirstVolume + 5.
    enum Param : int
    {
        FirstVolume = 1,
        OutputVolume = 7
    };
    enum Input : int
    {
        FirstString = 1
    };
    enum Output : int
    {
        Mix = 1
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void reset() override;
    bool setCapability(int code, va_list* arguments) override;

    SmoothParameter_T<SquareDriver> volumes[6];
    SmoothGainParameter outputVolume;
    t_poly_time_saver* timeSaver = nullptr;

private:
    void mixPlain(int frames);
    void mixWatched(int frames);
};

class DalvoStereoSideChainMixer : public StandardModule
{
public:
    static constexpr const char* typeName = "dalvo_side_chain_mixer";
    static constexpr int inputCount = 4;
    static constexpr int outputCount = 2;
    enum Param : int
    {
        SideChainGain = 1
    };
    enum Input : int
    {
        InLeft = 1,
        InRight = 2,
        SideChainLeft = 3,
        SideChainRight = 4
    };
    enum Output : int
    {
        OutLeft = 1,
        OutRight = 2
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    SmoothParameter_T<SquareDriver> sideChainGain;
};

class DalvoPMToneModulationAmount : public StandardModule
{
public:
    static constexpr const char* typeName = "dalvo_tone_modulation_amount";
    static constexpr int inputCount = 7;
    static constexpr int outputCount = 6;
    enum Param : int
    {
        ModulationAmount = 1
    };
    // The keyswitch notes arrive on the MIDI input; the six signals follow it.
    enum Input : int
    {
        Midi = 1,
        FirstSignal = 2
    };
    enum Output : int
    {
        FirstModulation = 1
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

    float amount = 0.0f;
    // Velocity of each held keyswitch note 0..23; 0 when not held.
    uint8_t keyswitches[24] = {};
    Parameter_T<LinearDriver, ParameterFloatValue> modulationAmount;
};

// Follows one keyswitch event into the table: the note whose state changed, 24 when an all-notes-off
// released several, -1 when nothing changed. Only channel messages on the eighth channel count.
int track_keyswitch_notes(uint8_t table[24], const MidiEvent& event);

class DalvoSlowRms : public StandardModule
{
public:
    static constexpr const char* typeName = "dalvo_slow_rms";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 0;
    enum Input : int
    {
        Signal = 1
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void reset() override;

    float envelope = 0.0f;
    float peak = 0.0f;
    float k = 0.0f;
    float k1 = 0.0f;
};
