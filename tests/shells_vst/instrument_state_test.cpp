// The instrument's saved state as a host keeps it: the built plug-in with the product's own scripts, given
// state texts through setChunk and judged by what it shows and saves again.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"

#include <gmock/gmock.h>

#include <string>

using InstrumentState = PluginTest;

// A value beyond its parameter's range is held to the range's nearer end as the state is read, so the host
// shows a value the parameter can have and the next state saves that value rather than the damaged one.
// Choices saved counted from 0 are held to their first and last label.
TEST_F(InstrumentState, ARestoredValueIsHeldToItsParametersRange)
{
    const ProductParameterScripts product;
    struct Case
    {
        const char* name;
        const char* restored; // as the state text holds it
        const char* saved;    // as the next state holds it
        const char* shown;
    };
    const Case cases[] = {
        {"Volume", "1e30", "1", "1.000000"},
        {"Volume", "-0.5", "0", "0.000000"},
        {"Octave", "7", "3", "3.000000"},
        {"Octave", "-1e30", "-3", "-3.00000"},
        {"Velocity Curve", "3.4e38", "2", "2.000000"},
        {"Hold Pedal", "5", "1", "On"},
        {"Voice Mode", "-3", "0", "Highest"},
        {"Cutoff", "-1e30", "30", "30.00000"},
        {"Cutoff", "1e30", "20000", "20000.00"},
        {"Resonance", "0", "0.5", "0.500000"},
        {"Attack", "-2", "0.00499999989", "0.005000"},
        {"Release", "1e9", "10", "10.00000"},
        {"Sustain", "1.5", "1", "1.000000"},
        {"Filter Env Amount", "-8", "0", "0.000000"},
        {"Type", "99", "25", "Big Hall"},
        {"Type", "7", "7", "Dig Dly"},
        {"Mix", "1e30", "1", "1.000000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + c.restored);
        const int index = product.indexOf(c.name);
        ASSERT_GE(index, 0);
        const std::string place = std::to_string(index + 1);
        std::unique_ptr<HostedPlugin> plugin = start();
        const std::string state = "TW3-STATE 1\n" + place + " " + c.restored + "\n";
        ASSERT_EQ(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())),
                  static_cast<VstIntPtr>(state.size()));
        EXPECT_EQ(plugin->getParameterDisplay(index), c.shown);
        const float normal = plugin->getParameter(index);
        EXPECT_TRUE(normal >= 0.0f && normal <= 1.0f) << normal;
        const std::vector<uint8_t> chunk = plugin->getChunk();
        EXPECT_THAT(std::string(chunk.begin(), chunk.end()),
                    ::testing::HasSubstr("\n" + place + " " + c.saved + "\n"));
    }
}

// Values inside the range come back exactly as they were saved, the ends included.
TEST_F(InstrumentState, AValueInsideItsRangeIsRestoredAsSaved)
{
    const ProductParameterScripts product;
    const std::pair<const char*, const char*> values[] = {
        {"Volume", "0.25"},   {"Volume", "1"},     {"Cutoff", "30"}, {"Cutoff", "20000"},
        {"Cutoff", "1234.5"}, {"Resonance", "20"}, {"Attack", "10"}, {"Hold Pedal", "0"},
        {"Voice Mode", "2"},  {"Type", "25"},      {"Octave", "-3"}, {"Mix", "0.5"}};
    for (const auto& [name, number] : values)
    {
        SCOPED_TRACE(std::string(name) + " " + number);
        const int index = product.indexOf(name);
        ASSERT_GE(index, 0);
        const std::string line = std::to_string(index + 1) + " " + number;
        std::unique_ptr<HostedPlugin> plugin = start();
        const std::string state = "TW3-STATE 1\n" + line + "\n";
        ASSERT_EQ(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())),
                  static_cast<VstIntPtr>(state.size()));
        const std::vector<uint8_t> chunk = plugin->getChunk();
        EXPECT_THAT(std::string(chunk.begin(), chunk.end()), ::testing::HasSubstr("\n" + line + "\n"));
    }
}
