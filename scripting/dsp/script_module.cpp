#include "scripting/dsp/script_module.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "params/number_text.h"
#include "params/smooth_var.h"
#include "platform/denormals.h"
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/sample_bits.h"
#include "scripting/lua_host/lua_call.h"

#include <lua.hpp>

// More ports than any script module needs; a larger count is a script error that must not exhaust memory.
static constexpr int max_script_module_ports = 1024;
// Room kept for parameter values, so that setting a new id while processing does not allocate.
static constexpr size_t reserved_values = 64;

using t_script_values = std::vector<std::pair<int, float>>;

struct t_buffer_scope;

// What an output block is known to hold since its module's block began: the block operations keep it, so
// that the clean-up and a gain over silence skip what cannot change.
enum t_output_state : uint8_t
{
    output_unknown,
    output_silent, // every sample +0
};

struct t_lua_module
{
    t_module header;
    float sample_rate;
    int block_size;
    t_script_values* values; // ascending ids
    lua_State* state;
    const LuaSynth* synth; // whose graph build tied the module to its functions; null: it runs nothing
    t_buffer_scope* scope;
    // The port buffers as the script's lists hold them: the inputs, then the outputs.
    float** buffers;
    t_output_state* output_states; // one per output
    // Registry references to the functions and buffer lists, resolved once by addLua; 0: none.
    int process_ref;
    int set_ref;
    int get_ref;
    int reset_ref;
    int inputs_ref;
    int outputs_ref;
    bool stopped; // ran past its instruction budget: the synth goes on without it
    // A block of a module that rests on silence has run: while only silence comes in and nothing is set or
    // reset, its blocks would be silent and change nothing, so they are not run.
    bool resting;
    // Declared by its maker: with silence in and nothing set or reset, a block leaves +0 out and changes
    // nothing. Only a module with inputs can tell it hears silence.
    bool rests_on_silence;
};

static t_lua_module* lua_module(t_module* record)
{
    return reinterpret_cast<t_lua_module*>(record);
}

// Buffer checks

// The module whose process function runs now, and its block's frames: only its port buffers are buffers to
// a script, and a gain that moves glides across the block's frames.
struct t_buffer_scope
{
    const t_lua_module* module;
    int frames;
    // Where the next search for a buffer to read, and to write, begins: the slot after the last one found,
    // as scripts tend to walk their ports in order; then the one found before that, as a script that works
    // on a stereo pair goes back and forth between two.
    int next_read;
    int next_write;
    int previous_read;
    int previous_write;
};

static char buffer_scope_key;

// Searches the module's buffers from `first` to the end, starting at `hint` and wrapping round; answers
// the slot or -1.
static int find_buffer(const t_lua_module* self, const void* data, int first, int hint)
{
    float* const* buffers = self->buffers;
    const int end = self->header.input_count + self->header.output_count;
    const int start = hint > first && hint < end ? hint : first;
    for (int slot = start; slot < end; ++slot)
        if (buffers[slot] == data)
            return slot;
    for (int slot = first; slot < start; ++slot)
        if (buffers[slot] == data)
            return slot;
    return -1;
}

// Where a search found the buffer, the hints having missed, or -1.
static int search_slot(const t_lua_module* self, const void* data, int first, int& next, int& previous)
{
    const int slot = find_buffer(self, data, first, next);
    if (slot >= 0)
    {
        previous = next - 1;
        next = slot + 1;
    }
    return slot;
}

// The slot of one of the scope's module's buffers, or -1. Inputs are read only: an unconnected input is the
// silence every module shares, a connected one is another module's output.
static inline int scope_slot(t_buffer_scope* scope, const void* data, bool writing)
{
    const t_lua_module* self = scope != nullptr ? scope->module : nullptr;
    if (self == nullptr || data == nullptr)
        return -1;
    int& next = writing ? scope->next_write : scope->next_read;
    int& previous = writing ? scope->previous_write : scope->previous_read;
    const int first = writing ? self->header.input_count : 0;
    const int end = self->header.input_count + self->header.output_count;
    for (const int slot : {next, previous})
        if (slot >= first && slot < end && self->buffers[slot] == data)
        {
            previous = next - 1;
            next = slot + 1;
            return slot;
        }
    return search_slot(self, data, first, next, previous);
}

