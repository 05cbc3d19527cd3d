// The controller's worker thread: GUI messages for the script, the idle step, the park cycle, and stopping.

#include "scripting/synth_controller.h"

#include <lua.hpp>

#include "platform/clocks.h"
#include "platform/locks.h"
#include "platform/threads.h"
#include "scripting/gui_message_channel.h"
#include "scripting/lua_call.h"
#include "scripting/midi_links.h"

namespace
{
constexpr unsigned passPauseMs = 2;
constexpr double stopPatienceSeconds = 5.0;

thread_local const SynthController* currentWorker = nullptr;

// Ends a script at its next instruction once the controller is being released.
void stopScript(lua_State* L, lua_Debug*)
{
    luaL_error(L, "the synth controller is shutting down");
}
} // namespace

unsigned long SynthController::workerEntry(void* argument)
{
    auto* controller = static_cast<SynthController*>(argument);
    currentWorker = controller;
    controller->workerLoop();
    if (controller->workerFate_.exchange(workerEnded, std::memory_order_acq_rel) == workerAbandoned)
        delete controller;
    return 0;
}

void SynthController::startWorker()
{
    workerFate_.store(workerNative, std::memory_order_release);
    workerThread_ = thread_start(workerEntry, this);
}

void SynthController::workerLoop()
{
    while (!stopRequested_.load(std::memory_order_acquire))
    {
        if (guiEndpoint_)
        {
            enterScript();
            guiEndpoint_->deliverMessages();
            if (!leaveScript())
                return;
        }
        idle();
        if (workerFate_.load(std::memory_order_acquire) == workerAbandoned)
            return;
        sleep_ms(passPauseMs);
    }
}

void SynthController::idle()
{
    CriticalSectionScope scope(lock_);
    if (!callHook("idle", nullptr, 0))
        return;
    parkWhenLeftAlone();
    runParkedPass();
}

// A park request that no chunk answers (the host has stopped processing) is answered here.
void SynthController::parkWhenLeftAlone()
{
    if (getSharedSlot(slotParkRequest) != 1.0f)
        return;
    if (time_in_seconds() - block_.lastProcessTime() <= idleParkDelaySeconds)
        return;
    block_.parkIdle(safeCallRequest);
}

// The pass holds the DSP as in use, so neither a suspend nor a script call can take it meanwhile.
void SynthController::runParkedPass()
{
    uint32_t request = 0;
    if (!block_.takeParked(request))
        return;
    block_.enterSafeContext();
    bool kept = true;
    if ((request & requestTypeMask) == safeCallRequest)
    {
        setSharedSlot(slotParkRequest, 0.0f);
        kept = callHook("safe", nullptr, 0);
    }
    else
    {
        const int64_t arguments[] = {request & requestTypeMask, request & requestArgumentMask};
        kept = callHook("handleDSPRequest", arguments, 2);
    }
    if (!kept)
        return;
    block_.leaveSafeContext();
    flushParameters();
    if (MidiLinkTable* links = block_.midiLinks())
        links->purgeIfRequested();
    if (resetPending_)
    {
        block_.dsp().reset(getSampleRate());
        resetPending_ = false;
    }
    block_.endParkedPass();
}

bool SynthController::callHook(const char* name, const int64_t* arguments, int argumentCount)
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
        callLuaFunction(L, argumentCount, 0);
        if (!leaveScript())
            return false;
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
    stopRequested_.store(1, std::memory_order_release);
    interruptScripts();
    const double deadline = time_in_seconds() + stopPatienceSeconds;
    while (workerFate_.load(std::memory_order_acquire) != workerEnded && time_in_seconds() < deadline)
        sleep_ms(1);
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
