// Host parameters of the built library: names, normalised values through the converter script, displays,
// labels and properties, what reaches the host as automation, and the product's own parameters read and
// written back as hosts do, around restored states.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"
#include "tools/test_host/block_renderer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using PluginParameters = PluginWithTestScripts;

class ProductParameters : public PluginTest
{
protected:
    // An instance of the product, or one standing in for it because its converter script does not compile
    // (it answers the host from the parameters' compiled-in description and keeps the chunks it is given).
    std::unique_ptr<HostedPlugin> startKind(bool standIn)
    {
        if (!standIn)
            return start();
        const std::string kept = scripts.read("parameter_converter.lua");
        scripts.write("parameter_converter.lua", "local = 1\n");
        testing::internal::CaptureStderr();
        std::unique_ptr<HostedPlugin> plugin = start();
        const std::string said = testing::internal::GetCapturedStderr();
        scripts.write("parameter_converter.lua", kept);
        EXPECT_NE(said, "");
        return plugin;
    }
};

namespace
{
// The product's definitions with a labelled switch in place of the hold pedal, labels counting from 1.
const char labelledParameters[] = R"(
return {
  exported = 4,
  parameters = {
    { name = 'Volume', group = 'Master', min = 0, max = 1, default = 0.5 },
    { name = 'Octave', group = 'Keyboard', min = -3, max = 3, default = 0 },
    { name = 'Sustain', group = 'Pedal', min = 1, max = 3, default = 1, labels = { 'Off', 'On', 'Sostenuto' } },
    { name = 'Hold', group = 'Pedal', min = 1, max = 2, default = 2, labels = { 'Off', 'On' },
      automatable = false },
  },
}
)";

// What a host can tell of every parameter: its 0..1 form, its display, and the saved state (one line per
// parameter, its real value to nine digits).
struct HostReading
{
    std::vector<float> normalised;
    std::vector<std::string> displays;
    std::string state;
};

HostReading read_host_view(HostedPlugin& plugin)
{
    HostReading reading;
    for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
    {
        reading.normalised.push_back(plugin.getParameter(i));
        reading.displays.push_back(plugin.getParameterDisplay(i));
    }
    const std::vector<uint8_t> chunk = plugin.getChunk();
    reading.state.assign(chunk.begin(), chunk.end());
    return reading;
}

std::vector<uint8_t> chunk_of(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What the host reads of every parameter.
std::vector<float> readings_of(HostedPlugin& plugin)
{
    std::vector<float> readings;
    for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
        readings.push_back(plugin.getParameter(i));
    return readings;
}

// A saved state with every parameter at `place` (0..1) of its range, in its real units.
std::string state_at_place_of_range(const ProductParameterScripts& product, double place)
{
    std::string state = "TW3-STATE 1\n";
    for (int i = 0; i < product.count(); ++i)
    {
        char number[32];
        const double value = product[i].min + place * (product[i].max - product[i].min);
        const std::to_chars_result written =
            std::to_chars(number, number + sizeof number, value, std::chars_format::general, 9);
        state += std::to_string(i + 1) + " " + std::string(number, written.ptr) + "\n";
    }
    return state;
}
} // namespace

TEST_F(PluginParameters, NamesAreGroupAndName)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    const char* const names[] = {"Master: Volume", "Keyboard: Octave", "Keyboard: Velocity Curve",
                                 "Keyboard: Hold Pedal"};
    for (int32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(plugin->getParameterName(i), names[i]);
        EXPECT_TRUE(plugin->canBeAutomated(i)) << i;
        EXPECT_EQ(plugin->getParameterLabel(i), "");
    }
    EXPECT_EQ(plugin->getParameterProperties(1)->label, std::string("Octave"));
    EXPECT_EQ(plugin->getParameterProperties(1)->flags, 0);

    for (int32_t outside : {4, 5, -1})
    {
        EXPECT_EQ(plugin->getParameterName(outside), "") << outside;
        EXPECT_EQ(plugin->getParameterDisplay(outside), "") << outside;
        EXPECT_FALSE(plugin->canBeAutomated(outside)) << outside;
        EXPECT_FALSE(plugin->getParameterProperties(outside).has_value()) << outside;
        EXPECT_EQ(plugin->getParameter(outside), 0.0f) << outside;
        plugin->setParameter(outside, 0.5f);
    }
}

