// The `platformGUI` library of the editor's Lua state and the value types it hands to scripts. Functions
// that act on the editor find their component through the state's owner (getGUIOfLuaState) and raise a
// Lua error in a state without one; every failure is a Lua error raised in the calling script.
#pragma once

struct lua_State;

// Registers `platformGUI` and the metatable "LuaComponent.font", leaving the stack as it was. Raises a Lua
// error only when memory runs out, so call it protected.
void openPlatformGUI(lua_State* L);

// Lua's integer reading for a value that may be anything: numbers and numeric strings cut toward zero and
// held to +-2^30, every other value 0.
int toLuaInt(lua_State* L, int index);
// Likewise a number; what is no finite number reads as 0.
double toLuaNumber(lua_State* L, int index);
