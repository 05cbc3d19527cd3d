/*
 * Checks how MIDI controller messages move plug-in parameters through a table of links that Lua
 * scripts edit. The fixture hands the table to Lua as `map`; a test edits links with run, feeds
 * raw MIDI bytes through send, and then looks at the recording host controller or at the cached
 * values and their dirty flags. Other tests read the link lists directly to check their order, and
 * that a removed link stays in its list until a requested purge. The last test uses two threads to
 * refill a link while it is being applied.
 */
#include "scripting/controller/midi_links.h"

#include "modular/midi/midi_event.h"
#include "scripting/controller/parameter_controller.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

MidiEvent event(uint8_t status, uint8_t data1, uint8_t data2)
{
    return MidiEvent{0, status, data1, data2, 0, 0};
}

// Stands for the plug-in's parameter storage: remembers every value the links set.
class RecordingParameterController : public QelParameterControllerInterface
{
public:
    void setParameter(int32_t index, float value) override { sets.emplace_back(index, value); }
    // A constant zero, so the test for unchanged values can pass only if the links compare with
    // the cached value: a comparison with this answer would send 0.25 to the host.
    float getParameter(int32_t) override { return 0.0f; }

    std::vector<std::pair<int32_t, float>> sets;
};

// A link table with its MIDI map object in the global `map`, and a controller-like parameter cache of
// `hostCount` host parameters followed by internal ones.
class MidiLinksTest : public ::testing::Test
{
protected:
    static constexpr uint64_t parameterCount = 6;

    // L and the table are members, so both exist before this body runs. The Lua object points at
    // the table, which is why the destructor closes the state in its body, while the table is
    // still alive.
    MidiLinksTest()
    {
        luaL_openlibs(L);
        pushMidiMapObject(L, &table);
        lua_setglobal(L, "map");
    }
    ~MidiLinksTest() override { lua_close(L); }

    // "ok" and the results, or the error message without the "script:1: " place Lua puts before it.
    std::string run(const std::string& chunk)
    {
        // pcall's results land in r, with the success flag in r[1]. The brackets around
        // string.gsub drop its second result, the match count. The chunk name "=script" and a
        // wrapper without line breaks give errors the "script:1: " prefix that is cut here.
        const std::string wrapped =
            "local r = {pcall(function() " + chunk +
            " end)} if not r[1] then return (string.gsub(r[2], '^script:1: ', '')) end "
            "local t = {'ok'} for i = 2, #r do t[#t + 1] = tostring(r[i]) end "
            "return table.concat(t, ' ')";
        if (luaL_loadbuffer(L, wrapped.data(), wrapped.size(), "=script") != 0 || lua_pcall(L, 0, 1, 0) != 0)
            return "load error";
        // Copied into a std::string before the stack is cleared, because Lua may free the
        // characters once the value is off the stack.
        std::string result = lua_tostring(L, -1);
        lua_settop(L, 0);
        return result;
    }

    void send(uint8_t status, uint8_t data1, uint8_t data2)
    {
        table.apply(event(status, data1, data2), targets());
    }

    // Built anew for each send, so a change of hostCount counts from the next event on.
    MidiLinkTargets targets() { return {&host, values, dirty, parameterCount, hostCount}; }

    // With no host parameters, script parameter n lands in values[n - 1] and sets dirty[n - 1]
    // instead of calling the host controller.
    void useInternalParametersOnly() { hostCount = 0; }

    lua_State* L = luaL_newstate();
    MidiLinkTable table;
    RecordingParameterController host;
    std::atomic<float> values[parameterCount] = {};
    std::atomic<uint8_t> dirty[parameterCount] = {};
    uint64_t hostCount = 2;
};

