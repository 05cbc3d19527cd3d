/*
 * Drives the plug-in as a VST 2 host does. open() makes the instance and asks for its editor size,
 * start() and stop() follow the audio device, and collectMidi() fills the ring from the MIDI
 * threads. On the audio thread render() drains that ring into the prepared event list, dispatches
 * the events and only then asks for sound.
 */
#include "shells/standalone/standalone_plugin.h"

#include <algorithm>

#include "platform/denormals.h"
#include "shells/product_identity.h"

// Static, so that the free callback and the host object's answer() share one set of replies; 0
// stands for a request that is not handled.
VstIntPtr StandaloneHost::reply(int32_t opcode, void* pointer)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return 1;
    case audioMasterGetProductString:
        return writeHostString(pointer, productIdentity.standaloneHostProduct);
    default:
        return 0;
    }
}

VstIntPtr StandaloneHost::answer(AEffect*, int32_t opcode, int32_t, VstIntPtr, void* pointer, float)
{
    return reply(opcode, pointer);
}

VstIntPtr standaloneHostCallback(AEffect*, int32_t opcode, int32_t, VstIntPtr, void* pointer, float)
{
    return StandaloneHost::reply(opcode, pointer);
}

StandalonePlugin::StandalonePlugin()
    : events_(std::make_unique<HostEventListOf<eventCapacity>>()), scratch_(2 * scratchFrames)
{
}

// The instance lives as long as the program: it is closed only after the application has gone.
StandalonePlugin::~StandalonePlugin()
{
    if (effect_ != nullptr)
        effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
}

bool StandalonePlugin::open()
{
    effect_ = host_.makeInstance(VSTPluginMain);
    if (effect_ == nullptr)
        return false;
    effect_->dispatcher(effect_, effOpen, 0, 0, nullptr, 0.0f);
    effect_->dispatcher(effect_, effCanDo, 0, 0, const_cast<char*>("useCocoa"), 0.0f);
    ERect* rect = nullptr;
    effect_->dispatcher(effect_, effEditGetRect, 0, 0, &rect, 0.0f);
    // The pointer stays null when the plug-in reports no rectangle, and the editor size then stays
    // 0 by 0.
    if (rect != nullptr)
    {
        editorWidth_ = rect->right - rect->left;
        editorHeight_ = rect->bottom - rect->top;
    }
    return true;
}

void StandalonePlugin::start(double sampleRate)
{
    if (effect_ == nullptr)
        return;
    effect_->dispatcher(effect_, effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    effect_->dispatcher(effect_, effMainsChanged, 0, 1, nullptr, 0.0f);
}

void StandalonePlugin::stop()
{
    if (effect_ != nullptr)
        effect_->dispatcher(effect_, effMainsChanged, 0, 0, nullptr, 0.0f);
}

bool StandalonePlugin::collectMidi(const uint8_t* bytes, int length)
{
    // The null test has to come before bytes[0] is read. The status byte is tested as well because
    // a system-exclusive message of three bytes would pass the length test.
    if (bytes == nullptr || length < 1 || length > 3 || bytes[0] == 0xF0 || bytes[0] == 0xFE)
        return false;
    return ring_.write(bytes, length);
}

void StandalonePlugin::fillEvents()
{
    int32_t count = 0;
    // read() loads the write index once, so one call yields at most 9999 entries and the count
    // stays within the list's 10000 slots.
    ring_.read(
        [&](const MidiRingEntry& entry)
        { events_->midiEvent(count++) = host_midi_event(0, entry.bytes, entry.length, kVstMidiEventIsRealtime); });
    events_->setCount(count);
}

void StandalonePlugin::render(float* const* outputs, int outputCount, int frames)
{
    ScopedFlushDenormals flush;
    fillEvents();
    if (effect_ == nullptr || frames <= 0)
        return;
    effect_->dispatcher(effect_, effProcessEvents, 0, 0, events_->events(), 0.0f);
    for (int channel = 2; channel < outputCount; ++channel)
        if (outputs[channel] != nullptr)
            std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
    if (outputCount >= 2 && outputs[0] != nullptr && outputs[1] != nullptr)
    {
        float* stereo[2] = {outputs[0], outputs[1]};
        effect_->processReplacing(effect_, nullptr, stereo, frames);
        return;
    }
    // Fewer than two outputs: the plug-in writes two channels of scratch, the first goes to the device.
    float* mono = outputCount >= 1 ? outputs[0] : nullptr;
    // A block of 10000 frames goes as 4096, 4096 and 1808; the events were dispatched once, ahead
    // of the first piece.
    for (int done = 0; done < frames; done += scratchFrames)
    {
        const int length = std::min(scratchFrames, frames - done);
        float* stereo[2] = {scratch_.data(), scratch_.data() + scratchFrames};
        effect_->processReplacing(effect_, nullptr, stereo, length);
        // Without a device buffer the plug-in has still processed the piece, so it keeps pace with
        // the device.
        if (mono != nullptr)
            std::copy(stereo[0], stereo[0] + length, mono + done);
    }
}
