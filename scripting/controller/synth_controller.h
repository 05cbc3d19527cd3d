// The object between a plug-in shell and its DSP, one per plug-in instance. The audio block
// (`ControllerAudioBlock`) does everything that happens inside a chunk; the controller adds its own Lua
// state, which runs the controller script `synth_controller` through the `synth` library (synth_library.cpp),
// a worker thread that runs the script's idle hook when it is due and, while the DSP is parked away from the
// audio thread, its safe hook (synth_controller_worker.cpp), the host's suspend and resume, and the state the
// script saves and restores. Only the holder of the audio block's state word touches the DSP: the audio
// thread inside `process`, a parked pass or a script call that took it, or the host between suspend and
// resume. The Lua state is used only under `getLock()`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "modular/dsp/transport_record.h"
#include "modular/graph/dsp_interface.h"
#include "modular/midi/midi_event.h"
#include "platform/threads.h"
#include "scripting/controller/controller_audio_block.h"
#include "scripting/controller/controller_parameters.h"
#include "scripting/controller/injected_midi_ring.h"

class MidiLinkTable;
class QelGUICommunicationInterface;
class QelParameterControllerInterface;
struct critical_section;
struct lua_State;

class SynthController : public ControllerConstants
{
public:
    // The worker parks the DSP itself when no chunk has come for this long.
    static constexpr double idleParkDelaySeconds = 0.5;
    // Silent chunks this far ahead of the clock come from a host rendering faster than real time, which
    // leaves the worker no turn: the host's thread then waits for the DSP's holder, or runs the parked pass
    // itself. A real-time host is never ahead by more than one of its buffers.
    static constexpr double renderAheadSeconds = 0.25;

    SynthController(const char* supportScriptPath, const char* prelude);
    SynthController(const SynthController&) = delete;
    SynthController& operator=(const SynthController&) = delete;

    // Stops the worker, suspends and shuts the DSP down, then frees the controller. A worker that has not
    // ended 5 s after the stop request (stuck in a native call of a script) is left running and owns the
    // controller from then on; it touches neither the DSP nor the host side again and frees it when it ends.
    void release();
    // `release` in two steps, for an owner that frees the DSP on a thread of its own and would not have its
    // own thread wait for the graph and the script state to be freed. The first stops the worker, suspends
    // the DSP and lets go of the GUI endpoint, on the owner's thread; false when the worker was left running
    // and owns the controller, as with `release`. After true, `finishRelease` shuts the DSP down and frees
    // the controller on any one thread, while the DSP still exists; nothing else reaches the controller then.
    bool detachFromOwner();
    void finishRelease();

    // Made on first use, with the controller as owner and `synth_controller` loaded.
    lua_State* getLuaState();
    // The number the controller's lines on standard error name it by: 1 for the process's first controller,
    // and on up, never given twice within the process.
    unsigned instanceNumber() const { return instanceNumber_; }
    // Guards the Lua state; re-entrant.
    critical_section* getLock() const { return lock_; }

    // Binds the DSP and the host side (either may be absent), publishes them to the script, runs
    // `callbacks.initialize` and starts the worker. Once.
    void initialize(QelDSPInterface* dsp, QelParameterControllerInterface* parameterController,
                    QelGUICommunicationInterface* guiEndpoint);

    // Audio thread: one chunk of 1 to 1024 frames. Without the DSP the chunk is silent and its MIDI waits, in
    // order and spacing, for the DSP's return; between suspend and resume it is silent and the DSP is left
    // alone. With `skipIdle` false the idle step runs after the chunk on this thread, and a silent chunk
    // waits for the DSP's holder or takes a DSP still parked, as it does when the chunks run well ahead of
    // the clock.
    bool process(const MidiEventBuffer* midi, MidiEventBuffer* midiOut, const float* const* inputs,
                 float* const* outputs, uint32_t frames, bool skipIdle, uint32_t inputChannels,
                 uint32_t outputChannels, const TransportRecord* transport);
    // Host thread. False when the DSP could not be had within about 5 s: nothing changed then. A resume
    // after such a suspend still takes the new rate and resets the DSP.
    bool suspend();
    bool resume(float sampleRate);

