// The object between a plug-in shell and its DSP, one per plug-in instance. The shell hands it chunks of at
// most 1024 frames; the controller takes the DSP through one atomic state word, merges waiting host MIDI and
// script-injected MIDI, applies MIDI links, carries changed parameter values into the DSP, processes it,
// fades around a parked DSP, publishes MIDI, transport, load and output levels to its scripts in 144 shared
// float slots, and soft-clips the output. Its own Lua state runs the controller script `synth_controller`
// through the `synth` library; a worker thread runs the script's idle hook every 2 ms and, while the DSP is
// parked away from the audio thread, its safe hook. Only the holder of the state word touches the DSP: the
// audio thread inside `process`, a parked pass or a script call that took it, or the host between suspend
// and resume. Values shared with the audio thread are atomics; the Lua state is used only under `getLock()`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "modular/dsp/level_follower.h"
#include "modular/dsp/transport_record.h"
#include "modular/dsp_interface.h"
#include "modular/midi_event.h"
#include "scripting/injected_midi_ring.h"

class MidiLinkTable;
class QelGUICommunicationInterface;
class QelParameterControllerInterface;
struct critical_section;
struct lua_State;

class SynthController
{
public:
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
    // The worker parks the DSP itself when no chunk has come for this long.
    static constexpr double idleParkDelaySeconds = 0.5;

    SynthController(const char* supportScriptPath, const char* prelude);
    SynthController(const SynthController&) = delete;
    SynthController& operator=(const SynthController&) = delete;

    // Stops the worker, suspends and shuts the DSP down, then frees the controller. A worker that has not
    // ended 5 s after the stop request (stuck in a native call of a script) is left running and owns the
    // controller from then on; it touches neither the DSP nor the host side again and frees it when it ends.
    void release();

    // Made on first use, with the controller as owner and `synth_controller` loaded.
    lua_State* getLuaState();
    // Guards the Lua state; re-entrant.
    critical_section* getLock() const { return lock_; }

    // Binds the DSP and the host side (either may be absent), publishes them to the script, runs
    // `callbacks.initialize` and starts the worker. Once.
    void initialize(QelDSPInterface* dsp, QelParameterControllerInterface* parameterController,
                    QelGUICommunicationInterface* guiEndpoint);

    // Audio thread: one chunk of 1 to 1024 frames. Without the DSP the chunk is silent and its MIDI waits for
    // the next one. With `skipIdle` false the idle step runs after the chunk on this thread.
    bool process(const MidiEventBuffer* midi, MidiEventBuffer* midiOut, const float* const* inputs,
                 float* const* outputs, uint32_t frames, bool skipIdle, uint32_t inputChannels,
                 uint32_t outputChannels, const TransportRecord* transport);
    // Host thread. False when the DSP could not be had within about 5 s: nothing changed then.
    bool suspend();
    bool resume(float sampleRate);

    // Script hooks, the park request and the parked pass; under the lock.
    void idle();
    // Gives changed host parameters and dirty internal ones to the DSP; only for the DSP's holder.
    void flushParameters();

    // The bytes `callbacks.saveState` answers, from one call under the lock; empty when there are none.
    std::string saveState();
    // Hands the bytes to `callbacks.restoreState`; false when nothing took them (no bytes, no hook, an
    // error, or an answer of false).
    bool restoreState(const char* bytes, size_t length);

    // What the `synth` library works with; called with the lock held.
    uint64_t getParameterCount() const { return parameterCount_; }
    uint64_t getExportedParameterCount() const { return exportedParameterCount_; }
    QelParameterControllerInterface* getParameterController() const { return parameterController_; }
    // Host parameters from the parameter controller, internal ones from the cache; false past the last.
    bool readParameter(uint64_t index, float& value) const;
    // Host parameters go to the parameter controller, internal ones to the cache for the next flush; the
    // DSP gets the value at once when the controller is suspended, or in a safe context when `immediate`.
    void writeParameter(uint64_t index, float value, bool immediate);
    // Flushes, then reads the DSP's values of parameters first..last (0-based, held to the range) back.
    void refreshParameters(uint64_t first, uint64_t last);
    // In a safe context the reset waits for the end of the parked pass; otherwise it runs at once.
    void requestReset();
    float getSampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    bool isInSafeContext() const { return safeContextDepth_.load(std::memory_order_acquire) > 0; }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    // Out-of-range slots read 0 and ignore writes.
    float getSharedSlot(int slot) const;
    void setSharedSlot(int slot, float value);
    uint32_t getStateFloatCount() const { return stateFloatCount_; }
    float getStateFloat(uint32_t index) const;
    InjectedMidiRing& injectedMidi() { return injected_; }
    // Makes the link table on first use.
    MidiLinkTable* enableMidiLinks();
    void setSoftClipping(bool on) { softClipping_.store(on, std::memory_order_relaxed); }

