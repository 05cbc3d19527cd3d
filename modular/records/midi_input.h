// The `midi_in` capability as plain records answer it. The synth hands every MIDI reader its router with
// set_capability(record, midi_in, router, frame) and asks get_capability(record, midi_in) for the 1-based
// channel the record reads (0: it reads none). These slots read the call's arguments once, here, and pass
// them to the type's own function, so a type writes only what it does with the router.
#pragma once

#include <cstdarg>

#include "modular/midi/midi_router.h"
#include "modular/records/module.h"

// A set_capability slot that answers `midi_in` alone, handing the router to take. Only the router is read:
// some callers send no frame after it.
template <void (*take)(t_module* record, MidiRouter* router)>
int midi_in_set_capability(t_module* record, int code, ...)
{
    if (code != midi_in)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    MidiRouter* router = va_arg(arguments, MidiRouter*);
    va_end(arguments);
    take(record, router);
    return 1;
}

// Answers every code but `midi_in` with 0.
inline int midi_in_only(t_module*, int, va_list*)
{
    return 0;
}

// The same for readers that also need the block's frame, which follows the router. Any other code goes to
// other, which reads its own arguments and answers the slot.
template <void (*take)(t_module* record, MidiRouter* router, int frame),
          int (*other)(t_module* record, int code, va_list* arguments) = midi_in_only>
int midi_in_frame_set_capability(t_module* record, int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    int answer = 1;
    if (code == midi_in)
    {
        MidiRouter* router = va_arg(arguments, MidiRouter*);
        const int frame = va_arg(arguments, int);
        take(record, router, frame);
    }
    else
        answer = other(record, code, &arguments);
    va_end(arguments);
    return answer;
}

// A get_capability slot answering `midi_in` with the channel the record reads and every other code with 0.
template <int (*channel)(t_module* record)> int midi_in_get_capability(t_module* record, int code, ...)
{
    return code == midi_in ? channel(record) : 0;
}

// For a record type T holding `MidiRouter* router` and `int channel` (the 0-based router slot it reads): it
// keeps the router and listens on the synth's slot, or keeps its slot while it has no router.
template <class T> void midi_in_listen(t_module* record, MidiRouter* router)
{
    T* self = reinterpret_cast<T*>(record);
    self->router = router;
    if (router != nullptr)
        self->channel = midi_router_listen_slot(router);
}

template <class T> int midi_in_channel(t_module* record)
{
    return reinterpret_cast<T*>(record)->channel + 1;
}
