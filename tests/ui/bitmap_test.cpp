/*
 * Tests the platformGUI bitmap functions by running Lua snippets inside a LuaComponent and, where
 * the text result is not enough, reading the pixels of the same bitmap from C++. A snippet stores
 * a bitmap in a Lua global; the test then pushes that global on the Lua stack, gets the
 * juce::Image with checkLuaBitmap and pops it again. Globals last from one snippet to the next
 * within a test. The bitmap cache is different: it is shared between components, so a stored key
 * outlives the editor that stored it.
 */
#include "lua_component_fixture.h"

#include <gmock/gmock.h>

#include "ui/bitmap.h"
#include "ui/platform_gui.h"

namespace
{
using ::testing::EndsWith;

class BitmapTest : public LuaComponentTest
{
protected:
    void SetUp() override { component_ = make(""); }

    // Gives back text in both cases, the returned value or the error message, so tests compare
    // failures in the same way as results.
    std::string lua(const std::string& code) { return run(*component_, code); }

    juce::File temp(const char* name)
    {
        return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    }

    std::unique_ptr<LuaComponent> component_;
};

TEST_F(BitmapTest, DataSizeAndBitmapSizeErrors)
{
    struct Case
    {
        const char* code;
        const char* message;
    };
    // The sizes are chosen around the limits: 2 * 2 * 4 needs 16 bytes and gets 15, 100000 *
    // 100000 * 4 is far beyond 32 bits, and 16384 * 16384 * 4 is 1073741824 bytes, which fits a
    // signed 32-bit integer and is refused all the same.
    const Case cases[] = {
        {"platformGUI.createBitmap(2, 2, 'rgba', string.rep('x', 15))",
         "Data size is 15, expected 16 (width * height * 4 byte per pixel)"},
        {"platformGUI.createBitmap(0, 2, 'rgb')", "createBitmap(0, 2, rgb): JUCE could not create bitmap.\n"},
        {"platformGUI.createBitmap(4, -1, 'single')",
         "createBitmap(4, -1, single): JUCE could not create bitmap.\n"},
        {"platformGUI.createBitmap(100000, 100000, 'rgba')",
         "createBitmap(100000, 100000, rgba): JUCE could not create bitmap.\n"},
        {"platformGUI.createBitmap(16384, 16384, 'rgba')",
         "createBitmap(16384, 16384, rgba): JUCE could not create bitmap.\n"},
        {"platformGUI.loadPNGString('not a png')", "Provided PNG data is not valid."},
        {"platformGUI.loadPNGFile('/nonexistent/x.png')", "Could not open PNG file: /nonexistent/x.png"},
        {"platformGUI.cropBitmap(platformGUI.createBitmap(2, 2, 'rgb'))",
         "cropBitmap: bitmap must be in RGBA format."},
        {"platformGUI.createBitmap(2, 2, 'rgb'):CopyAlphaChannel()", "Image has no alpha channel."},
        {"platformGUI.createBitmap(2, 2, 'rgb'):InvertAlphaChannel()", "Image has no alpha channel."},
        {"platformGUI.createBitmap(2, 2, 'cmyk')",
         "bad argument #3 to 'createBitmap' (invalid option 'cmyk')"},
        {"platformGUI.addCachedBitmap('k')", "bad argument #2 to 'addCachedBitmap' (value expected)"},
    };
    // Only the end is matched, since Lua can put the position of the error in front of the
    // message.
    for (const Case& c : cases)
        EXPECT_THAT(lua(c.code), EndsWith(c.message)) << c.code;
}

TEST_F(BitmapTest, DataIsStoredRowByRowInTheFormatsByteOrder)
{
    // For rgba the string gives red first, while the image keeps blue first: 10, 20, 30, 40 is
    // stored as 30, 20, 10, 40.
    lua("b = platformGUI.createBitmap(1, 1, 'rgba', string.char(10, 20, 30, 40))");
    EXPECT_EQ(lua("return b:PixelFormat()"), "rgba");
    EXPECT_EQ(lua("return b:Editable()"), "true");
    lua_State* L = component_->getLuaState();
    // Pushes the bitmap on the stack; each push in these tests is matched by a pop of the same
    // count.
    lua_getglobal(L, "b");
    {
        const juce::Image::BitmapData pixels(*checkLuaBitmap(L, -1), juce::Image::BitmapData::readOnly);
        const uint8_t* p = pixels.getPixelPointer(0, 0);
        EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{30, 20, 10, 40}))
            << "blue, green, red, alpha";
    }
    lua_pop(L, 1);

    // 3 * 2 pixels of 3 bytes, each byte holding its own index, so a colour shows which bytes it
    // came from.
    lua("local d = {} for i = 0, 17 do d[#d + 1] = string.char(i) end "
        "c = platformGUI.createBitmap(3, 2, 'rgb', table.concat(d))");
    lua_getglobal(L, "c");
    const juce::Image& rgb = *checkLuaBitmap(L, -1);
    // Unlike rgba, rgb bytes are stored as given. Row 1 starts at 1 * 3 * 3 = 9, so byte 9 is blue
    // and byte 11 is red.
    EXPECT_EQ(rgb.getPixelAt(0, 1), juce::Colour(11, 10, 9)) << "blue, green, red in memory";
    EXPECT_EQ(rgb.getPixelAt(2, 1), juce::Colour(17, 16, 15));
    lua_pop(L, 1);
    EXPECT_EQ(lua("return c:Width() .. 'x' .. c:Height()"), "3x2");
}

