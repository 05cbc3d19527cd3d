/*
 * Puts a layer of script-defined host parameters in front of an inner DSP. A host parameter call
 * pushes the matching converter function with the inner DSP as its object and runs it protected;
 * the script reaches module parameters through accessor functions that turn into numbered requests
 * to that same inner DSP. Audio passes straight through, and the reports of each block then
 * refresh the cached state floats. A sample rate of 0 marks the adapter as shut down. The inner
 * DSP and the Lua state must both outlive the adapter, whose destructor still uses them.
 */
#include "scripting/dsp/old_school_synth_wrapper.h"

#include "modular/records/message.h"
#include "modular/records/report_writer.h"
#include "scripting/lua_host/lua_call.h"

#include <lua.hpp>

#include <cfloat>
#include <climits>
#include <cmath>

namespace
{
const char converterTableName[] = "multiParameterConverter";
// Registry key in each Lua state the adapter is published to. Publishing a second adapter to the
// same state replaces the first.
const char adapterRegistryKey[] = "OldSchoolSynthWrapperInstance";

// Indexed by ConverterFunction, so the order here and in that enum must stay the same.
const char* const converterFunctionNames[] = {
    "initOldSchoolParametersForObject",   "getParameterCountForObject",
    "getExportedParameterCountForObject", "getOldSchoolParameterForObject",
    "setOldSchoolParameterForObject",     "getRequiredOldSchoolStateFloatForObject",
};

bool is_usable_rate(float rate)
{
    // Zero has to be refused as well as NaN and infinity, because a stored rate of 0 means shut
    // down.
    return std::isfinite(rate) && rate > 0.0f;
}

// Script numbers can be anything; what leaves for native code is a finite float.
float to_float(double value)
{
    if (!std::isfinite(value))
        return 0.0f;
    // Clamped while still a double, since casting a double beyond the float range is undefined:
    // 1e300 leaves as FLT_MAX.
    return static_cast<float>(std::fmax(-FLT_MAX, std::fmin(FLT_MAX, value)));
}

uint32_t to_count(double value)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (!(value >= 1.0))
        return 0;
    // Fractions are cut and large values saturate: 2.7 gives 2, and 5e9 gives UINT32_MAX instead
    // of an undefined cast.
    return value >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(value);
}

// An id outside the int range reads as -1, which every accessor treats as no id.
int to_id(lua_State* L, int index)
{
    const double value = lua_tonumber(L, index);
    // NaN fails both comparisons and so reads as -1 too; a fraction is cut toward zero, 3.9 giving
    // 3.
    return (value >= double(INT_MIN) && value <= double(INT_MAX)) ? static_cast<int>(value) : -1;
}

// Upvalues: the converter table's global name and a function name. Calls that function of the converter
// with the arguments given and answers its results, or nothing when either is missing. The names stay
// referenced by the closure, so looking them up allocates nothing, even while the collector is stopped.
int call_converter_function(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1))
        return 0;
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_gettable(L, -2);
    if (!lua_isfunction(L, -1))
        return 0;
    // Drops the table from under the function, then moves the function below the arguments. With
    // two arguments the stack goes from a, b, table, function to a, b, function to function, a, b,
    // and the call takes 3 - 1 = 2 arguments.
    lua_replace(L, -2);
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

QelDSPInterface* accessor_dsp(lua_State* L)
{
    // The pointer was stored from a QelDSPInterface*, so it must be cast back from void* to
    // exactly that type.
    return static_cast<QelDSPInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
}

t_message parameter_message(int32_t kind, int moduleId, int parameterId, float value)
{
    t_message message{};
    message.kind = kind;
    message.module_id = moduleId;
    message.parameter_id = parameterId;
    message.value.real = value;
    return message;
}

// Reads (module, parameter) with a message of `kind`; answers the message as the read left it.
t_message read_parameter(lua_State* L, int32_t kind)
{
    const int moduleId = lua_gettop(L) >= 2 ? to_id(L, 1) : -1;
    const int parameterId = lua_gettop(L) >= 2 ? to_id(L, 2) : -1;
    // Fewer than two arguments or a negative id answer this integer 0 without asking the DSP.
    t_message message = parameter_message(message_int, 0, 0, 0.0f);
    if (moduleId < 0 || parameterId < 0)
        return message;
    message = parameter_message(kind, moduleId, parameterId, 0.0f);
    // The request may change the kind as well as the value, so callers test the kind before they
    // read either member.
    accessor_dsp(L)->request(dspRequestReadParameter, &message);
    return message;
}

