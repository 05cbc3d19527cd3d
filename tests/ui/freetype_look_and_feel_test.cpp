/*
 * Checks how font files in a folder become JUCE typefaces. The folder is scanned into families
 * with four style slots, a slot is chosen by family, bold and italic, and a FreetypeTypeface is
 * created from a font whose name has the form "directory|family"; the look and feel sends such
 * names there and plain ones to the platform. All tests but the one for colours run on FontFolder,
 * which fills a temporary folder with DejaVu files.
 */
#include "ui/freetype_look_and_feel.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "ui/font_face_collection.h"
#include "ui/gui_framework.h"

#include FT_OUTLINE_H

namespace
{
const std::string dejavu = "/usr/share/fonts/truetype/dejavu";

// A font folder made of Debian's DejaVu files: sans in regular (its extension in capitals, one folder
// down) and bold, mono in regular only, and a file that is no font.
class FontFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(dejavu + "/DejaVuSans.ttf"))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        std::filesystem::create_directories(folder / "deeper");
        std::filesystem::copy_file(dejavu + "/DejaVuSans.ttf", folder / "deeper/DejaVuSans.TTF");
        std::filesystem::copy_file(dejavu + "/DejaVuSans-Bold.ttf", folder / "DejaVuSans-Bold.ttf");
        std::filesystem::copy_file(dejavu + "/DejaVuSansMono.ttf", folder / "DejaVuSansMono.ttf");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a scan.
        std::ofstream(folder / "notes.txt") << "not a font";
    }

    FontFaceCollection& facesOf(const std::string& directory)
    {
        std::lock_guard<std::mutex> hold(fontDirectoryLock());
        return fontFacesForDirectory_Locked(directory);
    }

    TempFolder folder;
};

// Goes from character to glyph number to outline, as the typeface gives outlines by glyph. A
// character without a glyph yields an empty path.
juce::Path outline_of(juce::Typeface& typeface, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions(juce::String::charToString(character), glyphs, offsets);
    juce::Path outline;
    if (!glyphs.isEmpty())
        typeface.getOutlineForGlyph(glyphs[0], outline);
    return outline;
}

const FontFamily* family_named(const FontFaceCollection& faces, const std::string& name)
{
    for (const FontFamily& family : faces.families())
        if (family.name == name)
            return &family;
    return nullptr;
}
} // namespace

TEST_F(FontFolder, ScansEveryFontFileBelowTheFolderIntoStyleSlots)
{
    FontFaceCollection& faces = facesOf(folder.path());
    // Regular and bold share one family, the mono file makes the second, and notes.txt adds none.
    ASSERT_EQ(faces.families().size(), 2u);
    const FontFamily* sans = family_named(faces, "DejaVu Sans");
    ASSERT_NE(sans, nullptr);
    EXPECT_EQ(sans->slots[0].path, folder / "deeper/DejaVuSans.TTF");
    EXPECT_EQ(sans->slots[1].path, folder / "DejaVuSans-Bold.ttf");
    // Slots are numbered by style, 1 for bold plus 2 for italic. The folder holds no italic file,
    // so 2 and 3 stay empty.
    EXPECT_TRUE(sans->slots[2].path.empty());
    EXPECT_TRUE(sans->slots[3].path.empty());
    EXPECT_NE(family_named(faces, "DejaVu Sans Mono"), nullptr);
}

TEST_F(FontFolder, AMissingStyleFallsBackInTheFixedOrder)
{
    FontFaceCollection& faces = facesOf(folder.path());
    const struct
    {
        const char* family;
        bool bold;
        bool italic;
        std::string expected;
    } cases[] = {
        {"DejaVu Sans", true, true, folder / "DejaVuSans-Bold.ttf"},     // 3, 2, then 1
        {"DejaVu Sans", false, true, folder / "deeper/DejaVuSans.TTF"},  // 2, then 3 (none), then 0
        {"DejaVu Sans Mono", true, true, folder / "DejaVuSansMono.ttf"}, // only regular
        {"DejaVu Sans", true, false, folder / "DejaVuSans-Bold.ttf"},
    };
    for (const auto& c : cases)
    {
        // Bold italic starts at slot 3. For DejaVu Sans 3 and 2 are empty and 1 gives the bold
        // file; for the mono family 1 is empty too, and the search ends at the regular slot 0.
        const FontStyleSlot* slot = faces.chooseSlot(c.family, c.bold, c.italic);
        ASSERT_NE(slot, nullptr) << c.family;
        EXPECT_EQ(slot->path, c.expected) << c.family << " " << c.bold << c.italic;
    }
    // The fallback changes the style but not the family: an unknown name gives null, not some
    // other font.
    EXPECT_EQ(faces.chooseSlot("DejaVu Serif", false, false), nullptr);
    EXPECT_EQ(faces.openFace("DejaVu Serif", false, false), nullptr);
}

TEST_F(FontFolder, EachDirectoryStringHasItsOwnCollection)
{
    EXPECT_EQ(&facesOf(folder.path()), &facesOf(folder.path()));
    // The string itself is the key: with a trailing slash it names the same folder but gets
    // another collection.
    EXPECT_NE(&facesOf(folder.path()), &facesOf(folder.path() + "/"));
    EXPECT_TRUE(facesOf(folder / "missing").families().empty());
}

