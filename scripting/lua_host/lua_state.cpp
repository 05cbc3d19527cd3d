#include "scripting/lua_host/lua_state.h"

#include "scripting/lua_host/host_info.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_chunk_cache.h"
#include "scripting/lua_host/lua_extension.h"
#include "scripting/lua_host/script_file.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef TW3_DEV_TREE_ROOT
#define TW3_DEV_TREE_ROOT ""
#endif

namespace
{
// Its address is the registry key under which every state keeps its owner.
const char QEL_LUA_STATE_OWNER[] = "QEL_LUA_STATE_OWNER";

void* owner_key()
{
    return const_cast<char*>(QEL_LUA_STATE_OWNER);
}

// Its address is the registry key of the state's start-up problem.
const char QEL_LUA_STARTUP_PROBLEM[] = "QEL_LUA_STARTUP_PROBLEM";

void* problem_key()
{
    return const_cast<char*>(QEL_LUA_STARTUP_PROBLEM);
}

// The tree root comes in as arg[1]; the two marker files tell a real tree from a stale setting.
const char developmentTreeLookup[] = R"lua(
local product = PRODUCT_DIRECTORY
if not product then return false end
local root = arg[1]:gsub('\\', '/')
if root == '' then return false end
local productRoot = root .. '/products/' .. product
local scripts = productRoot .. '/lua'
for _, marker in ipairs({ scripts .. '/shared/app_info.lua', root .. '/src/lua/shared/platform.lua' }) do
  local file = io.open(marker, 'r')
  if not file then return false end
  file:close()
end
local patterns = ''
for _, folder in ipairs({ scripts .. '/gui', scripts .. '/synth', scripts .. '/shared',
                          root .. '/src/lua/gui', root .. '/src/lua/synth', root .. '/src/lua/shared' }) do
  patterns = patterns .. folder .. '/?.lua;'
end
package.path = patterns .. package.path
DEV_ROOT = root
PRODUCT_ROOT = productRoot
return true
)lua";

// Failures stay silent for users: the state keeps the first as its start-up problem for its creator to
// report, and a developer who sets QEL_IS_DEBUGGING hears each one as it happens.
std::string take_error(lua_State* L, const char* step)
{
    const char* message = lua_tostring(L, -1);
    std::string problem = message ? message : "(no message)";
    if (std::getenv("QEL_IS_DEBUGGING"))
        std::fprintf(stderr, "Lua start-up: %s failed: %s\n", step, problem.c_str());
    lua_pop(L, 1);
    return problem;
}

void drop_error(lua_State* L, const char* step)
{
    const std::string problem = take_error(L, step);
    noteLuaStartupProblem(L, (std::string("the ") + step + " failed: " + problem).c_str());
}

// The library list opens the extension package already; opening it twice would only cost start-up time.
int open_libraries(lua_State* L)
{
    openLuaLibraries(L);
    return 0;
}

void run_prelude(lua_State* L, const char* prelude)
{
    if (loadLuaText(L, prelude, std::strlen(prelude), prelude) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
        drop_error(L, "prelude");
}

// The script is loaded as every script is (a precompiled ".lbin" beside it first), so a failure here reads
// as any script's does.
std::string support_chunk(const char* supportPath)
{
    std::string chunk = "local x=([[";
    chunk += supportPath;
    chunk += "]]):gsub('$%b()', function(s) return os.getenv(s:sub(3, -2)) end); \n";
    chunk += R"lua(
local lbin = x:gsub('%.lua', '.lbin')
local chunk, problem = utf8.loadscript(lbin)
if not chunk and not utf8.stat(lbin) then chunk, problem = utf8.loadscript(x) end
if not chunk then error(problem, 0) end
chunk()
-- Called through pcall, the failed require's message carries no position in this chunk.
local ready, why = pcall(require, 'qel_env_setup')
if not ready then error(why, 0) end
)lua";
    return chunk;
}

