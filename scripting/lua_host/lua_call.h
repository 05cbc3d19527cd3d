// How native code talks to a Lua state: run a text, call the function on the stack, look up global functions
// and `callbacks` hooks, and run queries that hand plain values back under an optional lock. Every call into
// Lua is protected, each operation keeps a fixed stack discipline, and only the query reports an error
// (on standard output, with an error flag); a hook a script leaves undefined is simply skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
struct critical_section;

// One plain value crossing between native code and Lua; the type tags are Lua's own.
struct LuaValue
{
    static constexpr int32_t typeBoolean = 1;
    static constexpr int32_t typeNumber = 3;
    static constexpr int32_t typeString = 4;
    static constexpr int32_t typeOther = -1;

    int32_t type = typeOther;
    std::string text;
    double number = 0.0;
    bool boolean = false;

    static LuaValue ofBoolean(bool value);
    static LuaValue ofNumber(double value);
    static LuaValue ofText(std::string value);

    // Pushes exactly one value: nil for any tag other than boolean, number and string.
    static void push(lua_State* L, const LuaValue& value);
    // Reads by Lua type without coercion; a string is cut at its first zero byte.
    static LuaValue fromStack(lua_State* L, int index);
};

// The results of one query, first result first; a failed query has no values and the flag set.
struct LuaQueryResult
{
    std::vector<LuaValue> values;
    bool error = false;
};

// A state and the lock that guards it (null: no locking).
struct LuaQueryTarget
{
    lua_State* state = nullptr;
    critical_section* lock = nullptr;
};

// Instruction budgets for script calls that must come back: a module's process, set and get calls on the
// audio and host threads, and the building of a synth graph.
constexpr int lua_module_call_budget = 1000000;
constexpr int lua_graph_build_budget = 100000000;

// What a budgeted call came to.
enum class LuaBudgetedCall
{
    done,
    failed, // the function raised an error
    ranOut, // the budget ran out: the function was stopped with an error
};

// lua_pcall of the function below the top `argumentCount` values, stopped with a Lua error once it has run
// `budget` virtual-machine instructions. Arming and disarming allocate nothing and make no system call, so
// the audio thread may use it; an enclosing budget is put back afterwards.
LuaBudgetedCall callLuaWithBudget(lua_State* L, int argumentCount, int resultCount, int budget);

// Runs a text and leaves exactly `keep` values: the first results padded with nil, or on failure the error
// message in the first place.
bool runLuaString(lua_State* L, const char* text, int keep);

// Calls the function below the top `argumentCount` values; on failure removes everything it was given.
bool callLuaFunction(lua_State* L, int argumentCount, int resultCount);

// Pushes the global `name`, or the field `name` of the global table `table` (the table's global itself when
// it is not a table). Always pushes one value; answers whether it is a function.
bool pushLuaFunction(lua_State* L, const char* name, const char* table);

// Calls `table.name()` when it is a function; pushes `resultCount` results on success, nothing otherwise.
bool callLuaTableFunction(lua_State* L, const char* name, const char* table, int resultCount);

// Pushes `callbacks[name]` when it is a function; otherwise leaves the stack alone.
bool pushCallback(lua_State* L, const char* name);

// Compiles the text behind "local arg = {...};\n" and leaves the function on the stack; on a compile error
// leaves nothing and answers false.
bool loadLuaChunkWithArgs(lua_State* L, const char* text);

// Calls the function below the top `argumentCount` values with all results and converts them; an error is
// printed as "Error: %s\n" on standard output and flagged.
LuaQueryResult callLuaCollectResults(lua_State* L, int argumentCount);

// Runs a text as a function of its arguments (`arg[1]`..`arg[4]`) under the target's lock and converts its
// results; the stack is left as it was.
LuaQueryResult runLuaQuery0(const LuaQueryTarget& target, const char* text);
LuaQueryResult runLuaQuery1(const LuaQueryTarget& target, const char* text, const LuaValue& a1);
LuaQueryResult runLuaQuery2(const LuaQueryTarget& target, const char* text, const LuaValue& a1,
                            const LuaValue& a2);
LuaQueryResult runLuaQuery3(const LuaQueryTarget& target, const char* text, const LuaValue& a1,
                            const LuaValue& a2, const LuaValue& a3);
LuaQueryResult runLuaQuery4(const LuaQueryTarget& target, const char* text, const LuaValue& a1,
                            const LuaValue& a2, const LuaValue& a3, const LuaValue& a4);
