// Faces the system lacks drawn in the installed faces fontconfig stands in with. What fontconfig would
// pick is asked of its own command-line tool, and widths are worked out from the picked file with FreeType.
#include "ui/installed_fonts.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "lua_component_fixture.h"
#include "ui/freetype_look_and_feel.h"

namespace
{
struct DefaultFace
{
    int number;              // createFont's face number
    const char* family;      // the family the look-and-feel asks for on this platform
    GenericFamily generic;   // and the generic family behind it
    const char* genericName; // as fc-match reads it: a '-' would start a size
};
const DefaultFace defaultFaces[] = {
    {1, "Verdana", GenericFamily::sansSerif, "sans\\-serif"},
    {2, "Times", GenericFamily::serif, "serif"},
    {3, "Lucida Console", GenericFamily::monospace, "monospace"},
};

// fc-match's answer for a pattern, in its format `format`; empty when the tool is missing.
std::string fc_match(const std::string& pattern, const char* format = "%{file}")
{
    const std::string command = "fc-match -f '" + std::string(format) + "' '" + pattern + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string answer;
    char buffer[512];
    size_t read = 0;
    while (pipe && (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        answer.append(buffer, read);
    return answer;
}

std::string style_pattern(bool bold, bool italic)
{
    return std::string(":scalable=true:weight=") + (bold ? "bold" : "regular") +
           ":slant=" + (italic ? "italic" : "roman");
}

// Width in pixels of `text` at `height` in the face of `file`, as glyph advances and kerning add up with the
// face's full height (ascender to descender) scaled to `height`.
double freetype_width(const std::string& file, const std::string& text, double height)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return -1.0;
    double units = 0.0;
    double scale = 0.0;
    if (FT_New_Face(library, file.c_str(), 0, &face) == 0)
    {
        scale = height / (static_cast<double>(face->ascender) - face->descender);
        FT_UInt previous = 0;
        for (char c : text)
        {
            const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
            FT_Vector kerning{};
            if (previous != 0 && FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kerning) == 0)
                units += kerning.x;
            FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE);
            units += face->glyph->metrics.horiAdvance;
            previous = glyph;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return units * scale;
}

// One question of the default faces: its family, generic family and style, and fontconfig's answer to it.
struct DefaultQuestion
{
    const DefaultFace* face;
    bool bold;
    bool italic;
    std::string file;
    std::string family;
};

class InstalledFontsTest : public LuaComponentTest
{
protected:
    void SetUp() override
    {
        if (fc_match("sans-serif").empty())
            GTEST_SKIP() << "fontconfig's fc-match is not installed";
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel_);
    }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    FreetypeLookAndFeel lookAndFeel_;
};
} // namespace

// The machine decides which faces answer (a desktop may have Noto Sans Mono, which has no italic, answer
// "monospace"): the face is the one fontconfig names in its answer, known by one of the style names
// fontconfig gives that face.
TEST(InstalledFonts, DefaultFacesMatchWhatFontconfigDrawsTheirGenericFamiliesWithInTheirStyle)
{
    if (fc_match("sans-serif").empty())
        GTEST_SKIP() << "fontconfig's fc-match is not installed";
    for (const DefaultFace& d : defaultFaces)
        for (int style = 0; style < 4; ++style)
        {
            const bool bold = (style & 1) != 0, italic = (style & 2) != 0;
            const InstalledFace face = matchInstalledFace(d.family, d.generic, bold, italic);
            const std::string pattern =
                std::string(d.family) + "," + d.genericName + style_pattern(bold, italic);
            EXPECT_EQ(face.file, fc_match(pattern)) << pattern;
            EXPECT_EQ(face.index, std::stoi("0" + fc_match(pattern, "%{index}")) & 0xffff) << pattern;
            EXPECT_EQ(face.family, fc_match(pattern, "%{family[0]}")) << pattern;
            const std::string styles = "," + fc_match(pattern, "%{style}") + ",";
            EXPECT_NE(styles.find("," + face.style + ","), std::string::npos) << pattern << ": " << styles;
        }
}

TEST(InstalledFonts, WhatNoUsableFamilyMatchesTakesTheDefaultSansFace)
{
    const std::string sans = fc_match("sans\\-serif" + style_pattern(true, false), "%{family[0]}");
    if (sans.empty())
        GTEST_SKIP() << "fontconfig's fc-match is not installed";
    InstalledFonts onlySans({sans});
    for (const DefaultFace& d : defaultFaces)
    {
        const InstalledFace face = onlySans.faceFor(d.family, d.generic, true, false);
        EXPECT_EQ(face.family, sans) << d.family;
        EXPECT_EQ(face.file, fc_match("sans\\-serif" + style_pattern(true, false))) << d.family;
    }
    EXPECT_EQ(onlySans.faceFor("No Such Family", GenericFamily::none, true, false).family, sans);
    EXPECT_TRUE(InstalledFonts({}).faceFor("Verdana", GenericFamily::sansSerif, false, false).file.empty());
}

