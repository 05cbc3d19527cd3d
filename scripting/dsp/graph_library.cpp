/*
 * Builds the Lua table of graph functions and supplies the lookups and argument conversions they
 * share. Each closure carries its interface as an upvalue, and a call goes from there to the
 * interface's synth, which may be further limited to one that is building its graph. Names are cut
 * to the record size before a lookup, and script numbers are brought into range before they are
 * cast.
 */
#include "scripting/dsp/graph_library.h"

#include "modular/records/module.h"

#include <cfloat>
#include <cstring>

#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"
#include "scripting/dsp/script_module.h"

#include <lua.hpp>

// A new function needs an entry here to be visible to scripts; the table size and the loop in
// push_graph_library follow from the array.
static const luaL_Reg graph_functions[] = {
    {"add", graph_add},
    {"addPoly", graph_add_poly},
    {"addSubSynth", graph_add_sub_synth},
    {"connect", graph_connect},
    {"connectPolyToMono", graph_connect_poly_to_mono},
    {"connectMonoToPoly", graph_connect_mono_to_poly},
    {"setOldSchoolValue", graph_set_old_school_value},
    {"setInternalValue", graph_set_internal_value},
    {"setCapability", graph_set_capability},
    {"beginPolyTimeSaver", graph_begin_poly_time_saver},
    {"endPolyTimeSaver", graph_end_poly_time_saver},
    {"beginTimeSaver", graph_begin_time_saver},
    {"endTimeSaver", graph_end_time_saver},
    {"attachPolyTimeSaver", graph_attach_poly_time_saver},
    {"attachTimeSaver", graph_attach_time_saver},
    {"polyTimeSaverCheck", graph_poly_time_saver_check},
    {"timeSaverCheck", graph_time_saver_check},
    {"setPolyTimeSaverDelay", graph_set_poly_time_saver_delay},
    {"setTimeSaverDelay", graph_set_time_saver_delay},
    {"setPolyTimeSaverThreshold", graph_set_poly_time_saver_threshold},
    {"setTimeSaverThreshold", graph_set_time_saver_threshold},
    {"loadModulePreset", graph_load_module_preset},
    {"saveModulePreset", graph_save_module_preset},
    {"getModuleType", graph_get_module_type},
    {"setPolyphony", graph_set_polyphony},
    {"getPolyphony", graph_get_polyphony},
    {"makePolyphonicModule", graph_make_polyphonic_module},
    {"addLua", graph_add_lua},
    {"getSamplingRate", graph_get_sampling_rate},
    {"getTypes", graph_get_types},
    {"getLastModuleName", graph_get_last_module_name},
    {"enslave", graph_enslave},
};

void push_graph_library(lua_State* L, LuaSynthInterface* owner)
{
    lua_createtable(L, 0, sizeof graph_functions / sizeof graph_functions[0]);
    for (const luaL_Reg& function : graph_functions)
    {
        // The upvalue is a bare pointer that Lua neither owns nor keeps alive, so the interface
        // has to outlive every use of these closures.
        if (owner != nullptr)
            lua_pushlightuserdata(L, owner);
        else
            lua_pushnil(L);
        lua_pushcclosure(L, function.func, 1);
        // Takes the closure off the stack, so the table is back on top for the next round and is
        // the one value left at the end.
        lua_setfield(L, -2, function.name);
    }
}

LuaSynth* graph_library_synth(lua_State* L)
{
    const LuaSynthInterface* owner =
        static_cast<const LuaSynthInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
    // The interface is asked anew at each call, so a closure made earlier works on whatever synth
    // the interface returns now.
    return owner != nullptr ? owner->getSynth() : nullptr;
}

LuaSynth* graph_building_synth(lua_State* L)
{
    LuaSynth* synth = graph_library_synth(L);
    return synth != nullptr && synth->isBuildingGraph() ? synth : nullptr;
}

GraphName graph_name(const char* name, size_t room)
{
    // The array starts zero-filled and at most 63 of its 64 characters are written, so the text is
    // terminated even where strncpy adds no terminator.
    GraphName cut{};
    if (name != nullptr)
        strncpy(cut.text, name, room < graph_name_room ? room : graph_name_room);
    return cut;
}

t_module* graph_last_module(lua_State* L, LuaSynth* synth)
{
    t_module* last = synth->getLastModule();
    // luaL_error does not return, so callers get a record that is not null and need no check of
    // their own.
    if (last == nullptr)
        luaL_error(L, "No module has been added to the graph yet.");
    return last;
}

t_module* graph_module_by_name(LuaSynth* synth, const char* name)
{
    return name != nullptr ? synth->findModuleByInstanceName(graph_name(name).text) : nullptr;
}

t_module* graph_child(LuaSynth* synth, const char* name)
{
    // The cut copy is a temporary that lives until the end of this full expression, long enough
    // for the lookup; its text pointer must not be stored.
    return name != nullptr ? module_find_child(synth->getRoot(), graph_name(name).text) : nullptr;
}

// The synth's own lookup reads the process list, which does not exist while the graph is being built.
t_module* graph_found(LuaSynth* synth, const char* name)
{
    return name != nullptr ? module_find_by_path({graph_name(name).text}, synth->getRoot()) : nullptr;
}

float graph_float(double value)
{
    // The limits are tested before the cast, since a double beyond the float range has no defined
    // result there. 1e300 and positive infinity both become FLT_MAX.
    if (value > FLT_MAX)
        return FLT_MAX;
    if (value < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(value);
}

int graph_bounded_int(lua_State* L, int index, int lowest, int highest)
{
    const lua_Number value = luaL_checknumber(L, index);
    // Written as a negation so that a NaN, for which every comparison is false, also ends at the
    // lowest value instead of reaching the cast. Within the range the cast drops the fraction: 2.7
    // becomes 2.
    if (!(value > lowest))
        return lowest;
    if (value >= highest)
        return highest;
    return static_cast<int>(value);
}

int graph_optional_bounded_int(lua_State* L, int index, int fallback, int lowest, int highest)
{
    return lua_isnoneornil(L, index) ? fallback : graph_bounded_int(L, index, lowest, highest);
}

int graph_port(lua_State* L, int index)
{
    return graph_bounded_int(L, index, -graph_port_bound, graph_port_bound);
}
