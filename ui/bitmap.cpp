/*
 * Implements the bitmap values of GUI scripts as Lua userdata pointing to a juce::Image on the
 * heap. New images enter through pushNewLuaBitmap, which gives the value its own image; cached
 * ones through push_shared, which points to an image the cache keeps. Methods reach the image
 * through checkLuaBitmap, and collect deletes it unless the cache has it. An editor's right to
 * draw is looked up by the address of the juce::Image object, so that entry has to go before the
 * image does. The cache is shared between editors and used under its lock.
 */
#include "ui/bitmap.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "scripting/lua_host/lua_state.h"
#include "ui/bitmap_png.h"
#include "ui/lua_component.h"
#include "ui/platform_gui.h"
#include "ui/replace_file.h"

namespace
{
const char bitmapType[] = "LuaComponent.bitmap";

// Larger than any window or working image the editor makes, and small enough to allocate.
constexpr double maxBitmapSide = 16384.0;
constexpr double maxBitmapPixels = 64.0 * 1024.0 * 1024.0;

// Holds a raw pointer because Lua frees the userdata block without running C++ destructors;
// collect does the deleting. Null means that the image is not set yet or already released.
struct LuaBitmapValue
{
    juce::Image* image;
};

// Shared by every editor of the process. No fork takes its lock: a forked child shows no editor.
struct BitmapCache
{
    // Not recursive, so no Lua call that allocates may run while it is held: a garbage collection
    // could enter collect, which takes the same lock.
    std::mutex lock;
    // A null image is a valid entry: a script may cache nil under a key, which differs from an
    // absent key.
    std::map<std::string, juce::Image*> bitmaps;
    // The images that collect must not delete. Nothing is taken out, even when a key gets another
    // image, because values in several editors may still point to the old one.
    std::set<const juce::Image*> cached;
    // Whether the image was editable for the editor that last cached it; get_cached_bitmap passes
    // this on to the editor that asks.
    std::map<const juce::Image*, bool> editable;
    std::map<std::string, std::string> texts;
};

// Created on first use and never destroyed, so a Lua state that closes during process exit can
// still take the lock in collect.
BitmapCache& bitmap_cache()
{
    static BitmapCache* cache = new BitmapCache();
    return *cache;
}

const char* format_name(const juce::Image& image)
{
    switch (image.getFormat())
    {
    case juce::Image::SingleChannel:
        return "single";
    case juce::Image::RGB:
        return "rgb";
    default:
        return "rgba";
    }
}

int bytes_per_pixel(juce::Image::PixelFormat format)
{
    return format == juce::Image::SingleChannel ? 1 : format == juce::Image::RGB ? 3 : 4;
}

// Keys and texts end at their first zero byte.
std::string key_text(lua_State* L, int index)
{
    return std::string(luaL_checkstring(L, index));
}

// A bitmap value that holds an image: Lua's argument error for a freed one.
juce::Image& check_image(lua_State* L, int index)
{
    juce::Image* image = checkLuaBitmap(L, index);
    // Does not return, so the reference below is never made from null.
    if (image == nullptr)
        luaL_argerror(L, index, "bitmap holds no image");
    return *image;
}

int create_bitmap(lua_State* L)
{
    // Runs parallel to pixelFormats: the index found here picks the entry there, so both must keep
    // the same order. The null ends the list for luaL_checkoption.
    static const char* const formats[] = {"single", "rgb", "rgba", nullptr};
    static const juce::Image::PixelFormat pixelFormats[] = {juce::Image::SingleChannel, juce::Image::RGB,
                                                            juce::Image::ARGB};
    LuaComponent* component = getGUIOfLuaState(L);
    const lua_Number width = luaL_checknumber(L, 1);
    const lua_Number height = luaL_checknumber(L, 2);
    const int formatIndex = luaL_checkoption(L, 3, nullptr, formats);
    size_t dataSize = 0;
    const char* data = luaL_optlstring(L, 4, nullptr, &dataSize);
    const juce::Image::PixelFormat format = pixelFormats[formatIndex];
    const int bpp = bytes_per_pixel(format);
    const int w = toLuaInt(L, 1);
    const int h = toLuaInt(L, 2);
    // Tests the numbers as the script gave them, not the converted ints, so a huge value or NaN is
    // refused before a byte count is computed.
    if (!isBitmapSizeAllowed(width, height))
        return luaL_error(L, "createBitmap(%d, %d, %s): JUCE could not create bitmap.\n", w, h,
                          formats[formatIndex]);
    // For 10 by 4 pixels in "rgb" this is 120.
    const size_t expected = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp);
    if (data != nullptr && dataSize != expected)
        return luaL_error(L, "Data size is %d, expected %d (width * height * %d byte per pixel)",
                          static_cast<int>(std::min<size_t>(dataSize, INT32_MAX)), static_cast<int>(expected),
                          bpp);
    // The image starts zeroed, which is what the script gets when it passes no data.
    pushNewLuaBitmap(L, juce::Image(format, w, h, true), true);
    juce::Image& image = *checkLuaBitmap(L, -1);
    if (data != nullptr)
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(bpp);
        for (int y = 0; y < h; ++y)
        {
            const char* row = data + rowBytes * static_cast<size_t>(y);
            // Asked for row by row, because lines in memory may be padded beyond rowBytes while
            // the script's rows follow each other without gaps.
            uint8_t* line = pixels.getLinePointer(y);
            if (format != juce::Image::ARGB)
                std::memcpy(line, row, rowBytes);
            else
                // Red, green, blue, alpha in the data; blue, green, red, alpha in memory.
                for (int x = 0; x < w; ++x, row += 4, line += 4)
                {
                    line[0] = static_cast<uint8_t>(row[2]);
                    line[1] = static_cast<uint8_t>(row[1]);
                    line[2] = static_cast<uint8_t>(row[0]);
                    line[3] = static_cast<uint8_t>(row[3]);
                }
        }
    }
    (void)component;
    return 1;
}

