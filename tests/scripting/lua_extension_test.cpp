/*
 * Checks what a Lua state offers once it is prepared without a support script or prelude: the
 * bundled libraries, the replaced file and process functions, and small globals such as timestamp
 * and msleep. SetUp makes that state, eval runs an expression in it and hands the result back as
 * text, and the inherited TearDown closes it. The last test swaps the state for one with the
 * product's support script, because it finds socket and mime through the search path.
 */
#include "scripting/lua_host/lua_extension.h"

#include "lua_state_fixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace
{
class LuaExtension : public LuaStateTest
{
protected:
    void SetUp() override { prepared(nullptr, nullptr); }
};

TEST_F(LuaExtension, GathersTheLibrariesUnderTheirPackageNames)
{
    for (const char* name : {"utf8", "zlib", "uuid", "socket", "mime"})
    {
        const std::string library(name);
        EXPECT_EQ(eval(("type(" + library + ")").c_str()), "table") << name;
        EXPECT_EQ(eval(("libqel." + library + " == " + library).c_str()), "true") << name;
    }
    // socket and mime are registered under their core names only. The plain names stay nil in
    // package.loaded, so a later require('socket') still searches for the Lua module instead of
    // getting the bare core.
    const char* loadedEntries[][2] = {
        {"libqel.utf8", "utf8"},          {"libqel.zlib", "zlib"},      {"libqel.uuid", "uuid"},
        {"libqel.socket.core", "socket"}, {"libqel.mime.core", "mime"},
    };
    for (const auto& entry : loadedEntries)
    {
        const std::string check = std::string("package.loaded['") + entry[0] + "'] == " + entry[1];
        EXPECT_EQ(eval(check.c_str()), "true") << entry[0];
    }
    EXPECT_EQ(eval("package.loaded.socket"), "nil");
    EXPECT_EQ(eval("package.loaded.mime"), "nil");
    EXPECT_EQ(eval("type(socket.gettime())"), "number");
    EXPECT_EQ(eval("mime.b64('hi')"), "aGk=");
}

TEST_F(LuaExtension, ReplacesLuasOwnFileProcessAndCaseFunctions)
{
    const char* replaced[][2] = {
        {"io.open", "utf8.open"},       {"io.popen", "utf8.popen"},     {"os.getenv", "utf8.getenv"},
        {"os.execute", "utf8.execute"}, {"os.remove", "utf8.remove"},   {"os.rename", "utf8.rename"},
        {"loadfile", "utf8.loadfile"},  {"string.upper", "utf8.upper"}, {"string.lower", "utf8.lower"},
    };
    for (const auto& pair : replaced)
    {
        const std::string check = std::string(pair[0]) + " == " + pair[1];
        EXPECT_EQ(eval(check.c_str()), "true") << pair[0];
    }
}

TEST_F(LuaExtension, OpeningAgainChangesNothingButTheLibqelTable)
{
    // The old table is kept in a global so that the second opening can be compared with it: libqel
    // is a new table, while the libraries inside are the same objects.
    ASSERT_EQ(luaL_dostring(L, "before = libqel"), 0);
    openQelLuaExtension(L);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(eval("io.open == utf8.open and os.getenv == utf8.getenv"), "true");
    EXPECT_EQ(eval("libqel ~= before and libqel.utf8 == before.utf8"), "true");
    EXPECT_EQ(eval("libqel.socket == socket and package.loaded['libqel.socket.core'] == socket"), "true");
    EXPECT_EQ(eval("package.loaded.socket"), "nil");
}

TEST_F(LuaExtension, ScalarGlobals)
{
    EXPECT_EQ(eval("getBitness()"), std::to_string(sizeof(void*) * 8));
    EXPECT_EQ(eval("isDebugBuild(1, 2)"), "false");
    EXPECT_EQ(eval("c_traceback()"), "traceback not supported on Windows");
    EXPECT_EQ(eval("type(timestamp())"), "number");
}

TEST_F(LuaExtension, SleepsAndRejectsANonNumber)
{
    // eval puts its text inside tostring(...), which takes only an expression, so the statements
    // go into a function that is called on the spot. timestamp counts in seconds, hence 0.005 for
    // 5 ms.
    EXPECT_EQ(eval("(function() local t = timestamp() msleep(5) return timestamp() - t >= 0.005 end)()"),
              "true");
    // msleep gives no true value, so the chain of `or` reaches 'returned' only if both the
    // negative and the zero sleep come back.
    EXPECT_EQ(eval("msleep(-5) or msleep(0) or 'returned'"), "returned");
    EXPECT_NE(eval("select(2, pcall(msleep, 'soon'))").find("bad argument #1"), std::string::npos);
}

TEST_F(LuaExtension, IsDebuggingFollowsTheEnvironmentVariable)
{
    EXPECT_EQ(eval("isDebugging()"), "false");
    // Set after SetUp has prepared the state, so isDebugging must look at the environment when
    // called. An empty value counts as set.
    ScopedEnvironment debugging("QEL_IS_DEBUGGING", "");
    EXPECT_EQ(eval("isDebugging()"), "true");
}

TEST_F(LuaExtension, DebugPrintWritesOneTabSeparatedLine)
{
    struct Case
    {
        const char* call;
        const char* written;
    };
    // A tab follows each argument, the last one included. A failing __tostring puts its message in
    // place of the line, without a newline, or a fixed text when the error value is a table; the
    // chunk itself still succeeds.
    const Case cases[] = {
        {"debugPrint('a', 1, nil)", "a\t1\tnil\t\n"},
        {"debugPrint()", "\n"},
        {"print('via print')", "via print\t\n"},
        {"debugPrint(setmetatable({}, { __tostring = function() error('no text', 0) end }))", "no text"},
        {"debugPrint(setmetatable({}, { __tostring = function() error({}) end }))", "error in debug_print"},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStderr();
        const bool ran = luaL_dostring(L, c.call) == 0;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.call;
        EXPECT_TRUE(ran) << c.call;
        lua_settop(L, 0);
    }
}

TEST_F(LuaExtension, MimeCoreOpenerSetsTheGlobalAndAnswersIt)
{
    // Cleared first, so that the global found below can only come from the opener.
    ASSERT_EQ(luaL_dostring(L, "mime = nil"), 0);
    EXPECT_EQ(luaopen_libqel_mime_core(L), 1);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getglobal(L, "mime");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(eval("mime._VERSION:sub(1, 5)"), "MIME ");
}

TEST_F(LuaExtension, SocketAndMimeLoadFromTheSearchPathInAPreparedState)
{
    TempFolder programFiles;
    ScopedEnvironment programFilesVariable("PROGRAMFILES", programFiles.path().c_str());
    install_product_scripts(programFiles.path());
    // prepared overwrites L without closing the old state, so the one from SetUp is closed here.
    // PROGRAMFILES must already be set, since the support script's path is expanded during
    // preparation.
    closeLuaState(L);
    prepared(productSupportScriptPath, productPrelude);

    EXPECT_EQ(eval("require('socket') == socket"), "true");
    EXPECT_EQ(eval("type(socket.bind) == 'function' and type(socket.gettime()) == 'number'"), "true");
    EXPECT_EQ(eval("require('mime') == mime"), "true");
    EXPECT_EQ(eval("(mime.b64('hello'))"), "aGVsbG8=");
    EXPECT_EQ(eval("require('socket.url').escape('a b')"), "a%20b");
}
} // namespace
