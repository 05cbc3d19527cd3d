// The product's own `app` script in the editor component.
#include "lua_component_fixture.h"
#include "ui/lua_text_field.h"

#include <set>
#include <utility>

#include "product_parameter_scripts.h"
#include "tests/scripting/synth_controller_fixture.h"

namespace
{
// Builds the product's editor afresh for each test and drives it as a user or host would. Expected
// texts and value conversions come from definitions, while parameters plays the host's side and
// records gestures and automation. Tests that need the editor tied to parameters call
// initEditorLua themselves, after setting any starting values. Parameter indices count from 0 in
// C++ and from 1 in the script, hence the + 1 wherever one is put into Lua code.
class ProductAppTest : public LuaComponentTest
{
protected:
    void SetUp() override
    {
        // Anything printed while the component is made fails every test of this fixture, so a
        // script that complains on loading does not go unnoticed.
        std::string output = printed([&] { component = makeInstalled(0, 0); });
        EXPECT_EQ(output, "");
    }

    // The centre of the slider of `index` (from 0), as the script lays it out.
    juce::Point<int> trackCentre(int index)
    {
        // The script returns both coordinates as one string, "x y", since run hands back text;
        // sscanf splits it again.
        const std::string area =
            run(*component, "local x, y, w, h = require('app').trackArea(" + std::to_string(index + 1) +
                                ") return x + math.floor(w / 2) .. ' ' .. y + math.floor(h / 2)");
        int x = 0, y = 0;
        // EXPECT and not ASSERT, because gtest's fatal checks can't be used in a function that
        // returns a value. Coordinates that can't be read stay 0.
        EXPECT_EQ(std::sscanf(area.c_str(), "%d %d", &x, &y), 2) << area;
        return {x, y};
    }

    int trackWidth() { return std::stoi(run(*component, "return tostring(require('app').TRACK_WIDTH)")); }

