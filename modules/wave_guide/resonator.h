// The module record of every tube network type (`tube`, `tube4`, `reverb`, `resonator`): the network behind
// the header, and the callbacks they share: message 1 "decay" sets the cylinders' loss factor, the query
// answers it on the MIDI scale, and the patch text holds it as one `damping_coef` line.
#pragma once

#include "modular/records/module.h"
#include "modular/text/creation_line.h"
#include "modules/wave_guide/tube_network.h"

struct t_resonator_record
{
    t_module header;
    t_resonator network;
    // What the single output is scaled by in the common process.
    float output_gain;
};

// Message ids of every tube network type; scripts and patches carry these numbers, so they never change.
enum t_resonator_param : int
{
    // Brings the sampling rate.
    resonator_sample_rate = 0,
    resonator_decay = 1,
};
// Ports of the tube network types; the default network numbers its ports on from these.
enum t_resonator_input : int
{
    resonator_in_signal = 1
};
enum t_resonator_output : int
{
    resonator_out_signal = 1
};

// A record with the shared callbacks and a process that runs the network once per sample from input 1 to
// output 1; null when it cannot be allocated.
t_resonator_record* resonator_record_new(int input_count, int output_count, const char* type_name,
                                         const char* name);
// The same named by the end of a creation line (its own fields read before); null when the line is refused.
t_resonator_record* resonator_record_new(CreationLine& line, int input_count, int output_count,
                                         const char* type_name);
// The radius and length of each of `count` tubes, read from a creation line in pairs.
void resonator_read_tubes(CreationLine& line, float* radius, float* length, int count);

// `resonator`: "<rate> <block> <inputs> <outputs> <name>", the default network the organ and flute
// creators replace: one 0.3 m cylinder of radius 0.02 m per port, driven at its left end, heard at its
// open right end.
t_module* create_resonator(const char* line);
