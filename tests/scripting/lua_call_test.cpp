/*
 * Exercises helpers that compile and call Lua from C++, checking the exact stack height along with
 * the result. The helpers run text, look up and call functions, convert values to and from
 * LuaValue, answer queries under an optional lock, and stop calls that exceed a budget. They
 * differ in what a failure leaves on the stack: some leave a message, others nothing, and callers
 * depend on which. Tests clear the stack between steps so that absolute indices such as 1 and 2
 * stay right.
 */
#include "scripting/lua_host/lua_call.h"

#include "platform/locks.h"
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace
{
class LuaCall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    // Whatever the chunk returns stays on the stack, and some tests rely on that to get their
    // values or function. A failed assertion here ends only this helper, not the test that called
    // it.
    void run(const char* text) { ASSERT_EQ(luaL_dostring(L, text), 0) << lua_tostring(L, -1); }

    lua_State* L = nullptr;
};

TEST_F(LuaCall, RunLuaStringKeepsExactlyTheAskedCount)
{
    EXPECT_TRUE(runLuaString(L, "return 1, 2, 3", 1));
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tonumber(L, 1), 1);
    lua_settop(L, 0);

    // One value is returned where three were asked for, so the rest are filled with nil and the
    // caller can rely on fixed indices.
    EXPECT_TRUE(runLuaString(L, "return 7", 3));
    ASSERT_EQ(lua_gettop(L), 3);
    EXPECT_EQ(lua_tonumber(L, 1), 7);
    EXPECT_TRUE(lua_isnil(L, 2));
    EXPECT_TRUE(lua_isnil(L, 3));
    lua_settop(L, 0);

    EXPECT_TRUE(runLuaString(L, "x = 5", 0));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCall, RunLuaStringLeavesTheMessageInPlaceOfTheFirstValue)
{
    // Stands for a value the caller already had on the stack; the failures below must neither
    // remove nor move it.
    lua_pushinteger(L, 99);
    // The first text fails when run, the second when compiled; both must leave the same stack
    // shape.
    for (const char* text : {"error('boom')", "this is not lua"})
    {
        EXPECT_FALSE(runLuaString(L, text, 1));
        ASSERT_EQ(lua_gettop(L), 2) << text;
        EXPECT_TRUE(lua_isstring(L, 2));
        lua_pop(L, 1);

        // With no results asked for there is no slot for the message, so it is dropped.
        EXPECT_FALSE(runLuaString(L, text, 0));
        EXPECT_EQ(lua_gettop(L), 1);

        // The message takes the first of the two slots and nil pads the second, so the height is
        // the same as after a success.
        EXPECT_FALSE(runLuaString(L, text, 2));
        ASSERT_EQ(lua_gettop(L), 3);
        EXPECT_TRUE(lua_isstring(L, 2));
        EXPECT_TRUE(lua_isnil(L, 3));
        lua_settop(L, 1);
    }
    EXPECT_STREQ(lua_typename(L, lua_type(L, 1)), "number");
}

TEST_F(LuaCall, CallLuaFunctionReplacesOrRemovesWhatItWasGiven)
{
    // Returns two values while the call below asks for one, so 'extra' must be cut off.
    run("function add(a, b) return a + b, 'extra' end");
    lua_getglobal(L, "add");
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    EXPECT_TRUE(callLuaFunction(L, 2, 1));
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tonumber(L, 1), 5);
    lua_settop(L, 0);

    lua_getglobal(L, "add");
    lua_pushinteger(L, 2);
    // Adding a number and a table raises an error. Unlike runLuaString, callLuaFunction then
    // leaves neither a message nor padding, even though one result was asked for.
    lua_newtable(L);
    EXPECT_FALSE(callLuaFunction(L, 2, 1));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCall, PushLuaFunctionAlwaysPushesOneValue)
{
    run("function f() end  number = 3  t = { g = function() end, n = 1 }");
    struct Case
    {
        const char* name;
        const char* table;
        bool isFunction;
        int type;
    };
    // A value that is found but is no function is still pushed, with a false return. When the
    // named table is not a table, as with "number", that value itself is pushed instead of a
    // field.
    const Case cases[] = {
        {"f", nullptr, true, LUA_TFUNCTION},     {"missing", nullptr, false, LUA_TNIL},
        {"g", "t", true, LUA_TFUNCTION},         {"n", "t", false, LUA_TNUMBER},
        {"absent", "t", false, LUA_TNIL},        {"g", "number", false, LUA_TNUMBER},
        {"g", "no_such_table", false, LUA_TNIL},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(pushLuaFunction(L, c.name, c.table), c.isFunction) << c.name;
        ASSERT_EQ(lua_gettop(L), 1) << c.name;
        EXPECT_EQ(lua_type(L, 1), c.type) << c.name;
        lua_settop(L, 0);
    }
}

