// The `utf8` Lua library: file, environment, process and folder functions that take and give UTF-8 text,
// plus directory listing, file information, natural ordering and case mapping. Its opener also defines
// `utf8.loadfile`, `utf8.sort` and `utf8.replaceBuiltIns` in Lua; the extension package calls the latter so
// that `io.open`, `os.getenv` and their kin become these versions in every state.
#pragma once

struct lua_State;

// Registers the global table `utf8` (also package.loaded.utf8) and answers it. Needs the base, table and
// string libraries already open.
int luaopen_utf8(lua_State* L);