    // Script hooks, the park request and the parked pass; under the lock. A script's `callbacks.idle` may
    // answer a number of seconds for which it has nothing to do: it is then called again once that time is
    // up, or at the first idle step after MIDI was played, a GUI message delivered, a parked pass run, a
    // state restored or the controller resumed, whichever comes first. A hook that answers nothing is called
    // at every idle step.
    void idle();
    // Gives changed host parameters and dirty internal ones to the DSP; only for the DSP's holder.
    void flushParameters();

    // The bytes `callbacks.saveState` answers, from one call under the lock; empty when there are none.
    std::string saveState();
    // Hands the bytes to `callbacks.restoreState` on the calling thread and returns without waiting for
    // the audio thread: what the hook sets and the reset it asks for reach the DSP in the next chunk. False
    // when nothing took them (no bytes, no hook, an error, or an answer of false).
    bool restoreState(const char* bytes, size_t length);

    // What the `synth` library works with; called with the lock held.
    uint64_t getParameterCount() const { return parameters_.count(); }
    uint64_t getExportedParameterCount() const { return parameters_.exportedCount(); }
    QelParameterControllerInterface* getParameterController() const
    {
        return parameters_.parameterController();
    }
    // Host parameters from the parameter controller, internal ones from the cache; false past the last.
    bool readParameter(uint64_t index, float& value) const { return parameters_.read(index, value); }
    // Host parameters go to the parameter controller, internal ones to the cache for the next flush; the
    // DSP gets the value at once when the controller is suspended, or in a safe context when `immediate`.
    void writeParameter(uint64_t index, float value, bool immediate);
    // Flushes, then reads the DSP's values of parameters first..last (0-based, held to the range) back: at
    // once in a safe context, otherwise in a parked pass between a faded-out and a faded-in chunk.
    void refreshParameters(uint64_t first, uint64_t last);
    // In a parked pass the reset waits for the pass's end; suspended, the resume makes it, and the note-ons
    // held for the state it replaces are dropped as for any other; otherwise the next chunk resets the DSP
    // between a short fade-out and fade-in within itself.
    void requestReset();
    float getSampleRate() const { return block_.sampleRate(); }
    bool isInSafeContext() const { return block_.isInSafeContext(); }
    bool isRunning() const { return block_.isRunning(); }
    // Out-of-range slots read 0 and ignore writes.
    float getSharedSlot(int slot) const { return block_.sharedSlot(slot); }
    void setSharedSlot(int slot, float value) { block_.setSharedSlot(slot, value); }
    uint32_t getStateFloatCount() const { return block_.stateFloatCount(); }
    float getStateFloat(uint32_t index) const { return block_.stateFloat(index); }
    InjectedMidiRing& injectedMidi() { return block_.injectedMidi(); }
    // Makes the link table on first use.
    MidiLinkTable* enableMidiLinks() { return block_.enableMidiLinks(); }
    void setSoftClipping(bool on) { block_.setSoftClipping(on); }

    int32_t getDspState() const { return block_.dspState(); }
    uint32_t getDspRequest() const { return block_.dspRequest(); }

private:
    enum WorkerFate : int
    {
        workerNative,
        workerInScript,
        workerEnded,
        workerAbandoned,
    };

    ~SynthController();

    // Takes the DSP, gives it the rate, the parameters and a reset, and puts it back.
    bool restart(float sampleRate);
    // Audio thread, after a silent chunk: whether to wait here for the DSP's holder or run its parked pass.
    bool parkedPassOverdue(uint32_t frames, bool skipIdle);
    // Work kept for a parked pass.
    void runControllerWork();

