/*
 * Checks how a Lua state is created, started up and given its search path. Most tests call
 * prepared with a support script path, a prelude or neither, then read globals back through eval
 * and check that the stack is empty. Start-up failures must not stop the state from being usable:
 * they are silent unless debugging is on, and the first is kept for luaStartupProblem. The last
 * tests build a small source tree on disk and put it on the search path with
 * loadDevelopmentTreeAt. Tests that prepare several states close each one themselves and set L to
 * null, because TearDown closes whatever L still holds.
 */
#include "scripting/lua_host/host_info.h"
#include "scripting/lua_host/lua_state.h"
#include "scripting/lua_host/script_file.h"

#include "deep_folders.h"
#include "lua_state_fixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
using LuaState = LuaStateTest;

TEST(LuaStateOwner, IsStoredAndReadBackWithoutTouchingTheStack)
{
    int owner = 0;
    lua_State* L = newLuaStateWithOwner(&owner);
    // A value is on the stack before the owner is read, so a reader that pushed or popped anything
    // would change the count of 1 below.
    lua_pushinteger(L, 1);
    EXPECT_EQ(getLuaStateOwner(L), &owner);
    EXPECT_EQ(lua_gettop(L), 1);
    closeLuaState(L);

    L = newLuaStateWithOwner(nullptr);
    EXPECT_EQ(getLuaStateOwner(L), nullptr);
    closeLuaState(L);

    // A state made by Lua alone has no owner stored, and reading it must answer null rather than
    // fail.
    L = luaL_newstate();
    EXPECT_EQ(getLuaStateOwner(L), nullptr);
    closeLuaState(L);
}

TEST_F(LuaState, WithoutPathOrPreludeGetsLibrariesPrintAndTheStandaloneFlagOnly)
{
    prepared(nullptr, nullptr);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(eval("type(libqel) == 'table' and type(string.format) == 'function'"), "true");
    EXPECT_EQ(eval("print == debugPrint"), "true");
    EXPECT_EQ(eval("QEL_IS_STANDALONE"), "false");
    EXPECT_EQ(eval("PRODUCT_DIRECTORY"), "nil");
    EXPECT_EQ(eval("package.loaded.qel_env_setup"), "nil");
}

TEST_F(LuaState, CopiesTheStandaloneFlag)
{
    // Neither another product nor a null name sets the flag, and once the standalone name has been
    // seen, a later different name does not clear it. The flag is process-wide, so TearDown resets
    // it for the next test.
    noteHostProductString("Some DAW", standaloneHostProduct);
    noteHostProductString(nullptr, standaloneHostProduct);
    EXPECT_FALSE(runningInStandaloneHost);
    noteHostProductString(standaloneHostProduct, standaloneHostProduct);
    noteHostProductString("Some DAW", standaloneHostProduct);
    EXPECT_TRUE(runningInStandaloneHost);
    // The state is prepared after the flag has changed, because the global holds a copy taken
    // during preparation.
    prepared(nullptr, nullptr);
    EXPECT_EQ(eval("QEL_IS_STANDALONE"), "true");
}

TEST_F(LuaState, ProductPreludeSetsItsGlobals)
{
    prepared(nullptr, productPrelude);
    EXPECT_EQ(eval("PRODUCT_DIRECTORY"), "tarnwell_tw3");
    EXPECT_EQ(eval("STANDARD_VERSION"), "true");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaState, ValuesAPreludeReturnsStayOnTheStack)
{
    // Only a prelude that returns values leaves something behind; the other tests here expect an
    // empty stack after start-up.
    prepared(nullptr, "return 1, 'two'");
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, 2), "two");
}

