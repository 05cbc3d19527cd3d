/*
 * Lets scripts build a typeface from the glyphs of other fonts and save it to a file.
 * luaCreateCustomTypeface puts an empty typeface into a Lua userdata, addGlyphs copies characters
 * into it, save writes it, and free_typeface releases it on collection. openCustomTypefaceType has
 * to run first in each Lua state, since it registers the metatable that the type checks and the
 * release depend on.
 */
#include "ui/custom_typeface.h"

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include "ui/lua_font.h"
#include "ui/replace_file.h"

namespace
{
const char typefaceType[] = "LuaComponent.customTypeface";

// One wrap of the 16-bit character codes: a longer range only repeats characters.
constexpr lua_Integer maxGlyphRange = 65536;

// Owns one counted reference, taken at creation and given up in free_typeface; null means there is
// none.
struct LuaTypefaceValue
{
    juce::CustomTypeface* typeface;
};

juce::CustomTypeface* check_typeface(lua_State* L, int index)
{
    return static_cast<LuaTypefaceValue*>(luaL_checkudata(L, index, typefaceType))->typeface;
}

// addGlyphs(typeface, font, count) or addGlyphs(typeface, font, first, count); a count of -1 or nil in the
// fourth place means the three-argument form.
int add_glyphs(lua_State* L)
{
    juce::CustomTypeface* typeface = check_typeface(L, 1);
    const juce::Font* font = checkLuaFont(L, 2);
    lua_Integer first = 0;
    lua_Integer count = luaL_checkinteger(L, 3);
    if (!lua_isnoneornil(L, 4))
    {
        const lua_Integer fourth = luaL_checkinteger(L, 4);
        if (fourth != -1)
        {
            // With four arguments the third is the first code: 32 and 96 add codes 32 to 127,
            // while 96 alone adds 0 to 95.
            first = count;
            count = fourth;
        }
    }
    if (typeface == nullptr || font == nullptr)
        return 0;
    const juce::Typeface::Ptr source = font->getTypefacePtr();
    if (source == nullptr)
        return 0;
    // A count of zero or below adds nothing, as the loop does not run.
    count = std::min(count, maxGlyphRange);
    for (lua_Integer i = 0; i < count; ++i)
    {
        // Wraps at 16 bits: first 65530 with count 10 gives 65530 to 65535, then 0 to 3. The sum
        // is unsigned because signed overflow would be undefined.
        const auto code = static_cast<uint16_t>(static_cast<uint64_t>(first) + static_cast<uint64_t>(i));
        const auto character = static_cast<juce::juce_wchar>(code);
        typeface->addGlyphsFromOtherTypeface(*source, character, 1);
    }
    return 0;
}

// save(typeface, path): replaces the file; answers whether the whole typeface reached it.
int save(lua_State* L)
{
    juce::CustomTypeface* typeface = check_typeface(L, 1);
    const juce::File file(juce::String::fromUTF8(luaL_checkstring(L, 2)));
    bool saved = false;
    if (typeface != nullptr)
        saved = writeReplacingFile(file, [typeface](juce::OutputStream& stream)
                                   { return typeface->writeToStream(stream); });
    lua_pushboolean(L, saved);
    return 1;
}

int free_typeface(lua_State* L)
{
    auto* value = static_cast<LuaTypefaceValue*>(luaL_checkudata(L, 1, typefaceType));
    if (value->typeface != nullptr)
        value->typeface->decReferenceCount();
    // Keeps a second run from releasing the reference again; save then answers false.
    value->typeface = nullptr;
    return 0;
}
} // namespace

int luaCreateCustomTypeface(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const juce::Font* font = checkLuaFont(L, 2);
    auto* value = static_cast<LuaTypefaceValue*>(lua_newuserdata(L, sizeof(LuaTypefaceValue)));
    value->typeface = nullptr;
    luaL_getmetatable(L, typefaceType);
    lua_setmetatable(L, -2);
    // No Lua error may be raised from here on: the typeface is a C++ object.
    value->typeface = new juce::CustomTypeface();
    // A new typeface starts with a count of 0, so this reference is what keeps it alive.
    value->typeface->incReferenceCount();
    const float ascent = font != nullptr ? font->getAscent() : 0.0f;
    // Neither bold nor italic, with the space as default character.
    value->typeface->setCharacteristics(juce::String::fromUTF8(name), ascent, false, false, ' ');
    return 1;
}

void openCustomTypefaceType(lua_State* L)
{
    if (luaL_newmetatable(L, typefaceType))
    {
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, free_typeface);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, add_glyphs);
        lua_setfield(L, -2, "addGlyphs");
        lua_pushcfunction(L, save);
        lua_setfield(L, -2, "save");
    }
    lua_pop(L, 1);
}