TEST_F(FontFolder, TypefaceTakesItsCharacteristicsAndOutlinesFromTheFile)
{
    const juce::Font font(juce::String(folder.path() + "|DejaVu Sans"), 20.0f, juce::Font::plain);
    const juce::Typeface::Ptr typeface = FreetypeTypeface::create(font);
    EXPECT_EQ(typeface->getName(), "DejaVu Sans");

    // What FreeType itself says of the regular file, in the form the typeface must take it.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, (folder / "deeper/DejaVuSans.TTF").c_str(), 0, &face), 0);
    // The descender is negative, so subtracting it gives the full height. Dividing by that height
    // makes ascent plus descent 1 in the typeface's units.
    const double height = static_cast<double>(face->ascender) - face->descender;
    EXPECT_FLOAT_EQ(typeface->getAscent(), static_cast<float>(face->ascender / height));
    // FT_LOAD_NO_SCALE keeps outline and metrics in font units, like the ascender, so the same
    // division by the height serves them all.
    ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP), 0);
    FT_BBox box{};
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // Copied out now, since FT_Done_Face frees the glyph it is read from. The face goes before the
    // library, because FT_Done_FreeType would free it as well.
    const float advance = static_cast<float>(face->glyph->metrics.horiAdvance / height);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const juce::Path glyph = outline_of(*typeface, 'H');
    // Glyph outlines are kept in typeface units; x scaled by 1/h, y by -1/h.
    const juce::Rectangle<float> bounds = glyph.getBounds();
    EXPECT_NEAR(bounds.getX(), box.xMin / height, 1e-5);
    EXPECT_NEAR(bounds.getRight(), box.xMax / height, 1e-5);
    // FreeType's y grows upwards and JUCE's downwards, so the highest point becomes the top edge:
    // with a height of 2000, a yMax of 1500 would give -0.75.
    EXPECT_NEAR(bounds.getY(), -box.yMax / height, 1e-5);
    EXPECT_NEAR(bounds.getBottom(), -box.yMin / height, 1e-5);
    EXPECT_FLOAT_EQ(typeface->getStringWidth("H"), advance);
}

TEST_F(FontFolder, UnknownFamilyGivesATypefaceWithoutGlyphs)
{
    const juce::Font font(juce::String(folder.path() + "|No Such Family"), 20.0f, juce::Font::plain);
    const juce::Typeface::Ptr typeface = FreetypeTypeface::create(font);
    // An unknown family still yields an object, one without name or glyphs. The cast to a
    // reference throws if it is of another type, which fails the test.
    auto& freetype = dynamic_cast<FreetypeTypeface&>(*typeface);
    EXPECT_FALSE(freetype.loadGlyphIfPossible('H'));
    EXPECT_TRUE(freetype.getName().isEmpty());
}

TEST_F(FontFolder, LookAndFeelSendsOnlyBarNamesToFreeType)
{
    FreetypeLookAndFeel lookAndFeel;
    const juce::Font fromFolder(juce::String(folder.path() + "|DejaVu Sans"), 12.0f, juce::Font::bold);
    const juce::Typeface::Ptr folderFace = lookAndFeel.getTypefaceForFont(fromFolder);
    ASSERT_NE(dynamic_cast<FreetypeTypeface*>(folderFace.get()), nullptr);
    EXPECT_EQ(folderFace->getName(), "DejaVu Sans");

    // The last name is also a family in the folder, yet without a directory and bar it must go to
    // the platform.
    for (const juce::String& name :
         {juce::Font::getDefaultSansSerifFontName(), juce::Font::getDefaultSerifFontName(),
          juce::Font::getDefaultMonospacedFontName(), juce::String("DejaVu Sans")})
    {
        const juce::Typeface::Ptr platformFace = lookAndFeel.getTypefaceForFont(juce::Font(name, 12.0f, 0));
        EXPECT_EQ(dynamic_cast<FreetypeTypeface*>(platformFace.get()), nullptr) << name;
    }
    EXPECT_EQ(lookAndFeel.defaultFontNames().sansSerif, "Verdana");
    EXPECT_EQ(lookAndFeel.defaultFontNames().serif, "Times");
    EXPECT_EQ(lookAndFeel.defaultFontNames().monospaced, "Lucida Console");
}

TEST(FreetypeLookAndFeel, SetsItsOwnWidgetColours)
{
    FreetypeLookAndFeel lookAndFeel;
    // The values are 0xAARRGGBB, so the top byte is the opacity: 0xb2808080 is a grey at 178 of
    // 255, and 0x00000000 is fully transparent.
    const struct
    {
        int id;
        juce::uint32 argb;
    } colours[] = {
        {0x1000100, 0xffdcdcdc}, {0x1000101, 0xffbebebe}, {0x1000d00, 0xff808080}, {0x1002810, 0xb2808080},
        {0x1000400, 0xdddcdcdc}, {0x1000300, 0x00000000}, {0x1001300, 0xffffffff}, {0x1001310, 0x7f000000},
        {0x1001700, 0xff808080}, {0x1001900, 0x99ffffff}, {0x1001a00, 0xb2008000}, {0x1000700, 0xf8ffffff},
        {0x1000900, 0xbfa4c2ce}, {0x1000800, 0xff000000}, {0x1000206, 0xffdcdcdc},
    };
    for (const auto& c : colours)
        EXPECT_EQ(lookAndFeel.findColour(c.id).getARGB(), c.argb) << std::hex << c.id;
}
