// The display kinds a parameter may name: each picks one text format of DisplayText. The numbers are what
// scripts, patches and state lines carry, so they never change.
#pragma once

struct DisplayKind
{
    enum : int
    {
        Position = 0,              // the MIDI position, a whole number
        Plain = 1,                 // the value, two decimals below 1, one below 10
        PositionPercent = 2,       // the MIDI position as a percentage of 127
        Frequency = 3,             // " Hz"
        Decibels = 4,              // " dB"
        DecibelsOrOff = 5,         // " dB", "-inf dB" at position 0
        Percent = 6,               // a fraction as "%"
        PercentOrOff = 7,          // a fraction as "%", "0%" at position 0
        Tempo = 8,                 // " BPM"
        Switch = 9,                // "On" / "Off"
        GainDecibels = 10,         // a gain factor in " dB"
        GainDecibelsOrOff = 11,    // a gain factor in " dB", "-inf dB" below position 1
        BeatsPerSecond = 12,       // beats per second shown as " BPM"
        PerMinuteAsFrequency = 13, // a per-minute rate shown as " Hz"
        Seconds = 14,              // " ms" below a second, else " s"
        SecondsOrZero = 15,        // as Seconds, "0 s" at position 0
        Milliseconds = 16,         // " ms" with two decimals
        ChannelMode = 17,          // "Stereo" / "Mono"
        TineShape = 18,            // "Rounded" / "Triangular"
        Source = 19,               // "External" / "Internal"
        Period = 20,               // a frequency shown as its period
        VoiceMode = 21,            // "Poly" / "Mono"
        PlainAlso = 22,            // as Plain
    };
};
