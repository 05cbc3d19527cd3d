/*
 * Paints short lists of drawing operations through a Lua component and checks single pixels of the
 * result. Each test hands Lua source to draw(), which wraps it in an onPaint callback, makes a
 * component from that script and returns the painted image. The operations run in list order over
 * a white background, so a clip affects what follows it, and a later operation can show whether
 * the list went on after an earlier one.
 */
#include "lua_component_fixture.h"

#include <gmock/gmock.h>

namespace
{
// A component whose paint draws `list` (Lua source of the list) onto a white background.
class DrawingTest : public LuaComponentTest
{
protected:
    // `setup` runs before onPaint is defined, so the globals it sets (mask, red, font) can be
    // named in `list`. The background is simply the first entry of the returned table, sized to
    // the whole component.
    juce::Image draw(const std::string& setup, const std::string& list, int width = 100, int height = 80)
    {
        component_ =
            make(setup + "\nfunction callbacks.onPaint() return { {250, 0, 0, " + std::to_string(width) +
                     ", " + std::to_string(height) + ", 255, 255, 255, 255}, " + list + " } end",
                 width, height);
        return paint(*component_);
    }

    // The match is exact: a pixel partly covered by an antialiased edge already counts as drawn.
    static bool isWhite(const juce::Image& image, int x, int y)
    {
        return image.getPixelAt(x, y) == juce::Colours::white;
    }

    std::unique_ptr<LuaComponent> component_;
};

TEST_F(DrawingTest, ColourComponentsKeepTheirLowEightBits)
{
    struct Case
    {
        const char* red;
        uint8_t expected;
    };
    // 511 is 0x1FF and keeps 255; 256 is 0x100 and keeps 0, where a clamp would give 255.
    for (const Case& c : {Case{"255", 255}, Case{"511", 255}, Case{"256", 0}})
    {
        const juce::Image image = draw("", std::string("{250, 10, 10, 100, 50, ") + c.red + ", 0, 0, 255}");
        EXPECT_EQ(image.getPixelAt(10, 10).getRed(), c.expected) << c.red;
        EXPECT_EQ(image.getPixelAt(50, 40).getRed(), c.expected) << c.red;
        EXPECT_TRUE(isWhite(image, 9, 9));
    }
}

TEST_F(DrawingTest, DashedLinesCountDashesAndGapsAgainstTheLength)
{
    const juce::Image across = draw("", "{110, 0, 5, 10, 0, 0, 0, 255, 3, 2}");
    const juce::Image down = draw("", "{120, 5, 0, 10, 0, 0, 0, 255, 3, 2}");
    // Length 10 with dash 3 and gap 2 holds 3 + 2 + 3 + 2. Were the gaps not counted, a third dash
    // would start at 10, so the loop runs past the length to 11.
    for (int p = 0; p < 12; ++p)
    {
        const bool drawn = p == 0 || p == 1 || p == 2 || p == 5 || p == 6 || p == 7;
        EXPECT_EQ(!isWhite(across, p, 5), drawn) << "x " << p;
        EXPECT_EQ(!isWhite(down, 5, p), drawn) << "y " << p;
    }
}

TEST_F(DrawingTest, DashedLinesThatDoNotAdvanceEnd)
{
    // Dash plus gap is 0, -3, 0 and -4 here, so a loop stepping by that sum would never reach the
    // length. The red pixel after the line shows that the paint got past it.
    for (const char* pattern : {"0, 0", "0, -3", "3, -3", "5, -9"})
    {
        const juce::Image image = draw("", std::string("{110, 0, 5, 1000000000, 0, 0, 0, 255, ") + pattern +
                                               "}, {150, 50, 50, 255, 0, 0, 255}");
        EXPECT_EQ(image.getPixelAt(50, 50), juce::Colours::red) << pattern << ": the list goes on";
    }
}

TEST_F(DrawingTest, PointListsSetPairsAndIgnoreALastOddElement)
{
    // The five numbers make the points (1, 2) and (3, 4), and the 5 has no partner. The second
    // operation has a number in place of the list and must add nothing.
    const juce::Image image = draw("", "{160, {1, 2, 3, 4, 5}, 0, 0, 0, 255}, {160, 7, 0, 0, 0, 255}");
    EXPECT_FALSE(isWhite(image, 1, 2));
    EXPECT_FALSE(isWhite(image, 3, 4));
    int drawn = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            drawn += isWhite(image, x, y) ? 0 : 1;
    EXPECT_EQ(drawn, 2);
}

TEST_F(DrawingTest, LineThicknessIsAWholeNumberOfPixels)
{
    // 2.9 is cut to 2, so the line around y = 10 covers rows 9 and 10. A thickness of 3 would
    // reach partly into rows 8 and 11.
    const juce::Image image = draw("", "{100, 0, 10, 50, 10, 0, 0, 0, 255, 2.9}");
    EXPECT_FALSE(isWhite(image, 20, 9));
    EXPECT_FALSE(isWhite(image, 20, 10));
    EXPECT_TRUE(isWhite(image, 20, 8));
    EXPECT_TRUE(isWhite(image, 20, 11));
}

TEST_F(DrawingTest, ATopLevelClipReplacesTheEarlierOne)
{
    // The two clips do not overlap: were they intersected, nothing would turn blue; were they
    // joined, the left one would too.
    const juce::Image image =
        draw("", "{0, 0, 0, 50, 50}, {0, 50, 0, 50, 50}, {250, 0, 0, 100, 80, 0, 0, 255, 255}");
    EXPECT_TRUE(isWhite(image, 25, 25));
    EXPECT_EQ(image.getPixelAt(75, 25), juce::Colours::blue);
    EXPECT_TRUE(isWhite(image, 75, 60));
}

TEST_F(DrawingTest, ABitmapClipMasksUntilItIsClosed)
{
    // The doubled backslashes leave the escapes to Lua, which makes two bytes: 255 lets the left
    // pixel through and 0 blocks the right one.
    const std::string setup = "mask = platformGUI.createBitmap(2, 1, 'single', '\\255\\0')";
    const juce::Image image = draw(setup, "{20, mask, 10, 10}, {250, 0, 0, 100, 80, 0, 0, 255, 255}, {10}, "
                                          "{250, 0, 20, 5, 5, 0, 255, 0, 255}");
    EXPECT_EQ(image.getPixelAt(10, 10), juce::Colours::blue);
    EXPECT_TRUE(isWhite(image, 11, 10));
    EXPECT_TRUE(isWhite(image, 0, 0));
    // The pixel lies outside the mask, so it can turn green only after {10}. The colour is spelt
    // out because juce::Colours::green is the darker (0, 128, 0).
    EXPECT_EQ(image.getPixelAt(2, 22), juce::Colour(0, 255, 0)) << "the full clip is back";
}

TEST_F(DrawingTest, AnExcludedRectangleIsLeftOutUntilItIsClosed)
{
    const juce::Image image = draw("", "{30, 10, 10, 20, 20, 0}, {250, 0, 0, 100, 80, 0, 0, 255, 255}, {10}, "
                                       "{250, 15, 15, 2, 2, 0, 255, 0, 255}");
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colours::blue);
    EXPECT_TRUE(isWhite(image, 12, 12));
    EXPECT_EQ(image.getPixelAt(15, 15), juce::Colour(0, 255, 0));
}