TEST_F(PluginParameters, StartValuesAreTheScriptsDefaultsInNormalisedForm)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    EXPECT_FLOAT_EQ(plugin->getParameter(0), 100.0f / 127.0f);
    EXPECT_FLOAT_EQ(plugin->getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(plugin->getParameter(2), 0.5f);
    EXPECT_FLOAT_EQ(plugin->getParameter(3), 1.0f);
    EXPECT_EQ(plugin->getParameterDisplay(1), "0.000000");
}

TEST_F(PluginParameters, TheHostReadsBackExactlyWhatItSet)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    struct Case
    {
        int32_t index;
        float normalised;
        float readBack;
        const char* display;
    };
    for (const Case& c :
         {Case{0, 0.25f, 0.25f, "0.250000"}, Case{1, 1.0f / 3.0f, 1.0f / 3.0f, "-1.00000"},
          Case{1, 1.0f, 1.0f, "3.000000"}, Case{2, 1.7f, 1.0f, "2.000000"}, Case{2, -0.2f, 0.0f, "0.000000"}})
    {
        plugin->setParameter(c.index, c.normalised);
        EXPECT_EQ(plugin->getParameter(c.index), c.readBack) << c.index << " " << c.normalised;
        EXPECT_EQ(plugin->getParameterDisplay(c.index), c.display) << c.index << " " << c.normalised;
    }
    // A NaN is no value: the parameter keeps what it had.
    plugin->setParameter(2, std::nanf(""));
    EXPECT_EQ(plugin->getParameter(2), 0.0f);
    // Setting never echoes back as automation.
    EXPECT_TRUE(host.automationCalls().empty());
}

TEST_F(PluginParameters, IndexedParametersShowTheirLabels)
{
    scripts.write("tarnwell_tw3_params.lua", labelledParameters);
    std::unique_ptr<HostedPlugin> plugin = start();
    EXPECT_EQ(plugin->getParameterName(2), "Pedal: Sustain");
    EXPECT_EQ(plugin->getParameterDisplay(2), "Off");
    plugin->setParameter(2, 0.5f);
    EXPECT_EQ(plugin->getParameterDisplay(2), "On");
    plugin->setParameter(2, 1.0f);
    // Cut to the eight characters a display holds, and terminated.
    EXPECT_EQ(plugin->getParameterDisplay(2), "Sostenut");
    EXPECT_EQ(plugin->getParameterDisplay(3), "On");

    // Exactly two labels make a switch; three do not.
    EXPECT_EQ(plugin->getParameterProperties(3)->flags, kVstParameterIsSwitch);
    EXPECT_EQ(plugin->getParameterProperties(3)->label, std::string("Hold"));
    EXPECT_EQ(plugin->getParameterProperties(2)->flags, 0);
    EXPECT_TRUE(plugin->canBeAutomated(2));
    EXPECT_FALSE(plugin->canBeAutomated(3));
}

// A restored value is held to the range first: below it, the first label shows. The switch's range here
// reaches past its two labels, so a value can lie where no label is.
TEST_F(PluginParameters, AStoredValueWithoutALabelShowsNothing)
{
    std::string definitions = labelledParameters;
    const std::string hold = "min = 1, max = 2, default = 2, labels = { 'Off', 'On' }";
    definitions.replace(definitions.find(hold), hold.size(),
                        "min = 1, max = 3, default = 2, labels = { 'Off', 'On' }");
    scripts.write("tarnwell_tw3_params.lua", definitions);
    std::unique_ptr<HostedPlugin> plugin = start();
    struct Case
    {
        const char* value;
        const char* shown;
    };
    for (const Case& c : {Case{"0", "Off"}, Case{"3", ""}, Case{"2.5", "On"}})
    {
        const std::string state = std::string("TW3-STATE 1\n4 ") + c.value + "\n";
        ASSERT_EQ(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())),
                  static_cast<VstIntPtr>(state.size()));
        EXPECT_EQ(plugin->getParameterDisplay(3), c.shown) << c.value;
    }
}

TEST_F(PluginParameters, AValueTheScriptsChangeReachesTheHostWhenItAsks)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    plugin->setParameter(1, 0.25f);
    const std::string state = "TW3-STATE 1\n2 1.5\n";
    ASSERT_GT(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())), 0);
    EXPECT_FLOAT_EQ(plugin->getParameter(1), 0.75f);
    EXPECT_EQ(plugin->getParameterDisplay(1), "1.500000");
    EXPECT_TRUE(host.automationCalls().empty());
}

