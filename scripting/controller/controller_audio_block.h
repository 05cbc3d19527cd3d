// The audio-thread side of the synth controller: one chunk of 1 to 1024 frames at a time. It takes the DSP
// through one atomic state word, merges waiting host MIDI and script-injected MIDI, applies MIDI links,
// carries changed parameter values into the DSP, processes it, fades around a parked DSP, publishes MIDI,
// transport, load and output levels in 144 shared float slots, and soft-clips the output. Everything it
// needs is made when the DSP is bound; a chunk allocates nothing and takes no lock. Other threads reach the
// DSP only by holding the state word: a parked pass, a script call that took it, or the host between
// suspend and resume.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "modular/dsp/level_follower.h"
#include "modular/dsp/transport_record.h"
#include "modular/graph/dsp_interface.h"
#include "modular/midi/midi_event.h"
#include "scripting/controller/injected_midi_ring.h"
#include "scripting/controller/waiting_midi.h"

class ControllerParameters;
class MidiLinkTable;

// Names shared by the audio block, the controller and its scripts.
struct ControllerConstants
{
    static constexpr int sharedSlotCount = 144;
    // Slots 0-127 hold the last value of each MIDI controller.
    enum SharedSlot : int
    {
        slotProgram = 128,
        slotLevelLeft = 129,
        slotLevelRight = 130,
        slotPeakLeft = 131,
        slotPeakRight = 132,
        slotMidiActivity = 133,
        slotParkRequest = 134,
        slotPlaying = 136,
        slotTempo = 137,
        slotLoad = 138,
        slotLastController = 139,
        slotPitchBend = 140,
        slotPressure = 141,
        slotSlowLevelLeft = 142,
        slotSlowLevelRight = 143,
    };
    enum DspState : int32_t
    {
        dspFree = 0,
        dspInUse = 1,
        dspParked = 2,
    };
    // Why the DSP is parked: a request type in bits 24-30, an argument in bits 0-23. Type 2 is the safe call.
    static constexpr uint32_t requestTypeMask = 0x7f000000;
    static constexpr uint32_t requestArgumentMask = 0xffffff;
    static constexpr uint32_t safeCallRequest = 0x2000000;
    // The controller's own park, for work that must not cut the audio (a reset or a parameter read-back
    // asked for outside a parked pass); it runs no script hook.
    static constexpr uint32_t controllerRequest = 0x7f000000;
};

class ControllerAudioBlock : public ControllerConstants
{
public:
    explicit ControllerAudioBlock(ControllerParameters& parameters);
    ~ControllerAudioBlock();
    ControllerAudioBlock(const ControllerAudioBlock&) = delete;
    ControllerAudioBlock& operator=(const ControllerAudioBlock&) = delete;

    // Before any chunk: the DSP (null for one that renders silence) and its state floats.
    void bind(QelDSPInterface* dsp);
    QelDSPInterface& dsp() const { return *dsp_; }

    // One chunk. Without the DSP the chunk is silent and its MIDI waits for the next one; `ranDsp` tells
    // which. Answers the DSP's result, or true when it did not run.
    bool process(const MidiEventBuffer* midi, MidiEventBuffer* midiOut, const float* const* inputs,
                 float* const* outputs, uint32_t frames, uint32_t inputChannels, uint32_t outputChannels,
                 const TransportRecord* transport, bool& ranDsp);
    // Slot 138 from the time since the chunk began.
    void recordLoad(uint32_t frames);

