/*
 * Passes the script's time-saver calls on to the synth, in one family for polyphonic savers and
 * one for plain ones. Opening and closing regions, attaching modules and adding checks need a
 * graph under construction; outside it they return without reading their arguments. Delays and
 * thresholds need just a synth, so they can be set at other times too.
 */
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"

#include <lua.hpp>

int graph_begin_poly_time_saver(lua_State* L)
{
    // Takes no arguments; the region stays open in the synth until the matching end call, so the
    // script has to keep the two in order.
    if (LuaSynth* synth = graph_building_synth(L))
        synth->beginPolyTimeSaver();
    return 0;
}

int graph_end_poly_time_saver(lua_State* L)
{
    if (LuaSynth* synth = graph_building_synth(L))
        synth->endPolyTimeSaver();
    return 0;
}

int graph_begin_time_saver(lua_State* L)
{
    if (LuaSynth* synth = graph_building_synth(L))
        synth->beginTimeSaver();
    return 0;
}

int graph_end_time_saver(lua_State* L)
{
    if (LuaSynth* synth = graph_building_synth(L))
        synth->endTimeSaver();
    return 0;
}

// The named child (null when absent), or the module added last when no name is given.
static t_module* named_or_last(lua_State* L, LuaSynth* synth)
{
    // An absent argument and nil mean the same. Any other value that is neither a string nor a
    // number raises an argument error.
    if (lua_isnoneornil(L, 1))
        return graph_last_module(L, synth);
    return graph_child(synth, luaL_checkstring(L, 1));
}

int graph_attach_poly_time_saver(lua_State* L)
{
    if (LuaSynth* synth = graph_building_synth(L))
    {
        // A name that matches no child gives null and the call ends quietly, while leaving the
        // name out of an empty graph raises an error.
        if (t_module* record = named_or_last(L, synth))
            synth->attachPolyTimeSaver(record);
    }
    return 0;
}

int graph_attach_time_saver(lua_State* L)
{
    if (LuaSynth* synth = graph_building_synth(L))
    {
        if (t_module* record = named_or_last(L, synth))
            synth->attachTimeSaver(record);
    }
    return 0;
}

// ([module name], output = 1): the watched module and its output, or null when the named one is absent.
static t_module* checked_output(lua_State* L, LuaSynth* synth, int* output)
{
    // The strict type test keeps a leading number from being read as a name: (2) checks output 2
    // of the last module, ("a", 2) output 2 of a, and ("a") output 1 of a.
    if (lua_type(L, 1) == LUA_TSTRING)
    {
        *output = luaL_optint(L, 2, 1);
        return graph_child(synth, lua_tostring(L, 1));
    }
    *output = luaL_optint(L, 1, 1);
    return graph_last_module(L, synth);
}

// The synth finds a checked module by name, null naming the module added last.
static const char* check_name(LuaSynth* synth, const t_module* record)
{
    // Records are compared by address, so a module that the script named explicitly is also passed
    // as null if it happens to be the last one.
    return record == synth->getLastModule() ? nullptr : record->name;
}

int graph_poly_time_saver_check(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    int output = 1;
    // Without a building synth the arguments are not looked at, so wrong ones raise nothing then.
    t_module* record = synth != nullptr ? checked_output(L, synth, &output) : nullptr;
    if (record != nullptr)
        synth->addPolyTimeSaverCheck(check_name(synth, record), output);
    return 0;
}

int graph_time_saver_check(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    int output = 1;
    t_module* record = synth != nullptr ? checked_output(L, synth, &output) : nullptr;
    if (record != nullptr)
        synth->addTimeSaverCheck(check_name(synth, record), output);
    return 0;
}

// Seconds are taken as a float, as the delay in samples always was.
static double delay_seconds(lua_State* L)
{
    // Going through float rounds the value before it is widened again: 0.1 arrives as about
    // 0.10000000149. A delay beyond the float range is held at its limit.
    return static_cast<double>(graph_float(luaL_checknumber(L, 1)));
}

int graph_set_poly_time_saver_delay(lua_State* L)
{
    if (LuaSynth* synth = graph_library_synth(L))
        synth->setPolyTimeSaverDelay(delay_seconds(L));
    return 0;
}

int graph_set_time_saver_delay(lua_State* L)
{
    if (LuaSynth* synth = graph_library_synth(L))
        synth->setTimeSaverDelay(delay_seconds(L));
    return 0;
}

int graph_set_poly_time_saver_threshold(lua_State* L)
{
    // The argument is checked only when there is a synth; a value that is not a number then raises
    // Lua's argument error before the threshold is touched.
    if (LuaSynth* synth = graph_library_synth(L))
        synth->setPolyTimeSaverThreshold(graph_float(luaL_checknumber(L, 1)));
    return 0;
}

int graph_set_time_saver_threshold(lua_State* L)
{
    if (LuaSynth* synth = graph_library_synth(L))
        synth->setTimeSaverThreshold(graph_float(luaL_checknumber(L, 1)));
    return 0;
}
