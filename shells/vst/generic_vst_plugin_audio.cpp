// The audio side of the plug-in object: host MIDI in, switching on and off, and blocks cut into chunks for
// the synth controller.

#include "shells/vst/generic_vst_plugin.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// The host's double as the single-precision value the synth works with; `fallback` for a value no float
// holds.
double single_precision(double value, double fallback)
{
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
        return fallback;
    return static_cast<float>(value);
}
} // namespace

// A host that switches the instrument off renders no blocks for the MIDI it sent before, neither for a block
// it never rendered nor past the end of the last one. Its note-ons go with the switch-off, or they would
// strike notes once the host switches on again, perhaps in another project. The rest is where the host left
// the instrument (controllers, pedal, bend, pressure, note-offs, all-notes-off: what a host sends as it
// stops): it plays, in its order, at the start of the first block after the switch-on, after the resume's
// reset, which would otherwise take it back.
void GenericVSTPlugin::suspend()
{
    switchOffs_.fetch_add(1, std::memory_order_release);
    synthController_->suspend();
}

void GenericVSTPlugin::resume()
{
    synthController_->resume(getSampleRate());
}

// In place, so that the audio thread allocates nothing. A note-off whose note-on never played is kept too: it
// ends nothing, or the same key struck earlier, which the host has released as well.
void GenericVSTPlugin::dropNotesBeforeSwitchOff()
{
    const uint32_t switchOffs = switchOffs_.load(std::memory_order_acquire);
    if (switchOffs == switchOffsSeen_)
        return;
    switchOffsSeen_ = switchOffs;
    size_t kept = 0;
    for (size_t i = 0; i < hostMidiEvents_.count(); ++i)
    {
        MidiEvent event = hostMidiEvents_.at(i);
        // A note-on of velocity 0 was stored as a note-off.
        if ((event.status & 0xF0) == 0x90)
            continue;
        event.offset = 0;
        hostMidiEvents_.at(kept++) = event;
    }
    while (hostMidiEvents_.count() > kept)
        hostMidiEvents_.erase(hostMidiEvents_.count() - 1);
}

// What the host sends once off is for the blocks after it switches on again.
void GenericVSTPlugin::receiveMidiEvent(const MidiEvent& event)
{
    dropNotesBeforeSwitchOff();
    hostMidiEvents_.insertEvent(event);
}

// The instrument has no audio inputs: whatever input array a host passes is not read.
void GenericVSTPlugin::processReplacing(float**, float** outputs, int32_t frames)
{
    dropNotesBeforeSwitchOff();
    if (frames <= 0)
        return;
    const bool realTime = isRealTimeProcessing();
    float* const channels[2] = {outputs ? outputs[0] : nullptr, outputs ? outputs[1] : nullptr};
    if (!channels[0] && !channels[1])
    {
        // Nothing to render into: the block's MIDI passes with the block.
        hostMidiEvents_.consume(static_cast<uint32_t>(frames));
        return;
    }
    TransportRecord transport;
    double beatsPerFrame = 0.0;
    const bool timed = takeTransport(transport, beatsPerFrame);
    renderChunks(channels, static_cast<uint32_t>(frames), realTime, timed ? &transport : nullptr,
                 beatsPerFrame);
}

bool GenericVSTPlugin::takeTransport(TransportRecord& transport, double& beatsPerFrame)
{
    double hostRate = 0.0;
    if (!getHostTransport(transport, hostRate))
        return false;
    if (!std::isfinite(transport.position))
        transport.position = 0.0;
    transport.tempo = single_precision(transport.tempo, 120.0);
    double rate = single_precision(hostRate, 0.0);
    if (!(rate > 0.0))
        rate = getSampleRate();
    beatsPerFrame = transport.tempo * 0.016666666666666666 * (1.0 / rate);
    if (!std::isfinite(beatsPerFrame))
        beatsPerFrame = 0.0;
    return true;
}

void GenericVSTPlugin::renderChunks(float* const* outputs, uint32_t frames, bool realTime,
                                    TransportRecord* transport, double beatsPerFrame)
{
    // A channel the host does not give is rendered into scratch and dropped.
    float* channels[2];
    for (int c = 0; c < 2; ++c)
        channels[c] = outputs[c] ? outputs[c] : scratchOutput_;
    for (uint32_t done = 0; done < frames;)
    {
        const uint32_t chunk = std::min(frames - done, chunkFrames);
        synthController_->process(&hostMidiEvents_, nullptr, nullptr, channels, chunk, realTime, 0, 2,
                                  transport);
        hostMidiEvents_.consume(chunk);
        for (int c = 0; c < 2; ++c)
            if (outputs[c])
                channels[c] += chunk;
        done += chunk;
        if (transport)
            transport->position += beatsPerFrame * chunk;
    }
}
