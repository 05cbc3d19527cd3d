/*
 * Draws the list of operations a script returns, each a table whose first element is a numeric
 * code. drawOperationsInPaint runs the list inside a protected call; drawOperations spreads one
 * table at a time over the Lua stack, and run_operation picks the drawing function, which reads
 * its arguments through Operation. DrawingTarget goes along with the graphics context, the
 * component and a count of saved graphics states, by which clipping is undone even after an error
 * cuts the list short. Text is rendered to alpha masks kept in the component's cache, and a flag
 * per thread can leave text out.
 */
#include "ui/lua_component_drawing.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ui/bitmap.h"
#include "ui/lua_component.h"
#include "ui/lua_font.h"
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
// Coordinates and sizes are held to this, far beyond any window: the framework's fixed-point edge tables and
// its sums of them stay in range.
constexpr float maxCoordinate = 1048576.0f;

// The elements of one operation on the stack: element k at base + k - 1.
struct Operation
{
    lua_State* L;
    int base;
    // The operation's place in the script's list, counted from 1, for error messages.
    int position;

    // With base 4, element 1 is at stack index 4 and element 10 at 13. The index is valid up to
    // element 18, since drawOperations fills missing elements with nil.
    int at(int k) const { return base + k - 1; }
    int integer(int k) const
    {
        const auto limit = static_cast<int>(maxCoordinate);
        // Two values held to 1048576 add up to at most 2097152, so a position plus a size cannot
        // overflow an int.
        return std::clamp(toLuaInt(L, at(k)), -limit, limit);
    }
    float number(int k) const
    {
        return static_cast<float>(
            std::clamp(toLuaNumber(L, at(k)), -double(maxCoordinate), double(maxCoordinate)));
    }
    juce::Colour colour(int k) const
    {
        // Takes four elements in a row as red, green, blue and alpha. Each keeps its lowest eight
        // bits and is not clamped: 256 becomes 0 and -1 becomes 255.
        const auto channel = [this](int j) { return static_cast<uint8_t>(toLuaInt(L, at(j)) & 0xFF); };
        return juce::Colour(channel(k), channel(k + 1), channel(k + 2), channel(k + 3));
    }
    float optionalNumber(int k, float fallback) const
    {
        // Nil, which also stands for an element the script left out, gives the fallback, and so
        // does an infinite value or NaN. Something that is not a number raises a Lua error.
        if (lua_isnoneornil(L, at(k)))
            return fallback;
        const double value = luaL_checknumber(L, at(k));
        return std::isfinite(value) ? static_cast<float>(value) : fallback;
    }
    juce::Rectangle<float> area(int k) const
    {
        return {number(k), number(k + 1), number(k + 2), number(k + 3)};
    }
    // The image of a bitmap argument; `what` names the operation in the error for a bitmap without one.
    const juce::Image& image(int k, const char* what) const
    {
        const juce::Image* bitmap = checkLuaBitmap(L, at(k));
        // luaL_error does not return, so the reference handed out is to a valid image.
        if (bitmap == nullptr || !bitmap->isValid())
            luaL_error(L, "%s: invalid image provided at operation %d.", what, position);
        return *bitmap;
    }
};

// A dashed line takes no more steps than this: four times the widest window.
constexpr int maxDashSteps = 1 << 16;

// A number cut toward zero, held to a range every integer holds.
int32_t cut(float value)
{
    // The bound is 2 to the power 30, which a float holds exactly; the largest int32_t would round
    // up as a float and no longer fit when converted back. 12.9 gives 12 and -3.7 gives -3.
    return static_cast<int32_t>(std::clamp(value, -1073741824.0f, 1073741824.0f));
}

void save_state(DrawingTarget& target)
{
    target.graphics->saveState();
    // The count must follow each save, because after a Lua error it is the one record of how many
    // states are left to restore.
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
    // Drops the clip set at this level and starts again from the state below, so a second
    // rectangle replaces the first instead of being cut by it. This relies on drawOperations
    // having saved a state before the first operation.
    restore_state(target);
    save_state(target);
    target.graphics->reduceClipRegion(op.integer(2), op.integer(3), op.integer(4), op.integer(5));
}

void draw_line(juce::Graphics& g, const Operation& op)
{
    g.setColour(op.colour(6));
    g.drawLine(op.number(2), op.number(3), op.number(4), op.number(5), static_cast<float>(op.integer(10)));
}

// The four bars do not overlap, so a translucent colour is not doubled at the corners. For a 100
// by 50 area at 0, 0 and thickness 2, the top bar covers y 0 to 2, the sides start at 2 and are 46
// high, and the bottom bar starts at 48.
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
    // Without the optional points the gradient runs straight down the left edge, from the top with
    // the colour at 6 to the bottom with the colour at 10.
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

