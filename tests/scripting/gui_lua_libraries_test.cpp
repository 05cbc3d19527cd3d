/*
 * Tests the two Lua libraries through which an editor script and a controller script talk to the
 * plugin, and the listener that calls back into a script. Both sides share a GuiMessageChannel:
 * what one end sends waits there until the other end delivers its messages. Messages and parameter
 * changes reach a script through its global table callbacks, and the test scripts write what they
 * hear into the list heard. Parameter calls end in a storage in memory that records them. Scripts
 * count parameters from 1, the storage from 0.
 */
#include "scripting/controller/gui_lua_libraries.h"

#include "platform/locks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <utility>
#include <vector>

namespace
{
// A parameter storage in memory: remembers every call, and syncs against the last value it saw.
class GuiLuaLibrariesMemoryParameterController : public QelParameterControllerInterface
{
public:
    // Both lists start equal, so a first sync has nothing to report.
    explicit GuiLuaLibrariesMemoryParameterController(size_t count) : stored(count, 0.0f), lastSeen(count, 0.0f) {}

    // Begins and ends go into one list, so that their order can be checked as well.
    void beginParameterChange(int32_t index) override
    {
        gestures.push_back("begin " + std::to_string(index));
    }
    void endParameterChange(int32_t index) override { gestures.push_back("end " + std::to_string(index)); }
    void setParameter(int32_t index, float value) override
    {
        // Recorded before the range check, so a test also sees calls with an index outside the
        // storage.
        sets.emplace_back(index, value);
        // Both copies are updated, so that a later sync does not report a value back that was set
        // through this call.
        if (index >= 0 && static_cast<size_t>(index) < stored.size())
            stored[index] = lastSeen[index] = value;
    }
    float getParameter(int32_t index) override
    {
        gets.push_back(index);
        return index >= 0 && static_cast<size_t>(index) < stored.size() ? stored[index] : 0.0f;
    }
    // Reports each value that differs from the one last seen. Without a listener nothing is marked
    // as seen, so the difference stays for a later sync.
    void syncParameters() override
    {
        for (size_t i = 0; i < stored.size(); ++i)
            if (stored[i] != lastSeen[i] && getListener() != nullptr)
            {
                // Marked as seen before the listener is called, so a sync started from within the
                // callback would not report the same change again.
                lastSeen[i] = stored[i];
                getListener()->parameterChanged(static_cast<int32_t>(i), stored[i]);
            }
    }

    // Tests write here directly to play a change that came from outside; lastSeen then still holds
    // the old value.
    std::vector<float> stored;
    std::vector<float> lastSeen;
    std::vector<std::pair<int32_t, float>> sets;
    std::vector<int32_t> gets;
    std::vector<std::string> gestures;
};

class RecordingListener : public QelGUIMessageListener
{
public:
    // Copies the bytes by their size, so the text outlives the call and needs no closing zero.
    void messageReceived(const char* data, size_t size) override { messages.emplace_back(data, size); }

    std::vector<std::string> messages;
};

// A script state whose callbacks write what they hear into the global list `heard`.
lua_State* new_script_state()
{
    // The caller owns the state and has to close it with lua_close.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(
        L, "heard = {}\n"
           "callbacks = {\n"
           "  dispatchGUIMessage = function(m) heard[#heard + 1] = 'message ' .. m end,\n"
           "  parameterChanged = function(i, v) heard[#heard + 1] = 'parameter ' .. i .. '=' .. v end,\n"
           "}\n");
    return L;
}

