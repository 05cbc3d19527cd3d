/*
 * Joins Lua scripts to the C++ message endpoints and the parameter controller. Calls from a script
 * look up their C++ object in the Lua registry, where the two register functions put it, check
 * their arguments and forward them; a missing object or a wrong argument count makes the call do
 * nothing rather than raise an error. Calls towards a script go through the listeners, which take
 * the state's lock and run a named callback. The controller side also owns a heap-allocated
 * listener, which has to be detached from its endpoint before it is deleted.
 */
#include "scripting/controller/gui_lua_libraries.h"

#include <cmath>
#include <limits>

#include <lua.hpp>

#include "platform/locks.h"
#include "scripting/lua_host/lua_call.h"

namespace
{
// The first two keys are written by `registerGuiCommunication`, the last two by
// `registerControllerLibrary`, so neither overwrites the other's entries even in one state.
const char endpointKey[] = "QelGUICommunicationInterface";
const char messageListenerKey[] = "QelGUIMessageListener";
const char editorControllerKey[] = "QelParameterControllerInterfaceInstance";
const char editorEndpointKey[] = "QelGUICommunicationInterfaceInstance";

// Answers null for a key that was never set or was cleared, since `lua_touserdata` gives null for
// nil. The pointer outlives the pop because a light userdata is a plain address that Lua does not
// own.
void* registry_pointer(lua_State* L, const char* key)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    void* pointer = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return pointer;
}

void set_registry_pointer(lua_State* L, const char* key, void* pointer)
{
    if (pointer != nullptr)
        lua_pushlightuserdata(L, pointer);
    else
        lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// Calls callbacks[name] with the values `pushArguments` pushes; errors are dropped, the stack restored.
template <class PushArguments>
void call_callback_locked(lua_State* L, critical_section* lock, const char* name, int argumentCount,
                          PushArguments pushArguments)
{
    if (L == nullptr)
        return;
    CriticalSectionScope scope(lock);
    // Read only once the lock is held, as another thread may be using the same stack until then.
    const int top = lua_gettop(L);
    if (pushCallback(L, name))
    {
        // Runs after the function is on the stack, because Lua expects the arguments above it. It
        // must push exactly `argumentCount` values.
        pushArguments();
        callLuaFunction(L, argumentCount, 0);
    }
    lua_settop(L, top);
}

void dispatch_message(lua_State* L, critical_section* lock, const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return;
    // `lua_pushlstring` copies `size` bytes, so a message may contain zero bytes and `data` need
    // not outlive this call.
    call_callback_locked(L, lock, "dispatchGUIMessage", 1, [&] { lua_pushlstring(L, data, size); });
}

// The bytes of a script's message: its string form, or nothing for an empty text or a value that has none.
bool message_argument(lua_State* L, int index, const char*& data, size_t& size)
{
    // A number is turned into a string in place on the stack; nil, booleans and plain tables give
    // null. The bytes belong to Lua and are valid only while the argument stays on the stack, so
    // callers send them before they return.
    data = lua_tolstring(L, index, &size);
    return data != nullptr && size > 0;
}

// The 0-based index of a 1-based script index, where 0 also names the first parameter. False for a value
// that names no parameter (negative, not a finite number, past the integer range).
bool parameter_index_argument(lua_State* L, int position, int32_t& index)
{
    const double number = lua_tonumber(L, position);
    // The range is tested before the cast, since converting a double that does not fit an
    // `int32_t` is undefined. The fraction is then cut off: 1 gives 0, 2.9 gives 1, 0.5 gives 0,
    // and -0.5 is refused.
    if (!std::isfinite(number) || number < 0.0 ||
        number >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return false;
    const int32_t whole = static_cast<int32_t>(number);
    index = whole > 0 ? whole - 1 : 0;
    return true;
}

QelParameterControllerInterface* editor_controller(lua_State* L)
{
    // The cast back from `void*` is right only because the pointer was stored as this same type;
    // storing a derived class's pointer could give a wrong address.
    return static_cast<QelParameterControllerInterface*>(registry_pointer(L, editorControllerKey));
}

QelGUICommunicationInterface* editor_endpoint(lua_State* L)
{
    return static_cast<QelGUICommunicationInterface*>(registry_pointer(L, editorEndpointKey));
}

int synth_send(lua_State* L)
{
    auto* endpoint = static_cast<QelGUICommunicationInterface*>(registry_pointer(L, endpointKey));
    const char* data = nullptr;
    size_t size = 0;
    if (endpoint != nullptr && lua_gettop(L) == 1 && message_argument(L, 1, data, size))
        endpoint->send(data, size);
    return 0;
}

int controller_set_parameter(lua_State* L)
{
    QelParameterControllerInterface* controller = editor_controller(L);
    int32_t index = 0;
    if (controller == nullptr || lua_gettop(L) != 2 || !parameter_index_argument(L, 1, index))
        return 0;
    // A value that is no number, or none a float can hold, names no setting.
    const double value = lua_tonumber(L, 2);
    // Tested as a double before narrowing: 1e39 is finite as a double but beyond the largest
    // float, about 3.4e38, so it is dropped.
    if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max())
        controller->setParameter(index, static_cast<float>(value));
    return 0;
}

int controller_get_parameter(lua_State* L)
{
    QelParameterControllerInterface* controller = editor_controller(L);
    int32_t index = 0;
    const bool valid = controller != nullptr && lua_gettop(L) == 1 && parameter_index_argument(L, 1, index);
    // A number is pushed on each path, so the script gets one result; 0 can mean either a refused
    // call or a parameter that stands at 0.
    lua_pushnumber(L, valid ? controller->getParameter(index) : 0.0f);
    return 1;
}

int controller_begin_parameter_change(lua_State* L)
{
    QelParameterControllerInterface* controller = editor_controller(L);
    int32_t index = 0;
    if (controller != nullptr && lua_gettop(L) == 1 && parameter_index_argument(L, 1, index))
        controller->beginParameterChange(index);
    return 0;
}

int controller_end_parameter_change(lua_State* L)
{
    QelParameterControllerInterface* controller = editor_controller(L);
    int32_t index = 0;
    if (controller != nullptr && lua_gettop(L) == 1 && parameter_index_argument(L, 1, index))
        controller->endParameterChange(index);
    return 0;
}

int controller_sync_parameters(lua_State* L)
{
    if (QelParameterControllerInterface* controller = editor_controller(L))
        controller->syncParameters();
    return 0;
}

int controller_send(lua_State* L)
{
    QelGUICommunicationInterface* endpoint = editor_endpoint(L);
    const char* data = nullptr;
    size_t size = 0;
    if (endpoint != nullptr && lua_gettop(L) == 1 && message_argument(L, 1, data, size))
        endpoint->send(data, size);
    return 0;
}

int controller_check_for_incoming_messages(lua_State* L)
{
    if (QelGUICommunicationInterface* endpoint = editor_endpoint(L))
        endpoint->deliverMessages();
    return 0;
}

// The null entry ends the list; `luaL_register` reads on until it finds one.
const luaL_Reg synthCommunicationFunctions[] = {
    {"send", synth_send},
    {nullptr, nullptr},
};

const luaL_Reg controllerFunctions[] = {
    {"setParameter", controller_set_parameter},
    {"getParameter", controller_get_parameter},
    {"beginParameterChange", controller_begin_parameter_change},
    {"endParameterChange", controller_end_parameter_change},
    {"syncParameters", controller_sync_parameters},
    {"send", controller_send},
    {"checkForIncomingMessages", controller_check_for_incoming_messages},
    {nullptr, nullptr},
};

void open_library(lua_State* L, const char* name, const luaL_Reg* functions)
{
    // `luaL_register` creates the global table, or reuses it when the library is opened again, and
    // leaves it on the stack, hence the pop.
    luaL_register(L, name, functions);
    lua_pop(L, 1);
}

// Detaches whatever registerGuiCommunication left in the state; the registered endpoint (if any) stops
// delivering to the listener before it is freed.
void forget_gui_communication(lua_State* L)
{
    auto* listener = static_cast<LuaGUIMessageListener*>(registry_pointer(L, messageListenerKey));
    auto* endpoint = static_cast<QelGUICommunicationInterface*>(registry_pointer(L, endpointKey));
    // A listener that someone else has set on the endpoint since is left in place. The endpoint is
    // dereferenced here, so it must still exist when this runs.
    if (endpoint != nullptr && endpoint->getListener() == listener)
        endpoint->setListener(nullptr);
    delete listener;
    // Clearing both entries lets a second call find nothing to delete, and turns a later `send`
    // from the script into a no-op.
    set_registry_pointer(L, messageListenerKey, nullptr);
    set_registry_pointer(L, endpointKey, nullptr);
}
} // namespace

