// An instance whose scripts cannot start, as a host sees it: the same parameters as a working instance, the
// chunk it was given back byte for byte, the values that chunk names, and a session saved meanwhile that
// plays as before once the install is mended. Every expectation is what a working instance of the same
// install, running the real scripts, answers for the same calls.

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "decimal_comma_locale.h"
#include "plugin_fixture.h"

namespace
{
// How an install is broken: a script written over, or (without a script) its whole folder gone.
struct Breakage
{
    const char* name;
    const char* script;
    const char* text;
};

const Breakage breakages[] = {
    {"the scripts folder gone", nullptr, nullptr},
    {"a controller script that does not compile", "synth_controller.lua", "callbacks = {\n"},
    {"a parameter script that does not compile", "tarnwell_tw3_params.lua", "return { parameters = {\n"},
    {"a graph script that does not compile", "tarnwell_tw3_graph.lua",
     "local graph = {}\n\nreturn graph graph\n"},
    {"a graph script that fails while it builds", "tarnwell_tw3_graph.lua",
     "return { createLuaSynth = function(graph)\n  error('no voice here')\nend }\n"},
    {"a converter script that does not compile", "parameter_converter.lua", "local = 1\n"},
};

// Every bit of the value, in any locale.
std::string exact(float value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::hex).ptr);
}

// Everything a host may ask of the instance's parameters, one line each.
std::vector<std::string> host_view(HostedPlugin& plugin)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
    {
        std::string line = plugin.getParameterName(i) + " | " + plugin.getParameterDisplay(i) + " | " +
                           exact(plugin.getParameter(i)) + " | automatable " +
                           std::to_string(plugin.canBeAutomated(i));
        if (const std::optional<VstParameterProperties> properties = plugin.getParameterProperties(i))
            line += " | " + std::string(properties->label) + " flags " + std::to_string(properties->flags);
        char displayName[64] = {};
        if (plugin.vendorSpecific(kVendorRequestParameterDisplayName, i, displayName, sizeof displayName) !=
            0)
            line += " | " + std::string(displayName);
        lines.push_back(line);
    }
    return lines;
}

std::vector<float> values_of(HostedPlugin& plugin)
{
    std::vector<float> values;
    for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
        values.push_back(plugin.getParameter(i));
    return values;
}

std::vector<std::string> displays_of(HostedPlugin& plugin)
{
    std::vector<std::string> displays;
    for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
        displays.push_back(plugin.getParameterDisplay(i));
    return displays;
}

std::vector<uint8_t> bytes_of(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Host values across every curve, step and choice, the ends and beyond them.
const float hostValues[] = {0.0f, 1.0f, 0.5f, 0.1f, 0.2537f, 0.73f, 0.999f, 1e-6f, -0.5f, 1.5f};

// Settings a host may make: each parameter at a value of the table, shifted so neighbours differ.
void make_settings(HostedPlugin& plugin, size_t shift)
{
    const size_t count = sizeof hostValues / sizeof hostValues[0];
    for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
        plugin.setParameter(i, hostValues[(static_cast<size_t>(i) + shift) % count]);
}
} // namespace

class PluginBrokenInstall : public PluginTest
{
protected:
    // An instance started while the install is broken as `how` says, the install mended again once it runs;
    // what it said on standard error is kept in `said`.
    std::unique_ptr<HostedPlugin> startBroken(const Breakage& how)
    {
        const std::string folder = scripts.folder();
        const std::string away = folder + " away";
        std::string kept;
        if (how.script)
        {
            kept = scripts.read(how.script);
            scripts.write(how.script, how.text);
        }
        else
            std::filesystem::rename(folder, away);
        testing::internal::CaptureStderr();
        std::unique_ptr<HostedPlugin> plugin = start();
        said = testing::internal::GetCapturedStderr();
        if (how.script)
            scripts.write(how.script, kept);
        else
            std::filesystem::rename(away, folder);
        return plugin;
    }

    std::string said;
};

