/*
 * Tests image scaling from its smallest parts up to its use from Lua. Kernels are looked up by
 * name and compared with hand-worked values, then the contributor lists built from them are
 * checked for source indices and weights. A resampler is next fed row by row, with output rows
 * pulled as soon as enough input is in. The last two tests go through whole juce images:
 * resizeImage on flat and transparent pictures, and the script call renderGCOnBitmap, whose error
 * messages are checked too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>

#include "lua_component_fixture.h"
#include "ui/bitmap.h"
#include "ui/image_resampler.h"

namespace
{
using B = SeparableResampler::Boundary;

TEST(ImageResampler, FilterTableNamesInOrder)
{
    const char* const names[] = {
        "box",          "tent",     "bell",       "b-spline",         "mitchell",
        "lanczos3",     "blackman", "lanczos4",   "lanczos6",         "lanczos12",
        "kaiser",       "gaussian", "catmullrom", "quadratic_interp", "quadratic_approx",
        "quadratic_mix"};
    ASSERT_EQ(SeparableResampler::filterCount(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_STREQ(SeparableResampler::filterName(i), names[i]);
    // An index on either side of the table gives an empty string and not a null pointer, which
    // EXPECT_STREQ would tell apart from "".
    EXPECT_STREQ(SeparableResampler::filterName(16), "");
    EXPECT_STREQ(SeparableResampler::filterName(-1), "");
    float support = 0.0f;
    // Lookup is case-sensitive: the table holds "lanczos4", so the capital L finds nothing.
    EXPECT_EQ(SeparableResampler::findFilter("Lanczos4", support), nullptr);
    ASSERT_NE(SeparableResampler::findFilter("gaussian", support), nullptr);
    EXPECT_EQ(support, 1.25f);
}

TEST(ImageResampler, KernelValuesFromTheirFormulas)
{
    struct Case
    {
        const char* name;
        float t, expected;
    };
    const double pi = 3.14159265358979323846;
    // Divides by zero at x = 0, so the cases at t = 0 below give their limit of 1 as a literal.
    auto sinc = [&](double x) { return std::sin(pi * x) / (pi * x); };
    // The two box cases pin a half-open interval: -0.5 is inside and 0.5 outside, so a sample on
    // the border of two neighbouring outputs counts once. The polynomial cases are worked by hand,
    // for example b-spline at 1.5 is (2 - 1.5)^3 / 6 = 0.125 / 6, and catmullrom at 1.5 comes to
    // -0.0625.
    const Case cases[] = {
        {"box", -0.5f, 1.0f},
        {"box", 0.5f, 0.0f},
        {"tent", 0.25f, 0.75f},
        {"bell", 1.0f, 0.125f},
        {"b-spline", 0.0f, 2.0f / 3.0f},
        {"b-spline", 1.5f, 0.125f / 6.0f},
        {"mitchell", 0.0f, 16.0f / 18.0f},
        {"catmullrom", 1.5f, -0.5f * 3.375f + 2.5f * 2.25f - 6.0f + 2.0f},
        {"quadratic_interp", 0.0f, 1.0f},
        {"quadratic_approx", 1.0f, 0.5f - 1.5f + 1.125f},
        {"lanczos3", 1.5f, static_cast<float>(sinc(1.5) * sinc(0.5))},
        {"lanczos4", 4.0f, 0.0f},
        {"lanczos3", 0.0f, 1.0f},
        {"kaiser", 0.0f, 1.0f},
        {"gaussian", 0.0f, static_cast<float>(std::sqrt(2.0 / pi) * (0.42659071 + 0.49656062 + 0.07684867))},
    };
    for (const Case& c : cases)
    {
        float support = 0.0f;
        auto kernel = SeparableResampler::findFilter(c.name, support);
        // Must stop the test here, since the next line calls through the pointer.
        ASSERT_NE(kernel, nullptr) << c.name;
        EXPECT_NEAR(kernel(c.t), c.expected, 1e-5) << c.name << " at " << c.t;
    }
}

TEST(ImageResampler, ContributorLists)
{
    // Halving four samples to two makes each output cover two whole sources at equal weight:
    // output 0 takes 0 and 1, output 1 takes 2 and 3.
    auto box = SeparableResampler::buildContributors(4, 2, "box", 1.0f, 0.0f, B::clamp);
    ASSERT_TRUE(box);
    ASSERT_EQ((*box)[0].size(), 2u);
    EXPECT_EQ((*box)[0][0].source, 0);
    EXPECT_EQ((*box)[0][1].source, 1);
    EXPECT_FLOAT_EQ((*box)[0][0].weight, 0.5f);
    EXPECT_EQ((*box)[1][0].source, 2);
    EXPECT_EQ((*box)[1][1].source, 3);

    // Doubling two samples puts the centre of output 0 at 0.25 in source space. Source 0 has its
    // centre at 0.5, a distance of 0.25 and a weight of 0.75; source -1 has its centre at -0.5, a
    // distance of 0.75 and a weight of 0.25. Clamping turns -1 into 0, and the two entries stay
    // separate.
    auto tent = SeparableResampler::buildContributors(2, 4, "tent", 1.0f, 0.0f, B::clamp);
    ASSERT_TRUE(tent);
    ASSERT_EQ((*tent)[0].size(), 2u);
    EXPECT_EQ((*tent)[0][0].source, 0);
    EXPECT_EQ((*tent)[0][1].source, 0);
    EXPECT_FLOAT_EQ((*tent)[0][0].weight, 0.25f);
    EXPECT_FLOAT_EQ((*tent)[0][1].weight, 0.75f);

    // The same source -1 becomes 1 here by wrapping round two samples, and below by mirroring
    // about sample 0, so this size does not tell the two modes apart.
    auto wrap = SeparableResampler::buildContributors(2, 4, "tent", 1.0f, 0.0f, B::wrap);
    EXPECT_EQ((*wrap)[0][0].source, 1);
    auto reflect = SeparableResampler::buildContributors(2, 4, "tent", 1.0f, 0.0f, B::reflect);
    EXPECT_EQ((*reflect)[0][0].source, 1);
}

TEST(ImageResampler, UnknownFiltersAndSizes)
{
    SeparableResampler::Settings settings;
    settings.filter = "Lanczos4";
    EXPECT_EQ(SeparableResampler(4, 4, 2, 2, settings).status(),
              SeparableResampler::Status::unknownFilterName);
    // A null name is accepted, unlike a name that is not in the table.
    settings.filter = nullptr;
    EXPECT_EQ(SeparableResampler(4, 4, 2, 2, settings).status(), SeparableResampler::Status::ok);
}

TEST(ImageResampler, RowsComeOutOnceTheirSourcesAreIn)
{
    SeparableResampler::Settings settings;
    settings.filter = "box";
    SeparableResampler r(4, 4, 2, 2, settings);
    const float rows[4][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {3, 3, 3, 3}};
    ASSERT_TRUE(r.pushRow(rows[0]));
    // Output row 0 averages source rows 0 and 1, so nothing is ready after one push.
    EXPECT_EQ(r.pullRow(), nullptr);
    ASSERT_TRUE(r.pushRow(rows[1]));
    const float* first = r.pullRow();
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first[0], 0.0f);
    EXPECT_FLOAT_EQ(first[1], 1.0f);
    ASSERT_TRUE(r.pushRow(rows[2]));
    ASSERT_TRUE(r.pushRow(rows[3]));
    // All four source rows are in, so a fifth is refused.
    EXPECT_FALSE(r.pushRow(rows[3]));
    const float* second = r.pullRow();
    ASSERT_NE(second, nullptr);
    // The mean of source rows 2 and 3: (1 + 3) / 2.
    EXPECT_FLOAT_EQ(second[0], 2.0f);
    EXPECT_EQ(r.pullRow(), nullptr);
}

TEST(ImageResampler, GreyKeepsItsLevelAndTransparentStaysZero)
{
    juce::Image grey(juce::Image::RGB, 8, 6, true);
    grey.clear(grey.getBounds(), juce::Colour(100, 100, 100));
    const juce::Image small = resizeImage(grey, 4, 3, "box", 1.0f);
    EXPECT_EQ(small.getPixelAt(1, 1), juce::Colour(100, 100, 100));
    juce::Image clear(juce::Image::ARGB, 8, 6, true);
    // The packed value must be zero in all four channels, even with a kernel that has negative
    // lobes and a gamma other than 1.
    const juce::Image none = resizeImage(clear, 3, 3, "lanczos4", 2.2f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(none.getPixelAt(x, y).getARGB(), 0u);
}

TEST_F(LuaComponentTest, RenderGCOnBitmapDrawsAtTheBitmapsSize)
{
    auto component = make("b = platformGUI.createBitmap(101, 51, 'rgba')");
    // The script yields 'ok' only if savePNGFile exists as well, which the PNG round trip further
    // down relies on.
    EXPECT_EQ(run(*component,
                  "platformGUI.renderGCOnBitmap({{250, 0, 0, 200, 200, 255, 0, 0, 255}}, b, 2, 'box') "
                  "return platformGUI.savePNGFile and 'ok'"),
              "ok");
    lua_State* L = component->getLuaState();
    struct Case
    {
        const char* scale;
        int x, y;
    };
    // The filled rectangle is 1000 units a side, larger than the 101 x 51 bitmap even at a scale
    // of 0.25, so every pixel looked at has to be blue.
    for (const Case& c : {Case{"1", 100, 50}, Case{"0.5", 50, 25}, Case{"0.25", 50, 25}, Case{"2", 100, 50},
                          Case{"0.4", 100, 50}})
    {
        EXPECT_EQ(
            run(*component, std::string("b:Clear() platformGUI.renderGCOnBitmap({{250, 0, 0, 1000, 1000, "
                                        "0, 0, 255, 255}}, b, ") +
                                c.scale + ", 'box')"),
            "nil")
            << c.scale;
        lua_getglobal(L, "b");
        const juce::Image& image = *checkLuaBitmap(L, -1);
        EXPECT_EQ(image.getPixelAt(c.x, c.y), juce::Colours::blue) << c.scale;
        EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::blue) << c.scale;
        // Takes the bitmap off again so that the rounds leave the Lua stack balanced.
        lua_pop(L, 1);
    }
    struct Error
    {
        const char* code;
        const char* message;
    };
    const Error errors[] = {
        {"platformGUI.renderGCOnBitmap({}, platformGUI.loadPNGString(png))",
         "Expected editable bitmap object created with createBitmap.)"},
        {"platformGUI.renderGCOnBitmap({}, b, 0.5, 'Lanczos4')", "unknown filter name)"},
        {"platformGUI.renderGCOnBitmap({}, b, 0)", "scale must be above 0)"},
        {"platformGUI.renderGCOnBitmap({}, b, -1)", "scale must be above 0)"},
        {"platformGUI.renderGCOnBitmap({{300, 1}}, b)", "LuaComponent.bitmap expected, got number)"},
    };
    // Leaves the bytes of a real PNG in the global png, which the first error case loads to get a
    // bitmap that did not come from createBitmap. It has to run before the loop.
    run(*component, "local c = platformGUI.createBitmap(1, 1, 'rgb') "
                    "local f = os.tmpname() platformGUI.savePNGFile(c, f) io.input(f) png = io.read('*a') "
                    "io.close() os.remove(f)");
    for (const Error& e : errors)
        EXPECT_THAT(run(*component, e.code), ::testing::EndsWith(e.message)) << e.code;
    // 0.004 passes the check for being above 0, and the refusal is looked for in the printed
    // output.
    EXPECT_EQ(printed([&] { run(*component, "b:Clear() platformGUI.renderGCOnBitmap({}, b, 0.004)"); }),
              "Image is too large!\n");
}
} // namespace
