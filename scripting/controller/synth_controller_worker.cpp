// The controller's worker thread: GUI messages for the script, the idle step, the park cycle, and stopping.

#include "scripting/controller/synth_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <lua.hpp>

#include "platform/clocks.h"
#include "platform/locks.h"
#include "platform/numeric_locale.h"
#include "platform/threads.h"
#include "scripting/controller/controller_patience.h"
#include "scripting/controller/gui_message_channel.h"
#include "scripting/controller/midi_links.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_state.h"

namespace
{
constexpr unsigned passPauseMs = 2;
constexpr double stopPatienceSeconds = 5.0;
// Longer than any host's block, so a running audio thread is never taken for a stopped one.
constexpr double audioStoppedSeconds = 0.25;
// What a chunk is given to run before the watch looks at what it left.
constexpr double chunkRunSeconds = 0.002;
// How often the watch looks at an instance whose audio has stopped, to notice it start again. No chunk waits
// for that look; what does (the script's view of the MIDI, module work) is at most this late once.
constexpr unsigned stoppedLookMs = WatchedDoze::longest_look_ms;

// A wait in whole milliseconds, from 1 to `longest`.
unsigned wholeMs(double seconds, unsigned longest = WatchedDoze::longest_look_ms)
{
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms < longest))
        return longest;
    return ms < 1.0 ? 1u : static_cast<unsigned>(ms);
}

thread_local const SynthController* currentWorker = nullptr;

bool hasCallback(lua_State* L, const char* name)
{
    if (L == nullptr || !pushCallback(L, name))
        return false;
    lua_pop(L, 1);
    return true;
}

// How often a script's instructions are checked against a stop request.
constexpr int stopCheckInstructions = 1000;

// Ends a script at its next instruction once the controller is being released.
void stopScript(lua_State* L, lua_Debug*)
{
    luaL_error(L, "the synth controller is shutting down");
}
} // namespace

// Coroutines take their hook from the thread that makes them, so this one reaches a script looping inside a
// coroutine, which the hook set on the main thread at release does not.
void SynthController::watchForStop(lua_State* L, lua_Debug* debug)
{
    const auto* controller = static_cast<const SynthController*>(getLuaStateOwner(L));
    if (controller && controller->stopRequested_.load(std::memory_order_acquire))
        stopScript(L, debug);
}

void SynthController::watchScripts(lua_State* L)
{
    lua_sethook(L, watchForStop, LUA_MASKCOUNT, stopCheckInstructions);
}

unsigned long SynthController::workerEntry(void* argument)
{
    auto* controller = static_cast<SynthController*>(argument);
    // Texts the scripts make here do not depend on the process locale.
    ScopedCLocale cLocale;
    currentWorker = controller;
    name_this_thread("tw3 controller");
    controller->workerLoop();
    if (controller->workerFate_.exchange(workerEnded, std::memory_order_acq_rel) == workerAbandoned)
        delete controller;
    return 0;
}

void SynthController::startWorker()
{
    prepare_c_locale();
    workerFate_.store(workerNative, std::memory_order_release);
    doze_.join();
    // The editor sends from its own thread, which may wake the worker at once.
    if (guiEndpoint_)
        guiEndpoint_->wakeOnArrival(&doze_);
    workerThread_ = thread_start(workerEntry, this);
}

void SynthController::workerLoop()
{
    while (!stopRequested_.load(std::memory_order_acquire))
    {
        // Most passes find no message: then neither the script nor its lock is touched.
        if (guiEndpoint_ && guiEndpoint_->hasMessages())
        {
            enterScript();
            guiEndpoint_->deliverMessages();
            if (!leaveScript())
                return;
            idleWanted_.store(true, std::memory_order_release);
        }
        idle();
        if (workerFate_.load(std::memory_order_acquire) == workerAbandoned)
            return;
        // A pass that would find nothing to do changes nothing: rather than wake for it, the worker dozes
        // until the script's quiet time is over, something wakes it (a message from the editor, the stop), or
        // the process's watch, which looks for all instances at once, finds work.
        const unsigned look = lookAgainMs();
        if (look == 0)
            sleep_ms(passPauseMs);
        else
            doze_.doze(look, quietMs());
    }
}

