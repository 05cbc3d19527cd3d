// The product's editor as the installed plug-in shows it in the test host's window on a bare X display: text
// in every place the panel writes with the fonts the machine has, the README's picture is what it shows at
// its default state with the tree's own fonts (docs/fonts.conf), and a slider follows the pointer.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "condition_bound.h"
#include "product_panel.h"
#include "screen_user.h"
#include "script_install.h"
#include "tools/test_host/editor_window.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

namespace
{
// The panel as app.lua lays it out.
constexpr int width = 640, height = 400;
constexpr int titleHeight = 40, columns = 5, cellWidth = 128, cellHeight = 90;
constexpr int nameY = 24, valueY = 66, groupY = 6;
constexpr int parameterCount = 17;

struct Band
{
    const char* what;
    int x, y, w, h;
    std::function<bool(uint32_t)> ink;
};

int red(uint32_t p)
{
    return static_cast<int>(p >> 16 & 0xff);
}
int green(uint32_t p)
{
    return static_cast<int>(p >> 8 & 0xff);
}
int blue(uint32_t p)
{
    return static_cast<int>(p & 0xff);
}

// Text colours against their grounds, which all stay below 100 in every channel: names (236, 236, 236) and
// values (180, 200, 214) on the cells' plates, white on the title bar's metal, the tags' orange
// (232, 160, 64) on their dark plates, the display's green (120, 236, 170).
bool light(uint32_t p)
{
    return red(p) >= 140 && green(p) >= 140 && blue(p) >= 140;
}
bool value_ink(uint32_t p)
{
    return blue(p) >= 140 && green(p) >= 130;
}
bool tag_ink(uint32_t p)
{
    return red(p) >= 140 && blue(p) < 110;
}
bool display_ink(uint32_t p)
{
    return green(p) >= 150 && red(p) < 140;
}

std::vector<Band> text_bands()
{
    std::vector<Band> bands;
    bands.push_back({"title", 48, 5, 220, 21, light});
    bands.push_back({"subtitle", 50, 26, 200, 13, [](uint32_t p) { return green(p) >= 110; }});
    bands.push_back({"patch name", 438, 13, 180, 16, display_ink});
    // Parameters fill the cells row by row; the tags start the runs of cells that share a section.
    for (int slot = 0; slot < parameterCount; ++slot)
    {
        const int x = slot % columns * cellWidth;
        const int y = titleHeight + slot / columns * cellHeight;
        bands.push_back({"name", x + 4, y + nameY, cellWidth - 8, 16, light});
        bands.push_back({"value", x + 4, y + valueY, cellWidth - 8, 15, value_ink});
    }
    const int runStarts[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 4}, {2, 0}, {2, 4}, {3, 0}};
    for (const auto& start : runStarts)
        bands.push_back({"tag", start[1] * cellWidth + 26, titleHeight + start[0] * cellHeight + groupY, 40,
                         13, tag_ink});
    return bands;
}

// Whether the title band of a whole picture holds text.
bool titled(const std::vector<uint32_t>& pixels)
{
    const Band title = text_bands().front();
    int inked = 0;
    for (int y = title.y; y < title.y + title.h; ++y)
        for (int x = title.x; x < title.x + title.w; ++x)
            inked += title.ink(pixels[static_cast<size_t>(y * width + x)]) ? 1 : 0;
    return inked >= 12;
}

class ProductEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HostEditorWindow(1, 1).isOpen())
        {
            ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        }
        ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error();
        plugin = host.createInstance();
        ASSERT_TRUE(plugin);
        plugin->open();
        plugin->switchOn(44100.0f, 512);
    }

    // What the window shows once the editor has painted its whole panel: the last cell's plate is drawn and
    // two looks a tenth of a second apart agree.
    std::vector<uint32_t> paintedEditor(HostEditorWindow& window)
    {
        plugin->editOpen(window.handle());
        std::vector<uint32_t> last;
        int steady = 0;
        idleEditor(*plugin, window, 20.0,
                   [&]
                   {
                       std::vector<uint32_t> now = window.capture();
                       const size_t lastPlate =
                           static_cast<size_t>((titleHeight + 3 * cellHeight + 45) * width + cellWidth + 64);
                       // The text comes once the font helper has the fonts, which a busy machine can
                       // keep after the panel's first picture.
                       const bool drawn = now.size() > lastPlate && now[lastPlate] != 0 && titled(now);
                       steady = drawn && now == last ? steady + 1 : 0;
                       last = std::move(now);
                       return steady >= 10;
                   });
        return last;
    }

    ScriptInstall scripts;
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin;
};

// The editor drawn as scripts/render-editor.sh draws the README's picture: fontconfig reads only the tree's
// font file and the framework scans only the folder it names. Both read these once per process, so the suite
// sets them before any editor opens (CTest runs it in a process of its own), and they stay set.
class ReadmePicture : public ProductEditor
{
protected:
    static void SetUpTestSuite()
    {
        const std::string fonts = std::string(TW3_SOURCE_DIR) + "/docs/fonts.conf";
        std::stringstream text;
        text << std::ifstream(fonts).rdbuf();
        const std::string conf = text.str();
        const size_t open = conf.find("<dir>"), close = conf.find("</dir>");
        folder_ = open != std::string::npos && close > open ? conf.substr(open + 5, close - open - 5) : "";
        setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
        setenv("JUCE_FONT_PATH", folder_.c_str(), 1);
    }

