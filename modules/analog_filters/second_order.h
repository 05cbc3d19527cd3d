// The second-order filters on the shared resonator: the static `lowpass2`, `bandpass2` (two band-pass
// sections in its block handler) and `sbandpass2` (fixed at creation), and the voltage-controlled
// `vlowpass2`, `vhighpass2`, `vbandpass2` and fourth-order `vlowpass4`, whose cutoff (or centre) also moves
// by d octaves per volt of their modulation inputs 2 and 3. Cutoff and damping messages glide to their
// targets over 100 coefficient updates, one at every 12th sample; a loaded patch glides in the same way.
#pragma once

struct t_module;

// "%f %d %f %f %63s": rate, block size, cutoff (Hz), resonance R, name.
t_module* create_lowpass2(const char* line);
t_module* create_vlowpass2(const char* line);
t_module* create_vhighpass2(const char* line);
t_module* create_vlowpass4(const char* line);
// "%f %d %f %f %63s": rate, block size, centre (Hz), resonance R, name.
t_module* create_bandpass2(const char* line);
t_module* create_vbandpass2(const char* line);
// "%f %d %f %f %63s": rate, block size, centre (Hz), damping ζ, name. It has no messages and no patch body.
t_module* create_sbandpass2(const char* line);