TEST_F(LuaState, FailingPreludeIsDroppedSilentlyAndTheStartUpGoesOn)
{
    // Set to true, since that differs from the default: the global read below then shows that the
    // real flag was copied despite the failed prelude.
    runningInStandaloneHost = true;
    // The first prelude fails to compile, so none of it runs; the second compiles and fails while
    // running, after its first assignment.
    for (const char* prelude : {"x = = 1", "early = true error('prelude failed')"})
    {
        testing::internal::CaptureStderr();
        prepared(nullptr, prelude);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << prelude;
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_EQ(eval("QEL_IS_STANDALONE"), "true");
        closeLuaState(L);
    }
    // The loop has closed the last state already; without this, TearDown would close it a second
    // time.
    L = nullptr;
}

TEST(HostInfoPrelude, NamesTheHostWhenItGivesItsProduct)
{
    // A null product leaves out the whole plugInHostName line, so the global stays nil. A quote in
    // the name gets a backslash, so that it does not end the Lua string early.
    EXPECT_EQ(buildHostInfoPrelude("Reaper"), "plugInHostName='Reaper'\nplugInFormat='VST2'\n");
    EXPECT_EQ(buildHostInfoPrelude(nullptr), "plugInFormat='VST2'\n");
    EXPECT_EQ(buildHostInfoPrelude("it's"), "plugInHostName='it\\'s'\nplugInFormat='VST2'\n");
    EXPECT_EQ(buildPluginPrelude(nullptr), std::string(productPrelude) + "\nplugInFormat='VST2'\n");
}

TEST_F(LuaState, AnyHostNameArrivesUnchangedAndKeepsTheRestOfThePrelude)
{
    // Names that could break out of a quoted Lua string or change on the way. In the one split in
    // two, C++ would otherwise read 23 as part of the hex escape; in Lua, byte 1 written as \1
    // before those digits would read as \123, a single other character. The empty name must arrive
    // as an empty string, not nil.
    const std::string names[] = {
        "plain",
        "it's \"quoted\" \\ back\\",
        "line\nbreak",
        "\r\t\x01\x1f\x7f",
        "]] --[[",
        "caf\xc3\xa9",
        "\x01"
        "23",
        "",
    };
    for (const std::string& name : names)
    {
        prepared(nullptr, buildPluginPrelude(name.c_str()).c_str());
        lua_getglobal(L, "plugInHostName");
        size_t length = 0;
        const char* seen = lua_tolstring(L, -1, &length);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(std::string(seen, length), name);
        lua_pop(L, 1);
        // The format comes after the host name in the prelude, so a name that broke its string
        // would lose this global too.
        EXPECT_EQ(eval("plugInFormat"), "VST2");
        EXPECT_EQ(eval("PRODUCT_DIRECTORY"), "tarnwell_tw3");
        closeLuaState(L);
    }
    L = nullptr;
}

// A support script of the test's own, with the qel_env_setup that its search path finds.
class SupportScript : public LuaStateTest
{
protected:
    // The script records which twin ran in loaded_from and points package.path at the test's
    // folder, where SetUp has put qel_env_setup.lua. Without that path the start-up would fail to
    // find the module.
    void write_support(const std::string& path, const char* origin, bool precompiled = false)
    {
        const std::string source =
            std::string("loaded_from = '") + origin + "' package.path = '" + folder.path() + "/?.lua'";
        precompiled ? write_precompiled(path, source) : write_file(path, source);
    }

    // Must stay declared before installFolder_, which reads its path while the members are
    // initialised in order.
    TempFolder folder;
    ScopedEnvironment installFolder_{"TW3_TEST_INSTALL", folder.path().c_str()};

    // Prepares no state, unlike the other fixtures' SetUp, so L stays null until a test calls
    // prepared with its own path.
    void SetUp() override { write_file(folder.path() + "/qel_env_setup.lua", "env_setup_ran = true"); }
};

