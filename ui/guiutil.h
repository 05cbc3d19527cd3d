// The `guiutil` library: fonts, text measuring and custom typefaces for a Lua state without an editor (the
// editor's own state has these in `platformGUI` and does not open it). Opening it takes a reference on the
// GUI framework that is never given back, so that fonts keep working for the state's whole life.
#pragma once

struct lua_State;

// Registers `guiutil` (createFont, measureText, createCustomTypeface) and the font and custom-typeface
// metatables where missing; leaves the library table on the stack.
extern "C" int luaopen_guiutil(lua_State* L);