TEST_F(PluginBrokenInstall, TheHostSeesTheParametersOfAWorkingInstanceAtTheirDefaults)
{
    std::unique_ptr<HostedPlugin> working = start();
    ASSERT_TRUE(working);
    ASSERT_GT(working->effect()->numParams, 0);
    for (const Breakage& how : breakages)
    {
        SCOPED_TRACE(how.name);
        std::unique_ptr<HostedPlugin> broken = startBroken(how);
        ASSERT_TRUE(broken);
        EXPECT_NE(said, "");
        EXPECT_EQ(broken->effect()->numParams, working->effect()->numParams);
        EXPECT_EQ(host_view(*broken), host_view(*working));
        // Before the host gives a chunk, the state the controller script would save of the same values.
        EXPECT_EQ(broken->getChunk(), working->getChunk());
    }
}

// What the host sets it reads back, shows and saves as a working instance does, through every curve, step and
// choice.
TEST_F(PluginBrokenInstall, TheHostsSettingsAreReadBackShownAndSavedAsAWorkingInstanceDoes)
{
    std::unique_ptr<HostedPlugin> working = start();
    std::unique_ptr<HostedPlugin> broken = startBroken(breakages[0]);
    ASSERT_TRUE(working && broken);
    for (size_t shift = 0; shift < sizeof hostValues / sizeof hostValues[0]; ++shift)
    {
        SCOPED_TRACE(shift);
        make_settings(*working, shift);
        make_settings(*broken, shift);
        EXPECT_EQ(host_view(*broken), host_view(*working));
        EXPECT_EQ(broken->getChunk(), working->getChunk());
    }
    broken->setParameter(0, std::nanf(""));
    working->setParameter(0, std::nanf(""));
    EXPECT_EQ(host_view(*broken), host_view(*working));
}

// Each text in turn, taken by one instance of each kind: the broken one keeps every chunk as it came and
// shows the values the working one restores, which keeps what it had for a text it refuses.
TEST_F(PluginBrokenInstall, AGivenChunkIsKeptByteForByteAndShowsTheValuesItNames)
{
    const char binary[] = "TW3-STATE 1\n1 0.5\n\0\xff\x01\n";
    const std::string states[] = {
        "TW3-STATE 1\n1 0.25\n6 440\n8 1.5\n",
        // Choices, whose states count from 0 or from 1.
        "TW3-STATE 1\n4 0\n5 2\n16 7\n",
        // Beyond the ranges and between the steps.
        "TW3-STATE 1\n6 1e5\n7 -3\n2 2.6\n4 -1\n5 9\n16 0\n",
        // Numbers in every form a state may hold them, a blank line, indices that name nothing.
        "TW3-STATE 1\n\n12 +.01\n13 5.\n9 2E-1\n11 0.0000000001e+8\n0 0.5\n18 1\n007 0.5\n"
        "99999999999999999999999 3\n",
        "TW3-STATE 1\n1 0.5\n1 0.125\n",
        "TW3-STATE 1\n10 1e-320\n17 -0\n",
        // Texts that are no state: the values stay.
        "TW3-STATE 1\n3 0.5",
        "TW3-STATE 2\n1 0.5\n",
        "TW3-STATE 1\n1 0.5\n2 x\n",
        "TW3-STATE 1\n1 1e999\n",
        "TW3-STATE 1\n1 0.5\r\n",
        "TW3-STATE 1\n 1 0.5\n",
        "TW3-STATE 1\n1  0.5\n",
        "TW3-STATE 1\n1 1.2.3\n",
        "TW3-STATE 1\n1 -\n",
        "TW3-STATE 1\n1 e5\n",
        "TW3-STATE 1\n1 +-1\n",
        "\nTW3-STATE 1\n1 0.5\n",
        std::string(binary, sizeof binary - 1),
        "TW3-STATE 1\n1 0.75\n",
    };
    std::unique_ptr<HostedPlugin> working = start();
    std::unique_ptr<HostedPlugin> broken = startBroken(breakages[1]);
    ASSERT_TRUE(working && broken);
    for (const std::string& state : states)
    {
        SCOPED_TRACE(state);
        const auto size = static_cast<VstIntPtr>(state.size());
        EXPECT_EQ(broken->setChunk(state.data(), size), size);
        working->setChunk(state.data(), size);
        EXPECT_EQ(broken->getChunk(), bytes_of(state));
        EXPECT_EQ(broken->getChunk(true), bytes_of(state));
        EXPECT_EQ(host_view(*broken), host_view(*working));
    }
    // What no host gives changes nothing.
    EXPECT_EQ(broken->setChunk(nullptr, 10), 0);
    EXPECT_EQ(broken->setChunk(states[0].data(), 0), 0);
    EXPECT_EQ(broken->getChunk(), bytes_of(states[std::size(states) - 1]));
}

