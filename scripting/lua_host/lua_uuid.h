// The `uuid` Lua library: new unique identifiers as text, in the dashed form or as 32 hex digits.
#pragma once

struct lua_State;

// Registers the global table `uuid` (also package.loaded.uuid) and answers it.
int luaopen_uuid(lua_State* L);
