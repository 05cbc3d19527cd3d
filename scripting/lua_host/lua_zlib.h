// The `zlib` Lua library: compresses byte strings in the zlib or gzip format and decompresses either.
#pragma once

#include <cstddef>

struct lua_State;

// The most bytes `zlib.decompress` gives back; a stream that inflates to more raises a Lua error instead of
// exhausting the host's memory.
constexpr size_t zlib_max_output_size = size_t{64} << 20;

// Registers the global table `zlib` (also package.loaded.zlib) and answers it.
int luaopen_zlib(lua_State* L);