// Lua errors unwind without running destructors: the streams are gone before an error is raised.
int load_png_file(lua_State* L)
{
    getGUIOfLuaState(L);
    const char* path = luaL_checkstring(L, 1);
    bool opened = false;
    juce::Image* decoded = nullptr;
    {
        const juce::File file(juce::String::fromUTF8(path));
        juce::FileInputStream stream(file);
        // POSIX systems let a directory be opened for reading, so it has to be ruled out
        // separately.
        opened = stream.openedOk() && !file.isDirectory();
        if (opened)
            decoded = new juce::Image(decodePNG(stream));
    }
    if (!opened)
        return luaL_error(L, "Could not open PNG file: %s", path);
    // Noted before the delete, since the error is raised only when the image is gone.
    const bool valid = decoded->isValid();
    if (valid)
        pushNewLuaBitmap(L, *decoded, false);
    // The new value shares the decoded pixels, so deleting this handle leaves them alive. Loaded
    // bitmaps are not editable; Clone gives an editable copy.
    delete decoded;
    if (!valid)
        return luaL_error(L, "PNG file %s is not valid.", path);
    return 1;
}

int load_png_string(lua_State* L)
{
    getGUIOfLuaState(L);
    size_t size = 0;
    const char* data = luaL_checklstring(L, 1, &size);
    juce::Image* decoded = nullptr;
    {
        // Reads the Lua string in place. It stays on the stack as argument 1, so Lua keeps it
        // alive meanwhile.
        juce::MemoryInputStream stream(data, size, false);
        decoded = new juce::Image(decodePNG(stream));
    }
    const bool valid = decoded->isValid();
    if (valid)
        pushNewLuaBitmap(L, *decoded, false);
    delete decoded;
    if (!valid)
        return luaL_error(L, "Provided PNG data is not valid.");
    return 1;
}