// Every buffer function carries the scope as its first upvalue.
static t_buffer_scope* buffer_scope(lua_State* L)
{
    return static_cast<t_buffer_scope*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Only a port buffer's address passes, and no userdata Lua makes lives at one, so the address alone tells
// a light userdata buffer from anything else. Answers the buffer's slot.
static int own_slot(lua_State* L, t_buffer_scope* scope, int index, const void* data, bool writing)
{
    const int slot = scope_slot(scope, data, writing);
    if (slot < 0)
        luaL_typerror(L, index, writing ? "writable LUA_SYNTH_BUFFER_TYPE" : lua_synth_buffer_type);
    return slot;
}

static float* own_buffer(lua_State* L, t_buffer_scope* scope, int index, void* data, bool writing)
{
    own_slot(L, scope, index, data, writing);
    return static_cast<float*>(data);
}

static float* check_buffer(lua_State* L, t_buffer_scope* scope, int index, bool writing)
{
    return own_buffer(L, scope, index, lua_touserdata(L, index), writing);
}

// An output at `index`, with what it is known to hold.
struct t_checked_output
{
    float* samples;
    t_output_state& state;
};

static t_checked_output check_output(lua_State* L, t_buffer_scope* scope, int index)
{
    void* data = lua_touserdata(L, index);
    const int slot = own_slot(L, scope, index, data, true);
    const t_lua_module* self = scope->module;
    return {static_cast<float*>(data), self->output_states[slot - self->header.input_count]};
}

static const float* check_input(lua_State* L, t_buffer_scope* scope, int index)
{
    return check_buffer(L, scope, index, false);
}

static int check_index(lua_State* L, int index)
{
    const lua_Number position = luaL_checknumber(L, index);
    if (!(position >= 1 && position < script_buffer_length + 1))
        luaL_error(L, "Buffer index %f is outside 1 to %d", position, script_buffer_length);
    return static_cast<int>(position) - 1;
}

// A number stored into a buffer is a normal float or 0. Block results are cleaned once per block instead.
static float sample_from_number(lua_Number value)
{
    const double magnitude = std::fabs(value);
    return magnitude >= FLT_MIN && magnitude <= FLT_MAX ? static_cast<float>(value) : 0.0f;
}

// Buffer functions. The block operations are plain loops over every sample of the buffer, whatever the
// block's frames, so they vectorise.

static int buffer_index(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TSTRING)
    {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(2));
        if (lua_isnil(L, -1))
            return luaL_error(L, "Unknown buffer method: %s", lua_tostring(L, 2));
        return 1;
    }
    const float* samples = check_input(L, buffer_scope(L), 1);
    lua_pushnumber(L, samples[check_index(L, 2)]);
    return 1;
}

static int buffer_new_index(lua_State* L)
{
    const t_checked_output out = check_output(L, buffer_scope(L), 1);
    const int index = check_index(L, 2);
    const float sample = sample_from_number(luaL_checknumber(L, 3));
    out.samples[index] = sample;
    if (sample != 0.0f)
        out.state = output_unknown;
    return 0;
}