TEST_F(LuaCall, LookupsSurviveGlobalsThatRaiseOnUnknownNames)
{
    // With this handler a plain lookup of an unknown global raises an error, and outside a
    // protected call that would end in Lua's panic and abort the process.
    run("setmetatable(_G, { __index = function(_, k) error('undeclared ' .. k) end })");
    EXPECT_FALSE(pushLuaFunction(L, "missing", nullptr));
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(lua_isnil(L, 1));
    lua_settop(L, 0);

    // Here the table name "callbacks" is itself the undeclared global, so the table lookup has to
    // withstand the handler too.
    EXPECT_FALSE(pushCallback(L, "idle"));
    EXPECT_FALSE(callLuaTableFunction(L, "idle", "callbacks", 0));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCall, CallLuaTableFunctionSkipsUndefinedHooksWithACleanStack)
{
    lua_pushinteger(L, 1);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FALSE(callLuaTableFunction(L, "initialize", "callbacks", 2));
        EXPECT_EQ(lua_gettop(L), 1);
    }
    // initialize returns three values while two are asked for below, so 'c' must not reach the
    // stack.
    run("callbacks = { initialize = function() calls = (calls or 0) + 1 return 'a', 'b', 'c' end,"
        "              idle = function() error('idle failed') end }");
    EXPECT_TRUE(callLuaTableFunction(L, "initialize", "callbacks", 2));
    ASSERT_EQ(lua_gettop(L), 3);
    EXPECT_STREQ(lua_tostring(L, 2), "a");
    EXPECT_STREQ(lua_tostring(L, 3), "b");
    lua_settop(L, 1);

    // A hook that fails gives the same answer as one that is not defined: false and an unchanged
    // stack, even with one result asked for.
    EXPECT_FALSE(callLuaTableFunction(L, "idle", "callbacks", 1));
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(LuaCall, PushCallbackOnlyForAFunctionInTheCallbacksTable)
{
    // In turn: no table, a function in the table's place, a field that is not a function, and an
    // empty table.
    const char* setups[] = {"callbacks = nil", "callbacks = function() end", "callbacks = { safe = 1 }",
                            "callbacks = {}"};
    for (const char* setup : setups)
    {
        run(setup);
        EXPECT_FALSE(pushCallback(L, "safe")) << setup;
        EXPECT_EQ(lua_gettop(L), 0) << setup;
    }
    run("callbacks = { safe = function(x) return x * 2 end }");
    ASSERT_TRUE(pushCallback(L, "safe"));
    ASSERT_EQ(lua_gettop(L), 1);
    // pushCallback leaves just the function, so the caller pushes the arguments after it and then
    // makes the call.
    lua_pushinteger(L, 21);
    EXPECT_TRUE(callLuaFunction(L, 1, 1));
    EXPECT_EQ(lua_tonumber(L, -1), 42);
}

TEST_F(LuaCall, LuaValueReadsByLuaTypeWithoutCoercion)
{
    run("return 2.5, '12', true, nil, {}, 'a\\0b', false");
    const int count = lua_gettop(L);
    ASSERT_EQ(count, 7);
    const LuaValue number = LuaValue::fromStack(L, 1);
    EXPECT_EQ(number.type, LuaValue::typeNumber);
    EXPECT_EQ(number.number, 2.5);
    // Lua would convert '12' to a number on request; the type must follow what the value is, not
    // what it could become.
    const LuaValue numeral = LuaValue::fromStack(L, 2);
    EXPECT_EQ(numeral.type, LuaValue::typeString);
    EXPECT_EQ(numeral.text, "12");
    EXPECT_EQ(LuaValue::fromStack(L, 3).type, LuaValue::typeBoolean);
    EXPECT_TRUE(LuaValue::fromStack(L, 3).boolean);
    EXPECT_EQ(LuaValue::fromStack(L, 4).type, LuaValue::typeOther);
    EXPECT_EQ(LuaValue::fromStack(L, 5).type, LuaValue::typeOther);
    EXPECT_EQ(LuaValue::fromStack(L, 5).text, "");
    // The Lua string is three bytes long, with a zero in the middle; the text ends before that
    // zero.
    EXPECT_EQ(LuaValue::fromStack(L, 6).text, "a");
    EXPECT_FALSE(LuaValue::fromStack(L, 7).boolean);
    EXPECT_EQ(lua_gettop(L), count);
}

