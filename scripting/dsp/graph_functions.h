// The functions of the graph library and the helpers they share, grouped by the file that holds them. Lua
// errors leave a C function by a long jump, so no function here raises while a C++ object with a destructor
// is alive: arguments are checked and errors raised first, and anything that builds texts or streams runs
// in a helper that has returned before the next error can be raised.
#pragma once

#include <cstddef>

#include "modular/records/ports.h"
#include "scripting/dsp/graph_library.h"

class LuaSynth;
struct lua_State;
struct t_module;

// An instance name as records keep it: at most 63 characters (plain-record creators read "%63s").
constexpr size_t graph_name_room = 63;

struct GraphName
{
    char text[graph_name_room + 1];
};

// The name cut to `room` characters (at most graph_name_room); null stays empty.
GraphName graph_name(const char* name, size_t room = graph_name_room);

// The synth of the running function, only while its graph is being built; null otherwise.
LuaSynth* graph_building_synth(lua_State* L);
// The module added last; raises "No module has been added to the graph yet." when there is none.
t_module* graph_last_module(lua_State* L, LuaSynth* synth);
// *by name*: the record most recently added under that name, voices included.
t_module* graph_module_by_name(LuaSynth* synth, const char* name);
// *child*: the root's child of that name.
t_module* graph_child(LuaSynth* synth, const char* name);
// *found*: the synth's own lookup by name.
t_module* graph_found(LuaSynth* synth, const char* name);
// A Lua number as a float, held inside the float range.
float graph_float(double value);
// A whole-number argument held within lowest..highest (not a number raises the standard argument error). A
// script number can be anything, and a cast of one beyond the int range would wrap, so it is bounded first.
int graph_bounded_int(lua_State* L, int index, int lowest, int highest);
// The same for an optional argument: `fallback` when it is absent or nil.
int graph_optional_bounded_int(lua_State* L, int index, int fallback, int lowest, int highest);
// Port numbers and steps between them: one past any record's ports is already out of range, and the bound
// keeps port + voice * step within an int.
constexpr int graph_port_bound = module_max_ports + 1;
int graph_port(lua_State* L, int index);

// graph_modules.cpp
int graph_add(lua_State* L);
int graph_add_poly(lua_State* L);
int graph_add_sub_synth(lua_State* L);
int graph_make_polyphonic_module(lua_State* L);
int graph_enslave(lua_State* L);
int graph_set_polyphony(lua_State* L);
int graph_get_polyphony(lua_State* L);
int graph_get_sampling_rate(lua_State* L);
int graph_get_module_type(lua_State* L);
int graph_get_last_module_name(lua_State* L);

// graph_connections.cpp
int graph_connect(lua_State* L);
int graph_connect_poly_to_mono(lua_State* L);
int graph_connect_mono_to_poly(lua_State* L);

// graph_time_savers.cpp
int graph_begin_poly_time_saver(lua_State* L);
int graph_end_poly_time_saver(lua_State* L);
int graph_begin_time_saver(lua_State* L);
int graph_end_time_saver(lua_State* L);
int graph_attach_poly_time_saver(lua_State* L);
int graph_attach_time_saver(lua_State* L);
int graph_poly_time_saver_check(lua_State* L);
int graph_time_saver_check(lua_State* L);
int graph_set_poly_time_saver_delay(lua_State* L);
int graph_set_time_saver_delay(lua_State* L);
int graph_set_poly_time_saver_threshold(lua_State* L);
int graph_set_time_saver_threshold(lua_State* L);

// graph_values.cpp
int graph_set_old_school_value(lua_State* L);
int graph_set_internal_value(lua_State* L);
int graph_load_module_preset(lua_State* L);
int graph_save_module_preset(lua_State* L);

// graph_capabilities.cpp
int graph_set_capability(lua_State* L);

// graph_types.cpp
int graph_get_types(lua_State* L);
