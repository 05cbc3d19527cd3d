// `guitar_pickup`: the magnetic pickups of an electric guitar, fed by the two travelling waves at the bridge.
// Two pickups (neck and bridge), each a single coil or a humbucker placed along the string and followed by
// its coil's resonant low-pass, and a three-way selector. Creation line "rate block semitones name", the
// semitone offset from 261.625 Hz giving the string's period. Inputs: the wave leaving the bridge, the wave
// arriving at it; output: the selected pickups' signal.
#pragma once

#include "modules/strings/strings_family.h"

struct t_module;

// Message ids of the guitar pickup; scripts and patches carry these numbers, so they never change.
enum t_guitar_pickup_param : int
{
    guitar_pickup_type = 1,
    // Listed for the patch editor; no parameter answers these two.
    guitar_pickup_cutoff = 4,
    guitar_pickup_q = 10,
    guitar_pickup_position1 = 16,
    guitar_pickup_frequency1 = 17,
    guitar_pickup_q1 = 18,
    guitar_pickup_volume1 = 19,
    guitar_pickup_position2 = 32,
    guitar_pickup_frequency2 = 33,
    guitar_pickup_q2 = 34,
    guitar_pickup_trim2 = 35,
    guitar_pickup_switch = 40,
    guitar_pickup_on_off = strings_on_off,
};
// Ports of the guitar pickup.
enum t_guitar_pickup_input : int
{
    guitar_pickup_in_plus = 1,
    guitar_pickup_in_minus = 2,
};
enum t_guitar_pickup_output : int
{
    guitar_pickup_out_signal = 1,
};

t_module* create_guitar_pickup(const char* line);