void clip_to_bitmap(DrawingTarget& target, const Operation& op)
{
    // Read before any state is saved, since an invalid bitmap raises an error here.
    const juce::Image& image = op.image(2, "ReduceClippingArea");
    const int x = op.integer(3), y = op.integer(4);
    // Saved twice to match the two restores of code 10. A rectangle clip in between drops and
    // renews just the upper state, so the lower one still holds the clip from before and code 10
    // gets back to it.
    save_state(target);
    save_state(target);
    target.graphics->reduceClipRegion(
        image, juce::AffineTransform::translation(static_cast<float>(x), static_cast<float>(y)));
}

void exclude_rectangle(DrawingTarget& target, const Operation& op)
{
    const juce::Rectangle<float> r(static_cast<float>(op.integer(2)), static_cast<float>(op.integer(3)),
                                   static_cast<float>(op.integer(4)), static_cast<float>(op.integer(5)));
    const float corner = op.number(6);
    juce::Path path;
    // With the even-odd rule a point inside both shapes counts as outside: the path is the current
    // clip bounds with a hole where the rectangle lies. Where the rectangle reaches past those
    // bounds, the existing clip already keeps drawing out.
    path.setUsingNonZeroWinding(false);
    path.addRectangle(target.graphics->getClipBounds().toFloat());
    if (corner > 0.0f)
        path.addRoundedRectangle(r, corner);
    else
        path.addRectangle(r);
    save_state(target);
    save_state(target);
    target.graphics->reduceClipRegion(path);
}

// A pattern that does not advance along the line stops; so does one that would draw more than any window.
void draw_dashed(juce::Graphics& g, const Operation& op, bool down)
{
    // Draws pixel by pixel along x, or along y when `down`. From 0 with length 10, dash 3 and gap
    // 2, pixels 0 to 2 and 5 to 7 are set, while `remaining` goes 10, 7, 5, 2, 0.
    int p = down ? op.integer(3) : op.integer(2);
    const int fixed = down ? op.integer(2) : op.integer(3);
    const int dash = op.integer(9), gap = op.integer(10);
    int64_t remaining = op.integer(4);
    g.setColour(op.colour(5));
    int steps = 0;
    while (remaining > 0 && steps < maxDashSteps)
    {
        const int64_t before = remaining;
        for (int drawn = 0; dash > 0 && drawn < dash && remaining > 0; ++drawn, ++p, --remaining, ++steps)
            g.fillRect(down ? fixed : p, down ? p : fixed, 1, 1);
        p += gap;
        remaining -= gap;
        // A negative gap moves back. Dash 5 with gap -2 still gains 3 a round, but dash 3 with gap
        // -3 gains nothing and would loop without this test.
        if (remaining >= before)
            break;
        // The gap counts as a step too, so that a pattern with no dash also reaches the limit.
        ++steps;
    }
}

void draw_points(juce::Graphics& g, const Operation& op)
{
    lua_State* L = op.L;
    g.setColour(op.colour(3));
    if (!lua_istable(L, op.at(2)))
        return;
    const int count = static_cast<int>(lua_objlen(L, op.at(2)));
    // The list is flat, x and y in turn, and a lone last number is ignored: {10, 20, 30} sets the
    // one point 10, 20.
    for (int k = 1; k < count; k += 2)
    {
        lua_rawgeti(L, op.at(2), k);
        lua_rawgeti(L, op.at(2), k + 1);
        const int x = toLuaInt(L, -2), y = toLuaInt(L, -1);
        lua_pop(L, 2);
        g.fillRect(x, y, 1, 1);
    }
}

void draw_rounded_outline(DrawingTarget& target, const Operation& op)
{
    const float corner = op.number(11);
    // Without a corner the plain outline gives the same shape and needs no clip.
    if (corner <= 0.0f)
    {
        draw_outline(*target.graphics, op);
        return;
    }
    juce::Graphics& g = *target.graphics;
    const juce::Rectangle<float> r = op.area(2);
    const float t = op.number(10);
    // For thickness 4 and corner 10 on a 100 by 50 area, the hole is 92 by 42, set in by 4 on each
    // side, with a corner of 8.
    const float inner = std::max(corner - t / 2.0f, 0.0f);
    juce::Path path;
    path.setUsingNonZeroWinding(false);
    path.addRectangle(r);
    const juce::Rectangle<float> hole(r.getX() + t, r.getY() + t, r.getWidth() - 2 * t,
                                      r.getHeight() - 2 * t);
    if (inner > 0.0f)
        path.addRoundedRectangle(hole, inner);
    else
        path.addRectangle(hole);
    g.setColour(op.colour(6));
    // The ring comes from filling the whole rounded shape while the hole is clipped away. The
    // colour is read before the save, and the restore ends the clip with this operation.
    save_state(target);
    g.reduceClipRegion(path);
    g.fillRoundedRectangle(r, corner);
    restore_state(target);
}