// A value that is no finite number is not sent: no parameter should take it.
void send_parameter(lua_State* L, int32_t kind)
{
    if (lua_gettop(L) < 3)
        return;
    const int moduleId = to_id(L, 1);
    const int parameterId = to_id(L, 2);
    const double value = lua_tonumber(L, 3);
    if (moduleId < 0 || parameterId < 0 || !std::isfinite(value))
        return;
    t_message message = parameter_message(kind, moduleId, parameterId, to_float(value));
    accessor_dsp(L)->request(dspRequestSendMessage, &message);
}

int accessor_get_parameter(lua_State* L)
{
    const t_message message = read_parameter(L, message_float);
    if (message.kind == message_int)
        lua_pushnumber(L, message.value.integer);
    else if (message.kind == message_float)
        lua_pushnumber(L, message.value.real);
    else
        lua_pushnumber(L, 0.0);
    return 1;
}

int accessor_set_parameter(lua_State* L)
{
    send_parameter(L, message_float);
    return 0;
}

// A text parameter answers its text, which has no number to give: it reads as 0.
int accessor_get_direct_parameter(lua_State* L)
{
    t_message message = read_parameter(L, message_direct_value);
    lua_pushnumber(L, message.kind == message_direct_value ? message.value.real : 0.0f);
    // A text answer comes back inside the message, so it is released here once the number has been
    // pushed.
    message_release_text_object(&message);
    return 1;
}

int accessor_set_direct_parameter(lua_State* L)
{
    send_parameter(L, message_direct_value);
    return 0;
}

int accessor_module_id(lua_State* L)
{
    // The type is tested strictly because lua_isstring would accept numbers too. Returning no
    // result, here and for an unknown name, gives the script nil.
    if (lua_type(L, 1) != LUA_TSTRING)
        return 0;
    const int id = accessor_dsp(L)->request(dspRequestModuleId, const_cast<char*>(lua_tostring(L, 1)));
    if (id < 0)
        return 0;
    lua_pushinteger(L, id);
    return 1;
}

int accessor_parameter_id(lua_State* L)
{
    if (lua_gettop(L) < 2 || lua_type(L, 2) != LUA_TSTRING)
        return 0;
    // The name pointer stays valid because the string remains on the stack as argument 2 until the
    // request has returned.
    QelParameterIdRequest lookup{to_id(L, 1), lua_tostring(L, 2)};
    const int id = accessor_dsp(L)->request(dspRequestParameterId, &lookup);
    if (id < 0)
        return 0;
    lua_pushinteger(L, id);
    return 1;
}

void push_accessors(lua_State* L, QelDSPInterface* dsp)
{
    static const luaL_Reg accessors[] = {
        {"getParameter", accessor_get_parameter},
        {"setParameter", accessor_set_parameter},
        {"getDirectParameter", accessor_get_direct_parameter},
        {"setDirectParameter", accessor_set_direct_parameter},
        {"getModuleIdFromName", accessor_module_id},
        {"getParameterIdFromName", accessor_parameter_id},
    };
    lua_createtable(L, 0, sizeof accessors / sizeof accessors[0]);
    for (const luaL_Reg& accessor : accessors)
    {
        // Each closure carries the DSP as its own upvalue, so the script calls the accessors
        // without naming an object. Setting the field pops the closure and leaves the table on top
        // for the next round.
        lua_pushlightuserdata(L, dsp);
        lua_pushcclosure(L, accessor.func, 1);
        lua_setfield(L, -2, accessor.name);
    }
}

QelDSPInterface* published_adapter(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, adapterRegistryKey);
    // With nothing published the field is nil, which lua_touserdata answers with null; both
    // library functions check for that.
    auto* adapter = static_cast<QelDSPInterface*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return adapter;
}

int old_school_load_preset(lua_State* L)
{
    QelDSPInterface* adapter = published_adapter(L);
    if (adapter && lua_type(L, 1) == LUA_TSTRING)
        adapter->request(dspRequestLoadPatch, const_cast<char*>(lua_tostring(L, 1)));
    return 0;
}