// The channel is the low four bits of the status, counted from zero, so 0xB3 gives 3. Pressure (id
// 128) takes its value from the first data byte, bend (id 129) from the second. Other message
// types and data bytes above 127, such as 200 or 0x80, give -1 in all three fields.
TEST(MidiLinkDecode, NamesControllersPressureAndBendAndNothingElse)
{
    struct Case
    {
        MidiEvent in;
        int32_t controlId, channel, value;
    };
    const Case cases[] = {
        {event(0xB3, 7, 100), 7, 3, 100},   {event(0xB0, 127, 0), 127, 0, 0},
        {event(0xD5, 33, 99), 128, 5, 33},  {event(0xEF, 5, 100), 129, 15, 100},
        {event(0x90, 60, 100), -1, -1, -1}, {event(0xC0, 3, 0), -1, -1, -1},
        {event(0xF0, 1, 2), -1, -1, -1},    {event(0xB0, 7, 200), -1, -1, -1},
        {event(0xB0, 130, 5), -1, -1, -1},  {event(0xE0, 0, 0x80), -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        const MidiControl got = decodeMidiController(c.in);
        EXPECT_EQ(got.controlId, c.controlId) << int(c.in.status);
        EXPECT_EQ(got.channel, c.channel) << int(c.in.status);
        EXPECT_EQ(got.value, c.value) << int(c.in.status);
    }
}

TEST_F(MidiLinksTest, TwoValuesSwitchAtMidiValue64OnAnyChannel)
{
    useInternalParametersOnly();
    // Starts away from both list values, so the first event is a real change. From 0.0 the mapped
    // 0.0 would count as unchanged and leave the dirty flag at 0.
    values[2] = 0.5f;
    ASSERT_EQ(run("map:Add(7, nil, 3, {0, 1})"), "ok");
    send(0xB0, 7, 63);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_EQ(dirty[2], 1);
    // Status 0xB9 is another channel than 0xB0; a link added with nil as its channel answers both.
    send(0xB9, 7, 64);
    EXPECT_EQ(values[2], 1.0f);
    send(0xB0, 8, 127);
    EXPECT_EQ(values[2], 1.0f);
}

TEST_F(MidiLinksTest, ShortListsStretchOverTheMidiValues)
{
    useInternalParametersOnly();
    ASSERT_EQ(run("map:Add(1, nil, 1, {10, 20, 30})"), "ok");
    // The steps agree with midi * 3 / 128 rounded down: 42 gives 0, 43 gives 1, 85 still gives 1
    // and 86 gives 2. The value 127 stays on the last entry.
    const std::pair<uint8_t, float> expected[] = {{0, 10}, {42, 10}, {43, 20}, {85, 20}, {86, 30}, {127, 30}};
    for (const auto& [midi, value] : expected)
    {
        send(0xB0, 1, midi);
        EXPECT_EQ(values[0], value) << int(midi);
    }
}

TEST_F(MidiLinksTest, PitchBendListensOnItsChannelToTheHighBitsAndPressureToItsByte)
{
    useInternalParametersOnly();
    // Entry i holds i - 1, so with 128 entries the parameter takes the MIDI value itself and shows
    // which data byte was read.
    ASSERT_EQ(run("local list = {} for i = 1, 128 do list[i] = i - 1 end "
                  "map:Add('Pitch Bend', 1, 1, list) map:Add('Channel Pressure', nil, 2, list)"),
              "ok");
    // Script channels count from 1 and status channels from 0, so channel 1 means 0xE0 and this
    // event on 0xE1 must pass by. In the next bend the 100 comes from the second byte; the 5 in
    // the first is left out.
    send(0xE1, 0, 100);
    EXPECT_EQ(values[0], 0.0f);
    send(0xE0, 5, 100);
    EXPECT_EQ(values[0], 100.0f);
    send(0xD7, 33, 0);
    EXPECT_EQ(values[1], 33.0f);
}

TEST_F(MidiLinksTest, HostParametersGoToTheParameterControllerAndInternalOnesToTheCache)
{
    // With two host parameters, script parameter 1 is host index 0 and goes to the controller,
    // while parameter 4 is index 3 and goes to the cache with its dirty flag.
    ASSERT_EQ(run("map:Add(7, nil, 1, {0.25}) map:Add(7, nil, 4, {0.75})"), "ok");
    send(0xB0, 7, 10);
    ASSERT_EQ(host.sets.size(), 1u);
    EXPECT_EQ(host.sets[0], std::make_pair(0, 0.25f));
    EXPECT_EQ(values[0], 0.0f) << "the flush renews a host parameter's cached value";
    EXPECT_EQ(dirty[0], 0);
    EXPECT_EQ(values[3], 0.75f);
    EXPECT_EQ(dirty[3], 1);
}

TEST_F(MidiLinksTest, AnUnchangedValueLeavesTheParameterAlone)
{
    // Both cached values already equal what the links map to. The host parameter then gets no call
    // and the internal one no dirty flag.
    values[0] = 0.25f;
    values[4] = 0.5f;
    ASSERT_EQ(run("map:Add(7, nil, 1, {0.25}) map:Add(7, nil, 5, {0.5})"), "ok");
    send(0xB0, 7, 10);
    EXPECT_TRUE(host.sets.empty());
    EXPECT_EQ(dirty[4], 0);
}

TEST_F(MidiLinksTest, LinksOutsideTheParameterRangeAreIgnored)
{
    // Valid numbers are 1 to 6 here. 4294967297 is 2^32 + 1 and would turn into parameter 1 if it
    // were cut to 32 bits before the range check; 0/0 is NaN. Add raises no error for any of them.
    ASSERT_EQ(run("map:Add(7, nil, 0, {1}) map:Add(7, nil, 7, {1}) map:Add(7, nil, -3, {1}) "
                  "map:Add(7, nil, 4294967297, {1}) map:Add(7, nil, 0/0, {1})"),
              "ok");
    send(0xB0, 7, 10);
    EXPECT_TRUE(host.sets.empty());
    for (uint64_t i = 0; i < parameterCount; ++i)
        EXPECT_EQ(dirty[i], 0) << i;
}

TEST_F(MidiLinksTest, ArgumentErrorsCarryTheirTexts)
{
    // Called with a colon, Lua leaves the object out of the argument count, so the control id is
    // #1. In the `map.Add(5, ...)` case the number stands in the object's place and is itself
    // reported as #1.
    const std::pair<const char*, const char*> cases[] = {
        {"map:Add(128, nil, 1, {0})",
         "bad argument #1 to 'Add' (Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch "
         "Bend'.)"},
        {"map:Add(2.5, nil, 1, {0})",
         "bad argument #1 to 'Add' (Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch "
         "Bend'.)"},
        {"map:Add('Mod Wheel', nil, 1, {0})", "bad argument #1 to 'Add' (invalid option 'Mod Wheel')"},
        {"map:Add(1, 17, 1, {0})", "bad argument #2 to 'Add' (Expected a MIDI channel between 1 and 16, or "
                                   "nil for the default channel)"},
        {"map:Add(1, 0, 1, {0})", "bad argument #2 to 'Add' (Expected a MIDI channel between 1 and 16, or "
                                  "nil for the default channel)"},
        {"map:Add(1, 'one', 1, {0})", "bad argument #2 to 'Add' (Expected a MIDI channel between 1 and 16, "
                                      "or nil for the default channel)"},
        {"map:Add(1, nil, 1, {})", "bad argument #4 to 'Add' (Expected list of 1 to 128 values)"},
        {"map:Add(1, nil, 1, 5)", "bad argument #4 to 'Add' (Expected list of 1 to 128 values)"},
        {"local t = {} for i = 1, 129 do t[i] = 0 end map:Add(1, nil, 1, t)",
         "bad argument #4 to 'Add' (Expected list of 1 to 128 values)"},
        {"map:Remove(1, 99, 1)", "bad argument #2 to 'Remove' (Expected a MIDI channel between 1 and 16, or "
                                 "nil for the default channel)"},
        {"map.Add(5, nil, 1, {0})",
         "bad argument #1 to 'Add' (__QEL_LUA_MIDI_MAP_TYPE__ expected, got number)"},
        {"map:ControlIdFromString('Volume')",
         "bad argument #1 to 'ControlIdFromString' (invalid option 'Volume')"},
    };
    for (const auto& [chunk, message] : cases)
        EXPECT_EQ(run(chunk), message) << chunk;
    // All cases share one table, so a single look at the end covers every refused call.
    for (int control = 0; control < MidiLink::controlCount; ++control)
        EXPECT_EQ(table.head(control), nullptr) << "a refused Add makes no link";
}

TEST_F(MidiLinksTest, ABadListElementLeavesTheLinkPresentButInactive)
{
    useInternalParametersOnly();
    // The value list is checked after the link has been made, so the error leaves an inactive link
    // behind, unlike the argument errors that make none. Infinity is refused like a text that is
    // no number.
    EXPECT_EQ(run("map:Add(1, nil, 1, {1, 2, 3, 4, 'five', 6})"), "Expected number at index 5 of value list");
    EXPECT_EQ(run("map:Add(2, nil, 1, {1, 1/0})"), "Expected number at index 2 of value list");
    ASSERT_NE(table.head(1), nullptr);
    EXPECT_EQ(table.head(1)->active.load(), 0);
    send(0xB0, 1, 0);
    send(0xB0, 2, 0);
    EXPECT_EQ(dirty[0], 0);
    // The same control, channel and parameter find the inactive link again, and a full list makes
    // it active.
    EXPECT_EQ(run("map:Add(1, nil, 1, {'0.5'})"), "ok") << "numeric strings count as numbers";
    send(0xB0, 1, 0);
    EXPECT_EQ(values[0], 0.5f);
}

TEST_F(MidiLinksTest, ReAddingRefillsTheSameLinkAndNewLinksGoFirst)
{
    useInternalParametersOnly();
    ASSERT_EQ(run("map:Add(7, nil, 1, {1}) map:Add(7, 2, 2, {2}) map:Add(7, nil, 1, {3})"), "ok");
    const MidiLink* first = table.head(7);
    ASSERT_NE(first, nullptr);
    // Links keep the script's one-based number, so parameter 2 here is values[1] below. It heads
    // the list because it was the last link created; re-adding parameter 1 did not move that link.
    EXPECT_EQ(first->parameter, 2);
    const MidiLink* second = first->next.load();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->parameter, 1);
    EXPECT_EQ(second->next.load(), nullptr);
    send(0xB1, 7, 0);
    EXPECT_EQ(values[0], 3.0f);
    EXPECT_EQ(values[1], 2.0f) << "one event moves every matching link";
}

