/*
 * Drives the Lua text-field functions of `platformGUI` through a component: a script opens a
 * field, the tests send it keys or call further functions, then compare the lines the script's
 * hooks logged with the state of the native field. SetUp() builds the component anew from the same
 * script for each test. log() empties the log as it reads it, so an expectation covers only what
 * happened since the previous read. Some notices come as posted messages, so the message loop has
 * to run, through deliverMessages() or press(), before they can be expected in the log.
 */
#include "ui/lua_text_field.h"

#include <gmock/gmock.h>

#include "lua_component_fixture.h"
#include "ui/platform_gui.h"

namespace
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The script logs every field hook and its key hook into `log` as lines of words.
const char fieldScript[] = R"(
log = {}
function add(...)
  local words = {}
  for i = 1, select('#', ...) do words[#words + 1] = tostring((select(i, ...))) end
  log[#log + 1] = table.concat(words, ' ')
end
fieldHooks = {
  textChanged = function(text) add('textChanged', text) end,
  textSizeChanged = function(w, h) add('textSizeChanged', h) end,
  tabPressed = function(shift) add('tabPressed', shift) end,
  endEdit = function(text) add('endEdit', text) end,
}
callbacks.onKeyPressed = function(...) add('onKeyPressed', ...) return true end
function open(flags, text, owner, maxLength)
  platformGUI.showTextField(10, 20, 100, 30, owner or 'first', text, fieldHooks, flags, maxLength)
end
)";

class TextFieldTest : public LuaComponentTest
{
protected:
    void SetUp() override { component = make(fieldScript, 200, 200); }

    // Fetches the log entry by entry through Lua and leaves it empty. A second call therefore
    // returns newer lines only, and some tests call it just to drop lines they don't care about.
    std::vector<std::string> log()
    {
        std::vector<std::string> lines;
        // run() hands results back as text, so the count is converted here; the loop then goes
        // from 1 to the count inclusive, as Lua tables do.
        const int count = std::stoi(run(*component, "return tostring(#log)"));
        for (int i = 1; i <= count; ++i)
            lines.push_back(run(*component, "return log[" + std::to_string(i) + "]"));
        // A new table is enough, because the script's add() looks up the global `log` at each
        // call.
        run(*component, "log = {}");
        return lines;
    }

    // Needs an open field: the expectation records a failure but doesn't stop the dereference, so
    // check component->textField() first where there may be none. The field is looked up at each
    // call, since a hook or another showTextField may have replaced it; don't keep the reference
    // across such calls.
    TabAwareTextEditor& field()
    {
        EXPECT_NE(component->textField(), nullptr);
        return *component->textField();
    }

    // The framework reports Return, Escape and text changes through posted messages.
    static void deliverMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

    // Sends the characters as key presses without running the message loop, so lines logged right
    // afterwards come from hooks called during the key press itself. A hook that ends the field
    // halfway would leave the next character without one.
    void type(const juce::String& characters)
    {
        for (const juce::juce_wchar c : characters)
            field().keyPressed(juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
    }

    // Sends a key that carries no character and then runs the message loop, so Return and Escape
    // have taken effect on return. The field may be gone by then.
    void press(int keyCode, juce::ModifierKeys mods = juce::ModifierKeys())
    {
        field().keyPressed(juce::KeyPress(keyCode, mods, 0));
        deliverMessages();
    }

    // Held by pointer so that a test can destroy the component early and watch what its end does.
    std::unique_ptr<LuaComponent> component;
};

TEST_F(TextFieldTest, OpensOnlyWithItsCallbacksAndPlacesTheField)
{
    run(*component, "platformGUI.showTextField(10, 20, 100, 30, 'first', 'abc')");
    EXPECT_EQ(component->textField(), nullptr) << "six arguments: no field";
    EXPECT_EQ(run(*component, "return tostring(platformGUI.getTextFieldOwner())"), "nil");
    // `select('#', ...)` counts results: 0 means that getTextFieldText returns nothing at all,
    // where a nil would count as 1.
    EXPECT_EQ(run(*component, "return select('#', platformGUI.getTextFieldText())"), "0");

    run(*component, "open(0, 'abc')");
    // The field sits one pixel left of the requested x, 10 becoming 9; y, width and height are as
    // passed.
    EXPECT_EQ(field().getBounds(), juce::Rectangle<int>(9, 20, 100, 30));
    EXPECT_EQ(field().getParentComponent(), component.get());
    EXPECT_EQ(field().getText(), "abc");
    EXPECT_EQ(run(*component, "return platformGUI.getTextFieldText()"), "abc");
    EXPECT_EQ(run(*component, "return platformGUI.getTextFieldOwner()"), "first");
    EXPECT_FALSE(field().isMultiLine());
    EXPECT_EQ(field().findColour(juce::TextEditor::textColourId).getAlpha(), 0)
        << "the script draws the text";
    EXPECT_EQ(field().findColour(juce::TextEditor::highlightColourId), juce::Colour(0x80c8c8c8u));
    EXPECT_TRUE(log().empty()) << "setting the text is no change";

    // Opening over an open field ends the first one before the second takes its place. Flag 1
    // makes the field multi-line, and a number passed as text is shown as its string.
    run(*component, "open(1, 12.5, 'second')");
    EXPECT_THAT(log(), ElementsAre("endEdit abc")) << "the first field ends with its text";
    EXPECT_EQ(field().getBounds(), juce::Rectangle<int>(9, 20, 104, 30)) << "multi-line: 4 wider";
    EXPECT_TRUE(field().isMultiLine());
    EXPECT_EQ(field().getText(), "12.5");
    EXPECT_EQ(run(*component, "return platformGUI.getTextFieldOwner()"), "second");
}

// Escape ends the field with nil and Return with the text. Flag 8 also passes the key on to
// onKeyPressed, after endEdit.
TEST_F(TextFieldTest, ReturnAndEscapeEndTheFieldAndPassTheKeyWithFlag8)
{
    struct Case
    {
        int flags;
        int key;
        // The exact lines expected, in the order the hooks run.
        std::vector<std::string> hooks;
    };
    const Case cases[] = {
        {0, juce::KeyPress::escapeKey, {"endEdit nil"}},
        {8, juce::KeyPress::escapeKey, {"endEdit nil", "onKeyPressed nil escape false false false false"}},
        {0, juce::KeyPress::returnKey, {"endEdit typed"}},
        {8, juce::KeyPress::returnKey, {"endEdit typed", "onKeyPressed nil return false false false false"}},
    };
    // Each round ends its own field, so the next opening adds no endEdit line for a replaced one.
    for (const Case& c : cases)
    {
        run(*component, "open(" + std::to_string(c.flags) + ", 'typed')");
        press(c.key);
        EXPECT_EQ(log(), c.hooks) << c.flags << " " << c.key;
        EXPECT_EQ(component->textField(), nullptr);
        EXPECT_EQ(run(*component, "return tostring(platformGUI.getTextFieldOwner())"), "nil");
    }

    run(*component, "open(1, 'one')");
    // With the caret behind the last letter, the line break lands at the end and gives "one\n".
    field().setCaretPosition(3);
    press(juce::KeyPress::returnKey);
    ASSERT_NE(component->textField(), nullptr) << "Return in a multi-line field is a line break";
    EXPECT_EQ(field().getText(), "one\n");
    EXPECT_THAT(log(), ::testing::Contains("textChanged one\n"));

    // Cancelling drops the field without telling the script, whereas stopTextField below calls
    // endEdit with the text.
    run(*component, "platformGUI.cancelTextField()");
    EXPECT_EQ(component->textField(), nullptr);
    EXPECT_TRUE(log().empty()) << "cancelled without a hook";
    EXPECT_EQ(run(*component, "return tostring(platformGUI.getTextFieldOwner())"), "nil");

    run(*component, "open(0, 'kept') platformGUI.stopTextField()");
    EXPECT_THAT(log(), ElementsAre("endEdit kept"));
}

// A typed character calls textChanged twice: during the key press, and again when the framework's
// posted message arrives.
TEST_F(TextFieldTest, TypingReportsChangesAtOnceAndAgainFromTheFramework)
{
    run(*component, "open(0, '')");
    type("x");
    // The height depends on the default font, so only the start of that line is compared.
    EXPECT_THAT(log(), ElementsAre("textChanged x", StartsWith("textSizeChanged ")));
    deliverMessages();
    EXPECT_THAT(log(), ElementsAre("textChanged x")) << "the framework's notice; the size stays";

    // One line of the field's font, rounded to whole lines.
    run(*component, "platformGUI.setTextFieldFont(0, 0, 0, 0, platformGUI.createFont(1, 0, 10), 20)");
    // The font height follows the last argument, 20, not the 10 passed to createFont. Changing the
    // font reports the text again as well as the new size.
    EXPECT_FLOAT_EQ(field().getFont().getHeight(), 20.0f);
    EXPECT_THAT(log(), ElementsAre("textChanged x", "textSizeChanged 20"));

    // Replacing an entry after the field was opened still takes effect, as the hooks are read from
    // the script's table when they are called.
    run(*component, "fieldHooks.textChanged = function() error('no') end");
    type("y");
    EXPECT_TRUE(log().empty()) << "a failing textChanged keeps textSizeChanged back";
}

TEST_F(TextFieldTest, TabGoesToTheScript)
{
    run(*component, "open(0, 'abc')");
    // Returning true marks the key as handled, so Tab neither enters the text nor is offered
    // elsewhere; the hook receives only the state of Shift.
    EXPECT_TRUE(field().keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_TRUE(
        field().keyPressed(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_THAT(log(), ElementsAre("tabPressed false", "tabPressed true"));
    EXPECT_EQ(field().getText(), "abc");
}

TEST_F(TextFieldTest, FlagsSelectLimitAndLockTheText)
{
    // Flag 2 selects the whole text on opening: start 0, end 3 for "abc".
    run(*component, "open(2, 'abc')");
    EXPECT_EQ(run(*component, "local s, e = platformGUI.saveTextFieldEditState() return s .. ' ' .. e"),
              "0 3");

    run(*component, "open(0, 'abcdefghij')");
    // The arguments are selection start, selection end and caret. Start 5 lies behind end 2, so
    // nothing is selected and the caret goes to 7, which is saved as an empty selection: 7 7 7.
    // The next call has its range in order, and 2 to 5 is selected.
    run(*component, "platformGUI.restoreTextFieldEditState(5, 2, 7)");
    EXPECT_EQ(run(*component, "return table.concat({platformGUI.saveTextFieldEditState()}, ' ')"), "7 7 7");
    run(*component, "platformGUI.restoreTextFieldEditState(2, 5, 9)");
    EXPECT_EQ(field().getHighlightedRegion(), juce::Range<int>(2, 5));
    run(*component, "platformGUI.selectAllTextField('ignored')");
    EXPECT_EQ(field().getHighlightedRegion(), juce::Range<int>(0, 10));

    // Flag 4 opens the field read-only. The caret is put at the end so that the "z" accepted after
    // unlocking gives "roz".
    run(*component, "open(4, 'ro')");
    field().setCaretPosition(2);
    type("z");
    EXPECT_EQ(field().getText(), "ro") << "read-only";
    run(*component, "platformGUI.setTextFieldReadOnly(false)");
    type("z");
    EXPECT_EQ(field().getText(), "roz");

    // The nil owner makes the script's open() fall back to 'first', which leaves the fourth
    // argument free for the maximum length.
    run(*component, "open(0, '', nil, 3)");
    type("12345");
    EXPECT_EQ(field().getText(), "123") << "at most the maximum length";
    log();
}

TEST_F(TextFieldTest, ColoursCaretAndScrolling)
{
    run(*component, "open(1, 'line one\\nline two\\nline three\\nline four\\nline five')");
    // The script writes colours as red, green, blue, alpha, while JUCE's number has alpha first:
    // 0xFF000080 becomes 0x80ff0000, and 0x00FF00FF becomes 0xff00ff00.
    run(*component, "platformGUI.setTextFieldColors(0xFF000080, 0x00FF00FF)");
    EXPECT_EQ(field().findColour(juce::TextEditor::highlightColourId), juce::Colour(0x80ff0000u));
    EXPECT_EQ(field().findColour(juce::CaretComponent::caretColourId), juce::Colour(0xff00ff00u));

    run(*component, "platformGUI.moveTextFieldCaret(0, 0)");
    EXPECT_EQ(field().getCaretPosition(), 0);
    // x = 1000 lies far right of the text, so the caret stops at the end of the line hit: "line
    // one" has 8 characters.
    run(*component, "platformGUI.moveTextFieldCaret(1000, 1)");
    EXPECT_EQ(field().getCaretPosition(), 8) << "end of the first line";

    // Keeps just the latest area, apart from the log, to be compared after scrolling.
    run(*component, "visible = {} fieldHooks.visibleAreaChanged = function(x, y, w, h) "
                    "visible = {x, y, w, h} end");
    run(*component, "platformGUI.setTextFieldOrigin(0, 15)");
    ASSERT_NE(field().scrollingView(), nullptr);
    EXPECT_EQ(field().scrollingView()->getViewPositionY(), 15);
    EXPECT_EQ(run(*component, "return table.concat(visible, ' ')"),
              "0 15 " + std::to_string(field().scrollingView()->getViewWidth()) + " " +
                  std::to_string(field().scrollingView()->getViewHeight()));
    // The same point finds the same line although the view is now 15 further down: y counts from
    // the top of the text, not from the top of the visible part.
    run(*component, "platformGUI.moveTextFieldCaret(1000, 1)");
    EXPECT_EQ(field().getCaretPosition(), 8) << "text coordinates: scrolling not added";

    // An error in this hook ends up in the printed output, with the hook's name in front.
    run(*component, "fieldHooks.visibleAreaChanged = function() error('area') end");
    EXPECT_THAT(printed([&] { run(*component, "platformGUI.setTextFieldOrigin(0, 0)"); }),
                HasSubstr("Error calling visibleAreaChanged: "));
    // Without this the failing hook would stay in the table that the next field uses too.
    run(*component, "fieldHooks.visibleAreaChanged = nil");

    run(*component, "open(0, 'single')");
    run(*component, "platformGUI.setTextFieldOrigin(0, 15)");
    EXPECT_EQ(field().scrollingView()->getViewPositionY(), 0) << "single-line fields do not scroll";
    log();
}

// A hook may end the field or open another while one ends: every field ends once.
TEST_F(TextFieldTest, HooksThatEndOrReopenTheField)
{
    // Only the text 'a' reopens, so ending field 'b' later doesn't open yet another one.
    run(*component, "fieldHooks.endEdit = function(text) add('endEdit', text) "
                    "if text == 'a' then open(0, 'b', 'next') end end");
    run(*component, "open(0, 'a')");
    // The hook opens 'b' while 'a' is still being ended; what remains of that ending must not take
    // the new field away.
    press(juce::KeyPress::returnKey);
    EXPECT_THAT(log(), ElementsAre("endEdit a"));
    ASSERT_NE(component->textField(), nullptr) << "the field endEdit opened stays";
    EXPECT_EQ(field().getText(), "b");
    EXPECT_EQ(run(*component, "return platformGUI.getTextFieldOwner()"), "next");

    // Here the field ends inside its own key press. The message loop then delivers whatever was
    // posted before, and the single endEdit line shows that this doesn't end it a second time.
    run(*component, "fieldHooks.textChanged = function() platformGUI.stopTextField() end");
    type("q");
    EXPECT_EQ(component->textField(), nullptr);
    deliverMessages();
    EXPECT_THAT(log(), ElementsAre("endEdit bq"));
}

TEST_F(TextFieldTest, ClosingTheEditorEndsTheFieldWithItsText)
{
    // The log can't be read once the component is gone, so the hook writes to standard output,
    // flushed at once for printed() to find.
    run(*component, "fieldHooks.endEdit = function(text) io.write('ended ' .. tostring(text)) io.flush() end "
                    "open(0, 'last words')");
    EXPECT_THAT(printed([&] { component.reset(); }), HasSubstr("ended last words"));
}

// Uses a plain Lua state with no component behind it: asking for the owner gives nil, while the
// other calls tried here raise an error.
TEST_F(TextFieldTest, WithoutAnEditorOnlyTheOwnerAnswers)
{
    lua_State* L = luaL_newstate();
    // The protected call turns a Lua error during opening into a status to assert on, instead of a
    // panic that ends the process.
    ASSERT_EQ(lua_cpcall(
                  L, [](lua_State* state) { return openPlatformGUI(state), 0; }, nullptr),
              0);
    ASSERT_EQ(luaL_dostring(L, "return platformGUI.getTextFieldOwner()"), 0);
    EXPECT_TRUE(lua_isnil(L, -1));
    for (const char* call : {"platformGUI.showTextField(1, 2, 3, 4, 5, 6, {})", "platformGUI.stopTextField()",
                             "platformGUI.getTextFieldText()", "platformGUI.setTextFieldReadOnly(true)"})
    {
        ASSERT_NE(luaL_dostring(L, call), 0) << call;
        EXPECT_THAT(lua_tostring(L, -1), HasSubstr("No GUI is associated to this Lua state.")) << call;
        // A failed call leaves its message on the stack; it is removed once it has been compared.
        lua_pop(L, 1);
    }
    lua_close(L);
}
} // namespace

namespace
{
// On screen: a click elsewhere in the editor leaves the keyboard focus in the open field.
TEST_F(TextFieldTest, TheFieldKeepsTheFocusWhileItIsOpen)
{
    // Keyboard focus needs a real window, and the loops in between give the window system time to
    // grant it.
    component->addToDesktop(0);
    component->setVisible(true);
    component->toFront(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    run(*component, "open(0, 'focused')");
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    // If the field never got the focus, the checks below would say nothing about keeping it.
    if (!field().hasKeyboardFocus(false))
        GTEST_SKIP() << "the display gives no window the keyboard focus";
    component->grabKeyboardFocus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_TRUE(field().hasKeyboardFocus(false));
    // The counterpart: with the field cancelled, the same request leaves the focus with the
    // component.
    run(*component, "platformGUI.cancelTextField()");
    component->grabKeyboardFocus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_TRUE(component->hasKeyboardFocus(false)) << "no field: the editor keeps it";
}
} // namespace