std::vector<std::string> heard_in(lua_State* L)
{
    std::vector<std::string> result;
    lua_getglobal(L, "heard");
    for (int i = 1;; ++i)
    {
        lua_rawgeti(L, -1, i);
        if (lua_isnil(L, -1))
        {
            // Takes away both the nil that ended the list and the list itself, leaving the stack
            // as it was.
            lua_pop(L, 2);
            return result;
        }
        // The text is copied before the pop, because Lua may free a string once nothing refers to
        // it.
        result.emplace_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
}

void run(lua_State* L, const char* text)
{
    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its
    // next line.
    ASSERT_EQ(luaL_dostring(L, text), 0) << lua_tostring(L, -1);
}

double number_of(lua_State* L, const char* expression)
{
    const std::string text = std::string("return ") + expression;
    // A script error gives -999, a value that none of the tests expects.
    if (luaL_dostring(L, text.c_str()) != 0)
        return -999.0;
    // lua_tonumber turns anything that is not a number into 0, so 0.0 stands for an answer of zero
    // as well as for none.
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// The editor's state with the controller library over a storage of four parameters, the GUI endpoint of a
// channel whose synth end records what arrives.
class ControllerLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = new_script_state();
        guiLock = critical_section_new();
        // One listener serves both the storage and the GUI endpoint, so parameter changes and
        // messages arrive in the same script.
        listener = new LuaGUIListener(L, guiLock);
        parameters.setListener(listener);
        guiEnd.setListener(listener);
        synthEnd.setListener(&synthHeard);
        registerControllerLibrary(L, &parameters, &guiEnd);
    }
    // The listener was given both the state and the lock, so the lock is freed only after the
    // listener is gone.
    void TearDown() override
    {
        lua_close(L);
        delete listener;
        critical_section_free(guiLock);
    }

    // Declared ahead of the two ends, which are built on it: members are constructed in the order
    // of their declaration.
    GuiMessageChannel channel;
    QelSimpleGUICommunicationForSynth synthEnd{channel};
    QelSimpleGUICommunicationForGUI guiEnd{channel};
    RecordingListener synthHeard;
    GuiLuaLibrariesMemoryParameterController parameters{4};
    lua_State* L = nullptr;
    critical_section* guiLock = nullptr;
    LuaGUIListener* listener = nullptr;
};

TEST_F(ControllerLibrary, SetParameterTakesExactlyAnIndexAndAValue)
{
    run(L, "controller.setParameter(1, 0.5)"
           "controller.setParameter(0, 0.25)"
           "controller.setParameter(3, 2)"
           "controller.setParameter(1)"
           "controller.setParameter(1, 2, 3)"
           "controller.setParameter()");
    // Script index 1 is storage index 0 and 3 is 2. Index 0 also lands on the first parameter. The
    // calls with one, three or no arguments leave no trace.
    const std::vector<std::pair<int32_t, float>> expected{{0, 0.5f}, {0, 0.25f}, {2, 2.0f}};
    EXPECT_EQ(parameters.sets, expected);
}

// The storage records even calls outside its range, so the empty lists show that the library
// itself stops these. Values are refused when they are NaN, infinite or, like 1e300, too large for
// a float.
TEST_F(ControllerLibrary, IndicesAndValuesThatNameNothingAreIgnored)
{
    run(L, "controller.setParameter(-1, 1)"
           "controller.setParameter(1e30, 1)"
           "controller.setParameter(0/0, 1)"
           "controller.setParameter(1, 0/0)"
           "controller.setParameter(1, 1/0)"
           "controller.setParameter(1, 1e300)"
           "controller.beginParameterChange(-3)");
    EXPECT_TRUE(parameters.sets.empty());
    EXPECT_TRUE(parameters.gestures.empty());
    EXPECT_EQ(number_of(L, "controller.getParameter(-2)"), 0.0);
    EXPECT_TRUE(parameters.gets.empty());
}

TEST_F(ControllerLibrary, GetParameterAnswersTheStoredValueOrZero)
{
    parameters.stored = {0.125f, 0.75f, 3.0f, 4.0f};
    EXPECT_EQ(number_of(L, "controller.getParameter(2)"), 0.75);
    EXPECT_EQ(number_of(L, "controller.getParameter(0)"), 0.125);
    EXPECT_EQ(number_of(L, "controller.getParameter()"), 0.0);
    EXPECT_EQ(number_of(L, "controller.getParameter(2, 3)"), 0.0);
    // Only the two calls with exactly one argument reached the storage; the others got their 0
    // without asking it.
    EXPECT_EQ(parameters.gets, (std::vector<int32_t>{1, 0}));
}

TEST_F(ControllerLibrary, GesturesTakeExactlyOneIndex)
{
    run(L, "controller.beginParameterChange(2)"
           "controller.setParameter(2, 0.5)"
           "controller.endParameterChange(2)"
           "controller.beginParameterChange()"
           "controller.endParameterChange(1, 2)");
    // Script index 2 arrives as 1, and the calls with no or two arguments add nothing.
    EXPECT_EQ(parameters.gestures, (std::vector<std::string>{"begin 1", "end 1"}));
}

