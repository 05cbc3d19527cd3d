#include "scripting/lua_host/script_file.h"

#include "scripting/lua_host/lua_chunk_cache.h"

#include <lua.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// No script of ours comes near this; a larger file is refused before anything is allocated for it.
constexpr long largestScript = 16L << 20;

// Its address is the registry key of the table of scripts the state loaded (path -> true).
const char QEL_LOADED_SCRIPTS[] = "QEL_LOADED_SCRIPTS";

void* loaded_scripts_key()
{
    return const_cast<char*>(QEL_LOADED_SCRIPTS);
}

// Pushes the state's table of loaded scripts, made when `make` is set; nil otherwise when there is none.
void push_loaded_scripts(lua_State* L, bool make)
{
    lua_pushlightuserdata(L, loaded_scripts_key());
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1) || !make)
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, loaded_scripts_key());
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void remember_script(lua_State* L, const char* path)
{
    push_loaded_scripts(L, true);
    lua_pushstring(L, path);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Lua names a chunk "@path" as the path itself, or as "..." and the path's end when it is long. Answers
// where the position after that name starts in `message`, or npos when the message does not start so.
size_t after_chunk_name(const std::string& message, const std::string& path)
{
    if (message.compare(0, path.size(), path) == 0 && message.compare(path.size(), 1, ":") == 0)
        return path.size();
    if (message.compare(0, 3, "...") != 0)
        return std::string::npos;
    const size_t colon = message.find(':', 3);
    for (size_t end = colon; end != std::string::npos; end = message.find(':', end + 1))
    {
        const size_t length = end - 3;
        if (length <= path.size() && message.compare(3, length, path, path.size() - length, length) == 0)
            return end;
    }
    return std::string::npos;
}

bool only_blanks(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};

// The file's text, or the fault and its detail.
ScriptFault read_script(const char* path, std::string& text, std::string& detail)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
    {
        if (errno != ENOENT)
        {
            detail = std::strerror(errno);
            return ScriptFault::unreadable;
        }
        const std::string folder = folder_of(path);
        struct stat info;
        if (!folder.empty() && stat(folder.c_str(), &info) != 0)
            detail = "there is no folder " + folder;
        return ScriptFault::missing;
    }
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0)
    {
        detail = std::strerror(errno);
        return ScriptFault::unreadable;
    }
    if (!S_ISREG(info.st_mode))
        return ScriptFault::notAFile;
    if (info.st_size > largestScript)
    {
        detail = "it is larger than " + std::to_string(largestScript) + " bytes";
        return ScriptFault::unreadable;
    }
    text.resize(static_cast<size_t>(info.st_size));
    const size_t got = std::fread(text.data(), 1, text.size(), file.get());
    if (std::ferror(file.get()))
    {
        detail = std::strerror(errno);
        return ScriptFault::unreadable;
    }
    text.resize(got);
    return only_blanks(text) ? ScriptFault::empty : ScriptFault::none;
}

const char* fault_name(ScriptFault fault)
{
    switch (fault)
    {
    case ScriptFault::none:
        return "none";
    case ScriptFault::missing:
        return "missing";
    case ScriptFault::empty:
        return "empty";
    case ScriptFault::notAFile:
        return "not a file";
    case ScriptFault::unreadable:
        return "unreadable";
    case ScriptFault::luaError:
        return "lua error";
    }
    return "unknown";
}
} // namespace

std::string scriptProblem(const std::string& path, ScriptFault fault, const std::string& detail)
{
    switch (fault)
    {
    case ScriptFault::none:
        return {};
    case ScriptFault::missing:
        return path + " is missing" + (detail.empty() ? "" : ": " + detail);
    case ScriptFault::empty:
        return path + " is empty";
    case ScriptFault::notAFile:
        return path + " is not a file";
    case ScriptFault::unreadable:
        return path + " cannot be read: " + detail;
    case ScriptFault::luaError:
    {
        const size_t position = after_chunk_name(detail, path);
        return position == std::string::npos ? path + ": " + detail : path + detail.substr(position);
    }
    }
    return path + ": " + detail;
}

ScriptFault loadScriptFile(lua_State* L, const char* path)
{
    std::string text;
    std::string detail;
    ScriptFault fault = read_script(path, text, detail);
    if (fault == ScriptFault::none)
    {
        const std::string name = std::string("@") + path;
        if (loadLuaText(L, text.data(), text.size(), name.c_str()) == 0)
        {
            remember_script(L, path);
            return ScriptFault::none;
        }
        detail = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        fault = ScriptFault::luaError;
    }
    const std::string line = scriptProblem(path, fault, detail);
    lua_pushlstring(L, line.data(), line.size());
    return fault;
}

int luaLoadScriptFile(lua_State* L)
{
    const ScriptFault fault = loadScriptFile(L, luaL_checkstring(L, 1));
    if (fault == ScriptFault::none)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushstring(L, fault_name(fault));
    return 3;
}

std::string withWholeScriptPath(lua_State* L, const std::string& message)
{
    push_loaded_scripts(L, false);
    std::string whole = message;
    if (lua_istable(L, -1))
    {
        for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1))
        {
            if (lua_type(L, -2) != LUA_TSTRING)
                continue;
            const std::string path = lua_tostring(L, -2);
            const size_t position = after_chunk_name(message, path);
            if (position != std::string::npos && position > 0)
            {
                whole = path + message.substr(position);
                lua_pop(L, 2);
                break;
            }
        }
    }
    lua_pop(L, 1);
    return whole;
}