static int buffer_add(lua_State* L)
{
    t_buffer_scope* scope = buffer_scope(L);
    const t_checked_output out = check_output(L, scope, 1);
    float* samples = out.samples;
    // A userdata is never a number: the buffer a mixer adds needs no number test.
    void* data = lua_touserdata(L, 2);
    if (data == nullptr && lua_isnumber(L, 2))
    {
        const float amount = sample_from_number(lua_tonumber(L, 2));
        for (int k = 0; k < script_buffer_length; ++k)
            samples[k] += amount;
        if (amount != 0.0f)
            out.state = output_unknown;
        return 0;
    }
    const float* other = own_buffer(L, scope, 2, data, false);
    const float gain = lua_gettop(L) < 3 ? 1.0f : sample_from_number(luaL_optnumber(L, 3, 1.0));
    // A silent buffer (a sleeping voice's) adds nothing; reading it is half the price of adding it.
    if (holds_only_zeros(other, script_buffer_length))
        return 0;
    for (int k = 0; k < script_buffer_length; ++k)
        samples[k] += other[k] * gain;
    out.state = output_unknown;
    return 0;
}

static int buffer_init(lua_State* L)
{
    t_buffer_scope* scope = buffer_scope(L);
    const t_checked_output out = check_output(L, scope, 1);
    const float value = sample_from_number(luaL_optnumber(L, 2, 0.0));
    std::fill_n(out.samples, script_buffer_length, value);
    out.state = value == 0.0f ? output_silent : output_unknown;
    return 0;
}

static int buffer_copy(lua_State* L)
{
    t_buffer_scope* scope = buffer_scope(L);
    const t_checked_output out = check_output(L, scope, 1);
    const float* other = check_input(L, scope, 2);
    memmove(out.samples, other, sizeof(float) * script_buffer_length);
    out.state = holds_only_positive_zeros(out.samples, script_buffer_length) ? output_silent : output_unknown;
    return 0;
}

// A second number ramps the factor from the first straight to it over the block, the block's last frame
// taking the second, as do the samples past the block: a gain that moves once per block then glides instead
// of stepping.
static void multiply_ramp(float* samples, int frames, float from, float to)
{
    t_smooth_var gain;
    gain.setNow(from, frames);
    gain.rampTo(to);
    for (int k = 0; k < frames; ++k)
    {
        gain.tick();
        samples[k] *= gain.current;
    }
    for (int k = frames; k < script_buffer_length; ++k)
        samples[k] *= to;
}

static int buffer_multiply(lua_State* L)
{
    t_buffer_scope* scope = buffer_scope(L);
    const t_checked_output out = check_output(L, scope, 1);
    float* samples = out.samples;
    if (lua_isnumber(L, 2))
    {
        const float factor = sample_from_number(lua_tonumber(L, 2));
        const float end = lua_isnumber(L, 3) ? sample_from_number(lua_tonumber(L, 3)) : factor;
        // Silence times a gain that is not negative stays +0 throughout.
        if (out.state == output_silent && !std::signbit(factor) && !std::signbit(end))
            return 0;
        out.state = output_unknown;
        if (end != factor)
        {
            multiply_ramp(samples, scope->frames, factor, end);
            return 0;
        }
        for (int k = 0; k < script_buffer_length; ++k)
            samples[k] *= factor;
        return 0;
    }
    const float* other = check_input(L, scope, 2);
    for (int k = 0; k < script_buffer_length; ++k)
        samples[k] *= other[k];
    out.state = output_unknown;
    return 0;
}

// Pushes the state's buffer scope, made on first use.
static t_buffer_scope* push_buffer_scope(lua_State* L)
{
    lua_pushlightuserdata(L, &buffer_scope_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isuserdata(L, -1))
        return static_cast<t_buffer_scope*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    auto* scope = static_cast<t_buffer_scope*>(lua_newuserdata(L, sizeof(t_buffer_scope)));
    *scope = {};
    lua_pushlightuserdata(L, &buffer_scope_key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return scope;
}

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
    lua_pushvalue(L, methods);
    lua_pushcclosure(L, buffer_index, 2);
    lua_setfield(L, metatable, "__index");
    set_scoped_function(L, metatable, "__newindex", buffer_new_index);
    lua_settop(L, top);
}