TEST_F(DrawingTest, RoundedFillsAndOutlines)
{
    const juce::Image plain = draw("", "{260, 0, 0, 40, 20, 0, 0, 0, 255, 0}");
    EXPECT_EQ(plain.getPixelAt(0, 0), juce::Colours::black) << "corner 0 fills a plain rectangle";
    const juce::Image rounded = draw("", "{260, 0, 0, 40, 20, 0, 0, 0, 255, 8}");
    EXPECT_TRUE(isWhite(rounded, 0, 0));
    EXPECT_EQ(rounded.getPixelAt(20, 10), juce::Colours::black);
    const juce::Image gradient = draw("", "{261, 0, 0, 10, 80, 255, 0, 0, 255, 0, 0, 255, 255, 0}");
    // Row 1 is about 2% of the way down 80 rows, so red is still near 250; the bound of 240 leaves
    // room for rounding.
    EXPECT_GT(gradient.getPixelAt(5, 1).getRed(), 240);
    EXPECT_GT(gradient.getPixelAt(5, 79).getBlue(), 240);
    const juce::Image outline = draw("", "{210, 10, 10, 40, 40, 0, 0, 0, 255, 4, 10}");
    EXPECT_EQ(outline.getPixelAt(30, 11), juce::Colours::black);
    EXPECT_TRUE(isWhite(outline, 30, 30)) << "the inside stays";
    EXPECT_TRUE(isWhite(outline, 10, 10)) << "the corner is round";
    const juce::Image square = draw("", "{210, 10, 10, 40, 40, 0, 0, 0, 255, 4, 0}");
    EXPECT_EQ(square.getPixelAt(10, 10), juce::Colours::black);
}

TEST_F(DrawingTest, ArcsAndPies)
{
    const double pi = 3.14159265358979;
    const std::string half = std::to_string(pi);
    // From the top clockwise to the bottom: the right half.
    const juce::Image pie = draw("", "{270, 0, 0, 60, 60, 0, 0, 0, 255, 0, " + half + "}");
    EXPECT_EQ(pie.getPixelAt(45, 30), juce::Colours::black);
    EXPECT_TRUE(isWhite(pie, 15, 30));
    const juce::Image arc = draw("", "{220, 0, 0, 60, 60, 0, 0, 0, 255, 0, " + half + ", 4}");
    EXPECT_EQ(arc.getPixelAt(57, 30), juce::Colours::black);
    EXPECT_TRUE(isWhite(arc, 2, 30));
    EXPECT_TRUE(isWhite(arc, 30, 30));
    // This operation takes the thickness before the two angles, the one above after them.
    const juce::Image round = draw("", "{500, 0, 0, 60, 60, 0, 0, 0, 255, 4, 0, " + half + "}");
    EXPECT_EQ(round.getPixelAt(57, 30), juce::Colours::black);
    EXPECT_TRUE(isWhite(round, 2, 30));
}

