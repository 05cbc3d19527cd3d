/*
 * Builds and frees the port arrays of a module record and answers lookups on them. Accessors that
 * take a number go through module_input_port or module_output_port, whose null for a bad number
 * the port functions accept, so the range check sits in one place. Sample blocks are looked up in
 * the record's buffer table, inputs first and outputs after them, while event buffers are reached
 * through the port's signal. A swap of event buffers therefore has to update both the shared
 * signal and the table entries of the whole group.
 */
#include "modular/records/ports.h"

#include <new>

#include "modular/midi/midi_event.h"
#include "modular/records/module.h"
#include "modular/records/signal_pool.h"

static t_port* port_new(t_module* owner, int number, int32_t state)
{
    t_port* port = new (std::nothrow) t_port{owner, state, number, nullptr, false, nullptr};
    if (port == nullptr)
        return nullptr;
    // The node stores the port's address, so the port has to exist first and is deleted again when
    // its node cannot be allocated.
    port->links = new (std::nothrow) t_port_link{port, nullptr};
    if (port->links == nullptr)
    {
        delete port;
        return nullptr;
    }
    return port;
}

// Takes the port's node out of its group; when it was the head, the rest of the group follows the new head.
static void port_free(t_port* port)
{
    // Each port of a group points at the head node, so removing the head means rewriting that
    // pointer in all the others: with A, B, C in a group, freeing A leaves B and C pointing at B's
    // node. Removing B instead only relinks A's node to C's. The signal is not freed here.
    t_port_link* previous = nullptr;
    t_port_link* node = port->links;
    while (node != nullptr && node->port != port)
    {
        previous = node;
        node = node->next;
    }
    if (node != nullptr)
    {
        if (previous != nullptr)
            previous->next = node->next;
        else
            for (t_port_link* rest = node->next; rest != nullptr; rest = rest->next)
                rest->port->links = node->next;
        delete node;
    }
    delete port;
}

// The count is the number of ports really built, which lets ports_new pass a partly filled array.
static void ports_free(t_port** ports, int count)
{
    if (ports == nullptr)
        return;
    for (int k = count - 1; k >= 0; --k)
        port_free(ports[k]);
    delete[] ports;
}

// All or nothing: either every port up to count exists or the answer is null, so callers never see
// a gap.
static t_port** ports_new(t_module* owner, int count, int32_t state)
{
    if (count < 1 || count > module_max_ports)
        return nullptr;
    t_port** ports = new (std::nothrow) t_port*[count];
    if (ports == nullptr)
        return nullptr;
    for (int k = 0; k < count; ++k)
    {
        ports[k] = port_new(owner, k + 1, state);
        if (ports[k] == nullptr)
        {
            // Here k counts the ports already made: a failure at k = 2 frees ports 1 and 0, then
            // the array.
            ports_free(ports, k);
            return nullptr;
        }
    }
    return ports;
}

void module_create_inputs(t_module* record, int count)
{
    if (record == nullptr)
        return;
    // An array the record already holds is overwritten, not freed, so module_free_inputs must come
    // first on a record that has one.
    record->inputs = ports_new(record, count, port_free_input);
    // The count stays 0 without an array; it is both the limit for port numbers and the offset of
    // the outputs in the buffer table.
    record->input_count = record->inputs != nullptr ? count : 0;
}

void module_create_outputs(t_module* record, int count)
{
    if (record == nullptr)
        return;
    record->outputs = ports_new(record, count, port_free_output);
    record->output_count = record->outputs != nullptr ? count : 0;
}

void module_free_inputs(t_module* record)
{
    if (record == nullptr)
        return;
    ports_free(record->inputs, record->input_count);
    record->inputs = nullptr;
    record->input_count = 0;
}

void module_free_outputs(t_module* record)
{
    if (record == nullptr)
        return;
    ports_free(record->outputs, record->output_count);
    record->outputs = nullptr;
    record->output_count = 0;
}

t_port* module_input_port(const t_module* record, int number)
{
    if (record == nullptr || record->inputs == nullptr || number < 1 || number > record->input_count)
        return nullptr;
    return record->inputs[number - 1];
}

