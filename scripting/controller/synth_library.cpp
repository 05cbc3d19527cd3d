/*
 * Gives controller scripts their `synth` table: C functions that read Lua arguments, convert them
 * to bounded C++ values and forward them to the controller, its parameter controller or its
 * injected MIDI ring. Script numbers are floating point, so the small converters test the range
 * before they cast to an integer. An argument of the wrong type raises a Lua error that leaves the
 * function at once, which is why the setters read all their arguments before changing anything.
 * registerSynthLibrary installs the functions under their script names.
 */
#include "scripting/controller/synth_library.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "scripting/controller/injected_midi_ring.h"
#include "scripting/controller/midi_links.h"
#include "scripting/controller/parameter_controller.h"
#include "scripting/controller/synth_controller.h"
#include "scripting/lua_host/lua_state.h"

namespace
{
// Casting a floating-point number that the integer type cannot hold is undefined, so indices are
// compared with this bound first. It lies below 2^63, so a smaller non-negative number fits
// uint64_t.
constexpr lua_Number indexLimit = 9.2e18;

SynthController& controllerOf(lua_State* L)
{
    auto* controller = static_cast<SynthController*>(getLuaStateOwner(L));
    // luaL_error does not return, so the dereference below is reached only with a non-null
    // pointer.
    if (!controller)
        luaL_error(L, "the synth library needs its controller");
    return *controller;
}

// Numbers beyond the float range are held at its ends rather than overflow the conversion.
float toFloat(lua_Number number)
{
    // Infinities end up at the limits too, while NaN fails both comparisons and passes through as
    // NaN.
    if (number > FLT_MAX)
        return FLT_MAX;
    if (number < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(number);
}

// A 1-based script index as a 0-based one, 0 also naming the first; false for one that names nothing.
bool parameterIndex(lua_State* L, int arg, uint64_t& index)
{
    const lua_Number number = luaL_checknumber(L, arg);
    // Written as a negated comparison so that NaN is rejected along with negative numbers.
    if (!(number >= 0) || number >= indexLimit)
        return false;
    // Fractions are cut off: 3.7 becomes 3 and names index 2, while 0, 0.5 and 1 all give index 0.
    const auto whole = static_cast<uint64_t>(number);
    index = whole > 0 ? whole - 1 : 0;
    return true;
}

// The same, held to the valid range: 1 or less names the first parameter.
uint64_t clampedParameterIndex(lua_Number number)
{
    // NaN also fails this test and gives the first parameter. Above it, 5.9 gives index 4, and
    // numbers too large to cast become UINT64_MAX.
    if (!(number >= 1))
        return 0;
    return number >= indexLimit ? UINT64_MAX : static_cast<uint64_t>(number) - 1;
}

// A 0-based host parameter index; false for anything else.
bool hostParameterIndex(const SynthController& controller, lua_Number number, int32_t& index)
{
    // The comparison is made in lua_Number, before the cast: with 8 parameters 7.9 passes and
    // gives 7, while 8, -1 and NaN fail. With no parameters every number fails.
    if (!(number >= 0) || number >= static_cast<lua_Number>(controller.getExportedParameterCount()))
        return false;
    index = static_cast<int32_t>(number);
    return true;
}

// Slots are 0-based and fractions are cut off. Anything out of range, NaN included, becomes -1,
// which the callers hand to the controller without testing it themselves.
int sharedSlotIndex(lua_Number number)
{
    return number >= 0 && number < SynthController::sharedSlotCount ? static_cast<int>(number) : -1;
}

int synthGetParameter(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    uint64_t index = 0;
    float value = 0.0f;
    // An index that names nothing and a read that fails both answer nil, so a script can tell them
    // from a real value of 0.
    if (parameterIndex(L, 1, index) && controller.readParameter(index, value))
        lua_pushnumber(L, value);
    else
        lua_pushnil(L);
    return 1;
}

// Reads the arguments of the two setters before anything happens, since a bad one ends the call.
struct ParameterSetting
{
    // False when the index is negative, NaN or too large; `index` is then still 0 and must not be
    // used, since 0 is also a real parameter.
    bool valid;
    uint64_t index;
    float value;
    bool immediate;
};

ParameterSetting parameterSetting(lua_State* L)
{
    ParameterSetting setting{};
    setting.valid = parameterIndex(L, 1, setting.index);
    // Read even when the index is not valid, so a value that is not a number raises an error
    // either way.
    setting.value = toFloat(luaL_checknumber(L, 2));
    // Lua truth applies: a missing argument or nil is false, but the number 0 is true.
    setting.immediate = lua_toboolean(L, 3) != 0;
    return setting;
}

int synthSetParameter(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    const ParameterSetting setting = parameterSetting(L);
    if (setting.valid)
        controller.writeParameter(setting.index, setting.value, setting.immediate);
    return 0;
}

int synthSetParameterWithoutAutomation(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    const ParameterSetting setting = parameterSetting(L);
    if (setting.valid)
    {
        // A scope guard that must outlive the write below. It is created only after the arguments
        // are read, because a Lua error may leave by longjmp and skip its destructor.
        AutomationSuppressor quiet(controller.getParameterController());
        controller.writeParameter(setting.index, setting.value, setting.immediate);
    }
    return 0;
}

int synthBeginParameterChange(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    int32_t index = 0;
    if (hostParameterIndex(controller, luaL_checknumber(L, 1), index) && controller.getParameterController())
        controller.getParameterController()->beginParameterChange(index);
    return 0;
}

int synthEndParameterChange(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    int32_t index = 0;
    if (hostParameterIndex(controller, lua_tonumber(L, 1), index) && controller.getParameterController())
        controller.getParameterController()->endParameterChange(index);
    return 0;
}

int synthRefreshParameters(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    // Default end of the range: with 10 parameters and no arguments, `first` is 0 and `last` is 9.
    const lua_Number count = static_cast<lua_Number>(controller.getParameterCount());
    const uint64_t first = clampedParameterIndex(luaL_optnumber(L, 1, 1));
    const uint64_t last = clampedParameterIndex(luaL_optnumber(L, 2, count));
    controller.refreshParameters(first, last);
    return 0;
}

int synthReset(lua_State* L)
{
    controllerOf(L).requestReset();
    return 0;
}

int synthGetSamplingRate(lua_State* L)
{
    lua_pushnumber(L, controllerOf(L).getSampleRate());
    return 1;
}

int synthIsInSafeContext(lua_State* L)
{
    lua_pushboolean(L, controllerOf(L).isInSafeContext());
    return 1;
}

int synthGetDSPAtomicSlot(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    // A wrong number of arguments answers 0 instead of raising an error; a single argument that is
    // not a number still raises one.
    if (lua_gettop(L) != 1)
    {
        lua_settop(L, 0);
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, controller.getSharedSlot(sharedSlotIndex(luaL_checknumber(L, 1))));
    return 1;
}

int synthSetDSPAtomicSlot(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    if (lua_gettop(L) != 2)
        return 0;
    const int slot = sharedSlotIndex(luaL_checknumber(L, 1));
    controller.setSharedSlot(slot, toFloat(luaL_checknumber(L, 2)));
    return 0;
}

int synthGetSynthStateFloat(lua_State* L)
{
    SynthController& controller = controllerOf(L);
    const lua_Integer index = luaL_checkinteger(L, 1);
    const uint32_t count = controller.getStateFloatCount();
    // Compared as signed integers, so a negative index cannot wrap into range, and `index - 1`
    // below cannot go under zero. With a count of 8, indices 1 to 8 read floats 0 to 7.
    if (index < 1 || index > static_cast<lua_Integer>(count))
        return luaL_error(L, "Bad synth state index: %d, should be between 1 and %d", static_cast<int>(index),
                          static_cast<int>(count));
    lua_pushnumber(L, controller.getStateFloat(static_cast<uint32_t>(index - 1)));
    return 1;
}

// Groups of four arguments, each one entry; nothing is published unless every group reads well, and a call
// that does not fit in the ring queues nothing.
template <class Entry> int injectGroups(lua_State* L, Entry entry)
{
    InjectedMidiRing& ring = controllerOf(L).injectedMidi();
    // The division drops an incomplete last group: 10 arguments make 2 groups and the last two are
    // ignored.
    const int groups = lua_gettop(L) / 4;
    if (groups == 0 || !ring.hasRoom(static_cast<uint32_t>(groups)))
        return 0;
    // Group k starts at stack position 4k + 1, so the second group is arguments 5 to 8. A bad
    // argument raises its error from inside `entry`, which skips the publish below and leaves the
    // earlier groups merely staged.
    for (int k = 0; k < groups; ++k)
        entry(ring, static_cast<uint32_t>(k), 4 * k + 1);
    ring.publish(static_cast<uint32_t>(groups));
    return 0;
}

uint32_t byteArgument(lua_State* L, int arg)
{
    // Keeps the low eight bits rather than rejecting larger numbers: 300 becomes 44 and -1 becomes
    // 255.
    return static_cast<uint32_t>(luaL_checkinteger(L, arg)) & 0xff;
}

int synthInjectMIDI(lua_State* L)
{
    return injectGroups(L,
                        [L](InjectedMidiRing& ring, uint32_t position, int base)
                        {
                            const uint32_t word = InjectedMidiRing::packMessage(
                                byteArgument(L, base), byteArgument(L, base + 1), byteArgument(L, base + 2));
                            ring.stage(position, word, 0, luaL_checknumber(L, base + 3));
                        });
}

int synthInjectMIDISpecial(lua_State* L)
{
    return injectGroups(L,
                        [L](InjectedMidiRing& ring, uint32_t position, int base)
                        {
                            // The status byte is fixed, so the script chooses only the two bytes
                            // after it.
                            const uint32_t word = InjectedMidiRing::packMessage(0xF0, byteArgument(L, base),
                                                                                byteArgument(L, base + 1));
                            const float value = toFloat(luaL_checknumber(L, base + 2));
                            int32_t extra = 0;
                            // Carries the float's bit pattern, not its rounded value: 1.0 travels
                            // as 0x3F800000. A reader has to copy the bits back into a float.
                            std::memcpy(&extra, &value, sizeof extra);
                            ring.stage(position, word, extra, luaL_checknumber(L, base + 3));
                        });
}

int synthSkipInjectedMIDI(lua_State* L)
{
    controllerOf(L).injectedMidi().skip();
    return 0;
}

int synthEnableMIDILinks(lua_State* L)
{
    MidiLinkTable* links = controllerOf(L).enableMidiLinks();
    lua_getglobal(L, "synth");
    // A script may have replaced the global `synth`; setting a field on something like nil would
    // raise an error. The links are enabled by then in either case.
    if (lua_istable(L, -1))
    {
        pushMidiMapObject(L, links);
        lua_setfield(L, -2, "midiMapController");
    }
    // Removes whatever the global held, table or not, so the stack is balanced on both paths.
    lua_pop(L, 1);
    return 0;
}

int synthSetSoftClipping(lua_State* L)
{
    controllerOf(L).setSoftClipping(lua_toboolean(L, 1) != 0);
    return 0;
}

int synthDebugPrint(lua_State* L)
{
    // Counted before the buffer starts, since luaL_Buffer may keep pieces on the stack above the
    // arguments.
    const int count = lua_gettop(L);
    luaL_Buffer line;
    luaL_buffinit(L, &line);
    for (int arg = 1; arg <= count; ++arg)
    {
        // Fetched anew for each argument because lua_call pops the function it calls.
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, arg);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'debugPrint'");
        // Pops the string, leaving the stack as the buffer needs it for the next round. No
        // separator is added, so the arguments 1 and "a" print as 1a.
        luaL_addvalue(&line);
    }
    luaL_addchar(&line, '\n');
    luaL_pushresult(&line);
    std::fputs(lua_tostring(L, -1), stderr);
    std::fflush(stderr);
    return 0;
}

// The names on the left are what scripts call; the null pair ends the list for luaL_register.
const luaL_Reg synthFunctions[] = {
    {"getParameter", synthGetParameter},
    {"setParameter", synthSetParameter},
    {"setParameterWithoutAutomation", synthSetParameterWithoutAutomation},
    {"beginParameterChange", synthBeginParameterChange},
    {"endParameterChange", synthEndParameterChange},
    {"refreshParameters", synthRefreshParameters},
    {"reset", synthReset},
    {"getSamplingRate", synthGetSamplingRate},
    {"isInSafeContext", synthIsInSafeContext},
    {"getDSPAtomicSlot", synthGetDSPAtomicSlot},
    {"setDSPAtomicSlot", synthSetDSPAtomicSlot},
    {"getSynthStateFloat", synthGetSynthStateFloat},
    {"injectMIDI", synthInjectMIDI},
    {"injectMIDISpecial", synthInjectMIDISpecial},
    {"skipInjectedMIDI", synthSkipInjectedMIDI},
    {"enableMIDILinks", synthEnableMIDILinks},
    {"setSoftClipping", synthSetSoftClipping},
    {"debugPrint", synthDebugPrint},
    {nullptr, nullptr},
};
} // namespace

void registerSynthLibrary(lua_State* L, uint64_t parameterCount)
{
    // Leaves the library table on the stack, where the field is set before the final pop.
    luaL_register(L, "synth", synthFunctions);
    // A plain field written once here, whereas refreshParameters asks the controller for its count
    // on each call.
    lua_pushnumber(L, static_cast<lua_Number>(parameterCount));
    lua_setfield(L, -2, "parameterCount");
    lua_pop(L, 1);
}