TEST_F(ControllerLibrary, SyncParametersCallsTheScriptOncePerChangedValueWithOneBasedIndices)
{
    // Written past setParameter, so the values differ from the last seen ones. The first sync
    // reports them as 1 and 4, the second finds no difference left.
    parameters.stored[0] = 0.5f;
    parameters.stored[3] = 2.0f;
    run(L, "controller.syncParameters()");
    run(L, "controller.syncParameters()");
    EXPECT_EQ(heard_in(L), (std::vector<std::string>{"parameter 1=0.5", "parameter 4=2"}));
}

TEST_F(ControllerLibrary, SendGoesToTheSynthAsTheArgumentsStringForm)
{
    // A number travels as its text, so 12 arrives as "12". An empty string, a table, a boolean or
    // a wrong count of arguments sends nothing and raises no error.
    run(L, "controller.send('hello')"
           "controller.send(12)"
           "controller.send('')"
           "controller.send()"
           "controller.send('a', 'b')"
           "controller.send({})"
           "controller.send(true)");
    // Until this call the messages only wait in the channel.
    synthEnd.deliverMessages();
    EXPECT_EQ(synthHeard.messages, (std::vector<std::string>{"hello", "12"}));
}

TEST_F(ControllerLibrary, CheckForIncomingMessagesDispatchesThemToTheEditorScriptInOrder)
{
    for (const char* text : {"first", "second", "third"})
        synthEnd.send(text, std::string(text).size());
    // The script runs with guiLock held, the same lock that the listener was given.
    critical_section_enter(guiLock);
    run(L, "controller.checkForIncomingMessages()");
    critical_section_leave(guiLock);
    EXPECT_EQ(heard_in(L), (std::vector<std::string>{"message first", "message second", "message third"}));
}

TEST(ControllerLibraryWithoutObjects, EveryFunctionDoesNothing)
{
    lua_State* L = new_script_state();
    // The functions exist even without a storage or an endpoint, so a script can call them freely
    // and getParameter answers 0.
    registerControllerLibrary(L, nullptr, nullptr);
    run(L, "controller.setParameter(1, 1) controller.beginParameterChange(1) controller.endParameterChange(1)"
           "controller.syncParameters() controller.send('x') controller.checkForIncomingMessages()");
    EXPECT_EQ(number_of(L, "controller.getParameter(1)"), 0.0);
    lua_close(L);
}

// The controller's state with the synth end registered, and the editor's end recording what arrives.
class SynthCommunication : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = new_script_state();
        lock = critical_section_new();
        guiEnd.setListener(&guiHeard);
        // Registering also gives synthEnd a listener that calls into L, so only the editor's end
        // needs one set by hand.
        registerGuiCommunication(&synthEnd, L, lock);
    }
    void TearDown() override
    {
        // Unregistering works on the Lua state, so it has to come before lua_close.
        synthEnd.unregisterFromLua(L);
        lua_close(L);
        critical_section_free(lock);
    }

    GuiMessageChannel channel;
    QelSimpleGUICommunicationForSynth synthEnd{channel};
    QelSimpleGUICommunicationForGUI guiEnd{channel};
    RecordingListener guiHeard;
    lua_State* L = nullptr;
    critical_section* lock = nullptr;
};

TEST_F(SynthCommunication, SendTakesExactlyOneArgumentWithANonEmptyStringForm)
{
    // The same rule as for controller.send: exactly one argument whose text is not empty.
    run(L, "qelGUICommunicationInterface.send('state')"
           "qelGUICommunicationInterface.send(12)"
           "qelGUICommunicationInterface.send('')"
           "qelGUICommunicationInterface.send('a', 'b')"
           "qelGUICommunicationInterface.send()");
    guiEnd.deliverMessages();
    EXPECT_EQ(guiHeard.messages, (std::vector<std::string>{"state", "12"}));
}

// Each message goes from the editor's end through the channel to synthEnd, whose listener calls
// dispatchGUIMessage once for each.
TEST_F(SynthCommunication, TheEditorsMessagesReachTheControllerScript)
{
    guiEnd.send("ping", 4);
    guiEnd.send("pong", 4);
    synthEnd.deliverMessages();
    EXPECT_EQ(heard_in(L), (std::vector<std::string>{"message ping", "message pong"}));
}

