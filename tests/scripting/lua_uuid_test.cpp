/*
 * Checks that the uuid library gives distinct lower-case ids, dashed or as plain hex, and
 * registers itself as a loaded module.
 */
#include "tests/scripting/lua_library_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace
{

// True when the text has lower-case hex digits everywhere but at the given dash positions.
bool has_form(const std::string& text, size_t length, std::initializer_list<size_t> dashes)
{
    // Comes first so that the loop cannot index past the end of the text.
    if (text.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        const bool dash = std::find(dashes.begin(), dashes.end(), i) != dashes.end();
        const char c = text[i];
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // may hold.
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

TEST(LuaUuid, GenerateGivesDistinctLowerCaseDashedTexts)
{
    LuaLibraryState lua;
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
    {
        const std::string id = lua.eval("return uuid.generate()");
        // 32 digits and 4 dashes make 36 characters, in groups of 8, 4, 4, 4 and 12.
        ASSERT_TRUE(has_form(id, 36, {8, 13, 18, 23})) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so one repeated id would make it smaller than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(LuaUuid, GenerateHexGivesOneTextOfThirtyTwoDigits)
{
    LuaLibraryState lua;
    EXPECT_EQ(lua.eval("return select('#', uuid.generateHex())"), "1");
    const std::string hex = lua.eval("return uuid.generateHex()");
    EXPECT_TRUE(has_form(hex, 32, {})) << hex;
    EXPECT_NE(lua.eval("return uuid.generateHex()"), lua.eval("return uuid.generateHex()"));
}

TEST(LuaUuid, OpenerRegistersTheLoadedModule)
{
    LuaLibraryState lua;
    EXPECT_EQ(lua.eval("return package.loaded.uuid == uuid, uuid.generateHex ~= nil"), "true, true");
}
