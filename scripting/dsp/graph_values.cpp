/*
 * Gives Lua scripts the means to set parameter values and to load or save a module's state as
 * text. Each entry point fetches the synth first and returns nothing when there is none. The two
 * setters share value_target and parameter_id_by_name to resolve their arguments, and differ in
 * the synth call that receives the value. Presets pass through string streams, since the synth
 * reads and writes module state as a stream.
 */
#include <sstream>
#include <string>

#include "modular/records/parameter_list.h"
#include "params/parameter.h"
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"

#include <lua.hpp>

// ([module], parameter, value): the module by name when three arguments are given, else the one added last.
static t_module* value_target(lua_State* L, LuaSynth* synth, int* parameterIndex)
{
    // With ("osc", "gain", 0.5) the parameter index is 2 and the value is read at 3; with ("gain",
    // 0.5) they are 1 and 2.
    const bool named = lua_gettop(L) >= 3;
    *parameterIndex = named ? 2 : 1;
    t_module* record = named ? graph_module_by_name(synth, luaL_checkstring(L, 1)) : synth->getLastModule();
    // luaL_error does not return, so callers get a record that is not null.
    if (record == nullptr)
        luaL_error(L, "No module on which to set a parameter value.");
    return record;
}

static int parameter_id_by_name(lua_State* L, const t_module* record, int index)
{
    const char* name = luaL_checkstring(L, index);
    const t_parameter_entry* entry = module_find_parameter_by_name(record, name);
    if (entry == nullptr)
        return luaL_error(L, "Could not find parameter %s in module %s.", name, record->name);
    return entry->parameter->getId();
}

int graph_set_old_school_value(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    int index = 1;
    const t_module* record = value_target(L, synth, &index);
    // Testing lua_type rather than lua_isnumber makes the string "12" a name, while the number 12
    // is an id and skips the lookup in the module.
    const int parameterId = lua_type(L, index) == LUA_TNUMBER ? static_cast<int>(lua_tointeger(L, index))
                                                              : parameter_id_by_name(L, record, index);
    const float value = graph_float(luaL_checknumber(L, index + 1));
    synth->setFloatParameter(static_cast<int>(record->id), parameterId, value);
    return 0;
}

int graph_set_internal_value(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    int index = 1;
    const t_module* record = value_target(L, synth, &index);
    // Ids are not accepted here: the number 5 is converted to text and looked up as a parameter
    // named "5".
    const int parameterId = parameter_id_by_name(L, record, index);
    const float value = graph_float(luaL_checknumber(L, index + 1));
    synth->setDirectParameter(static_cast<int>(record->id), parameterId, value);
    return 0;
}

static void load_preset(LuaSynth* synth, int moduleId, const char* text)
{
    std::istringstream in{std::string(text)};
    synth->loadModuleState(moduleId, in, true);
}

int graph_load_module_preset(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    const int count = lua_gettop(L);
    if (count != 1 && count != 2)
        return luaL_error(L, "Expected one or two arguments (preset or module name and preset). Got %d.",
                          count);
    const t_module* record = nullptr;
    if (count == 1)
        record = graph_last_module(L, synth);
    else
    {
        const char* name = luaL_checkstring(L, 1);
        record = graph_module_by_name(synth, name);
        if (record == nullptr)
            return luaL_error(L, "LuaSynth - LoadModulePreset: module %s does not exist.", name);
    }
    // The preset is the last argument in both forms, so the count is also its index. It is checked
    // before load_preset creates its stream, so an argument error skips no destructor.
    load_preset(synth, static_cast<int>(record->id), luaL_checkstring(L, count));
    return 0;
}

static void push_saved_state(lua_State* L, LuaSynth* synth, int moduleId)
{
    std::ostringstream out;
    synth->saveModuleState(moduleId, out);
    const std::string text = out.str();
    lua_pushlstring(L, text.data(), text.size());
}

int graph_save_module_preset(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    // Without an argument, or with nil, module 1 is saved, the same id into which
    // LuaSynthInterface loads its patch texts.
    int moduleId = 1;
    // A number is used as the module id as it stands; names are looked up and raise an error when
    // missing.
    if (lua_type(L, 1) == LUA_TNUMBER)
        moduleId = static_cast<int>(lua_tointeger(L, 1));
    else if (!lua_isnoneornil(L, 1))
    {
        const char* name = luaL_checkstring(L, 1);
        const t_module* record = graph_module_by_name(synth, name);
        if (record == nullptr)
            return luaL_error(L, "LuaSynth - SaveModulePreset: module %s does not exist.", name);
        moduleId = static_cast<int>(record->id);
    }
    push_saved_state(L, synth, moduleId);
    return 1;
}
