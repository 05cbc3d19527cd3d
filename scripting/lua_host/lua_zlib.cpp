/*
 * Runs zlib's deflate and inflate over Lua strings, keeping the stream state in a userdata that
 * the garbage collector can end. Both directions set the stream up, record its end function, then
 * loop over counted slices of input and output until zlib reports the end of the stream. The
 * normal path ends the stream by hand, and collection covers the cases where Lua raises first.
 * Compression writes into Lua memory sized beforehand, while decompression grows a malloc buffer
 * up to a limit. The metatable has to be registered before either function runs, which the opener
 * does.
 */
#include "scripting/lua_host/lua_zlib.h"

#include <lua.hpp>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

// Registry name of the metatable that ends a stream left open by a Lua error.
static const char* const streamType = "tw3.zlib.stream";

static constexpr int deflateWindowBits = 15;
static constexpr int gzipWindowBits = 15 + 16;
static constexpr int anyWrapperWindowBits = 15 + 32;
static constexpr size_t firstOutputSize = 65536;

// A zlib stream kept in Lua memory, so that a Lua error part way through still frees zlib's own state and
// the output gathered so far.
struct ZlibStream
{
    z_stream stream;
    // Null until zlib's init has succeeded and again once the stream has ended, so null means
    // there is no zlib state to free.
    int (*end)(z_streamp stream);
    unsigned char* output;
    size_t capacity;
};

// Clears what it releases, so the collector's later call on the same userdata finds nothing left
// to free.
static int end_stream(ZlibStream* zs)
{
    int (*const end)(z_streamp) = zs->end;
    zs->end = nullptr;
    std::free(zs->output);
    zs->output = nullptr;
    zs->capacity = 0;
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
    // Zeroed before the metatable is set, so a collection never meets stray pointers; the null
    // allocators also make zlib use its own.
    std::memset(zs, 0, sizeof *zs);
    luaL_getmetatable(L, streamType);
    lua_setmetatable(L, -2);
    return zs;
}

// Ends the stream first because luaL_error does not return.
static int raise_stream_error(lua_State* L, ZlibStream* zs, const char* format, int code)
{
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
    // Recorded before the output is allocated: that allocation may raise, and the collector then
    // needs the end function.
    zs->end = deflateEnd;
    const size_t bound = deflateBound(&zs->stream, length);
    // This userdata stays on the Lua stack, so the bytes outlive end_stream and can be copied into
    // the result afterwards.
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
        // Z_FINISH goes only with the slice that holds all remaining input. With 32-bit counts, 5
        // GiB goes in as 4294967295 bytes without a flush, then 1073741825 with Z_FINISH.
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

// Doubles the output buffer, never past the limit; false when memory runs out.
static bool grow_output(ZlibStream* zs)
{
    // Capacities run 65536, 131072 and so on, reaching 67108864 after ten doublings. If realloc
    // fails, the old block stays in the stream for end_stream to free.
    const size_t capacity = std::min(std::max(zs->capacity * 2, firstOutputSize), zlib_max_output_size);
    void* grown = std::realloc(zs->output, capacity);
    if (grown == nullptr)
        return false;
    zs->output = static_cast<unsigned char*>(grown);
    zs->capacity = capacity;
    return true;
}

// The output grows in one buffer up to the limit and becomes one string at the end.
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
    z_stream& s = zs->stream;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    size_t inputLeft = length;
    size_t produced = 0;
    int result = Z_OK;
    // At the limit one spare byte tells a stream that ends exactly there from one that goes on.
    unsigned char spare = 0;
    while (result != Z_STREAM_END)
    {
        if (produced == zs->capacity && zs->capacity < zlib_max_output_size && !grow_output(zs))
        {
            end_stream(zs);
            return luaL_error(L, "not enough memory");
        }
        // The buffer has just grown if it was full and could, so it is full here only at the
        // limit.
        const bool atLimit = produced == zs->capacity;
        s.avail_in = slice(inputLeft);
        s.next_out = atLimit ? &spare : zs->output + produced;
        s.avail_out = atLimit ? 1 : slice(zs->capacity - produced);
        const uInt givenIn = s.avail_in;
        const uInt givenOut = s.avail_out;
        result = inflate(&s, Z_NO_FLUSH);
        inputLeft -= givenIn - s.avail_in;
        // Input cut short ends here too: once it is used up and no progress is possible, inflate
        // answers Z_BUF_ERROR.
        if (result != Z_OK && result != Z_STREAM_END)
            return raise_stream_error(L, zs, "zlib inflate error %d", result);
        // Checked even after Z_STREAM_END, since the last byte of a stream one byte too long lands
        // in the spare.
        if (atLimit && s.avail_out == 0)
        {
            end_stream(zs);
            return luaL_error(L, "zlib output exceeds the limit of %d bytes",
                              static_cast<int>(zlib_max_output_size));
        }
        if (!atLimit)
            produced += givenOut - s.avail_out;
    }
    // Copied before end_stream frees the buffer; if the copy raises, the collector frees it.
    lua_pushlstring(L, reinterpret_cast<const char*>(zs->output), produced);
    end_stream(zs);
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
