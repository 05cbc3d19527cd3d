// The plug-in as our standalone program hosts it, free of the GUI framework: the host callback, the plug-in
// made through its own entry and driven through its dispatcher and replacing process as a host does, the
// MIDI ring the MIDI inputs fill and the audio block drains into prepared MIDI events, and the audio block
// itself. Every record the audio block uses exists from construction on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shells/standalone/midi_ring.h"
#include "vst2/host_callback.h"
#include "vst2/host_event_list.h"
#include "vst2/vst2_abi.h"

extern "C" AEffect* VSTPluginMain(VstHostCallback host);

// Answers the version query and the product string "QEL Marrow Host" (by which the plug-in knows it runs
// in our program), nothing else: no time information, no process level, no automation.
VstIntPtr standaloneHostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                 void* pointer, float opt);

// The host object behind the callback the plug-in is made with.
class StandaloneHost : public VstHostCallbackBase
{
public:
    static VstIntPtr reply(int32_t opcode, void* pointer);

protected:
    VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* pointer,
                     float opt) override;
};

class StandalonePlugin
{
public:
    static constexpr int eventCapacity = static_cast<int>(MidiRing::entryCount);
    // Blocks for a device with fewer than two outputs go through stereo scratch buffers of this length.
    static constexpr int scratchFrames = 4096;

    StandalonePlugin();
    ~StandalonePlugin();
    StandalonePlugin(const StandalonePlugin&) = delete;
    StandalonePlugin& operator=(const StandalonePlugin&) = delete;

    // Makes the plug-in and opens it; false when its entry gave none. The instance is never closed: it
    // lives until the process ends.
    bool open();
    AEffect* effect() const { return effect_; }
    int editorWidth() const { return editorWidth_; }
    int editorHeight() const { return editorHeight_; }

    // The device starts at `sampleRate` (sample rate, then mains on) or stops (mains off).
    void start(double sampleRate);
    void stop();

    // A MIDI input thread: queues a message for the next block. System-exclusive, active sensing, lengths
    // other than 1 to 3 and messages that find the ring full are dropped (false).
    bool collectMidi(const uint8_t* bytes, int length);

    // The audio thread: hands every queued message to the plug-in at the block's start, then has it fill
    // the outputs. Outputs beyond the plug-in's two are silent.
    void render(float* const* outputs, int outputCount, int frames);

    // The events of the last block, for tests.
    const VstEvents& lastEvents() const { return *events_->events(); }

private:
    void fillEvents();

    StandaloneHost host_;
    AEffect* effect_ = nullptr;
    int editorWidth_ = 0;
    int editorHeight_ = 0;
    MidiRing ring_;
    std::unique_ptr<HostEventListOf<eventCapacity>> events_;
    std::vector<float> scratch_;
};
