// Font values of GUI scripts: Lua values of the type "LuaComponent.font" holding one framework font, made by
// `createFont` and measured by `measureText`. Neither needs an editor component, so both serve `platformGUI`
// in the editor's state and `guiutil` in any state.
#pragma once

namespace juce
{
class Font;
}
struct lua_State;

// createFont([face [, style [, height [, sample [, kerning]]]]]): face 1..3 for the default sans-serif,
// serif and monospaced faces or a typeface name; a sample calibrates the height to its outline.
int luaCreateFont(lua_State* L);
// measureText(text, width, justification, font [, bounds [, leading]]).
int luaMeasureText(lua_State* L);

// Creates the metatable "LuaComponent.font" when the registry does not hold it yet; the stack stays as it
// was.
void openFontType(lua_State* L);

// The font of the "LuaComponent.font" value at `index` (Lua's argument error for another value); null for
// a value whose font was freed.
juce::Font* checkLuaFont(lua_State* L, int index);