TEST_F(SupportScript, ExpandsReferencesAndPrefersThePrecompiledTwin)
{
    struct Case
    {
        const char* luaFile;
        const char* lbinFile;
        const char* expected;
    };
    const Case cases[] = {
        {"/a/support.lua", nullptr, "lua"},
        {"/b/support.lua", "/b/support.lbin", "lbin"},
        {nullptr, "/c/support.lbin", "lbin"},
        // Every ".lua" of the path changes, folder names included.
        {"/d.lua/support.lua", "/d.lua/support.lbin", "lua"},
        {"/e.lua/support.lua", "/e.lbin/support.lbin", "lbin"},
    };
    for (const Case& c : cases)
    {
        if (c.luaFile)
            write_support(folder.path() + c.luaFile, "lua");
        if (c.lbinFile)
            write_support(folder.path() + c.lbinFile, "lbin", true);
        // Case c has no source file, but the path asked for still ends in .lua, as the twin's name
        // is derived from it.
        const std::string wanted = c.luaFile ? c.luaFile : "/c/support.lua";
        prepared(("$(TW3_TEST_INSTALL)" + wanted).c_str(), productPrelude);
        EXPECT_EQ(eval("loaded_from"), c.expected) << wanted;
        EXPECT_EQ(eval("env_setup_ran"), "true") << wanted;
        EXPECT_EQ(lua_gettop(L), 0);
        closeLuaState(L);
    }
    L = nullptr;
}

TEST_F(SupportScript, ExpandsANameWithParenthesesAsOneReference)
{
    // Ending the name at the first closing parenthesis would look up PROGRAMFILES(X86 and leave a
    // stray parenthesis in the path.
    ScopedEnvironment x86("PROGRAMFILES(X86)", folder.path().c_str());
    write_support(folder.path() + "/Velmora/support.lua", "lua");
    prepared("$(PROGRAMFILES(X86))/Velmora/support.lua", nullptr);
    EXPECT_EQ(eval("loaded_from"), "lua");
}

TEST_F(SupportScript, LeavesAReferenceToAnUnsetNameInThePath)
{
    ScopedEnvironment unset("TW3_SURELY_UNSET", nullptr);
    // The folder really bears the text of the reference as its name, so the script is found only
    // if the path is left as written.
    write_support(folder.path() + "/$(TW3_SURELY_UNSET)/support.lua", "lua");
    prepared((folder.path() + "/$(TW3_SURELY_UNSET)/support.lua").c_str(), nullptr);
    EXPECT_EQ(eval("loaded_from"), "lua");
}

TEST_F(SupportScript, FailsSilentlyAndKeepsWhatRanBeforeTheFailure)
{
    write_file(folder.path() + "/broken/support.lua", "partly = true error('support failed')");
    write_file(folder.path() + "/syntax/support.lua", "local = 1");
    write_file(folder.path() + "/no_setup/support.lua", "package.path = '/nowhere/?.lua'");
    write_file(folder.path() + "/a]]b/support.lua", "loaded_from = 'brackets'");
    // Each path fails in its own way: no file, an error while running, a syntax error, a missing
    // qel_env_setup, a folder with ]] in its name, and a reference that stays unexpanded. The
    // script in the ]] folder is valid and would set loaded_from, so the nil expected below means
    // it did not run.
    const std::string paths[] = {
        folder.path() + "/missing/support.lua", folder.path() + "/broken/support.lua",
        folder.path() + "/syntax/support.lua",  folder.path() + "/no_setup/support.lua",
        folder.path() + "/a]]b/support.lua",    "$(TW3_SURELY_UNSET)/support.lua",
    };
    for (const std::string& path : paths)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        prepared(path.c_str(), productPrelude);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
        EXPECT_EQ(lua_gettop(L), 0);
        // The two globals joined give tarnwell_tw3 and false, which shows that the prelude ran and
        // the flag was copied although the support script failed.
        EXPECT_EQ(eval("PRODUCT_DIRECTORY .. tostring(QEL_IS_STANDALONE)"), "tarnwell_tw3false");
        EXPECT_EQ(eval("type(libqel)"), "table");
        EXPECT_EQ(eval("loaded_from"), "nil");
        closeLuaState(L);
    }
    L = nullptr;
}

