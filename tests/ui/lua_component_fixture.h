// Test helpers for the scripted editor component: the product's scripts installed with an `app` script of
// the test's choosing, components made as the GUI instance makes them, paints into an image, synthetic mouse
// and key events, and Lua run inside a component's state. No display is needed.
#pragma once

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script_install.h"
#include "shells/product_identity.h"
#include "ui/gui_framework.h"
#include "ui/lua_component.h"
#include "ui/window_manager_atoms.h"

// Runs `code` in `L` and answers its one result as text: strings and numbers as they are, booleans as
// "true"/"false", "nil" for anything else, "error: " and the message for an error.
inline std::string runLua(lua_State* L, const std::string& code)
{
    const int top = lua_gettop(L);
    std::string result = "nil";
    if (luaL_dostring(L, code.c_str()) != 0)
        result = std::string("error: ") + lua_tostring(L, -1);
    else if (lua_gettop(L) > top && lua_isstring(L, top + 1))
        result = lua_tostring(L, top + 1);
    else if (lua_gettop(L) > top && lua_isboolean(L, top + 1))
        result = lua_toboolean(L, top + 1) ? "true" : "false";
    lua_settop(L, top);
    return result;
}

// JUCE for one test, started as the framework starts it (the atoms first, for the tests' free windows) and
// ended with the test. The window system's JUCE, parked by a test before (`guiutil` leaves it so), goes
// first, by its owner; one the window system keeps up is the test's JUCE, and stays. JUCE's own initialiser,
// made over the window system's JUCE, would end it as the test ends, closing through Xlib the connection the
// window system keeps as its own, which the window system's end would then drop once more.
class JuceForTest
{
public:
    JuceForTest()
    {
        releaseParkedGuiFramework();
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            return;
        atoms_.emplace();
        juce_.emplace();
    }

private:
    std::optional<WindowManagerAtoms> atoms_;
    std::optional<juce::ScopedJuceInitialiser_GUI> juce_;
};

class LuaComponentTest : public ::testing::Test
{
protected:
    // A component running `appScript` as its `app` module, after a line that makes the hook table.
    std::unique_ptr<LuaComponent> make(const std::string& appScript, int width = 100, int height = 80)
    {
        install_.write("app.lua", "callbacks = callbacks or {}\n" + appScript);
        return makeInstalled(width, height);
    }

    std::unique_ptr<LuaComponent> makeFromFixture(const std::string& name, int width = 100, int height = 80)
    {
        install_.copy("app.lua", std::string(TW3_TEST_FIXTURES) + "/lua_component/" + name);
        return makeInstalled(width, height);
    }

    // With the app script the product installs.
    std::unique_ptr<LuaComponent> makeInstalled(int width, int height)
    {
        return std::make_unique<LuaComponent>(productIdentity.scripts.supportScriptPath,
                                              productIdentity.scripts.prelude, "require 'app'", width,
                                              height);
    }

    static juce::Image paint(LuaComponent& component)
    {
        juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g(image);
        component.paint(g);
        return image;
    }

    // Runs `code` in the component's state and answers its one result as text ("nil" for none).
    static std::string run(LuaComponent& component, const std::string& code)
    {
        return runLua(component.getLuaState(), code);
    }

    static juce::MouseEvent mouse(LuaComponent& component, float x, float y, juce::ModifierKeys mods,
                                  int clicks = 1)
    {
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 1.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, &component, &component, now, {x, y}, now, clicks, false);
    }

    static juce::ModifierKeys left() { return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier); }

    // What a test prints to standard output while `action` runs.
    template <class Action> static std::string printed(Action action)
    {
        ::testing::internal::CaptureStdout();
        action();
        return ::testing::internal::GetCapturedStdout();
    }

    static juce::Colour pixel(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y); }

    JuceForTest juce_;
    ScriptInstall install_;
};

// An owner that remembers the host areas it is told of.
class RecordingOwner : public LuaComponentOwner
{
public:
    void invalidateHostArea(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        areas.push_back(juce::Rectangle<int>(x, y, width, height));
    }
    std::vector<juce::Rectangle<int>> areas;
};
