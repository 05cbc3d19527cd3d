/*
 * Builds the `utf8` table in two passes and leaves it as the opener's result. The C functions are
 * registered first; an embedded Lua chunk, given that table and a text compiler as arguments, then
 * adds the functions written in Lua. Between the passes `open` and `popen` each get their own
 * environment, since their handles need different closers.
 */
#include "scripting/lua_host/lua_utf8.h"

#include "scripting/lua_host/lua_chunk_cache.h"
#include "scripting/lua_host/lua_utf8_functions.h"
#include "scripting/lua_host/script_file.h"

#include <lua.hpp>

static const luaL_Reg utf8Functions[] = {
    {"open", utf8_open},
    {"less", utf8_less},
    {"upper", utf8_upper},
    {"lower", utf8_lower},
    {"dir", utf8_dir},
    {"getenv", utf8_getenv},
    {"popen", utf8_popen},
    {"execute", utf8_execute},
    {"remove", utf8_remove},
    {"rename", utf8_rename},
    {"stat", utf8_stat},
    {"chdir", utf8_chdir},
    {"pwd", utf8_pwd},
    {"launch", utf8_launch},
    {"reveal", utf8_reveal},
    {"mkdir", utf8_mkdir},
    {"getuserdatapath", utf8_getuserdatapath},
    {"loadscript", luaLoadScriptFile},
    {nullptr, nullptr},
};

// `loadText` is `loadstring` over the process-wide store, so each script file is compiled once per process.
static const char luaDefinitions[] = R"lua(
local utf8, loadText = ...

function utf8.loadfile(path)
    local file, message = utf8.open(path, 'r')
    if not file then
        return nil, message
    end
    -- Closed at once rather than by a later collection, which a state with its collector stopped never runs.
    local text = file:read('*a')
    file:close()
    -- Named as Lua's own loadfile names a file's chunk, so that its errors give the file and line.
    return loadText(text, '@' .. path)
end

function utf8.sort(t)
    table.sort(t, utf8.less)
end

function utf8.replaceBuiltIns()
    io.open, io.popen = utf8.open, utf8.popen
    os.getenv, os.execute, os.remove, os.rename = utf8.getenv, utf8.execute, utf8.remove, utf8.rename
    loadfile = utf8.loadfile
    string.upper, string.lower = utf8.upper, utf8.lower
end
)lua";

// A handle takes the environment of the function that made it, and the io library closes it through
// that environment's `__close`.
static void set_closer(lua_State* L, const char* function, lua_CFunction closer)
{
    // Works on the library table at the top of the stack and leaves it there: lua_setfenv takes
    // the new environment and the last pop takes the function.
    lua_getfield(L, -1, function);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, closer);
    lua_setfield(L, -2, "__close");
    lua_setfenv(L, -2);
    lua_pop(L, 1);
}

static void register_folder_listing_type(lua_State* L)
{
    // When a Lua error skips the close in utf8_dir, collecting the userdata runs this `__gc`
    // instead.
    luaL_newmetatable(L, folderListingType);
    lua_pushcfunction(L, utf8_close_folder_listing);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
}

int luaopen_utf8(lua_State* L)
{
    register_folder_listing_type(L);
    luaL_register(L, "utf8", utf8Functions);
    set_closer(L, "open", utf8_close_file);
    set_closer(L, "popen", utf8_close_pipe);
    if (loadLuaText(L, luaDefinitions, sizeof luaDefinitions - 1, "=utf8") != 0)
        lua_error(L);
    // The chunk lies above the library table, so -2 is that table. The call uses up the chunk and
    // both arguments, which leaves the table on top to be returned.
    lua_pushvalue(L, -2);
    lua_pushcfunction(L, luaLoadTextShared);
    lua_call(L, 2, 0);
    return 1;
}
