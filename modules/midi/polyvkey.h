// The instrument keyboard `zv_polyvkey`: the keyboard of the polyphonic instrument. It reads one channel of
// the synth's MIDI router (handed over with the `midi_in` capability) and drives a polyphonic voice graph
// with three outputs per voice k: gate (output 3k+1, 0 or 1 V), pitch (3k+2, 1 V per octave, key 60 at 0 V)
// and velocity (3k+3, 0..1). It spreads keys over voices with the voice allocators, plays monophonically
// with three note priorities, adds unison copies, tunes, stretches, bends and glides, honours the sustain
// pedal and can put its arpeggiator between the keys and the voices. A new note's pitch and velocity change
// at the event's frame and its gate rises 16 samples later (400 for a voice taken from a sounding note).
// The record's type name is always "zv_polyvkey"; the creators below differ only in state version and
// options. Creation lines read "%f %d %f %d %d %63s": sample rate, block size (a MIDI channel of 1 means
// channel 1 only when this is 1; otherwise it follows the synth), pitch-bend range in volts, MIDI channel
// (0 follows the synth's selection), voice count (kept within 1..32) and instance name.
#pragma once

#include "modules/midi/keyboard_ids.h"

struct t_module;

// Ports of `zv_polyvkey` beside the keyboards' voice outputs: the arpeggiator's clock.
enum t_polyvkey_input : int
{
    polyvkey_in_sync = 1
};

struct PolyvkeyOptions
{
    int stateVersion = 2;
    bool restrikeOnNewVoice = false; // a key struck again while held moves to another voice
    bool velocityMemory = false;     // a softer re-strike of a sustained key keeps some of its velocity
    bool gateOnlyNotes = false;      // a note on a silent voice opens its gate at once
};

// Null when the line lacks one of the five numbers, the sample rate is not a positive number, or memory for
// the unison delay lines cannot be had.
t_module* create_zv_polyvkey_with_options(const char* line, const PolyvkeyOptions& options);
// State version 2, no options: the type registered as "zv_polyvkey".
t_module* create_zv_polyvkey(const char* line);
// State version 2 with gate-only notes: what the Lua synth registers as "honest_polyvkey".
t_module* create_honest_polyvkey(const char* line);