TEST_F(DrawingTest, BitmapsAreDrawnScaledWithOpacityOrAsMasks)
{
    const std::string setup = "red = platformGUI.createBitmap(1, 1, 'rgba', '\\255\\0\\0\\255')";
    // The 1 by 1 bitmap is stretched over 10 by 10 squares. The last operation uses it only as a
    // mask, so its red gives way to the blue given.
    const juce::Image image =
        draw(setup, "{300, red, 0, 0, 10, 10, 0, 0, 1, 1, 255}, {300, red, 20, 0, 10, 10, 0, 0, 1, 1, 0}, "
                    "{310, red, 40, 0, 10, 10, 0, 0, 1, 1, 0, 0, 255, 255}");
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colours::red);
    EXPECT_TRUE(isWhite(image, 25, 5)) << "alpha 0";
    EXPECT_EQ(image.getPixelAt(45, 5), juce::Colours::blue);
}

TEST_F(DrawingTest, InvalidArgumentsStopThePaintWithTheirMessages)
{
    struct Case
    {
        const char* list;
        const char* message;
    };
    // The justification case passes a real font and the font case a valid justification, so each
    // message can come only from the argument meant.
    const Case cases[] = {
        {"{20, 1, 0, 0}", "LuaComponent.bitmap expected"},
        {"{300, {}, 0, 0, 1, 1, 0, 0, 1, 1, 255}", "LuaComponent.bitmap expected"},
        {"{410, 0, 0, 100, 0, 0, 0, 255, 'x', 4, font}", "expected justification integer 1, 2 or 3"},
        {"{410, 0, 0, 100, 0, 0, 0, 255, 'x', 1, 7}", "LuaComponent.font expected"},
    };
    for (const Case& c : cases)
    {
        juce::Image image;
        const std::string out = printed(
            [&]
            {
                image = draw("font = platformGUI.createFont()",
                             std::string(c.list) + ", {250, 0, 0, 5, 5, 255, 0, 0, 255}");
            });
        EXPECT_THAT(out, ::testing::HasSubstr(c.message)) << c.list;
        EXPECT_TRUE(isWhite(image, 1, 1)) << c.list << ": the list stops at the error";
    }
}
} // namespace

namespace
{
// Arguments far outside any window end like ordinary ones: arcs and pies of endless turns or of starts too
// large to step from, sizes and places beyond the framework's integer range.
TEST_F(DrawingTest, ExtremeArgumentsEndAndDrawWhatTheyCan)
{
    struct Case
    {
        const char* operation;
        bool centreDrawn;
    };
    // (50, 40) is the centre of the 60 by 40 ellipses at (20, 20): a pie of a full turn covers it,
    // a thin arc leaves it white. A rectangle from -1e30 of size 1e30 ends at 0, before the
    // centre. 4294967296 is 2^32, which would become 0 if cut to 32 bits, yet that fill must cover
    // the centre.
    const Case cases[] = {
        {"{270, 20, 20, 60, 40, 0, 0, 0, 255, 0, 1e30}", true},
        {"{270, 20, 20, 60, 40, 0, 0, 0, 255, 1e30, 1e30 + 1e24}", false},
        {"{270, 20, 20, 60, 40, 0, 0, 0, 255, -1e9, 1e9}", true},
        {"{220, 20, 20, 60, 40, 0, 0, 0, 255, 0, 1e30, 2}", false},
        {"{500, 20, 20, 60, 40, 0, 0, 0, 255, 2, 1e30, -1e30}", false},
        {"{250, -1e30, -1e30, 1e30, 1e30, 0, 0, 0, 255}", false},
        {"{250, 0, 0, 1e30, 1e30, 0, 0, 0, 255}", true},
        {"{260, 0, 0, 4294967296, 4294967296, 0, 0, 0, 255, 3}", true},
        {"{210, -2147483648, -2147483648, 4294967296, 4294967296, 0, 0, 0, 255, 4, 3}", false},
        {"{300, bitmap, -1e30, -1e30, 1e30, 1e30, 0, 0, 2, 2, 255}", false},
        {"{410, 1e30, 1e30, 1e30, 0, 0, 0, 255, 'far', 1, font}", false},
    };
    for (const Case& c : cases)
    {
        const juce::Image image = draw("bitmap = platformGUI.createBitmap(2, 2, 'rgba') "
                                       "font = platformGUI.createFont(1, 0, 12)",
                                       c.operation);
        EXPECT_EQ(!isWhite(image, 50, 40), c.centreDrawn) << c.operation;
    }
}
} // namespace
