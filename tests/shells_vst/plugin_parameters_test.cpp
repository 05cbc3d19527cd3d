// Host parameters of the built library: names, normalised values through the converter script, displays,
// labels and properties, and what reaches the host as automation.

#include "plugin_fixture.h"

#include <atomic>
#include <thread>

using PluginParameters = PluginWithTestScripts;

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