TEST_F(InstalledFontsTest, MeasureTextInTheDefaultFacesGivesTheWidthOfTheInstalledFace)
{
    auto component = make("");
    for (const DefaultFace& d : defaultFaces)
        for (int style : {0, 1, 2})
        {
            const std::string pattern =
                std::string(d.family) + "," + d.genericName + style_pattern(style == 1, style == 2);
            const double expected = freetype_width(fc_match(pattern), "Volume", 13.0);
            ASSERT_GT(expected, 20.0) << pattern;
            const std::string font =
                "platformGUI.createFont(" + std::to_string(d.number) + ", " + std::to_string(style) + ", 13)";
            const int width = std::stoi(
                run(*component, "return (platformGUI.measureText('Volume', 1000, 1, " + font + "))"));
            EXPECT_NEAR(width, std::ceil(expected), 1.0) << pattern;
        }
    // The scripts' fonts keep the face names they asked for.
    const juce::Font serif("<Serif>", 13.0f, juce::Font::bold);
    EXPECT_GT(serif.getStringWidthFloat("Volume"), 20.0f);
    EXPECT_EQ(serif.getTypefaceName(), "<Serif>");
}

TEST_F(InstalledFontsTest, TextInEveryDefaultFaceInksPixels)
{
    for (const DefaultFace& d : defaultFaces)
        for (int style : {0, 1, 2, 3})
        {
            auto component = make("font = platformGUI.createFont(" + std::to_string(d.number) + ", " +
                                      std::to_string(style) +
                                      ", 16)\n"
                                      "function callbacks.onPaint() return { {250, 0, 0, 120, 30, 255, 255, "
                                      "255, 255}, {410, 4, 4, 112, 0, 0, 0, 255, 'Volume', 1, font} } end",
                                  120, 30);
            const juce::Image image = paint(*component);
            int inked = 0;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 120; ++x)
                    inked += image.getPixelAt(x, y).getBrightness() < 0.5f ? 1 : 0;
            // Six letters 16 pixels high cover well over a hundred pixels in any of these faces.
            EXPECT_GT(inked, 100) << d.family << " style " << style;
        }
}

// The font helper asks fontconfig for the default faces while the first editor's look-and-feel asks for the
// same on the host's GUI thread, neither having an answer yet: both threads get fontconfig's answers. The two
// go through the questions in opposite orders, so that they ask the same question at once and different ones.
TEST(InstalledFontsThreads, TheFontHelperAndTheGuiThreadAskingAtOnceBothGetFontconfigsAnswers)
{
    if (fc_match("sans-serif").empty())
        GTEST_SKIP() << "fontconfig's fc-match is not installed";
    // Asked of the tool before any thread starts: it runs as a process of its own.
    std::vector<DefaultQuestion> questions;
    std::set<std::string> usable;
    for (const DefaultFace& d : defaultFaces)
        for (int style = 0; style < 4; ++style)
        {
            const bool bold = (style & 1) != 0, italic = (style & 2) != 0;
            const std::string pattern =
                std::string(d.family) + "," + d.genericName + style_pattern(bold, italic);
            questions.push_back({&d, bold, italic, fc_match(pattern), fc_match(pattern, "%{family[0]}")});
            usable.insert(questions.back().family);
        }
    InstalledFonts guiFonts(usable);
    std::vector<InstalledFace> helperAnswers(questions.size()), guiAnswers(questions.size());
    std::atomic<int> started{0};
    const auto startTogether = [&]
    {
        started.fetch_add(1);
        while (started.load() < 2)
            std::this_thread::yield();
    };
    std::thread fontHelper(
        [&]
        {
            startTogether();
            for (size_t k = 0; k < questions.size(); ++k)
            {
                const DefaultQuestion& q = questions[k];
                helperAnswers[k] = matchInstalledFace(q.face->family, q.face->generic, q.bold, q.italic);
            }
        });
    startTogether();
    for (size_t k = questions.size(); k-- > 0;)
    {
        const DefaultQuestion& q = questions[k];
        guiAnswers[k] = guiFonts.faceFor(q.face->family, q.face->generic, q.bold, q.italic);
    }
    fontHelper.join();
    for (size_t k = 0; k < questions.size(); ++k)
    {
        const DefaultQuestion& q = questions[k];
        const std::string name = std::string(q.face->family) + style_pattern(q.bold, q.italic);
        EXPECT_EQ(helperAnswers[k].file, q.file) << name;
        EXPECT_EQ(guiAnswers[k].file, q.file) << name;
        EXPECT_EQ(guiAnswers[k].family, q.family) << name;
    }
}

// A thread still asking fontconfig as the process ends (a font helper an exit left at its scan) holds
// fontconfig's patterns of the question under way: the leak checker at the end of the process finds nothing
// lost. Each child asks questions of its own, each new, for as long as it lives, and ends from its main thread
// once a few have been answered; where the exit finds the questions differs from child to child, and a lost
// pattern shows in about one child of ten.
TEST(InstalledFontsThreads, AnExitWhileAnotherThreadAsksFontconfigFindsNothingLost)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int child = 0; child < 20; ++child)
    {
        SCOPED_TRACE("child " + std::to_string(child));
        EXPECT_EXIT(
            {
                static std::atomic<int> answered{0};
                std::thread(
                    []
                    {
                        for (int k = 0;; ++k)
                        {
                            matchInstalledFace("No Such Family " + std::to_string(k),
                                               GenericFamily::sansSerif, k % 2 != 0, false);
                            answered.fetch_add(1);
                        }
                    })
                    .detach();
                while (answered.load() < 3)
                    std::this_thread::yield();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
