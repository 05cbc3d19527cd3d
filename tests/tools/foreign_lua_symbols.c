/* A host's own Lua, as a host whose libraries export another Lua presents it: the names of the Lua C API,
   exported from the executable, each ending the process when called. A plug-in whose Lua calls bind here
   has bound to the host's Lua instead of its own. */
#include <stdio.h>
#include <stdlib.h>

static void foreign_lua_called(const char* name)
{
    fprintf(stderr, "the host's own %s was called\n", name);
    abort();
}

#define FOREIGN_LUA(name)                                                                                    \
    void name(void);                                                                                         \
    void name(void) { foreign_lua_called(#name); }

FOREIGN_LUA(luaL_newstate)
FOREIGN_LUA(luaL_openlibs)
FOREIGN_LUA(luaL_loadbuffer)
FOREIGN_LUA(luaL_loadstring)
FOREIGN_LUA(luaL_ref)
FOREIGN_LUA(luaL_unref)
FOREIGN_LUA(luaL_register)
FOREIGN_LUA(luaL_checklstring)
FOREIGN_LUA(luaL_checknumber)
FOREIGN_LUA(luaL_error)
FOREIGN_LUA(lua_close)
FOREIGN_LUA(lua_newstate)
FOREIGN_LUA(lua_gettop)
FOREIGN_LUA(lua_settop)
FOREIGN_LUA(lua_pushvalue)
FOREIGN_LUA(lua_remove)
FOREIGN_LUA(lua_insert)
FOREIGN_LUA(lua_type)
FOREIGN_LUA(lua_tonumber)
FOREIGN_LUA(lua_toboolean)
FOREIGN_LUA(lua_tolstring)
FOREIGN_LUA(lua_touserdata)
FOREIGN_LUA(lua_pushnil)
FOREIGN_LUA(lua_pushnumber)
FOREIGN_LUA(lua_pushinteger)
FOREIGN_LUA(lua_pushlstring)
FOREIGN_LUA(lua_pushstring)
FOREIGN_LUA(lua_pushboolean)
FOREIGN_LUA(lua_pushlightuserdata)
FOREIGN_LUA(lua_pushcclosure)
FOREIGN_LUA(lua_createtable)
FOREIGN_LUA(lua_newuserdata)
FOREIGN_LUA(lua_getfield)
FOREIGN_LUA(lua_setfield)
FOREIGN_LUA(lua_gettable)
FOREIGN_LUA(lua_settable)
FOREIGN_LUA(lua_rawget)
FOREIGN_LUA(lua_rawgeti)
FOREIGN_LUA(lua_rawset)
FOREIGN_LUA(lua_rawseti)
FOREIGN_LUA(lua_setmetatable)
FOREIGN_LUA(lua_getmetatable)
FOREIGN_LUA(lua_call)
FOREIGN_LUA(lua_pcall)
FOREIGN_LUA(lua_gc)
FOREIGN_LUA(lua_error)
FOREIGN_LUA(lua_next)
FOREIGN_LUA(lua_atpanic)
