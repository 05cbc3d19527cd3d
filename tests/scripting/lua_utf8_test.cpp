/*
 * Runs small Lua chunks against the utf8 library and compares their results, which eval joins with
 * ", " into one text. Each test has a fresh temporary folder, whose path the chunks see as the
 * global tmp, so the expected paths can be built in C++. Some calls act on the whole process, such
 * as changing the current folder or reading the environment, and guards put those back when a test
 * ends. Several checks look at the disk or at /proc afterwards to see what a call really did.
 */
#include "tests/scripting/lua_library_state.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{

void lua_utf8_write_file(const std::string& path, const std::string& content)
{
    // The unnamed stream is destroyed at the end of the statement, so the content is written out
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

// How many of the process's open descriptors lead to `path`.
int lua_utf8_descriptors_open_to(const std::string& path)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        // A descriptor can vanish between the listing and the read, so a failing link is skipped
        // instead of throwing. The links hold resolved paths, so callers must pass a canonical one
        // to get a match.
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        count += !error && target == std::filesystem::path(path) ? 1 : 0;
    }
    return count;
}

std::string read_file(const std::string& path)
{
    // A missing file reads as empty text, so comparing with the expected content fails without a
    // separate check.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Restores the current folder that a test changes, since every Lua state shares it.
class CurrentFolderGuard
{
public:
    CurrentFolderGuard() : saved_(std::filesystem::current_path()) {}
    // A guard local to a test ends before the fixture's members, so the process has left the
    // temporary folder by the time tmp is destroyed.
    ~CurrentFolderGuard() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// Sets or clears an environment variable for one test and puts the old value back.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        hadValue_ = old != nullptr;
        // Copied because a later setenv may invalidate the pointer that getenv returned.
        old_ = hadValue_ ? old : "";
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvironmentGuard() { hadValue_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    // Just the pointer is kept, so the name must outlive the guard; string literals do.
    const char* name_;
    // Tells an unset variable from one set to empty text, so that the destructor unsets the former
    // instead of leaving it empty.
    bool hadValue_ = false;
    std::string old_;
};

class LuaUtf8 : public ::testing::Test
{
protected:
    void SetUp() override { lua.setGlobal("tmp", tmp.path()); }

    // Declared before lua and so destroyed after it: the folder outlasts the state that may still
    // hold files in it.
    TempFolder tmp;
    LuaLibraryState lua;
};

} // namespace

TEST_F(LuaUtf8, OpenGivesIoFileHandlesWithAllMethods)
{
    EXPECT_EQ(lua.eval("local f = utf8.open(tmp .. '/Grüße ✓.txt', 'w') "
                       "return io.type(f), f:write('one\\ntwo\\n'), f:close()"),
              "file, true, true");
    EXPECT_EQ(read_file(tmp / "Grüße ✓.txt"), "one\ntwo\n");
    // "one" and its newline take 4 bytes, so seeking to 4 puts the next read at the start of
    // "two".
    EXPECT_EQ(lua.eval("local f = utf8.open(tmp .. '/Grüße ✓.txt') local t = {} "
                       "for line in f:lines() do t[#t + 1] = line end f:seek('set', 4) "
                       "return table.concat(t, '+'), f:read('*l'), f:close(), io.type(f)"),
              "one+two, two, true, closed file");
    // pcall calls f.read directly and is a C function itself, so the message carries no chunk name
    // or line.
    EXPECT_EQ(lua.eval("local f = utf8.open(tmp .. '/Grüße ✓.txt') f:close() return pcall(f.read, f)"),
              "false, attempt to use a closed file");
    // The handle is dropped while still open; collecting it must not raise an error.
    EXPECT_EQ(lua.eval("utf8.open(tmp .. '/Grüße ✓.txt') collectgarbage() return 'collected'"), "collected");
}

TEST_F(LuaUtf8, FailingFileOperationsAnswerTheErrorResult)
{
    const std::string missing = tmp / "missing.txt";
    lua.setGlobal("missing", missing);
    // Failures follow the form of Lua's io library: nil, a message that starts with the path, then
    // the errno value, here 2. A failed rename names its source path.
    const std::string result = "nil, " + missing + ": No such file or directory, 2";
    EXPECT_EQ(lua.eval("return utf8.open(missing)"), result);
    EXPECT_EQ(lua.eval("return utf8.remove(missing)"), result);
    EXPECT_EQ(lua.eval("return utf8.rename(missing, tmp .. '/other')"), result);
    EXPECT_EQ(lua.eval("return utf8.open(tmp, 'w')"), "nil, " + tmp.path() + ": Is a directory, 21");
    // Called through pcall the function has no name Lua could find, hence the '?' in the message.
    EXPECT_EQ(lua.eval("return pcall(utf8.open)"),
              "false, bad argument #1 to '?' (string expected, got no value)");
}

TEST_F(LuaUtf8, RemoveAndRenameChangeTheFolder)
{
    lua_utf8_write_file(tmp / "a", "x");
    EXPECT_EQ(lua.eval("return utf8.rename(tmp .. '/a', tmp .. '/b')"), "true");
    EXPECT_TRUE(std::filesystem::exists(tmp / "b"));
    EXPECT_EQ(lua.eval("return utf8.remove(tmp .. '/b')"), "true");
    EXPECT_FALSE(std::filesystem::exists(tmp / "b"));
}

TEST_F(LuaUtf8, StatReportsTypeFullSizeAndTimes)
{
    const std::string big = tmp / "big";
    lua_utf8_write_file(big, "");
    // The size is beyond 32 bits: cut to 32 it would read 705032704. Resizing need not write the
    // data, so the test stays quick on file systems with sparse files.
    std::filesystem::resize_file(big, 5'000'000'000ull);
    EXPECT_EQ(lua.eval("local s = utf8.stat(tmp .. '/big') return s.type, string.format('%.0f', s.size)"),
              "regular, 5000000000");
    // Times are in seconds: 1e9 falls in 2001, which rules out zero, and the bound against
    // os.time() rules out a finer unit. The extra second allows for rounding.
    EXPECT_EQ(lua.eval("local s = utf8.stat(tmp) return s.type, type(s.accesTime), "
                       "s.modificationTime > 1e9, s.creationTime > 1e9, s.creationTime <= os.time() + 1"),
              "directory, number, true, true, true");
    EXPECT_EQ(lua.eval("return utf8.stat('/dev/null').type"), "character special");
    // A missing path gives no value at all, which select tells apart from a single nil.
    EXPECT_EQ(lua.eval("return select('#', utf8.stat(tmp .. '/nothing'))"), "0");
}

TEST_F(LuaUtf8, DirListsFilesAndFoldersApart)
{
    lua_utf8_write_file(tmp / "song 2.txt", "");
    std::filesystem::create_directory(tmp / "Presets");
    // A link counts as what it leads to, so this one is listed with the folders. The dangling link
    // leads nowhere and lands among the files.
    std::filesystem::create_directory_symlink(tmp / "Presets", tmp / "linked");
    std::filesystem::create_symlink(tmp / "gone", tmp / "dangling");
    // The system lists entries in no fixed order, so both lists are sorted first. utf8.sort
    // ignores case, which puts linked before Presets; byte order would do the reverse.
    EXPECT_EQ(lua.eval("local files, folders = utf8.dir(tmp) utf8.sort(files) utf8.sort(folders) "
                       "return table.concat(files, '|'), table.concat(folders, '|'), "
                       "files.root == tmp .. '/', folders.root == files.root"),
              "dangling|song 2.txt, linked|Presets, true, true");
    // The root ends in one slash whether or not the argument had one.
    EXPECT_EQ(lua.eval("local files, folders = utf8.dir(tmp .. '/') return files.root == tmp .. '/'"),
              "true");
}

TEST_F(LuaUtf8, DirOfNothingListsTheCurrentFolder)
{
    CurrentFolderGuard guard;
    std::filesystem::create_directory(tmp / "inner");
    std::filesystem::current_path(tmp.path());
    for (const char* call : {"utf8.dir('')", "utf8.dir()"})
    {
        // The root is "./" rather than empty text, so root and name still join into a usable path.
        EXPECT_EQ(lua.eval(std::string("local files, folders = ") + call +
                           " return #files, table.concat(folders), folders.root, files.root"),
                  "0, inner, ./, ./");
    }
}

TEST_F(LuaUtf8, DirOfMissingFolderAnswersEmptyListsAndErrorCode)
{
    // Even on failure both lists come back with their root set, so a script can loop over them
    // unchecked; the third result is the errno value 2.
    EXPECT_EQ(lua.eval("local files, folders, code = utf8.dir(tmp .. '/none') "
                       "return #files, #folders, code, folders.root == tmp .. '/none/'"),
              "0, 0, 2, true");
}

TEST_F(LuaUtf8, FoldersAreMadeEnteredAndNamed)
{
    CurrentFolderGuard guard;
    // The second call fails because the folder exists, the third because its parent a does not:
    // missing parents are not created.
    EXPECT_EQ(
        lua.eval("return utf8.mkdir(tmp .. '/made'), utf8.mkdir(tmp .. '/made'), utf8.mkdir(tmp .. '/a/b')"),
        "true, false, false");
    char resolved[PATH_MAX];
    // pwd answers the path with links resolved, and the temporary folder may itself be reached
    // through a link, so the expected text is resolved too.
    ASSERT_NE(realpath((tmp / "made").c_str(), resolved), nullptr);
    // A successful chdir returns nothing, hence the 0. A failing one raises an error instead of
    // returning false.
    EXPECT_EQ(lua.eval("return select('#', utf8.chdir(tmp .. '/made')), utf8.pwd()"),
              std::string("0, ") + resolved);
    EXPECT_EQ(lua.eval("return pcall(utf8.chdir, tmp .. '/none')"),
              "false, Can't change directory to " + (tmp / "none") + ".");
}

TEST_F(LuaUtf8, LoadfileCompilesOrAnswersTheMessage)
{
    lua_utf8_write_file(tmp / "chunk.lua", "return 6 * 7");
    lua_utf8_write_file(tmp / "broken.lua", "return +");
    EXPECT_EQ(lua.eval("return utf8.loadfile(tmp .. '/chunk.lua')()"), "42");
    // "/missing.lua" has 12 characters, so the prefix compared is the whole path that the message
    // begins with.
    EXPECT_EQ(lua.eval("local f, message = utf8.loadfile(tmp .. '/missing.lua') "
                       "return f, message:sub(1, #tmp + 12) == tmp .. '/missing.lua', select('#', "
                       "utf8.loadfile(tmp .. '/missing.lua'))"),
              "nil, true, 2");
    EXPECT_EQ(lua.eval("local f, message = utf8.loadfile(tmp .. '/broken.lua') return f, message ~= nil"),
              "nil, true");
    // The file is closed by the call itself, not left to a collection that may never come.
    lua.eval("collectgarbage('stop') kept = utf8.loadfile(tmp .. '/chunk.lua')");
    // With the collector stopped, a handle that the call had left to it would still be open and
    // make this 1.
    EXPECT_EQ(lua_utf8_descriptors_open_to(std::filesystem::canonical(tmp / "chunk.lua")), 0);
    lua.eval("collectgarbage('restart')");
}

TEST_F(LuaUtf8, PopenReadsAndWritesCommands)
{
    // The newline's backslash passes three readers: C++ and Lua each halve the backslashes, and
    // the shell's printf turns the remaining \n into a line break.
    EXPECT_EQ(
        lua.eval("local p = utf8.popen('printf \"a\\\\nb\"') return io.type(p), p:read('*a'), p:close()"),
        "file, a\nb, true");
    lua.setGlobal("out", tmp / "out.txt");
    // POSIX defines just "r" and "w" for popen, yet "wb" has to work here. close must wait for cat
    // to end, or the file read next could still be empty.
    EXPECT_EQ(
        lua.eval("local p = utf8.popen('cat > \"' .. out .. '\"', 'wb') p:write('written') return p:close()"),
        "true");
    EXPECT_EQ(read_file(tmp / "out.txt"), "written");
    // close answers true whatever the exit code; execute is the call that reports it.
    EXPECT_EQ(lua.eval("return utf8.popen('exit 3'):close()"), "true");
    EXPECT_EQ(lua.eval("return utf8.popen('true', 'x')"), "nil, true: Invalid argument, 22");
    EXPECT_EQ(lua.eval("utf8.popen('true') collectgarbage() return 'collected'"), "collected");
}

TEST_F(LuaUtf8, ExecuteAnswersTheExitCode)
{
    // The answer is the exit code itself, 3 and not the raw wait status 768. A shell killed by a
    // signal has no exit code and gives nil, while a call without a command gives no value.
    const struct
    {
        const char* chunk;
        const char* answer;
    } cases[] = {
        {"return select('#', utf8.execute())", "0"},
        {"return utf8.execute('exit 3')", "3"},
        {"return utf8.execute('true', true)", "0"},
        {"return utf8.execute('kill -9 $$')", "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lua.eval(c.chunk), c.answer) << c.chunk;
    lua.setGlobal("marker", tmp / "ran");
    EXPECT_EQ(lua.eval("return utf8.execute('touch \"' .. marker .. '\"')"), "0");
    EXPECT_TRUE(std::filesystem::exists(tmp / "ran"));
}

TEST_F(LuaUtf8, LessOrdersNaturally)
{
    // Runs of digits compare as numbers, so 2 comes before 10 and 007 equals 7. The longest runs
    // exceed 64 bits and differ in the last digit, so reading them into an integer or a double
    // would lose the order. Case is ignored beyond ASCII too: é equals É, and then l comes before
    // t.
    const struct
    {
        const char* a;
        const char* b;
        // The answers for less(a, b) and less(b, a); "false, false" therefore means that the two
        // rank as equal.
        const char* lessAndGreater;
    } cases[] = {
        {"track2", "track10", "true, false"},
        {"Track2", "track10", "true, false"},
        {"abc", "ABD", "true, false"},
        {"same", "SAME", "false, false"},
        {"a", "a1", "true, false"},
        {"x007", "x7", "false, false"},
        {"x7", "x008", "true, false"},
        {"v99999999999999999999998", "v99999999999999999999999", "true, false"},
        {"1.9", "1.10", "true, false"},
        {"élan", "Étage", "true, false"},
        {"", "a", "true, false"},
    };
    for (const auto& c : cases)
    {
        lua.setGlobal("a", c.a);
        lua.setGlobal("b", c.b);
        EXPECT_EQ(lua.eval("return utf8.less(a, b), utf8.less(b, a)"), c.lessAndGreater) << c.a << " " << c.b;
    }
    EXPECT_EQ(
        lua.eval("local t = {'Pad 10', 'pad 9', 'Pad 1', 'bass'} utf8.sort(t) return table.concat(t, ',')"),
        "bass,Pad 1,pad 9,Pad 10");
}

TEST_F(LuaUtf8, CaseMappingConvertsWholeCharacters)
{
    // Just ASCII letters change case; ö and À pass through as they are.
    EXPECT_EQ(lua.eval("return utf8.upper('Hello, wörld'), utf8.lower('ÀB c')"), "HELLO, WöRLD, Àb c");
    // The text ends at an embedded zero, so "cd" is lost, and a number is taken as its text.
    EXPECT_EQ(lua.eval("return utf8.upper('ab\\0cd'), utf8.upper(12)"), "AB, 12");
    // Byte 255 cannot occur in UTF-8 and is replaced by U+FFFD, whose three bytes are 239, 191 and
    // 189.
    EXPECT_EQ(lua.eval("return utf8.lower('A\\255B') == 'a\\239\\191\\189b'"), "true");
}

TEST_F(LuaUtf8, ReplaceBuiltInsPutsTheUtf8VersionsInPlace)
{
    // Method calls on strings look in the string table, so replacing string.upper there also
    // changes ('x'):upper(). The change stays within this test's own Lua state.
    EXPECT_EQ(lua.eval("utf8.replaceBuiltIns() "
                       "return io.open == utf8.open, io.popen == utf8.popen, os.getenv == utf8.getenv, "
                       "os.execute == utf8.execute, os.remove == utf8.remove, os.rename == utf8.rename, "
                       "loadfile == utf8.loadfile, ('x').upper == utf8.upper, string.lower == utf8.lower"),
              "true, true, true, true, true, true, true, true, true");
    EXPECT_EQ(lua.eval("return package.loaded.utf8 == utf8"), "true");
}

TEST_F(LuaUtf8, GetenvAnswersModuleNames)
{
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(length, 0);
    // readlink adds no terminating zero, so the path is built from the returned length.
    const std::filesystem::path path(std::string(program, static_cast<size_t>(length)));
    EXPECT_EQ(
        lua.eval("return utf8.getenv('MODULEPATH'), utf8.getenv('modulepath'), utf8.getenv('ModuleName')"),
        path.parent_path().string() + ", " + path.parent_path().string() + ", " + path.filename().string());
    // A program without an extension gives empty text here: "tests.bin" would answer "tests", but
    // "tests" alone answers nothing to print.
    EXPECT_EQ(lua.eval("return utf8.getenv('MODULEBASENAME')"),
              path.stem().string() == path.filename().string() ? std::string() : path.stem().string());
}

TEST_F(LuaUtf8, GetenvAnswersFoldersAndTheEnvironment)
{
    EnvironmentGuard unset("TW3_TEST_UNSET", nullptr);
    EnvironmentGuard set("TW3_Test_Value", "präsent");
    EnvironmentGuard noProgramFiles("PROGRAMFILES(X86)", nullptr);
    // Ordinary variables are matched with case, unlike the module names: the upper-case spelling
    // of a set variable finds nothing.
    EXPECT_EQ(lua.eval("return select('#', utf8.getenv('TW3_TEST_UNSET')), utf8.getenv('TW3_Test_Value'), "
                       "select('#', utf8.getenv('TW3_TEST_VALUE'))"),
              "0, präsent, 0");
    EXPECT_EQ(lua.eval("local folder = utf8.getenv('PROGRAMFILES(X86)') return type(folder), #folder > 0"),
              "string, true");
    // A second guard on the same name. Locals are destroyed in reverse order, so this one restores
    // the unset state before noProgramFiles restores the original value. The slash at the end must
    // not appear in the answer.
    EnvironmentGuard programFiles("PROGRAMFILES(X86)", (tmp.path() + "/").c_str());
    EnvironmentGuard common("COMMONPROGRAMFILES", "/opt/common");
    EXPECT_EQ(lua.eval("return utf8.getenv('ProgramFiles(x86)'), utf8.getenv('COMMONPROGRAMFILES')"),
              tmp.path() + ", /opt/common");
}

TEST_F(LuaUtf8, UserDataPathIsTheConfigFolder)
{
    EnvironmentGuard home("HOME", tmp.path().c_str());
    {
        EnvironmentGuard config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(lua.eval("return utf8.getuserdatapath(), utf8.getenv('appdata')"),
                  tmp / ".config" + ", " + tmp / ".config");
    }
    {
        // A relative folder is not accepted, so the answer falls back to .config under HOME.
        EnvironmentGuard config("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(lua.eval("return utf8.getuserdatapath()"), tmp / ".config");
    }
    EnvironmentGuard config("XDG_CONFIG_HOME", "/srv/settings/");
    EXPECT_EQ(lua.eval("return utf8.getuserdatapath(), utf8.getenv('APPDATA')"),
              "/srv/settings, /srv/settings");
}

TEST_F(LuaUtf8, LaunchRunsProgramsWithTheirParameters)
{
    const std::string program = tmp / "record.sh";
    // printf repeats its format for each argument, so every word ends in a bar. The result is
    // written under another name and then moved, so the waiting loop cannot see a half-written
    // file.
    lua_utf8_write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    lua.setGlobal("program", program);
    EXPECT_EQ(lua.eval("return utf8.launch(program, \"'two words' plain\")"), "true");
    // launch does not wait for the program, so the test polls for its output, for about 10 seconds
    // at most.
    for (int i = 0; i < 1000 && !std::filesystem::exists(program + ".out"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(program + ".out"), "two words|plain|");
}

// The parameters are split like a shell's words but never expanded or run: every shell character reaches
// the program as text, and no command hidden in them creates its file.
TEST_F(LuaUtf8, LaunchPassesShellCharactersAsPlainWords)
{
    const std::string program = tmp / "record.sh";
    lua_utf8_write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string planted = tmp / "planted";
    lua.setGlobal("program", program);
    const struct
    {
        std::string parameters;
        // What the script prints, one bar after each word. Two empty words give "||", and a word
        // that is itself a bar gives "||" right after the bar of the word before it.
        std::string words;
    } cases[] = {
        {"a; touch " + planted, "a;|touch|" + planted + "|"},
        {"$(touch " + planted + ") `touch " + planted + "`",
         "$(touch|" + planted + ")|`touch|" + planted + "`|"},
        {"x && touch " + planted + " | cat > " + planted,
         "x|&&|touch|" + planted + "|||cat|>|" + planted + "|"},
        {"\"$HOME\" \\$PATH 'it''s' \"say \\\"hi\\\"\" a\\ b", "$HOME|$PATH|its|say \"hi\"|a b|"},
        {"'' \"\"", "||"},
    };
    for (const auto& c : cases)
    {
        // Without this the loop below would find the output of the previous case and compare too
        // early.
        std::filesystem::remove(program + ".out");
        lua.setGlobal("parameters", c.parameters);
        EXPECT_EQ(lua.eval("return utf8.launch(program, parameters)"), "true") << c.parameters;
        for (int i = 0; i < 1000 && !std::filesystem::exists(program + ".out"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_file(program + ".out"), c.words) << c.parameters;
        EXPECT_FALSE(std::filesystem::exists(planted)) << c.parameters;
    }
    // An unclosed quote makes the parameters unreadable, so nothing may be started. The short wait
    // gives a wrongly started command time to show itself.
    lua.setGlobal("parameters", "'never closed; touch " + planted);
    EXPECT_EQ(lua.eval("return utf8.launch(program, parameters)"), "false");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(LuaUtf8, ShellRequestsForMissingTargetsAreRefused)
{
    // Neither a missing file nor a text that is no address is passed on; the refusal is a plain
    // false, not an error.
    EXPECT_EQ(lua.eval("return utf8.launch(tmp .. '/none.txt'), utf8.launch('no address'), "
                       "utf8.reveal(tmp .. '/none')"),
              "false, false, false");
}
