/*
 * Opens real modal dialogs from a calling component's script and checks their placement, results,
 * resizing, dragging and repainting. The call that shows a dialog does not return until the dialog
 * has ended, so each test hands over an action that a timer runs from inside the modal loop. The
 * action gets the window and the dialog's component, looks at them and normally closes the dialog
 * from its script. Only then does the blocked call give its result to the test. Dialog scripts are
 * mostly loaded from a dialog.lua file that the fixture writes and some tests replace.
 */
#include "ui/modal_dialog.h"

#include <gmock/gmock.h>

#include <functional>

#include "condition_bound.h"
#include "lua_component_fixture.h"
#include "tools/test_host/editor_window.h"

namespace
{
using ::testing::HasSubstr;

// A dialog module answering `initModalDialog` with 300 x 200 and recording its size hooks.
const char dialogScript[] = R"(
callbacks = {}
sizes = {}
function callbacks.initModalDialog(argument)
  opened = argument
  return 300, 200
end
function callbacks.windowSizeChanged(w, h) sizes[#sizes + 1] = w .. 'x' .. h end
function callbacks.willClose() io.write('dialog closes') io.flush() end
)";

// Runs `action` on the dialog once the caller waits in its modal loop; a dialog the action leaves open is
// closed after a second so that a failing test cannot hang.
class WhileModal : private juce::Timer
{
public:
    WhileModal(LuaComponent& caller, std::function<void(TempDialogWindow&, LuaComponent&)> action)
        : caller_(caller), action_(std::move(action))
    {
        // The timer must be running before the script call blocks, because no later statement of
        // the test runs until the dialog has ended.
        startTimer(5);
    }
    ~WhileModal() override { stopTimer(); }

    // True from the tick that starts the action; later ticks only count towards the time limit.
    bool ran = false;

private:
    void timerCallback() override
    {
        // Until the dialog exists the cast gives null, and such ticks neither run the action nor
        // count as waiting.
        auto* window = dynamic_cast<TempDialogWindow*>(caller_.modalDialog());
        if (window == nullptr)
            return;
        if (!ran)
        {
            // Set before the action starts, because an action may itself dispatch messages, as the
            // repaint test does. A tick arriving then would otherwise start the action a second
            // time. Those nested ticks count as waiting, so a long action uses up the same limit:
            // 200 ticks of 5 ms are about one second, and the next tick ends the dialog.
            ran = true;
            // The unchecked cast relies on the window's content always being a LuaComponent.
            action_(*window, *static_cast<LuaComponent*>(window->getContentComponent()));
        }
        else if (++waited_ > 200)
            window->exitModalState(0);
    }

    LuaComponent& caller_;
    std::function<void(TempDialogWindow&, LuaComponent&)> action_;
    // Ticks seen with a dialog open since the action was started.
    int waited_ = 0;
};

class ModalDialogTest : public LuaComponentTest
{
protected:
    void SetUp() override
    {
        // Written before any call, so that require 'dialog' finds the module. Tests that need
        // other hooks overwrite the same file.
        install_.write("dialog.lua", dialogScript);
        caller = make("", 400, 300);
        // The caller gets a window and a known place on the screen, since the centring test
        // compares the dialog's bounds with the caller's screen bounds.
        caller->addToDesktop(0);
        caller->setTopLeftPosition(200, 150);
        caller->setVisible(true);
    }

    // The dialog call's result as text, with `action` run on the open dialog.
    std::string showDialog(const std::string& call,
                           std::function<void(TempDialogWindow&, LuaComponent&)> action = {})
    {
        // Lives until the script call below has returned, so its timer covers the whole modal
        // loop. An empty std::function would throw when called, so a lambda that does nothing
        // takes its place.
        WhileModal closer(
            *caller, action ? std::move(action) : [](TempDialogWindow&, LuaComponent&) {});
        // tostring makes each outcome comparable as text: a missing result reads as "nil" and a
        // number 42 as "42".
        return run(*caller, "return tostring(" + call + ")");
    }