TEST_F(BitmapTest, PngRoundTripAndSavingReplacesTheFile)
{
    const juce::File file = temp("tw3_bitmap_test.png");
    // Longer than the PNG and not a PNG itself, so a save that appended to the file would show in
    // the first bytes.
    file.replaceWithText(std::string(5000, 'x'));
    // Six pixels: five opaque red, and the last one, at column 2 and row 1, fully transparent.
    lua("b = platformGUI.createBitmap(3, 2, 'rgba', string.rep(string.char(255, 0, 0, 255), 5) .. "
        "string.char(0, 0, 0, 0))");
    EXPECT_EQ(lua("return platformGUI.savePNGFile(b, '" + file.getFullPathName().toStdString() + "')"),
              "true");
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    ASSERT_GT(bytes.getSize(), 8u);
    EXPECT_EQ(std::memcmp(bytes.getData(), "\x89PNG", 4), 0) << "no former content before the image";

    lua("l = platformGUI.loadPNGFile('" + file.getFullPathName().toStdString() + "')");
    // The format rgba, the width 3 and the height 2 joined together, not a 32-bit format name.
    EXPECT_EQ(lua("return l:PixelFormat() .. l:Width() .. l:Height()"), "rgba32");
    EXPECT_EQ(lua("return l:Editable()"), "false");
    EXPECT_THAT(lua("l:Clear()"), EndsWith("image:Clear() can only be called on editable images."));
    // A loaded image is read-only; Clone is the way to a copy that can be changed.
    EXPECT_EQ(lua("return l:Clone():Editable()"), "true");
    lua_State* L = component_->getLuaState();
    lua_getglobal(L, "l");
    const juce::Image& loaded = *checkLuaBitmap(L, -1);
    EXPECT_EQ(loaded.getPixelAt(0, 0), juce::Colours::red);
    EXPECT_EQ(loaded.getPixelAt(2, 1).getAlpha(), 0);
    lua_pop(L, 1);

    lua("io.input('" + file.getFullPathName().toStdString() + "') s = io.read('*a') io.close()");
    EXPECT_EQ(lua("return platformGUI.loadPNGString(s):PixelFormat()"), "rgba");
    // A path that cannot be written gives false rather than a Lua error, unlike loading.
    EXPECT_EQ(lua("return platformGUI.savePNGFile(b, '/nonexistent/dir/x.png')"), "false");
    file.deleteFile();

    // Without an alpha channel the image is saved and loaded again as rgb.
    lua("g = platformGUI.createBitmap(2, 2, 'rgb', string.rep('\\128', 12))");
    EXPECT_EQ(lua("return platformGUI.savePNGFile(g, '" + file.getFullPathName().toStdString() + "')"),
              "true");
    EXPECT_EQ(
        lua("return platformGUI.loadPNGFile('" + file.getFullPathName().toStdString() + "'):PixelFormat()"),
        "rgb");
    // The path is the temporary folder itself, which exists but must be reported like a file that
    // cannot be opened.
    EXPECT_THAT(lua("return platformGUI.loadPNGFile('" + temp("").getFullPathName().toStdString() + "')"),
                ::testing::HasSubstr("Could not open PNG file"));
    file.deleteFile();
}