TEST_F(SynthCommunication, ScriptErrorsAreDroppedAndTheStackIsLeftAsItWas)
{
    run(L, "callbacks.dispatchGUIMessage = function(m) heard[#heard + 1] = m; error('bad') end");
    // A value placed on the stack beforehand: if a delivery left an error message behind or popped
    // too much, the checks on the top and on slot 1 would show it.
    lua_pushinteger(L, 42);
    guiEnd.send("a", 1);
    guiEnd.send("b", 1);
    synthEnd.deliverMessages();
    // The error raised for the first message does not keep the second from being delivered.
    EXPECT_EQ(heard_in(L), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 42);

    // A missing hook is skipped quietly.
    run(L, "callbacks = nil");
    guiEnd.send("c", 1);
    synthEnd.deliverMessages();
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(SynthCommunication, UnregisteringDetachesTheListenerAndTheLibrary)
{
    ASSERT_NE(synthEnd.getListener(), nullptr);
    // TearDown unregisters the same endpoint once more, so a second call has to be harmless.
    synthEnd.unregisterFromLua(L);
    EXPECT_EQ(synthEnd.getListener(), nullptr);

    // The script can still call send after the library is detached: it raises no error, and
    // nothing reaches the channel.
    run(L, "qelGUICommunicationInterface.send('after')");
    guiEnd.deliverMessages();
    EXPECT_TRUE(guiHeard.messages.empty());

    // With no listener attached, the delivered message is lost and the script hears nothing.
    guiEnd.send("dropped", 7);
    synthEnd.deliverMessages();
    EXPECT_TRUE(heard_in(L).empty());

    // Both registry entries must be gone too, or the state would still refer to the endpoint and
    // its listener.
    lua_getfield(L, LUA_REGISTRYINDEX, "QelGUIMessageListener");
    lua_getfield(L, LUA_REGISTRYINDEX, "QelGUICommunicationInterface");
    EXPECT_TRUE(lua_isnil(L, -1) && lua_isnil(L, -2));
    lua_pop(L, 2);
}

TEST_F(SynthCommunication, RegisteringAgainReplacesTheEarlierEndpointsListener)
{
    GuiMessageChannel other;
    QelSimpleGUICommunicationForSynth otherEnd(other);
    registerGuiCommunication(&otherEnd, L, lock);
    EXPECT_EQ(synthEnd.getListener(), nullptr);
    EXPECT_NE(otherEnd.getListener(), nullptr);
    // otherEnd is a local object while L lives until TearDown, so it is unregistered before it
    // goes out of scope.
    otherEnd.unregisterFromLua(L);
}

TEST(LuaGUIListenerCalls, EmptyMessagesAndMissingHooksCallNothing)
{
    lua_State* L = new_script_state();
    // A listener without a lock is allowed. Neither an empty message nor a null pointer with a
    // size reaches the script, while parameter 0 is heard as 1.
    LuaGUIListener listener(L, nullptr);
    listener.messageReceived("", 0);
    listener.messageReceived(nullptr, 3);
    listener.parameterChanged(0, 0.25f);
    EXPECT_EQ(heard_in(L), std::vector<std::string>{"parameter 1=0.25"});

    // A hook that is not a function counts as missing: it is skipped, and nothing stays on the
    // stack.
    run(L, "callbacks.parameterChanged = 5");
    listener.parameterChanged(1, 1.0f);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}

// Suppression is counted, so the end of the inner scope does not lift it while the outer one
// lasts. A scope over a null controller leaves the count alone.
TEST(AutomationSuppressorScope, CountsNestedScopesAndAcceptsNoController)
{
    GuiLuaLibrariesMemoryParameterController controller(1);
    EXPECT_FALSE(controller.isAutomationSuppressed());
    {
        AutomationSuppressor outer(&controller);
        {
            AutomationSuppressor inner(&controller);
            EXPECT_TRUE(controller.isAutomationSuppressed());
        }
        EXPECT_TRUE(controller.isAutomationSuppressed());
        AutomationSuppressor none(nullptr);
    }
    EXPECT_FALSE(controller.isAutomationSuppressed());
}
} // namespace
