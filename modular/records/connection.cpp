/*
 * Joins ports of module records into signal groups. A group is one linked list whose head every
 * member's links field points to, so equal heads mean that two ports are already joined. The
 * module-level calls look ports up by number and hand the pair to connect_ports, which checks the
 * two states, merges the lists and then stores the new states. The voice calls repeat this across
 * polyphonic voices and go on only after an answer of 1; joins made before a failure stay in
 * place.
 */
#include "modular/records/connection.h"

#include "modular/records/engine_message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "platform/debug_trace.h"

#include <vector>

// The names are printed with %s, which must not be given a null pointer.
static const char* printable(const char* name)
{
    return name != nullptr ? name : "";
}

// Appends the destination's group to the source's; every port of it then points at the source's head.
static void join_groups(t_port* source, t_port* destination)
{
    // The source's head stays the head, so ports already in its group need no update. The source's
    // list must hold at least one node, since the walk reads the head without a check.
    t_port_link* head = source->links;
    t_port_link* last = head;
    while (last->next != nullptr)
        last = last->next;
    t_port_link* joined = destination->links;
    last->next = joined;
    for (t_port_link* node = joined; node != nullptr; node = node->next)
        node->port->links = head;
}

static int refuse(const t_port* source, const t_port* destination)
{
    // The source's state is the index here, so connect_ports has to turn away states out of range
    // before it can refuse a pair.
    static const char* const texts[] = {
        "can't connect inlet %d to input %d:\nslot %d already recives signal \n",
        "can't connect out %d to input %d:\nslot %d already recives signal \n",
        "can't connect input %d to output %d:\nslot %d already recives signal \n",
        "can't connect output %d to slot %d :\n slot %d already recive signal \n",
    };
    debug_trace(__FILE__, __LINE__, texts[source->state], source->number, destination->number,
                destination->number);
    return -1;
}

// New states of source and destination after a join, or false when the table refuses the pair.
static bool joined_states(int32_t source, int32_t destination, int32_t* new_source, int32_t* new_destination)
{
    // Only a free port can be a destination: when neither flag is set, every case below refuses
    // the pair.
    const bool to_input = destination == port_free_input;
    const bool to_output = destination == port_free_output;
    *new_source = source;
    *new_destination = to_input ? port_receiving : port_sending;
    switch (source)
    {
    case port_free_output:
        *new_source = port_sending;
        return to_input || to_output;
    // An input passed on to another input stays free, as no output drives the group yet. A
    // container inlet can thus be joined to an inner input first and to an outside output later.
    case port_free_input:
        *new_source = to_output ? port_receiving : port_free_input;
        return to_input || to_output;
    case port_sending:
        return to_input || to_output;
    // A receiving port already has its signal, so it may pass that on to further inputs but cannot
    // be joined to an output.
    default:
        return to_input;
    }
}

int connect_ports(t_port* source, t_port* destination)
{
    if (source == nullptr || destination == nullptr)
        return -1;
    if (source->state < port_receiving || source->state > port_free_output)
        return 1;
    int32_t new_source = 0;
    int32_t new_destination = 0;
    // Joining a group with itself would close its list into a ring.
    if (source->links == destination->links ||
        !joined_states(source->state, destination->state, &new_source, &new_destination))
        return refuse(source, destination);
    join_groups(source, destination);
    source->state = new_source;
    destination->state = new_destination;
    return 1;
}

int module_connect(t_module* source, int output, t_module* destination, int input)
{
    if (source == nullptr || destination == nullptr)
        return -1;
    t_port* from = module_output_port(source, output);
    if (from == nullptr)
    {
        engine_message_format("can't connect %s output %d to %s input %d\n%s has only %d output\n",
                              printable(source->name), output, printable(destination->name), input,
                              printable(source->name), source->output_count);
        return -1;
    }
    t_port* to = module_input_port(destination, input);
    if (to == nullptr)
    {
        engine_message_format("can't connect %s output %d to %s input %d\n%s has only %d input\n",
                              printable(source->name), output, printable(destination->name), input,
                              printable(destination->name), destination->input_count);
        return -1;
    }
    return connect_ports(from, to);
}

static int polyphony_differs()
{
    engine_message_format("Module connection failed: polyphony of source differs from destination.\n");
    return -1;
}

// Both lists run newest voice first, so the newest is paired with the newest. The lengths are not
// compared beforehand: with 4 source voices and 2 destination voices, two pairs are joined before
// the leftover voices bring the message and -1.
static int connect_voice_pairs(t_module* source, int output, t_module* destination, int input)
{
    const t_voice_node* from = source->voices;
    const t_voice_node* to = destination->voices;
    int result = 1;
    while (from != nullptr && to != nullptr)
    {
        result = module_connect(from->voice, output, to->voice, input);
        from = from->next;
        to = to->next;
        if (result != 1 && from != nullptr && to != nullptr)
            return polyphony_differs();
    }
    if (from != nullptr || to != nullptr)
        return polyphony_differs();
    return result;
}

