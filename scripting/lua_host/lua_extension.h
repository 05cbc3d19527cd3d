// The extension package `libqel` that every Lua state gets beside Lua's standard libraries: the script
// globals (`msleep`, `timestamp`, `debugPrint`, `isDebugging`, `isDebugBuild`, `getBitness`, `c_traceback`),
// the `utf8`, `zlib` and `uuid` libraries, LuaSocket's `socket` and `mime` cores, and the `libqel` table and
// module entries that gather them. Opening it again changes nothing a script can see.
#pragma once

struct lua_State;

// Lua's standard libraries in their usual order followed by `libqel`; the system never opens one without
// the other. Raises a Lua error only when memory runs out, so call it protected.
void openLuaLibraries(lua_State* L);

// The package's entry in the library list: runs openQelLuaExtension and answers nothing.
int luaopen_libqel(lua_State* L);

void openQelLuaExtension(lua_State* L);

// LuaSocket's MIME core under the package's name: sets the global `mime` and answers the table.
extern "C" __attribute__((visibility("default"))) int luaopen_libqel_mime_core(lua_State* L);