unsigned SynthController::lookAgainMs()
{
    if (stopRequested_.load(std::memory_order_acquire))
        return 0;
    if (guiEndpoint_ && guiEndpoint_->hasMessages())
        return 0;
    if (!critical_section_try_enter(lock_))
        return 0;
    const bool due = idleWanted_.load(std::memory_order_acquire) || idleHookDue() ||
                     getSharedSlot(slotParkRequest) == 1.0f || block_.controllerParkWanted() ||
                     block_.dspState() == dspParked ||
                     block_.dsp().request(dspRequestBackgroundWorkPending, nullptr) != 0;
    critical_section_leave(lock_);
    if (due)
        return 0;
    // MIDI and module work come from the audio thread, which may wake no one: while it runs, the watch looks
    // just after each chunk should have run. A late chunk is looked for the less often the later it is, as a
    // host's thread held up for a moment comes back soon and one that stopped does not; once the audio has
    // stopped, a look now and then is what notices it start again. The worker's own time ends the script's
    // quiet.
    const double sinceChunk = time_in_seconds() - block_.lastProcessTime();
    if (sinceChunk >= audioStoppedSeconds)
        return stoppedLookMs;
    const double late = sinceChunk - block_.lastChunkSeconds() - chunkRunSeconds;
    return wholeMs(late < 0.0 ? -late : late / 2.0);
}

unsigned SynthController::quietMs()
{
    CriticalSectionScope scope(lock_);
    if (idleQuietUntil_ == 0.0)
        return WatchedDoze::forever_ms;
    return wholeMs(idleQuietUntil_ - time_in_seconds(), WatchedDoze::forever_ms);
}

void SynthController::idle()
{
    CriticalSectionScope scope(lock_);
    if (scriptIdleDue() && !runScriptIdle())
        return;
    parkWhenLeftAlone();
    runParkedPass();
    runBackgroundWork();
    if (onWorkerThread())
        tellLateWork(LateTelling::worker);
}

// An idle pass is mostly a wake-up that finds nothing to do; calling into the script then costs more than
// everything else in the pass together.
bool SynthController::scriptIdleDue()
{
    if (idleWanted_.exchange(false, std::memory_order_acq_rel))
        return true;
    return idleHookDue();
}

bool SynthController::idleHookDue() const
{
    if (block_.midiChunkCount() != midiChunksAtIdle_)
        return true;
    return idleQuietUntil_ == 0.0 || time_in_seconds() >= idleQuietUntil_;
}

bool SynthController::runScriptIdle()
{
    // Counted before the call, so MIDI that comes while the script runs brings it back.
    midiChunksAtIdle_ = block_.midiChunkCount();
    // Without the hook (a script that did not start, or has none) nothing is due until something happens
    // that would end a quiet.
    if (!hasCallback(luaState_, "idle"))
    {
        idleQuietUntil_ = HUGE_VAL;
        return true;
    }
    double quiet = 0.0;
    if (!callHook("idle", nullptr, 0, &quiet))
        return false;
    idleQuietUntil_ = quiet > 0.0 && std::isfinite(quiet) ? time_in_seconds() + quiet : 0.0;
    return true;
}

// Long module work (a retuning) runs on the worker and never on the audio thread, nor on a host thread that
// happens to run the idle step, but for a host's thread rendering offline (`here`), which the host lets take
// as long as the render needs. It does not park the DSP, so the instrument keeps playing meanwhile: the
// records work on data set aside for it, and the lock held here keeps every rebuild and teardown of the
// graph (scripts, suspend, resume, release) waiting until it ends. A record takes the result at a frame of
// its own, a fixed number of its samples after the request, whenever the work ended before it.
void SynthController::runBackgroundWork(bool here)
{
    if (!here && !onWorkerThread())
        return;
    if (stopRequested_.load(std::memory_order_acquire))
        return;
    CriticalSectionScope scope(lock_);
    QelDSPInterface& dsp = block_.dsp();
    if (dsp.request(dspRequestBackgroundWorkPending, nullptr) != 0)
        dsp.request(dspRequestRunBackgroundWork, nullptr);
}

