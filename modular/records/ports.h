// Numbered ports of module records and the accessors module code uses on them. Connecting ports joins them
// into one connection group (a list of link nodes that every port of the group points at); once the graph
// is complete each group gets one shared signal from the synth's pool, and each record gets its port-buffer
// table. Port numbers are 1-based everywhere; a null record or a number out of range gives null, false or
// no effect.
#pragma once

#include <cstdint>

struct t_module;
struct t_signal;
class MidiEventBuffer;

enum t_port_state : int32_t
{
    port_receiving = 0, // a connected input
    port_sending = 1,   // a connected output, or a container port that passes a signal on
    port_free_input = 2,
    port_free_output = 3,
};

struct t_port;

struct t_port_link
{
    t_port* port;
    t_port_link* next;
};

struct t_port
{
    t_module* owner;
    int32_t state;
    int32_t number;
    t_signal* signal;
    bool used;          // carries MIDI events: its group's signal gets an event buffer
    t_port_link* links; // head of the group's list
};

// One entry of a record's port-buffer table: the port's block of samples and its signal's event buffer
// (null when the signal has none).
struct t_port_buffers
{
    float* samples;
    MidiEventBuffer* events;
};

// The most ports a record has on one side: eight times the widest type's 128, while a count from a line or
// a script can never ask for more memory than a few megabytes of buffers.
constexpr int module_max_ports = 1024;

// Make the record's port arrays: port k numbered k, free, alone in its own group. A count below 1 or above
// module_max_ports, or memory that runs out, gives none. Each port owns its own link node, and freeing a
// port takes it out of its group, so groups stay whole whatever order ports are freed in.
void module_create_inputs(t_module* record, int count);
void module_create_outputs(t_module* record, int count);
void module_free_inputs(t_module* record);
void module_free_outputs(t_module* record);

float* module_get_input_buffer(const t_module* record, int number);
float* module_get_output_buffer(const t_module* record, int number);
MidiEventBuffer* module_get_input_midi(const t_module* record, int number);
MidiEventBuffer* module_get_output_midi(const t_module* record, int number);
bool module_input_is_connected(const t_module* record, int number);
bool module_output_is_connected(const t_module* record, int number);
// The blocks of outputs first .. first + count - 1 into buffers, null for an output that is not connected:
// one call for a module that looks its outputs up every block.
void module_connected_output_buffers(const t_module* record, int first, int count, float** buffers);
void module_mark_input_used(t_module* record, int number);
void module_mark_output_used(t_module* record, int number);

t_port* module_input_port(const t_module* record, int number);
t_port* module_output_port(const t_module* record, int number);

bool port_is_connected(const t_port* port);
MidiEventBuffer* port_get_midi(const t_port* port);
void port_mark_used(t_port* port);
bool port_is_free_input(const t_port* port);
bool port_is_free_output(const t_port* port);
void port_set_sending(t_port* port);
float* port_get_buffer(const t_port* port);
// Puts another event buffer into the port's signal and answers the one it replaced. A port without a
// signal keeps nothing and hands the given buffer back, so the caller never loses one.
MidiEventBuffer* port_swap_midi(t_port* port, MidiEventBuffer* events);
