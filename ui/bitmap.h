// Bitmaps of GUI scripts: Lua values of the type "LuaComponent.bitmap" holding one framework image, the
// `platformGUI` entries that make, load, save, crop and cache them, and their methods. A bitmap put into the
// process-wide cache lives until the process ends and may be shared by every editor; any other belongs to
// its one Lua value. Each editor keeps its own set of the bitmaps it may draw into (its editable set).
#pragma once

namespace juce
{
class Image;
}
struct lua_State;

// Adds the bitmap entries to the `platformGUI` table at the top of the stack and registers the metatable.
void openBitmaps(lua_State* L);

// The image of the bitmap value at `index` (Lua's argument error for another value); null when the value
// holds none.
juce::Image* checkLuaBitmap(lua_State* L, int index);

// A new bitmap value holding (sharing the pixels of) `image`, entered in the calling editor's editable set
// when `editable`.
void pushNewLuaBitmap(lua_State* L, const juce::Image& image, bool editable);

// Whether `image` is in the editable set of the editor that owns `L`.
bool isEditableBitmap(lua_State* L, const juce::Image* image);

// Width and height a script may ask for: at least 1 and no larger than a working image of the editor can be.
bool isBitmapSizeAllowed(double width, double height);