int module_connect_voices(t_module* source, int output, t_module* destination, int input)
{
    const int result = module_connect(source, output, destination, input);
    if (result != 1)
        return result;
    // The first records are joined by now. When the source has voices and the destination has
    // none, nothing more is connected, so the signals of the source's voices do not reach it here.
    if (source->voices != nullptr)
        return destination->voices != nullptr ? connect_voice_pairs(source, output, destination, input) : 1;
    // A source without voices feeds the same output to every destination voice. This works because
    // a sending port may take on more free inputs; the first refusal ends the loop and is the
    // answer.
    int last = 1;
    for (const t_voice_node* to = destination->voices; to != nullptr && last == 1; to = to->next)
        last = module_connect(source, output, to->voice, input);
    return last;
}

// The voice list holds the newest voice first.
static std::vector<t_module*> voices_oldest_first(const t_module* record)
{
    std::vector<t_module*> voices;
    // Inserting at the front reverses the list: voices stored as C, B, A come out as A, B, C.
    for (const t_voice_node* node = record->voices; node != nullptr; node = node->next)
        voices.insert(voices.begin(), node->voice);
    return voices;
}

// Spreads the voices over separate inputs: with input 2, step 3 and two voices, the source itself
// goes to input 2, the older voice to 5 and the newer to 8. A step of 0 gets no further than the
// first join, since that input is then already receiving.
void module_connect_poly_to_mono(t_module* source, int output, t_module* destination, int input, int step)
{
    if (module_connect(source, output, destination, input) != 1)
        return;
    int offset = input;
    for (t_module* voice : voices_oldest_first(source))
    {
        offset += step;
        if (module_connect(voice, output, destination, offset) != 1)
            return;
    }
}

// The mirror case, where the step moves along the source's outputs: with output 0, step 2 and two
// voices, the destination itself takes output 0, the older voice 2 and the newer 4. Here a step of
// 0 is usable and sends one output to all of them.
void module_connect_mono_to_poly(t_module* source, int output, int step, t_module* destination, int input)
{
    if (module_connect(source, output, destination, input) != 1)
        return;
    int offset = output;
    for (t_module* voice : voices_oldest_first(destination))
    {
        offset += step;
        if (module_connect(source, offset, voice, input) != 1)
            return;
    }
}

// The container's inlet is an input port, yet it acts as the source here, because it passes on to
// the inner record what arrives from outside.
int module_connect_inlet(t_module* container, int inlet, t_module* record, int input)
{
    if (container == nullptr || record == nullptr)
        return -1;
    t_port* from = module_input_port(container, inlet);
    if (from == nullptr)
    {
        engine_message_format("can't connect %s inlet %d to %s input %d\n%s has only %d inlet\n",
                              printable(container->name), inlet, printable(record->name), input,
                              printable(container->name), container->input_count);
        return -1;
    }
    t_port* to = module_input_port(record, input);
    if (to == nullptr)
    {
        engine_message_format("can't connect %s inlet %d to %s input %d\n%s has only %d input\n",
                              printable(container->name), inlet, printable(record->name), input,
                              printable(record->name), record->input_count);
        return -1;
    }
    const int result = connect_ports(from, to);
    if (result == 1)
        engine_message_format("connect %s inlet %d to %s input %d \n", printable(container->name), inlet,
                              printable(record->name), input);
    return result;
}

// Both ends are output ports, and the outlet becomes a sending port of the inner output's group.
// Make this join before the outlet feeds anything: once it is the source of another connection it
// counts as sending, and connect_ports refuses it as a destination.
int module_connect_outlet(t_module* record, int output, t_module* container, int outlet)
{
    if (record == nullptr || container == nullptr)
        return -1;
    t_port* from = module_output_port(record, output);
    if (from == nullptr)
    {
        engine_message_format("can't connect %s output %d to %s outlet %d\n%s has only %d output\n",
                              printable(record->name), output, printable(container->name), outlet,
                              printable(record->name), record->output_count);
        return -1;
    }
    t_port* to = module_output_port(container, outlet);
    if (to == nullptr)
    {
        engine_message_format("can't connect %s output %d to %s outlet %d\n%s has only %d outlet\n",
                              printable(record->name), output, printable(container->name), outlet,
                              printable(container->name), container->output_count);
        return -1;
    }
    const int result = connect_ports(from, to);
    // Success is reported here, which module_connect does not do; a refused pair has already been
    // traced by connect_ports.
    if (result == 1)
        engine_message_format("connect %s output %d to %s outlet %d\n", printable(record->name), output,
                              printable(container->name), outlet);
    return result;
}