t_port* module_output_port(const t_module* record, int number)
{
    if (record == nullptr || record->outputs == nullptr || number < 1 || number > record->output_count)
        return nullptr;
    return record->outputs[number - 1];
}

float* module_get_input_buffer(const t_module* record, int number)
{
    if (module_input_port(record, number) == nullptr || record->buffer_table == nullptr)
        return nullptr;
    return record->buffer_table[number - 1].samples;
}

float* module_get_output_buffer(const t_module* record, int number)
{
    if (module_output_port(record, number) == nullptr || record->buffer_table == nullptr)
        return nullptr;
    // Outputs follow the inputs in the table: with 2 inputs, output 1 is entry 2 + 1 - 1 = 2. The
    // table must have been laid out for the current input count, or this reads another port's
    // entry.
    return record->buffer_table[record->input_count + number - 1].samples;
}

MidiEventBuffer* module_get_input_midi(const t_module* record, int number)
{
    return port_get_midi(module_input_port(record, number));
}

MidiEventBuffer* module_get_output_midi(const t_module* record, int number)
{
    return port_get_midi(module_output_port(record, number));
}

bool module_input_is_connected(const t_module* record, int number)
{
    return port_is_connected(module_input_port(record, number));
}

bool module_output_is_connected(const t_module* record, int number)
{
    return port_is_connected(module_output_port(record, number));
}

void module_connected_output_buffers(const t_module* record, int first, int count, float** buffers)
{
    // Every slot of buffers is written, also for numbers beyond the record's outputs, so the
    // caller need not clear the array but must give it room for count pointers.
    for (int k = 0; k < count; ++k)
        buffers[k] = module_output_is_connected(record, first + k) ? module_get_output_buffer(record, first + k)
                                                                   : nullptr;
}

void module_mark_input_used(t_module* record, int number)
{
    port_mark_used(module_input_port(record, number));
}

void module_mark_output_used(t_module* record, int number)
{
    port_mark_used(module_output_port(record, number));
}

bool port_is_connected(const t_port* port)
{
    // Only the state is asked, so a connected port can still be without a signal or a block.
    // Sending counts on the input side too, for container ports that pass a signal on.
    return port != nullptr && (port->state == port_receiving || port->state == port_sending);
}

MidiEventBuffer* port_get_midi(const t_port* port)
{
    return port != nullptr && port->signal != nullptr ? port->signal->events : nullptr;
}

void port_mark_used(t_port* port)
{
    if (port != nullptr)
        port->used = true;
}

bool port_is_free_input(const t_port* port)
{
    return port != nullptr && port->state == port_free_input;
}

bool port_is_free_output(const t_port* port)
{
    return port != nullptr && port->state == port_free_output;
}

void port_set_sending(t_port* port)
{
    if (port != nullptr)
        port->state = port_sending;
}

float* port_get_buffer(const t_port* port)
{
    // Reads the signal itself, so unlike the lookups by number it does not depend on the record's
    // buffer table.
    return port != nullptr && port->signal != nullptr ? port->signal->samples : nullptr;
}

// The port-buffer table keeps its own copy of the event buffer pointer, so it must follow a swap.
static void port_refresh_table_entry(const t_port* port)
{
    const t_module* owner = port->owner;
    if (owner == nullptr || owner->buffer_table == nullptr)
        return;
    // An input and an output can share a number, so comparing the port's address tells the side.
    // For output 2 of a record with 3 inputs, the entry is 3 + 2 - 1 = 4.
    if (module_input_port(owner, port->number) == port)
        owner->buffer_table[port->number - 1].events = port->signal->events;
    else if (module_output_port(owner, port->number) == port)
        owner->buffer_table[owner->input_count + port->number - 1].events = port->signal->events;
}

MidiEventBuffer* port_swap_midi(t_port* port, MidiEventBuffer* events)
{
    if (port == nullptr || port->signal == nullptr)
        return events;
    MidiEventBuffer* replaced = port->signal->events;
    // The signal must change before the loop, because each table entry is copied from it. The
    // ports of the group must already share this signal, since only the given port is checked for
    // one.
    port->signal->events = events;
    for (t_port_link* node = port->links; node != nullptr; node = node->next)
        port_refresh_table_entry(node->port);
    return replaced;
}