    static inline std::string folder_;
};

// The pixels of a PNG file, decoded by ImageMagick into a binary PPM; empty when that fails.
std::vector<uint32_t> read_png(const std::string& path, int& w, int& h)
{
    std::vector<uint32_t> pixels;
    const std::string command = "convert '" + path + "' -depth 8 ppm:- 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    int maximum = 0;
    if (!pipe || std::fscanf(pipe.get(), "P6 %d %d %d", &w, &h, &maximum) != 3 || maximum != 255 || w <= 0 ||
        h <= 0 || w > 4096 || h > 4096)
        return pixels;
    std::fgetc(pipe.get());
    std::vector<unsigned char> bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    if (std::fread(bytes.data(), 1, bytes.size(), pipe.get()) != bytes.size())
        return pixels;
    for (size_t i = 0; i < bytes.size(); i += 3)
        pixels.push_back(static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                         bytes[i + 2]);
    return pixels;
}
} // namespace

// The picture is made by scripts/render-editor.sh from the installed plug-in in the same kind of window.
// Antialiased edges may come out a shade apart between builds: a pixel counts as different when a channel
// is more than 24 levels off, and at most 0.1 % of the pixels (256) may differ.
TEST_F(ReadmePicture, IsTheEditorAtItsDefaultState)
{
    ASSERT_FALSE(folder_.empty()) << "docs/fonts.conf names no font folder";
    int w = 0, h = 0;
    const std::vector<uint32_t> picture = read_png(std::string(TW3_SOURCE_DIR) + "/docs/editor.png", w, h);
    if (picture.empty())
        GTEST_SKIP() << "ImageMagick's convert cannot read docs/editor.png";
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    HostEditorWindow window(width, height);
    const std::vector<uint32_t> pixels = paintedEditor(window);
    ASSERT_EQ(pixels.size(), picture.size());
    int different = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        const uint32_t a = pixels[i], b = picture[i];
        different += std::abs(red(a) - red(b)) > 24 || std::abs(green(a) - green(b)) > 24 ||
                             std::abs(blue(a) - blue(b)) > 24
                         ? 1
                         : 0;
    }
    EXPECT_LE(different, 256) << "run scripts/render-editor.sh after changing the panel";
    plugin->editClose();
}

TEST_F(ProductEditor, ShowsTextInTheTitleEveryCellTagAndThePatchDisplay)
{
    HostEditorWindow window(width, height);
    const std::vector<uint32_t> pixels = paintedEditor(window);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width * height));
    for (const Band& band : text_bands())
    {
        int inked = 0;
        for (int y = band.y; y < band.y + band.h; ++y)
            for (int x = band.x; x < band.x + band.w; ++x)
                inked += band.ink(pixels[static_cast<size_t>(y * width + x)]) ? 1 : 0;
        // The shortest text ("0%", "On", "MIX"...) in the smallest font still covers more than this.
        EXPECT_GE(inked, 12) << band.what << " at " << band.x << "," << band.y;
    }
    plugin->editClose();
}

// A drag with the pointer over a slider, as a user's hand makes it through the X server: the slider's filled
// part follows on the screen, and the host's parameter with it.
TEST_F(ProductEditor, ASliderFollowsAPointerDragAndMovesItsParameter)
{
    HostEditorWindow window(width, height);
    const std::vector<uint32_t> pixels = paintedEditor(window);
    ASSERT_TRUE(product_panel::shows_panel(pixels, product_panel::mixSlot));
    ScreenUser user;
    const std::optional<ScreenArea> shown = user.windowArea(reinterpret_cast<unsigned long>(window.handle()));
    ASSERT_TRUE(shown);

    // Pressed near the empty slider's left end and moved 60 of its 100 pixels to the right.
    const int before = product_panel::filled_length(pixels, product_panel::mixSlot);
    const ScreenArea slider = product_panel::slider(product_panel::mixSlot);
    const int fromX = shown->x + slider.x + 5, y = shown->y + slider.y + slider.height / 2;
    int after = before;
    bool followed = false;
    ASSERT_TRUE(user.drag(fromX, y, fromX + 60, y, 12,
                          [&]
                          {
                              followed = idleEditor(*plugin, window, conditionBoundSeconds,
                                                    [&]
                                                    {
                                                        const std::vector<uint32_t> now = window.capture();
                                                        after = product_panel::filled_length(
                                                            now, product_panel::mixSlot);
                                                        return after >= before + 30;
                                                    });
                          }))
        << "the X server has no test extension (XTest)";
    // The release reaches the editor at its next idle calls.
    for (int round = 0; round < 5; ++round)
        plugin->editIdle();
    EXPECT_TRUE(followed) << "the slider's filled part stayed " << after << " pixels long (" << before
                          << " before the drag)";
    EXPECT_NEAR(plugin->getParameter(product_panel::mixParameter), 0.6f, 0.02f);
    plugin->editClose();
}