    // The order of these members matters: parameters takes its size from definitions, and
    // component, declared last, is destroyed first, while the controller it may point to still
    // exists.
    ProductParameterScripts definitions;
    MemoryParameterController parameters{static_cast<size_t>(definitions.count())};
    std::unique_ptr<LuaComponent> component;
};

TEST_F(ProductAppTest, LoadsWithTheEditorSizeAndPaintsWithoutError)
{
    // SetUp passes 0, 0 to makeInstalled, so this size does not come from the test.
    EXPECT_EQ(component->getWidth(), 640);
    EXPECT_EQ(component->getHeight(), 400);
    EXPECT_EQ(run(*component, "return type(callbacks.onPaint)"), "function");
    juce::Image image;
    EXPECT_EQ(printed([&] { image = paint(*component); }), "");
    // Below the title bar, left of the first panel.
    const int top = std::stoi(run(*component, "return tostring(require('app').TITLE_HEIGHT)"));
    EXPECT_EQ(pixel(image, 1, top + 1), juce::Colour(28, 30, 34)) << "background";
    // Volume sits at its default, well inside its range: its slider is partly filled.
    const juce::Point<int> volume = trackCentre(definitions.indexOf("Volume"));
    // One pixel inside each end of the slider: the left end has the fill colour and the right end
    // the empty one, so the slider is neither empty nor full.
    EXPECT_EQ(pixel(image, volume.x - trackWidth() / 2 + 1, volume.y), juce::Colour(86, 168, 222));
    EXPECT_EQ(pixel(image, volume.x + trackWidth() / 2 - 1, volume.y), juce::Colour(16, 17, 20));
}

TEST_F(ProductAppTest, ShowsEachParameterWithItsNameAndTheConvertersDisplayText)
{
    // Set before initEditorLua, so the editor has to pick up values that were there first. The
    // expected text uses the same cast to float, so both sides format the same rounded number.
    for (int index = 0; index < definitions.count(); ++index)
        parameters.hostSets(index, static_cast<float>(definitions[index].defaultValue));
    component->initEditorLua(&parameters, nullptr);
    for (int index = 0; index < definitions.count(); ++index)
        EXPECT_EQ(run(*component, "return require('app').displayText(" + std::to_string(index + 1) + ")"),
                  definitions.display(index, static_cast<float>(definitions[index].defaultValue)))
            << definitions[index].name;

    const juce::Image image = paint(*component);
    // Names and values are written in light text into each cell's panel.
    const juce::Point<int> centre = trackCentre(0);
    // Counts in a band from 40 to 10 pixels above the slider's centre. The band stops short of the
    // slider because its fill colour has a brightness of 222 / 255, about 0.87, and would count as
    // light.
    int lightPixels = 0;
    for (int y = centre.y - 40; y < centre.y - 10; ++y)
        for (int x = centre.x - 60; x < centre.x + 60; ++x)
            lightPixels += image.getPixelAt(x, y).getBrightness() > 0.6f;
    EXPECT_GT(lightPixels, 20);
}

TEST_F(ProductAppTest, ADragMovesTheParameterAsOneEditGesture)
{
    const int cutoff = definitions.indexOf("Cutoff");
    const double start = 1000.0;
    parameters.hostSets(cutoff, static_cast<float>(start));
    component->initEditorLua(&parameters, nullptr);
    paint(*component);

    const juce::Point<int> from = trackCentre(cutoff);
    // An integer division, so the expected value further down uses moved / trackWidth() and not a
    // flat quarter: a width of 110 would give 27 pixels, or about 0.245.
    const int moved = trackWidth() / 4;
    component->mouseDown(mouse(*component, from.x, from.y, left()));
    component->mouseDrag(mouse(*component, from.x + moved, from.y, left()));
    component->mouseUp(mouse(*component, from.x + moved, from.y, left()));

    const std::string index = std::to_string(cutoff);
    // Press, drag and release together make exactly one begin and one end.
    EXPECT_EQ(parameters.gestures, (std::vector<std::string>{"begin " + index, "end " + index}));
    EXPECT_GT(parameters.automation.load(), 0);
    // The drag is relative. The press lands on the middle of the slider wherever the value stands,
    // and the result is the start position plus the distance moved, added on the normalised scale
    // and only then converted back.
    const double expected = definitions.fromNormal(cutoff, definitions.toNormal(cutoff, start) +
                                                               static_cast<double>(moved) / trackWidth());
    // The tolerance grows with the value, as the parameter is set from a float.
    EXPECT_NEAR(parameters.getParameter(cutoff), expected, expected * 1e-5);
    EXPECT_EQ(run(*component, "return require('app').displayText(" + std::to_string(cutoff + 1) + ")"),
              definitions.display(cutoff, parameters.getParameter(cutoff)));
}

TEST_F(ProductAppTest, ClicksOutsideTheSlidersMoveNothing)
{
    component->initEditorLua(&parameters, nullptr);
    // At a height of 5 the pointer stays within the 40-pixel title for the whole gesture.
    component->mouseDown(mouse(*component, 5, 5, left()));
    component->mouseDrag(mouse(*component, 100, 5, left()));
    component->mouseUp(mouse(*component, 100, 5, left()));
    EXPECT_TRUE(parameters.gestures.empty());
    EXPECT_EQ(parameters.automation.load(), 0);
}

// Every parameter has a cell of its own inside the window, and a click in it finds that parameter.
TEST_F(ProductAppTest, EveryParameterHasItsOwnCellInTheWindow)
{
    std::set<std::pair<int, int>> cells;
    const int cellWidth = std::stoi(run(*component, "return tostring(require('app').CELL_WIDTH)"));
    const int cellHeight = std::stoi(run(*component, "return tostring(require('app').CELL_HEIGHT)"));
    // Cells large enough for a slider and its texts.
    EXPECT_GE(cellWidth, 120);
    EXPECT_GE(cellHeight, 80);
    for (int index = 0; index < definitions.count(); ++index)
    {
        const std::string number = std::to_string(index + 1);
        const std::string area =
            run(*component, "local x, y = require('app').cellOrigin(" + number + ") return x .. ' ' .. y");
        int x = 0, y = 0;
        ASSERT_EQ(std::sscanf(area.c_str(), "%d %d", &x, &y), 2) << area;
        // insert reports false when the origin is already in the set, which means two parameters
        // lie on top of each other.
        EXPECT_TRUE(cells.insert({x, y}).second) << definitions[index].name << " shares a cell";
        EXPECT_GE(x, 0);
        EXPECT_LE(x + cellWidth, component->getWidth()) << definitions[index].name;
        EXPECT_LE(y + cellHeight, component->getHeight()) << definitions[index].name;
        const juce::Point<int> centre = trackCentre(index);
        // controlAt is asked about the centre that trackArea gave, so the layout and the hit test
        // have to agree.
        EXPECT_EQ(run(*component, "return tostring(require('app').controlAt(" + std::to_string(centre.x) +
                                      ", " + std::to_string(centre.y) + "))"),
                  number);
    }
}

// A paint lists only what lies in the area being painted: a changed cell is drawn again alone, and a paint
// of the whole window lists every cell.
TEST_F(ProductAppTest, APaintListsOnlyTheCellsItsAreaMeets)
{
    component->initEditorLua(&parameters, nullptr);
    // The names the text operations (410) of a paint's list write, one a line.
    const auto namesListed = [&](const std::string& area)
    {
        // Every name ends up with a line break on both sides, including the first and the last.
        return run(*component, "local names = {} for _, op in ipairs(callbacks.onPaint(" + area +
                                   ")) do if op[1] == 410 then names[#names + 1] = op[9] end end "
                                   "return '\\n' .. table.concat(names, '\\n') .. '\\n'");
    };
    // Searching with the line breaks matches whole names only, so a name that is part of a longer
    // one is not found by mistake.
    const auto listed = [](const std::string& names, const std::string& name)
    { return names.find("\n" + name + "\n") != std::string::npos; };
    // Lua source and not numbers: it is pasted into the argument list of onPaint, after the cell's
    // origin, and evaluated there.
    const std::string cellSize = "require('app').CELL_WIDTH, require('app').CELL_HEIGHT";
    for (int index = 0; index < definitions.count(); ++index)
    {
        const std::string origin = run(*component, "local x, y = require('app').cellOrigin(" +
                                                       std::to_string(index + 1) + ") return x .. ', ' .. y");
        const std::string names = namesListed(origin + ", " + cellSize);
        // Checks each cell against every parameter, so a neighbour drawn along with it fails just
        // as a missing name does.
        for (int other = 0; other < definitions.count(); ++other)
            EXPECT_EQ(listed(names, definitions[other].name), other == index)
                << "painting " << definitions[index].name << "'s cell, " << definitions[other].name;
        EXPECT_FALSE(listed(names, "TARNWELL TW-3")) << definitions[index].name;
    }
    const std::string whole = namesListed("0, 0, 640, 400");
    for (int index = 0; index < definitions.count(); ++index)
        EXPECT_TRUE(listed(whole, definitions[index].name)) << definitions[index].name;
    EXPECT_TRUE(listed(whole, "TARNWELL TW-3"));
}

// The patch name is edited in a text field over the display: Return keeps the typed name, Escape the old.
TEST_F(ProductAppTest, ThePatchNameIsEditedInPlace)
{
    const auto clickDisplay = [&]
    {
        component->mouseDown(mouse(*component, 500, 20, left()));
        component->mouseUp(mouse(*component, 500, 20, left()));
    };
    const auto press = [&](int key)
    {
        component->textField()->keyPressed(juce::KeyPress(key));
        // Runs the message loop briefly so that work the key leaves to the queue, such as closing
        // the field, is done before the caller looks.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
    };
    clickDisplay();
    ASSERT_NE(component->textField(), nullptr);
    EXPECT_EQ(component->textField()->getText(), "Init Patch");
    // "Init Patch" has ten characters, so this range is the whole text and the first key typed
    // below replaces it.
    EXPECT_EQ(component->textField()->getHighlightedRegion(), juce::Range<int>(0, 10))
        << "typing replaces it";
    for (const char c : std::string("Glass Pad"))
        component->textField()->keyPressed(
            juce::KeyPress(c, juce::ModifierKeys(), static_cast<juce::juce_wchar>(c)));
    EXPECT_EQ(printed([&] { paint(*component); }), "") << "painted while edited";
    press(juce::KeyPress::returnKey);
    EXPECT_EQ(component->textField(), nullptr);
    EXPECT_EQ(run(*component, "return require('app').patchName()"), "Glass Pad");

    clickDisplay();
    // Changes the text in the field only; Escape must then leave the stored name as it was.
    component->textField()->keyPressed(juce::KeyPress('x', juce::ModifierKeys(), 'x'));
    press(juce::KeyPress::escapeKey);
    EXPECT_EQ(run(*component, "return require('app').patchName()"), "Glass Pad");
    EXPECT_TRUE(parameters.gestures.empty()) << "the display is no slider";
}

TEST_F(ProductAppTest, TimerRoundsWithNothingChangedRedrawNothingAndAChangeRedrawsOnlyItsCell)
{
    RecordingOwner owner;
    component->setOwner(&owner);
    component->initEditorLua(&parameters, nullptr);
    // Drops the areas that starting the editor may have asked for, so that what follows counts the
    // timer rounds alone.
    owner.areas.clear();
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(run(*component, "callbacks.onTimer()"), "nil");
    EXPECT_TRUE(owner.areas.empty()) << "an idle editor repaints nothing";

    const int sustain = definitions.indexOf("Sustain");
    // Calls the callback straight from Lua, so no timer round comes between the change and the
    // redraw it asks for.
    EXPECT_EQ(run(*component, "callbacks.parameterChanged(" + std::to_string(sustain + 1) + ", 0.25)"),
              "nil");
    // Sustain is the thirteenth cell of the layout: third row, third column of 128 x 90 cells below the
    // 40-pixel title.
    ASSERT_EQ(owner.areas.size(), 1u);
    // 640 / 128 gives five columns, so the thirteenth cell has two rows of five before it and two
    // cells to its left: x = 2 * 128 = 256 and y = 40 + 2 * 90 = 220.
    EXPECT_EQ(owner.areas[0], juce::Rectangle<int>(256, 40 + 180, 128, 90));
    // The owner is a local while the component belongs to the fixture and outlives it, so the
    // pointer is taken back first.
    component->setOwner(nullptr);
}

TEST_F(ProductAppTest, FollowsChangesMadeElsewhere)
{
    component->initEditorLua(&parameters, nullptr);
    const int sustain = definitions.indexOf("Sustain");
    {
        // The Lua state is used directly here, so the GUI lock is held for as long as the stack is
        // worked on and released at the closing brace, before run is called.
        CriticalSectionScope scope(component->getGUILock());
        lua_State* L = component->getLuaState();
        // lua_pcall expects the function below its arguments, so the callback is pushed first,
        // then the number of the parameter and its value.
        pushCallback(L, "parameterChanged");
        lua_pushinteger(L, sustain + 1);
        lua_pushnumber(L, 0.25);
        ASSERT_EQ(lua_pcall(L, 2, 0, 0), 0);
    }
    // parameters is never given 0.25, so the text has to follow from the callback's argument.
    EXPECT_EQ(run(*component, "return require('app').displayText(" + std::to_string(sustain + 1) + ")"),
              definitions.display(sustain, 0.25));
}
} // namespace
