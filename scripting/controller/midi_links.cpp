/*
 * Maps MIDI controller events to parameters through one linked list per control, and exposes the
 * table to Lua. On the script side, Add gets an inactive link from getOrCreate, fills its curve
 * and activates it last, while the remove calls only set a mark. apply decodes an event, picks the
 * control's list and lets map decide link by link, without a lock. Links are deleted only in
 * purgeMarked, which therefore needs the table free of walkers; Compact just requests that purge.
 */
#include "scripting/controller/midi_links.h"

#include "modular/midi/midi_event.h"
#include "scripting/controller/parameter_controller.h"

#include <lua.hpp>

#include <cfloat>
#include <cmath>
#include <new>

namespace
{

constexpr int32_t channelPressureId = 128;
constexpr int32_t pitchBendId = 129;
constexpr MidiControl noControl{-1, -1, -1};

// A data byte with its top bit set is not MIDI; such an event moves nothing.
bool isDataByte(uint8_t byte)
{
    return byte < 0x80;
}

// Removal passes skipMarked as true to reach a link still in use; creation passes false, so that a
// marked link is reused rather than duplicated.
MidiLink* findLink(MidiLink* link, int32_t channel, int32_t parameter, bool skipMarked)
{
    for (; link; link = link->next.load(std::memory_order_relaxed))
        if (link->channel == channel && link->parameter == parameter &&
            !(skipMarked && link->removed.load(std::memory_order_relaxed)))
            return link;
    return nullptr;
}

// Readers that see the new revision also see the link inactive; readers that see a rewritten curve entry
// also see the new revision.
void reviveLink(MidiLink& link)
{
    // The link goes inactive before its mark is cleared; the other way round, a marked link could
    // map again through its old curve for a moment.
    link.active.store(0, std::memory_order_relaxed);
    link.revision.fetch_add(1, std::memory_order_release);
    link.removed.store(0, std::memory_order_relaxed);
    // Release stores: a reader that acquires a rewritten entry also sees the bumped revision.
    for (auto& entry : link.curve)
        entry.store(0.0f, std::memory_order_release);
}

bool isControlId(int32_t controlId)
{
    return controlId >= 0 && controlId < MidiLink::controlCount;
}

} // namespace

MidiControl decodeMidiController(const MidiEvent& event)
{
    const int32_t channel = event.status & 0x0F;
    switch (event.status & 0xF0)
    {
    case 0xB0:
        if (isDataByte(event.data1) && isDataByte(event.data2))
            return {event.data1, channel, event.data2};
        break;
    case 0xD0:
        if (isDataByte(event.data1))
            return {channelPressureId, channel, event.data1};
        break;
    case 0xE0:
        // The low seven bits in data1 are neither used nor checked; the centre, 8192, arrives as
        // 8192 / 128 = 64.
        if (isDataByte(event.data2))
            return {pitchBendId, channel, event.data2};
        break;
    }
    return noControl;
}

MidiLink::MidiLink(int32_t control, int32_t onChannel, int32_t parameterIndex)
    : controlId(control), channel(onChannel), parameter(parameterIndex)
{
    for (auto& entry : curve)
        entry.store(0.0f, std::memory_order_relaxed);
}

bool MidiLink::map(const MidiEvent& event, float& value) const
{
    // Read before the flags and the curve and compared again afterwards, so that a curve entry
    // rewritten in between is not used.
    const uint32_t before = revision.load(std::memory_order_acquire);
    if (removed.load(std::memory_order_acquire) || !active.load(std::memory_order_acquire))
        return false;
    const MidiControl control = decodeMidiController(event);
    if (control.controlId != controlId || (channel != anyChannel && channel != control.channel))
        return false;
    const float mapped = curve[control.value].load(std::memory_order_acquire);
    // A curve being rewritten under us must not leak its transient zeros into a parameter.
    if (revision.load(std::memory_order_relaxed) != before)
        return false;
    // Two ordered comparisons instead of !=, so a NaN on either side reports no change, though
    // value is still overwritten.
    const bool changed = mapped < value || mapped > value;
    value = mapped;
    return changed;
}

