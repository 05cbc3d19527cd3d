/*
 * Lets a Lua script act as a module of the synth's graph. `graph_add_lua` has the synth create the
 * record through `create_lua_module`, links it to the synth and Lua state, and files the script's
 * functions and buffer lists under the record's name. The record's slots later fetch those entries
 * by the same name and call them protected, so a script error does not leave the slot. Scripts see
 * port buffers as light userdata, and a scope shared by the whole Lua state lets the buffer
 * functions accept only buffers of the module being processed.
 */
#include "scripting/script_module.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/ports.h"
#include "params/number_text.h"
#include "scripting/graph_functions.h"
#include "scripting/lua_synth.h"

#include <lua.hpp>

// More ports than any script module needs; a larger count is a script error that must not exhaust memory.
static constexpr int max_script_module_ports = 1024;
// Room kept for parameter values, so that setting a new id while processing does not allocate.
static constexpr size_t reserved_values = 64;

using t_script_values = std::vector<std::pair<int, float>>;

// A module record extended with script data. It is allocated with `calloc` and no constructor
// runs, so its members must stay plain data; that is why the vector is held by pointer.
struct t_lua_module
{
    // Must stay the first member: `lua_module` casts a `t_module*` straight to this struct.
    t_module header;
    float sample_rate;
    int block_size;
    t_script_values* values; // ascending ids
    lua_State* state;
    const LuaSynth* synth; // whose script-module tables hold the functions; null: the module runs nothing
};

static t_lua_module* lua_module(t_module* record)
{
    return reinterpret_cast<t_lua_module*>(record);
}

// Buffer checks

// The module whose process function runs now: only its port buffers are buffers to a script.
struct t_buffer_scope
{
    // Null outside a process call, so a buffer that a script kept and uses later, for instance in
    // its set function, is refused.
    t_module* record;
};

// Only the address matters: it is a registry key that no other code can have by accident.
static char buffer_scope_key;

// Accepts only the exact start address of a port buffer, with ports numbered from 1. Null is
// refused first, so it can never match a port.
static bool scope_owns(const t_buffer_scope* scope, const void* data)
{
    const t_module* record = scope != nullptr ? scope->record : nullptr;
    if (record == nullptr || data == nullptr)
        return false;
    for (int number = 1; number <= record->input_count; ++number)
        if (module_get_input_buffer(record, number) == data)
            return true;
    for (int number = 1; number <= record->output_count; ++number)
        if (module_get_output_buffer(record, number) == data)
            return true;
    return false;
}

// Every buffer function carries the scope as its first upvalue.
static float* check_buffer(lua_State* L, int index)
{
    const auto* scope = static_cast<const t_buffer_scope*>(lua_touserdata(L, lua_upvalueindex(1)));
    void* data = lua_touserdata(L, index);
    // The type is tested as well because `lua_touserdata` also answers a pointer for full
    // userdata. `luaL_typerror` raises, so the return below is reached only with a valid buffer.
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA || !scope_owns(scope, data))
        luaL_typerror(L, index, lua_synth_buffer_type);
    return static_cast<float*>(data);
}

// Turns a script's 1-based position into a 0-based index, dropping any fraction: 2.7 becomes 2 and
// then index 1.
static int check_index(lua_State* L, int index)
{
    const lua_Number position = luaL_checknumber(L, index);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // test comes before the cast because converting an out-of-range number to int is undefined.
    if (!(position >= 1 && position < script_buffer_length + 1))
        luaL_error(L, "Buffer index %f is outside 1 to %d", position, script_buffer_length);
    return static_cast<int>(position) - 1;
}

// What lands in a buffer is always a normal float or 0: scripts cannot feed NaN, infinity or denormals on.
static float sane_sample(float value)
{
    // NaN fails both comparisons and so becomes 0, like values too small or too large.
    return std::fabs(value) >= FLT_MIN && std::fabs(value) <= FLT_MAX ? value : 0.0f;
}

static float sample_from_number(lua_Number value)
{
    // The range is tested on the double, since narrowing one beyond float range is undefined:
    // 1e300 gives 0 here, while 1e-40 narrows to a denormal that `sane_sample` turns into 0.
    return std::fabs(value) <= FLT_MAX ? sane_sample(static_cast<float>(value)) : 0.0f;
}

