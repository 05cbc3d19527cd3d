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

// Their addresses are the registry keys of the tables of scripts the state loaded (path -> true) and of the
// lines its failed loads made (line -> true).
const char QEL_LOADED_SCRIPTS[] = "QEL_LOADED_SCRIPTS";
const char QEL_SCRIPT_PROBLEMS[] = "QEL_SCRIPT_PROBLEMS";

// Pushes the state's table under `key`, made when `make` is set; nil otherwise when there is none.
void push_script_table(lua_State* L, const char* key, bool make)
{
    void* address = const_cast<char*>(key);
    lua_pushlightuserdata(L, address);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1) || !make)
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, address);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void remember(lua_State* L, const char* key, const std::string& text)
{
    push_script_table(L, key, true);
    lua_pushlstring(L, text.data(), text.size());
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

bool remembered(lua_State* L, const char* key, const std::string& text)
{
    push_script_table(L, key, false);
    bool found = false;
    if (lua_istable(L, -1))
    {
        lua_pushlstring(L, text.data(), text.size());
        lua_rawget(L, -2);
        found = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return found;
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

// Appends `text` to `line`, each run of line breaks and tabs as one blank (none at the line's start).
void append_on_one_line(std::string& line, const char* text, size_t length)
{
    for (const char* c = text; c != text + length; ++c)
    {
        const bool breaking = *c == '\n' || *c == '\r' || *c == '\t';
        if (!breaking)
            line += *c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
}

// Whether `c` is the second or a later byte of a UTF-8 character.
bool continues_character(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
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
        // No file has a name longer than the system allows: a search goes on past it as past any missing.
        if (errno == ENAMETOOLONG)
        {
            detail = std::strerror(errno);
            return ScriptFault::missing;
        }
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

std::string problemLine(const std::string& named, const std::string& said)
{
    std::string line;
    append_on_one_line(line, named.data(), named.size());
    if (said.size() <= problemMessageLength)
        append_on_one_line(line, said.data(), said.size());
    else
    {
        // Lua's message may be as long as the script (it quotes a token it cannot read whole); its start says
        // what is wrong and its end is often where. Characters are cut whole.
        static const char cut[] = " ... ";
        const size_t kept = problemMessageLength - (sizeof cut - 1);
        size_t headEnd = kept / 2;
        while (headEnd > 0 && continues_character(said[headEnd]))
            --headEnd;
        size_t tailStart = said.size() - (kept - kept / 2);
        while (tailStart < said.size() && continues_character(said[tailStart]))
            ++tailStart;
        append_on_one_line(line, said.data(), headEnd);
        line += cut;
        append_on_one_line(line, said.data() + tailStart, said.size() - tailStart);
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string scriptProblem(const std::string& path, ScriptFault fault, const std::string& detail)
{
    switch (fault)
    {
    case ScriptFault::none:
        return {};
    case ScriptFault::missing:
        return problemLine(path + " is missing" + (detail.empty() ? "" : ": " + detail));
    case ScriptFault::empty:
        return problemLine(path + " is empty");
    case ScriptFault::notAFile:
        return problemLine(path + " is not a file");
    case ScriptFault::unreadable:
        return problemLine(path + " cannot be read: " + detail);
    case ScriptFault::luaError:
    {
        const size_t position = after_chunk_name(detail, path);
        return position == std::string::npos ? problemLine(path + ": ", detail)
                                             : problemLine(path, detail.substr(position));
    }
    }
    return problemLine(path + ": ", detail);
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
            remember(L, QEL_LOADED_SCRIPTS, path);
            return ScriptFault::none;
        }
        detail = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        fault = ScriptFault::luaError;
    }
    const std::string line = scriptProblem(path, fault, detail);
    remember(L, QEL_SCRIPT_PROBLEMS, line);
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

std::string luaProblemLine(lua_State* L, const std::string& message)
{
    if (remembered(L, QEL_SCRIPT_PROBLEMS, message))
        return message;
    push_script_table(L, QEL_LOADED_SCRIPTS, false);
    std::string line = problemLine({}, message);
    if (lua_istable(L, -1))
    {
        for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1))
        {
            if (lua_type(L, -2) != LUA_TSTRING)
                continue;
            size_t length = 0;
            const char* name = lua_tolstring(L, -2, &length);
            const std::string path(name, length);
            const size_t position = after_chunk_name(message, path);
            if (position != std::string::npos && position > 0)
            {
                line = problemLine(path, message.substr(position));
                lua_pop(L, 2);
                break;
            }
        }
    }
    lua_pop(L, 1);
    return line;
}
