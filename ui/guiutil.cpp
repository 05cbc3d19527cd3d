/*
 * Opens the library for a plain Lua state: JUCE is started first, as the fonts need it, then the
 * function table and the two metatables are registered.
 */
#include "ui/guiutil.h"

#include <lua.hpp>

#include "ui/custom_typeface.h"
#include "ui/gui_framework.h"
#include "ui/lua_font.h"

namespace
{
const luaL_Reg guiutilFunctions[] = {
    {"createFont", luaCreateFont},
    {"measureText", luaMeasureText},
    {"createCustomTypeface", luaCreateCustomTypeface},
    {nullptr, nullptr},
};
} // namespace

extern "C" int luaopen_guiutil(lua_State* L)
{
    initialiseGuiFramework();
    luaL_register(L, "guiutil", guiutilFunctions);
    // Both calls must leave the stack balanced: the library table on top is the one value
    // returned.
    openFontType(L);
    openCustomTypefaceType(L);
    return 1;
}
