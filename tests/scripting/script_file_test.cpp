#include "scripting/lua_host/script_file.h"

#include "deep_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Every byte sequence of `text` is a whole UTF-8 character: no lead byte lost its continuation bytes and no
// continuation byte lost its lead.
bool whole_characters(const std::string& text)
{
    size_t expected = 0;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        const bool continuation = (byte & 0xC0) == 0x80;
        if (continuation != (expected > 0))
            return false;
        if (continuation)
            --expected;
        else
            expected = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    }
    return expected == 0;
}

// A script's path as deep as the system opens: PATH_MAX bytes with the terminating zero.
const std::string longestPath = "/tmp" + deep_folders(longest_path - 1 - 4 - 8) + "/app.lua";
const std::string longPath = "/tmp" + deep_folders(1497 - 4 - 8) + "/app.lua";

// The line names the script by its whole path and says what is wrong; only Lua's own message may lose its
// middle, and never more than what keeps it within its room.
TEST(ProblemLine, KeepsThePathAndTheFaultAndShortensOnlyLuasMessage)
{
    ASSERT_EQ(longestPath.size(), longest_path - 1);
    const std::string middle(5000, 'm');
    const std::string accents = []
    {
        std::string text;
        for (int k = 0; k < 1000; ++k)
            text += "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB9"; // two, three and four bytes
        return text;
    }();
    struct Case
    {
        const char* name;
        std::string named;
        std::string said;
        std::string start; // what the line starts with
        std::string end;   // and ends with
        bool shortened;
    };
    const Case cases[] = {
        {"missing", longestPath + " is missing", "", longestPath + " is missing", " is missing", false},
        {"no folder", longPath + " is missing: there is no folder " + longPath, "",
         longPath + " is missing: there is no folder " + longPath, longPath, false},
        {"empty", longestPath + " is empty", "", longestPath + " is empty", " is empty", false},
        {"not a file", longestPath + " is not a file", "", longestPath + " is not a file", " is not a file",
         false},
        {"unreadable", longestPath + " cannot be read: Permission denied", "",
         longestPath + " cannot be read: ", "Permission denied", false},
        {"short message", longestPath, ":2: '=' expected near 'is'",
         longestPath + ":2: '=' expected near 'is'", "near 'is'", false},
        {"message of the longest length", longPath, ":" + std::string(problemMessageLength - 1, 'x'),
         longPath + ":" + std::string(problemMessageLength - 1, 'x'), "x", false},
        {"long message", longestPath, ":7: malformed number near '1" + middle + "'",
         longestPath + ":7: malformed number near '1mmm", "mmm'", true},
        {"long message of long characters", longPath, ":3: bad " + accents + "!",
         longPath + ":3: bad \xC3\xA9", "\xF0\x9F\x8E\xB9!", true},
        {"long message in lines", longPath, ":4: first\n\tsecond\r\n" + middle + "\n\tlast\n",
         longPath + ":4: first second mmm", "mmm last", true},
        {"no script", "",
         "module 'x' not found:\n\tno field package.preload['x']" + middle + "\n\tno file 'x'",
         "module 'x' not found: no field package.preload['x']mmm", "mmm no file 'x'", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string line = problemLine(c.named, c.said);
        EXPECT_EQ(line.substr(0, c.start.size()), c.start);
        ASSERT_GE(line.size(), c.end.size());
        EXPECT_EQ(line.substr(line.size() - c.end.size()), c.end);
        EXPECT_EQ(line.find_first_of("\n\r\t"), std::string::npos);
        EXPECT_TRUE(whole_characters(line));
        EXPECT_LE(line.size(), c.named.size() + problemMessageLength);
        EXPECT_EQ(line.find(" ... ") != std::string::npos, c.shortened);
        if (c.shortened)
        {
            EXPECT_GT(line.size(), c.named.size() + problemMessageLength - 10);
        }
    }
}

// The line of each fault reads "<path> is missing", "<path> is empty", ... whatever the path's length.
TEST(ProblemLine, EachFaultNamesTheWholePath)
{
    for (const std::string& path : {std::string("/a/b.lua"), longPath, longestPath})
    {
        SCOPED_TRACE(path.size());
        EXPECT_EQ(scriptProblem(path, ScriptFault::missing), path + " is missing");
        EXPECT_EQ(scriptProblem(path, ScriptFault::missing, "there is no folder /a"),
                  path + " is missing: there is no folder /a");
        EXPECT_EQ(scriptProblem(path, ScriptFault::empty), path + " is empty");
        EXPECT_EQ(scriptProblem(path, ScriptFault::notAFile), path + " is not a file");
        EXPECT_EQ(scriptProblem(path, ScriptFault::unreadable, "Too many levels of symbolic links"),
                  path + " cannot be read: Too many levels of symbolic links");
        // Lua names a long chunk by its end only.
        EXPECT_EQ(
            scriptProblem(path, ScriptFault::luaError, "..." + path.substr(path.size() / 2) + ":2: oops"),
            path + ":2: oops");
        EXPECT_EQ(scriptProblem(path, ScriptFault::luaError, "not enough memory"),
                  path + ": not enough memory");
        const std::string line =
            scriptProblem(path, ScriptFault::luaError, path + ":9: " + std::string(100000, 'z') + " end");
        EXPECT_EQ(line.substr(0, path.size() + 8), path + ":9: zzzz");
        EXPECT_EQ(line.substr(line.size() - 8), "zzzz end");
        EXPECT_LE(line.size(), path.size() + problemMessageLength);
    }
}
} // namespace