// A result not ready at its frame (the worker had no time for it), taken later or never, makes this render
// differ from another of the same session: never silently. The DSP counts each once as its frame passes, over
// all the graphs it builds, and says how many of the standing graph's are not in place yet. Each is told of
// once, as it then is: taken later, or still waiting at a switch-off (the switch-on takes it at the same
// rate; a new rate builds the graph again without it) or a close. The worker leaves those still waiting for a
// later look. Told by the worker, by a suspend (a close suspends too) and by a resume, never by an audio
// thread.
void SynthController::tellLateWork(LateTelling when)
{
    QelDSPInterface& dsp = block_.dsp();
    const auto late = static_cast<unsigned>(dsp.request(dspRequestLateBackgroundWork, nullptr));
    const auto waiting = static_cast<unsigned>(dsp.request(dspRequestLateBackgroundWorkWaiting, nullptr));
    // Those told as waiting that are no longer have been told of already, taken since or gone with a graph.
    lateWaitingTold_ = std::min(lateWaitingTold_, waiting);
    const unsigned untold = late > lateWorkTold_ ? late - lateWorkTold_ : 0u;
    const unsigned untoldWaiting = std::min(untold, waiting - lateWaitingTold_);
    const unsigned untoldTaken = untold - untoldWaiting;
    if (untoldTaken > 0)
    {
        lateWorkTold_ += untoldTaken;
        std::fprintf(
            stderr,
            "Tarnwell TW-3, instance %u: a module's work (a retuning) was not ready at the frame it was "
            "due at and took effect later (%u so far); this render may differ from another of the same "
            "notes\n",
            instanceNumber_, lateWorkTold_);
    }
    if (untoldWaiting == 0 || when == LateTelling::worker)
        return;
    lateWorkTold_ += untoldWaiting;
    lateWaitingTold_ += untoldWaiting;
    if (when == LateTelling::close)
        std::fprintf(
            stderr,
            "Tarnwell TW-3, instance %u: a module's work (a retuning) was not ready at the frame it was "
            "due at and had not taken effect when the instrument was closed, so it never did (%u so far); "
            "this render may differ from another of the same notes\n",
            instanceNumber_, lateWorkTold_);
    else
        std::fprintf(
            stderr,
            "Tarnwell TW-3, instance %u: a module's work (a retuning) was not ready at the frame it was "
            "due at and had not taken effect when the instrument was switched off (%u so far): it takes "
            "effect at the switch-on if the rate stays, and never if it changes; this render may differ "
            "from another of the same notes\n",
            instanceNumber_, lateWorkTold_);
}

// A park request that no chunk answers (the host has stopped processing) is answered here.
void SynthController::parkWhenLeftAlone()
{
    if (parkAsked() && time_in_seconds() - block_.lastProcessTime() > idleParkDelaySeconds)
        parkAsAsked();
}

bool SynthController::parkAsked() const
{
    return getSharedSlot(slotParkRequest) == 1.0f || block_.controllerParkWanted();
}

void SynthController::parkAsAsked()
{
    if (parkAsked())
        block_.parkIdle(getSharedSlot(slotParkRequest) == 1.0f ? safeCallRequest : controllerRequest);
}

