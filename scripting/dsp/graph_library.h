// The graph library: the 32 Lua functions with which a graph-building script adds modules by type name,
// connects them mono or polyphonically, sets capabilities and parameter values, makes polyphonic modules,
// opens CPU time-saver regions, adds script-defined modules and sub-synths, and reads module types and
// presets. Each function is a C closure whose first upvalue is its LuaSynthInterface (light userdata) and
// works on that interface's current synth; without an interface or a synth it does nothing and returns
// nothing. Failures raise Lua errors with fixed texts.
//
// Two pieces come from the script-module code (scripting/dsp/script_module.h), since they belong to script
// modules: `int graph_add_lua(lua_State* L)`, the library's `addLua`, which finds its synth with
// graph_library_synth; and `void open_lua_synth_buffer_type(lua_State* L)`, which makes or fetches the
// metatable "LUA_SYNTH_BUFFER_TYPE", gives it the buffer functions and leaves the stack as it was.
// `addSubSynth` hands its module, with capability `pointer`, the sub-synth description of the module that
// hosts a DSP (modular/graph/synth_wrapper_module.h): type name, create, destroy, code, Lua state, registry.
#pragma once

class LuaSynth;
class LuaSynthInterface;
struct lua_State;

// Pushes a new table holding every graph function as a closure over `owner`; with a null owner the
// functions have a null first upvalue and so find no synth.
void push_graph_library(lua_State* L, LuaSynthInterface* owner);

// The synth a running graph function works on: the one of the interface in its first upvalue; null when
// either is missing.
LuaSynth* graph_library_synth(lua_State* L);