    // The state word.
    int32_t dspState() const { return dspState_.load(std::memory_order_acquire); }
    uint32_t dspRequest() const { return dspRequest_.load(std::memory_order_acquire); }
    // Waits up to about 5 s for the DSP to be free or parked and answers the state it found (dspInUse when
    // it gave up).
    int32_t takeDsp();
    // Puts back a state `takeDsp` found.
    void releaseDsp(int32_t state) { dspState_.store(state, std::memory_order_release); }
    // Parks a free DSP for `request`; false when it was not free.
    bool parkIdle(uint32_t request);
    // Takes a parked DSP for its pass and answers why it was parked; false when it was not parked.
    bool takeParked(uint32_t& request);
    // Ends a parked pass: the next chunk fades in and may take the DSP.
    void endParkedPass();
    // Has the next chunk fade out and park the DSP for the controller's own work; `takeControllerPark`
    // answers whether that was asked for since it last asked, and clears it.
    void requestControllerPark() { controllerParkWanted_.store(true, std::memory_order_release); }
    bool takeControllerPark() { return controllerParkWanted_.exchange(false, std::memory_order_acq_rel); }
    bool controllerParkWanted() const { return controllerParkWanted_.load(std::memory_order_acquire); }
    // A reset asked for outside a parked pass (a restored state): the next chunk fades what sounds out over
    // `resetRampSeconds`, resets the DSP there and plays on with what it is given, fading in over as long.
    // The thread that asks never waits for it. `takeResetRequest` answers whether a reset was asked for
    // that no chunk has begun, and clears it: the DSP's holder outside a chunk (a parked pass, a resume)
    // resets it itself.
    // However many resets are asked for and at what rate, a fade-out only goes down: one asked for during a
    // fade-out carries it on, one during the fade-in turns it back down from the gain it reached, and the
    // reset at the fade's end takes the newest state. The note-ons held from before a reset was asked for
    // belong to the state it replaces, and are dropped; the controllers, bend and pressure held with them are
    // where the host left them, and play after the reset.
    static constexpr double resetRampSeconds = 0.002;
    void requestReset()
    {
        resetsAsked_.fetch_add(1, std::memory_order_acq_rel);
        resetWanted_.store(true, std::memory_order_release);
    }
    bool takeResetRequest() { return resetWanted_.exchange(false, std::memory_order_acq_rel); }
    // The DSP's holder reset it outside a chunk (a resume): the reset asked for is made, no fade is under
    // way any more, and nothing sounds that a reset asked for before the next chunk would fade out. Only the
    // DSP's holder calls it: the ramps are the holder's.
    void settleReset();

    // Safe contexts: the DSP may be used off the audio thread while the depth is above 0.
    bool isInSafeContext() const { return safeContextDepth_.load(std::memory_order_acquire) > 0; }
    void enterSafeContext() { safeContextDepth_.fetch_add(1, std::memory_order_acq_rel); }
    void leaveSafeContext() { safeContextDepth_.fetch_sub(1, std::memory_order_acq_rel); }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    void setRunning(bool running) { running_.store(running, std::memory_order_release); }

    float sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    // The meters follow the new rate from the next chunk on.
    void setSampleRate(float sampleRate);
    double lastProcessTime() const { return lastProcessTime_.load(std::memory_order_relaxed); }
    // How long the last chunk's frames last at its rate.
    double lastChunkSeconds() const { return lastChunkSeconds_.load(std::memory_order_relaxed); }
    // The thread that began the last chunk; no thread before the first.
    std::thread::id lastChunkThread() const { return lastChunkThread_.load(std::memory_order_relaxed); }

