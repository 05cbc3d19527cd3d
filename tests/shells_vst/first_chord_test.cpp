// A fresh instance plays a chord struck on its first frame, as an offline bounce starts, the same at every
// host block size: nothing fades in over the first chunk it renders. And wherever a note falls in a host
// block, its first sound comes after the keyboard opens its gate and within one control interval of the
// voice's amplifier after that.

#include "plugin_fixture.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>
#include <string>

namespace
{
struct FirstChordRow
{
    float rate;
    int32_t block;
};

std::string row_name(const FirstChordRow& row)
{
    return std::to_string(static_cast<int>(row.rate)) + " Hz, blocks of " + std::to_string(row.block);
}

// The level of both sides over frames from..to, in dB of full scale.
double level_db(const AudioChannels& out, size_t from, size_t to)
{
    double sum = 0.0;
    for (const std::vector<float>& side : out)
        for (size_t k = from; k < to; ++k)
            sum += static_cast<double>(side[k]) * side[k];
    return 10.0 * std::log10(std::max(sum / static_cast<double>(2 * (to - from)), 1e-30));
}

bool silent_frame(const AudioChannels& out, size_t k)
{
    return out[0][k] == 0.0f && out[1][k] == 0.0f;
}

class FirstChord : public PluginTest
{
protected:
    std::unique_ptr<HostedPlugin> startAt(const FirstChordRow& row)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (plugin)
        {
            plugin->open();
            plugin->switchOn(row.rate, row.block);
        }
        return plugin;
    }
};
} // namespace

// Notes 48, 52, 55 and 60 at velocity 100 on the first frame. The four windows of 5 ms from there match
// those of blocks of 1 within 0.01 dB: rendered in sub-blocks of other lengths the same sound differs by
// float rounding alone, about 1e-6 of full scale (under 1e-4 dB), where a fade over the first chunk took
// 15 dB from the first window at blocks of 1024 and still 0.13 dB from the third at blocks of 512.
TEST_F(FirstChord, TheFirstWindowsOfAFreshInstancesFirstChordAreAsAtBlocksOfOne)
{
    const std::vector<HostMidiMessage> chord = {
        {0, 0x90, 48, 100}, {0, 0x90, 52, 100}, {0, 0x90, 55, 100}, {0, 0x90, 60, 100}};
    for (float rate : {44100.0f, 96000.0f})
    {
        const auto window = static_cast<size_t>(rate * 0.005f);
        double expected[4] = {};
        for (int32_t block : {1, 64, 512, 1024, 4096})
        {
            const FirstChordRow row{rate, block};
            SCOPED_TRACE(row_name(row));
            std::unique_ptr<HostedPlugin> plugin = startAt(row);
            ASSERT_TRUE(plugin);
            BlockRenderer renderer(*plugin, block);
            const AudioChannels out = renderer.render(static_cast<int64_t>(4 * window), chord);
            for (size_t w = 0; w < 4; ++w)
            {
                const double level = level_db(out, w * window, (w + 1) * window);
                if (block == 1)
                {
                    expected[w] = level;
                    EXPECT_GT(level, -40.0) << "window " << w << ": the chord does not sound";
                }
                else
                    EXPECT_NEAR(level, expected[w], 0.01) << "window " << w;
            }
        }
    }
}

// Notes struck one after another at frames spread over two host blocks, each once the last has died away.
// The keyboard opens a new note's gate 16 frames after it, and the amplifier reads the envelope at its
// control updates, one every int(rate x 0.0022675737) + 1 frames, gliding to it from the next frame: the
// first sound comes after the gate and no later than the frame after the first update past it. Where the
// note falls against those updates moves it within that span.
TEST_F(FirstChord, ANotesFirstSoundComesWithinOneAmplifierIntervalOfItsGate)
{
    constexpr int64_t gateDelay = 16;
    for (const FirstChordRow& row :
         {FirstChordRow{44100.0f, 1}, FirstChordRow{44100.0f, 333}, FirstChordRow{44100.0f, 4096},
          FirstChordRow{96000.0f, 64}, FirstChordRow{192000.0f, 1024}})
    {
        SCOPED_TRACE(row_name(row));
        const auto interval = static_cast<int64_t>(row.rate * 0.0022675737f);
        const int64_t latest = gateDelay + interval + 2;
        std::unique_ptr<HostedPlugin> plugin = startAt(row);
        ASSERT_TRUE(plugin);
        for (int32_t i = 0; i < plugin->effect()->numParams; ++i)
            if (plugin->getParameterName(i) == "Envelope: Release")
                plugin->setParameter(i, 0.0f);
        BlockRenderer renderer(*plugin, row.block);
        // A quiet span long enough for a voice to fall asleep, in whole blocks.
        const int64_t rest = (static_cast<int64_t>(row.rate / 10) / row.block + 1) * row.block;
        const int64_t stride = std::max(1, 2 * row.block / 7) | 1;
        for (int64_t offset = stride / 2; offset < 2 * row.block; offset += stride)
        {
            SCOPED_TRACE("note at frame " + std::to_string(offset) + " of the two blocks");
            const int64_t length = (offset + latest + 2 * row.block) / row.block * row.block;
            const AudioChannels out =
                renderer.render(length, {{static_cast<int32_t>(offset), 0x90, 60, 100},
                                         {static_cast<int32_t>(offset + latest + 1), 0x80, 60, 0}});
            int64_t first = 0;
            while (first < length && silent_frame(out, static_cast<size_t>(first)))
                ++first;
            EXPECT_GT(first - offset, gateDelay);
            EXPECT_LE(first - offset, latest);
            // Until it has been silent a whole rest.
            int64_t quiet = 0;
            for (int64_t spent = 0; quiet < rest && spent < 50 * rest; spent += rest)
            {
                const AudioChannels after = renderer.render(rest, {});
                quiet = 0;
                while (quiet < rest && silent_frame(after, static_cast<size_t>(rest - 1 - quiet)))
                    ++quiet;
            }
            ASSERT_EQ(quiet, rest) << "the note never died away";
        }
    }
}