TEST_F(BitmapTest, CropFindsTheVisibleBox)
{
    // A bitmap created without data is fully transparent, so there is no box to find. The result
    // is no values at all, not nil, which is why select counts them.
    EXPECT_EQ(lua("return select('#', platformGUI.cropBitmap(platformGUI.createBitmap(10, 10, 'rgba')))"),
              "0");
    // One visible pixel at column 3, row 4.
    lua("local d = {} for i = 0, 99 do d[#d + 1] = i == 43 and '\\1\\2\\3\\4' or '\\0\\0\\0\\0' end "
        "b = platformGUI.createBitmap(10, 10, 'rgba', table.concat(d))");
    // Pixel 43 is 4 * 10 + 3. The results are the cropped image, then the box's column, row, width
    // and height in the source.
    EXPECT_EQ(lua("local c, x, y, w, h = platformGUI.cropBitmap(b) "
                  "return table.concat({c:Width(), c:Height(), x, y, w, h, tostring(c:Editable())}, ',')"),
              "1,1,3,4,1,1,true");
    // Visible pixels in the two opposite corners make the box the whole image. The same object
    // then comes back without a copy, which rawequal proves.
    lua("local d = {} for i = 0, 99 do d[#d + 1] = (i == 0 or i == 99) and '\\1\\2\\3\\4' or '\\0\\0\\0\\0' "
        "end "
        "f = platformGUI.createBitmap(10, 10, 'rgba', table.concat(d))");
    EXPECT_EQ(lua("local c, x, y, w, h = platformGUI.cropBitmap(f) "
                  "return table.concat({tostring(rawequal(c, f)), x, y, w, h}, ',')"),
              "true,0,0,10,10");
}

TEST_F(BitmapTest, AlphaChannelsCopyInvertAndClear)
{
    lua("b = platformGUI.createBitmap(2, 1, 'rgba', string.char(1, 2, 3, 40, 5, 6, 7, 255))");
    lua("a = b:CopyAlphaChannel()");
    EXPECT_EQ(lua("return a:PixelFormat() .. tostring(a:Editable())"), "singletrue");
    // The copy is inverted twice and the source once, so the checks also show that the two do not
    // share pixels.
    lua("a:InvertAlphaChannel() a:InvertAlphaChannel() b:InvertAlphaChannel()");
    lua_State* L = component_->getLuaState();
    lua_getglobal(L, "a");
    lua_getglobal(L, "b");
    {
        // a was pushed first, so it lies at -2 and b at -1.
        const juce::Image::BitmapData alpha(*checkLuaBitmap(L, -2), juce::Image::BitmapData::readOnly);
        EXPECT_EQ(*alpha.getPixelPointer(0, 0), 40) << "inverted twice: as it was";
        EXPECT_EQ(*alpha.getPixelPointer(1, 0), 255);
        const juce::Image::BitmapData colour(*checkLuaBitmap(L, -1), juce::Image::BitmapData::readOnly);
        // 255 - 40 = 215; the opaque pixel's 255 becomes 0 below.
        EXPECT_EQ(colour.getPixelPointer(0, 0)[3], 215);
        EXPECT_EQ(colour.getPixelPointer(0, 0)[2], 1) << "colour bytes stay";
        EXPECT_EQ(colour.getPixelPointer(1, 0)[3], 0);
    }
    lua("b:Clear()");
    {
        const juce::Image::BitmapData colour(*checkLuaBitmap(L, -1), juce::Image::BitmapData::readOnly);
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(colour.getPixelPointer(x, 0)[k], 0);
    }
    lua_pop(L, 2);
}