// Every state runs the same support script, compiled once for the process: what it compiles itself must
// compile and fail as Lua's own `loadstring` does, and a state's scripts must find their own `loadstring`
// after start-up, whichever state ran first.
TEST_F(SupportScript, EveryStateRunsItTheSameAndKeepsItsOwnLoadstring)
{
    const std::string search = "package.path = '" + folder.path() + "/?.lua' ";
    write_file(folder.path() + "/same/support.lua",
               "loaded_from = 'lua' " + search +
                   "compiled = loadstring('return 6 * 7')() failed = select(2, loadstring('x = = 1'))");
    // A plain state shows which C function Lua itself registers as loadstring. The function's
    // address belongs to the process, not the state, so it can still be compared after the state
    // is closed.
    lua_State* reference = luaL_newstate();
    luaL_openlibs(reference);
    lua_getglobal(reference, "loadstring");
    const lua_CFunction own = lua_tocfunction(reference, -1);
    lua_close(reference);
    // Several rounds are needed: the first may compile the shared script, while later ones run
    // what was kept, and a difference would show only between them.
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        prepared((folder.path() + "/same/support.lua").c_str(), productPrelude);
        EXPECT_EQ(eval("loaded_from"), "lua");
        EXPECT_EQ(eval("env_setup_ran"), "true");
        EXPECT_EQ(eval("compiled"), "42");
        // loadstring without a chunk name uses the source as the name, so the message must quote
        // the script's own text.
        EXPECT_EQ(eval("failed"), "[string \"x = = 1\"]:1: unexpected symbol near '='");
        EXPECT_EQ(lua_gettop(L), 0);
        lua_getglobal(L, "loadstring");
        EXPECT_EQ(lua_tocfunction(L, -1), own);
        lua_pop(L, 1);
        closeLuaState(L);
    }
    L = nullptr;
}

TEST_F(SupportScript, DebuggingTraceSaysWhatFailedToLoad)
{
    // Set before preparation, over the fixture's unset value. The prelude and the script both
    // fail, and the trace must show both, unlike the kept problem, which holds only the first.
    ScopedEnvironment debugging("QEL_IS_DEBUGGING", "1");
    testing::internal::CaptureStderr();
    prepared((folder.path() + "/missing/support.lua").c_str(), "x = = 1");
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("prelude failed"), std::string::npos) << trace;
    EXPECT_NE(trace.find("support script failed"), std::string::npos) << trace;
}