    // Out-of-range slots read 0 and ignore writes.
    float sharedSlot(int slot) const;
    void setSharedSlot(int slot, float value);
    uint32_t stateFloatCount() const { return stateFloatCount_; }
    float stateFloat(uint32_t index) const;
    InjectedMidiRing& injectedMidi() { return injected_; }
    MidiLinkTable* midiLinks() const { return midiLinks_.load(std::memory_order_acquire); }
    // Makes the link table on first use; not on the audio thread.
    MidiLinkTable* enableMidiLinks();
    void setSoftClipping(bool on) { softClipping_.store(on, std::memory_order_relaxed); }
    // Counts the chunks that recorded MIDI in the shared slots, so the worker sees that MIDI came.
    uint32_t midiChunkCount() const { return midiChunks_.load(std::memory_order_acquire); }

private:
    void retimeWaitingMidi();
    static void silence(float* const* outputs, uint32_t frames, uint32_t outputChannels);
    void processSilently(const MidiEventBuffer* midi, float* const* outputs, uint32_t frames,
                         uint32_t outputChannels, double now);
    // MIDI that arrives while the DSP is away waits for it on one timeline that starts with the first chunk
    // the DSP missed, so it keeps its order and spacing.
    void holdChunkMidi(const MidiEventBuffer* midi, uint32_t frames, double now);
    void applyMidiLinks(const MidiEventBuffer& midi, uint32_t frames);
    void readStateFloats();
    void fade(float* const* outputs, uint32_t frames, uint32_t outputChannels, bool fadeOut);
    void beginReset();
    // The chunk that parks the DSP during a reset's fade-out carries the fade on to silence; the parked pass
    // resets the DSP.
    void finishRampOut(float* const* outputs, uint32_t frames, uint32_t outputChannels);
    // The chunk in which a reset's fade-out runs: the DSP plays the fade-out's frames without MIDI, is
    // reset where the fade-out ends, and plays the rest of the chunk with the chunk's MIDI from there.
    bool processAroundReset(const MidiEventBuffer* midi, MidiEventBuffer* midiOut, const float* const* inputs,
                            float* const* outputs, uint32_t frames, uint32_t inputChannels,
                            uint32_t outputChannels, const TransportRecord& transport, double start);
    // The reset ramps' gains on frames from..from+count of the chunk: a half cosine down to silence, and
    // after the reset up again.
    void rampOut(float* const* outputs, uint32_t from, uint32_t count, uint32_t outputChannels);
    void rampIn(float* const* outputs, uint32_t from, uint32_t count, uint32_t outputChannels);
    void recordMidiSlots(const MidiEventBuffer& midi, uint32_t frames);
    void recordTransport(const TransportRecord& transport);
    void meterAndClipOutput(float* const* outputs, uint32_t frames, uint32_t outputChannels);
    void setUpFollowers(float sampleRate);

    ControllerParameters& parameters_;
    // Stands in for a DSP until one is bound.
    QelDSPInterface silentDsp_;
    QelDSPInterface* dsp_ = &silentDsp_;
    uint32_t stateFloatCount_ = 0;
    std::unique_ptr<std::atomic<float>[]> stateFloats_;

    std::atomic<int32_t> dspState_{dspFree};
    std::atomic<uint32_t> dspRequest_{0};
    std::atomic<int32_t> safeContextDepth_{1};
    std::atomic<bool> running_{false};
    // Only a parked pass asks for a fade-in. A new instance has sounded nothing to fade in from, and a fade
    // over its first chunk would only take the start of a note struck there, the more of it the longer the
    // host's block: its first chunk plays as a resumed instance's does.
    std::atomic<bool> fadeInPending_{false};
    std::atomic<bool> softClipping_{true};
    std::atomic<bool> controllerParkWanted_{false};
    std::atomic<bool> resetWanted_{false};
    std::atomic<uint32_t> resetsAsked_{0};
    // The resets asked for when the audio thread last dropped the held note-ons.
    uint32_t resetsSeen_ = 0;
    std::atomic<bool> followersStale_{false};
    std::atomic<float> sampleRate_{44100.0f};
    std::atomic<double> lastProcessTime_{0.0};
    std::atomic<double> lastChunkSeconds_{0.0};
    std::atomic<std::thread::id> lastChunkThread_{};
    std::atomic<float> sharedSlots_[sharedSlotCount];
    std::atomic<uint32_t> midiChunks_{0};

    // Audio thread only.
    WaitingMidi waitingMidi_;
    // The rate the waiting MIDI's frames count in; only the audio thread reads or writes it.
    float waitingRate_ = 0.0f;
    // What the DSP gets in the chunk that parks it: the chunk's MIDI waits for the DSP's return.
    MidiEventBuffer noMidi_;
    LevelFollower levelFollowers_[4];
    TransportRecord defaultTransport_;
    // A reset's ramps: their length at the chunk's rate, and the frames of each still to come.
    uint32_t rampFrames_ = 0;
    uint32_t rampOutLeft_ = 0;
    uint32_t rampInLeft_ = 0;
    // The last chunk the DSP played left both sides silent (or none has played since the DSP was new or its
    // holder reset it).
    bool quiet_ = true;
    // Set by `settleReset`; the next chunk that takes the DSP finds it quiet.
    std::atomic<bool> settled_{false};
    // The chunk's own events after a reset within it, counted from the reset.
    MidiEventBuffer afterReset_;

    InjectedMidiRing injected_;
    std::atomic<MidiLinkTable*> midiLinks_{nullptr};
};