// Arc angles the framework can walk: it steps a fixed angle from `from` to `to`, which never ends for a
// start too large to step from or a span of endless turns. Two turns draw all an arc can show.
struct ArcAngles
{
    float from, to;
};

ArcAngles walkable_angles(float from, float to)
{
    const double turn = 2.0 * juce::MathConstants<double>::pi;
    // Worked out in double, as the two floats may be large. From 0 to 100 is cut to a span of
    // about 12.566, which is two turns.
    const double span =
        std::clamp(static_cast<double>(to) - static_cast<double>(from), -2.0 * turn, 2.0 * turn);
    // Whole turns are taken off the start and the span is then added: 7 to 8 becomes about 0.717
    // to 1.717, the same arc.
    const double start = std::fmod(static_cast<double>(from), turn);
    return {static_cast<float>(start), static_cast<float>(start + span)};
}

void stroke_arc(juce::Graphics& g, const Operation& op, float thickness, float from, float to,
                juce::PathStrokeType::EndCapStyle ends)
{
    const juce::Rectangle<float> r = op.area(2);
    const ArcAngles angles = walkable_angles(from, to);
    juce::Path arc;
    // A stroke lies half on each side of its path, so the path is set in by half the thickness to
    // keep the stroke inside the area. A 40 by 40 area with thickness 4 gives an ellipse of 36 by
    // 36 at offset 2, 2.
    arc.addArc(r.getX() + thickness / 2, r.getY() + thickness / 2, r.getWidth() - thickness,
               r.getHeight() - thickness, angles.from, angles.to, true);
    g.setColour(op.colour(6));
    g.strokePath(arc, juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, ends));
}

void fill_rounded_gradient(juce::Graphics& g, const Operation& op)
{
    const juce::Rectangle<float> r = op.area(2);
    // The corner takes element 14, so the optional gradient points come one place later than in
    // fill_gradient.
    const float corner = op.number(14);
    const float x1 = op.optionalNumber(15, r.getX());
    const float y1 = op.optionalNumber(16, r.getY());
    const float x2 = op.optionalNumber(17, r.getX());
    const float y2 = op.optionalNumber(18, r.getBottom());
    g.setGradientFill(juce::ColourGradient(op.colour(6), x1, y1, op.colour(10), x2, y2, false));
    g.fillRoundedRectangle(r, corner);
}

void fill_pie(juce::Graphics& g, const Operation& op)
{
    const juce::Rectangle<float> r = op.area(2);
    const ArcAngles angles = walkable_angles(op.number(10), op.number(11));
    juce::Path pie;
    // The last argument is the share of the radius left empty in the middle; 0 makes a full wedge
    // down to the centre.
    pie.addPieSegment(r, angles.from, angles.to, 0.0f);
    g.setColour(op.colour(6));
    g.fillPath(pie);
}

void draw_image(juce::Graphics& g, const Operation& op, bool asMask)
{
    const juce::Image& image = op.image(2, asMask ? "FillImageAlpha" : "DrawImage");
    // As a mask, the image's alpha decides where the colour at 11 to 14 goes. Otherwise element 11
    // alone is an opacity from 0 to 255, so 128 draws at about half strength.
    if (asMask)
        g.setColour(op.colour(11));
    else
        g.setOpacity(static_cast<float>(op.integer(11)) * (1.0f / 255.0f));
    // Elements 3 to 6 are the target area and 7 to 10 the part of the image taken; the image is
    // scaled when their sizes differ.
    g.drawImage(image, op.integer(3), op.integer(4), op.integer(5), op.integer(6), op.integer(7),
                op.integer(8), op.integer(9), op.integer(10), asMask);
}