// A host may set, read and save from its other threads while its audio thread renders.
TEST_F(PluginParameters, HostThreadsMeetTheAudioThreadSafely)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    plugin->sendMidi({{0, 0x90, 60, 100}});
    std::atomic<bool> rendering{true};
    std::thread audio(
        [&]
        {
            StereoBuffer out(512);
            for (int block = 0; block < 200; ++block)
                plugin->processReplacing(nullptr, out.pointers(), 512);
            rendering = false;
        });
    std::thread chunks(
        [&]
        {
            while (rendering)
                plugin->getChunk();
        });
    for (int round = 0; rendering; ++round)
    {
        const float value = static_cast<float>(round % 11) / 10.0f;
        plugin->setParameter(round % 4, value);
        plugin->getParameter((round + 1) % 4);
        plugin->getParameterDisplay(round % 4);
    }
    audio.join();
    chunks.join();
    plugin->setParameter(0, 0.3f);
    EXPECT_EQ(plugin->getParameter(0), 0.3f);
}

// Hosts write back what they read (automation in write or touch mode, a generic panel's sliders): that leaves
// every value, its display, the saved state and the sound as they were, however often it happens. A twin
// instance that is never written back to plays what the sound must stay.
TEST_F(ProductParameters, WritingBackTheValueReadChangesNothing)
{
    const ProductParameterScripts product;
    const std::vector<HostMidiMessage> chord = {
        {0, 0x90, 45, 110}, {0, 0x90, 64, 90}, {6000, 0x80, 45, 0}, {6000, 0x80, 64, 0}};
    // The defaults (no place), then the range's places as a saved state gives them.
    for (double place : {-1.0, 0.0, 0.05, 0.23, 0.41, 0.59, 0.77, 0.95, 1.0})
    {
        SCOPED_TRACE(place < 0.0 ? std::string("defaults") : "place " + std::to_string(place));
        std::unique_ptr<HostedPlugin> plugin = start();
        std::unique_ptr<HostedPlugin> twin = start();
        ASSERT_EQ(plugin->effect()->numParams, product.count());
        if (place >= 0.0)
        {
            const std::string state = state_at_place_of_range(product, place);
            ASSERT_GT(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())), 0);
            ASSERT_GT(twin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())), 0);
        }
        const HostReading before = read_host_view(*plugin);
        for (int round = 1; round <= 1000; ++round)
        {
            for (int32_t i = 0; i < product.count(); ++i)
                plugin->setParameter(i, plugin->getParameter(i));
            if (round != 1 && round != 1000)
                continue;
            const HostReading after = read_host_view(*plugin);
            for (int32_t i = 0; i < product.count(); ++i)
            {
                EXPECT_EQ(after.normalised[static_cast<size_t>(i)], before.normalised[static_cast<size_t>(i)])
                    << product[i].name << " after " << round;
                EXPECT_EQ(after.displays[static_cast<size_t>(i)], before.displays[static_cast<size_t>(i)])
                    << product[i].name << " after " << round;
            }
            EXPECT_EQ(after.state, before.state) << "after " << round;
        }
        const AudioChannels written = BlockRenderer(*plugin, 512).render(9000, chord);
        const AudioChannels kept = BlockRenderer(*twin, 512).render(9000, chord);
        float moved = 0.0f;
        for (size_t channel = 0; channel < kept.size(); ++channel)
            for (size_t n = 0; n < kept[channel].size(); ++n)
                moved = std::max(moved, std::abs(written[channel][n] - kept[channel][n]));
        EXPECT_EQ(moved, 0.0f);
    }
}

