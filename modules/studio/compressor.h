// `compressor`: compresses input 1 by the level of input 2 (the control signal). One one-pole filter both
// smooths the gain and follows the static curve (detector/threshold)^(1/ratio - 1); its coefficient is
// the attack's above the threshold and the release's below. Parameters are set and read as MIDI positions
// and saved as linear values; two LED meters show the level and the gain reduction.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_compressor(const char* line);