// The start-up stays silent, but keeps its first failure as one line naming the file, for the creator to
// report: a missing file (and a missing folder), an empty one, a folder in its place, one that cannot be
// read, and the Lua error with its line, always with the whole path, however deep the script lies: an
// overlong message of Lua's loses its middle instead.
TEST_F(SupportScript, KeepsTheFirstFailureAsOneLineNamingTheFile)
{
    // The longest case's path below is this much longer than its base folder.
    constexpr size_t longestCase = 1 + 70 + std::char_traits<char>::length("/syntax/support.lua");
    // The tests run in the short temporary folder, then below 1497 bytes, then so deep that the
    // longest case is one byte shorter than longest_path. With 1 for the slash, 70 for the name
    // and 19 for the file part, longestCase is 90. The temporary folder's own path must not exceed
    // these lengths, since the unsigned subtraction below would wrap round.
    const size_t baseLengths[] = {folder.path().size(), 1497, longest_path - 1 - longestCase};
    for (const size_t baseLength : baseLengths)
    {
        const std::string base = folder.path() + deep_folders(baseLength - folder.path().size());
        SCOPED_TRACE("below a folder of " + std::to_string(base.size()) + " bytes");
        write_file(base + "/syntax/support.lua", "x = 1\nlocal = 1");
        write_file(base + "/broken/support.lua", "partly = true\n\nerror('support failed')");
        write_file(base + "/no_setup/support.lua", "package.path = '/nowhere/?.lua'");
        write_file(base + "/fine/support.lua", "package.path = '" + folder.path() + "/?.lua'");
        write_file(base + "/a_file", "");
        write_file(base + "/nothing/support.lua", "");
        write_file(base + "/blank/support.lua", " \n\t\r\n");
        // The digit and the letters after it form one malformed number of over 100,000 bytes,
        // which Lua quotes in full, so the message has to be shortened.
        write_file(base + "/number/support.lua", "x = 1\ny = 1" + std::string(100000, 'a'));
        // Lua sees the space after said and then three pairs of newline and tab, which must shrink
        // to a single space in the kept line. The 50,000 two-byte characters after them make the
        // message overlong, and ' at last' marks the end that must survive.
        write_file(base + "/wordy/support.lua", "x = 1\nerror('said ' .. string.rep('\\n\\t', 3) .. "
                                                "string.rep('\\195\\169', 50000) .. ' at last')");
        std::filesystem::create_directories(base + "/folder/support.lua");
        // Lua shortens a chunk's name past 60 characters to its end; the line still gives the whole path.
        const std::string deep = base + "/" + std::string(70, 'd');
        write_file(deep + "/syntax/support.lua", "x = 1\nlocal = 1");
        write_file(deep + "/broken/support.lua", "partly = true\n\nerror('support failed')");
        std::filesystem::create_directories(base + "/empty");
        std::filesystem::create_directories(base + "/loop");
        // The link points at itself, so opening it fails with ELOOP: the file is there but cannot
        // be read.
        std::filesystem::create_symlink(base + "/loop/support.lua", base + "/loop/support.lua");
        // Ties the constant to the real path, so that a change to the folder or file names cannot
        // quietly move the longest case away from the limit.
        ASSERT_EQ((deep + "/syntax/support.lua").size(), base.size() + longestCase);
        struct Case
        {
            std::string path;
            std::string problem; // the whole line, or its start when `whole` is false
            bool whole;
            std::string end = {}; // the end of a line whose Lua message lost its middle
        };
        // a_file is a plain file used as a folder, which gives ENOTDIR rather than a missing file.
        // For no_setup only the start is compared, because Lua goes on to list the other places it
        // searched. The fine script must leave no problem at all.
        const Case cases[] = {
            {base + "/empty/support.lua", base + "/empty/support.lua is missing", true},
            {base + "/gone/support.lua",
             base + "/gone/support.lua is missing: there is no folder " + base + "/gone", true},
            {base + "/loop/support.lua", base + "/loop/support.lua cannot be read: " + std::strerror(ELOOP),
             true},
            {base + "/a_file/support.lua",
             base + "/a_file/support.lua cannot be read: " + std::strerror(ENOTDIR), true},
            {base + "/nothing/support.lua", base + "/nothing/support.lua is empty", true},
            {base + "/blank/support.lua", base + "/blank/support.lua is empty", true},
            {base + "/folder/support.lua", base + "/folder/support.lua is not a file", true},
            {base + "/syntax/support.lua", base + "/syntax/support.lua:2: '<name>' expected near '='", true},
            {deep + "/syntax/support.lua", deep + "/syntax/support.lua:2: '<name>' expected near '='", true},
            {deep + "/broken/support.lua", deep + "/broken/support.lua:3: support failed", true},
            {base + "/broken/support.lua", base + "/broken/support.lua:3: support failed", true},
            {base + "/number/support.lua", base + "/number/support.lua:2: malformed number near '1aaa", false,
             "aaa'"},
            {base + "/wordy/support.lua", base + "/wordy/support.lua:2: said \xC3\xA9\xC3\xA9", false,
             "\xC3\xA9\xC3\xA9 at last"},
            {base + "/no_setup/support.lua",
             "module 'qel_env_setup' not found: no field package.preload['qel_env_setup'] no file "
             "'/nowhere/qel_env_setup.lua'",
             false},
            {base + "/fine/support.lua", "", true},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            testing::internal::CaptureStderr();
            prepared(c.path.c_str(), productPrelude);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            const std::string problem = luaStartupProblem(L);
            if (c.whole)
                EXPECT_EQ(problem, c.problem);
            else
                EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem);
            // Only the two overlong messages give an end. The limit covers the message alone, so
            // the path's length is added to it: a long path must not use up the room for the
            // message.
            if (!c.end.empty())
            {
                ASSERT_GE(problem.size(), c.end.size());
                EXPECT_EQ(problem.substr(problem.size() - c.end.size()), c.end);
                EXPECT_LE(problem.size(), c.path.size() + problemMessageLength);
            }
            EXPECT_EQ(problem.find_first_of("\n\t"), std::string::npos);
            EXPECT_EQ(lua_gettop(L), 0);
            closeLuaState(L);
        }
    }
    L = nullptr;
}