// What the host wrote it reads back while that state lasts; a restored state is read as a new instance reads
// it, whatever the host wrote before, even where the restore brings back the stored value of that write.
// Octave takes 0.978 to its nearest step, +3, which a new instance reads as (3 - -3) / 6 = 1. Every other
// parameter is written too, and read after restoring a state saved then: the fault shows wherever the
// curve's way back does not land on the value written.
TEST_F(ProductParameters, AStateRestoredIsReadAsANewInstanceReadsItWhateverTheHostWroteBefore)
{
    const ProductParameterScripts product;
    const int octave = product.indexOf("Octave");
    ASSERT_GE(octave, 0);
    const auto octave_state = [&](const char* number)
    { return chunk_of("TW3-STATE 1\n" + std::to_string(octave + 1) + " " + number + "\n"); };
    const float written = 0.978f;
    // The states restored after the write, in order: through another value, straight back, and the long way.
    const std::vector<std::vector<const char*>> restores = {{"0", "3"}, {"3"}, {"-3", "0", "3"}};
    for (const bool standIn : {false, true})
    {
        SCOPED_TRACE(standIn ? "standing in" : "working");
        std::unique_ptr<HostedPlugin> fresh = startKind(standIn);
        ASSERT_TRUE(fresh);
        const std::vector<uint8_t> top = octave_state("3");
        ASSERT_EQ(fresh->setChunk(top), static_cast<VstIntPtr>(top.size()));
        EXPECT_EQ(fresh->getParameter(octave), 1.0f);
        for (const std::vector<const char*>& octaves : restores)
        {
            SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(octaves.begin(), octaves.end())));
            std::unique_ptr<HostedPlugin> plugin = startKind(standIn);
            ASSERT_TRUE(plugin);
            plugin->setParameter(octave, written);
            ASSERT_EQ(plugin->getParameterDisplay(octave), "3.000000");
            ASSERT_EQ(plugin->getParameter(octave), written);
            for (const char* number : octaves)
                ASSERT_GT(plugin->setChunk(octave_state(number)), 0);
            EXPECT_EQ(plugin->getParameter(octave), fresh->getParameter(octave));
            EXPECT_EQ(plugin->getParameterDisplay(octave), "3.000000");
        }

        // Every parameter at once, through a state the host saved after writing and restores after another.
        std::unique_ptr<HostedPlugin> plugin = startKind(standIn);
        ASSERT_TRUE(plugin);
        const std::vector<uint8_t> defaults = plugin->getChunk();
        for (int32_t i = 0; i < plugin->effect()->numParams; ++i)
            plugin->setParameter(i, written);
        const std::vector<uint8_t> saved = plugin->getChunk();
        ASSERT_GT(plugin->setChunk(defaults), 0);
        ASSERT_GT(plugin->setChunk(saved), 0);
        std::unique_ptr<HostedPlugin> restored = startKind(standIn);
        ASSERT_TRUE(restored);
        ASSERT_GT(restored->setChunk(saved), 0);
        const std::vector<float> expected = readings_of(*restored);
        const std::vector<float> readings = readings_of(*plugin);
        int showing = 0;
        for (int32_t i = 0; i < plugin->effect()->numParams; ++i)
        {
            EXPECT_EQ(readings[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << product[i].name;
            showing += expected[static_cast<size_t>(i)] != written;
        }
        EXPECT_GT(showing, 1) << "parameters whose written value is not how a new instance reads it";
    }
}

// A chunk the instance refuses changes no value: the host still reads what it wrote, and writing it back
// leaves the value.
TEST_F(ProductParameters, AChunkRefusedKeepsWhatTheHostWrote)
{
    const ProductParameterScripts product;
    const int octave = product.indexOf("Octave");
    ASSERT_GE(octave, 0);
    std::unique_ptr<HostedPlugin> plugin = start();
    plugin->setParameter(octave, 0.978f);
    const std::vector<uint8_t> saved = plugin->getChunk();
    for (const std::string& refused : {std::string("TW3-STATE 1\n2 3"), std::string("not a state\n")})
        EXPECT_EQ(plugin->setChunk(chunk_of(refused)), 0) << refused;
    EXPECT_EQ(plugin->getParameter(octave), 0.978f);
    plugin->setParameter(octave, plugin->getParameter(octave));
    EXPECT_EQ(plugin->getChunk(), saved);
}