// Holds borrowed pointers: the text and the key point into Lua strings, which stay valid while the
// operation's elements are on the stack. Nothing in it needs a destructor, so an error raised
// halfway through read_text may unwind past it.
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
    // A value that is neither a string nor a number is taken as empty text, which draw_text skips.
    // A number is turned into a string in its stack slot, so the script's own table keeps the
    // number.
    const int textType = lua_type(L, op.at(9));
    request.text = textType == LUA_TSTRING || textType == LUA_TNUMBER
                       ? lua_tolstring(L, op.at(9), &request.textSize)
                       : "";
    request.justification = readJustification(L, op.at(10));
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
    const juce::Font& font = *request.font;
    // The baseline is the font's ascent rounded up to a whole pixel, so that a first line's ascent
    // fits below the mask's top edge.
    addScriptTextLayout(layout, font, text, originX, std::ceil(font.getAscent()), request.width,
                        request.justification, request.lineHeight);
}

// The text as an alpha mask, or an invalid image when it covers no pixel.
juce::Image render_text(const TextRequest& request)
{
    const juce::String text = juce::String::fromUTF8(request.text, static_cast<int>(request.textSize));
    juce::GlyphArrangement layout;
    add_text_layout(layout, request, text, 0.0f);
    // A strength of exactly -1 adds the shifted copy to the layout itself: both are drawn in one
    // pass, and the overlay further down is skipped since it needs a strength above 0.
    if (request.boldAlpha == -1.0f && request.boldOffset >= 0.0f)
        add_text_layout(layout, request, text, request.boldOffset);
    const juce::Rectangle<float> bounds = layout.getBoundingBox(0, -1, true);
    if (bounds.getWidth() < 1.0f || bounds.getHeight() < 1.0f)
        return {};
    // The mask starts at the text's origin and not at its leftmost pixel, so its width is the
    // right edge plus the offset. A right edge of 50.2 and an offset of 1 give 51.7, cut to 51
    // pixels.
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
    // With the defaults, offset 0 and strength 1, the second pass falls exactly on the first and
    // makes soft edges heavier: a pixel covered by half ends at 0.75. A strength of 0 or a
    // negative offset leaves this pass out.
    if (request.boldAlpha > 0.0f && request.boldOffset >= 0.0f)
    {
        g.setColour(juce::Colours::black.withAlpha(std::min(request.boldAlpha, 1.0f)));
        layout.draw(g, juce::AffineTransform::translation(request.boldOffset, 0.0f));
    }
    return mask;
}

void draw_mask(juce::Graphics& g, const TextRequest& request, const juce::Image& mask)
{
    // The colour is applied here, so one cached mask serves the same text in different colours.
    g.setColour(request.colour);
    g.drawImageAt(mask, request.x, request.y, true);
}

