/*
 * Runs Lua snippets against the guiutil library in a bare Lua state and checks fonts, text
 * measuring, argument errors and custom typefaces. Saved typefaces are checked from their bytes: a
 * script saves a file, which is read, inflated and decoded field by field into a TypefaceFile,
 * then compared with what JUCE reports for the same font. Opening the library takes a framework
 * reference that closing the Lua state does not give back, so each opening here is paired with
 * shutdownGuiFramework().
 */
#include "ui/guiutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lua_component_fixture.h"
#include "temp_folder.h"
#include "ui/gui_framework.h"
#include "ui/lua_font.h"

namespace
{
using ::testing::EndsWith;

const char sansFamily[] = "DejaVu Sans";

// A plain Lua state with `guiutil` opened, as an embedding without an editor makes it. The opener's
// framework reference is handed back at the end so that each test leaves the process as it found it.
class GuiutilTest : public ::testing::Test
{
protected:
    GuiutilTest()
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The opener's result is discarded by the call below, so scripts reach the library through
        // the global `guiutil`.
        lua_pushcfunction(L, luaopen_guiutil);
        lua_call(L, 0, 0);
    }
    ~GuiutilTest() override
    {
        // Closing the state finalises the fonts and typefaces scripts left behind, so it comes
        // before the framework reference is given back.
        lua_close(L);
        shutdownGuiFramework();
    }

    // Results are compared as text: "24", "true", or "nil" for a chunk that returns nothing. A
    // script error comes back as its message, which is how the argument tests read it.
    std::string run(const std::string& code) { return runLua(L, code); }

    // Runs `setup` with `font` a DejaVu Sans font of `height` and saves the typeface `t` it makes to `name`;
    // the saved file's path.
    std::string saveTypeface(const std::string& name, int height, const std::string& setup)
    {
        // The path is pasted into a single-quoted Lua string without escaping, so `name` must hold
        // no quote or backslash.
        const std::string path = folder / name;
        EXPECT_EQ(run("font = guiutil.createFont('" + std::string(sansFamily) + "', 0, " +
                      std::to_string(height) + ") " + setup + " return t:save('" + path + "')"),
                  "true");
        return path;
    }

    // The font of the global `name`.
    juce::Font globalFont(const char* name)
    {
        lua_getglobal(L, name);
        // Copied before the pop, so the result does not depend on the Lua value staying alive.
        const juce::Font font = *checkLuaFont(L, -1);
        lua_pop(L, 1);
        return font;
    }

    lua_State* L = nullptr;
    TempFolder folder;
};

// The stream's fields as the file holds them, read back from the decompressed bytes.
struct TypefaceFile
{
    // One step of an outline: its marker and the coordinates that followed it. The marker alone
    // decides how many values there are.
    struct Element
    {
        char marker;
        std::vector<float> values;
    };
    struct Glyph
    {
        // Sixteen bits wide, so a code point above 65535 cannot be held as it is; the range test
        // relies on this with 65536 + 84.
        uint16_t character;
        float width;
        char winding;
        std::vector<Element> outline;
    };
    struct Kerning
    {
        uint16_t first, second;
        float amount;
    };
    std::string name;
    // A byte read from the file is 0 to 255, so -1 can only mean that the field was never read.
    int bold = -1, italic = -1;
    float ascent = 0;
    uint16_t defaultCharacter = 0;
    std::vector<Glyph> glyphs;
    std::vector<Kerning> kerning;
    // True only when every read found its bytes and none were left over. Check it before trusting
    // the other fields, since a truncated file fills them with zeros.
    bool complete = false;
};

