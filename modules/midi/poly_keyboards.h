// The polyphonic keyboards of the module library: `polykey` (gate, pitch per voice), `polyvkey` (gate, pitch,
// velocity) and `itpolyvkey`, the in-tune keyboard, which retunes the sounding chord to just intervals along
// a glide, starts new notes slightly mistuned, adds a delayed per-voice vibrato and can mute the lowest
// note. Voice k writes outputs 2k+1, 2k+2 (`polykey`) or 3k+1..3k+3. Keys get voices from a voice allocator;
// a new note's gate rises 16 samples after its event; pitch bend follows 800-sample ramps; voices whose
// outputs hold steady are not rewritten. Creation lines read "%f %d %f %d %d %63s": rate, block size, bend
// range (volts), MIDI channel (0 follows the synth), number of voices (kept within 1..32), instance name.
// Parameters arrive as MIDI positions 0..127 by message id.
#pragma once

#include "modules/midi/keyboard_ids.h"

struct t_module;

// Message ids of the in-tune keyboard beside the shared stretch and error; scripts and patches carry these
// numbers, so they never change.
enum t_itpolyvkey_param : int
{
    itpolyvkey_tuning_depth = 10,
    itpolyvkey_tuning_time = 11,
    itpolyvkey_tuning_error = 12,
    itpolyvkey_tuning_on = 13,
    itpolyvkey_lowest_tempered = 20,
    itpolyvkey_lowest_muted = 21,
    itpolyvkey_vibrato_on = 30,
    itpolyvkey_vibrato_depth = 31,
    itpolyvkey_vibrato_speed = 32,
    itpolyvkey_vibrato_error = 33,
    itpolyvkey_vibrato_delay = 34,
    itpolyvkey_velocity_curve = 40,
};

t_module* create_polykey(const char* line);
t_module* create_polyvkey(const char* line);
t_module* create_itpolyvkey(const char* line);