// Buffer functions

static int buffer_index(lua_State* L)
{
    // Any string key is taken as a method name, even "3". The buffer is not checked here because
    // no sample is touched; the method checks it when called.
    if (lua_type(L, 2) == LUA_TSTRING)
    {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(2));
        if (lua_isnil(L, -1))
            return luaL_error(L, "Unknown buffer method: %s", lua_tostring(L, 2));
        return 1;
    }
    const float* samples = check_buffer(L, 1);
    lua_pushnumber(L, samples[check_index(L, 2)]);
    return 1;
}

static int buffer_new_index(lua_State* L)
{
    // All three arguments are checked before the write, so a bad call leaves the buffer unchanged.
    float* samples = check_buffer(L, 1);
    const int index = check_index(L, 2);
    samples[index] = sample_from_number(luaL_checknumber(L, 3));
    return 0;
}

// Adds a constant, or another buffer times an optional gain that defaults to 1: sample 0.5, other
// 0.25 and gain 2 give 1.0.
static int buffer_add(lua_State* L)
{
    float* samples = check_buffer(L, 1);
    // `lua_isnumber` also accepts strings that read as numbers, so these count as a constant.
    if (lua_isnumber(L, 2))
    {
        const float amount = sample_from_number(lua_tonumber(L, 2));
        for (int k = 0; k < script_buffer_length; ++k)
            samples[k] = sane_sample(samples[k] + amount);
        return 0;
    }
    const float* other = check_buffer(L, 2);
    const float gain = sample_from_number(luaL_optnumber(L, 3, 1.0));
    for (int k = 0; k < script_buffer_length; ++k)
        samples[k] = sane_sample(samples[k] + other[k] * gain);
    return 0;
}

static int buffer_init(lua_State* L)
{
    float* samples = check_buffer(L, 1);
    std::fill(samples, samples + script_buffer_length, sample_from_number(luaL_optnumber(L, 2, 0.0)));
    return 0;
}

static int buffer_copy(lua_State* L)
{
    float* samples = check_buffer(L, 1);
    const float* other = check_buffer(L, 2);
    // `memmove` keeps copying a buffer onto itself valid, which `memcpy` does not allow.
    memmove(samples, other, sizeof(float) * script_buffer_length);
    return 0;
}

static int buffer_multiply(lua_State* L)
{
    float* samples = check_buffer(L, 1);
    if (lua_isnumber(L, 2))
    {
        const float factor = sample_from_number(lua_tonumber(L, 2));
        for (int k = 0; k < script_buffer_length; ++k)
            samples[k] = sane_sample(samples[k] * factor);
        return 0;
    }
    const float* other = check_buffer(L, 2);
    // Each sample is read before it is written, so multiplying a buffer by itself squares it.
    for (int k = 0; k < script_buffer_length; ++k)
        samples[k] = sane_sample(samples[k] * other[k]);
    return 0;
}

// Pushes the state's buffer scope, made on first use.
static t_buffer_scope* push_buffer_scope(lua_State* L)
{
    // Both paths leave the scope userdata on the stack for the caller to use or drop. The registry
    // holds it for the life of the state, so the returned pointer stays valid and the closures
    // share one scope.
    lua_pushlightuserdata(L, &buffer_scope_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isuserdata(L, -1))
        return static_cast<t_buffer_scope*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    auto* scope = static_cast<t_buffer_scope*>(lua_newuserdata(L, sizeof(t_buffer_scope)));
    scope->record = nullptr;
    lua_pushlightuserdata(L, &buffer_scope_key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return scope;
}

// `table` must be an absolute stack index, because the scope is pushed before the field is set.
// The closure takes the scope off the stack as its upvalue.
static void set_scoped_function(lua_State* L, int table, const char* name, lua_CFunction function)
{
    push_buffer_scope(L);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, table, name);
}

