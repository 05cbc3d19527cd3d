// Modal dialogs of GUI scripts: `platformGUI.showModalDialog` runs a dialog script in a second editor
// component of its own, shows it in a borderless, always-on-top window centred over the calling editor and
// waits in a modal loop until the dialog script closes it; the dialog's result string is the call's result.
// `closeModalDialog`, `setWindowSize` and `startDraggingWindow` act on the dialog window around the script
// that calls them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct lua_State;

// The window of a dialog: no frame, no title bar, no keys of its own (Escape included); its close button
// hides it, which ends its modal loop.
class TempDialogWindow final : public juce::DialogWindow
{
public:
    TempDialogWindow();

    bool keyPressed(const juce::KeyPress&) override { return false; }
    juce::BorderSize<int> getBorderThickness() override { return border; }
    void closeButtonPressed() override { setVisible(false); }

    juce::BorderSize<int> border{0};
};

// Adds the dialog entries to the `platformGUI` table at the top of the stack.
void openModalDialogs(lua_State* L);

// The library `gui` with `showModalDialog` as its only function; leaves it on the stack.
extern "C" int luaopen_gui(lua_State* L);
