#include "shells/vst/parameter_converter_state.h"

#include <lua.hpp>

#include "platform/locks.h"
#include "scripting/lua_call.h"
#include "scripting/lua_state.h"

ParameterConverterState::ParameterConverterState() : lock_(critical_section_new()) {}

ParameterConverterState::~ParameterConverterState()
{
    {
        CriticalSectionScope scope(lock_);
        closeLuaState(state_);
        state_ = nullptr;
    }
    critical_section_free(lock_);
}

void ParameterConverterState::start(void* owner, const char* supportPath, const char* prelude)
{
    CriticalSectionScope scope(lock_);
    state_ = newLuaStateWithOwner(owner);
    if (!state_)
        return;
    prepareLuaState(state_, supportPath, prelude);
    runLuaString(state_, "require 'parameter_converter'", 0);
    callLuaTableFunction(state_, "initializeParameterConverter", "callbacks", 0);
}

void ParameterConverterState::dropPreloadedModules()
{
    CriticalSectionScope scope(lock_);
    if (state_)
        runLuaString(state_, "package.preload = {}; collectgarbage'collect';", 0);
}

ParameterConverterState::Answer ParameterConverterState::call(const char* hook, uint64_t index, double value)
{
    CriticalSectionScope scope(lock_);
    Answer answer{hookMissing, 0.0};
    if (!state_)
        return answer;
    const int top = lua_gettop(state_);
    if (pushCallback(state_, hook))
    {
        lua_pushnumber(state_, static_cast<lua_Number>(index + 1));
        lua_pushnumber(state_, value);
        if (callLuaFunction(state_, 2, 1))
            answer = {hookAnswered, lua_tonumber(state_, -1)};
        else
            answer = {hookFailed, 0.0};
    }
    lua_settop(state_, top);
    return answer;
}