// Later failures of the creator's own steps never hide the first.
TEST_F(LuaState, KeepsOnlyTheFirstProblemNoted)
{
    prepared(nullptr, "x = = 1");
    EXPECT_EQ(luaStartupProblem(L), "the prelude failed: [string \"x = = 1\"]:1: unexpected symbol near '='");
    // A problem is already kept from the prelude, so this note must have no effect.
    noteLuaStartupProblem(L, "later");
    EXPECT_EQ(luaStartupProblem(L), "the prelude failed: [string \"x = = 1\"]:1: unexpected symbol near '='");
    closeLuaState(L);

    prepared(nullptr, productPrelude);
    EXPECT_EQ(luaStartupProblem(L), "");
    // In a state without a problem the note is kept, with each run of white space made one space
    // and the trailing one dropped, so it stays a single line.
    noteLuaStartupProblem(L, "first\n\tsecond\r\n");
    EXPECT_EQ(luaStartupProblem(L), "first second");
    EXPECT_EQ(lua_gettop(L), 0);
    // Asking without a state is allowed and answers the empty text.
    EXPECT_EQ(luaStartupProblem(nullptr), "");
}

TEST_F(LuaState, ProductSupportScriptMakesTheProductFolderSearchable)
{
    TempFolder programFiles;
    // The variable must name the folder before prepared runs, since productSupportScriptPath is
    // expanded there. The module is written beside the copied scripts, so require finds it only if
    // they add the product folder to the search path.
    ScopedEnvironment programFilesVariable("PROGRAMFILES", programFiles.path().c_str());
    const std::string product = install_product_scripts(programFiles.path());
    write_file(product + "/product_module.lua", "return 'from the product folder'");

    prepared(productSupportScriptPath, productPrelude);
    EXPECT_EQ(eval("PRODUCT_ROOT"), product);
    EXPECT_EQ(eval("package.loaded.qel_env_setup ~= nil"), "true");
    EXPECT_EQ(eval("require 'product_module'"), "from the product folder");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaState, BuildDirectoryVariableWithoutATreeStillLoadsTheSupportScript)
{
    TempFolder programFiles;
    ScopedEnvironment programFilesVariable("PROGRAMFILES", programFiles.path().c_str());
    // The fixture unsets this variable; here it is set with no tree to be found, so start-up must
    // fall back to the installed script and leave DEV_ROOT nil.
    ScopedEnvironment fromBuild("QEL_LOAD_FROM_BUILD_DIRECTORY", "1");
    install_product_scripts(programFiles.path());
    prepared(productSupportScriptPath, productPrelude);
    EXPECT_EQ(eval("package.loaded.qel_env_setup ~= nil"), "true");
    EXPECT_EQ(eval("DEV_ROOT"), "nil");
}

