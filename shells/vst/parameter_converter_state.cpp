#include "shells/vst/parameter_converter_state.h"

#include <lua.hpp>

#include <utility>

#include "platform/fork_hold.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_state.h"

namespace
{
// Garbage a converter script may leave before a call collects it: a script that converts without making
// garbage never gets there.
constexpr int garbageKilobytes = 1024;
} // namespace

ParameterConverterState::Lock::Lock(std::atomic_flag& flag, bool wait) : flag_(flag)
{
    while (flag_.test_and_set(std::memory_order_acquire))
    {
        if (!wait)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    held_ = true;
}

ParameterConverterState::Lock::~Lock()
{
    if (held_)
        flag_.clear(std::memory_order_release);
}

ParameterConverterState::~ParameterConverterState()
{
    Lock lock(busy_);
    closeLuaState(state_);
    state_ = nullptr;
}

void ParameterConverterState::start(void* owner, const char* supportPath, const char* prelude,
                                    const char* hook)
{
    Lock lock(busy_);
    forkGeneration_ = fork_generation();
    state_ = newLuaStateWithOwner(owner);
    if (!state_)
        return;
    // Start-up makes a few tens of kilobytes of garbage: one collection at its end frees them for less than
    // the collector's steps while the libraries and scripts load.
    lua_gc(state_, LUA_GCSTOP, 0);
    prepareLuaState(state_, supportPath, prelude);
    runLuaStartupStep(state_, "require 'parameter_converter'");
    callLuaTableFunction(state_, "initializeParameterConverter", "callbacks", 0);
    const int top = lua_gettop(state_);
    if (pushCallback(state_, hook))
        hook_ = luaL_ref(state_, LUA_REGISTRYINDEX);
    lua_settop(state_, top);
}

std::string ParameterConverterState::startupProblem()
{
    Lock lock(busy_);
    return luaStartupProblem(state_);
}

void ParameterConverterState::dropPreloadedModules()
{
    Lock lock(busy_);
    if (!state_)
        return;
    // The collection also closes the file handles start-up's scripts left to the collector.
    runLuaString(state_, "package.preload = {}; collectgarbage'collect';", 0);
    lua_gc(state_, LUA_GCSTOP, 0);
    collectedKilobytes_ = lua_gc(state_, LUA_GCCOUNT, 0);
}

lua_State* ParameterConverterState::takeState()
{
    Lock lock(busy_);
    hook_ = LUA_NOREF;
    return std::exchange(state_, nullptr);
}

ParameterConverterState::Answer ParameterConverterState::call(uint64_t index, double value)
{
    // In a child forked without exec from the process that started the state, a holder of the lock is a
    // thread of the parent's, gone with its call half done: the hook is not there for the child.
    Lock lock(busy_, fork_generation() == forkGeneration_);
    Answer answer{hookMissing, 0.0};
    if (!lock.held() || !state_ || hook_ == LUA_NOREF)
        return answer;
    const int top = lua_gettop(state_);
    lua_rawgeti(state_, LUA_REGISTRYINDEX, hook_);
    lua_pushnumber(state_, static_cast<lua_Number>(index + 1));
    lua_pushnumber(state_, value);
    if (callLuaFunction(state_, 2, 1))
        answer = {hookAnswered, lua_tonumber(state_, -1)};
    else
        answer = {hookFailed, 0.0};
    lua_settop(state_, top);
    collectWhenGarbagePilesUp();
    return answer;
}

void ParameterConverterState::collectWhenGarbagePilesUp()
{
    if (lua_gc(state_, LUA_GCCOUNT, 0) - collectedKilobytes_ < garbageKilobytes)
        return;
    lua_gc(state_, LUA_GCCOLLECT, 0);
    lua_gc(state_, LUA_GCSTOP, 0);
    collectedKilobytes_ = lua_gc(state_, LUA_GCCOUNT, 0);
}
