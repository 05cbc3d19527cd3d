// `phaser` and `sync_phaser`: four first-order all-pass sections in series with feedback from the last,
// their common corner swept around a centre frequency by a triangle LFO (own tempo or pulse clock) or by an
// external signal, mixed with the dry input, with a 100 ms on/off crossfade. Both carry the type name
// "phaser". Inputs of `phaser`: audio, modulation; of `sync_phaser`: clock, second clock, audio,
// modulation. One audio output.
#pragma once

#include "modules/time_effects/time_effects_family.h"

struct t_module;

// Message ids of the phasers; scripts and patches carry these numbers, so they never change.
enum t_phaser_param : int
{
    phaser_frequency = 1,
    phaser_feedback = 2,
    phaser_modulation = 3,
    // Registered as the mix.
    phaser_depth = 4,
    // Shows the frequency.
    phaser_shown_frequency = 5,
    phaser_inverter = 6,
    phaser_sync_index = 7,
    phaser_speed = 8,
    phaser_external_lfo = 9,
    phaser_on_off = time_effects_on_off,
};
// Ports of the phasers: the synced one reads two clocks before the signal and its modulation.
enum t_phaser_input : int
{
    phaser_in_signal = 1,
    phaser_in_modulation = 2,
    phaser_in_clock = 1,
    phaser_in_second_clock = 2,
    phaser_in_synced_signal = 3,
    phaser_in_synced_modulation = 4,
};
enum t_phaser_output : int
{
    phaser_out_signal = 1
};

// "%f %d %f %f %f %f %63s": rate, block size, frequency, feedback, modulation, depth, name.
t_module* create_phaser(const char* line);
// "%f %d %63s": the synced phaser with frequency 1000, feedback 0.5, modulation 1, depth 0.25.
t_module* create_sync_phaser(const char* line);
// The synced phaser from the long line, as the multi-effect makes it.
t_module* create_multi_effect_phaser(const char* line);

// Moves the LFO and the coefficient it sweeps on by `frames` samples of silence, in a few steps per cycle,
// the all-passes keeping what they hold. False, changing nothing, while anything glides or when the sweep
// follows pulses or a connected input, which only running can tell.
bool phaser_rest(t_module* record, int frames);

// The multi-effect's Phaser (a synced phaser's block body, "}" included).
const char* phaser_preset_text();