int old_school_soft_reset(lua_State* L)
{
    if (QelDSPInterface* adapter = published_adapter(L))
        adapter->request(dspRequestResetModules, nullptr);
    return 0;
}

// Runs protected through lua_cpcall with the adapter as its argument.
int publish_adapter(lua_State* L)
{
    static const luaL_Reg library[] = {
        {"loadPreset", old_school_load_preset},
        {"softReset", old_school_soft_reset},
        {nullptr, nullptr},
    };
    // lua_cpcall leaves the adapter pointer as the only stack value, and this pops it into the
    // registry. It has to come before luaL_register, which pushes the library table on top.
    lua_setfield(L, LUA_REGISTRYINDEX, adapterRegistryKey);
    luaL_register(L, "oldSchoolSynth", library);
    return 0;
}
} // namespace

void createConverterForObject(lua_State* L, QelDSPInterface* object, const char* converterName)
{
    if (!L)
        return;
    const int base = lua_gettop(L);
    if (pushLuaFunction(L, "createConverterForObject", converterTableName))
    {
        lua_pushlightuserdata(L, object);
        // A null name is pushed as nil.
        lua_pushstring(L, converterName);
        callLuaFunction(L, 2, 0);
    }
    // Drops whatever the lookup and the call left, so the caller's stack is unchanged on every
    // path.
    lua_settop(L, base);
}

OldSchoolSynthWrapper::OldSchoolSynthWrapper(QelDSPInterface* inner, lua_State* converterState,
                                             const char* name)
    : inner_(inner), state_(converterState), name_(name ? name : "")
{
    sampleRate_ = 44100.0f;
    // The order matters: the graph must exist before the converter's accessors can reach it, the
    // references must be made before the first converter call, and the state floats come last
    // because their names are resolved in the built graph.
    ready_ = inner_->initialize(sampleRate_);
    makeConverterCalls();
    initializeConverter();
    loadStateFloats();
}

OldSchoolSynthWrapper::~OldSchoolSynthWrapper()
{
    shutdown();
    releaseConverterCalls();
}

bool OldSchoolSynthWrapper::initialize(float sampleRate)
{
    if (!is_usable_rate(sampleRate))
        return false;
    // After a shutdown the stored rate is 0, so any usable rate builds again. A repeated call at
    // the current rate builds nothing and answers the earlier outcome.
    if (sampleRate != sampleRate_)
    {
        ready_ = inner_->initialize(sampleRate);
        initializeConverter();
        sampleRate_ = sampleRate;
    }
    return ready_;
}

void OldSchoolSynthWrapper::shutdown()
{
    // Makes a second call harmless, which the destructor relies on when the owner has already shut
    // the adapter down.
    if (sampleRate_ == 0.0f)
        return;
    inner_->shutdown();
    sampleRate_ = 0.0f;
    ready_ = false;
}

uint32_t OldSchoolSynthWrapper::getParameterCount()
{
    return callForCount(callParameterCount);
}

uint32_t OldSchoolSynthWrapper::getExportedParameterCount()
{
    return callForCount(callExportedParameterCount);
}

float OldSchoolSynthWrapper::getParameter(uint32_t index)
{
    if (!state_)
        return 0.0f;
    const int base = lua_gettop(state_);
    pushConverterCall(callGetParameter);
    // The host counts parameters from 0 and the converter from 1, so host index 0 is asked for as
    // 1.
    lua_pushinteger(state_, lua_Integer(index) + 1);
    // The two arguments are the object pushed with the call and the index. A script error gives 0,
    // and its message is dropped when the stack is restored.
    const float value = lua_pcall(state_, 2, 1, 0) == 0 ? to_float(lua_tonumber(state_, -1)) : 0.0f;
    lua_settop(state_, base);
    return value;
}

void OldSchoolSynthWrapper::setParameter(uint32_t index, float value)
{
    if (!state_)
        return;
    const int base = lua_gettop(state_);
    pushConverterCall(callSetParameter);
    lua_pushinteger(state_, lua_Integer(index) + 1);
    lua_pushnumber(state_, value);
    lua_pcall(state_, 3, 0, 0);
    lua_settop(state_, base);
}

