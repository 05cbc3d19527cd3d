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
