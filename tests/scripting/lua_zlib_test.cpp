/*
 * Checks the zlib library from Lua: round trips in the zlib and gzip wrappers, the errors for
 * damaged or wrong input, and the limit on how much one call may unpack. Helpers build the inputs
 * in C++, partly with zlib itself, and hand them to the chunks as globals. The chunks compare
 * large data inside Lua and return short texts.
 */
#include "tests/scripting/lua_library_state.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace
{

// Bytes of every value, zero included, repeated with variation so that compression has work to do.
std::string binary_sample(size_t size)
{
    std::string data(size, '\0');
    // A fixed start value makes the data the same on every run, so a failure can be repeated.
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i)
    {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<char>((i % 3 == 0) ? 0 : (state >> 24) % 7 + (i % 256));
    }
    return data;
}

// A zlib stream made with a preset dictionary, which the library cannot inflate without it.
std::string compressed_with_dictionary()
{
    z_stream stream{};
    deflateInit(&stream, 9);
    const char dictionary[] = "tarnwell";
    // The dictionary has to be set after deflateInit and before the first deflate call. The size
    // leaves out the terminating zero.
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary), sizeof dictionary - 1);
    std::string input = "tarnwell tarnwell";
    // 256 bytes are ample for 17 bytes of input, so a single deflate call with Z_FINISH completes
    // the stream.
    std::string output(256, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

// `size` zero bytes squeezed into a few kilobytes, the shape of a decompression bomb.
std::string compressed_zeros(size_t size)
{
    const std::string zeros(size, '\0');
    uLongf length = compressBound(zeros.size());
    std::string output(length, '\0');
    // length goes in as the room available and comes out as the bytes written, which the resize
    // then trims to.
    compress2(reinterpret_cast<Bytef*>(output.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
              zeros.size(), 1);
    output.resize(length);
    return output;
}

} // namespace

TEST(LuaZlib, EmptyDataGivesEmptyText)
{
    LuaLibraryState lua;
    // Empty input skips the format altogether: a real zlib stream of no data would still be 8
    // bytes long.
    EXPECT_EQ(lua.eval("return #zlib.compress(''), #zlib.compress('', true), #zlib.decompress('')"),
              "0, 0, 0");
}

TEST(LuaZlib, RoundTripsBinaryDataInBothWrappers)
{
    LuaLibraryState lua;
    lua.setGlobal("data", binary_sample(100000));
    // decompress is not told which wrapper was used and has to recognise it from the data.
    EXPECT_EQ(lua.eval("return zlib.decompress(zlib.compress(data)) == data"), "true");
    EXPECT_EQ(lua.eval("return zlib.decompress(zlib.compress(data, true)) == data"), "true");
    EXPECT_EQ(lua.eval("return zlib.decompress(zlib.compress('a\\0b', 1)) == 'a\\0b'"), "true");
    // 0x78 0xDA opens a zlib stream made at the highest compression level; 0x1F 0x8B below marks
    // gzip.
    EXPECT_EQ(lua.eval("local z = zlib.compress(data) return z:byte(1) == 0x78 and z:byte(2) == 0xDA"),
              "true");
    EXPECT_EQ(lua.eval("local z = zlib.compress(data, true) return z:byte(1) == 0x1F and z:byte(2) == 0x8B"),
              "true");
    EXPECT_EQ(lua.eval("return zlib.decompress(zlib.compress(12345))"), "12345");
}

TEST(LuaZlib, DecompressesOutputOfManyPieces)
{
    LuaLibraryState lua;
    // The odd size cannot be a multiple of an even buffer size, so the last piece is only partly
    // filled.
    const std::string data = binary_sample(6 * 1024 * 1024 + 7);
    lua.setGlobal("data", data);
    EXPECT_EQ(lua.eval("local out = zlib.decompress(zlib.compress(data, true)) return #out, out == data"),
              std::to_string(data.size()) + ", true");
}

TEST(LuaZlib, BadInputRaisesInflateErrorsWithZlibCodes)
{
    LuaLibraryState lua;
    lua.setGlobal("dictionary", compressed_with_dictionary());
    // The number is zlib's own code: -5 for input that stops early, -3 for data it cannot read.
    // Cutting 2 bytes in front and 4 behind removes header and checksum and leaves raw deflate
    // data, which is refused too. Code 2, a missing dictionary, is positive in zlib and still has
    // to count as a failure.
    const struct
    {
        const char* chunk;
        const char* error;
    } cases[] = {
        {"local z = zlib.compress(string.rep('tw3', 1000)) return zlib.decompress(z:sub(1, #z - 10))",
         "error: test:1: zlib inflate error -5"},
        {"return zlib.decompress('not compressed at all')", "error: test:1: zlib inflate error -3"},
        {"local z = zlib.compress('raw') return zlib.decompress(z:sub(3, #z - 4))",
         "error: test:1: zlib inflate error -3"},
        {"return zlib.decompress(dictionary)", "error: test:1: zlib inflate error 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lua.eval(c.chunk), c.error) << c.chunk;
    EXPECT_EQ(lua.eval("return pcall(zlib.decompress, 'junk') == false, 'state still usable'"),
              "true, state still usable");
}

TEST(LuaZlib, MissingOrWrongDataRaisesArgumentError)
{
    LuaLibraryState lua;
    EXPECT_EQ(lua.eval("return zlib.compress()"),
              "error: test:1: bad argument #1 to 'compress' (string expected, got no value)");
    EXPECT_EQ(lua.eval("return zlib.decompress({})"),
              "error: test:1: bad argument #1 to 'decompress' (string expected, got table)");
}

// 64 MiB: far above any preset or state the scripts keep, far below what would hurt the host.
TEST(LuaZlib, OutputIsBoundedSoABombRaisesAnError)
{
    constexpr size_t limit = size_t{64} * 1024 * 1024;
    LuaLibraryState lua;
    lua.setGlobal("atLimit", compressed_zeros(limit));
    // Output of exactly the limit must pass; one byte more, as in the bomb below, must not.
    EXPECT_EQ(lua.eval("local out = zlib.decompress(atLimit) return #out, out:byte(#out)"),
              std::to_string(limit) + ", 0");
    // Frees the input before the next one is built.
    lua.eval("atLimit = nil collectgarbage()");
    lua.setGlobal("bomb", compressed_zeros(limit + 1));
    EXPECT_EQ(lua.eval("return zlib.decompress(bomb)"),
              "error: test:1: zlib output exceeds the limit of 67108864 bytes");
    // Through pcall the message has no position in front. The round trip afterwards shows that the
    // library still works after the error.
    EXPECT_EQ(lua.eval("local ok, e = pcall(zlib.decompress, bomb) "
                       "return ok, e, zlib.decompress(zlib.compress('after'))"),
              "false, zlib output exceeds the limit of 67108864 bytes, after");
}
