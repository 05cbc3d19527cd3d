/*
 * Makes font values for Lua scripts and measures text with them. Each value is a userdata holding
 * a pointer to a heap-allocated juce::Font, which its finalizer deletes. openFontType has to run
 * on a state before luaCreateFont, which looks the metatable up by name; without it a value gets
 * no finalizer and fails checkLuaFont. Measuring lays the text out through addScriptTextLayout and
 * reads either the outline bounds or a rounded size from the resulting glyphs.
 */
#include "ui/lua_font.h"

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include <cmath>

#include "ui/lua_component_drawing.h"

namespace
{
const char fontType[] = "LuaComponent.font";

struct LuaFontValue
{
    // Owned by the userdata; null until the font is constructed and again after free_font.
    juce::Font* font;
};

const char* const placeholderFaces[] = {"<Sans-Serif>", "<Serif>", "<Monospaced>"};

// The height that makes the outline of `sample` `height` pixels tall in this face and style.
float calibrated_height(const juce::String& face, int style, float height, const char* sample)
{
    // The sample is measured at height 15 and scaled in proportion: if its outline is 10 tall
    // there and 20 is wanted, the answer is 20 * 15 / 10 = 30.
    const juce::Font probe(face, 15.0f, style);
    juce::GlyphArrangement layout;
    layout.addJustifiedText(probe, juce::String::fromUTF8(sample), 0.0f, probe.getAscent(), 1000000.0f,
                            juce::Justification::left);
    juce::Path outline;
    layout.createPath(outline);
    float outlineHeight = outline.getBounds().getHeight();
    // A sample without an outline, such as one of spaces only, counts as 7 tall, which avoids a
    // division by zero.
    if (outlineHeight == 0.0f)
        outlineHeight = 7.0f;
    return height * 15.0f / outlineHeight;
}

} // namespace

int luaCreateFont(lua_State* L)
{
    if (lua_gettop(L) == 0)
    {
        auto* value = static_cast<LuaFontValue*>(lua_newuserdata(L, sizeof(LuaFontValue)));
        // Nulled before the metatable is attached, as free_font deletes whatever pointer it finds.
        value->font = nullptr;
        luaL_getmetatable(L, fontType);
        lua_setmetatable(L, -2);
        value->font = new juce::Font();
        return 1;
    }
    const char* faceName = nullptr;
    // Tests the type and not convertibility, so the string "2" is a typeface name and not the
    // second placeholder.
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        const double face = lua_tonumber(L, 1);
        // Written as a negated range so that NaN fails too; 3.7 passes and is cut to 3.
        if (!(face >= 1.0 && face < 4.0))
            return luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
        faceName = placeholderFaces[static_cast<int>(face) - 1];
    }
    else
        faceName = luaL_checkstring(L, 1);
    const lua_Number style = std::trunc(luaL_optnumber(L, 2, 0));
    if (!(style >= 0.0 && style < 8.0))
        return luaL_argerror(L, 2, "expected a combination of style flags 0, 1, 2 and 4");
    double height = luaL_optnumber(L, 3, 15.0);
    const char* sample = luaL_optstring(L, 4, nullptr);
    double kerning = luaL_optnumber(L, 5, 0.0);
    // The framework holds heights to its own limits; what is no number at all takes the default.
    if (!std::isfinite(height))
        height = 15.0;
    if (!std::isfinite(kerning))
        kerning = 0.0;
    auto* value = static_cast<LuaFontValue*>(lua_newuserdata(L, sizeof(LuaFontValue)));
    value->font = nullptr;
    luaL_getmetatable(L, fontType);
    lua_setmetatable(L, -2);
    // No Lua error may be raised from here on: the font is a C++ object.
    const juce::String face = juce::String::fromUTF8(faceName);
    const int flags = static_cast<int>(style);
    float fontHeight = static_cast<float>(height);
    if (sample != nullptr)
        fontHeight = calibrated_height(face, flags, fontHeight, sample);
    value->font = new juce::Font(face, fontHeight, flags);
    value->font->setExtraKerningFactor(static_cast<float>(kerning));
    return 1;
}

namespace
{
int free_font(lua_State* L)
{
    auto* value = static_cast<LuaFontValue*>(luaL_checkudata(L, 1, fontType));
    delete value->font;
    // Makes a repeated call delete null, which does nothing, and lets luaMeasureText reject the
    // value.
    value->font = nullptr;
    return 0;
}
} // namespace

int luaMeasureText(lua_State* L)
{
    size_t size = 0;
    const char* text = luaL_checklstring(L, 1, &size);
    const float width = static_cast<float>(luaL_checknumber(L, 2));
    const int justification = readJustification(L, 3);
    const juce::Font* font = checkLuaFont(L, 4);
    if (font == nullptr)
        return luaL_argerror(L, 4, "bad font");
    const bool withBounds = lua_toboolean(L, 5) != 0;
    float spacing = static_cast<float>(luaL_optnumber(L, 6, 0.0));
    if (!std::isfinite(spacing))
        spacing = 0.0f;
    lua_settop(L, 0);
    juce::GlyphArrangement layout;
    if (!PaintWithoutText::active())
        addScriptTextLayout(layout, *font, juce::String::fromUTF8(text, static_cast<int>(size)), 0.0f,
                            font->getAscent(), std::isfinite(width) ? width : 0.0f, justification, spacing);
    if (withBounds)
    {
        juce::Path outlines;
        layout.createPath(outlines);
        const juce::Rectangle<float> bounds = outlines.getBounds();
        lua_pushnumber(L, bounds.getX());
        lua_pushnumber(L, bounds.getY());
        lua_pushnumber(L, bounds.getWidth());
        lua_pushnumber(L, bounds.getHeight());
        return 4;
    }
    float right = 0.0f, bottom = 0.0f;
    bool any = false;
    for (const juce::PositionedGlyph& glyph : layout)
    {
        if (glyph.isWhitespace())
            continue;
        // The first visible glyph sets both maxima, so negative extents are not raised to 0.
        right = any ? std::max(right, glyph.getRight()) : glyph.getRight();
        bottom = any ? std::max(bottom, glyph.getBounds().getBottom()) : glyph.getBounds().getBottom();
        any = true;
    }
    const float lineSpacing = spacing > 0.0f ? spacing : font->getHeight();
    // Rounds the lowest glyph edge to whole lines: with spacing 20 and a bottom of 43, floor(2.15
    // + 0.5) gives 2 lines and a height of 40.
    const double lines = lineSpacing > 0.0f ? std::floor(bottom / lineSpacing + 0.5) : 0.0;
    lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(right)));
    lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(lines * lineSpacing)));
    return 2;
}

void openFontType(lua_State* L)
{
    if (luaL_newmetatable(L, fontType))
    {
        lua_pushcfunction(L, free_font);
        lua_setfield(L, -2, "__gc");
    }
    // luaL_newmetatable pushes the table whether it is new or found, so one pop balances both
    // cases.
    lua_pop(L, 1);
}

juce::Font* checkLuaFont(lua_State* L, int index)
{
    return static_cast<LuaFontValue*>(luaL_checkudata(L, index, fontType))->font;
}