TEST_F(LuaCall, LuaValuePushesOneValuePerTag)
{
    LuaValue other;
    // A tag that is not boolean, number or text must still push one value, nil, or the arguments
    // after it would shift down by one place.
    other.type = 2;
    const LuaValue values[] = {LuaValue::ofBoolean(true), LuaValue::ofNumber(-3.25), LuaValue::ofText("hi"),
                               other};
    for (const LuaValue& value : values)
        LuaValue::push(L, value);
    ASSERT_EQ(lua_gettop(L), 4);
    EXPECT_EQ(lua_type(L, 1), LUA_TBOOLEAN);
    EXPECT_EQ(lua_tonumber(L, 2), -3.25);
    EXPECT_STREQ(lua_tostring(L, 3), "hi");
    EXPECT_TRUE(lua_isnil(L, 4));
}

TEST_F(LuaCall, QueryConvertsEveryResultAndSeesItsArguments)
{
    run("callbacks = { getParameterInfo = function(a, b, c, d) return a + 1, b .. '!', not c, d end }");
    lua_pushinteger(L, 5);
    // The second member is the lock to hold during the query; these queries name none.
    const LuaQueryTarget target{L, nullptr};
    const LuaQueryResult result =
        runLuaQuery4(target, "return callbacks.getParameterInfo(arg[1], arg[2], arg[3], arg[4])",
                     LuaValue::ofNumber(1), LuaValue::ofText("x"), LuaValue::ofBoolean(false), LuaValue{});
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.values.size(), 4u);
    EXPECT_EQ(result.values[0].number, 2);
    EXPECT_EQ(result.values[1].text, "x!");
    EXPECT_TRUE(result.values[2].boolean);
    // The default LuaValue went in as nil and came back as a fourth result: a trailing nil still
    // counts.
    EXPECT_EQ(result.values[3].type, LuaValue::typeOther);
    EXPECT_EQ(lua_gettop(L), 1);

    EXPECT_EQ(runLuaQuery1(target, "return arg[1] * 2", LuaValue::ofNumber(4)).values.at(0).number, 8);
    EXPECT_EQ(runLuaQuery2(target, "return arg[1] .. arg[2]", LuaValue::ofText("a"), LuaValue::ofText("b"))
                  .values.at(0)
                  .text,
              "ab");
    // select('#') counts nils, so 3 shows that all three empty arguments were really passed; #arg
    // could not show that reliably.
    EXPECT_EQ(runLuaQuery3(target, "return select('#', ...)", LuaValue{}, LuaValue{}, LuaValue{})
                  .values.at(0)
                  .number,
              3);
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(LuaCall, QueryWithoutResultsIsNotAnError)
{
    const LuaQueryResult result = runLuaQuery0({L, nullptr}, "local x = 1");
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.values.empty());
}

TEST_F(LuaCall, QueryPrintsARuntimeErrorAndFlagsIt)
{
    testing::internal::CaptureStdout();
    // Level 0 keeps Lua from putting the chunk name and line before the message, which makes the
    // printed text exact.
    const LuaQueryResult result = runLuaQuery0({L, nullptr}, "error('bad value', 0)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: bad value\n");
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(result.values.empty());
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCall, QueryThatDoesNotCompileIsFlaggedSilently)
{
    // A compile failure prints nothing, unlike the runtime error above, so the error flag is the
    // only sign of it.
    testing::internal::CaptureStdout();
    const LuaQueryResult result = runLuaQuery0({L, nullptr}, "return (");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(result.error);
    EXPECT_EQ(lua_gettop(L), 0);
}

// Carries the lock to a second thread and brings back whether that thread could take it.
struct LockProbe
{
    critical_section* lock;
    bool freeElsewhere;
};

// The attempt has to come from another thread, since a recursive lock would let its owner in again
// and look free. A lock that was gained is given back at once.
unsigned long probe_lock(void* argument)
{
    auto* probe = static_cast<LockProbe*>(argument);
    probe->freeElsewhere = critical_section_try_enter(probe->lock);
    if (probe->freeElsewhere)
        critical_section_leave(probe->lock);
    return 0;
}