// Replaces the file: a save never leaves former content behind the image, and a file that cannot be
// written is a failure.
int save_png_file(lua_State* L)
{
    const juce::Image& image = check_image(L, 1);
    const juce::File file(juce::String::fromUTF8(luaL_checkstring(L, 2)));
    const bool saved =
        writeReplacingFile(file, [&image](juce::OutputStream& stream)
                           { return juce::PNGImageFormat().writeImageToStream(image, stream); });
    lua_pushboolean(L, saved);
    return 1;
}

// Byte 3 of a pixel is its alpha, which holds only for the ARGB format that crop_bitmap insists
// on. Any value above 0 counts as visible.
bool column_visible(const juce::Image::BitmapData& pixels, int x)
{
    for (int y = 0; y < pixels.height; ++y)
        if (pixels.getPixelPointer(x, y)[3] != 0)
            return true;
    return false;
}

bool row_visible(const juce::Image::BitmapData& pixels, int y)
{
    for (int x = 0; x < pixels.width; ++x)
        if (pixels.getPixelPointer(x, y)[3] != 0)
            return true;
    return false;
}

// Moves each edge inwards to the first visible pixel and returns the bitmap, left, top, width and
// height. With visible pixels in columns 2 to 5 and rows 1 to 3, the numbers are 2, 1, 4 and 3. A
// fully transparent bitmap gives no results.
int crop_bitmap(lua_State* L)
{
    getGUIOfLuaState(L);
    juce::Image& image = check_image(L, 1);
    if (image.getFormat() != juce::Image::ARGB)
        return luaL_error(L, "cropBitmap: bitmap must be in RGBA format.");
    int left = 0, right = 0, top = 0, bottom = 0;
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        while (left < pixels.width && !column_visible(pixels, left))
            ++left;
        if (left == pixels.width)
            return 0;
        right = pixels.width - 1;
        // Needs no bound, nor do the two loops below: the left edge stopped at a column with a
        // visible pixel, so each of them must meet one.
        while (!column_visible(pixels, right))
            --right;
        while (!row_visible(pixels, top))
            ++top;
        bottom = pixels.height - 1;
        while (!row_visible(pixels, bottom))
            --bottom;
    }
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    // With nothing to cut off, the caller gets the same value back, not a copy, and its editable
    // state is unchanged.
    if (width == image.getWidth() && height == image.getHeight())
        lua_pushvalue(L, 1);
    else
    {
        pushNewLuaBitmap(L, juce::Image(juce::Image::ARGB, width, height, true), true);
        juce::Graphics g(*checkLuaBitmap(L, -1));
        // The negative offsets move the source pixel at left, top to 0, 0 of the new image.
        g.drawImageAt(image, -left, -top);
    }
    lua_pushinteger(L, left);
    lua_pushinteger(L, top);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 5;
}

// A value for a cached bitmap: the cache keeps the image, the value only points to it.
void push_shared(lua_State* L, juce::Image* image, bool editable)
{
    auto* value = static_cast<LuaBitmapValue*>(lua_newuserdata(L, sizeof(LuaBitmapValue)));
    value->image = image;
    // The ordinary metatable, so collect runs for this value too; it finds the image in the cached
    // set and leaves it alone.
    luaL_getmetatable(L, bitmapType);
    lua_setmetatable(L, -2);
    if (editable)
        if (auto* component = static_cast<LuaComponent*>(getLuaStateOwner(L)))
            component->editableBitmaps().insert(image);
}

int add_cached_bitmap(lua_State* L)
{
    getGUIOfLuaState(L);
    const std::string key = key_text(L, 1);
    // Accepts nil but not a missing argument, so only an explicit nil stores an empty entry.
    luaL_checkany(L, 2);
    const bool hasText = !lua_isnoneornil(L, 3);
    const std::string text = hasText ? key_text(L, 3) : std::string();
    juce::Image* image = nullptr;
    if (!lua_isnil(L, 2))
        image = &check_image(L, 2);
    const bool editable = image != nullptr && isEditableBitmap(L, image);
    BitmapCache& cache = bitmap_cache();
    std::lock_guard<std::mutex> scope(cache.lock);
    if (image != nullptr)
    {
        // From here on the cache keeps the image: the value it came from no longer deletes it when
        // collected.
        cache.cached.insert(image);
        cache.editable[image] = editable;
    }
    cache.bitmaps[key] = image;
    // A call without text leaves a text stored earlier under this key as it is.
    if (hasText)
        cache.texts[key] = text;
    return 0;
}

