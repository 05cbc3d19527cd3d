// Custom typefaces of GUI scripts: Lua values of the type "LuaComponent.customTypeface" holding a framework
// custom typeface that a script fills with glyphs copied from fonts and writes to a typeface file (the
// framework's zlib-compressed custom-typeface stream). No editor component is needed.
#pragma once

struct lua_State;

// createCustomTypeface(name, font): empty, not bold or italic, default character the space, the font's
// ascent in pixels as its ascent.
int luaCreateCustomTypeface(lua_State* L);

// Creates the metatable "LuaComponent.customTypeface" (methods `addGlyphs` and `save`) when the registry does
// not hold it yet; the stack stays as it was.
void openCustomTypefaceType(lua_State* L);