TEST_F(BitmapTest, TheCacheAnswersAcrossEditors)
{
    // An unknown key gives no values, while a key stored with a nil bitmap gives nil, its second
    // value and true, so a caller can tell the two apart.
    EXPECT_EQ(lua("return select('#', platformGUI.getCachedBitmap('never stored'))"), "0");
    lua("platformGUI.addCachedBitmap('K', nil, 'T')");
    EXPECT_EQ(lua("local b, t, ok = platformGUI.getCachedBitmap('K') "
                  "return tostring(b) .. ',' .. t .. ',' .. tostring(ok)"),
              "nil,T,true");
    // Storing only a bitmap keeps the second value 'T' from before. The collection drops Lua's own
    // reference, so the cache must hold the image by itself.
    lua("platformGUI.addCachedBitmap('K', platformGUI.createBitmap(3, 1, 'rgb')) collectgarbage()");
    EXPECT_EQ(lua("local b, t, ok = platformGUI.getCachedBitmap('K') return b:Width() .. t .. tostring(ok)"),
              "3Ttrue");

    auto other = make("");
    run(*component_, "collectgarbage() collectgarbage()");
    EXPECT_EQ(
        run(*other, "local b = platformGUI.getCachedBitmap('K') return b:Width() .. tostring(b:Editable())"),
        "3true");
    // The editor that stored the bitmap is destroyed, and the other one must still be able to
    // write to it. From here on lua() cannot be used, as it runs on component_.
    component_.reset();
    EXPECT_EQ(run(*other, "local b = platformGUI.getCachedBitmap('K') b:Clear() return b:Height()"), "1");
}

TEST_F(BitmapTest, EntriesNeedAnEditor)
{
    // A bare Lua state with the functions registered but no component behind it.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // The protected call turns an error while registering into a status to check; outside one, Lua
    // would end the process.
    ASSERT_EQ(lua_cpcall(
                  L, [](lua_State* state) { return openPlatformGUI(state), 0; }, nullptr),
              0);
    for (const char* call : {"platformGUI.createBitmap(1, 1, 'rgb')", "platformGUI.loadPNGString('')",
                             "platformGUI.getCachedBitmap('K')"})
    {
        ASSERT_NE(luaL_dostring(L, call), 0) << call;
        EXPECT_THAT(lua_tostring(L, -1), EndsWith("No GUI is associated to this Lua state.")) << call;
        // Drops the error message so that the next call starts with an empty stack.
        lua_settop(L, 0);
    }
    lua_close(L);
}
} // namespace

namespace
{
// Damaged PNG data: a valid image cut short or with bytes changed after its signature.
TEST_F(BitmapTest, DamagedPngDataIsAnErrorNotACrash)
{
    // 400 groups of 4 bytes fill 20 * 20 rgba pixels. The file serves only to get the encoded
    // bytes into the global png.
    lua("local f = os.tmpname() "
        "platformGUI.savePNGFile(platformGUI.createBitmap(20, 20, 'rgba', string.rep('\\1\\2\\3\\4', 400)), "
        "f) "
        "io.input(f) png = io.read('*a') io.close() os.remove(f)");
    // The intact data has to load first, or the errors below would prove nothing about the damage.
    ASSERT_EQ(lua("return platformGUI.loadPNGString(png):Width()"), "20");
    // The cuts leave part of the image data, all but the last 20 bytes, or the signature alone.
    // The last entry keeps the first 16 bytes and overwrites the next 8, where PNG holds width and
    // height, with 2147483647 for each.
    for (const char* damage : {"png:sub(1, 40)", "png:sub(1, #png - 20)", "png:sub(1, 8)",
                               "png:sub(1, 20) .. string.rep('\\255', 60)",
                               "png:sub(1, 16) .. '\\127\\255\\255\\255\\127\\255\\255\\255' .. png:sub(25)"})
        EXPECT_THAT(lua(std::string("return platformGUI.loadPNGString(") + damage + ")"),
                    EndsWith("Provided PNG data is not valid."))
            << damage;
}
} // namespace