// Makes the buffer type where nobody has made it yet and installs it as the metatable of light userdata,
// which Lua keeps as one metatable for all light userdata of a state.
static void install_buffer_type(lua_State* L)
{
    luaL_getmetatable(L, lua_synth_buffer_type);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        open_lua_synth_buffer_type(L);
        luaL_getmetatable(L, lua_synth_buffer_type);
    }
    lua_pushlightuserdata(L, nullptr);
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 2);
}

// The module's slots. Each leaves the Lua stack as it found it.

// The buffer of port `index` of `ports` (the record's inputs or its outputs), whose entry in the record's
// table is `slot`, as the port getters answer it, read in place: every block reads every port's.
static float* port_buffer(const t_module* record, t_port* const* ports, int index, int slot)
{
    if (ports == nullptr || ports[index] == nullptr || record->buffer_table == nullptr)
        return nullptr;
    return record->buffer_table[slot].samples;
}

// The same by slot alone (inputs first, then outputs).
static float* port_samples(const t_module* record, int slot)
{
    const bool input = slot < record->input_count;
    return port_buffer(record, input ? record->inputs : record->outputs,
                       input ? slot : slot - record->input_count, slot);
}

// Pushes the inputs or outputs list, with any port buffer that changed since the last block set anew.
static void push_buffer_list(lua_State* L, const t_lua_module* self, bool inputs)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, inputs ? self->inputs_ref : self->outputs_ref);
    const t_module* record = &self->header;
    const int count = inputs ? record->input_count : record->output_count;
    const int first = inputs ? 0 : record->input_count;
    t_port* const* ports = inputs ? record->inputs : record->outputs;
    float** known = self->buffers + first;
    for (int number = 1; number <= count; ++number)
    {
        float* buffer = port_buffer(record, ports, number - 1, first + number - 1);
        if (buffer == known[number - 1])
            continue;
        known[number - 1] = buffer;
        lua_pushlightuserdata(L, buffer);
        lua_rawseti(L, -2, number);
    }
}

static bool is_runnable(const t_lua_module* self)
{
    return self->state != nullptr && self->synth != nullptr && !self->stopped;
}

// A script that ran past its budget is dropped for good and its outputs fall silent.
static void stop_module(t_lua_module* self)
{
    self->stopped = true;
    for (int number = 1; number <= self->header.output_count; ++number)
        std::fill_n(module_get_output_buffer(&self->header, number), script_buffer_length, 0.0f);
}

// Whatever the script left, what goes on is a normal float or 0: no NaN, infinity or denormal. Tested on
// the bits, the loops vectorise; a block that is clean already, as nearly every one is, is only read.
static void clean_outputs(const t_lua_module* self, int frames)
{
    for (int number = 1; number <= self->header.output_count; ++number)
    {
        float* samples = port_samples(&self->header, self->header.input_count + number - 1);
        if (samples == nullptr || self->output_states[number - 1] == output_silent ||
            !needs_sample_cleaning(samples, frames))
            continue;
        for (int k = 0; k < frames; ++k)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, samples + k, sizeof bits);
            bits &= normal_sample_mask(bits);
            std::memcpy(samples + k, &bits, sizeof bits);
        }
    }
}

// Calls the function below the top `arguments` values within the module budget; answers whether it ran.
static bool call_module_function(t_lua_module* self, int arguments, int results)
{
    const LuaBudgetedCall outcome =
        callLuaWithBudget(self->state, arguments, results, lua_module_call_budget);
    if (outcome == LuaBudgetedCall::ranOut)
        stop_module(self);
    return outcome == LuaBudgetedCall::done;
}

static bool flushes_denormals()
{
#if defined(__SSE__)
    return (_mm_getcsr() & ScopedFlushDenormals::flushBits) == ScopedFlushDenormals::flushBits;
#else
    return false;
#endif
}

