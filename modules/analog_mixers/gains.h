// Gains, volume, the summing mixer and the panner: plain records that scale, sum and pan signals. Every gain
// change glides along a linear ramp counted in samples (4000 for the gains and the volume, 100 for the
// panner), so a message never steps the signal.
//
// Creation lines (rate, block size, the type's own fields, instance name):
//   gain, gain2..gain4   [smooth flag] name      (the flag is read and dropped; a lone word is the name)
//   lin_gain             minimum maximum name
//   volume, knob         amplitude [integer] name
//   plus                 inputs name             (1..module_max_ports inputs)
//   panpot               angle range name        (the range is read and dropped)
#pragma once

struct t_module;

// Message ids; scripts and patches carry these numbers, so they never change. The gains (gain, gain2..gain4)
// and the volume answer the first two: channel k's gain at gain_amplitude + 2k, its jump to unity gain
// (which the panel's pink area sends) at gain_unity + 2k.
enum t_gain_param : int
{
    gain_amplitude = 1,
    gain_unity = 2,
};
enum t_lin_gain_param : int
{
    lin_gain_gain = 1,
    lin_gain_ratio = 2,
    lin_gain_granularity = 3,
};
enum t_panpot_param : int
{
    panpot_angle = 1,
    panpot_modulation = 2,
};
// Ports, numbered from 1: a gain's channel k reads input gain_in_signal + k and writes output
// gain_out_signal + k; `plus` sums its inputs from plus_in_first on.
enum t_gain_input : int
{
    gain_in_signal = 1,
    plus_in_first = 1,
    plus_in_second = 2,
};
enum t_gain_output : int
{
    gain_out_signal = 1,
    plus_out_sum = 1,
};
enum t_panpot_input : int
{
    panpot_in_signal = 1,
    panpot_in_modulation = 2,
};
enum t_panpot_output : int
{
    panpot_out_left = 1,
    panpot_out_right = 2,
};

t_module* create_gain(const char* line);
t_module* create_gain2(const char* line);
t_module* create_gain3(const char* line);
t_module* create_gain4(const char* line);
t_module* create_lin_gain(const char* line);
// `volume` and its "slider" name make a record typed "volume"; "knob" makes the same record typed "knob".
t_module* create_volume(const char* line);
t_module* create_knob(const char* line);
// `plus` and its names "mix2".."mix5" and "polymixer".
t_module* create_plus(const char* line);
t_module* create_panpot(const char* line);
