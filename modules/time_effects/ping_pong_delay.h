// `sync_ping_pong_delay`: a stereo feedback delay whose lines cross-feed, with a one-pole low-pass in the
// loop, an input balance, dry and wet levels, and a length in seconds or measured in beats from pulses on
// input 1 (gliding over a second on a new measurement). Inputs: sync, left, right; outputs: left, right.
#pragma once

#include "modules/time_effects/time_effects_family.h"

struct t_module;

// Message ids of the ping-pong delay; scripts and patches carry these numbers, so they never change.
enum t_ping_pong_param : int
{
    ping_pong_steps = 1,
    // Reports whether the delay is within its ring.
    ping_pong_in_range = 2,
    ping_pong_angle = 3,
    ping_pong_cutoff = 4,
    ping_pong_delay = 5,
    ping_pong_feedback = 6,
    ping_pong_mix = 7,
    ping_pong_sync = 8,
    ping_pong_dry = 9,
    ping_pong_wet = 10,
    ping_pong_bypass = time_effects_on_off,
};
// Ports of the ping-pong delay.
enum t_ping_pong_input : int
{
    ping_pong_in_sync = 1,
    ping_pong_in_left = 2,
    ping_pong_in_right = 3,
};
enum t_ping_pong_output : int
{
    ping_pong_out_left = 1,
    ping_pong_out_right = 2,
};

// "%f %d %63s": rate, block size, name; the record allocates and owns its two rings.
t_module* create_sync_ping_pong_delay(const char* line);
// The same line, with the left and right rings owned by the caller and their size in floats (a power of
// two) as arguments: addresses never travel in text. No record for a null ring or a size that is not a
// power of two.
t_module* create_sync_ping_pong_delay_on_rings(const char* line, float* left, float* right, int size);

// The ring size in floats the catalogue creator gives each line at a rate: always more than 40 s.
int ping_pong_ring_size(float rate);

// The multi-effect's delays, for the shared-ring form: PingPongDelay, DigitalDelay, TapeDelay.
constexpr int ping_pong_preset_count = 3;
const char* ping_pong_preset_name(int index);
// The block body, "}" included.
const char* ping_pong_preset_text(int index);