// Every input holds +0 throughout the block; an input without a buffer does not count as silent. A mixer
// has many inputs: their first samples, where sound shows, are looked at before any is read to its end,
// and the bits of all of them are gathered before they are tested once.
static bool inputs_silent(const t_lua_module* self, int frames)
{
    const int count = self->header.input_count;
    for (int slot = 0; slot < count; ++slot)
    {
        const float* samples = port_samples(&self->header, slot);
        if (samples == nullptr || (frames > 0 && samples[0] != 0.0f))
            return false;
    }
    uint32_t bits = 0;
    for (int slot = 0; slot < count; ++slot)
        bits |= or_of_sample_bits(port_samples(&self->header, slot), frames,
                                  [](uint32_t sample) { return sample; });
    return bits == 0;
}

// What a resting script's block would have left: +0 in every output.
static void silence_outputs(const t_lua_module* self, int frames)
{
    for (int number = 1; number <= self->header.output_count; ++number)
    {
        if (float* samples = port_samples(&self->header, self->header.input_count + number - 1))
            std::fill_n(samples, frames, 0.0f);
        self->output_states[number - 1] = output_silent;
    }
}

static void lua_module_process(t_module* record, int frames)
{
    t_lua_module* self = lua_module(record);
    if (!is_runnable(self) || self->process_ref == 0)
        return;
    frames = std::clamp(frames, 0, script_buffer_length);
    if (self->resting && inputs_silent(self, frames))
    {
        silence_outputs(self, frames);
        return;
    }
    lua_State* L = self->state;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, self->process_ref);
    lua_pushinteger(L, frames);
    push_buffer_list(L, self, true);
    push_buffer_list(L, self, false);
    t_buffer_scope* scope = self->scope;
    const t_buffer_scope outer = *scope;
    *scope = {self, frames, 0, self->header.input_count, -1, -1};
    std::fill_n(self->output_states, self->header.output_count, output_unknown);
    {
        // Denormals flush to zero while a script's block runs, also when it is run outside an audio call;
        // inside one they do already, and the control word is left alone.
        std::optional<ScopedFlushDenormals> flush;
        if (!flushes_denormals())
            flush.emplace();
        self->resting = call_module_function(self, 3, 0) && self->rests_on_silence;
    }
    *scope = outer;
    lua_settop(L, top);
    if (!self->stopped)
        clean_outputs(self, frames);
}

static void remember_value(t_lua_module* self, int id, float value)
{
    t_script_values& values = *self->values;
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
    if (!is_runnable(self) || self->set_ref == 0)
        return 0;
    self->resting = false;
    lua_State* L = self->state;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, self->set_ref);
    const float value =
        kind == message_int ? static_cast<float>(message->value.integer) : message->value.real;
    lua_pushinteger(L, message->parameter_id);
    if (kind == message_int)
        lua_pushinteger(L, message->value.integer);
    else
        lua_pushnumber(L, value);
    call_module_function(self, 2, 0);
    lua_settop(L, top);
    if (self->stopped)
        return 0;
    remember_value(self, message->parameter_id, value);
    return 1;
}

static int lua_module_get_parameter(t_module* record, int parameter_id, t_message* answer)
{
    t_lua_module* self = lua_module(record);
    if (!is_runnable(self) || self->get_ref == 0)
        return 1;
    lua_State* L = self->state;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, self->get_ref);
    lua_pushinteger(L, parameter_id);
    const bool answered = call_module_function(self, 1, 1) && lua_type(L, -1) == LUA_TNUMBER;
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

// A reset tells the script, so that what it glides from or counts since the last block starts afresh.
static void lua_module_reset(t_module* record)
{
    t_lua_module* self = lua_module(record);
    self->resting = false;
    if (!is_runnable(self) || self->reset_ref == 0)
        return;
    lua_State* L = self->state;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, self->reset_ref);
    call_module_function(self, 0, 0);
    lua_settop(L, top);
}