// Joining before returning means the answer is complete and can be read without further
// synchronisation.
void probe_from_another_thread(LockProbe* probe)
{
    thread_start(probe_lock, probe).join();
}

// The probe comes as a light userdata upvalue, which Lua neither owns nor keeps alive, so it must
// outlive each call of this function.
int lua_probe_lock(lua_State* L)
{
    probe_from_another_thread(static_cast<LockProbe*>(lua_touserdata(L, lua_upvalueindex(1))));
    return 0;
}

TEST_F(LuaCall, QueryHoldsTheTargetLockOnlyWhileItRuns)
{
    // Starts as true, so the false seen after the query can only come from a probe made while it
    // ran.
    LockProbe probe{critical_section_new(), true};
    lua_pushlightuserdata(L, &probe);
    lua_pushcclosure(L, lua_probe_lock, 1);
    lua_setglobal(L, "probeLock");

    EXPECT_FALSE(runLuaQuery0({L, probe.lock}, "probeLock()").error);
    EXPECT_FALSE(probe.freeElsewhere);
    probe_from_another_thread(&probe);
    EXPECT_TRUE(probe.freeElsewhere);
    critical_section_free(probe.lock);
}

TEST_F(LuaCall, LoadLuaChunkWithArgsLeavesTheFunctionOrNothing)
{
    // arg is filled when the function is called, not when it is loaded: the two integers pushed
    // below make #arg equal 2.
    EXPECT_TRUE(loadLuaChunkWithArgs(L, "return #arg"));
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(lua_isfunction(L, 1));
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    ASSERT_TRUE(callLuaFunction(L, 2, 1));
    EXPECT_EQ(lua_tonumber(L, 1), 2);
    lua_settop(L, 0);

    EXPECT_FALSE(loadLuaChunkWithArgs(L, "return )"));
    EXPECT_EQ(lua_gettop(L), 0);
}
} // namespace

namespace
{
// Another user's hook, which a budgeted call must hand back.
void other_hook(lua_State*, lua_Debug*) {}

TEST_F(LuaCall, BudgetedCallsStopScriptsThatRunTooLong)
{
    // The last two chunks swallow errors: pcall and coroutine.resume turn the stop into an
    // ordinary false result and the loop goes on, so a single error would not end them. The budget
    // must keep stopping them until the outer loop ends as well.
    const struct
    {
        const char* chunk;
        LuaBudgetedCall outcome;
    } cases[] = {
        {"return function() local x = 0 for k = 1, 100 do x = x + k end return x end", LuaBudgetedCall::done},
        {"return function() error('boom') end", LuaBudgetedCall::failed},
        {"return function() while true do end end", LuaBudgetedCall::ranOut},
        {"return function() while true do pcall(function() while true do end end) end end",
         LuaBudgetedCall::ranOut},
        {"return function() while true do coroutine.resume(coroutine.create(function() while true do end "
         "end)) "
         "end end",
         LuaBudgetedCall::ranOut},
    };
    for (const auto& c : cases)
    {
        run(c.chunk);
        EXPECT_EQ(callLuaWithBudget(L, 0, 0, 100000), c.outcome) << c.chunk;
        // Done leaves the zero results asked for, while failing and running out each leave one
        // value in place of the function.
        EXPECT_EQ(lua_gettop(L), c.outcome == LuaBudgetedCall::done ? 0 : 1) << c.chunk;
        lua_settop(L, 0);
        EXPECT_EQ(lua_gethook(L), nullptr) << c.chunk;
    }
    // A hook that was there before is put back, and the state runs long scripts again.
    lua_sethook(L, other_hook, LUA_MASKCOUNT, 1000);
    run("return function() while true do end end");
    EXPECT_EQ(callLuaWithBudget(L, 0, 0, 5000), LuaBudgetedCall::ranOut);
    EXPECT_EQ(lua_gethook(L), other_hook);
    // The interval must come back along with the function, or the other user's hook would fire at
    // a different rate.
    EXPECT_EQ(lua_gethookcount(L), 1000);
    lua_sethook(L, nullptr, 0, 0);
    lua_settop(L, 0);
    // Ten million rounds go far beyond the budget of 5000 just used, so this chunk would fail if
    // any limit were still in force.
    run("for k = 1, 1e7 do end");
}
} // namespace
