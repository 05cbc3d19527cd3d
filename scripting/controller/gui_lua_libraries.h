// The Lua side of the GUI/synth channel. The controller script gets `qelGUICommunicationInterface.send`
// (synth to GUI) and its messages from the editor through a `LuaGUIMessageListener`; the editor script gets
// the `controller` library (parameters through its parameter controller, messages both ways through the GUI
// endpoint) and its messages and parameter changes through a `LuaGUIListener`. The listeners call
// `callbacks.dispatchGUIMessage(bytes)` and `callbacks.parameterChanged(index, value)` (index 1-based) under
// the lock that guards their Lua state, drop script errors and leave the stack as they found it.
#pragma once

#include "scripting/controller/gui_message_channel.h"
#include "scripting/controller/parameter_controller.h"

struct critical_section;
struct lua_State;

// Editor side; `guiLock` guards the GUI Lua state (null when there is no GUI object).
class LuaGUIListener final : public QelParameterListener, public QelGUIMessageListener
{
public:
    LuaGUIListener(lua_State* L, critical_section* guiLock) : state_(L), lock_(guiLock) {}

    void parameterChanged(int32_t index, float value) override;
    void messageReceived(const char* data, size_t size) override;

private:
    lua_State* state_;
    critical_section* lock_;
};

// Controller side, under the controller's lock.
class LuaGUIMessageListener final : public QelGUIMessageListener
{
public:
    LuaGUIMessageListener(lua_State* L, critical_section* lock) : state_(L), lock_(lock) {}

    void messageReceived(const char* data, size_t size) override;

private:
    lua_State* state_;
    critical_section* lock_;
};

// Publishes `endpoint` to the controller's state, makes it deliver to a new LuaGUIMessageListener there and
// opens `qelGUICommunicationInterface`. Undone by QelGUICommunicationInterface::unregisterFromLua.
void registerGuiCommunication(QelGUICommunicationInterface* endpoint, lua_State* L, critical_section* lock);

// Publishes the editor's parameter controller and GUI endpoint to the GUI state and opens `controller`.
// The caller holds the GUI lock.
void registerControllerLibrary(lua_State* L, QelParameterControllerInterface* parameterController,
                               QelGUICommunicationInterface* guiEndpoint);
