#include "ui/lua_component_drawing.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/lua_component.h"
#include "ui/platform_gui.h"

// Lua errors unwind with longjmp: every operation reads all its arguments (which may raise) before it makes
// any framework object, and the drawing itself never calls back into Lua.
namespace
{
// The longest operation has 18 elements; more are never read.
constexpr int maxOperationElements = 18;
// A script may name as many cached texts as it likes; past this many, texts are drawn uncached.
constexpr size_t maxCachedTexts = 4096;
// A text mask larger than this is cut: the editor's window is far smaller.
constexpr int maxTextImageSide = 4096;

// The elements of one operation on the stack: element k at base + k - 1.
struct Operation
{
    lua_State* L;
    int base;

    int at(int k) const { return base + k - 1; }
    int integer(int k) const { return toLuaInt(L, at(k)); }
    float number(int k) const { return static_cast<float>(toLuaNumber(L, at(k))); }
    juce::Colour colour(int k) const
    {
        return juce::Colour(
            static_cast<uint8_t>(integer(k) & 0xFF), static_cast<uint8_t>(integer(k + 1) & 0xFF),
            static_cast<uint8_t>(integer(k + 2) & 0xFF), static_cast<uint8_t>(integer(k + 3) & 0xFF));
    }
    float optionalNumber(int k, float fallback) const
    {
        if (lua_isnoneornil(L, at(k)))
            return fallback;
        const double value = luaL_checknumber(L, at(k));
        return std::isfinite(value) ? static_cast<float>(value) : fallback;
    }
    juce::Rectangle<float> area(int k) const
    {
        return {number(k), number(k + 1), number(k + 2), number(k + 3)};
    }
};

// A number cut toward zero, held to a range every integer holds.
int32_t cut(float value)
{
    return static_cast<int32_t>(std::clamp(value, -1073741824.0f, 1073741824.0f));
}

void save_state(DrawingTarget& target)
{
    target.graphics->saveState();
    ++target.savedStates;
}

// Never below what the list itself saved: the paint's own state is not the script's to drop.
void restore_state(DrawingTarget& target)
{
    if (target.savedStates == 0)
        return;
    target.graphics->restoreState();
    --target.savedStates;
}

void clip_to_rectangle(DrawingTarget& target, const Operation& op)
{
    restore_state(target);
    save_state(target);
    target.graphics->reduceClipRegion(op.integer(2), op.integer(3), op.integer(4), op.integer(5));
}

void draw_line(juce::Graphics& g, const Operation& op)
{
    g.setColour(op.colour(6));
    g.drawLine(op.number(2), op.number(3), op.number(4), op.number(5), static_cast<float>(op.integer(10)));
}

void draw_outline(juce::Graphics& g, const Operation& op)
{
    const juce::Rectangle<float> r = op.area(2);
    const float t = op.number(10);
    g.setColour(op.colour(6));
    g.fillRect(r.getX(), r.getY(), r.getWidth(), t);
    g.fillRect(r.getX(), r.getY() + t, t, r.getHeight() - 2 * t);
    g.fillRect(r.getRight() - t, r.getY() + t, t, r.getHeight() - 2 * t);
    g.fillRect(r.getX(), r.getBottom() - t, r.getWidth(), t);
}

void fill_gradient(juce::Graphics& g, const Operation& op)
{
    const juce::Rectangle<float> r = op.area(2);
    const float x1 = op.optionalNumber(14, r.getX());
    const float y1 = op.optionalNumber(15, r.getY());
    const float x2 = op.optionalNumber(16, r.getX());
    const float y2 = op.optionalNumber(17, r.getBottom());
    g.setGradientFill(juce::ColourGradient(op.colour(6), x1, y1, op.colour(10), x2, y2, false));
    g.fillRect(r);
}

void fill_rounded(juce::Graphics& g, const Operation& op)
{
    const float corner = op.number(10);
    g.setColour(op.colour(6));
    if (corner <= 0.0f)
        g.fillRect(op.area(2));
    else
        g.fillRoundedRectangle(op.area(2), corner);
}

// 1 left, 2 centred, 3 right.
int read_justification(lua_State* L, int index)
{
    const lua_Integer value = luaL_checkinteger(L, index);
    if (value < 1 || value > 3)
        luaL_argerror(L, index, "expected justification integer 1, 2 or 3");
    return static_cast<int>(value);
}

struct TextRequest
{
    int x, y;
    float width;
    juce::Colour colour;
    const char* text;
    size_t textSize;
    int justification;
    const juce::Font* font;
    float lineHeight, boldOffset, boldAlpha;
    const char* key;
    size_t keySize;
    bool refresh;
};

TextRequest read_text(const Operation& op)
{
    lua_State* L = op.L;
    TextRequest request{};
    request.x = op.integer(2);
    request.y = op.integer(3);
    request.width = op.number(4);
    request.colour = op.colour(5);
    const int textType = lua_type(L, op.at(9));
    request.text = textType == LUA_TSTRING || textType == LUA_TNUMBER
                       ? lua_tolstring(L, op.at(9), &request.textSize)
                       : "";
    request.justification = read_justification(L, op.at(10));
    request.font = checkLuaFont(L, op.at(11));
    request.lineHeight = op.optionalNumber(12, 0.0f);
    request.boldOffset = op.optionalNumber(13, 0.0f);
    request.boldAlpha = op.optionalNumber(14, 1.0f);
    request.key = luaL_optlstring(L, op.at(15), "", &request.keySize);
    request.refresh = lua_toboolean(L, op.at(16)) != 0;
    return request;
}

void add_text_layout(juce::GlyphArrangement& layout, const TextRequest& request, const juce::String& text,
                     float originX)
{
    static const juce::Justification justifications[] = {
        juce::Justification::left, juce::Justification::horizontallyCentred, juce::Justification::right};
    const juce::Font& font = *request.font;
    // The framework adds its leading to the font height; the script gives the whole line spacing.
    const float leading = request.lineHeight > 0.0f ? request.lineHeight - font.getHeight() : 0.0f;
    layout.addJustifiedText(font, text, originX, std::ceil(font.getAscent()), request.width,
                            justifications[request.justification - 1], leading);
}

// The text as an alpha mask, or an invalid image when it covers no pixel.
juce::Image render_text(const TextRequest& request)
{
    const juce::String text = juce::String::fromUTF8(request.text, static_cast<int>(request.textSize));
    juce::GlyphArrangement layout;
    add_text_layout(layout, request, text, 0.0f);
    if (request.boldAlpha == -1.0f && request.boldOffset >= 0.0f)
        add_text_layout(layout, request, text, request.boldOffset);
    const juce::Rectangle<float> bounds = layout.getBoundingBox(0, -1, true);
    if (bounds.getWidth() < 1.0f || bounds.getHeight() < 1.0f)
        return {};
    const int width = static_cast<int>(
        std::min(request.boldOffset + bounds.getRight() + 0.5f, static_cast<float>(maxTextImageSide)));
    const int height =
        static_cast<int>(std::min(1.5f + bounds.getBottom(), static_cast<float>(maxTextImageSide)));
    if (width < 1 || height < 1)
        return {};
    juce::Image mask(juce::Image::SingleChannel, width, height, true);
    juce::Graphics g(mask);
    g.setColour(juce::Colours::black);
    layout.draw(g);
    if (request.boldAlpha > 0.0f && request.boldOffset >= 0.0f)
    {
        g.setColour(juce::Colours::black.withAlpha(std::min(request.boldAlpha, 1.0f)));
        layout.draw(g, juce::AffineTransform::translation(request.boldOffset, 0.0f));
    }
    return mask;
}

void draw_mask(juce::Graphics& g, const TextRequest& request, const juce::Image& mask)
{
    g.setColour(request.colour);
    g.drawImageAt(mask, request.x, request.y, true);
}

void draw_text(DrawingTarget& target, const TextRequest& request)
{
    if (request.textSize == 0)
        return;
    auto& cache = target.component->textImageCache();
    LuaComponent::TextImageKey key{std::string(request.key, request.keySize),
                                   cut(request.width),
                                   cut(request.lineHeight),
                                   request.justification,
                                   request.font,
                                   cut(request.boldOffset)};
    const bool cached = request.keySize > 0 && (cache.size() < maxCachedTexts || cache.count(key) > 0);
    if (cached)
    {
        juce::Image& entry = cache[key];
        if (entry.isValid() && !request.refresh)
        {
            draw_mask(*target.graphics, request, entry);
            return;
        }
        entry = juce::Image();
    }
    if (request.font == nullptr)
        return;
    const juce::Image mask = render_text(request);
    if (!mask.isValid())
        return;
    if (cached)
        cache[key] = mask;
    draw_mask(*target.graphics, request, mask);
}

void run_operation(DrawingTarget& target, const Operation& op)
{
    juce::Graphics& g = *target.graphics;
    switch (op.integer(1))
    {
    case 0:
        clip_to_rectangle(target, op);
        break;
    case 10:
        restore_state(target);
        restore_state(target);
        break;
    case 100:
        draw_line(g, op);
        break;
    case 150:
        g.setColour(op.colour(4));
        g.fillRect(op.integer(2), op.integer(3), 1, 1);
        break;
    case 200:
        draw_outline(g, op);
        break;
    case 250:
        g.setColour(op.colour(6));
        g.fillRect(op.area(2));
        break;
    case 251:
        fill_gradient(g, op);
        break;
    case 260:
        fill_rounded(g, op);
        break;
    case 410:
        draw_text(target, read_text(op));
        break;
    default:
        break;
    }
}

// Arguments: the list, the target.
int draw_protected(lua_State* L)
{
    drawOperations(L, 1, *static_cast<DrawingTarget*>(lua_touserdata(L, 2)));
    return 0;
}
} // namespace