TEST_F(MidiLinksTest, RemovalMarksAndLinksStopMappingBeforeTheyAreFreed)
{
    useInternalParametersOnly();
    ASSERT_EQ(run("map:Add(7, nil, 1, {1}) map:Add(7, 3, 2, {2}) map:Add(9, nil, 2, {4}) "
                  "map:Add(9, nil, 3, {5})"),
              "ok");
    // RemoveByParameter(2) takes the channel 3 link of controller 7 and the link of controller 9
    // alike. Only controller 9 to parameter 3 is left to act.
    ASSERT_EQ(run("map:Remove(7, nil, 1) map:RemoveByParameter(2)"), "ok");
    // Status 0xB2 is channel 3, so the removed channel 3 link would have matched this event.
    send(0xB2, 7, 0);
    send(0xB2, 9, 0);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], 5.0f);

    ASSERT_EQ(run("map:RemoveAll()"), "ok");
    // Put back to zero so that a link still mapping would show up as 5.
    values[2] = 0.0f;
    send(0xB0, 9, 0);
    EXPECT_EQ(values[2], 0.0f);
    // A removed link stays in its list, because Compact was not called and no purge ran.
    EXPECT_NE(table.head(9), nullptr);
}

TEST_F(MidiLinksTest, CompactWaitsForTheParkedPassAndKeepsTheOrderOfTheRest)
{
    ASSERT_EQ(run("map:Add(7, nil, 1, {1}) map:Add(7, nil, 2, {1}) map:Add(7, nil, 3, {1}) "
                  "map:Remove(7, nil, 2) map:Compact()"),
              "ok");
    EXPECT_TRUE(table.isPurgeRequested());
    const MidiLink* newest = table.head(7);
    ASSERT_EQ(newest->next.load()->parameter, 2) << "the audio thread may still be walking it";

    // Compact only sets the request; the unlinking happens here, at a point where no other thread
    // walks the lists. Parameter 2 leaves the middle while 3 and 1 keep their order.
    table.purgeIfRequested();
    EXPECT_FALSE(table.isPurgeRequested());
    ASSERT_EQ(table.head(7), newest);
    EXPECT_EQ(newest->parameter, 3);
    const MidiLink* last = newest->next.load();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->parameter, 1);
    EXPECT_EQ(last->next.load(), nullptr);

    ASSERT_EQ(run("map:Remove(7, nil, 1)"), "ok");
    table.purgeIfRequested();
    EXPECT_NE(table.head(7)->next.load(), nullptr) << "no purge without Compact";
}

