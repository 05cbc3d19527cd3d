#include "modular/records/midi_in_module.h"

#include "modular/midi/midi_router.h"
#include "modular/records/module.h"

void MidiInModule::init(std::istream&)
{
    markAllPortsUsed();
}

int MidiInModule::getCapability(int code)
{
    return code == midi_in ? 1 : 0;
}

bool MidiInModule::setCapability(int code, va_list* arguments)
{
    if (code != midi_in)
        return false;
    const MidiRouter* router = va_arg(*arguments, MidiRouter*);
    consumedFrames = 0;
    buffer.clear();
    // Only what fits the buffer's own storage is kept: growing it here would allocate on the audio thread.
    if (router != nullptr)
        for (size_t i = 0; i < router->events.count() && buffer.count() < buffer.capacity(); ++i)
            buffer.insertEvent(router->events.at(i));
    return true;
}

MidiEventBuffer& MidiInModule::takeMidiBuffer(int frames)
{
    if (consumedFrames != 0)
        buffer.consume(static_cast<uint32_t>(consumedFrames));
    consumedFrames = frames;
    return buffer;
}