// The pass holds the DSP as in use, so neither a suspend nor a script call can take it meanwhile.
void SynthController::runParkedPass()
{
    uint32_t request = 0;
    if (!block_.takeParked(request))
        return;
    ++parkedPasses_;
    block_.enterSafeContext();
    // Work asked for from here on needs another park.
    block_.takeControllerPark();
    bool kept = true;
    if ((request & requestTypeMask) == controllerRequest)
    {
    }
    else if ((request & requestTypeMask) == safeCallRequest)
    {
        setSharedSlot(slotParkRequest, 0.0f);
        kept = callHook("safe", nullptr, 0);
    }
    else
    {
        const int64_t arguments[] = {request & requestTypeMask, request & requestArgumentMask};
        kept = callHook("handleDSPRequest", arguments, 2);
    }
    idleWanted_.store(true, std::memory_order_release);
    if (!kept)
        return;
    block_.leaveSafeContext();
    runControllerWork();
    // What the pass asked of the modules' work (a patch loaded, a retuning) plays from the pass's end.
    block_.dsp().request(dspRequestFinishBackgroundWork, nullptr);
    block_.endParkedPass();
}

void SynthController::runControllerWork()
{
    flushParameters();
    if (refreshPending_)
    {
        parameters_.readBack(block_.dsp(), refreshFirst_, refreshLast_);
        refreshPending_ = false;
    }
    if (MidiLinkTable* links = block_.midiLinks())
        links->purgeIfRequested();
    // A reset no chunk has begun yet is done here, where the DSP is held anyway.
    if (block_.takeResetRequest() || resetPending_)
    {
        block_.dsp().reset(getSampleRate());
        resetPending_ = false;
    }
}

bool SynthController::callHook(const char* name, const int64_t* arguments, int argumentCount, double* answer)
{
    lua_State* L = luaState_;
    if (!L)
        return true;
    const int top = lua_gettop(L);
    if (pushCallback(L, name))
    {
        for (int k = 0; k < argumentCount; ++k)
            lua_pushinteger(L, static_cast<lua_Integer>(arguments[k]));
        enterScript();
        const bool ran = callLuaFunction(L, argumentCount, answer ? 1 : 0);
        if (!leaveScript())
            return false;
        if (ran && answer && lua_type(L, -1) == LUA_TNUMBER)
            *answer = lua_tonumber(L, -1);
    }
    lua_settop(L, top);
    return true;
}

bool SynthController::onWorkerThread() const
{
    return currentWorker == this;
}

// Brackets the worker's script calls, so that a release which gives up on a stuck worker does so only while
// it is inside one, never while it uses the DSP or the host side.
void SynthController::enterScript()
{
    if (onWorkerThread())
        workerFate_.store(workerInScript, std::memory_order_seq_cst);
}

bool SynthController::leaveScript()
{
    if (!onWorkerThread())
        return true;
    int expected = workerInScript;
    return workerFate_.compare_exchange_strong(expected, workerNative, std::memory_order_seq_cst);
}

void SynthController::interruptScripts()
{
    if (luaState_)
        lua_sethook(luaState_, stopScript, LUA_MASKCOUNT, 1);
}

bool SynthController::stopWorker()
{
    if (!workerThread_.joinable())
        return true;
    if (guiEndpoint_)
        guiEndpoint_->wakeOnArrival(nullptr);
    doze_.leave();
    stopRequested_.store(1, std::memory_order_release);
    doze_.wake();
    interruptScripts();
    // A woken worker ends within microseconds: the looks start that short, so that a closing host is not
    // kept a whole millisecond, and grow to one for a worker still inside a script.
    const double deadline = time_in_seconds() + stopPatienceSeconds;
    auto pause = std::chrono::microseconds(10);
    while (workerFate_.load(std::memory_order_acquire) != workerEnded && time_in_seconds() < deadline)
    {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
    if (workerFate_.load(std::memory_order_acquire) == workerEnded)
    {
        workerThread_.join();
        return true;
    }
    // Stuck in a native call of a script: it is left to run, and no GUI message reaches it any more.
    workerThread_.detach();
    if (guiEndpoint_)
        guiEndpoint_->setListener(nullptr);
    for (;;)
    {
        int expected = workerInScript;
        if (workerFate_.compare_exchange_strong(expected, workerAbandoned, std::memory_order_seq_cst))
            return false;
        if (expected == workerEnded)
            return true;
        sleep_ms(1);
    }
}
