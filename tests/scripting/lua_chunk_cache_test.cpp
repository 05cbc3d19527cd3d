#include "scripting/lua_host/lua_chunk_cache.h"

#include "lua_state_fixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

namespace
{
// A bare state; the store is process-wide, so every test uses texts of its own.
class LuaChunkCache : public ::testing::Test
{
protected:
    ~LuaChunkCache() override
    {
        for (lua_State* L : states_)
            lua_close(L);
    }

    lua_State* fresh()
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        states_.push_back(L);
        return L;
    }

    // The bytecode of the function on top, which stays there.
    static std::string dumped(lua_State* L)
    {
        std::string bytes;
        lua_dump(L, append_chunk, &bytes);
        return bytes;
    }

    // Loads through the store and calls with no arguments: the first result or the error, as text.
    static std::string run(lua_State* L, const std::string& text, const char* chunkName)
    {
        if (loadLuaText(L, text.data(), text.size(), chunkName) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            std::string message = std::string("error: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return message;
        }
        std::string value = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    std::vector<lua_State*> states_;
};

TEST_F(LuaChunkCache, EveryLoadIsTheFunctionACompileGives)
{
    // Nested functions, upvalues, string and number constants, and the text as its own chunk name, as
    // runLuaString and loadstring name theirs.
    const std::string text = "local n = 0.1 local function add(a) n = n + a return n end "
                             "return tostring(add(2)) .. '|' .. debug.getinfo(1, 'S').source:sub(1, 9)";
    lua_State* reference = fresh();
    ASSERT_EQ(luaL_loadbuffer(reference, text.data(), text.size(), text.c_str()), 0);
    const std::string compiled = dumped(reference);
    for (int k = 0; k < 3; ++k)
    {
        lua_State* L = fresh();
        ASSERT_EQ(loadLuaText(L, text.data(), text.size(), text.c_str()), 0) << k;
        EXPECT_EQ(dumped(L), compiled) << k;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << k;
        EXPECT_STREQ(lua_tostring(L, -1), "2.1|local n =") << k;
    }
}

TEST_F(LuaChunkCache, ATextKeepsTheChunkNameItIsLoadedUnder)
{
    const std::string text = "error('named chunk fault')";
    const char* names[] = {"=first", "=second", "=first"};
    const char* expected[] = {"error: first:1: named chunk fault", "error: second:1: named chunk fault",
                              "error: first:1: named chunk fault"};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(run(fresh(), text, names[k]), expected[k]) << k;
}

TEST_F(LuaChunkCache, ACompileErrorIsLuasOwnMessageEveryTime)
{
    const std::string text = "return 1 +";
    lua_State* reference = fresh();
    ASSERT_NE(luaL_loadbuffer(reference, text.data(), text.size(), "=broken"), 0);
    const std::string message = lua_tostring(reference, -1);
    for (int k = 0; k < 2; ++k)
    {
        lua_State* L = fresh();
        ASSERT_NE(loadLuaText(L, text.data(), text.size(), "=broken"), 0) << k;
        EXPECT_EQ(lua_tostring(L, -1), message) << k;
        EXPECT_EQ(lua_gettop(L), 1) << k;
    }
}

TEST_F(LuaChunkCache, BytecodeHandedInLoadsAsLuaLoadsIt)
{
    lua_State* maker = fresh();
    ASSERT_EQ(luaL_loadstring(maker, "return 'from handed-in bytecode'"), 0);
    const std::string bytecode = dumped(maker);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(run(fresh(), bytecode, "=handed"), "from handed-in bytecode") << k;
}

// The scripts read through `loadfile` go through the store; a file rewritten between two loads, as a test or
// a developer does, runs its new text.
class LuaChunkCacheFiles : public LuaStateTest
{
protected:
    void SetUp() override { prepared(nullptr, nullptr); }
    TempFolder tmp;
};

TEST_F(LuaChunkCacheFiles, ARewrittenScriptFileRunsItsNewText)
{
    const std::string path = tmp / "script.lua";
    const std::string load = "return loadfile('" + path + "')()";
    write_file(path, "return 'first text'");
    EXPECT_EQ(eval(("(function() " + load + " end)()").c_str()), "first text");
    EXPECT_EQ(eval(("(function() " + load + " end)()").c_str()), "first text");
    write_file(path, "return 'second text'");
    EXPECT_EQ(eval(("(function() " + load + " end)()").c_str()), "second text");
    write_file(path, "return +");
    EXPECT_EQ(eval(("select('#', loadfile('" + path + "'))").c_str()), "2");
}
} // namespace