TEST_F(PluginBrokenInstall, AStateIsReadWithAPointWhateverTheProcessLocale)
{
    std::unique_ptr<HostedPlugin> working = start();
    std::unique_ptr<HostedPlugin> broken = startBroken(breakages[0]);
    ASSERT_TRUE(working && broken);
    const std::string state = "TW3-STATE 1\n1 0.25\n6 1234.5\n";
    working->setChunk(state.data(), static_cast<VstIntPtr>(state.size()));
    const std::vector<std::string> expected = host_view(*working);
    const DecimalCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "no decimal-comma locale could be made";
    broken->setChunk(state.data(), static_cast<VstIntPtr>(state.size()));
    EXPECT_EQ(host_view(*broken), expected);
    // And a value the host changes is written with a point.
    broken->setParameter(0, 0.75f);
    EXPECT_EQ(broken->getChunk(), bytes_of("TW3-STATE 1\n1 0.75\n6 1234.5\n"));
}

// A session saved while the install was broken: the chunk of working instance A, given to broken instance B
// and saved again, restores in working instance C the very state A had, as A's own chunk restores it; once
// automation has moved B's values, B saves what a working instance saves after the same restore and moves,
// and C restores the values B shows.
TEST_F(PluginBrokenInstall, ASessionSavedWhileBrokenPlaysAsBeforeOnceMended)
{
    for (const Breakage& how : breakages)
    {
        SCOPED_TRACE(how.name);
        std::unique_ptr<HostedPlugin> a = start();
        ASSERT_TRUE(a);
        make_settings(*a, 3);
        const std::vector<uint8_t> saved = a->getChunk();
        ASSERT_FALSE(saved.empty());

        std::unique_ptr<HostedPlugin> b = startBroken(how);
        ASSERT_TRUE(b);
        ASSERT_EQ(b->setChunk(saved), static_cast<VstIntPtr>(saved.size()));
        const std::vector<float> shownWhileBroken = values_of(*b);
        const std::vector<uint8_t> savedWhileBroken = b->getChunk();
        EXPECT_EQ(savedWhileBroken, saved);

        std::unique_ptr<HostedPlugin> c = start();
        std::unique_ptr<HostedPlugin> restoredDirectly = start();
        ASSERT_TRUE(c && restoredDirectly);
        ASSERT_EQ(c->setChunk(savedWhileBroken), static_cast<VstIntPtr>(saved.size()));
        restoredDirectly->setChunk(saved);
        EXPECT_EQ(c->getChunk(), saved);
        EXPECT_EQ(displays_of(*c), displays_of(*a));
        EXPECT_EQ(host_view(*c), host_view(*restoredDirectly));
        EXPECT_EQ(values_of(*c), shownWhileBroken);

        make_settings(*b, 5);
        make_settings(*restoredDirectly, 5);
        const std::vector<uint8_t> automated = b->getChunk();
        EXPECT_EQ(automated, restoredDirectly->getChunk());
        ASSERT_EQ(c->setChunk(automated), static_cast<VstIntPtr>(automated.size()));
        EXPECT_EQ(displays_of(*c), displays_of(*b));
    }
}