// Returns nothing for an unknown key, otherwise the image or nil, the text or nil, and true. The
// true lets a script tell a cached nil from a key that was never added.
int get_cached_bitmap(lua_State* L)
{
    getGUIOfLuaState(L);
    const std::string key = key_text(L, 1);
    juce::Image* image = nullptr;
    bool hasText = false, editable = false;
    std::string text;
    {
        // Copies out all that is needed, so the lock is released before the pushes below, which
        // may start a garbage collection.
        BitmapCache& cache = bitmap_cache();
        std::lock_guard<std::mutex> scope(cache.lock);
        const auto found = cache.bitmaps.find(key);
        if (found == cache.bitmaps.end())
            return 0;
        image = found->second;
        const auto foundText = cache.texts.find(key);
        hasText = foundText != cache.texts.end();
        if (hasText)
            text = foundText->second;
        editable = image != nullptr && cache.editable[image];
    }
    if (image != nullptr)
        push_shared(L, image, editable);
    else
        lua_pushnil(L);
    if (hasText)
        lua_pushlstring(L, text.data(), text.size());
    else
        lua_pushnil(L);
    lua_pushboolean(L, 1);
    return 3;
}

int pixel_format(lua_State* L)
{
    lua_pushstring(L, format_name(check_image(L, 1)));
    return 1;
}

int width(lua_State* L)
{
    lua_pushinteger(L, check_image(L, 1).getWidth());
    return 1;
}

int height(lua_State* L)
{
    lua_pushinteger(L, check_image(L, 1).getHeight());
    return 1;
}

int editable(lua_State* L)
{
    getGUIOfLuaState(L);
    lua_pushboolean(L, isEditableBitmap(L, &check_image(L, 1)));
    return 1;
}

// createCopy duplicates the pixels; copying just the juce::Image would share them, and drawing
// into the clone would change the original. The clone is editable even when its source is not.
int clone(lua_State* L)
{
    getGUIOfLuaState(L);
    const juce::Image& image = check_image(L, 1);
    pushNewLuaBitmap(L, image.createCopy(), true);
    return 1;
}

// Refuses only RGB. A single-channel image counts as pure alpha with its byte at offset 0, which
// is why the callers choose between channel 3 and 0.
juce::Image& check_alpha_image(lua_State* L)
{
    getGUIOfLuaState(L);
    juce::Image& image = check_image(L, 1);
    if (image.getFormat() == juce::Image::RGB)
        luaL_error(L, "Image has no alpha channel.");
    return image;
}

int copy_alpha_channel(lua_State* L)
{
    const juce::Image& image = check_alpha_image(L);
    pushNewLuaBitmap(L, juce::Image(juce::Image::SingleChannel, image.getWidth(), image.getHeight(), true),
                     true);
    {
        const juce::Image::BitmapData source(image, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData target(*checkLuaBitmap(L, -1), juce::Image::BitmapData::writeOnly);
        const int channel = image.getFormat() == juce::Image::ARGB ? 3 : 0;
        for (int y = 0; y < source.height; ++y)
            for (int x = 0; x < source.width; ++x)
                *target.getPixelPointer(x, y) = source.getPixelPointer(x, y)[channel];
    }
    return 1;
}

int invert_alpha_channel(lua_State* L)
{
    juce::Image& image = check_alpha_image(L);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    const int channel = image.getFormat() == juce::Image::ARGB ? 3 : 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            uint8_t& level = pixels.getPixelPointer(x, y)[channel];
            // Turns 255 into 0 and 40 into 215.
            level = static_cast<uint8_t>(255 - level);
        }
    return 0;
}

int clear(lua_State* L)
{
    getGUIOfLuaState(L);
    juce::Image& image = check_image(L, 1);
    if (!isEditableBitmap(L, &image))
        return luaL_error(L, "image:Clear() can only be called on editable images.");
    image.clear(image.getBounds());
    return 0;
}

