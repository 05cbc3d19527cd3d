/*
 * Wraps the Lua C API so that script code runs under lua_pcall and native callers get a
 * predictable stack back. Lookups go through push_field_protected, and texts are compiled by
 * loadLuaText. The query functions share run_query, which locks, compiles, pushes the arguments
 * and collects the results. Budgeted calls add a count hook that draws slices from one record per
 * Lua state, kept in the registry.
 */
#include "scripting/lua_host/lua_call.h"

#include "platform/locks.h"
#include "scripting/lua_host/lua_chunk_cache.h"

#include <lua.hpp>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>

namespace
{
// Runs inside lua_pcall with the object at index 1 and the key on top, so a raising metamethod
// ends there.
int get_field(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

int absolute_index(lua_State* L, int index)
{
    // Pseudo-indices such as LUA_GLOBALSINDEX lie at or below LUA_REGISTRYINDEX and pass
    // unchanged. With five values on the stack, -1 becomes 5 - 1 + 1 = 5.
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Pushes object[key], or nil when a metamethod raises: a script may guard its globals with a metatable that
// rejects unknown names, and that must not escape into native code.
void push_field_protected(lua_State* L, int object, const char* key)
{
    // Resolved before the pushes below, which would shift what a negative index means.
    object = absolute_index(L, object);
    lua_pushcfunction(L, get_field);
    lua_pushvalue(L, object);
    lua_pushstring(L, key);
    if (lua_pcall(L, 2, 1, 0) != 0)
    {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

using ArgumentList = std::initializer_list<std::reference_wrapper<const LuaValue>>;

LuaQueryResult run_query(const LuaQueryTarget& target, const char* text, ArgumentList arguments)
{
    // Held through compiling, calling and converting, so the caller receives plain copies that no
    // longer depend on the state.
    CriticalSectionScope scope(target.lock);
    lua_State* L = target.state;
    // A failed load has already cleared its message from the stack; it is flagged but, unlike a
    // runtime error, not printed.
    if (!L || !loadLuaChunkWithArgs(L, text))
        return LuaQueryResult{{}, true};
    for (const LuaValue& argument : arguments)
        LuaValue::push(L, argument);
    return callLuaCollectResults(L, static_cast<int>(arguments.size()));
}
} // namespace

LuaValue LuaValue::ofBoolean(bool value)
{
    LuaValue v;
    v.type = typeBoolean;
    v.boolean = value;
    return v;
}

LuaValue LuaValue::ofNumber(double value)
{
    LuaValue v;
    v.type = typeNumber;
    v.number = value;
    return v;
}

LuaValue LuaValue::ofText(std::string value)
{
    LuaValue v;
    v.type = typeString;
    v.text = std::move(value);
    return v;
}

void LuaValue::push(lua_State* L, const LuaValue& value)
{
    switch (value.type)
    {
    case typeBoolean:
        lua_pushboolean(L, value.boolean);
        break;
    case typeNumber:
        lua_pushnumber(L, value.number);
        break;
    case typeString:
        lua_pushlstring(L, value.text.data(), value.text.size());
        break;
    default:
        lua_pushnil(L);
    }
}

LuaValue LuaValue::fromStack(lua_State* L, int index)
{
    switch (lua_type(L, index))
    {
    case LUA_TNUMBER:
        return ofNumber(lua_tonumber(L, index));
    case LUA_TSTRING:
        return ofText(lua_tostring(L, index));
    case LUA_TBOOLEAN:
        return ofBoolean(lua_toboolean(L, index) != 0);
    default:
        return LuaValue{};
    }
}

bool runLuaString(lua_State* L, const char* text, int keep)
{
    const int base = lua_gettop(L);
    keep = keep < 0 ? 0 : keep;
    const bool ok =
        loadLuaText(L, text, std::strlen(text), text) == 0 && lua_pcall(L, 0, LUA_MULTRET, 0) == 0;
    // lua_settop does not grow the stack itself, so room for the padding is asked for first.
    lua_checkstack(L, keep);
    // Cuts or pads with nil: three results with `keep` 1 leave the first, no results with `keep` 2
    // leave two nils. An error message sits where the first result would.
    lua_settop(L, base + keep);
    return ok;
}

bool callLuaFunction(lua_State* L, int argumentCount, int resultCount)
{
    if (lua_pcall(L, argumentCount, resultCount, 0) == 0)
        return true;
    // lua_pcall has already replaced the function and its arguments with one error value.
    lua_pop(L, 1);
    return false;
}

bool pushLuaFunction(lua_State* L, const char* name, const char* table)
{
    if (!table)
    {
        push_field_protected(L, LUA_GLOBALSINDEX, name);
        return lua_isfunction(L, -1);
    }
    push_field_protected(L, LUA_GLOBALSINDEX, table);
    if (lua_istable(L, -1))
    {
        push_field_protected(L, -1, name);
        // Takes the table out from under the field, so the net effect is one pushed value.
        lua_remove(L, -2);
    }
    return lua_isfunction(L, -1);
}

bool callLuaTableFunction(lua_State* L, const char* name, const char* table, int resultCount)
{
    if (!pushLuaFunction(L, name, table))
    {
        lua_pop(L, 1);
        return false;
    }
    return callLuaFunction(L, 0, resultCount);
}

bool pushCallback(lua_State* L, const char* name)
{
    push_field_protected(L, LUA_GLOBALSINDEX, "callbacks");
    if (lua_istable(L, -1))
    {
        push_field_protected(L, -1, name);
        lua_remove(L, -2);
        if (lua_isfunction(L, -1))
            return true;
    }
    // One value is left in both cases: a `callbacks` that is no table, or a field that is no
    // function.
    lua_pop(L, 1);
    return false;
}

bool loadLuaChunkWithArgs(lua_State* L, const char* text)
{
    // The added line makes the text's first line number 2 in Lua's messages.
    std::string chunk = "local arg = {...};\n";
    chunk += text;
    if (loadLuaText(L, chunk.data(), chunk.size(), chunk.c_str()) == 0)
        return true;
    lua_pop(L, 1);
    return false;
}

LuaQueryResult callLuaCollectResults(lua_State* L, int argumentCount)
{
    // The top once the function and arguments are gone: with the function at 6 and two arguments,
    // 8 - 2 - 1 = 5, and results start at 6.
    const int base = lua_gettop(L) - argumentCount - 1;
    LuaQueryResult result;
    if (lua_pcall(L, argumentCount, LUA_MULTRET, 0) != 0)
    {
        const char* message = lua_tostring(L, -1);
        std::printf("Error: %s\n", message ? message : "(error object is not a string)");
        std::fflush(stdout);
        lua_pop(L, 1);
        result.error = true;
        return result;
    }
    const int top = lua_gettop(L);
    for (int i = base + 1; i <= top; ++i)
        result.values.push_back(LuaValue::fromStack(L, i));
    lua_settop(L, base);
    return result;
}

LuaQueryResult runLuaQuery0(const LuaQueryTarget& target, const char* text)
{
    return run_query(target, text, {});
}

LuaQueryResult runLuaQuery1(const LuaQueryTarget& target, const char* text, const LuaValue& a1)
{
    return run_query(target, text, {a1});
}

LuaQueryResult runLuaQuery2(const LuaQueryTarget& target, const char* text, const LuaValue& a1,
                            const LuaValue& a2)
{
    return run_query(target, text, {a1, a2});
}

LuaQueryResult runLuaQuery3(const LuaQueryTarget& target, const char* text, const LuaValue& a1,
                            const LuaValue& a2, const LuaValue& a3)
{
    return run_query(target, text, {a1, a2, a3});
}

LuaQueryResult runLuaQuery4(const LuaQueryTarget& target, const char* text, const LuaValue& a1,
                            const LuaValue& a2, const LuaValue& a3, const LuaValue& a4)
{
    return run_query(target, text, {a1, a2, a3, a4});
}

namespace
{
// The budget of the running call, counted in slices of instructions that every coroutine of the state
// draws from, so that a script cannot multiply its budget by starting coroutines.
struct LuaBudget
{
    int slicesLeft;
    // Kept apart from the call's status, because a script's own pcall can catch the stop error.
    bool ranOut;
};

constexpr int budgetSlice = 1000;
// Only the address matters: it is a registry key that no other object can share.
char budgetKey;

// The state's budget record; made on first use, which is the graph build, not a block.
LuaBudget* state_budget(lua_State* L)
{
    lua_pushlightuserdata(L, &budgetKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* budget = static_cast<LuaBudget*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (budget != nullptr)
        return budget;
    // The registry entry made below keeps this userdata from being collected, so the pointer stays
    // valid while the state lives.
    budget = static_cast<LuaBudget*>(lua_newuserdata(L, sizeof(LuaBudget)));
    *budget = {INT_MAX, false};
    lua_pushlightuserdata(L, &budgetKey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return budget;
}

void draw_from_budget(lua_State* L, lua_Debug*)
{
    // L may be a coroutine here; the registry is common to the whole state, so the same record is
    // found.
    LuaBudget* budget = state_budget(L);
    if (--budget->slicesLeft > 0 && !budget->ranOut)
        return;
    budget->ranOut = true;
    // From here on every instruction raises, so a script that catches the error cannot loop on.
    lua_sethook(L, draw_from_budget, LUA_MASKCOUNT, 1);
    luaL_error(L, "script stopped: it ran past its instruction budget");
}
} // namespace

LuaBudgetedCall callLuaWithBudget(lua_State* L, int argumentCount, int resultCount, int budget)
{
    LuaBudget* state = state_budget(L);
    // Saved whole, so a nested call counts on its own and the enclosing budget resumes where it
    // stood.
    const LuaBudget outer = *state;
    const lua_Hook outerHook = lua_gethook(L);
    const int outerMask = lua_gethookmask(L);
    const int outerCount = lua_gethookcount(L);
    *state = {budget / budgetSlice + 1, false};
    // A budget of 1000000 gives 1000000 / 1000 + 1 = 1001 slices, so without coroutines the stop
    // comes at the 1001st hook, after about 1001000 instructions. The added one gives a budget
    // below 1000 a slice too.
    lua_sethook(L, draw_from_budget, LUA_MASKCOUNT, budgetSlice);
    const int status = lua_pcall(L, argumentCount, resultCount, 0);
    const bool ranOut = state->ranOut;
    *state = outer;
    // Also undoes the count of 1 that draw_from_budget sets when it stops a script.
    lua_sethook(L, outerHook, outerMask, outerCount);
    // Tested before the status, since a script that caught the stop error may still have returned
    // normally. The stack then holds either the results or one error value, and nothing is popped
    // here, so the caller must restore its top.
    if (ranOut)
        return LuaBudgetedCall::ranOut;
    return status == 0 ? LuaBudgetedCall::done : LuaBudgetedCall::failed;
}