void drawOperations(lua_State* L, int listIndex, DrawingTarget& target)
{
    if (listIndex < 0)
        listIndex = lua_gettop(L) + listIndex + 1;
    save_state(target);
    if (lua_istable(L, listIndex))
    {
        luaL_checkstack(L, maxOperationElements + 2, "drawing operation");
        const int count = static_cast<int>(lua_objlen(L, listIndex));
        for (int position = 1; position <= count; ++position)
        {
            const int top = lua_gettop(L);
            lua_rawgeti(L, listIndex, position);
            if (lua_istable(L, -1))
            {
                const int elements = std::min(static_cast<int>(lua_objlen(L, -1)), maxOperationElements);
                for (int k = 1; k <= maxOperationElements; ++k)
                    k <= elements ? lua_rawgeti(L, top + 1, k) : lua_pushnil(L);
                run_operation(target, Operation{L, top + 2});
            }
            lua_settop(L, top);
        }
    }
    restore_state(target);
}

std::string drawOperationsInPaint(lua_State* L, int listIndex, LuaComponent& component, juce::Graphics& g)
{
    if (listIndex < 0)
        listIndex = lua_gettop(L) + listIndex + 1;
    DrawingTarget target{&component, &g, 0};
    std::string message;
    lua_pushcfunction(L, draw_protected);
    lua_pushvalue(L, listIndex);
    lua_pushlightuserdata(L, &target);
    if (lua_pcall(L, 2, 0, 0) != 0)
    {
        const char* text = lua_tostring(L, -1);
        message = text ? text : "";
        lua_pop(L, 1);
    }
    while (target.savedStates > 0)
        restore_state(target);
    return message;
}