    std::unique_ptr<LuaComponent> caller;
};

TEST_F(ModalDialogTest, ShowsTheDialogCentredAndReturnsItsResult)
{
    // Filled inside the action and checked afterwards, because the window and the dialog's
    // component can be used only while the dialog is open.
    juce::Rectangle<int> bounds;
    std::string sizes, argument;
    bool pausedCallerTimer = false;
    const std::string result =
        showDialog("platformGUI.showModalDialog(\"require 'dialog'\", 'hello')",
                   [&](TempDialogWindow& window, LuaComponent& dialog)
                   {
                       bounds = window.getBounds();
                       pausedCallerTimer = caller->isRunningModalDialog();
                       EXPECT_TRUE(window.isAlwaysOnTop());
                       EXPECT_EQ(window.getTitleBarHeight(), 0);
                       EXPECT_EQ(window.getBorderThickness(), juce::BorderSize<int>(0));
                       // False means the window does not take the escape key, so the key alone
                       // does not dismiss the dialog.
                       EXPECT_FALSE(window.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
                       sizes = run(dialog, "return table.concat(sizes, ' ')");
                       argument = run(dialog, "return opened");
                       // Comes last in the action, after everything has been read from the
                       // dialog's script.
                       run(dialog, "platformGUI.closeModalDialog('chosen')");
                   });
    EXPECT_EQ(result, "chosen");
    EXPECT_TRUE(pausedCallerTimer);
    EXPECT_FALSE(caller->isRunningModalDialog());
    EXPECT_EQ(bounds.getWidth(), 300);
    EXPECT_EQ(bounds.getHeight(), 200);
    EXPECT_EQ(bounds.getCentre(), caller->getScreenBounds().getCentre());
    // Only the start is compared, which leaves room for further size notices after the first.
    EXPECT_THAT(sizes, ::testing::StartsWith("300x200")) << "told before it is shown";
    EXPECT_EQ(argument, "hello");
}

TEST_F(ModalDialogTest, ResultsFromCloseOrFromTheResultHook)
{
    struct Case
    {
        const char* close;
        const char* resultHook;
        const char* result;
    };
    // A value given to closeModalDialog wins over the hook, as 'set' does over 'asked'. Without a
    // value the hook is asked, and a table from it, or no hook at all, gives nil.
    const Case cases[] = {
        {"platformGUI.closeModalDialog(42)", "", "42"},
        {"platformGUI.closeModalDialog()", "function callbacks.getDialogResult() return 'asked' end",
         "asked"},
        {"platformGUI.closeModalDialog()", "function callbacks.getDialogResult() return {} end", "nil"},
        {"platformGUI.closeModalDialog()", "", "nil"},
        {"platformGUI.closeModalDialog('set')", "function callbacks.getDialogResult() return 'asked' end",
         "set"},
    };
    for (const Case& c : cases)
    {
        // The hook is appended to the common script before each dialog, so every round depends on
        // the new dialog loading the module afresh.
        install_.write("dialog.lua", std::string(dialogScript) + c.resultHook);
        EXPECT_EQ(showDialog("platformGUI.showModalDialog(\"require 'dialog'\")",
                             [&](TempDialogWindow&, LuaComponent& dialog) { run(dialog, c.close); }),
                  c.result)
            << c.close << " " << c.resultHook;
    }
    // A refused argument must leave the dialog open and usable: the table raises an error in the
    // dialog's script, and the second call still closes it with its own result.
    EXPECT_THAT(showDialog("platformGUI.showModalDialog(\"require 'dialog'\")",
                           [&](TempDialogWindow&, LuaComponent& dialog)
                           {
                               EXPECT_THAT(run(dialog, "platformGUI.closeModalDialog({})"),
                                           HasSubstr("string expected, got table"));
                               run(dialog, "platformGUI.closeModalDialog('after')");
                           }),
                "after");
}

TEST_F(ModalDialogTest, DialogsThatAreNotShown)
{
    struct Case
    {
        const char* script;
        // Text the output must contain. An empty string means that the output is not compared for
        // that case.
        const char* printed;
    };
    // Each script is appended to the common one and replaces or removes one hook. A failing or
    // missing initModalDialog or windowSizeChanged is enough to keep the dialog from showing, as
    // is text that does not compile.
    const Case cases[] = {
        {"callbacks.initModalDialog = function() error('broken') end",
         "Error loading modal component script: "},
        {"callbacks.windowSizeChanged = nil", ""},
        {"callbacks.windowSizeChanged = function() error('no size') end",
         "Error calling windowSizeChanged: "},
        {"callbacks.initModalDialog = nil", ""},
        {"this does not compile", ""},
    };
    for (const Case& c : cases)
    {
        // Emptied because here the dialog's code travels in the call itself and not through the
        // module.
        install_.write("dialog.lua", "");
        std::string result;
        const std::string output = printed(
            [&]
            {
                // Lua's long brackets carry the quotes and line breaks of the script unescaped, so
                // no script put here may contain two closing square brackets in a row. The action
                // reports a failure if it runs at all, since that means a dialog reached its modal
                // loop.
                result = showDialog("platformGUI.showModalDialog([[" + std::string(dialogScript) + "\n" +
                                        c.script + "]])",
                                    [](TempDialogWindow&, LuaComponent&) { ADD_FAILURE() << "shown"; });
            });
        EXPECT_EQ(result, "nil") << c.script;
        if (*c.printed != '\0')
        {
            EXPECT_THAT(output, HasSubstr(c.printed)) << c.script;
        }
        // A script that does not compile never defines willClose, so there is no closing text to
        // look for.
        if (std::string(c.script) != "this does not compile")
        {
            EXPECT_THAT(output, HasSubstr("dialog closes")) << "the dialog's willClose still runs";
        }
    }
}

TEST_F(ModalDialogTest, SetWindowSizeResizesAroundTheCentreInsideTheWorkArea)
{
    juce::Rectangle<int> before, after, pushed;
    juce::Colour background;
    std::string sizes;
    showDialog("platformGUI.showModalDialog(\"require 'dialog'\")",
               [&](TempDialogWindow& window, LuaComponent& dialog)
               {
                   // Puts the window where the sums are easy: 300 x 200 at (100, 100) has its
                   // centre at (250, 200). Growing to 400 x 300 about that point moves the corner
                   // to (250 - 200, 200 - 150), which is (50, 50).
                   window.setTopLeftPosition(100, 100);
                   before = window.getBounds();
                   // The list is emptied first to drop the notices from opening, so that the first
                   // entry belongs to this resize. The last four numbers are the background's red,
                   // green, blue and alpha.
                   run(dialog, "sizes = {} platformGUI.setWindowSize(400, 300, 10, 20, 30, 255)");
                   after = window.getBounds();
                   background = window.getBackgroundColour();
                   const juce::Rectangle<int> area =
                       juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
                   // The window is 400 wide here, so its centre lies 150 left of the area's right
                   // edge. At 500 wide about that centre it would reach 100 past the edge, and it
                   // has to be moved back to end exactly there.
                   window.setTopLeftPosition(area.getRight() - 350, 100);
                   run(dialog, "platformGUI.setWindowSize(500, 300)");
                   pushed = window.getBounds();
                   EXPECT_EQ(pushed.getRight(), area.getRight());
                   sizes = run(dialog, "return table.concat(sizes, ' ')");
                   run(dialog, "platformGUI.closeModalDialog()");
               });
    EXPECT_EQ(before, juce::Rectangle<int>(100, 100, 300, 200));
    EXPECT_EQ(after, juce::Rectangle<int>(50, 50, 400, 300));
    EXPECT_EQ(background, juce::Colour(10, 20, 30));
    EXPECT_EQ(pushed.getWidth(), 500);
    // Seven characters are just the first notice, "400x300"; later ones come from the second
    // resize.
    EXPECT_EQ(sizes.substr(0, 7), "400x300");
}

TEST_F(ModalDialogTest, WindowFunctionsDoNothingInTheEditorItself)
{
    // Counts size notices, so that a resize wrongly carried out would show even if the width were
    // put back.
    run(*caller, "told = 0 callbacks.windowSizeChanged = function() told = told + 1 end");
    run(*caller, "platformGUI.setWindowSize(10, 10) platformGUI.closeModalDialog('kept') "
                 "platformGUI.startDraggingWindow()");
    EXPECT_EQ(run(*caller, "return tostring(told)"), "0");
    EXPECT_EQ(caller->getWidth(), 400);
    // Outside a dialog the string still goes into the Lua registry, but nothing is closed.
    EXPECT_EQ(run(*caller, "return debug.getregistry().RETURNED_STRING"), "kept") << "only stored";
}

TEST_F(ModalDialogTest, ADialogScriptDragsItsWindow)
{
    // The script counts the drags that reach its own hook. Drags taken by the window do not raise
    // the count, which is how the test tells the two apart.
    install_.write("dialog.lua", std::string(dialogScript) + R"(
dragged = 0
function callbacks.onMouseDown() platformGUI.startDraggingWindow() end
function callbacks.onMouseDrag() dragged = dragged + 1 end
)");
    std::string during, after;
    showDialog("platformGUI.showModalDialog(\"require 'dialog'\")",
               [&](TempDialogWindow&, LuaComponent& dialog)
               {
                   // Called straight from a script and not from a mouse hook, this must start
                   // nothing, so the drag that follows reaches the script and makes the count 1.
                   run(dialog, "platformGUI.startDraggingWindow()");
                   dialog.mouseDrag(mouse(dialog, 20, 20, left()));
                   EXPECT_EQ(run(dialog, "return tostring(dragged)"), "1") << "outside a mouse hook: no drag";
                   // The press runs onMouseDown, which starts the window's drag from inside a
                   // hook. The next two drags therefore leave the count at 1.
                   dialog.mouseDown(mouse(dialog, 10, 10, left()));
                   dialog.mouseDrag(mouse(dialog, 40, 30, left()));
                   dialog.mouseDrag(mouse(dialog, 50, 30, left()));
                   during = run(dialog, "return tostring(dragged)");
                   // The release gives later drags back to the script, so the one after it raises
                   // the count to 2.
                   dialog.mouseUp(mouse(dialog, 50, 30, left()));
                   dialog.mouseDrag(mouse(dialog, 60, 30, left()));
                   after = run(dialog, "return tostring(dragged)");
                   run(dialog, "platformGUI.closeModalDialog()");
               });
    EXPECT_EQ(during, "1") << "the window takes the drags";
    EXPECT_EQ(after, "2") << "the mouse-up ended the window's drag";
}

// The instance's destruction while a dialog runs ends the dialog with the dialog's own result.
TEST_F(ModalDialogTest, DeferredDestructionEndsTheDialog)
{
    bool destroyed = false;
    // The action asks for the caller's destruction and does not close the dialog from its script,
    // so no result is ever set and the call gives nil.
    const std::string result =
        showDialog("platformGUI.showModalDialog(\"require 'dialog'\")", [&](TempDialogWindow&, LuaComponent&)
                   { caller->deferDestruction([&] { destroyed = true; }); });
    EXPECT_EQ(result, "nil");
    EXPECT_FALSE(destroyed) << "until the next mouse-up";
    // The callback is held back until this release, even though the dialog has already ended.
    caller->mouseUp(mouse(*caller, 1, 1, left()));
    EXPECT_TRUE(destroyed);
}

// A host's window with the editor inside, as a plug-in's is, and a dialog over it on a display without a
// window manager: once the dialog is gone the editor shows its own pixels where the dialog was.
TEST_F(ModalDialogTest, TheEditorRepaintsWhatTheDialogCovered)
{
    // The dialog fills its 300 x 200 with green and the editor below fills itself with red, so a
    // single pixel tells which of them is on top.
    install_.write("dialog.lua", std::string(dialogScript) + R"(
function callbacks.onPaint() return { {250, 0, 0, 300, 200, 0, 255, 0, 255} } end
)");
    HostEditorWindow host(400, 300);
    ASSERT_TRUE(host.isOpen());
    run(*caller, "function callbacks.onPaint() return { {250, 0, 0, 400, 300, 255, 0, 0, 255} } end");
    // As the GUI instance shows its editor.
    caller->setOpaque(true);
    // Moves the editor from its own desktop window into the host's. Its position then counts from
    // the host's corner, hence (0, 0) in place of the fixture's (200, 150).
    caller->addToDesktop(0, host.handle());
    caller->setTopLeftPosition(0, 0);
    caller->setVisible(true);
    const auto shows = [&](uint32_t colour)
    {
        const std::vector<uint32_t> pixels = host.capture();
        // Pixels lie row by row, 400 to a row, so the points are (200, 150) and (60, 60). A
        // centred dialog covers x from 50 to 349 and y from 50 to 249, which puts the second point
        // just inside its corner. An empty capture counts as not showing the colour.
        return !pixels.empty() && pixels[150 * 400 + 200] == colour && pixels[60 * 400 + 60] == colour;
    };
    // The picture goes through the X server, late on a busy machine.
    const auto waitFor = [&](uint32_t colour)
    {
        // Messages are dispatched between looks, because the components cannot paint while the
        // test holds the message thread.
        return step_until([&] { return shows(colour); },
                          [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); });
    };
    // The editor must be seen in red first; otherwise the red found after the dialog would prove
    // nothing.
    ASSERT_TRUE(waitFor(0xff0000));
    bool dialogShown = false;
    EXPECT_EQ(showDialog("platformGUI.showModalDialog(\"require 'dialog'\")",
                         [&](TempDialogWindow&, LuaComponent& dialog)
                         {
                             dialogShown = waitFor(0x00ff00);
                             run(dialog, "platformGUI.closeModalDialog('done')");
                         }),
              "done");
    EXPECT_TRUE(dialogShown) << "the dialog lies over the editor's middle";
    EXPECT_TRUE(waitFor(0xff0000)) << "a ghost of the dialog stays";
    // The host window is a local and goes before the fixture's caller does, so the editor is taken
    // out of it while it still exists.
    caller->removeFromDesktop();
}

TEST_F(ModalDialogTest, TheGuiLibraryShowsDialogsToo)
{
    lua_State* L = caller->getLuaState();
    // Opens the library by hand in the caller's state, with no arguments and no results kept; the
    // script then reaches it through the global gui.
    lua_pushcfunction(L, luaopen_gui);
    lua_call(L, 0, 0);
    EXPECT_EQ(showDialog("gui.showModalDialog(\"require 'dialog'\")",
                         [&](TempDialogWindow&, LuaComponent& dialog)
                         { run(dialog, "platformGUI.closeModalDialog('via gui')"); }),
              "via gui");
}
} // namespace