uint32_t OldSchoolSynthWrapper::getSynthStateFloatCount()
{
    return static_cast<uint32_t>(stateFloats_.size());
}

float OldSchoolSynthWrapper::getSynthStateFloat(uint32_t index)
{
    return index < stateFloats_.size() ? stateFloats_[index].value : 0.0f;
}

void OldSchoolSynthWrapper::reset(float sampleRate)
{
    // A shut-down synth stays down until initialize: remembering a rate here would make that a no-op.
    if (sampleRate_ == 0.0f || !is_usable_rate(sampleRate))
        return;
    if (sampleRate == sampleRate_)
    {
        inner_->request(dspRequestResetModules, nullptr);
        return;
    }
    // The inner DSP builds its graph again and sends it what the old one was sent, the converter's values
    // among them: the converter has nothing to send again.
    inner_->reset(sampleRate);
    sampleRate_ = sampleRate;
    collectRebuildGarbage();
}

bool OldSchoolSynthWrapper::process(const MidiEventBuffer* midiIn, MidiEventBuffer* midiOut,
                                    const float* const* inputs, float* const* outputs, uint32_t frames,
                                    uint32_t inputCount, uint32_t outputCount,
                                    const TransportRecord* transport)
{
    const bool rendered =
        inner_->process(midiIn, midiOut, inputs, outputs, frames, inputCount, outputCount, transport);
    // Runs after the inner DSP has processed the block, so the values read by the host include
    // what this block reported.
    collectStateFloats();
    return rendered;
}

int OldSchoolSynthWrapper::request(int code, void* data)
{
    if (code != dspRequestAttachLuaState)
        return inner_->request(code, data);
    // Handing a null state on would detach the synth from its own Lua state and silence every rebuild.
    auto* L = static_cast<lua_State*>(data);
    // The cast to the base comes before the pointer turns into void*, because published_adapter
    // reads it back as a QelDSPInterface*. A failed lua_cpcall leaves one error message, popped
    // here.
    if (L && lua_cpcall(L, publish_adapter, static_cast<QelDSPInterface*>(this)) != 0)
        lua_pop(L, 1);
    return 0;
}

void OldSchoolSynthWrapper::makeConverterCalls()
{
    for (int i = 0; i < converterFunctionCount; ++i)
    {
        converterCalls_[i] = LUA_NOREF;
        if (!state_)
            continue;
        lua_pushstring(state_, converterTableName);
        lua_pushstring(state_, converterFunctionNames[i]);
        // The closure takes both strings as upvalues and pops them; luaL_ref then pops the closure
        // and keeps it in the registry until releaseConverterCalls.
        lua_pushcclosure(state_, call_converter_function, 2);
        converterCalls_[i] = luaL_ref(state_, LUA_REGISTRYINDEX);
    }
}

void OldSchoolSynthWrapper::releaseConverterCalls()
{
    if (!state_)
        return;
    for (int reference : converterCalls_)
        luaL_unref(state_, LUA_REGISTRYINDEX, reference);
}

// A converter whose table and function are plain fields is called straight; otherwise the closure looks
// them up inside the protected call, metamethods and all.
void OldSchoolSynthWrapper::pushConverterCall(ConverterFunction function)
{
    lua_rawgeti(state_, LUA_REGISTRYINDEX, converterCalls_[function]);
    const int call = lua_gettop(state_);
    lua_getupvalue(state_, call, 1);
    // Raw access is needed here because this lookup runs outside the protected call: a metamethod
    // that raised an error would reach Lua's panic handler.
    lua_rawget(state_, LUA_GLOBALSINDEX);
    if (lua_istable(state_, -1))
    {
        lua_getupvalue(state_, call, 2);
        lua_rawget(state_, -2);
        if (lua_isfunction(state_, -1))
            lua_replace(state_, call);
    }
    // Cuts the stack back to one slot, holding either the function found or the closure, and the
    // object goes above it. Both take the same arguments, so callers need not know which one they
    // got.
    lua_settop(state_, call);
    lua_pushlightuserdata(state_, inner_);
}

uint32_t OldSchoolSynthWrapper::callForCount(ConverterFunction function)
{
    if (!state_)
        return 0;
    const int base = lua_gettop(state_);
    pushConverterCall(function);
    const uint32_t count = lua_pcall(state_, 1, 1, 0) == 0 ? to_count(lua_tonumber(state_, -1)) : 0;
    lua_settop(state_, base);
    return count;
}