TEST_F(MidiLinksTest, ARemovedLinkAddedAgainBeforeThePurgeSurvivesIt)
{
    useInternalParametersOnly();
    // The purge is already requested when the link comes back, so it has to go by the link's state
    // at the time it runs, not at the time of Compact.
    ASSERT_EQ(run("map:Add(7, nil, 1, {1}) map:RemoveAll() map:Compact() map:Add(7, nil, 1, {2})"), "ok");
    table.purgeIfRequested();
    ASSERT_NE(table.head(7), nullptr);
    send(0xB0, 7, 0);
    EXPECT_EQ(values[0], 2.0f);
}

TEST_F(MidiLinksTest, ControlIdsReadBackInTheirCanonicalForm)
{
    EXPECT_EQ(
        run("return map:ControlIdFromString('Pitch Bend'), map:ControlIdFromString('Channel Pressure')"),
        "ok 129 128");
    EXPECT_EQ(
        run("return map:CheckControlId(5), map:CheckControlId('5'), map:CheckControlId('Channel Pressure')"),
        "ok 5 5 Channel Pressure");
    // The run helper turns results into text, which hides whether 5 came back as a number or a
    // string, so the type is asked for inside the script.
    EXPECT_EQ(run("return type(map:CheckControlId(5)), map:CheckControlId('Pitch Bend')"),
              "ok number Pitch Bend");
}

