#include "scripting/lua_host/lua_extension.h"

#include "platform/clocks.h"
#include "platform/fork_hold.h"
#include "platform/kept.h"
#include "platform/threads.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_utf8.h"
#include "scripting/lua_host/lua_uuid.h"
#include "scripting/lua_host/lua_zlib.h"

#include <lua.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if TW3_HAVE_LUASOCKET
// LuaSocket's own header pulls in one it does not ship, so the two openers are declared here.
extern "C" int luaopen_socket_core(lua_State* L);
extern "C" int luaopen_mime_core(lua_State* L);
#else
// Without LuaSocket scripts still find the two tables, empty.
static int luaopen_socket_core(lua_State* L)
{
    lua_newtable(L);
    return 1;
}
static int luaopen_mime_core(lua_State* L)
{
    return luaopen_socket_core(L);
}
#endif

namespace
{
// Besides the tables and loaded entries the scripts use, LuaSocket's own socket.lua and mime.lua find their
// cores under "socket.core" and "mime.core"; a require of socket or mime must load those files.
const char gatherLibraries[] = R"lua(
libqel = { utf8 = utf8, zlib = zlib, uuid = uuid, socket = socket, mime = mime }
local loaded = package.loaded
loaded['libqel.utf8'] = utf8
loaded['libqel.zlib'] = zlib
loaded['libqel.uuid'] = uuid
loaded['libqel.socket.core'] = socket
loaded['libqel.mime.core'] = mime
loaded['socket.core'] = socket
loaded['mime.core'] = mime
loaded.socket = nil
loaded.mime = nil
)lua";

bool debugger_attached()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, status))
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            attached = std::atol(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

// Standard error is this system's debugger output.
void write_debug_output(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

int lua_msleep(lua_State* L)
{
    const lua_Integer milliseconds = luaL_checkinteger(L, 1);
    if (milliseconds > 0)
        sleep_ms(milliseconds > UINT_MAX ? UINT_MAX : static_cast<unsigned>(milliseconds));
    return 0;
}

int lua_timestamp(lua_State* L)
{
    lua_pushnumber(L, time_in_seconds());
    return 1;
}

int lua_c_traceback(lua_State* L)
{
    lua_pushliteral(L, "traceback not supported on Windows");
    return 1;
}

int lua_isDebugging(lua_State* L)
{
    bool debugging = debugger_attached();
    if (!debugging)
    {
        debugging = runLuaString(L, "return os.getenv('QEL_IS_DEBUGGING') ~= nil", 1) && lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    lua_pushboolean(L, debugging);
    return 1;
}

int build_debug_line(lua_State* L)
{
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    lua_pushliteral(L, "");
    for (int i = 1; i <= count; ++i)
    {
        lua_pushvalue(L, count + 1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'debugPrint'");
        lua_pushliteral(L, "\t");
        lua_concat(L, 3);
    }
    lua_pushliteral(L, "\n");
    lua_concat(L, 2);
    return 1;
}

int lua_debugPrint(lua_State* L)
{
    lua_pushcfunction(L, build_debug_line);
    lua_insert(L, 1);
    lua_pcall(L, lua_gettop(L) - 1, 1, 0);
    const char* text = lua_tostring(L, -1);
    write_debug_output(text ? text : "error in debug_print");
    return 0;
}

int lua_isDebugBuild(lua_State* L)
{
    lua_pushboolean(L, 0);
    return 1;
}

int lua_getBitness(lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(sizeof(void*) * CHAR_BIT));
    return 1;
}

// LuaSocket's MIME opener fills process-wide tables; states made on several threads at once open it in turn.
// The opener runs protected so that an error in it cannot leave the lock held. The lock is never destroyed:
// a host's thread may make an instance while another ends the process.
ForkHeldMutex& mimeOpening = kept_for_the_process(new ForkHeldMutex());

int open_mime_core_in_turn(lua_State* L)
{
    lua_pushcfunction(L, luaopen_mime_core);
    lua_insert(L, 1);
    int status = 0;
    {
        std::lock_guard<std::mutex> turn(mimeOpening);
        status = lua_pcall(L, lua_gettop(L) - 1, 1, 0);
    }
    if (status != 0)
        return lua_error(L);
    return 1;
}

// Sets the global from the opener's answer, whether or not the opener set it itself.
void open_library(lua_State* L, lua_CFunction opener, const char* name)
{
    lua_pushcfunction(L, opener);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (lua_istable(L, -1))
        lua_setglobal(L, name);
    else
        lua_pop(L, 1);
}
} // namespace

void openLuaLibraries(lua_State* L)
{
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},
        {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_DBLIBNAME, luaopen_debug},
        {"libqel", luaopen_libqel},
    };
    for (const luaL_Reg& library : libraries)
    {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
}

int luaopen_libqel(lua_State* L)
{
    openQelLuaExtension(L);
    return 0;
}

void openQelLuaExtension(lua_State* L)
{
    lua_register(L, "msleep", lua_msleep);
    lua_register(L, "timestamp", lua_timestamp);
    lua_register(L, "c_traceback", lua_c_traceback);
    lua_register(L, "isDebugging", lua_isDebugging);

    open_library(L, luaopen_utf8, "utf8");
    runLuaString(L, "utf8.replaceBuiltIns()", 0);

    open_library(L, luaopen_zlib, "zlib");
    open_library(L, luaopen_uuid, "uuid");
    open_library(L, luaopen_socket_core, "socket");
    open_library(L, open_mime_core_in_turn, "mime");

    lua_register(L, "debugPrint", lua_debugPrint);
    lua_register(L, "isDebugBuild", lua_isDebugBuild);
    lua_register(L, "getBitness", lua_getBitness);

    runLuaString(L, gatherLibraries, 0);
}

int luaopen_libqel_mime_core(lua_State* L)
{
    open_mime_core_in_turn(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "mime");
    return 1;
}