void OldSchoolSynthWrapper::initializeConverter()
{
    if (!state_)
        return;
    const int base = lua_gettop(state_);
    pushConverterCall(callInitParameters);
    push_accessors(state_, inner_);
    // The arguments are the object and a fresh accessor table. An error in the script is dropped
    // and the adapter carries on.
    lua_pcall(state_, 2, 0, 0);
    lua_settop(state_, base);
    collectRebuildGarbage();
}

void OldSchoolSynthWrapper::collectRebuildGarbage()
{
    // The flag can only be set once the constructor has finished, so the converter's first
    // initialisation never collects.
    if (!state_ || !collectAfterRebuilds_)
        return;
    // A full collection sets the collector going again: stopped once more after it.
    lua_gc(state_, LUA_GCCOLLECT, 0);
    lua_gc(state_, LUA_GCSTOP, 0);
}

void OldSchoolSynthWrapper::loadStateFloats()
{
    if (!state_)
        return;
    const int base = lua_gettop(state_);
    pushConverterCall(callStateFloats);
    if (lua_pcall(state_, 1, 1, 0) == 0 && lua_istable(state_, -1))
    {
        const int list = lua_gettop(state_);
        // The list keeps the script's length and order. An entry that is not a table stays
        // unresolved at 0 but holds its place, so the indexes the host uses still match the
        // script's.
        stateFloats_.assign(lua_objlen(state_, list), StateFloat{});
        for (size_t i = 0; i < stateFloats_.size(); ++i)
        {
            lua_rawgeti(state_, list, static_cast<int>(i + 1));
            if (lua_istable(state_, -1))
                stateFloats_[i] = readStateFloat(lua_gettop(state_));
            lua_pop(state_, 1);
        }
    }
    lua_settop(state_, base);
}

// The entry at `index` is {module, parameter, value}; module and parameter are ids or names. A name that
// does not resolve leaves the whole entry unresolved.
OldSchoolSynthWrapper::StateFloat OldSchoolSynthWrapper::readStateFloat(int index)
{
    // An id that is neither text nor a number keeps the default 0.
    StateFloat entry;
    lua_rawgeti(state_, index, 1);
    if (lua_type(state_, -1) == LUA_TSTRING)
        entry.moduleId = inner_->request(dspRequestModuleId, const_cast<char*>(lua_tostring(state_, -1)));
    else if (lua_type(state_, -1) == LUA_TNUMBER)
        entry.moduleId = to_id(state_, -1);
    lua_rawgeti(state_, index, 2);
    if (lua_type(state_, -1) == LUA_TSTRING)
    {
        // The parameter name is looked up within the module just read, so the module has to be
        // resolved first.
        QelParameterIdRequest lookup{entry.moduleId, lua_tostring(state_, -1)};
        entry.parameterId = inner_->request(dspRequestParameterId, &lookup);
    }
    else if (lua_type(state_, -1) == LUA_TNUMBER)
        entry.parameterId = to_id(state_, -1);
    lua_rawgeti(state_, index, 3);
    if (lua_type(state_, -1) == LUA_TNUMBER)
        entry.value = to_float(lua_tonumber(state_, -1));
    // The three values are popped together at the end, since the name pointers handed to the
    // requests are valid only while their strings stay on the stack.
    lua_pop(state_, 3);
    if (entry.moduleId < 0 || entry.parameterId < 0)
        return StateFloat{};
    entry.resolved = true;
    return entry;
}

void OldSchoolSynthWrapper::collectStateFloats()
{
    // Without state floats the reports are not requested at all.
    if (stateFloats_.empty())
        return;
    const ParameterReport* reports = nullptr;
    const int count = inner_->request(dspRequestReports, &reports);
    for (int r = 0; reports && r < count; ++r)
    {
        for (StateFloat& entry : stateFloats_)
        {
            if (entry.resolved && entry.moduleId == reports[r].moduleId &&
                entry.parameterId == reports[r].parameterId)
            {
                // Reports are taken in order, so when a parameter was reported twice in a block
                // the later value stays. If the list names a parameter twice, the first entry
                // takes the report.
                entry.value = reports[r].value;
                break;
            }
        }
    }
}
