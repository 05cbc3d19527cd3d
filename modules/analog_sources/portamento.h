// `portamento`: a one-pole integrator that lets a pitch signal glide to each new note, switched on by its
// parameter or held on by a trigger input, with a legato mode (only notes played apart glide) and a mode
// in which the glide time grows with the size of the jump.
#pragma once

struct t_module;

// Message ids of the portamento; scripts and patches carry these numbers, so they never change.
enum t_portamento_param : int
{
    portamento_on_off = 1,
    portamento_time = 2,
    portamento_constant_time = 3,
    portamento_legato = 4,
    // The glide time in seconds, answered as a value.
    portamento_seconds = 5,
};
// Ports of the portamento, numbered from 1.
enum t_portamento_input : int
{
    portamento_in_trigger = 1,
    portamento_in_signal = 2,
    portamento_in_legato_gate = 3,
};
enum t_portamento_output : int
{
    portamento_out_signal = 1
};

// "%f %d %f %63s": rate, block size, glide time (s), name.
t_module* create_portamento(const char* line);