// Never raises: it also runs while the state closes.
int collect(lua_State* L)
{
    auto* value = static_cast<LuaBitmapValue*>(luaL_checkudata(L, 1, bitmapType));
    juce::Image* image = value->image;
    // Cleared first, so a second run does nothing. Scripts can reach __gc as a method, and after
    // such a call check_image reports the value as empty.
    value->image = nullptr;
    if (image == nullptr)
        return 0;
    {
        BitmapCache& cache = bitmap_cache();
        std::lock_guard<std::mutex> scope(cache.lock);
        if (cache.cached.count(image) > 0)
            return 0;
    }
    // The address must leave the editable set before the delete; a later image allocated at the
    // same address would otherwise count as editable.
    if (auto* component = static_cast<LuaComponent*>(getLuaStateOwner(L)))
        component->editableBitmaps().erase(image);
    delete image;
    return 0;
}

const luaL_Reg platformGUIBitmapFunctions[] = {
    {"createBitmap", create_bitmap},
    {"loadPNGFile", load_png_file},
    {"loadPNGString", load_png_string},
    {"savePNGFile", save_png_file},
    {"cropBitmap", crop_bitmap},
    {"addCachedBitmap", add_cached_bitmap},
    {"getCachedBitmap", get_cached_bitmap},
    {nullptr, nullptr},
};

const luaL_Reg bitmapMethods[] = {
    {"PixelFormat", pixel_format},
    {"Width", width},
    {"Height", height},
    {"Editable", editable},
    {"Clone", clone},
    {"CopyAlphaChannel", copy_alpha_channel},
    {"InvertAlphaChannel", invert_alpha_channel},
    {"Clear", clear},
    {"__gc", collect},
    {nullptr, nullptr},
};
} // namespace

void openBitmaps(lua_State* L)
{
    luaL_register(L, nullptr, platformGUIBitmapFunctions);
    // False when this state already has the metatable. It is pushed in either case, so the pop
    // below always matches.
    if (luaL_newmetatable(L, bitmapType))
    {
        // The metatable is its own __index, so image:Width() finds the methods in it.
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        luaL_register(L, nullptr, bitmapMethods);
    }
    lua_pop(L, 1);
}

juce::Image* checkLuaBitmap(lua_State* L, int index)
{
    return static_cast<LuaBitmapValue*>(luaL_checkudata(L, index, bitmapType))->image;
}

void pushNewLuaBitmap(lua_State* L, const juce::Image& image, bool editable)
{
    // The value exists before the image is copied into it: making it is what may raise.
    auto* value = static_cast<LuaBitmapValue*>(lua_newuserdata(L, sizeof(LuaBitmapValue)));
    // Set before the metatable is attached, so collect can never meet an uninitialised pointer.
    value->image = nullptr;
    luaL_getmetatable(L, bitmapType);
    lua_setmetatable(L, -2);
    value->image = new juce::Image(image);
    if (editable)
        if (auto* component = static_cast<LuaComponent*>(getLuaStateOwner(L)))
            component->editableBitmaps().insert(value->image);
}

// Looks for the address of the image object, not its pixels, so two images sharing pixels are
// separate entries. A state without an owner has no editable bitmaps.
bool isEditableBitmap(lua_State* L, const juce::Image* image)
{
    auto* component = static_cast<LuaComponent*>(getLuaStateOwner(L));
    return component != nullptr && component->editableBitmaps().count(image) > 0;
}

// Drops fractions first, so 0.9 counts as 0 and is refused. Side and area limits both apply: 16384
// by 4096 is exactly the 67108864 pixels allowed, 16384 by 4097 is too many. NaN fails every
// comparison and is refused too.
bool isBitmapSizeAllowed(double width, double height)
{
    const double w = std::trunc(width), h = std::trunc(height);
    return w >= 1.0 && h >= 1.0 && w <= maxBitmapSide && h <= maxBitmapSide && w * h <= maxBitmapPixels;
}
