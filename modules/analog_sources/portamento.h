// `portamento`: a one-pole integrator that lets a pitch signal glide to each new note, switched on by its
// parameter or held on by a trigger input, with a legato mode (only notes played apart glide) and a mode
// in which the glide time grows with the size of the jump.
#pragma once

struct t_module;

// "%f %d %f %63s": rate, block size, glide time (s), name.
t_module* create_portamento(const char* line);