void LuaGUIListener::parameterChanged(int32_t index, float value)
{
    call_callback_locked(state_, lock_, "parameterChanged", 2,
                         [&]
                         {
                             // Converted to a floating-point number before adding 1, so the
                             // largest `int32_t` index does not overflow.
                             lua_pushnumber(state_, static_cast<lua_Number>(index) + 1);
                             lua_pushnumber(state_, value);
                         });
}

void LuaGUIListener::messageReceived(const char* data, size_t size)
{
    dispatch_message(state_, lock_, data, size);
}

void LuaGUIMessageListener::messageReceived(const char* data, size_t size)
{
    dispatch_message(state_, lock_, data, size);
}

void registerGuiCommunication(QelGUICommunicationInterface* endpoint, lua_State* L, critical_section* lock)
{
    if (L == nullptr)
        return;
    // Removes an earlier registration first; overwriting its registry entry would leak the old
    // listener.
    forget_gui_communication(L);
    set_registry_pointer(L, endpointKey, endpoint);
    if (endpoint != nullptr)
    {
        // Lua does not free a light userdata, so this object lives until
        // `forget_gui_communication` deletes it. That has to happen while the state is still open,
        // as the pointer is found through its registry.
        auto* listener = new LuaGUIMessageListener(L, lock);
        set_registry_pointer(L, messageListenerKey, listener);
        endpoint->setListener(listener);
    }
    open_library(L, "qelGUICommunicationInterface", synthCommunicationFunctions);
}

void QelGUICommunicationInterface::unregisterFromLua(lua_State* L)
{
    // Done even without a Lua state, so this endpoint stops delivering in either case. The
    // registry entries and the listener can only be reached through `L`.
    setListener(nullptr);
    if (L != nullptr)
        forget_gui_communication(L);
}

void registerControllerLibrary(lua_State* L, QelParameterControllerInterface* parameterController,
                               QelGUICommunicationInterface* guiEndpoint)
{
    if (L == nullptr)
        return;
    // Neither object is owned here, so both must outlive the script's use of them. Registering
    // again with null clears the entries, after which the library functions do nothing.
    set_registry_pointer(L, editorControllerKey, parameterController);
    set_registry_pointer(L, editorEndpointKey, guiEndpoint);
    open_library(L, "controller", controllerFunctions);
}
