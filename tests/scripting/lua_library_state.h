// A Lua state holding the standard libraries and the system's utf8, uuid and zlib libraries, with a way to
// run a chunk and read all its results back as one text, for the tests of those libraries.
#pragma once

#include "scripting/lua_host/lua_utf8.h"
#include "scripting/lua_host/lua_uuid.h"
#include "scripting/lua_host/lua_zlib.h"

#include <lua.hpp>

#include <string>

class LuaLibraryState
{
public:
    LuaLibraryState() : L_(luaL_newstate())
    {
        luaL_openlibs(L_);
        luaopen_utf8(L_);
        luaopen_uuid(L_);
        luaopen_zlib(L_);
        lua_settop(L_, 0);
    }
    ~LuaLibraryState() { lua_close(L_); }
    LuaLibraryState(const LuaLibraryState&) = delete;
    LuaLibraryState& operator=(const LuaLibraryState&) = delete;

    lua_State* get() const { return L_; }

    void setGlobal(const char* name, const std::string& value)
    {
        lua_pushlstring(L_, value.data(), value.size());
        lua_setglobal(L_, name);
    }

    // Every result through `tostring`, joined by ", "; a failing chunk answers "error: " and its message.
    std::string eval(const std::string& chunk)
    {
        if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=test") != 0 ||
            lua_pcall(L_, 0, LUA_MULTRET, 0) != 0)
            return takeError();
        std::string joined;
        const int count = lua_gettop(L_);
        for (int i = 1; i <= count; ++i)
        {
            lua_getglobal(L_, "tostring");
            lua_pushvalue(L_, i);
            lua_call(L_, 1, 1);
            size_t length = 0;
            const char* text = lua_tolstring(L_, -1, &length);
            joined += (i > 1 ? ", " : "") + std::string(text, length);
            lua_pop(L_, 1);
        }
        lua_settop(L_, 0);
        return joined;
    }

private:
    std::string takeError()
    {
        const std::string message = "error: " + std::string(lua_tostring(L_, -1));
        lua_settop(L_, 0);
        return message;
    }

    lua_State* L_;
};
