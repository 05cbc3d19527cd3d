// Making the system's Lua states: a state remembers the object that owns it, and every state runs the same
// start-up (standard libraries with the extension package, `print` to the debug output, the prelude's
// globals, `QEL_IS_STANDALONE`, then the product's support script and `qel_env_setup`, or a developer's
// script tree instead). Start-up failures are silent: the state lacks the product's scripts and keeps the
// first failure, for its creator to report.
#pragma once

#include <string>

struct lua_State;

// A fresh state (no library opened) tied to `owner`, which may be null. Null only when out of memory.
lua_State* newLuaStateWithOwner(void* owner);

// The owner given at creation, or null for a state not made by newLuaStateWithOwner.
void* getLuaStateOwner(lua_State* L);

void closeLuaState(lua_State* L);

// The start-up sequence; a null support path or prelude skips that step.
void setUpLuaEnvironment(lua_State* L, const char* supportPath, const char* prelude);
void prepareLuaState(lua_State* L, const char* supportPath, const char* prelude);

// The first thing that went wrong while the state started or loaded its product's scripts, on one line
// that names the file by its whole path when there is one ("/.../support.lua is missing",
// "/.../x.lua:3: ..."); empty when nothing did.
std::string luaStartupProblem(lua_State* L);

// Keeps `problem`, made one line, as the state's start-up problem unless it keeps one already.
void noteLuaStartupProblem(lua_State* L, const char* problem);

// Runs one of the creator's steps after the start-up (a `require` of its script): a failure becomes the
// state's start-up problem. Leaves the stack as it found it.
bool runLuaStartupStep(lua_State* L, const char* text);

// Points the module search at the developer's tree fixed at build time; false when there is none.
bool loadDevelopmentTree(lua_State* L);

// The same lookup for a given tree root.
bool loadDevelopmentTreeAt(lua_State* L, const char* root);