MidiLinkTable::MidiLinkTable()
{
    for (auto& bucket : buckets_)
        bucket.store(nullptr, std::memory_order_relaxed);
}

MidiLinkTable::~MidiLinkTable()
{
    clear();
}

MidiLink* MidiLinkTable::getOrCreate(int32_t controlId, int32_t channel, int32_t parameter)
{
    if (!isControlId(controlId))
        return nullptr;
    std::atomic<MidiLink*>& bucket = buckets_[controlId];
    if (MidiLink* link = findLink(bucket.load(std::memory_order_relaxed), channel, parameter, false))
    {
        reviveLink(*link);
        return link;
    }
    MidiLink* link = new (std::nothrow) MidiLink(controlId, channel, parameter);
    if (!link)
        return nullptr;
    // The new link points at the old head before the bucket points at it, so a walker sees either
    // the old list or the complete new one.
    link->next.store(bucket.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bucket.store(link, std::memory_order_release);
    return link;
}

void MidiLinkTable::markForRemoval(int32_t controlId, int32_t channel, int32_t parameter)
{
    if (!isControlId(controlId))
        return;
    // Marks one link at most. The channel must match exactly, so removing an anyChannel link
    // leaves those for single channels in place.
    if (MidiLink* link =
            findLink(buckets_[controlId].load(std::memory_order_relaxed), channel, parameter, true))
        link->removed.store(1, std::memory_order_release);
}

void MidiLinkTable::markParameter(int32_t parameter)
{
    for (auto& bucket : buckets_)
        for (MidiLink* link = bucket.load(std::memory_order_relaxed); link;
             link = link->next.load(std::memory_order_relaxed))
            if (link->parameter == parameter)
                link->removed.store(1, std::memory_order_release);
}

void MidiLinkTable::markAll()
{
    for (auto& bucket : buckets_)
        for (MidiLink* link = bucket.load(std::memory_order_relaxed); link;
             link = link->next.load(std::memory_order_relaxed))
            link->removed.store(1, std::memory_order_release);
}

void MidiLinkTable::purgeMarked()
{
    for (auto& bucket : buckets_)
    {
        // The pointer that leads to the current link, at first the bucket itself. After a deletion
        // it stays put and already leads to the following link, so runs of marked links go too.
        std::atomic<MidiLink*>* place = &bucket;
        while (MidiLink* link = place->load(std::memory_order_relaxed))
        {
            if (link->removed.load(std::memory_order_relaxed))
            {
                place->store(link->next.load(std::memory_order_relaxed), std::memory_order_relaxed);
                delete link;
            }
            else
                place = &link->next;
        }
    }
}

void MidiLinkTable::clear()
{
    markAll();
    purgeMarked();
    purgeRequested_.store(false, std::memory_order_release);
}

void MidiLinkTable::purgeIfRequested()
{
    // The request is taken before the purge, so one made while purging is kept for the next pass.
    if (purgeRequested_.exchange(false, std::memory_order_acq_rel))
        purgeMarked();
}

void MidiLinkTable::apply(const MidiEvent& event, const MidiLinkTargets& targets) const
{
    if (!isEnabled())
        return;
    const MidiControl control = decodeMidiController(event);
    if (control.controlId < 0)
        return;
    for (const MidiLink* link = buckets_[control.controlId].load(std::memory_order_acquire); link;
         link = link->next.load(std::memory_order_acquire))
    {
        // Script parameters start at 1, so 0 and negative numbers drop out here; 64 bits keep
        // INT32_MIN - 1 from overflowing.
        const int64_t p = int64_t{link->parameter} - 1;
        if (p < 0 || static_cast<uint64_t>(p) >= targets.parameterCount)
            continue;
        // The cached value is what map compares against, so an unchanged result writes nothing. A
        // later link to the same internal parameter sees what an earlier one stored.
        float value = targets.parameterValues[p].load(std::memory_order_relaxed);
        if (!link->map(event, value))
            continue;
        // With 8 exported parameters, script parameter 8 gives p = 7 and goes to the parameter
        // controller, while 9 gives p = 8 and goes to the cache.
        if (static_cast<uint64_t>(p) < targets.exportedParameterCount)
        {
            if (targets.parameterController)
                targets.parameterController->setParameter(static_cast<int32_t>(p), value);
        }
        else
        {
            targets.parameterValues[p].store(value, std::memory_order_relaxed);
            // Released after the value, so whoever acquires the flag also reads the new value.
            targets.parameterDirty[p].store(1, std::memory_order_release);
        }
    }
}

const MidiLink* MidiLinkTable::head(int32_t controlId) const
{
    return isControlId(controlId) ? buckets_[controlId].load(std::memory_order_acquire) : nullptr;
}

namespace
{

const char* const controlNames[] = {"Channel Pressure", "Pitch Bend", nullptr};
constexpr const char controlIdError[] =
    "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.";
constexpr const char channelError[] =
    "Expected a MIDI channel between 1 and 16, or nil for the default channel";
constexpr const char valueListError[] = "Expected list of 1 to 128 values";

MidiLinkTable& checkMidiMap(lua_State* L)
{
    return **static_cast<MidiLinkTable**>(luaL_checkudata(L, 1, lua_midi_map_type));
}

bool isWholeNumberIn(lua_Number number, lua_Number low, lua_Number high)
{
    // NaN fails the range comparisons, and 7.5 fails the floor test.
    return number >= low && number <= high && number == std::floor(number);
}

int32_t checkControlId(lua_State* L, int arg)
{
    // A name becomes its position in controlNames plus 128, so 'Pitch Bend' gives 129.
    // lua_isnumber also accepts numeric strings, so the string "7" means controller 7.
    if (!lua_isnumber(L, arg))
        return channelPressureId + luaL_checkoption(L, arg, nullptr, controlNames);
    const lua_Number number = lua_tonumber(L, arg);
    if (!isWholeNumberIn(number, 0, 127))
        luaL_argerror(L, arg, controlIdError);
    return static_cast<int32_t>(number);
}

int32_t checkChannel(lua_State* L, int arg)
{
    if (lua_isnoneornil(L, arg))
        return MidiLink::anyChannel;
    // A value that is no number becomes 0, which fails the range test and raises the same error.
    const lua_Number number = lua_isnumber(L, arg) ? lua_tonumber(L, arg) : 0;
    if (!isWholeNumberIn(number, 1, 16))
        luaL_argerror(L, arg, channelError);
    return static_cast<int32_t>(number) - 1;
}

// Truncated like any Lua integer argument, but held inside 32 bits so that a huge index cannot wrap round
// onto a real parameter; NaN names no parameter.
int32_t checkParameter(lua_State* L, int arg)
{
    const lua_Number number = std::trunc(luaL_checknumber(L, arg));
    if (std::isnan(number))
        return 0;
    if (number <= INT32_MIN)
        return INT32_MIN;
    // 4294967297 becomes INT32_MAX here, not parameter 1.
    return number >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
}

int checkValueList(lua_State* L, int arg)
{
    const size_t length = lua_istable(L, arg) ? lua_objlen(L, arg) : 0;
    if (length < 1 || length > MidiLink::curveLength)
        luaL_argerror(L, arg, valueListError);
    return static_cast<int>(length);
}

// Stretches the list over the 128 MIDI values; a value a float cannot hold counts as no number.
void fillCurve(lua_State* L, int arg, int length, MidiLink& link)
{
    for (int k = 0; k < MidiLink::curveLength; ++k)
    {
        // Integer division shares the curve out nearly evenly: with 3 elements, k from 0 to 42
        // reads element 1, 43 to 85 element 2 and 86 to 127 element 3.
        const int element = k * length / MidiLink::curveLength + 1;
        lua_rawgeti(L, arg, element);
        const lua_Number number = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : NAN;
        lua_pop(L, 1);
        // Written so that NaN, which stands for a non-number, fails like an infinity. luaL_error
        // does not return, so the link stays inactive.
        if (!(std::fabs(number) <= FLT_MAX))
            luaL_error(L, "Expected number at index %d of value list", element);
        link.curve[k].store(static_cast<float>(number), std::memory_order_release);
    }
}

int midiMapAdd(lua_State* L)
{
    MidiLinkTable& table = checkMidiMap(L);
    const int32_t controlId = checkControlId(L, 2);
    const int32_t channel = checkChannel(L, 3);
    const int32_t parameter = checkParameter(L, 4);
    const int length = checkValueList(L, 5);
    // Fetched only after the arguments are checked, because a Lua error from a bad one leaves the
    // function and must not disturb an existing link.
    MidiLink* link = table.getOrCreate(controlId, channel, parameter);
    if (!link)
        return luaL_error(L, "Internal error while creating new MIDI link");
    fillCurve(L, 5, length, *link);
    // Set once the curve is full, with release, so a reader that sees the link active also sees
    // the whole curve.
    link->active.store(1, std::memory_order_release);
    return 0;
}

int midiMapRemove(lua_State* L)
{
    MidiLinkTable& table = checkMidiMap(L);
    const int32_t controlId = checkControlId(L, 2);
    const int32_t channel = checkChannel(L, 3);
    table.markForRemoval(controlId, channel, checkParameter(L, 4));
    return 0;
}

int midiMapRemoveByParameter(lua_State* L)
{
    MidiLinkTable& table = checkMidiMap(L);
    table.markParameter(checkParameter(L, 2));
    return 0;
}

int midiMapRemoveAll(lua_State* L)
{
    checkMidiMap(L).markAll();
    return 0;
}

// The audio thread may be walking the links: the freeing waits for the controller's next parked pass.
int midiMapCompact(lua_State* L)
{
    checkMidiMap(L).requestPurge();
    return 0;
}

int midiMapControlIdFromString(lua_State* L)
{
    checkMidiMap(L);
    lua_pushinteger(L, channelPressureId + luaL_checkoption(L, 2, nullptr, controlNames));
    return 1;
}

int midiMapCheckControlId(lua_State* L)
{
    checkMidiMap(L);
    const int32_t controlId = checkControlId(L, 2);
    // Ids 128 and 129 come back as names, since checkControlId accepts numbers only up to 127.
    if (controlId >= channelPressureId)
        lua_pushstring(L, controlNames[controlId - channelPressureId]);
    else
        lua_pushinteger(L, controlId);
    return 1;
}

int midiMapSetEnabled(lua_State* L)
{
    MidiLinkTable& table = checkMidiMap(L);
    // A call without an argument changes nothing, while an explicit nil switches the links off.
    if (lua_gettop(L) >= 2)
        table.setEnabled(lua_toboolean(L, 2));
    return 0;
}

int midiMapIsEnabled(lua_State* L)
{
    lua_pushboolean(L, checkMidiMap(L).isEnabled());
    return 1;
}

const luaL_Reg midiMapMethods[] = {
    {"Add", midiMapAdd},
    {"Remove", midiMapRemove},
    {"RemoveByParameter", midiMapRemoveByParameter},
    {"RemoveAll", midiMapRemoveAll},
    {"Compact", midiMapCompact},
    {"ControlIdFromString", midiMapControlIdFromString},
    {"CheckControlId", midiMapCheckControlId},
    {"SetEnabled", midiMapSetEnabled},
    {"IsEnabled", midiMapIsEnabled},
    {nullptr, nullptr},
};

void pushMidiMapMetatable(lua_State* L)
{
    // luaL_newmetatable leaves the metatable on the stack even when the type is already
    // registered, so both paths give the caller the same stack.
    if (!luaL_newmetatable(L, lua_midi_map_type))
        return;
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, midiMapMethods);
}

} // namespace

// The userdata holds just the pointer and its metatable has no __gc, so collecting the object
// leaves the table untouched.
void pushMidiMapObject(lua_State* L, MidiLinkTable* table)
{
    *static_cast<MidiLinkTable**>(lua_newuserdata(L, sizeof(MidiLinkTable*))) = table;
    pushMidiMapMetatable(L);
    lua_setmetatable(L, -2);
}