void open_lua_synth_buffer_type(lua_State* L)
{
    if (L == nullptr)
        return;
    const int top = lua_gettop(L);
    luaL_newmetatable(L, lua_synth_buffer_type);
    const int metatable = lua_gettop(L);
    lua_createtable(L, 0, 4);
    const int methods = lua_gettop(L);
    set_scoped_function(L, methods, "Add", buffer_add);
    set_scoped_function(L, methods, "Init", buffer_init);
    set_scoped_function(L, methods, "Copy", buffer_copy);
    set_scoped_function(L, methods, "Multiply", buffer_multiply);
    // __index finds the methods in its second upvalue.
    push_buffer_scope(L);
    // The order of the pushes sets the upvalues: the scope becomes 1, where `check_buffer` looks,
    // and the methods 2, where `buffer_index` looks.
    lua_pushvalue(L, methods);
    lua_pushcclosure(L, buffer_index, 2);
    lua_setfield(L, metatable, "__index");
    set_scoped_function(L, metatable, "__newindex", buffer_new_index);
    lua_settop(L, top);
}

// Makes the buffer type only where nobody has made it yet.
static void ensure_buffer_type(lua_State* L)
{
    luaL_getmetatable(L, lua_synth_buffer_type);
    const bool made = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!made)
        open_lua_synth_buffer_type(L);
}

// The module's slots. Each leaves the Lua stack as it found it.

// Pushes field `name` of the synth's script-module table `key`; nil when either is missing.
static void push_module_entry(lua_State* L, const t_lua_module* self, const char* key)
{
    lua_synth_push_module_table(L, self->synth, key);
    if (lua_istable(L, -1) && self->header.name != nullptr)
        lua_getfield(L, -1, self->header.name);
    else
        lua_pushnil(L);
    // Drops the table from under the result, so exactly one value is left whichever branch ran.
    lua_remove(L, -2);
}

static float* port_buffer(const t_module* record, int number, bool input)
{
    return input ? module_get_input_buffer(record, number) : module_get_output_buffer(record, number);
}

// Refreshes the inputs or outputs table in place and leaves it on the stack; false when it is missing.
static bool push_buffer_list(lua_State* L, const t_lua_module* self, bool inputs)
{
    // The value found stays on the stack even when the answer is false; the caller's `lua_settop`
    // removes it.
    push_module_entry(L, self, inputs ? lua_synth_module_inputs : lua_synth_module_outputs);
    if (!lua_istable(L, -1))
        return false;
    const int count = inputs ? self->header.input_count : self->header.output_count;
    for (int number = 1; number <= count; ++number)
    {
        // Addresses are written anew for each process call, so the script gets the current buffers
        // while the table itself is reused.
        lua_pushlightuserdata(L, port_buffer(&self->header, number, inputs));
        lua_rawseti(L, -2, number);
    }
    return true;
}

// Calls the script's process function with the frame count, the inputs table and the outputs
// table. The Lua stack is put back to its old height on the way out, which also drops a result or
// error message.
static void lua_module_process(t_module* record, int frames)
{
    t_lua_module* self = lua_module(record);
    lua_State* L = self->state;
    if (L == nullptr || self->synth == nullptr)
        return;
    const int top = lua_gettop(L);
    t_buffer_scope* scope = push_buffer_scope(L);
    // Lua keeps one metatable for all light userdata of a state; setting it on any value sets it for all.
    luaL_getmetatable(L, lua_synth_buffer_type);
    lua_pushlightuserdata(L, nullptr);
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    push_module_entry(L, self, lua_synth_module_process);
    if (lua_isfunction(L, -1))
    {
        lua_pushinteger(L, frames);
        if (push_buffer_list(L, self, true) && push_buffer_list(L, self, false))
        {
            // The previous owner is restored rather than null, so a process call nested inside
            // another gives the outer module its buffers back. `lua_pcall` returns after a script
            // error too, so the scope is always reset.
            t_module* outer = scope->record;
            scope->record = record;
            lua_pcall(L, 3, 1, 0);
            scope->record = outer;
        }
    }
    lua_settop(L, top);
}

static void remember_value(t_lua_module* self, int id, float value)
{
    t_script_values& values = *self->values;
    // Pairs compare by id and then by value, so pairing the id with the lowest finite float lands
    // on its entry. With ids 1 and 4 stored, looking for 4 finds and overwrites it, while 3 is
    // inserted before 4.
    const auto place = std::lower_bound(values.begin(), values.end(), std::make_pair(id, -FLT_MAX));
    if (place != values.end() && place->first == id)
        place->second = value;
    else
        values.insert(place, {id, value});
}