// A forward cursor over little-endian data. The first read past the end sets a lasting failure,
// after which each read yields zero, so a caller can read a run of fields and test ok() once. It
// refers to the bytes without copying them, so they must outlive it.
class Reader
{
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == bytes_.size(); }
    uint8_t byte() { return need(1) ? bytes_[at_++] : 0; }
    uint16_t u16()
    {
        // The low byte is read in a statement of its own because C++ does not fix the order in
        // which the operands of | are evaluated. The bytes 0x41 0x00 give 65.
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    uint32_t u32()
    {
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    float f32()
    {
        const uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string text()
    {
        std::string value;
        while (ok_ && need(1) && bytes_[at_] != 0)
            value += static_cast<char>(bytes_[at_++]);
        // Steps over the terminating zero. If the data ended without one, the failure is already
        // recorded and this changes nothing.
        byte();
        return value;
    }

private:
    bool need(size_t count)
    {
        // Testing ok_ first makes a failure permanent, even if a later, shorter read would fit.
        ok_ = ok_ && at_ + count <= bytes_.size();
        return ok_;
    }
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One zlib stream (RFC 1950) inflated; empty when the bytes are not exactly one such stream.
std::vector<uint8_t> inflate_zlib(const std::vector<uint8_t>& compressed)
{
    // A fixed 4 MiB of room. A stream that inflates to more does not reach its end in the single
    // call below and is reported as empty.
    std::vector<uint8_t> out(1 << 22);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for the whole stream in one call. Reaching Z_STREAM_END shows it was complete,
    // and no input left over shows that nothing was appended to it.
    const int result = inflate(&z, Z_FINISH);
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : std::vector<uint8_t>();
}

// The format has no field names or offsets, so the reads must follow the file's order: name, two
// style bytes, ascent, default character, the counted glyphs, then the counted kerning pairs.
TypefaceFile decode_typeface(const std::vector<uint8_t>& compressed)
{
    TypefaceFile file;
    const std::vector<uint8_t> bytes = inflate_zlib(compressed);
    Reader in(bytes);
    file.name = in.text();
    file.bold = in.byte();
    file.italic = in.byte();
    file.ascent = in.f32();
    file.defaultCharacter = in.u16();
    const int32_t glyphCount = static_cast<int32_t>(in.u32());
    // Testing ok() ends the loop at the first failed read, so a damaged count cannot keep it
    // running. A negative count yields no glyphs.
    for (int32_t i = 0; i < glyphCount && in.ok(); ++i)
    {
        // Braces evaluate their items from left to right, which keeps these reads in file order;
        // function arguments would not guarantee that. The kerning loop relies on the same rule.
        TypefaceFile::Glyph glyph{in.u16(), in.f32(), static_cast<char>(in.byte()), {}};
        // An outline has no count; it runs up to an 'e' marker, which is consumed but not stored.
        for (char marker = static_cast<char>(in.byte()); in.ok() && marker != 'e';
             marker = static_cast<char>(in.byte()))
        {
            // 'm' and 'l' carry one point, 'q' two and 'b' three, at two floats a point. Other
            // markers, such as the closing 'c', carry none.
            const int count = marker == 'm' || marker == 'l' ? 2 : marker == 'q' ? 4 : marker == 'b' ? 6 : 0;
            TypefaceFile::Element element{marker, {}};
            for (int k = 0; k < count; ++k)
                element.values.push_back(in.f32());
            glyph.outline.push_back(element);
        }
        file.glyphs.push_back(glyph);
    }
    const int32_t kerningCount = static_cast<int32_t>(in.u32());
    for (int32_t i = 0; i < kerningCount && in.ok(); ++i)
        file.kerning.push_back({in.u16(), in.u16(), in.f32()});
    file.complete = in.ok() && in.atEnd() && !bytes.empty();
    return file;
}

juce::Typeface::Ptr sans_typeface()
{
    // Height 1, so its measures are fractions of the font height, the unit the saved glyphs use.
    return juce::Font(sansFamily, 1.0f, juce::Font::plain).getTypefacePtr();
}

// The framework's advance width of `c` in units of the font height.
float advance_of(juce::Typeface& typeface, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
    // The offsets start with the first glyph's position and end with the position after the last,
    // so entry 1 is the advance of a single glyph. -1 stands for no glyph at all.
    return offsets.size() > 1 ? offsets[1] : -1.0f;
}

TEST_F(GuiutilTest, FontsAndMeasuringWorkWithoutAnEditor)
{
    // Style 7 is 1 + 2 + 4, all three flags at once, so the font has to come out bold, italic and
    // underlined.
    ASSERT_EQ(run("font = guiutil.createFont(2, 7, 12) serif = guiutil.createFont(1, 0, 12)"), "nil");
    const juce::Font font = globalFont("font");
    EXPECT_EQ(font.getTypefaceName(), "<Serif>");
    EXPECT_TRUE(font.isBold() && font.isItalic() && font.isUnderlined());
    EXPECT_FLOAT_EQ(font.getHeight(), 12.0f);
    // select(2, ...) picks the height. Two lines at the font's height of 12 give 24; with the line
    // height of 20 passed in the next call they give 40.
    EXPECT_EQ(run("return select(2, guiutil.measureText('A\\nB', 100, 1, serif))"), "24");
    EXPECT_EQ(run("return select(2, guiutil.measureText('A\\nB', 100, 1, serif, false, 20))"), "40");
    EXPECT_EQ(run("return type(guiutil.createFont())"), "userdata");
    EXPECT_EQ(run("return getmetatable(guiutil.createFont()) == debug.getregistry()['LuaComponent.font']"),
              "true");
}

TEST_F(GuiutilTest, ArgumentErrorsCarryTheirTexts)
{
    struct Case
    {
        const char* code;
        const char* message;
    };
    // Only the end of each message is compared, because Lua puts the position and function name in
    // front. An explicit nil is an error here, although createFont() with no argument at all
    // works.
    const Case cases[] = {
        {"guiutil.createFont(0)", "expected integer between 1 and 3, or string)"},
        {"guiutil.createFont(4)", "expected integer between 1 and 3, or string)"},
        {"guiutil.createFont(nil)", "string expected, got nil)"},
        {"guiutil.createFont(1, 8)", "expected a combination of style flags 0, 1, 2 and 4)"},
        {"guiutil.createFont(1, -1)", "expected a combination of style flags 0, 1, 2 and 4)"},
        {"guiutil.measureText('A', 10, 4, guiutil.createFont())",
         "expected justification integer 1, 2 or 3)"},
        {"guiutil.measureText('A', 10, 1, {})", "LuaComponent.font expected, got table)"},
        {"guiutil.createCustomTypeface('T', 3)", "LuaComponent.font expected, got number)"},
        {"guiutil.createCustomTypeface('T', guiutil.createFont()):addGlyphs(5, 10)",
         "LuaComponent.font expected, got number)"},
        {"guiutil.createCustomTypeface('T', guiutil.createFont()):addGlyphs(guiutil.createFont(), 'x')",
         "number expected, got string)"},
        {"local t = guiutil.createCustomTypeface('T', guiutil.createFont()) t.save(guiutil.createFont(), "
         "'p')",
         "LuaComponent.customTypeface expected, got userdata)"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(run(c.code), EndsWith(c.message)) << c.code;
    // Lua would convert '4' to a number, and 4 is outside 1 to 3. Getting a font back shows that
    // the string is taken as a family name before any conversion.
    EXPECT_EQ(run("return getmetatable(guiutil.createFont('4')) ~= nil"), "true") << "a name, not a face";
}

TEST_F(GuiutilTest, AFreshTypefaceHoldsItsCharacteristicsOnly)
{
    const std::vector<uint8_t> bytes = file_bytes(
        saveTypeface("fresh.typeface", 20, "t = guiutil.createCustomTypeface('Panel Sans', font)"));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0] & 0x0F, 8) << "deflate in a zlib header";
    // The first two bytes, read as one big-endian number, must be a multiple of 31. For example
    // 0x78 0x9C is 30876, which is 31 * 996.
    EXPECT_EQ((bytes[0] << 8 | bytes[1]) % 31, 0) << "zlib header check";
    const TypefaceFile file = decode_typeface(bytes);
    ASSERT_TRUE(file.complete);
    EXPECT_EQ(file.name, "Panel Sans");
    EXPECT_EQ(file.bold, 0);
    EXPECT_EQ(file.italic, 0);
    // The font's ascent in pixels: its height times its typeface's ascent proportion.
    EXPECT_NEAR(file.ascent, 20.0f * sans_typeface()->getAscent(), 1e-4f);
    EXPECT_EQ(file.defaultCharacter, 32);
    EXPECT_TRUE(file.glyphs.empty());
    EXPECT_TRUE(file.kerning.empty());
}

TEST_F(GuiutilTest, GlyphsAreCopiedInRangeOrderWithOutlinesAndKerning)
{
    const std::string path =
        saveTypeface("letters.typeface", 1,
                     "t = guiutil.createCustomTypeface('Letters', font) "
                     "t:addGlyphs(font, 86, 1) t:addGlyphs(font, 65, 2) t:addGlyphs(font, 65536 + 84, 1)");
    const TypefaceFile file = decode_typeface(file_bytes(path));
    ASSERT_TRUE(file.complete);
    const juce::Typeface::Ptr sans = sans_typeface();
    // The order of the addGlyphs calls, not of the alphabet: 86 is V, 65 with a count of 2 is A
    // and B, and 65536 + 84 keeps only its low 16 bits, 84, which is T.
    const std::vector<uint16_t> expected = {'V', 'A', 'B', 'T'};
    ASSERT_EQ(file.glyphs.size(), expected.size());
    size_t pairs = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const TypefaceFile::Glyph& glyph = file.glyphs[i];
        EXPECT_EQ(glyph.character, expected[i]);
        EXPECT_NEAR(glyph.width, advance_of(*sans, expected[i]), 1e-5f);
        EXPECT_TRUE(glyph.winding == 'n' || glyph.winding == 'z');
        ASSERT_FALSE(glyph.outline.empty());
        EXPECT_EQ(glyph.outline.front().marker, 'm');
        EXPECT_EQ(glyph.outline.back().marker, 'c');
        for (const TypefaceFile::Element& element : glyph.outline)
            for (float value : element.values)
                EXPECT_TRUE(value > -2.0f && value < 2.0f) << "units of the font height";
    }
    // Each pair names a later glyph and an earlier one, with the amount the font moves the second.
    for (const TypefaceFile::Kerning& pair : file.kerning)
    {
        const auto first = std::find(expected.begin(), expected.end(), pair.first);
        const auto second = std::find(expected.begin(), expected.end(), pair.second);
        ASSERT_TRUE(first != expected.end() && second != expected.end());
        // These are positions in `expected`, not character codes. A at 1 followed by V at 0 is
        // allowed; V followed by A is not, since A had not been added when V was copied.
        EXPECT_LT(second, first);
        EXPECT_NE(pair.amount, 0.0f);
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        sans->getGlyphPositions(juce::String::charToString(pair.first) +
                                    juce::String::charToString(pair.second),
                                glyphs, offsets);
        // offsets[1] is where the second glyph starts when the two are set together. Taking away
        // the first glyph's own advance leaves the kerning.
        EXPECT_NEAR(pair.amount, offsets[1] - advance_of(*sans, pair.first), 1e-5f);
        ++pairs;
    }
    // "AV" is kerned in this face: the copy of A after V records it.
    EXPECT_TRUE(std::any_of(file.kerning.begin(), file.kerning.end(),
                            [](const TypefaceFile::Kerning& k)
                            { return k.first == 'A' && k.second == 'V'; }));

    // The framework reads the file back to the same glyphs.
    const juce::MemoryBlock block(file_bytes(path).data(), file_bytes(path).size());
    // The false makes the stream read the block's memory in place, so the block has to outlive it.
    juce::MemoryInputStream stream(block, false);
    juce::CustomTypeface loaded(stream);
    EXPECT_EQ(loaded.getName(), "Letters");
    EXPECT_NEAR(advance_of(loaded, 'B'), advance_of(*sans, 'B'), 1e-5f);
    EXPECT_EQ(pairs, file.kerning.size());
}

// Method calls: t:addGlyphs(font, count) copies 0..count-1, t:addGlyphs(font, first, count) the range.
TEST_F(GuiutilTest, RangesAddedTwiceAreCopiedTwice)
{
    const TypefaceFile file = decode_typeface(file_bytes(
        saveTypeface("twice.typeface", 1,
                     "t = guiutil.createCustomTypeface('Twice', font) "
                     "t:addGlyphs(font, 48, 2) t:addGlyphs(font, 48, 2) t:addGlyphs(font, 48, nil) "
                     "t:addGlyphs(font, 48, -1) t:addGlyphs(font, 0) t:addGlyphs(font, 48, -5)")));
    ASSERT_TRUE(file.complete);
    std::vector<uint16_t> characters;
    for (const TypefaceFile::Glyph& glyph : file.glyphs)
        characters.push_back(glyph.character);
    ASSERT_GT(characters.size(), 4u);
    // The two identical calls for 48 with a count of 2 each add '0' and '1', with no merging of
    // characters already present.
    EXPECT_EQ(std::vector<uint16_t>(characters.begin(), characters.begin() + 4),
              (std::vector<uint16_t>{'0', '1', '0', '1'}));
    EXPECT_TRUE(std::all_of(characters.begin() + 4, characters.end(), [](uint16_t c) { return c < '0'; }));
    // '/' is 47, the last character of 0..47, and '!' is an early one. Finding each twice shows
    // that the four remaining calls copied that range two times in all. These samples stand in for
    // an exact total of glyphs.
    EXPECT_EQ(std::count(characters.begin(), characters.end(), uint16_t{'/'}), 2) << "0..47 twice";
    EXPECT_EQ(std::count(characters.begin(), characters.end(), uint16_t{'!'}), 2);
}

// A save replaces what the file held (the framework's stream alone would append to it), and a file that
// cannot be written is reported.
TEST_F(GuiutilTest, SavingReplacesTheFileAndReportsFailure)
{
    const std::string path = folder / "replaced.typeface";
    // The temporary stream closes at the end of this statement, so the 5000 bytes are in the file
    // before the script saves over them.
    std::ofstream(path) << std::string(5000, 'x');
    // Two saves to one path: had the second been appended, the decoder would find bytes after the
    // first stream and not call the file complete.
    ASSERT_EQ(run("t = guiutil.createCustomTypeface('R', guiutil.createFont()) "
                  "return tostring(t:save('" +
                  path + "')) .. tostring(t:save('" + path + "'))"),
              "truetrue");
    const std::vector<uint8_t> bytes = file_bytes(path);
    EXPECT_TRUE(decode_typeface(bytes).complete) << "one stream, nothing before or after it";
    EXPECT_LT(bytes.size(), 100u);
    EXPECT_EQ(run("return t:save('" + folder.path() + "/missing/folder/t.typeface')"), "false");
    EXPECT_EQ(run("return t:save('" + folder.path() + "')"), "false") << "a directory";
    // Calling __gc by hand frees the typeface while the script can still reach `t`. Saving then
    // has to report false and adding glyphs has to do nothing. Closing the state finalises `t`
    // again, so a second __gc must be harmless too.
    EXPECT_EQ(run("getmetatable(t).__gc(t) return t:save('" + path + "')"), "false") << "freed";
    EXPECT_EQ(run("t:addGlyphs(guiutil.createFont(), 65, 1) return 'survived'"), "survived");
}

TEST_F(GuiutilTest, EachOpeningHoldsTheFramework)
{
    // The fixture already holds a reference, so the counts are compared with this value and not
    // with 0.
    const int before = guiFrameworkReferenceCount();
    lua_State* other = luaL_newstate();
    lua_pushcfunction(other, luaopen_guiutil);
    lua_call(other, 0, 1);
    EXPECT_TRUE(lua_istable(other, -1));
    EXPECT_EQ(guiFrameworkReferenceCount(), before + 1);
    lua_close(other);
    EXPECT_EQ(guiFrameworkReferenceCount(), before + 1) << "never given back by the library";
    // Gives back the reference taken by opening the library in `other`; the fixture's destructor
    // returns its own.
    shutdownGuiFramework();
}
} // namespace
