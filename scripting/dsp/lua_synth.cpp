/*
 * Runs the Lua function that builds a synth's graph and manages the registry tables of its script
 * modules. describeGraph makes the tables anew and then calls the function found under the owner's
 * address. lua_synth_push_module_table fetches a table later, and the destructor removes them.
 * Registry keys are object addresses, so each synth has its own entry.
 */
#include "scripting/dsp/lua_synth.h"

#include "modular/graph/controller_map.h"
#include "scripting/lua_host/lua_call.h"

#include <lua.hpp>

static const char* const module_table_keys[] = {lua_synth_module_process, lua_synth_module_set,
                                                lua_synth_module_get, lua_synth_module_inputs,
                                                lua_synth_module_outputs};

LuaSynth::LuaSynth(const char* name, LuaSynthInterface* owner, lua_State* state, CTypeRepository* registry)
    : SimpleSynth(name), owner_(owner), luaState_(state), registry_(registry)
{
}

LuaSynth::~LuaSynth()
{
    // Script modules may still look at their tables while they are destroyed.
    destroyModules();
    if (luaState_ == nullptr)
        return;
    // Assigning nil deletes the entry. The Lua state must therefore still be open when the synth
    // is destroyed.
    lua_pushlightuserdata(luaState_, this);
    lua_pushnil(luaState_);
    lua_rawset(luaState_, LUA_REGISTRYINDEX);
}

// A holder of five empty tables under this synth's own registry key, replacing those of an earlier build.
static void make_module_tables(lua_State* L, const LuaSynth* synth)
{
    lua_pushlightuserdata(L, const_cast<LuaSynth*>(synth));
    lua_createtable(L, 0, 5);
    for (const char* key : module_table_keys)
    {
        lua_newtable(L);
        lua_setfield(L, -2, key);
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
}

static void run_graph_function(lua_State* L, const LuaSynthInterface* owner)
{
    lua_pushlightuserdata(L, const_cast<LuaSynthInterface*>(owner));
    // LuaSynthInterface::attachGraphBuilder stores this table. Without it no function runs, yet
    // describeGraph still answers true.
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1))
        return;
    lua_getfield(L, -1, "synthCreationFunction");
    // The function and then the library now lie on top, the layout a call with one argument needs.
    lua_getfield(L, -2, "synthGraphLib");
    // A graph function that never returns is stopped; the synth keeps what it built until then.
    if (lua_isfunction(L, -2) && lua_istable(L, -1))
        callLuaWithBudget(L, 1, 0, lua_graph_build_budget);
}

bool LuaSynth::describeGraph()
{
    if (luaState_ == nullptr)
        return false;
    // run_graph_function leaves its lookups on the stack on each path; restoring the top clears
    // them.
    const int top = lua_gettop(luaState_);
    make_module_tables(luaState_, this);
    building_ = true;
    run_graph_function(luaState_, owner_);
    building_ = false;
    lua_settop(luaState_, top);
    return true;
}

void lua_synth_push_module_table(lua_State* L, const LuaSynth* synth, const char* key)
{
    lua_pushlightuserdata(L, const_cast<LuaSynth*>(synth));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (synth == nullptr || !lua_istable(L, -1) || key == nullptr)
    {
        // The lookup above pushes a value even for a null synth, so there is one to pop here.
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    lua_getfield(L, -1, key);
    lua_remove(L, -2);
}

void LuaSynth::dispatchMessage(t_message* message)
{
    if (controllerMap() != nullptr)
        controller_map_dispatch_message(controllerMap(), message);
}