// Every state compiles the same support script: while its chunk runs, `loadstring` takes the compiled form
// from the process-wide store (same results and messages), and the state's own `loadstring` comes back after.
bool run_support_chunk(lua_State* L, const char* supportPath)
{
    lua_getglobal(L, "loadstring");
    const int own = lua_gettop(L);
    lua_pushcfunction(L, luaLoadTextShared);
    lua_setglobal(L, "loadstring");
    const bool ran = runLuaString(L, support_chunk(supportPath).c_str(), 1);
    lua_pushvalue(L, own);
    lua_setglobal(L, "loadstring");
    lua_remove(L, own);
    return ran;
}

// A developer's tree found after all makes up for the support script; otherwise its failure is kept.
void load_support_script(lua_State* L, const char* supportPath)
{
    if (run_support_chunk(L, supportPath))
    {
        lua_pop(L, 1);
        return;
    }
    const std::string problem = take_error(L, "support script");
    if (!loadDevelopmentTree(L))
        noteLuaStartupProblem(L, problem.c_str());
}

bool load_from_build_directory()
{
    const char* value = std::getenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    return value && *value;
}
} // namespace

lua_State* newLuaStateWithOwner(void* owner)
{
    lua_State* L = luaL_newstate();
    if (!L)
        return nullptr;
    lua_pushlightuserdata(L, owner_key());
    lua_pushlightuserdata(L, owner);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return L;
}

void* getLuaStateOwner(lua_State* L)
{
    lua_pushlightuserdata(L, owner_key());
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* owner = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return owner;
}

void closeLuaState(lua_State* L)
{
    if (L)
        lua_close(L);
}

void setUpLuaEnvironment(lua_State* L, const char* supportPath, const char* prelude)
{
    if (!L)
        return;
    if (lua_cpcall(L, open_libraries, nullptr) != 0)
        drop_error(L, "opening the libraries");
    runLuaString(L, "print = debugPrint or print", 0);
    if (prelude)
        run_prelude(L, prelude);
    runLuaString(L, runningInStandaloneHost ? "QEL_IS_STANDALONE=true" : "QEL_IS_STANDALONE=false", 0);
    if (load_from_build_directory() && loadDevelopmentTree(L))
        return;
    if (supportPath)
        load_support_script(L, supportPath);
}

void prepareLuaState(lua_State* L, const char* supportPath, const char* prelude)
{
    setUpLuaEnvironment(L, supportPath, prelude);
}

std::string luaStartupProblem(lua_State* L)
{
    if (!L)
        return {};
    lua_pushlightuserdata(L, problem_key());
    lua_rawget(L, LUA_REGISTRYINDEX);
    std::string problem = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return problem;
}

void noteLuaStartupProblem(lua_State* L, const char* problem)
{
    if (!L || !problem || !luaStartupProblem(L).empty())
        return;
    const std::string line = luaProblemLine(L, problem);
    lua_pushlightuserdata(L, problem_key());
    lua_pushlstring(L, line.data(), line.size());
    lua_rawset(L, LUA_REGISTRYINDEX);
}

bool runLuaStartupStep(lua_State* L, const char* text)
{
    const bool ran = runLuaString(L, text, 1);
    if (!ran)
        noteLuaStartupProblem(L, lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)");
    lua_pop(L, 1);
    return ran;
}

bool loadDevelopmentTree(lua_State* L)
{
    return loadDevelopmentTreeAt(L, TW3_DEV_TREE_ROOT);
}

bool loadDevelopmentTreeAt(lua_State* L, const char* root)
{
    const int top = lua_gettop(L);
    bool found = false;
    if (loadLuaChunkWithArgs(L, developmentTreeLookup))
    {
        lua_pushstring(L, root ? root : "");
        found = callLuaFunction(L, 1, 1) && lua_toboolean(L, -1);
    }
    lua_settop(L, top);
    return found;
}
