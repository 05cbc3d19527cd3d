/*
 * Lets a script set one of three capabilities on a module it names: a proxy declaration, a module
 * mode or a master to follow. graph_set_capability resolves the record and the option first, then
 * acts on the remaining arguments according to that option, and the outcome goes back to Lua as
 * one boolean. It asks for a synth but not for a graph under construction, so the call is not
 * limited to the building phase.
 */
#include "modular/records/class_module_bridge.h"
#include "modular/records/parameter_list.h"
#include "params/parameter.h"
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"

#include <lua.hpp>

// The option names, in the order of their capability codes.
static const char* const capability_names[] = {"midi_in",
                                               "midi_out",
                                               "audio_in",
                                               "audio_out",
                                               "audio_send",
                                               "start_stop_send",
                                               "poly_cpu_time_saver",
                                               "cpu_time_saver",
                                               "host_sync",
                                               "virtual_sync_input",
                                               "master_filter",
                                               "wrapped_effects",
                                               "can_stop_voice",
                                               "wake_up",
                                               "wrap_module",
                                               "wrap_preset",
                                               "module_proxy_declaration",
                                               "pointer",
                                               "module_mode",
                                               nullptr};

// A record's module state follows its header in the same block, where class-based objects live too.
static_assert(sizeof(t_module) == class_module_state_offset, "module state directly after the header");

// Gives the address one whole header past the record, which is where the assertion above puts the
// state; a header of another size would stop the build instead of yielding a wrong pointer.
static void* module_state(t_module* record)
{
    return record + 1;
}

static int declare_proxy(lua_State* L, LuaSynth* synth, t_module* record)
{
    const char* targetName = luaL_checkstring(L, 3);
    t_module* target = graph_module_by_name(synth, targetName);
    if (target == nullptr)
        return luaL_error(L, "Could not find module %s", targetName);
    int parameterId = 0;
    // The type is tested rather than convertibility, because luaL_checkstring would take a number
    // too: the number 12 is used as an id as it stands, while the string "12" is looked up as a
    // parameter name.
    if (lua_type(L, 4) == LUA_TNUMBER)
        parameterId = static_cast<int>(lua_tointeger(L, 4));
    else
    {
        const char* parameter = luaL_checkstring(L, 4);
        const t_parameter_entry* entry = module_find_parameter_by_name(target, parameter);
        if (entry == nullptr)
            return luaL_error(L, "Could not find parameter %s in module %s.", parameter, target->name);
        parameterId = entry->parameter->getId();
    }
    return record->set_capability(record, module_proxy_declaration, target, parameterId);
}

// The record follows the target; its voices follow the target's voices pair by pair.
static bool follow_master(lua_State* L, LuaSynth* synth, t_module* record)
{
    t_module* target = graph_module_by_name(synth, luaL_checkstring(L, 3));
    // A missing target makes the script receive false here, where declare_proxy raises an error.
    if (target == nullptr)
        return false;
    record->set_capability(record, master_filter, module_state(target), target);
    const t_voice_node* voice = record->voices;
    // Both lists advance together and the loop ends with the shorter one: with 8 voices here and 3
    // on the target, the first 3 are paired and the other 5 get no master from this call.
    for (const t_voice_node* master = target->voices; voice != nullptr && master != nullptr;
         voice = voice->next, master = master->next)
        voice->voice->set_capability(voice->voice, master_filter, module_state(master->voice));
    return true;
}

int graph_set_capability(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    if (synth == nullptr)
        return 0;
    const char* name = luaL_checkstring(L, 1);
    t_module* record = graph_module_by_name(synth, name);
    if (record == nullptr)
        return luaL_error(L, "Module %s does not exist.", name);
    // The index found in the table is used directly as the capability code, so the table order has
    // to match the codes. An unlisted name raises Lua's argument error here; a listed one without
    // a branch below raises the error of the last branch.
    const int code = luaL_checkoption(L, 2, nullptr, capability_names);
    bool result = false;
    if (code == module_proxy_declaration)
        result = declare_proxy(L, synth, record) != 0;
    else if (code == module_mode)
        result = record->set_capability(record, module_mode, luaL_checkstring(L, 3), 0) != 0;
    else if (code == master_filter)
        result = follow_master(L, synth, record);
    else
        return luaL_error(L, "Unknown capability: %s", capability_names[code]);
    lua_pushboolean(L, result);
    return 1;
}