    // Worker side (synth_controller_worker.cpp).
    static unsigned long workerEntry(void* controller);
    void startWorker();
    void workerLoop();
    void parkWhenLeftAlone();
    // Parks a free DSP for the park the script or the controller asked for, if any.
    void parkAsAsked();
    bool parkAsked() const;
    void runParkedPass();
    // On the worker, or with `here` on the thread that calls (a host rendering offline).
    void runBackgroundWork(bool here = false);
    // Where the modules' late results are told of: the worker tells only those in place; a switch-off or
    // a close also those still waiting, which a close leaves for good.
    enum class LateTelling
    {
        worker,
        switchOff,
        close,
    };
    // One line for the modules' results taken after their due frame since the last look, and one for those
    // still waiting at a switch-off or a close.
    void tellLateWork(LateTelling when);
    // 0 when the next idle step would do something (a GUI message, the script's idle hook, a park asked for
    // or done, module work waiting), else how many milliseconds may pass before it is asked again. Asked by
    // the worker after its pass and by the process's watch while the worker dozes; a lock held elsewhere
    // counts as work.
    unsigned lookAgainMs();
    // How long the worker may doze before the script's quiet time is over.
    unsigned quietMs();
    // The script's idle hook, when it is due; false when the controller was given up meanwhile.
    bool scriptIdleDue();
    bool idleHookDue() const;
    bool runScriptIdle();
    // Calls callbacks[name] with integer arguments, and keeps a number it answers in `answer`; false when
    // the controller was given up meanwhile.
    bool callHook(const char* name, const int64_t* arguments, int argumentCount, double* answer = nullptr);
    void enterScript();
    bool leaveScript();
    bool onWorkerThread() const;
    // True when the worker has ended; false when it was left running.
    bool stopWorker();
    void interruptScripts();
    // Ends a script at its next instructions once the controller is being released, on any coroutine.
    static void watchForStop(lua_State* L, struct lua_Debug* debug);
    static void watchScripts(lua_State* L);
    // Whether `detachFromOwner` had the DSP: only then is it shut down.
    bool detachedWithDsp_ = false;

    ControllerParameters parameters_;
    ControllerAudioBlock block_{parameters_};
    QelGUICommunicationInterface* guiEndpoint_ = nullptr;
    // Guarded by the lock.
    bool resetPending_ = false;
    bool refreshPending_ = false;
    uint64_t parkedPasses_ = 0;
    // The late results of the modules' work told of so far, and of those the ones told as still waiting.
    unsigned lateWorkTold_ = 0;
    unsigned lateWaitingTold_ = 0;
    // Set while the owner closes the instance: the suspend then tells late results as left for good.
    bool closing_ = false;
    unsigned instanceNumber_ = 0;

    uint64_t refreshFirst_ = 0;
    uint64_t refreshLast_ = 0;
    // The clock until which the script's idle hook said it has nothing to do (0: none; infinite while the
    // script has no hook), and the MIDI chunks counted when it was last called.
    double idleQuietUntil_ = 0.0;
    uint32_t midiChunksAtIdle_ = 0;
    // Something since the last idle hook may have given the script work: a GUI message, a parked pass, a
    // restore.
    std::atomic<bool> idleWanted_{true};

    critical_section* lock_ = nullptr;
    lua_State* luaState_ = nullptr;
    std::string supportScriptPath_;
    std::string prelude_;

    // Audio thread only: the silent chunks since the last processed one, and the clock when they began.
    uint64_t silentFrames_ = 0;
    double silentSince_ = 0.0;

    std::thread workerThread_;
    // Where the worker waits while nothing is due, instead of waking every 2 ms to find that out itself.
    WatchedDoze doze_{[this] { return lookAgainMs(); }};
    std::atomic<int32_t> stopRequested_{0};
    // The last suspend gave up while the controller kept running; host threads only.
    std::atomic<bool> suspendFailed_{false};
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
