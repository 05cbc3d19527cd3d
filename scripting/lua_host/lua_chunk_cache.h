// The system's own Lua texts compiled once per process: the product's scripts, the start-up chunks and the
// queries every instance runs. The first load of a text compiles it as luaL_loadbuffer does and keeps the
// function's bytecode; later loads of the same text under the same chunk name, in any state, load that
// bytecode instead. Only bytecode made here from a text is ever loaded from the store; a text that is itself
// bytecode is passed to Lua as it is. The store is bounded and never shrinks; beyond its bounds texts are
// simply compiled each time. Thread-safe; for set-up, not for the audio thread.
#pragma once

#include <cstddef>

struct lua_State;

// luaL_loadbuffer with the process-wide store: pushes the function, or the error message and answers
// non-zero.
int loadLuaText(lua_State* L, const char* text, size_t length, const char* chunkName);

// `loadstring` for a state's own definitions: (text [, chunk name]) -> function, or nil and the message.
int luaLoadTextShared(lua_State* L);
