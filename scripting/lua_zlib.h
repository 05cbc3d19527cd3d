// The `zlib` Lua library: compresses byte strings in the zlib or gzip format and decompresses either.
#pragma once

struct lua_State;

// Registers the global table `zlib` (also package.loaded.zlib) and answers it.
int luaopen_zlib(lua_State* L);