// A host writes values, writes back what it reads and restores states, its own saved ones among them so that
// stored values it wrote come back; a twin gets the same writes and restores and is never written back to,
// and a third instance gets the restores alone. After every step every parameter reads the same on the first
// two, after a restore on all three, and the first two save the same state. Within a step of several
// restores only the first instance reads and writes back between them, as a host refreshing its view does.
TEST_F(ProductParameters, WhatTheHostReadsDependsOnTheStateAndItsOwnLastWriteAlone)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    std::unique_ptr<HostedPlugin> twin = start();
    std::unique_ptr<HostedPlugin> fresh = start();
    ASSERT_TRUE(plugin && twin && fresh);
    const ProductParameterScripts product;
    const int32_t count = plugin->effect()->numParams;
    ASSERT_EQ(count, product.count());
    std::vector<std::vector<uint8_t>> states = {fresh->getChunk(),
                                                chunk_of(state_at_place_of_range(product, 0.5))};
    const size_t firstStates = states.size();
    const size_t savedStates = 10;
    std::mt19937 random(101);
    const auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
    // Host values: anywhere in 0..1 (most are not what the stored value they make reads as), the ends, and
    // a value short of the top step.
    const auto host_value = [&]
    {
        const uint32_t kind = pick(8);
        if (kind == 0)
            return 0.978f;
        if (kind == 1)
            return pick(2) ? 1.0f : 0.0f;
        return static_cast<float>(pick(1000001)) / 1000000.0f;
    };
    const auto write_back = [&]
    {
        for (int32_t i = 0; i < count; ++i)
            plugin->setParameter(i, plugin->getParameter(i));
    };
    long compared = 0;
    long fromTwin = 0;
    std::vector<std::string> differences;
    const auto compare = [&](HostedPlugin& other, const char* name, int step)
    {
        for (int32_t i = 0; i < count; ++i, ++compared)
        {
            const float read = plugin->getParameter(i);
            const float otherRead = other.getParameter(i);
            if (read == otherRead)
                continue;
            fromTwin += &other == twin.get();
            differences.push_back("step " + std::to_string(step) + ", " + product[i].name + ": " +
                                  testing::PrintToString(read) + " here, " +
                                  testing::PrintToString(otherRead) + " on the " + name);
        }
    };
    for (int step = 1; step <= 600; ++step)
    {
        const uint32_t kind = pick(3);
        if (kind == 0)
        {
            for (uint32_t n = 1 + pick(4); n > 0; --n)
            {
                const auto i = static_cast<int32_t>(pick(static_cast<uint32_t>(count)));
                const float value = host_value();
                plugin->setParameter(i, value);
                twin->setParameter(i, value);
            }
            if (states.size() == firstStates + savedStates)
                states.erase(states.begin() + static_cast<std::ptrdiff_t>(firstStates));
            states.push_back(twin->getChunk());
        }
        else if (kind == 1)
            write_back();
        else
        {
            for (uint32_t n = 1 + pick(3); n > 0; --n)
            {
                const std::vector<uint8_t>& state = states[pick(static_cast<uint32_t>(states.size()))];
                for (HostedPlugin* instance : {plugin.get(), twin.get(), fresh.get()})
                    ASSERT_EQ(instance->setChunk(state), static_cast<VstIntPtr>(state.size()))
                        << "step " << step;
                if (n > 1)
                    write_back();
            }
            compare(*fresh, "instance given only the restores", step);
        }
        compare(*twin, "twin", step);
        ASSERT_EQ(plugin->getChunk(), twin->getChunk()) << "step " << step;
    }
    std::string first;
    for (size_t k = 0; k < std::min<size_t>(differences.size(), 8); ++k)
        first += "\n" + differences[k];
    EXPECT_TRUE(differences.empty()) << differences.size() << " of " << compared << " readings differ, "
                                     << fromTwin << " of them from the twin's:" << first;
}

namespace
{
// A busy wait of `steps` loop steps, to hold one of two racing threads a little behind the other.
void hold_back_steps(int steps)
{
    for (volatile int step = 0; step < steps; step = step + 1)
    {
    }
}
} // namespace