// Integer, float and direct values reach `set`; a text object the message owns is freed.
static int lua_module_set_parameter(t_module* record, t_message* message)
{
    t_lua_module* self = lua_module(record);
    const int kind = message->kind;
    if (kind != message_int && kind != message_float && kind != message_direct_value)
    {
        message_release_text_object(message);
        return 0;
    }
    lua_State* L = self->state;
    if (L == nullptr || self->synth == nullptr)
        return 0;
    const int top = lua_gettop(L);
    push_module_entry(L, self, lua_synth_module_set);
    // Without a set function the value is not remembered either, so it will not appear in a saved
    // patch.
    if (!lua_isfunction(L, -1))
    {
        lua_settop(L, top);
        return 0;
    }
    const float value =
        kind == message_int ? static_cast<float>(message->value.integer) : message->value.real;
    lua_pushinteger(L, message->parameter_id);
    // The script gets an integer unrounded while the remembered copy is a float: 16777217 is
    // passed on as it is but remembered as 16777216.
    if (kind == message_int)
        lua_pushinteger(L, message->value.integer);
    else
        lua_pushnumber(L, value);
    lua_pcall(L, 2, 1, 0);
    lua_settop(L, top);
    // The value is remembered even when the script's function raised an error, since the result of
    // `lua_pcall` is not looked at.
    remember_value(self, message->parameter_id, value);
    return 1;
}

// Answers 0 when `answer` was filled and 1 when not, in which case `answer` is untouched. The
// value comes from the script's get function, not from the remembered values.
static int lua_module_get_parameter(t_module* record, int parameter_id, t_message* answer)
{
    t_lua_module* self = lua_module(record);
    lua_State* L = self->state;
    if (L == nullptr || self->synth == nullptr)
        return 1;
    const int top = lua_gettop(L);
    push_module_entry(L, self, lua_synth_module_get);
    bool answered = false;
    if (lua_isfunction(L, -1))
    {
        lua_pushinteger(L, parameter_id);
        // Only a real Lua number counts; a string that reads as a number is not accepted.
        answered = lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER;
    }
    if (answered)
    {
        answer->kind = message_float;
        answer->parameter_id = parameter_id;
        answer->module_id = static_cast<int32_t>(record->id);
        answer->value.bits = 0;
        answer->value.real = NumberText::narrowToFloat(lua_tonumber(L, -1));
    }
    lua_settop(L, top);
    return answered ? 0 : 1;
}

// Writes the values last passed to the set slot, one line per parameter in ascending id order, as
// the id and value pairs `lua_module_load` reads back.
static int lua_module_save(t_module* record, std::ostream& out, const char* indent)
{
    for (const auto& [id, value] : *lua_module(record)->values)
        out << (indent != nullptr ? indent : "") << ' ' << id << ' ' << NumberText::format(value)
            << std::endl;
    return 0;
}

static int parameter_id_from_text(const std::string& text)
{
    // Text that is not a number gives id 0, and an id beyond the int range is held at the nearest
    // limit: "3000000000" becomes 2147483647.
    const long id = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(id, INT32_MIN, INT32_MAX));
}

// Id/value pairs up to the block's end, each through the set slot as a float message.
static int lua_module_load(t_module* record, std::istream& in)
{
    std::string id;
    std::string value;
    while (!is_end_of_block(in) && in >> id)
    {
        // An id with no value after it is dropped and ends the loading.
        if (is_end_of_block(in) || !(in >> value))
            break;
        t_message message{};
        message.kind = message_float;
        message.parameter_id = parameter_id_from_text(id);
        message.module_id = static_cast<int32_t>(record->id);
        message.value.real = NumberText::readFloat(value);
        // Going through the slot both runs the script's set function and remembers the value, so a
        // loaded patch can be saved again.
        record->set_parameter(record, &message);
    }
    return 0;
}

static void lua_module_destroy(t_module* record)
{
    // Frees only the vector that the creator allocated; the record's own memory is not released
    // here.
    delete lua_module(record)->values;
}

static int port_count(int count)
{
    // A count of -3 becomes 0 and 5000 becomes 1024.
    return std::clamp(count, 0, max_script_module_ports);
}