    int32_t getDspState() const { return dspState_.load(std::memory_order_acquire); }
    uint32_t getDspRequest() const { return dspRequest_.load(std::memory_order_acquire); }

private:
    enum WorkerFate : int
    {
        workerNative,
        workerInScript,
        workerEnded,
        workerAbandoned,
    };

    ~SynthController();

    // Block processing.
    void processSilently(const MidiEventBuffer* midi, float* const* outputs, uint32_t frames,
                         uint32_t outputChannels, double now);
    const MidiEventBuffer& mergeChunkMidi(const MidiEventBuffer* midi, uint32_t frames);
    void applyMidiLinks(const MidiEventBuffer& midi, uint32_t frames);
    void readStateFloats();
    bool fade(float* const* outputs, uint32_t frames, uint32_t outputChannels);
    void recordMidiSlots(const MidiEventBuffer& midi, uint32_t frames);
    void recordTransport(const TransportRecord& transport);
    void meterAndClipOutput(float* const* outputs, uint32_t frames, uint32_t outputChannels);
    void recordLoad(double start, uint32_t frames);

    // The state word. `takeDsp` waits up to about 5 s for the DSP to be free or parked and answers the state
    // it found (dspInUse when it gave up).
    int32_t takeDsp();
    // For script calls outside a parked pass, which take the DSP like a chunk does; heldAlready in a safe
    // context. The release puts back the state that was found.
    static constexpr int32_t heldAlready = 3;
    int32_t holdDspForScript();
    void releaseDspForScript(int32_t held);

    void bindParameters();
    void setUpFollowers(float sampleRate);
    void setParameterCache(uint64_t index, float value);
    void loadParametersIntoDsp();

    // Worker side (synth_controller_worker.cpp).
    static unsigned long workerEntry(void* controller);
    void startWorker();
    void workerLoop();
    void parkWhenLeftAlone();
    void runParkedPass();
    // Calls callbacks[name] with integer arguments; false when the controller was given up meanwhile.
    bool callHook(const char* name, const int64_t* arguments, int argumentCount);
    void enterScript();
    bool leaveScript();
    bool onWorkerThread() const;
    // True when the worker has ended; false when it was left running.
    bool stopWorker();
    void interruptScripts();
    void shutDownBindings();

    // Stands in for a DSP until one is bound.
    QelDSPInterface silentDsp_;
    QelDSPInterface* dsp_ = &silentDsp_;
    QelParameterControllerInterface* parameterController_ = nullptr;
    QelGUICommunicationInterface* guiEndpoint_ = nullptr;
    uint64_t parameterCount_ = 0;
    uint64_t exportedParameterCount_ = 0;
    std::unique_ptr<std::atomic<float>[]> parameterValues_;
    std::unique_ptr<std::atomic<uint8_t>[]> parameterDirty_;
    uint32_t stateFloatCount_ = 0;
    std::unique_ptr<std::atomic<float>[]> stateFloats_;

    std::atomic<int32_t> dspState_{dspFree};
    std::atomic<uint32_t> dspRequest_{0};
    std::atomic<int32_t> safeContextDepth_{1};
    std::atomic<bool> running_{false};
    std::atomic<bool> fadeInPending_{true};
    std::atomic<bool> softClipping_{true};
    std::atomic<float> sampleRate_{44100.0f};
    std::atomic<double> lastProcessTime_{0.0};
    std::atomic<float> sharedSlots_[sharedSlotCount];
    // Guarded by the lock.
    bool resetPending_ = false;

    // Audio thread only.
    MidiEventBuffer pendingMidi_;
    LevelFollower levelFollowers_[4];
    TransportRecord defaultTransport_;

    InjectedMidiRing injected_;
    std::atomic<MidiLinkTable*> midiLinks_{nullptr};

    critical_section* lock_ = nullptr;
    lua_State* luaState_ = nullptr;
    std::string supportScriptPath_;
    std::string prelude_;

    std::thread workerThread_;
    std::atomic<int32_t> stopRequested_{0};
    std::atomic<int> workerFate_{workerEnded};
};

// Releases a controller through SynthController::release.
struct SynthControllerReleaser
{
    void operator()(SynthController* controller) const
    {
        if (controller)
            controller->release();
    }
};

using SynthControllerHandle = std::unique_ptr<SynthController, SynthControllerReleaser>;
