// Stands in for the scripted editor component until it lands: the same hosting interface, a Lua state
// started like every other with the given chunk, and nothing drawn.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

#include "platform/locks.h"
#include "scripting/gui_lua_libraries.h"
#include "scripting/lua_call.h"
#include "scripting/lua_state.h"

class LuaComponentOwner
{
public:
    virtual void invalidateHostArea(int32_t x, int32_t y, int32_t width, int32_t height) = 0;

protected:
    // Protected and non-virtual, so an owner cannot be deleted through this interface.
    ~LuaComponentOwner() = default;
};

class LuaComponent : public juce::Component
{
public:
    LuaComponent(const char* supportScriptPath, const char* prelude, const char* startChunk, int width,
                 int height)
        : guiLock_(critical_section_new())
    {
        // A width or height of 0 or less becomes 200.
        setSize(width > 0 ? width : 200, height > 0 ? height : 200);
        luaState_ = newLuaStateWithOwner(this);
        setUpLuaEnvironment(luaState_, supportScriptPath, prelude);
        // Runs last, in the prepared state. At this point owner_ is still null and initEditorLua
        // has not run, so the chunk cannot count on either.
        runLuaString(luaState_, startChunk, 0);
    }
    ~LuaComponent() override
    {
        // Closing the state runs the finalizers of its remaining values, so it happens under the
        // lock; the lock is left before it is freed.
        critical_section_enter(guiLock_);
        closeLuaState(luaState_);
        luaState_ = nullptr;
        critical_section_leave(guiLock_);
        critical_section_free(guiLock_);
    }

    lua_State* getLuaState() const { return luaState_; }
    critical_section* getGUILock() const { return guiLock_; }
    LuaComponentOwner* getOwner() const { return owner_; }
    // Keeps a plain pointer that this class does not delete.
    void setOwner(LuaComponentOwner* owner) { owner_ = owner; }
    void initEditorLua(QelParameterControllerInterface* parameterController,
                       QelGUICommunicationInterface* guiEndpoint)
    {
        // Registration changes the Lua state, so it holds the same lock the destructor takes to
        // close it.
        CriticalSectionScope hold(guiLock_);
        registerControllerLibrary(luaState_, parameterController, guiEndpoint);
    }
    bool isRunningModalDialog() const { return false; }
    void deferDestruction(std::function<void()> destroy) { deferred_ = std::move(destroy); }

private:
    lua_State* luaState_ = nullptr;
    critical_section* guiLock_;
    LuaComponentOwner* owner_ = nullptr;
    std::function<void()> deferred_;
};