namespace
{
// A host's changes after it gave a chunk: each sets parameter `index` (from 0) to the host value `to`.
struct HostChange
{
    int32_t index;
    float to;
};

// A chunk given to an instance whose scripts did not start, the host's changes after it, and the chunk the
// instance then gives back: null for the state a working instance saves after the same restore and changes.
struct ChangedChunk
{
    const char* given;
    std::vector<HostChange> changes;
    const char* expected;
};

const ChangedChunk changedChunks[] = {
    // Volume (1) 0..1 straight, so its host value is its value.
    {"TW3-STATE 1\n1 0.5\n10 0.7\n", {{0, 0.25f}}, "TW3-STATE 1\n1 0.25\n10 0.7\n"},
    // Cutoff (6) 30..20000 Hz, exponential: 30 * (20000 / 30)^0.9f Hz (0.9f = 0.899999976), nine digits of
    // the float.
    {"TW3-STATE 1\n6 440\n", {{5, 0.9f}}, "TW3-STATE 1\n6 10438.5234\n"},
    // The host's own forms stay: a blank line, indices that name nothing or carry zeros, a parameter named
    // twice (the later line is the one a restore keeps). Resonance (7) 0.5..20 straight: 0.5 -> 10.25.
    {"TW3-STATE 1\n\n0 0.5\n007 +.5\n1 0.5\n99999999999999999999999 3\n1 0.125\n",
     {{0, 0.25f}, {6, 0.5f}},
     "TW3-STATE 1\n\n0 0.5\n007 10.25\n1 0.5\n99999999999999999999999 3\n1 0.25\n"},
    // Parameters the chunk does not name are added after it, in their order: Octave (2) -3..3 at 1 is 3,
    // Hold Pedal (4) at 0 is Off, saved as 0 (its states count from 0); Mix (17) 0..1 at 0.5.
    {"TW3-STATE 1\n10 0.5\n", {{16, 0.5f}, {3, 0.0f}, {1, 1.0f}}, "TW3-STATE 1\n10 0.5\n2 3\n4 0\n17 0.5\n"},
    // Choices: Hold Pedal (4) at 1 is On, 1, and Voice Mode (5) at 0 is Highest, 0, both counted from 0;
    // Type (16) at 0 is its first, 1.
    {"TW3-STATE 1\n4 0\n5 2\n16 7\n", {{3, 1.0f}, {4, 0.0f}, {15, 0.0f}}, "TW3-STATE 1\n4 1\n5 0\n16 1\n"},
    // Changed and changed back: the bytes as given, even a number beyond the range that restores as the
    // range's end.
    {"TW3-STATE 1\n6 1e5\n1 0.5\n",
     {{5, 0.3f}, {0, 0.9f}, {5, 1.0f}, {0, 0.5f}},
     "TW3-STATE 1\n6 1e5\n1 0.5\n"},
    // A chunk that is no state is kept as it came until a value changes; then the chunk is what a working
    // instance, which refused it, saves after the same changes.
    {"TW3-STATE 2\n1 0.5\n", {{0, 0.25f}, {5, 0.9f}}, nullptr},
};
} // namespace