void draw_text(DrawingTarget& target, const TextRequest& request)
{
    // Returns before the cache is touched, so a paint without text neither makes nor drops an
    // entry.
    if (request.textSize == 0 || PaintWithoutText::active())
        return;
    auto& cache = target.component->textImageCache();
    // The text itself, the colour and the bold strength are not part of the key. A script that
    // changes the text or the strength under the same name must ask for a refresh, or the old mask
    // is drawn again.
    LuaComponent::TextImageKey key{std::string(request.key, request.keySize),
                                   cut(request.width),
                                   cut(request.lineHeight),
                                   request.justification,
                                   request.font,
                                   cut(request.boldOffset)};
    // Must be worked out before `cache[key]` adds an entry. Once 4096 masks are kept, a known key
    // goes on using its entry while a new one is drawn without being stored.
    const bool cached = request.keySize > 0 && (cache.size() < maxCachedTexts || cache.count(key) > 0);
    if (cached)
    {
        juce::Image& entry = cache[key];
        if (entry.isValid() && !request.refresh)
        {
            draw_mask(*target.graphics, request, entry);
            return;
        }
        // Dropped before rendering, so that if no new mask results the entry is invalid and the
        // next paint tries again instead of showing the old text.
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
        // Undoes the two saves that codes 20 and 30 make. Extra uses do no harm to the paint's own
        // state, because restore_state stops at a count of 0.
        restore_state(target);
        restore_state(target);
        break;
    case 20:
        clip_to_bitmap(target, op);
        break;
    case 30:
        exclude_rectangle(target, op);
        break;
    case 100:
        draw_line(g, op);
        break;
    case 110:
    case 120:
        // Code 110 runs to the right, code 120 down.
        draw_dashed(g, op, op.integer(1) == 120);
        break;
    case 150:
        g.setColour(op.colour(4));
        g.fillRect(op.integer(2), op.integer(3), 1, 1);
        break;
    case 160:
        draw_points(g, op);
        break;
    case 200:
        draw_outline(g, op);
        break;
    case 210:
        draw_rounded_outline(target, op);
        break;
    case 220:
        // Here the angles come first and the thickness last; code 500 has the thickness first, at
        // element 10.
        stroke_arc(g, op, op.number(12), op.number(10), op.number(11), juce::PathStrokeType::butt);
        break;
    case 261:
        fill_rounded_gradient(g, op);
        break;
    case 270:
        fill_pie(g, op);
        break;
    case 300:
        draw_image(g, op, false);
        break;
    case 310:
        draw_image(g, op, true);
        break;
    case 500:
        stroke_arc(g, op, op.number(10), op.number(11), op.number(12), juce::PathStrokeType::rounded);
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
        // read_text has fetched and checked each argument before draw_text creates strings, images
        // and layouts, which a Lua error would leave behind without cleaning up.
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

namespace
{
// One flag per thread, so a paint that leaves text out does not silence drawing on another thread.
thread_local bool paintingWithoutText = false;
} // namespace

// Keeps the earlier value for the destructor, so objects may be nested: an inner one made with
// false turns text on for its own lifetime and then gives the outer setting back.
PaintWithoutText::PaintWithoutText(bool withoutText) : previous_(paintingWithoutText)
{
    paintingWithoutText = withoutText;
}

PaintWithoutText::~PaintWithoutText()
{
    paintingWithoutText = previous_;
}

bool PaintWithoutText::active()
{
    return paintingWithoutText;
}

int readJustification(lua_State* L, int index)
{
    const lua_Integer value = luaL_checkinteger(L, index);
    // The limits matter beyond the message: addScriptTextLayout uses the value minus 1 as an index
    // into a table of three.
    if (value < 1 || value > 3)
        luaL_argerror(L, index, "expected justification integer 1, 2 or 3");
    return static_cast<int>(value);
}

void addScriptTextLayout(juce::GlyphArrangement& layout, const juce::Font& font, const juce::String& text,
                         float x, float baseline, float width, int justification, float lineSpacing)
{
    static const juce::Justification justifications[] = {
        juce::Justification::left, juce::Justification::horizontallyCentred, juce::Justification::right};
    // The framework adds its leading to the font height; scripts give the whole line spacing.
    const float leading = lineSpacing > 0.0f ? lineSpacing - font.getHeight() : 0.0f;
    layout.addJustifiedText(font, text, x, baseline, width, justifications[justification - 1], leading);
}

void drawOperations(lua_State* L, int listIndex, DrawingTarget& target)
{
    // Made absolute, because the pushes below would shift what a negative index refers to. With
    // five values on the stack, -1 becomes 5.
    if (listIndex < 0)
        listIndex = lua_gettop(L) + listIndex + 1;
    // Gives the list a state of its own, which the rectangle clip replaces. A list that is not a
    // table draws nothing and raises no error.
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
                // Fills the slots up to the limit: a table of 5 elements leaves nil in 6 to 18, so
                // a drawing function can read its optional elements without asking how many there
                // are.
                for (int k = 1; k <= maxOperationElements; ++k)
                    k <= elements ? lua_rawgeti(L, top + 1, k) : lua_pushnil(L);
                // The operation's table sits at top + 1 and its first element at top + 2, hence
                // the base.
                run_operation(target, Operation{L, top + 2, position});
            }
            // Removes the table and its elements, so the stack does not grow with the length of
            // the list.
            lua_settop(L, top);
        }
    }
    restore_state(target);
}

bool drawOperationsProtected(lua_State* L, int listIndex, LuaComponent& component, juce::Graphics& g)
{
    if (listIndex < 0)
        listIndex = lua_gettop(L) + listIndex + 1;
    // Lives outside the protected call, so the count of saved states is still there after a Lua
    // error has jumped out of the drawing code.
    DrawingTarget target{&component, &g, 0};
    lua_pushcfunction(L, draw_protected);
    lua_pushvalue(L, listIndex);
    lua_pushlightuserdata(L, &target);
    const bool drawn = lua_pcall(L, 2, 0, 0) == 0;
    // Clears what an error or an unmatched clip left saved. A list with code 20 and no code 10
    // reaches a count of 3, drawOperations takes off one, and this loop the other two.
    while (target.savedStates > 0)
        restore_state(target);
    // On false the error value is still on top of the stack, for the caller to read and pop; on
    // true the stack is as it was before.
    return drawn;
}

std::string drawOperationsInPaint(lua_State* L, int listIndex, LuaComponent& component, juce::Graphics& g)
{
    if (drawOperationsProtected(L, listIndex, component, g))
        return {};
    const char* text = lua_tostring(L, -1);
    // Copied before the pop, since Lua may free the string once it is off the stack. Operations
    // drawn before the failing one stay in the picture.
    std::string message = text ? text : "";
    lua_pop(L, 1);
    return message;
}