// Two host threads on one parameter, released together every round: one writes Cutoff while the other
// restores a state that names it, or writes it too. However their steps interleave, the host then reads the
// converter's answer for the stored value, or its own write while the stored value is the one that write
// made, never another call's host value beside it; and a racing host value written again stores what it
// stands for, so no write is lost to the race. The displays tell the stored values apart.
TEST_F(ProductParameters, AWriteRacingARestoreOrAnotherWriteIsPairedWithTheValueItStored)
{
    const ProductParameterScripts product;
    const int cutoff = product.indexOf("Cutoff");
    ASSERT_GE(cutoff, 0);
    // Host values: where each round starts, the write raced, and the other thread's write; and a restored
    // value none of them makes.
    const float settled = 0.5f;
    const float written = 0.3f;
    const float otherWritten = 0.7f;
    const double restoredValue = 8000.0;
    const std::vector<uint8_t> restore = chunk_of("TW3-STATE 1\n" + std::to_string(cutoff + 1) + " 8000\n");
    // A stored value the race may leave: its display, the converter's answer for it, and the host value of
    // the write that stores it (NaN for the restored one).
    struct Outcome
    {
        std::string display;
        float answer;
        float hostValue;
    };
    struct Race
    {
        const char* name;
        bool restores;
    };
    constexpr int rounds = 20000;
    for (const Race& race : {Race{"against a restore", true}, Race{"against another write", false}})
    {
        SCOPED_TRACE(race.name);
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        // Each outcome as one thread alone leaves it.
        const auto outcome_of_write = [&](float hostValue)
        {
            plugin->setParameter(cutoff, hostValue);
            const auto stored = static_cast<float>(product.fromNormal(cutoff, hostValue));
            return Outcome{plugin->getParameterDisplay(cutoff), product.toNormal(cutoff, stored), hostValue};
        };
        std::vector<Outcome> outcomes = {outcome_of_write(written)};
        if (race.restores)
        {
            ASSERT_EQ(plugin->setChunk(restore), static_cast<VstIntPtr>(restore.size()));
            outcomes.push_back({plugin->getParameterDisplay(cutoff), product.toNormal(cutoff, restoredValue),
                                std::nanf("")});
            EXPECT_EQ(plugin->getParameter(cutoff), outcomes.back().answer);
        }
        else
            outcomes.push_back(outcome_of_write(otherWritten));
        const std::string settledDisplay = outcome_of_write(settled).display;
        ASSERT_NE(outcomes[0].display, outcomes[1].display);
        ASSERT_NE(settledDisplay, outcomes[0].display);
        ASSERT_NE(settledDisplay, outcomes[1].display);
        ASSERT_NE(outcomes[1].answer, written);

        std::atomic<int> released{0};
        std::atomic<int> finished{0};
        int refused = 0;
        std::thread other(
            [&]
            {
                for (int round = 1; round <= rounds; ++round)
                {
                    while (released.load(std::memory_order_acquire) != round)
                        std::this_thread::yield();
                    if (race.restores)
                        refused += plugin->setChunk(restore) != static_cast<VstIntPtr>(restore.size());
                    else
                        plugin->setParameter(cutoff, otherWritten);
                    finished.store(round, std::memory_order_release);
                }
            });
        int torn = 0;
        int lost = 0;
        int unknown = 0;
        std::vector<int> left(outcomes.size());
        std::string examples;
        // The write's start follows the race, so that the two calls keep meeting however long either takes
        // here: held back more after a round the other call's value was left, less after one the write's was
        // (at most some hundred microseconds).
        int holdBack = 0;
        for (int round = 1; round <= rounds; ++round)
        {
            plugin->setParameter(cutoff, settled);
            released.store(round, std::memory_order_release);
            hold_back_steps(holdBack);
            plugin->setParameter(cutoff, written);
            while (finished.load(std::memory_order_acquire) != round)
                std::this_thread::yield();
            const std::string shown = plugin->getParameterDisplay(cutoff);
            const float read = plugin->getParameter(cutoff);
            const auto found = std::find_if(outcomes.begin(), outcomes.end(),
                                            [&](const Outcome& outcome) { return outcome.display == shown; });
            const bool allowed =
                found != outcomes.end() && (read == found->answer || read == found->hostValue);
            if (found == outcomes.end())
                ++unknown;
            else
            {
                const auto which = static_cast<size_t>(found - outcomes.begin());
                ++left[which];
                torn += !allowed;
                holdBack = std::clamp(holdBack + (which == 0 ? -1 : 1) * (1 + holdBack / 8), 0, 1 << 18);
            }
            if (!allowed && examples.size() < 400)
                examples += "\n  round " + std::to_string(round) + ": " + testing::PrintToString(read) +
                            " read while " + shown + " is stored";
            // Every racing write, written again, stores its own value: first the one the host reads, as a
            // host writing back what it read does.
            std::vector<const Outcome*> writes;
            for (const Outcome& outcome : outcomes)
                if (outcome.hostValue == outcome.hostValue)
                    writes.insert(outcome.hostValue == read ? writes.begin() : writes.end(), &outcome);
            for (const Outcome* write : writes)
            {
                plugin->setParameter(cutoff, write->hostValue);
                lost += plugin->getParameterDisplay(cutoff) != write->display;
            }
        }
        other.join();
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(unknown, 0);
        EXPECT_EQ(torn, 0) << "of " << rounds << " rounds:" << examples;
        EXPECT_EQ(lost, 0) << "of " << rounds << " rounds";
        std::printf("Cutoff written %s, %d rounds: the write's value left %d times, the other call's %d; "
                    "read beside another call's value %d, writes lost %d\n",
                    race.name, rounds, left[0], left[1], torn, lost);
    }
}