static int lua_module_save(t_module* record, std::ostream& out, const char* indent)
{
    for (const auto& [id, value] : *lua_module(record)->values)
        out << (indent != nullptr ? indent : "") << ' ' << id << ' ' << NumberText::format(value)
            << std::endl;
    return 0;
}

static int parameter_id_from_text(const std::string& text)
{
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
        if (is_end_of_block(in) || !(in >> value))
            break;
        t_message message{};
        message.kind = message_float;
        message.parameter_id = parameter_id_from_text(id);
        message.module_id = static_cast<int32_t>(record->id);
        message.value.real = NumberText::readFloat(value);
        record->set_parameter(record, &message);
    }
    return 0;
}

static void lua_module_destroy(t_module* record)
{
    t_lua_module* self = lua_module(record);
    if (self->state != nullptr && self->synth != nullptr)
        for (int ref : {self->process_ref, self->set_ref, self->get_ref, self->reset_ref, self->inputs_ref,
                        self->outputs_ref})
            if (ref != 0)
                luaL_unref(self->state, LUA_REGISTRYINDEX, ref);
    delete self->values;
    delete[] self->buffers;
    delete[] self->output_states;
}

static int port_count(int count)
{
    return std::clamp(count, 0, max_script_module_ports);
}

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
    self->buffers = new float*[static_cast<size_t>(record->input_count + record->output_count) + 1]();
    self->output_states = new t_output_state[static_cast<size_t>(record->output_count) + 1]();
    self->state = static_cast<lua_State*>(state);
    record->process = lua_module_process;
    record->set_parameter = lua_module_set_parameter;
    record->get_parameter = lua_module_get_parameter;
    record->reset = lua_module_reset;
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

// A registry reference to the value at `index`; 0 for a value that is not there.
static int reference(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index))
        return 0;
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Stores a new buffer list under the module's name and answers its reference.
static int store_buffer_list(lua_State* L, const LuaSynth* synth, const char* key, const char* name,
                             int count)
{
    lua_createtable(L, count, 0);
    store_module_entry(L, synth, key, name, lua_gettop(L));
    const int ref = reference(L, -1);
    lua_pop(L, 1);
    return ref;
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
    if (!lua_isfunction(L, 4))
        return luaL_error(L, "Expected 'process', function for module %s", name);
    lua_State* state = synth->getLuaState();
    char arguments[64];
    snprintf(arguments, sizeof arguments, "%d %d %p", inputs, outputs, static_cast<void*>(state));
    t_module* record = synth->addModule(graph_name(name).text, create_lua_module, true, arguments);
    if (record == nullptr || record->name == nullptr)
        return 0;
    install_buffer_type(L);
    const int set = lua_isfunction(L, 5) ? 5 : 0;
    const int get = lua_isfunction(L, 6) ? 6 : 0;
    const int reset = lua_isfunction(L, 7) ? 7 : 0;
    store_module_entry(L, synth, lua_synth_module_process, record->name, 4);
    store_module_entry(L, synth, lua_synth_module_set, record->name, set);
    store_module_entry(L, synth, lua_synth_module_get, record->name, get);
    t_lua_module* self = lua_module(record);
    self->state = state;
    self->synth = synth;
    self->scope = push_buffer_scope(L);
    lua_pop(L, 1);
    // Resolved here once, so that a block looks nothing up by name.
    self->inputs_ref = store_buffer_list(L, synth, lua_synth_module_inputs, record->name, inputs);
    self->outputs_ref = store_buffer_list(L, synth, lua_synth_module_outputs, record->name, outputs);
    self->process_ref = reference(L, 4);
    self->set_ref = set != 0 ? reference(L, set) : 0;
    self->get_ref = get != 0 ? reference(L, get) : 0;
    self->reset_ref = reset != 0 ? reference(L, reset) : 0;
    self->rests_on_silence = inputs > 0 && lua_toboolean(L, 8) != 0;
    return 0;
}