TEST_F(MidiLinksTest, DisabledTableAppliesNoLink)
{
    useInternalParametersOnly();
    ASSERT_EQ(run("map:Add(7, nil, 1, {1}) map:SetEnabled(false) return map:IsEnabled()"), "ok false");
    send(0xB0, 7, 0);
    EXPECT_EQ(values[0], 0.0f);
    ASSERT_EQ(run("map:SetEnabled() return map:IsEnabled()"), "ok false") << "no argument changes nothing";
    // The link outlives the disabled time: switching the table on again is enough, without another
    // Add.
    ASSERT_EQ(run("map:SetEnabled(true) return map:IsEnabled()"), "ok true");
    send(0xB0, 7, 0);
    EXPECT_EQ(values[0], 1.0f);
}

TEST_F(MidiLinksTest, EveryObjectForTheTableEditsTheSameLinks)
{
    // Links live in the table and not in the Lua object, so a link added through `other` is found
    // in the same list.
    pushMidiMapObject(L, &table);
    lua_setglobal(L, "other");
    ASSERT_EQ(run("other:Add(7, nil, 1, {1}) return getmetatable(other) == getmetatable(map)"), "ok true");
    EXPECT_NE(table.head(7), nullptr);
}

// A link refilled with the same curve while the audio thread maps through it must never show that thread
// the zeros the refill passes through.
TEST(MidiLinkConcurrency, RefillingALinkNeverLeaksItsClearedCurve)
{
    MidiLinkTable table;
    auto fill = [&table]
    {
        MidiLink* link = table.getOrCreate(7, MidiLink::anyChannel, 1);
        for (auto& entry : link->curve)
            entry.store(1.0f, std::memory_order_relaxed);
        // The curve is written with relaxed stores. This release store publishes them: a thread
        // that reads the 1 with acquire ordering also sees the filled entries.
        link->active.store(1, std::memory_order_release);
    };
    // Run once before the thread starts, so the link exists from its first pass on.
    fill();
    std::atomic<float> value{1.0f};
    std::atomic<uint8_t> dirty{0};
    // No host parameters, so the null controller is not needed and parameter 1 is the single
    // cached value.
    const MidiLinkTargets targets{nullptr, &value, &dirty, 1, 0};
    std::atomic<bool> done{false};
    std::atomic<int> zeros{0};
    std::thread audio(
        [&]
        {
            const MidiEvent cc = event(0xB0, 7, 64);
            while (!done.load())
            {
                table.apply(cc, targets);
                if (value == 0.0f)
                {
                    ++zeros;
                    // Restored so that a later zero is counted as well, instead of the first one
                    // hiding the rest.
                    value = 1.0f;
                }
            }
        });
    for (int i = 0; i < 1000000; ++i)
        fill();
    // Must come before join, since the thread's loop ends on this flag alone.
    done = true;
    audio.join();
    EXPECT_EQ(zeros.load(), 0);
}

} // namespace
