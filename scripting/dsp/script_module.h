// Script-defined modules: a graph script adds a module of type `lua_module` whose block processing is a Lua
// function, with an optional setter and getter for its parameters. Its port buffers reach the script as
// values of the buffer type "LUA_SYNTH_BUFFER_TYPE": light userdata that index sample by sample (1-based)
// and offer the block operations Add, Init, Copy and Multiply, which work on every sample of the buffer
// whatever the block's frames (Multiply(a, b) ramps the factor from a to b across the block's frames, and
// multiplies the samples past them by b, for gains that move without stepping). A buffer is
// accepted only while the module that owns it is processing, only at indices inside the buffer, and only
// for reading when it is an input; anything else raises a Lua error, so a script never reaches memory that
// is not its module's ports nor changes what another module hears. What a block leaves in the outputs is
// cleaned once: NaN, infinity and denormals become 0. Each call into the script runs under an instruction
// budget; a script that runs past it is stopped for good and its outputs fall silent, while the synth goes
// on. An optional reset function hears of the synth's resets. The module keeps the last value set for each
// parameter id and saves those values as patch text. A module made with `restsOnSilence` true declares that,
// as long as its inputs hold only +0 and it is neither set nor reset, its blocks would leave +0 in its
// outputs and change nothing: the module then silences those blocks itself without calling the script (a
// mixer or a gain at rest costs nothing). What process answers is ignored. Everything runs in the DSP's Lua
// state, on the thread that holds the DSP.
#pragma once

struct lua_State;
struct t_module;

// The name of the buffer metatable in the Lua registry.
constexpr const char lua_synth_buffer_type[] = "LUA_SYNTH_BUFFER_TYPE";
// Samples in every port buffer, and so the valid buffer indices 1 to this.
constexpr int script_buffer_length = 1024;

// The graph library's `addLua(name, inputs, outputs, process, [set], [get], [reset], [restsOnSilence])`;
// `reset()` runs when the synth resets its modules (a resume, a restored state, a preset).
int graph_add_lua(lua_State* L);

// Makes or fetches the buffer metatable and gives it the buffer functions; the stack is left as it was.
void open_lua_synth_buffer_type(lua_State* L);

// The creator of `lua_module`: "%f %d %d %d %p %63s" (rate, block size, inputs, outputs, Lua state, name).
// The record runs nothing until graph_add_lua ties it to its synth.
t_module* create_lua_module(const char* line);