// Builds a record from a text line holding rate, block size, input count, output count, Lua state
// address and name. A null line, fewer than five readable fields or a failed allocation gives
// null; only the name may be missing, and is then empty.
t_module* create_lua_module(const char* line)
{
    float rate = 0.0f;
    int blockSize = 0;
    int inputs = 0;
    int outputs = 0;
    void* state = nullptr;
    char name[64] = {};
    if (line == nullptr ||
        sscanf(line, "%f %d %d %d %p %63s", &rate, &blockSize, &inputs, &outputs, &state, name) < 5)
        return nullptr;
    // Zeroed memory leaves `synth` null, so the slots run no script until `graph_add_lua` links
    // the module.
    auto* self = static_cast<t_lua_module*>(calloc(1, sizeof(t_lua_module)));
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    module_init(record, port_count(inputs), port_count(outputs));
    module_set_type_name(record, "lua_module");
    module_set_name(record, name);
    self->sample_rate = rate;
    self->block_size = blockSize;
    self->values = new t_script_values();
    self->values->reserve(reserved_values);
    self->state = static_cast<lua_State*>(state);
    record->process = lua_module_process;
    record->set_parameter = lua_module_set_parameter;
    record->get_parameter = lua_module_get_parameter;
    record->save = lua_module_save;
    record->load = lua_module_load;
    record->destroy = lua_module_destroy;
    return record;
}

// addLua

// Stores `value` (or nil) under the module's name in one of the synth's script-module tables.
static void store_module_entry(lua_State* L, const LuaSynth* synth, const char* key, const char* name,
                               int value)
{
    // `value` is a stack index, with 0 standing for nil because Lua has no slot 0. It has to be
    // absolute, since the table pushed here shifts relative indices. Storing nil also clears an
    // entry left under the same name.
    lua_synth_push_module_table(L, synth, key);
    if (lua_istable(L, -1))
    {
        if (value != 0)
            lua_pushvalue(L, value);
        else
            lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

static void store_buffer_list(lua_State* L, const LuaSynth* synth, const char* key, const char* name,
                              int count)
{
    // The list starts empty, with room for `count` entries; `push_buffer_list` fills it when the
    // module is processed.
    lua_createtable(L, count, 0);
    store_module_entry(L, synth, key, name, lua_gettop(L));
    lua_pop(L, 1);
}

// The functions and buffer lists are keyed by the name the record was given, which the creator may have
// cut short, so that the module always finds its own entries.
int graph_add_lua(lua_State* L)
{
    LuaSynth* synth = graph_building_synth(L);
    if (synth == nullptr)
        return 0;
    const char* name = luaL_checkstring(L, 1);
    const int inputs = graph_bounded_int(L, 2, 0, max_script_module_ports);
    const int outputs = graph_bounded_int(L, 3, 0, max_script_module_ports);
    // The process function is the only required one, and it is checked before a module is created,
    // so a bad call leaves no half-made module.
    if (!lua_isfunction(L, 4))
        return luaL_error(L, "Expected 'process', function for module %s", name);
    lua_State* state = synth->getLuaState();
    char arguments[64];
    // The state's address travels as text because the creator takes only a line; `%p` here matches
    // the `%p` it reads with.
    snprintf(arguments, sizeof arguments, "%d %d %p", inputs, outputs, static_cast<void*>(state));
    t_module* record = synth->addModule(graph_name(name).text, create_lua_module, true, arguments);
    if (record == nullptr || record->name == nullptr)
        return 0;
    lua_module(record)->synth = synth;
    lua_module(record)->state = state;
    // The metatable has to exist before the first block, because `lua_module_process` only looks
    // it up.
    ensure_buffer_type(L);
    store_buffer_list(L, synth, lua_synth_module_inputs, record->name, inputs);
    store_buffer_list(L, synth, lua_synth_module_outputs, record->name, outputs);
    store_module_entry(L, synth, lua_synth_module_process, record->name, 4);
    // Arguments 5 and 6 are optional; anything but a function is stored as nil, and the set and
    // get slots then report the parameter as not handled.
    store_module_entry(L, synth, lua_synth_module_set, record->name, lua_isfunction(L, 5) ? 5 : 0);
    store_module_entry(L, synth, lua_synth_module_get, record->name, lua_isfunction(L, 6) ? 6 : 0);
    return 0;
}
