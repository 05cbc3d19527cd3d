#include "scripting/controller/synth_controller.h"

#include <algorithm>

#include <lua.hpp>

#include "platform/clocks.h"
#include "platform/locks.h"
#include "platform/threads.h"
#include "scripting/controller/controller_patience.h"
#include "scripting/controller/gui_lua_libraries.h"
#include "scripting/controller/parameter_controller.h"
#include "scripting/controller/synth_library.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_state.h"

namespace
{
void publishPointer(lua_State* L, const char* key, void* pointer)
{
    if (pointer)
        lua_pushlightuserdata(L, pointer);
    else
        lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

const char* orNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

unsigned next_instance_number()
{
    static std::atomic<unsigned> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

SynthController::SynthController(const char* supportScriptPath, const char* prelude)
    : supportScriptPath_(supportScriptPath ? supportScriptPath : ""), prelude_(prelude ? prelude : "")
{
    instanceNumber_ = next_instance_number();
    lock_ = critical_section_new();
}

SynthController::~SynthController()
{
    closeLuaState(luaState_);
    critical_section_free(lock_);
}

void SynthController::release()
{
    if (detachFromOwner())
        finishRelease();
}

bool SynthController::detachFromOwner()
{
    // A worker left running owns the controller now.
    if (!stopWorker())
        return false;
    closing_ = true;
    detachedWithDsp_ = suspend();
    CriticalSectionScope scope(lock_);
    if (guiEndpoint_)
        guiEndpoint_->unregisterFromLua(luaState_);
    guiEndpoint_ = nullptr;
    return true;
}

void SynthController::finishRelease()
{
    // A DSP that could not be had is still somebody's; it is left alone.
    if (detachedWithDsp_)
        block_.dsp().shutdown();
    delete this;
}

lua_State* SynthController::getLuaState()
{
    CriticalSectionScope scope(lock_);
    if (!luaState_)
    {
        luaState_ = newLuaStateWithOwner(this);
        if (luaState_)
        {
            watchScripts(luaState_);
            // Start-up leaves garbage that one collection at its end frees for less than the collector's
            // steps along the way; it also closes the file handles start-up's scripts left to the collector.
            lua_gc(luaState_, LUA_GCSTOP, 0);
            prepareLuaState(luaState_, orNull(supportScriptPath_), orNull(prelude_));
            runLuaStartupStep(luaState_, "require 'synth_controller'");
            lua_gc(luaState_, LUA_GCRESTART, 0);
            lua_gc(luaState_, LUA_GCCOLLECT, 0);
        }
    }
    return luaState_;
}

void SynthController::initialize(QelDSPInterface* dsp, QelParameterControllerInterface* parameterController,
                                 QelGUICommunicationInterface* guiEndpoint)
{
    CriticalSectionScope scope(lock_);
    if (workerThread_.joinable())
        return;
    lua_State* L = getLuaState();
    guiEndpoint_ = guiEndpoint;
    block_.bind(dsp);
    parameters_.bind(block_.dsp(), parameterController);
    block_.dsp().initialize(getSampleRate());
    if (L)
    {
        publishPointer(L, "QelDSPInterfaceInstance", dsp);
        publishPointer(L, "QelParameterControllerInterfaceInstance", parameterController);
        publishPointer(L, "QelGUICommunicationInterfaceInstance", guiEndpoint);
        registerGuiCommunication(guiEndpoint, L, lock_);
        registerSynthLibrary(L, getParameterCount());
        callHook("initialize", nullptr, 0);
    }
    startWorker();
}

void SynthController::flushParameters()
{
    parameters_.flush(block_.dsp());
}

bool SynthController::process(const MidiEventBuffer* midi, MidiEventBuffer* midiOut,
                              const float* const* inputs, float* const* outputs, uint32_t frames,
                              bool skipIdle, uint32_t inputChannels, uint32_t outputChannels,
                              const TransportRecord* transport)
{
    if (frames == 0)
        return true;
    bool ranDsp = false;
    const bool result = block_.process(midi, midiOut, inputs, outputs, frames, inputChannels, outputChannels,
                                       transport, ranDsp);
    if (ranDsp)
    {
        silentFrames_ = 0;
        if (!skipIdle)
        {
            idle();
            // Rendering offline, where the host waits for the render: the work the chunk asked for is done
            // before the call returns, here or by the worker this waits for, long before its result is due.
            runBackgroundWork(true);
        }
    }
    else if (parkedPassOverdue(frames, skipIdle))
    {
        // Whoever holds the DSP away from this thread holds the lock until it lets go, so this waits for no
        // longer than that pass; a DSP still parked is taken here.
        idle();
    }
    block_.recordLoad(frames);
    return result;
}

bool SynthController::parkedPassOverdue(uint32_t frames, bool skipIdle)
{
    const double start = block_.lastProcessTime();
    if (silentFrames_ == 0)
        silentSince_ = start;
    silentFrames_ += frames;
    // Free here means suspended: nothing to wait for.
    if (block_.dspState() == dspFree)
        return false;
    if (!skipIdle)
        return true;
    const double rendered = static_cast<double>(silentFrames_) / getSampleRate();
    return rendered - (start - silentSince_) > renderAheadSeconds;
}

// Waits for the lock before the DSP, so no parked pass or script call holds it meanwhile: only a chunk
// being processed can keep it, and never for long.
bool SynthController::suspend()
{
    if (!isRunning())
        return true;
    if (!keepTrying([this] { return critical_section_try_enter(lock_); }))
    {
        suspendFailed_ = true;
        return false;
    }
    bool suspended = !isRunning();
    if (!suspended && block_.takeDsp() != dspInUse)
    {
        block_.setRunning(false);
        block_.enterSafeContext();
        block_.releaseDsp(dspFree);
        suspended = true;
        // No chunk comes until the resume, which may take the graph away with a result still waiting past its
        // frame: what the instance has had late so far is told now, while the host switches it off or closes it.
        tellLateWork(closing_ ? LateTelling::close : LateTelling::switchOff);
    }
    suspendFailed_ = !suspended;
    critical_section_leave(lock_);
    return suspended;
}

bool SynthController::resume(float sampleRate)
{
    CriticalSectionScope scope(lock_);
    // Still running after a suspend that gave up: the host expects the new rate all the same.
    if (isRunning())
        return !suspendFailed_ || restart(sampleRate);
    block_.setSampleRate(sampleRate);
    // The script may have something to do for the host's resume.
    idleWanted_.store(true, std::memory_order_release);
    idle();
    const int32_t found = block_.takeDsp();
    if (found == dspInUse)
        return false;
    tellLateWork(LateTelling::switchOff);
    parameters_.loadInto(block_.dsp());
    block_.dsp().reset(sampleRate);
    // What the rebuild at a new rate and the values given asked of the modules' work (a retuning) is done
    // here, while the host waits for the resume: the first chunk already plays it.
    block_.dsp().request(dspRequestFinishBackgroundWork, nullptr);
    resetPending_ = false;
    block_.settleReset();
    block_.leaveSafeContext();
    block_.setRunning(true);
    block_.releaseDsp(found);
    return true;
}

bool SynthController::restart(float sampleRate)
{
    const int32_t found = block_.takeDsp();
    if (found == dspInUse)
        return false;
    block_.setSampleRate(sampleRate);
    parameters_.loadInto(block_.dsp());
    block_.dsp().reset(sampleRate);
    block_.dsp().request(dspRequestFinishBackgroundWork, nullptr);
    resetPending_ = false;
    block_.settleReset();
    suspendFailed_ = false;
    block_.releaseDsp(found);
    return true;
}

std::string SynthController::saveState()
{
    CriticalSectionScope scope(lock_);
    lua_State* L = luaState_;
    std::string bytes;
    if (!L)
        return bytes;
    const int top = lua_gettop(L);
    // Numbers count in their string form.
    if (pushCallback(L, "saveState") && callLuaFunction(L, 0, 1) && lua_isstring(L, -1))
    {
        size_t length = 0;
        const char* data = lua_tolstring(L, -1, &length);
        bytes.assign(data, length);
    }
    lua_settop(L, top);
    return bytes;
}

bool SynthController::restoreState(const char* bytes, size_t length)
{
    if (!bytes || length == 0)
        return false;
    CriticalSectionScope scope(lock_);
    lua_State* L = luaState_;
    if (!L)
        return false;
    idleWanted_.store(true, std::memory_order_release);
    const int top = lua_gettop(L);
    bool taken = false;
    if (pushCallback(L, "restoreState"))
    {
        lua_pushlstring(L, bytes, length);
        taken = callLuaFunction(L, 1, 1) && !(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
    }
    lua_settop(L, top);
    return taken;
}

void SynthController::writeParameter(uint64_t index, float value, bool immediate)
{
    if (index >= getParameterCount())
        return;
    // Suspended, or inside a parked pass: the DSP is ours, and the value needs no flush.
    const bool direct = !isRunning() || (immediate && isInSafeContext());
    const bool host = parameters_.isHost(index);
    if (host && getParameterController())
        getParameterController()->setParameter(static_cast<int32_t>(index), value);
    if (direct)
    {
        parameters_.setGiven(index, value);
        block_.dsp().setParameter(static_cast<uint32_t>(index), value);
    }
    else if (!host)
        parameters_.setPending(index, value);
}

void SynthController::refreshParameters(uint64_t first, uint64_t last)
{
    if (getParameterCount() == 0)
        return;
    last = std::min(last, getParameterCount() - 1);
    if (first > last)
        return;
    if (isInSafeContext())
    {
        flushParameters();
        parameters_.readBack(block_.dsp(), first, last);
        return;
    }
    refreshFirst_ = refreshPending_ ? std::min(refreshFirst_, first) : first;
    refreshLast_ = refreshPending_ ? std::max(refreshLast_, last) : last;
    refreshPending_ = true;
    block_.requestControllerPark();
}

// Outside a safe context the next chunk resets the DSP within itself, between a short fade-out and fade-in:
// whoever asks (a restore on the host's thread) never waits for the audio thread. Suspended, the resume
// resets it; the audio block still counts the reset, so the note-ons it holds for the state replaced are
// dropped.
void SynthController::requestReset()
{
    if (!isRunning())
        block_.requestReset();
    else if (isInSafeContext())
        resetPending_ = true;
    else
        block_.requestReset();
}