// What the host changes after it gave a chunk is written into the chunk given back as a working instance
// writes it, the rest of the chunk as it came, and a working instance restoring that chunk shows the values
// the host set.
TEST_F(PluginBrokenInstall, TheHostsChangesAfterAChunkAreSavedInIt)
{
    std::unique_ptr<HostedPlugin> working = start();
    std::unique_ptr<HostedPlugin> broken = startBroken(breakages[0]);
    std::unique_ptr<HostedPlugin> reader = start();
    ASSERT_TRUE(working && broken && reader);
    const std::vector<uint8_t> defaults = working->getChunk();
    for (const ChangedChunk& change : changedChunks)
    {
        SCOPED_TRACE(change.given);
        for (HostedPlugin* plugin : {working.get(), broken.get(), reader.get()})
            ASSERT_EQ(plugin->setChunk(defaults), static_cast<VstIntPtr>(defaults.size()));
        const std::string given = change.given;
        ASSERT_EQ(broken->setChunk(given.data(), static_cast<VstIntPtr>(given.size())),
                  static_cast<VstIntPtr>(given.size()));
        working->setChunk(given.data(), static_cast<VstIntPtr>(given.size()));
        for (const HostChange& host : change.changes)
        {
            broken->setParameter(host.index, host.to);
            working->setParameter(host.index, host.to);
        }
        const std::vector<uint8_t> chunk = broken->getChunk();
        EXPECT_EQ(chunk, change.expected ? bytes_of(change.expected) : working->getChunk());
        EXPECT_EQ(broken->getChunk(true), chunk);
        EXPECT_EQ(host_view(*broken), host_view(*working));
        ASSERT_EQ(reader->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
        EXPECT_EQ(values_of(*reader), values_of(*working));
    }
}

// A host writes back what it read (automation in write or touch mode, a generic panel's sliders), once or a
// thousand times: nothing it can see changes, nor the state it saves. The values are the defaults, then ones
// a state names that a curve's way back from the host's float does not reach, or that lie between steps or
// labels.
TEST_F(PluginBrokenInstall, WritingBackTheValuesReadChangesNothing)
{
    std::unique_ptr<HostedPlugin> broken = startBroken(breakages[0]);
    ASSERT_TRUE(broken);
    const std::string states[] = {
        "", "TW3-STATE 1\n2 2.7\n5 1.82\n6 1028.5\n7 12.005\n8 2.30385\n13 9.5125\n16 10.84\n"};
    for (const std::string& state : states)
    {
        SCOPED_TRACE(state);
        if (!state.empty())
        {
            ASSERT_EQ(broken->setChunk(state.data(), static_cast<VstIntPtr>(state.size())),
                      static_cast<VstIntPtr>(state.size()));
        }
        const std::vector<std::string> view = host_view(*broken);
        const std::vector<uint8_t> saved = broken->getChunk();
        for (int round = 1; round <= 1000; ++round)
            for (int32_t i = 0; i < broken->effect()->numParams; ++i)
                broken->setParameter(i, broken->getParameter(i));
        EXPECT_EQ(host_view(*broken), view);
        const std::vector<uint8_t> savedAfter = broken->getChunk();
        EXPECT_EQ(std::string(savedAfter.begin(), savedAfter.end()), std::string(saved.begin(), saved.end()));
    }
}

// Both kinds of instance take a state of 64 MiB and refuse one byte more, the same state either way. The
// state names Cutoff (6) at 440 Hz behind 64 MiB of leading zeros.
TEST_F(PluginBrokenInstall, BothKindsTakeAChunkUpTo64MiBAndNoMore)
{
    constexpr size_t limit = size_t{64} << 20;
    const std::string header = "TW3-STATE 1\n";
    const std::string line = "6 440\n";
    std::string state = header + std::string(limit - header.size() - line.size(), '0') + line;
    ASSERT_EQ(state.size(), limit);
    std::unique_ptr<HostedPlugin> working = start();
    std::unique_ptr<HostedPlugin> broken = startBroken(breakages[0]);
    std::unique_ptr<HostedPlugin> cutoffAt440 = start();
    ASSERT_TRUE(working && broken && cutoffAt440);
    const std::string small = header + line;
    cutoffAt440->setChunk(small.data(), static_cast<VstIntPtr>(small.size()));

    EXPECT_EQ(working->setChunk(state.data(), static_cast<VstIntPtr>(limit)), static_cast<VstIntPtr>(limit));
    EXPECT_EQ(broken->setChunk(state.data(), static_cast<VstIntPtr>(limit)), static_cast<VstIntPtr>(limit));
    EXPECT_EQ(values_of(*working), values_of(*cutoffAt440));
    EXPECT_EQ(values_of(*broken), values_of(*cutoffAt440));

    // One zero more: a state that names the same, refused by both, which keep what they had.
    const std::string other = header + "4 1\n";
    working->setChunk(other.data(), static_cast<VstIntPtr>(other.size()));
    broken->setChunk(other.data(), static_cast<VstIntPtr>(other.size()));
    const std::vector<float> before = values_of(*working);
    state.insert(header.size(), "0");
    EXPECT_EQ(working->setChunk(state.data(), static_cast<VstIntPtr>(limit + 1)), 0);
    EXPECT_EQ(broken->setChunk(state.data(), static_cast<VstIntPtr>(limit + 1)), 0);
    EXPECT_EQ(values_of(*working), before);
    EXPECT_EQ(values_of(*broken), before);
    EXPECT_EQ(broken->getChunk(), bytes_of(other));

    // A change that would grow a kept state of the limit past it gives the state of the values instead, which
    // a working instance takes.
    state.erase(header.size(), 1);
    ASSERT_EQ(broken->setChunk(state.data(), static_cast<VstIntPtr>(limit)), static_cast<VstIntPtr>(limit));
    broken->setParameter(0, 0.25f);
    const std::vector<uint8_t> chunk = broken->getChunk();
    EXPECT_LE(chunk.size(), limit);
    ASSERT_EQ(working->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    EXPECT_EQ(values_of(*working), values_of(*broken));
}
