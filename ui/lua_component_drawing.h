// The drawing operations a GUI script's `onPaint` returns: a Lua list of operations, each a table whose
// first element is the operation's code and whose further elements are its arguments, replayed on a
// graphics context. Codes the interpreter does not know are skipped.
#pragma once

#include <string>

namespace juce
{
class Font;
class GlyphArrangement;
class Graphics;
class String;
} // namespace juce
class LuaComponent;
struct lua_State;

struct DrawingTarget
{
    LuaComponent* component;
    juce::Graphics* graphics;
    // Graphics states saved and not yet restored by the list.
    int savedStates = 0;
};

// Marks a paint on the calling thread as one without text, for its scope: the fonts text needs are still
// being prepared by another thread. Texts are then neither drawn nor measured, a measure answering as for
// an empty text, so that the rest of the picture is painted at once.
class PaintWithoutText
{
public:
    explicit PaintWithoutText(bool withoutText);
    ~PaintWithoutText();
    PaintWithoutText(const PaintWithoutText&) = delete;
    PaintWithoutText& operator=(const PaintWithoutText&) = delete;

    // Whether the calling thread is inside such a paint.
    static bool active();

private:
    bool previous_;
};

// Replays the list at stack position `listIndex`. An operation with an argument of the wrong kind raises a
// Lua error; the caller then restores `target.savedStates` states.
void drawOperations(lua_State* L, int listIndex, DrawingTarget& target);

// drawOperations under a protected call: false with the error value pushed when an operation raised one,
// the graphics state then as it was given.
bool drawOperationsProtected(lua_State* L, int listIndex, LuaComponent& component, juce::Graphics& g);

// drawOperations for a paint: an error stops the list and keeps what was drawn, leaves the graphics state
// as the paint gave it and answers the message (empty when there was none).
std::string drawOperationsInPaint(lua_State* L, int listIndex, LuaComponent& component, juce::Graphics& g);

// A justification argument: 1 left, 2 centred, 3 right; Lua's argument error for anything else.
int readJustification(lua_State* L, int index);

// Lays `text` out as scripts see it: lines end at CR, LF or CR LF and wrap within `width`, justification as
// readJustification answers it, baselines `lineSpacing` apart when above 0, else the font height apart.
void addScriptTextLayout(juce::GlyphArrangement& layout, const juce::Font& font, const juce::String& text,
                         float x, float baseline, float width, int justification, float lineSpacing);
