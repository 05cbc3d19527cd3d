/*
 * Compresses and decompresses whole Lua strings with zlib. Both functions put a `ZlibStream`
 * userdata on the Lua stack, start zlib on it, and only then set its `end` function, so that
 * either the normal path or Lua's collector frees zlib's state exactly once. Compression writes
 * into one buffer of the largest possible size, while decompression gathers pieces of unknown
 * total size. `luaopen_zlib` has to run first, because it makes the metatable the streams rely on.
 */
#include "scripting/lua_zlib.h"

#include <lua.hpp>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

// Registry name of the metatable that ends a stream left open by a Lua error.
static const char* const streamType = "tw3.zlib.stream";

static constexpr int deflateWindowBits = 15;
// In zlib, adding 16 to the window bits selects the gzip wrapper, and adding 32 makes inflate
// detect zlib or gzip by the header.
static constexpr int gzipWindowBits = 15 + 16;
static constexpr int anyWrapperWindowBits = 15 + 32;
static constexpr size_t inflatePieceSize = 65536;
// Few enough that the pieces and the other values stay within the stack space Lua promises a C function.
static constexpr int maxWaitingPieces = 16;

// A zlib stream kept in Lua memory, so that a Lua error part way through still frees zlib's own state.
struct ZlibStream
{
    z_stream stream;
    // `deflateEnd` or `inflateEnd` while zlib holds state for this stream, otherwise null.
    int (*end)(z_streamp stream);
};

// Clearing `end` before the call makes a second call, such as the later collection, do nothing and
// answer Z_OK.
static int end_stream(ZlibStream* zs)
{
    int (*const end)(z_streamp) = zs->end;
    zs->end = nullptr;
    return end != nullptr ? end(&zs->stream) : Z_OK;
}

static int collect_stream(lua_State* L)
{
    end_stream(static_cast<ZlibStream*>(luaL_checkudata(L, 1, streamType)));
    return 0;
}

static ZlibStream* push_stream(lua_State* L)
{
    ZlibStream* zs = static_cast<ZlibStream*>(lua_newuserdata(L, sizeof(ZlibStream)));
    // Zeroed fields select zlib's default allocator, and a null `end` makes collection harmless if
    // initialization fails.
    std::memset(zs, 0, sizeof *zs);
    luaL_getmetatable(L, streamType);
    lua_setmetatable(L, -2);
    return zs;
}

static int raise_stream_error(lua_State* L, ZlibStream* zs, const char* format, int code)
{
    // `luaL_error` does not return, so the stream is ended first instead of waiting for the
    // collector.
    end_stream(zs);
    return luaL_error(L, format, code);
}

// zlib counts in 32 bits; larger data goes through in slices.
static uInt slice(size_t remaining)
{
    return static_cast<uInt>(std::min<size_t>(remaining, UINT_MAX));
}

static int zlib_compress(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    const bool gzip = lua_toboolean(L, 2) != 0;
    // Empty input gives empty output without any header; `zlib_decompress` mirrors this, so the
    // round trip holds.
    if (length == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    ZlibStream* zs = push_stream(L);
    const int init = deflateInit2(&zs->stream, Z_BEST_COMPRESSION, Z_DEFLATED,
                                  gzip ? gzipWindowBits : deflateWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK)
        return luaL_error(L, "zlib initialization error %d", init);
    zs->end = deflateEnd;
    // With room for the worst case, output space does not run out before the stream ends. The
    // buffer is Lua memory, so an error cannot leak it.
    const size_t bound = deflateBound(&zs->stream, length);
    unsigned char* output = static_cast<unsigned char*>(lua_newuserdata(L, bound));
    z_stream& s = zs->stream;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s.next_out = output;
    size_t inputLeft = length;
    size_t outputLeft = bound;
    int result = Z_OK;
    while (result == Z_OK)
    {
        s.avail_in = slice(inputLeft);
        s.avail_out = slice(outputLeft);
        const uInt givenIn = s.avail_in;
        const uInt givenOut = s.avail_out;
        // Z_FINISH is given only when the slice holds all the remaining input; finishing earlier
        // would end the stream before the later slices.
        result = deflate(&s, givenIn == inputLeft ? Z_FINISH : Z_NO_FLUSH);
        inputLeft -= givenIn - s.avail_in;
        outputLeft -= givenOut - s.avail_out;
    }
    if (result != Z_STREAM_END)
        return raise_stream_error(L, zs, "zlib deflate error %d", result);
    end_stream(zs);
    lua_pushlstring(L, reinterpret_cast<const char*>(output), bound - outputLeft);
    return 1;
}

// Pieces of output wait on the stack and are joined now and then, so any size of output fits.
static int zlib_decompress(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    if (length == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }
    ZlibStream* zs = push_stream(L);
    const int init = inflateInit2(&zs->stream, anyWrapperWindowBits);
    if (init != Z_OK)
        return luaL_error(L, "zlib initialization error %d", init);
    zs->end = inflateEnd;
    unsigned char* piece = static_cast<unsigned char*>(lua_newuserdata(L, inflatePieceSize));
    // With one argument the data, stream and piece buffer take slots 1 to 3, so pieces start at 4;
    // at top 19 there are 19 - 4 + 1 = 16 and they are joined into one.
    const int firstPiece = lua_gettop(L) + 1;
    z_stream& s = zs->stream;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    size_t inputLeft = length;
    int result = Z_OK;
    while (result != Z_STREAM_END)
    {
        s.avail_in = slice(inputLeft);
        s.next_out = piece;
        s.avail_out = inflatePieceSize;
        const uInt givenIn = s.avail_in;
        result = inflate(&s, Z_NO_FLUSH);
        inputLeft -= givenIn - s.avail_in;
        // Input that stops short ends here too: with nothing left to read, inflate makes no
        // progress and answers Z_BUF_ERROR.
        if (result != Z_OK && result != Z_STREAM_END)
            return raise_stream_error(L, zs, "zlib inflate error %d", result);
        // Pushed even when empty, so the final `lua_concat` has at least one value.
        lua_pushlstring(L, reinterpret_cast<const char*>(piece), inflatePieceSize - s.avail_out);
        if (lua_gettop(L) - firstPiece + 1 >= maxWaitingPieces)
            lua_concat(L, lua_gettop(L) - firstPiece + 1);
    }
    end_stream(zs);
    lua_concat(L, lua_gettop(L) - firstPiece + 1);
    return 1;
}

static const luaL_Reg zlibFunctions[] = {
    {"compress", zlib_compress},
    {"decompress", zlib_decompress},
    {nullptr, nullptr},
};

int luaopen_zlib(lua_State* L)
{
    luaL_newmetatable(L, streamType);
    lua_pushcfunction(L, collect_stream);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_register(L, "zlib", zlibFunctions);
    return 1;
}