// A minimal source tree with a state ready to use it. The prelude is needed because
// PRODUCT_DIRECTORY names the folder under products. app_info.lua and platform.lua must exist for
// the tree to be accepted but may be empty; tree_module.lua is there to be loaded.
class DevelopmentTree : public LuaStateTest
{
protected:
    void SetUp() override
    {
        prepared(nullptr, productPrelude);
        write_file(productScripts() + "/shared/app_info.lua", "");
        write_file(root.path() + "/src/lua/shared/platform.lua", "");
        write_file(productScripts() + "/synth/tree_module.lua", "return 'from the tree'");
    }

    std::string productScripts() const { return root.path() + "/products/tarnwell_tw3/lua"; }

    TempFolder root;
};

TEST_F(DevelopmentTree, PutsTheTreeFirstOnTheSearchPath)
{
    const std::string before = eval("package.path");
    // A value of the caller's lies on the stack, and the count of 1 afterwards shows that the call
    // neither removed it nor left anything on top.
    lua_pushinteger(L, 7);
    EXPECT_TRUE(loadDevelopmentTreeAt(L, root.path().c_str()));
    EXPECT_EQ(lua_gettop(L), 1);

    const std::string& r = root.path();
    const std::string p = productScripts();
    // The order decides which file wins when names repeat: the product's folders come before the
    // common ones under src/lua, and the earlier path stays last as a fallback.
    EXPECT_EQ(eval("package.path"), p + "/gui/?.lua;" + p + "/synth/?.lua;" + p + "/shared/?.lua;" + r +
                                        "/src/lua/gui/?.lua;" + r + "/src/lua/synth/?.lua;" + r +
                                        "/src/lua/shared/?.lua;" + before);
    EXPECT_EQ(eval("DEV_ROOT"), r);
    EXPECT_EQ(eval("PRODUCT_ROOT"), r + "/products/tarnwell_tw3");
    EXPECT_EQ(eval("require 'tree_module'"), "from the tree");
}

TEST_F(DevelopmentTree, AnswersFalseForEveryMissingPiece)
{
    const std::string before = eval("package.path");
    EXPECT_FALSE(loadDevelopmentTreeAt(L, ""));
    EXPECT_FALSE(loadDevelopmentTreeAt(L, nullptr));
    EXPECT_FALSE(loadDevelopmentTreeAt(L, "/no/such/tree"));

    // One piece is removed at a time and put back before the next, so each refusal has a single
    // cause.
    std::filesystem::remove(root.path() + "/src/lua/shared/platform.lua");
    EXPECT_FALSE(loadDevelopmentTreeAt(L, root.path().c_str()));
    write_file(root.path() + "/src/lua/shared/platform.lua", "");
    std::filesystem::remove(productScripts() + "/shared/app_info.lua");
    EXPECT_FALSE(loadDevelopmentTreeAt(L, root.path().c_str()));
    write_file(productScripts() + "/shared/app_info.lua", "");

    // Without this global the product's folder in the tree cannot be worked out, although every
    // file is in place again.
    luaL_dostring(L, "PRODUCT_DIRECTORY = nil");
    EXPECT_FALSE(loadDevelopmentTreeAt(L, root.path().c_str()));
    // Checked after all the refusals: a refused tree must leave the search path, DEV_ROOT and the
    // stack as they were.
    EXPECT_EQ(eval("package.path"), before);
    EXPECT_EQ(eval("DEV_ROOT"), "nil");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(DevelopmentTree, TakesARootWrittenWithBackslashes)
{
    // The root goes in with backslashes only, and DEV_ROOT must come back with forward slashes,
    // equal to the original path.
    std::string backslashed = root.path();
    for (char& c : backslashed)
        c = c == '/' ? '\\' : c;
    EXPECT_TRUE(loadDevelopmentTreeAt(L, backslashed.c_str()));
    EXPECT_EQ(eval("DEV_ROOT"), root.path());
}
} // namespace
