/*
 * Turns the script's connection calls into connections made by the synth, while the graph is being
 * built. Each function sorts out its optional arguments by their count or type, finds the modules
 * among the root's children and passes on bounded port numbers. Where no destination is named, the
 * module added last takes its place.
 */
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"

#include <lua.hpp>

// connect(src), (src, dst), (src, srcPort, dstPort), (src, srcPort, dst, dstPort).
int graph_connect(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    const int count = lua_gettop(L);
    const char* source = luaL_checkstring(L, 1);
    const char* destination = nullptr;
    int output = 1;
    int input = 1;
    if (count == 2)
        destination = luaL_checkstring(L, 2);
    else if (count == 3)
    {
        output = graph_port(L, 2);
        input = graph_port(L, 3);
    }
    else if (count >= 4)
    {
        output = graph_port(L, 2);
        destination = luaL_checkstring(L, 3);
        input = graph_port(L, 4);
    }
    // With one or three arguments no destination was read, so connect("a", 2, 3) joins output 2 of
    // a to input 3 of the last module. An empty graph then raises an error.
    t_module* target = destination != nullptr ? graph_child(synth, destination) : graph_last_module(L, synth);
    synth->connectModules(graph_child(synth, source), output, target, input, false);
    return 0;
}

// connectPolyToMono(src, srcPort, [dst], [dstPort = 1], [step = 1]): voice k feeds input dstPort + k * step.
int graph_connect_poly_to_mono(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    const char* source = luaL_checkstring(L, 1);
    const int output = graph_port(L, 2);
    // Only a real string counts as a destination, so a number in third place is already the input
    // port. In ("a", 1, 3, 2) the input is 3 and the step 2, and k = 2 reaches input 3 + 2 * 2 =
    // 7.
    const bool named = lua_type(L, 3) == LUA_TSTRING;
    const int rest = named ? 4 : 3;
    t_module* destination = named ? graph_child(synth, lua_tostring(L, 3)) : graph_last_module(L, synth);
    const int input = graph_optional_bounded_int(L, rest, 1, -graph_port_bound, graph_port_bound);
    const int step = graph_optional_bounded_int(L, rest + 1, 1, -graph_port_bound, graph_port_bound);
    synth->connectPolyToMono(graph_child(synth, source), output, destination, input, step);
    return 0;
}

// connectMonoToPoly(src, srcPort, step, [dst], dstPort): output srcPort + k * step feeds voice k.
int graph_connect_mono_to_poly(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    const char* source = luaL_checkstring(L, 1);
    const int output = graph_port(L, 2);
    const int step = graph_port(L, 3);
    // The count decides here, since the destination port is required: four arguments leave no
    // place for a name, so the fourth is the port.
    const bool named = lua_gettop(L) >= 5;
    t_module* destination = named ? graph_child(synth, luaL_checkstring(L, 4)) : graph_last_module(L, synth);
    const int input = graph_port(L, named ? 5 : 4);
    synth->connectMonoToPoly(graph_child(synth, source), output, destination, input, step);
    return 0;
}
