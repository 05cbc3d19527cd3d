/*
 * Drives a scripted component through direct calls to its paint, mouse, key, resize and timer
 * methods, then judges it by what it leaves behind: pixels in an image, Lua globals read back
 * through `run`, or text caught by `printed`. A test either writes a small `app` script inline or
 * copies a fixture script, and later `run` calls change that script's globals between events. No
 * test pumps a message loop, so timer rounds come from calling `timerCallback` or from a paint.
 * The timer schedule is also tested by itself with made-up clock times, and one test checks that
 * the fixture's JUCE leaves the window system's alone.
 */
#include "lua_component_fixture.h"

#include "platform/locks.h"
#include "tests/scripting/synth_controller_fixture.h"
#include "ui/gui_framework.h"
#include "ui/lost_window_errors.h"
#include "ui/lua_component_timer.h"
#include "ui/problem_notice.h"

#include <thread>

namespace
{
// These are opaque, so they can't be mistaken for the transparent black 0x00000000 that untouched
// pixels of a cleared ARGB image keep.
const juce::Colour blue(0, 0, 255), red(255, 0, 0), green(0, 255, 0), white(255, 255, 255),
    yellow(255, 255, 0);

// A test's JUCE never ends the window system's under it: JUCE held for a user stays up on its connection
// through the test, and parked JUCE goes by its owner first (it stays only once a connection not ours broke).
TEST(JuceForTestTest, LeavesTheWindowSystemsJuceToItsOwner)
{
    struct Case
    {
        bool held;
        const char* what;
    };
    for (const Case& c : {Case{true, "a reference held"}, Case{false, "parked"}})
    {
        SCOPED_TRACE(c.what);
        initialiseGuiFramework();
        ASSERT_TRUE(guiDisplayConnected());
        // Giving back the only reference taken above parks JUCE instead of ending it, which is the
        // state the second case needs.
        if (!c.held)
            shutdownGuiFramework();
        {
            // The inner scope ends `juce` before the connection is checked, since the question is
            // what its destructor leaves standing.
            const JuceForTest juce;
            EXPECT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
        }
        // Held: the connection must have survived the test's JUCE. Parked: it must be gone, unless
        // another connection broke, in which case the parked JUCE is kept.
        EXPECT_EQ(guiDisplayConnected(), c.held || otherConnectionBroke());
        if (c.held)
            shutdownGuiFramework();
        // By now both cases have given their reference back, so this ends what is merely parked
        // and the next case starts afresh.
        releaseParkedGuiFramework();
    }
}

TEST_F(LuaComponentTest, PaintsTheListOnPaintReturnsWithTheClipOfThePaint)
{
    auto component = makeFromFixture("paint_list.lua");
    const juce::Image image = paint(*component);
    EXPECT_EQ(run(*component, "return paintedClip"), "0 0 100 80");

    struct Case
    {
        int x, y;
        juce::Colour colour;
        const char* what;
    };
    // The points sit on both sides of each edge, so a shape that is one pixel off fails. The red
    // box, for example, holds (10,10) and (39,29) but not (40,30): right and bottom edges are
    // exclusive, as in x + width.
    const Case cases[] = {
        {0, 0, blue, "background"},
        {99, 79, blue, "background corner"},
        {10, 10, red, "box after a skipped element"},
        {39, 29, red, "box corner"},
        {40, 30, blue, "past the box"},
        {45, 45, blue, "left of the second clip"},
        {50, 40, green, "inside the second clip"},
        {59, 49, green, "clipped box corner"},
        {5, 60, white, "whole clip back after code 10; corner 0 fills plainly"},
        {24, 69, white, "plain rectangle corner"},
        {60, 5, yellow, "outline top band"},
        {61, 24, yellow, "outline bottom band"},
        {75, 15, blue, "inside the outline"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(image, c.x, c.y), c.colour) << c.what << " at " << c.x << "," << c.y;
}

TEST_F(LuaComponentTest, OnPaintIsToldTheClipOfThePaint)
{
    auto component = makeFromFixture("paint_list.lua");
    juce::Image image(juce::Image::ARGB, 100, 80, true);
    juce::Graphics g(image);
    // The component is painted directly, without a parent, so this clip stands in for the dirty
    // area a window would pass. It reaches the script as x, y, width, height.
    g.reduceClipRegion(10, 20, 30, 40);
    component->paint(g);
    EXPECT_EQ(run(*component, "return paintedClip"), "10 20 30 40");
    // Column 9 is just outside the clip and stays transparent although the list fills the
    // background; column 10 is the first inside it and falls in the red box.
    EXPECT_EQ(pixel(image, 9, 25), juce::Colour(0x00000000));
    EXPECT_EQ(pixel(image, 10, 25), red);
}

TEST_F(LuaComponentTest, ListsThatAreNotTablesDrawNothing)
{
    // The first three are not tables at all; the last is a table without elements. Each must leave
    // the cleared image untouched, with no background filled in by the component itself.
    for (const char* answer : {"nil", "42", "'text'", "{}"})
    {
        auto component = make(std::string("function callbacks.onPaint() return ") + answer + " end");
        const juce::Image image = paint(*component);
        EXPECT_EQ(pixel(image, 50, 40), juce::Colour(0x00000000)) << answer;
    }
}

TEST_F(LuaComponentTest, GradientRunsFromTheFirstColourAtTheTopToTheSecondAtTheBottom)
{
    // The element holds x, y, width and height, then two RGBA colours. With nothing after them the
    // gradient runs down the rectangle.
    auto component = make("function callbacks.onPaint() return { { 251, 0, 0, 10, 100, 255, 0, 0, 255, "
                          "0, 0, 255, 255 } } end",
                          10, 100);
    const juce::Image image = paint(*component);
    // The limits are loose because a pixel is sampled inside the gradient, not at its end: at the
    // middle of row 99 of 100 about 0.5% of the first colour is left, roughly 1 of 255.
    EXPECT_GT(pixel(image, 5, 0).getRed(), 245);
    EXPECT_LT(pixel(image, 5, 0).getBlue(), 10);
    EXPECT_GT(pixel(image, 5, 99).getBlue(), 245);
    EXPECT_LT(pixel(image, 5, 99).getRed(), 10);

    // The four extra numbers are the start and end points of the gradient: from (0,0) to (100,0)
    // it runs left to right.
    auto across = make("function callbacks.onPaint() return { { 251, 0, 0, 100, 10, 255, 0, 0, 255, "
                       "0, 0, 255, 255, 0, 0, 100, 0 } } end",
                       100, 10);
    const juce::Image sideways = paint(*across);
    // The corners are chosen against the default direction: were the points ignored, the bottom
    // left would be nearly blue and the top right nearly red.
    EXPECT_GT(pixel(sideways, 0, 9).getRed(), 245);
    EXPECT_GT(pixel(sideways, 99, 0).getBlue(), 245);
}

TEST_F(LuaComponentTest, TextIsDrawnInItsColourAndACachedTextChangesOnlyOnRefresh)
{
    // `label` and `refresh` are globals so that the test can change them between paints. The text
    // element carries the cache name 'label' and, last, the refresh flag.
    auto component = make(R"lua(
font = platformGUI.createFont(1, 0, 20)
label, refresh = 'WWW', false
function callbacks.onPaint()
  return { { 250, 0, 0, 100, 80, 255, 255, 255, 255 },
           { 410, 5, 5, 90, 0, 0, 255, 255, label, 1, font, 0, 0, 1, 'label', refresh } }
end
)lua");
    // Counts pixels at least about half covered by the blue text on white. Blue stays 255
    // throughout, so red decides: a pixel 60% covered has red 102 and counts, one 40% covered has
    // 153 and does not.
    auto inked = [](const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt(x, y).getRed() < 128 && image.getPixelAt(x, y).getBlue() > 128;
        return count;
    };
    // Nothing is cached yet, so the first paint draws the text even with `refresh` false.
    const int wide = inked(paint(*component));
    EXPECT_GT(wide, 20);
    run(*component, "label = 'i'");
    EXPECT_EQ(inked(paint(*component)), wide) << "the cached mask is drawn again";
    // The name stays the same; only the flag makes the component render the new text in place of
    // the cached one.
    run(*component, "refresh = true");
    const int narrow = inked(paint(*component));
    EXPECT_GT(narrow, 0);
    EXPECT_LT(narrow, wide / 2);
}

TEST_F(LuaComponentTest, PaintErrorsArePrintedWithALineEndAndDrawNothing)
{
    // Level 0 keeps Lua from putting the script's position before the message, so the output can
    // be compared exactly.
    auto component = make("function callbacks.onPaint() error('no picture', 0) end");
    juce::Image image;
    EXPECT_EQ(printed([&] { image = paint(*component); }), "no picture\n");
    EXPECT_EQ(pixel(image, 1, 1), juce::Colour(0x00000000));
}

TEST_F(LuaComponentTest, AnOperationErrorStopsTheListKeepsWhatWasDrawnAndRestoresTheGraphicsState)
{
    // The first element narrows the clip to 10 by 10, the second fills red within it, the third
    // fails on justification 4, and the green fill after it must never be reached. Red at (5,5)
    // therefore proves both that earlier drawing stays and that the list stopped.
    auto component = make(R"lua(
font = platformGUI.createFont()
function callbacks.onPaint()
  return { { 0, 0, 0, 10, 10 }, { 250, 0, 0, 100, 80, 255, 0, 0, 255 },
           { 410, 0, 0, 50, 0, 0, 0, 255, 'x', 4, font },
           { 250, 0, 0, 100, 80, 0, 255, 0, 255 } }
end
)lua");
    juce::Image image(juce::Image::ARGB, 100, 80, true);
    std::string output;
    {
        juce::Graphics g(image);
        output = printed([&] { component->paint(g); });
        // Draws with the same Graphics after the failed paint. The square at (50,50) lies outside
        // the list's 10 by 10 clip, so it shows only if that clip was undone on the error path
        // too.
        g.setColour(blue);
        g.fillRect(50, 50, 10, 10);
    }
    EXPECT_NE(output.find("expected justification integer 1, 2 or 3"), std::string::npos) << output;
    EXPECT_EQ(pixel(image, 5, 5), red);
    EXPECT_EQ(pixel(image, 20, 20), juce::Colour(0x00000000)) << "the list's clip still held";
    EXPECT_EQ(pixel(image, 55, 55), blue) << "the paint's clip is back";
}

TEST_F(LuaComponentTest, TheFirstPaintThatFindsOnPaintRunsATimerRoundAtOnce)
{
    auto component = makeFromFixture("hooks.lua");
    // The interval is in seconds: 1e-9 is a millionth of a millisecond, so after the 1 ms sleep a
    // round is long overdue and only the paint's own rule decides whether it runs.
    run(*component, "platformGUI.setTimerInterval(1e-9)");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    paint(*component);
    EXPECT_EQ(run(*component, "return callCount()"), "0") << "no onPaint: no timer round";

    // The paint before did not use up the first-paint round, because it found no hook; adding the
    // hook now still earns it.
    run(*component, "function callbacks.onPaint() return {} end");
    paint(*component);
    EXPECT_EQ(run(*component, "return lastCall()"), "timer");
    run(*component, "calls = {}");
    // Time has passed again, so a round is due here as well. That none runs shows the rule is tied
    // to the first paint and not to the schedule.
    paint(*component);
    EXPECT_EQ(run(*component, "return callCount()"), "0") << "only the first paint";
}

TEST_F(LuaComponentTest, MouseHooksGetPositionButtonClicksAndModifiers)
{
    auto component = makeFromFixture("hooks.lua");
    const juce::ModifierKeys leftShift(juce::ModifierKeys::leftButtonModifier |
                                       juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys rightCtrlAlt(juce::ModifierKeys::rightButtonModifier |
                                          juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);
    struct Case
    {
        std::function<void()> send;
        const char* expected;
    };
    // Presses and releases report x, y, button (1 left, 2 right), click count and four modifier
    // flags; moves and drags leave out button and count. Shift sets the first flag, while ctrl and
    // alt together set the other three.
    const Case cases[] = {
        {[&] { component->mouseDown(mouse(*component, 12, 34, leftShift, 2)); },
         "down 12 34 1 2 true false false false"},
        {[&] { component->mouseUp(mouse(*component, 5, 6, rightCtrlAlt)); },
         "up 5 6 2 1 false true true true"},
        {[&] { component->mouseMove(mouse(*component, 7, 8, {})); }, "move 7 8 false false false false"},
        {[&] { component->mouseDrag(mouse(*component, 9, 10, leftShift)); },
         "drag 9 10 true false false false"},
        {[&]
         {
             // Wheel deltas are scaled by 128, horizontal first: 0.5 becomes 64 and -0.25 becomes
             // -32.
             component->mouseWheelMove(mouse(*component, 1, 2, {}),
                                       juce::MouseWheelDetails{0.5f, -0.25f, false, false, false});
         },
         "wheel 1 2 64 -32 false false false false"},
        {[&] { component->mouseDrag(mouse(*component, 3, 4, juce::ModifierKeys::middleButtonModifier)); },
         "drag 3 4 false false false false"},
    };
    for (const Case& c : cases)
    {
        c.send();
        EXPECT_EQ(run(*component, "return lastCall()"), c.expected);
    }

    // Clears the record so that the count below covers the middle button alone. The last case
    // above shows that a drag with that button does reach the script; only its press and release
    // are held back.
    run(*component, "calls = {}");
    component->mouseDown(mouse(*component, 1, 1, juce::ModifierKeys::middleButtonModifier));
    component->mouseUp(mouse(*component, 1, 1, juce::ModifierKeys::middleButtonModifier));
    EXPECT_EQ(run(*component, "return callCount()"), "0") << "the middle button is not passed on";
}

TEST_F(LuaComponentTest, MouseHookErrorsArePrintedWithALineEnd)
{
    auto component = make("function callbacks.onMouseDown() error('pressed', 0) end");
    EXPECT_EQ(printed([&] { component->mouseDown(mouse(*component, 1, 1, left())); }), "pressed\n");
}

TEST_F(LuaComponentTest, KeyPressesGiveCharacterKeyNameAndModifiers)
{
    auto component = makeFromFixture("hooks.lua");
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys ctrlAlt(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);
    struct Case
    {
        juce::KeyPress key;
        const char* expected;
    };
    // The character comes from the typed text, not the key code: code 'a' with text 'A' gives "A".
    // A key without text gives nil, as does a key without a name. The space case reads as three
    // blanks because the character itself stands between two separators. Both delete keys share
    // one name, and 0x00e9 arrives as the two UTF-8 bytes c3 a9.
    const Case cases[] = {
        {juce::KeyPress('a', shift, 'A'), "key A nil true false false false"},
        {juce::KeyPress(juce::KeyPress::F5Key, ctrlAlt, 0), "key nil F5 false true true true"},
        {juce::KeyPress(juce::KeyPress::numberPadDelete), "key nil delete false false false false"},
        {juce::KeyPress(juce::KeyPress::deleteKey), "key nil delete false false false false"},
        {juce::KeyPress(juce::KeyPress::spaceKey, {}, ' '), "key   space false false false false"},
        {juce::KeyPress(juce::KeyPress::numberPadSubtract),
         "key nil numberPadSubtract false false false false"},
        {juce::KeyPress(juce::KeyPress::pageDownKey), "key nil pageDown false false false false"},
        {juce::KeyPress('e', {}, 0x00e9), "key \xc3\xa9 nil false false false false"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(component->keyPressed(c.key)) << c.expected;
        EXPECT_EQ(run(*component, "return lastCall()"), c.expected);
    }
}

TEST_F(LuaComponentTest, OnlyATrueAnswerConsumesAKey)
{
    auto component = makeFromFixture("hooks.lua");
    const juce::KeyPress key(juce::KeyPress::returnKey);
    struct Case
    {
        const char* answer;
        bool consumed;
    };
    // The number 1 consumes the key too: the answer is judged by Lua's truth, not compared with
    // `true`.
    for (const Case& c : {Case{"nil", false}, Case{"false", false}, Case{"true", true}, Case{"1", true}})
    {
        run(*component, std::string("keyAnswer = ") + c.answer);
        EXPECT_EQ(component->keyPressed(key), c.consumed) << c.answer;
    }

    auto silent = make("");
    EXPECT_FALSE(silent->keyPressed(key)) << "no hook";
    auto failing = make("function callbacks.onKeyPressed() error('typed', 0) end");
    // Starts as true so that the false expected below has to come from the failing call.
    bool consumed = true;
    EXPECT_EQ(printed([&] { consumed = failing->keyPressed(key); }), "typed\n");
    EXPECT_FALSE(consumed);
}

TEST_F(LuaComponentTest, ResizingTellsTheScriptTheNewSizeAndDropsItsErrors)
{
    auto component = makeFromFixture("hooks.lua");
    // The new size must differ from the present 100 by 80, since JUCE reports a resize only on a
    // change; the hook runs within this call.
    component->setSize(320, 240);
    EXPECT_EQ(run(*component, "return lastCall()"), "size 320 240");

    auto failing = make("function callbacks.windowSizeChanged() error('resized', 0) end");
    EXPECT_EQ(printed([&] { failing->setSize(50, 60); }), "");
    // The dropped error message must also leave the Lua stack, or every failing resize would add a
    // value to it.
    EXPECT_EQ(lua_gettop(failing->getLuaState()), 0);
}

TEST_F(LuaComponentTest, DefaultSizeRules)
{
    struct Case
    {
        int width, height;
        const char* hook;
        int expectedWidth, expectedHeight;
    };
    // A zero in either dimension asks the hook, and its positive answers then replace even a size
    // that was given: 640 by 0 becomes 800 by 500. An answer of zero or less is ignored, leaving
    // the given size or else 200. Without a zero the hook has no say, so -5 by 100 becomes 200 by
    // 100. Answers are converted to whole numbers (321.9 to 321, '99' to 99) and capped at 16384.
    const Case cases[] = {
        {0, 0, nullptr, 200, 200},
        {0, 0, "return 0, 300", 200, 300},
        {0, 120, "return -4, 0", 200, 120},
        {640, 0, "return 800, 500", 800, 500},
        {0, 0, "return 321.9, '99'", 321, 99},
        {0, 0, "error('no size')", 200, 200},
        {-5, 100, "return 800, 500", 200, 100},
        {300, 150, "return 800, 500", 300, 150},
        {0, 0, "return 1e12, 1e12", 16384, 16384},
    };
    for (const Case& c : cases)
    {
        const std::string script =
            c.hook ? std::string("function callbacks.getDefaultWindowSize() ") + c.hook + " end"
                   : std::string();
        std::unique_ptr<LuaComponent> component;
        // The component is made inside the capture because the hook is called during construction;
        // the case whose hook raises an error must fall back to 200 by 200 without a word.
        EXPECT_EQ(printed([&] { component = make(script, c.width, c.height); }), "");
        EXPECT_EQ(component->getWidth(), c.expectedWidth) << c.width << " x " << c.height << ", " << script;
        EXPECT_EQ(component->getHeight(), c.expectedHeight) << c.width << " x " << c.height << ", " << script;
    }
}

TEST_F(LuaComponentTest, AStateThatFailsToLoadLeavesASilentBlankComponent)
{
    std::unique_ptr<LuaComponent> component;
    // The text does not parse, so no part of the script runs, not even the line `make` puts before
    // it to create the hook table.
    EXPECT_EQ(printed([&] { component = make("this is not lua"); }), "");
    ASSERT_NE(component->getLuaState(), nullptr);
    // The state exists but holds no app script. Painting, a click and a timer tick must each cope
    // with the missing hooks and print nothing.
    EXPECT_EQ(printed(
                  [&]
                  {
                      paint(*component);
                      component->mouseDown(mouse(*component, 1, 1, left()));
                      component->timerCallback();
                  }),
              "");
    EXPECT_EQ(component->getWidth(), 100);
}

// The notice an owner shows when the scripts cannot run lies over the script's drawing, wraps its words to
// the component's width in a face the machine has, follows the component's size and keeps the keys from the
// script.
TEST_F(LuaComponentTest, AProblemShownCoversTheScriptsDrawingInWrappedWords)
{
    // The script would paint everything red and consume each key while counting it, so red pixels
    // or a value in `keys` would betray that it still gets through.
    auto component =
        make("function callbacks.onPaint() return { { 250, 0, 0, 400, 400, 255, 0, 0, 255 } } end\n"
             "function callbacks.onKeyPressed() keys = (keys or 0) + 1; return true end",
             300, 200);
    EXPECT_EQ(pixel(component->createComponentSnapshot(component->getLocalBounds()), 1, 1), red);
    // The path has no spaces and is wider than either size tried below, so wrapping at blanks
    // alone would run past the edge. The dash and the accented letter check that text beyond ASCII
    // survives.
    const juce::String text = juce::String::fromUTF8(
        "The editor's script failed, so there is no editor to show.\n\n/a/long/path/to/the/scripts/"
        "folder/of/the/product/app.lua:1: unexpected symbol near 'is' \xe2\x80\x94 caf\xc3\xa9");
    component->showProblem(text);
    ASSERT_NE(component->problemNotice(), nullptr);
    EXPECT_EQ(component->problemNotice()->text(), text);

    // The second size is narrower and taller than the first, so the notice has to move its edges
    // and break its lines again.
    for (const juce::Rectangle<int> size : {juce::Rectangle<int>(300, 200), juce::Rectangle<int>(160, 240)})
    {
        component->setBounds(size);
        const juce::Image image = component->createComponentSnapshot(component->getLocalBounds());
        EXPECT_NE(pixel(image, 1, 1), red);
        // Equal colour at opposite corners shows that one background reaches across the whole
        // component at its new size.
        EXPECT_EQ(pixel(image, 1, 1), pixel(image, size.getWidth() - 2, size.getHeight() - 2));
        // Rows with ink, and the runs of them: more lines than the text's three paragraphs, none past the
        // edge.
        int lines = 0;
        bool previousInk = false;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            // The letters are lighter than the notice's background, so brightness above 0.6 marks
            // ink.
            bool ink = false;
            for (int x = 0; x < image.getWidth(); ++x)
                ink = ink || pixel(image, x, y).getBrightness() > 0.6f;
            // Counts a line where a row with ink follows one without: ink in rows 10 to 20 and 25
            // to 35 makes two lines.
            lines += ink && !previousInk;
            previousInk = ink;
            EXPECT_LT(pixel(image, image.getWidth() - 1, y).getBrightness(), 0.6f) << y;
        }
        EXPECT_GE(lines, 4) << size.toString();
    }
    // The script's hook would answer true. False, with `keys` still nil, shows that the hook was
    // not called, not merely that its answer was dropped.
    EXPECT_FALSE(component->keyPressed(juce::KeyPress('a', {}, 'a')));
    EXPECT_EQ(run(*component, "return keys"), "nil");
}

TEST_F(LuaComponentTest, TimerRoundsCallOnTimerAndPrintItsErrors)
{
    auto component = makeFromFixture("hooks.lua");
    component->timerCallback();
    EXPECT_EQ(run(*component, "return callCount()"), "0") << "no interval asked for";

    run(*component, "platformGUI.setTimerInterval(1e-9)");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    component->timerCallback();
    EXPECT_EQ(run(*component, "return lastCall()"), "timer");

    // The interval goes negative before the record is cleared, and the sleep then leaves ample
    // time for a round under the old interval to show up.
    run(*component, "platformGUI.setTimerInterval(-1); calls = {}");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    component->timerCallback();
    EXPECT_EQ(run(*component, "return callCount()"), "0") << "a negative interval stops the rounds";

    // One tick may run up to four overdue rounds, and after the sleep far more than that are due.
    // Failing only when n is 1 keeps the output to a single line.
    auto failing = make("platformGUI.setTimerInterval(1e-9) local n = 0 "
                        "function callbacks.onTimer() n = n + 1 if n == 1 then error('ticked', 0) end end");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(printed([&] { failing->timerCallback(); }), "ticked\n");
}

TEST(LuaTimerSchedule, CatchesUpALagByAtMostFourRoundsATick)
{
    LuaTimerSchedule schedule;
    // The interval is given in seconds but the clock in milliseconds, so rounds are 100 ms apart,
    // counted from time 0. At 50 none is due yet.
    schedule.setInterval(0.1, 0.0);
    EXPECT_EQ(schedule.roundsDue(50.0, false), 0);
    // The message thread was held for a second.
    EXPECT_EQ(schedule.roundsDue(1000.0, false), 4);
    // Of the 1000 ms since the start, four rounds use 400; the other 600 are carried instead of
    // being lost or run in one burst.
    EXPECT_DOUBLE_EQ(schedule.carryMs(), 600.0);
    EXPECT_EQ(schedule.roundsDue(1010.0, false), 4);
    // 10 ms have passed and 600 were carried: 610 less four rounds leaves 210.
    EXPECT_DOUBLE_EQ(schedule.carryMs(), 210.0);
    EXPECT_EQ(schedule.roundsDue(1020.0, false), 2);
    // 10 and 210 make 220, which is two rounds and 20 left over. The call at 1030 finds only 30
    // and must not disturb the count towards the next round.
    EXPECT_DOUBLE_EQ(schedule.carryMs(), 20.0);
    EXPECT_EQ(schedule.roundsDue(1030.0, false), 0);
    EXPECT_EQ(schedule.roundsDue(1100.0, false), 1) << "back on the beat: due at 1020 + 100 - 20";
}

TEST(LuaTimerSchedule, NoRoundsWithoutAnIntervalOrWhileBlocked)
{
    LuaTimerSchedule schedule;
    EXPECT_EQ(schedule.roundsDue(1e6, false), 0);
    // Zero, negative and NaN all turn the timer off. NaN needs its own case because every ordered
    // comparison with it is false, so a check for `<= 0` would let it through.
    for (double seconds : {0.0, -1.0, std::nan("")})
    {
        schedule.setInterval(seconds, 0.0);
        EXPECT_EQ(schedule.intervalMs(), 0.0) << seconds;
        EXPECT_EQ(schedule.roundsDue(1e6, false), 0) << seconds;
    }
    // At 100 ms ten rounds of 10 ms have gone by. The blocked call runs none and does not use up
    // the time, so the next call at the same moment still gets its full four.
    schedule.setInterval(0.01, 0.0);
    EXPECT_EQ(schedule.roundsDue(100.0, true), 0) << "a modal dialog runs";
    EXPECT_EQ(schedule.roundsDue(100.0, false), 4);
}

TEST_F(LuaComponentTest, DestructionCallsWillCloseAndPrintsItsErrorWithoutALineEnd)
{
    auto component = make("function callbacks.willClose() io.stdout:write('closing') end");
    EXPECT_EQ(printed([&] { component.reset(); }), "closing");

    // Unlike the paint and mouse hooks, an error here is printed after a fixed prefix naming the
    // hook, and without a line end.
    component = make("function callbacks.willClose() error('gone', 0) end");
    EXPECT_EQ(printed([&] { component.reset(); }), "Error calling callbacks.willClose: gone");
}

TEST_F(LuaComponentTest, ADeferredDestructionRunsAfterTheNextMouseUpAndSkipsWillClose)
{
    // Ownership is released from the smart pointer because the deferred action deletes the
    // component itself; keeping both would delete it twice.
    LuaComponent* component = make("function callbacks.willClose() io.stdout:write('closing') end "
                                   "function callbacks.onMouseUp() io.stdout:write('up ') end")
                                  .release();
    EXPECT_FALSE(component->isRunningModalDialog());
    bool destroyed = false;
    component->deferDestruction(
        [&]
        {
            destroyed = true;
            delete component;
        });
    component->mouseDown(mouse(*component, 1, 1, left()));
    EXPECT_FALSE(destroyed);
    // The component is deleted during this call, so it must not be used afterwards. The output "up
    // " alone shows that the mouse hook ran first and that willClose was left out.
    EXPECT_EQ(printed([&] { component->mouseUp(mouse(*component, 1, 1, left())); }), "up ");
    EXPECT_TRUE(destroyed);
}

TEST_F(LuaComponentTest, InitEditorLuaPublishesTheControllerAndRunsInitParameters)
{
    // Declared before the component so that it outlives it, since the component's scripts keep
    // reaching it through `controller`.
    MemoryParameterController parameters(4);
    parameters.hostSets(2, 0.75f);
    // Lua counts parameters from 1 and the controller from 0, so `getParameter(3)` reads the value
    // set at index 2. `seen` gets it only if `controller` is published before the hook runs.
    auto component = make("function callbacks.initParameters() seen = controller.getParameter(3) end");
    component->initEditorLua(&parameters, nullptr);
    EXPECT_EQ(run(*component, "return tostring(seen)"), "0.75");
    EXPECT_EQ(run(*component, "controller.setParameter(1, 0.5) return tostring(controller.getParameter(1))"),
              "0.5");
    EXPECT_EQ(parameters.getParameter(0), 0.5f);
    EXPECT_EQ(lua_gettop(component->getLuaState()), 0);
}

TEST_F(LuaComponentTest, TheGUILockIsReentrantAndHeldAroundHooks)
{
    auto component = make("function callbacks.onMouseDown() held = true end");
    critical_section* lock = component->getGUILock();
    // Without re-entry this second enter by the same thread would hang the test. Each enter needs
    // its own leave below.
    critical_section_enter(lock);
    critical_section_enter(lock);
    component->mouseDown(mouse(*component, 1, 1, left()));
    bool otherThreadGotIn = true;
    // The try must come from another thread, as this one would be let in again. Joining at once
    // makes the result ready to read and keeps the attempt within the time the lock is held.
    std::thread([&] { otherThreadGotIn = critical_section_try_enter(lock); }).join();
    critical_section_leave(lock);
    critical_section_leave(lock);
    EXPECT_FALSE(otherThreadGotIn);
    EXPECT_EQ(run(*component, "return held"), "true");
}
} // namespace
