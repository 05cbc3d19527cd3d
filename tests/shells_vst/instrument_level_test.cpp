// The instrument's loudness: the built plug-in with the product's own scripts, played as a host plays it
// and measured at its output in dBFS (full scale = 1.0).

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr float instrument_level_rate = 44100.0f;

int64_t instrument_level_frames(double seconds)
{
    return static_cast<int64_t>(seconds * instrument_level_rate);
}

// Notes struck together at the start and released after three quarters of `seconds`, as the demo host
// plays them.
std::vector<HostMidiMessage> instrument_level_chord(const std::vector<uint8_t>& keys, uint8_t velocity,
                                                    double seconds)
{
    const auto release = static_cast<int32_t>(instrument_level_frames(seconds) * 3 / 4);
    std::vector<HostMidiMessage> midi;
    for (uint8_t key : keys)
    {
        midi.push_back({0, 0x90, key, velocity});
        midi.push_back({release, 0x80, key, 64});
    }
    return midi;
}

double instrument_level_rms_dbfs(const AudioChannels& out)
{
    double sum = 0.0;
    size_t count = 0;
    for (const std::vector<float>& channel : out)
    {
        for (float sample : channel)
            sum += static_cast<double>(sample) * sample;
        count += channel.size();
    }
    return 10.0 * std::log10(sum / static_cast<double>(count));
}

class InstrumentLevel : public PluginTest
{
protected:
    AudioChannels play(const std::vector<std::pair<const char*, float>>& settings,
                       const std::vector<uint8_t>& keys, uint8_t velocity, double seconds)
    {
        std::unique_ptr<HostedPlugin> plugin = start();
        for (const auto& [name, value] : settings)
        {
            const int index = product.indexOf(name);
            EXPECT_GE(index, 0) << name;
            plugin->setParameter(index, product.toNormal(index, value));
        }
        BlockRenderer renderer(*plugin, 512);
        return renderer.render(instrument_level_frames(seconds),
                               instrument_level_chord(keys, velocity, seconds));
    }

    ProductParameterScripts product;
};
} // namespace

// The demo chord (A minor seventh, velocity 100, 3 s) at the default settings sounds as loud as other
// software instruments play the same notes: between -22 and -16 dBFS RMS over both channels.
TEST_F(InstrumentLevel, TheDemoChordAtTheDefaultsIsAsLoudAsOtherInstruments)
{
    const double rms = instrument_level_rms_dbfs(play({}, {57, 60, 64, 67}, 100, 3.0));
    EXPECT_GT(rms, -22.0);
    EXPECT_LT(rms, -16.0);
}

// Eight notes at full velocity with every level at its top, alone and with the settings that raise the
// peaks further, stay finite and below full scale.
TEST_F(InstrumentLevel, TheLoudestChordsStayBelowFullScale)
{
    using Settings = std::vector<std::pair<const char*, float>>;
    const Settings levels = {{"Volume", 1.0f}, {"Sustain", 1.0f}};
    const auto with = [&](Settings more)
    {
        more.insert(more.begin(), levels.begin(), levels.end());
        return more;
    };
    const std::vector<uint8_t> close = {48, 52, 55, 59, 60, 64, 67, 71};
    const std::vector<uint8_t> wide = {36, 43, 48, 55, 60, 67, 72, 79};
    struct Case
    {
        const char* what;
        Settings settings;
        const std::vector<uint8_t>& keys;
    };
    const Case cases[] = {
        {"levels at the top", levels, close},
        {"levels at the top, spread over four octaves", levels, wide},
        {"every velocity at full level", with({{"Velocity Curve", 0.0f}}), close},
        {"the highest resonance", with({{"Velocity Curve", 0.0f}, {"Resonance", 20.0f}}), wide},
        {"the filter wide open",
         with({{"Velocity Curve", 0.0f},
               {"Cutoff", 20000.0f},
               {"Filter Env Amount", 8.0f},
               {"Attack", 0.005f}}),
         wide},
        {"a distortion mixed fully in",
         with({{"Type", product.valueOf(product.indexOf("Type"), "Distort")}, {"Mix", 1.0f}}), close},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const AudioChannels out = play(c.settings, c.keys, 127, 1.5);
        float peak = 0.0f;
        bool finite = true;
        for (const std::vector<float>& channel : out)
            for (float sample : channel)
            {
                finite = finite && std::isfinite(sample);
                peak = std::fmax(peak, std::fabs(sample));
            }
        EXPECT_TRUE(finite);
        EXPECT_LT(peak, 1.0f);
        // The chord is heard: the figure is not that of a silence.
        EXPECT_GT(peak, 0.1f);
    }
}
