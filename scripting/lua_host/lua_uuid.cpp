/*
 * Builds the library in two steps: C registers the random generator, then a Lua chunk takes that
 * table as its argument and adds the variant without dashes.
 */
#include "scripting/lua_host/lua_uuid.h"

#include "scripting/lua_host/lua_chunk_cache.h"

#include <lua.hpp>
#include <uuid/uuid.h>

static int uuid_generate_text(lua_State* L)
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    lua_pushstring(L, text);
    return 1;
}

static const luaL_Reg uuidFunctions[] = {
    {"generate", uuid_generate_text},
    {nullptr, nullptr},
};

// The parentheses around gsub drop its second result, the replacement count.
static const char luaDefinitions[] = R"lua(
local uuid = ...

function uuid.generateHex()
    return (uuid.generate():gsub('-', ''))
end
)lua";

int luaopen_uuid(lua_State* L)
{
    luaL_register(L, "uuid", uuidFunctions);
    if (loadLuaText(L, luaDefinitions, sizeof luaDefinitions - 1, "=uuid") != 0)
        lua_error(L);
    // The table lies under the compiled chunk; the call consumes the copy and leaves the table to
    // return.
    lua_pushvalue(L, -2);
    lua_call(L, 1, 0);
    return 1;
}
