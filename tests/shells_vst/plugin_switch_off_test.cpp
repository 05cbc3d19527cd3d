// What a host sent before it switched the instrument off and rendered no block for: the note-ons go with the
// switch-off, everything else (controllers, pedal, bend, pressure, note-offs, all-notes-off) takes effect, in
// its order, by the first block after the switch-on, whatever the host did between.

#include "plugin_fixture.h"

#include "tone_measures.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace
{
using Messages = std::vector<HostMidiMessage>;

bool plugin_switch_off_is_note_on(const HostMidiMessage& message)
{
    return (message.status & 0xF0) == 0x90 && message.data2 > 0;
}

// Renders `frames` in blocks of `block`; each message is sent with the block its frame falls in.
std::vector<float> plugin_switch_off_render(HostedPlugin& plugin, int32_t block, int32_t frames,
                                            const Messages& messages = {})
{
    std::vector<float> heard;
    StereoBuffer out(block);
    for (int32_t done = 0; done < frames; done += block)
    {
        Messages due;
        for (const HostMidiMessage& message : messages)
            if (message.frame >= done && message.frame < done + block)
                due.push_back({message.frame - done, message.status, message.data1, message.data2});
        plugin.sendMidi(due);
        plugin.processReplacing(nullptr, out.pointers(), block);
        heard.insert(heard.end(), out.left.begin(), out.left.end());
    }
    return heard;
}

std::vector<float> plugin_switch_off_window(const std::vector<float>& heard, double from, double to)
{
    return std::vector<float>(heard.begin() + tone_measures::frames(from),
                              heard.begin() + tone_measures::frames(to));
}

double plugin_switch_off_db(double magnitude)
{
    return 20.0 * std::log10(std::max(magnitude, 1e-7));
}
} // namespace

class PluginSwitchOff : public PluginWithTestScripts
{
protected:
    void SetUp() override
    {
        PluginWithTestScripts::SetUp();
        useFixture("tarnwell_tw3_graph.lua", "held_controls_graph.lua");
    }
};

// Each message kind after an earlier value the host had rendered (it moves the controller back) and with
// none before it (it moves the controller away from rest), each with a note-on sent beside it, then a
// switch-off, and a switch-on alone, after a restore, at another rate or at another block size. A note
// struck and released after the switch-on shows the bend and the pedal, the graph's tones the wheel, the
// pressure and controller 2. What the host hears is what an instance hears that rendered the same messages
// before its switch-off, less the note-ons: the same levels at every pitch and tone, and the note-ons it
// never rendered not at all.
TEST_F(PluginSwitchOff, EverythingButTheNoteOnsSentBeforeASwitchOffTakesEffect)
{
    // Keys 69, 72, 76 and 81 of the graph's sine voices, 69 bent up by the whole range (2 semitones less one
    // step of 8192), and the graph's controller tones.
    constexpr double a4 = 440.0;
    constexpr double a4Bent = 493.8747;
    constexpr double c5 = 523.2511;
    constexpr double e5 = 659.2551;
    constexpr double a5 = 880.0;
    constexpr double wheel = 1500.0;
    constexpr double pressure = 2000.0;
    constexpr double breath = 2500.0;
    const double heardAt[] = {a4, a4Bent, c5, e5, a5, wheel, pressure, breath};

    // What the host expects to hear: which pitch or tone sounds, and which not, while the probe is held (0)
    // or once its release is over (1); 0 Hz for none.
    const struct
    {
        const char* kind;
        Messages rendered;
        Messages unrendered;
        int window;
        double loud;
        double quiet;
    } cases[] = {
        {"bend back to the centre", {{0, 0xE0, 127, 127}}, {{100, 0xE0, 0, 64}}, 0, a4, a4Bent},
        {"bend up", {}, {{100, 0xE0, 127, 127}}, 0, a4Bent, a4},
        {"pedal up", {{0, 0xB0, 64, 127}}, {{100, 0xB0, 64, 0}}, 1, 0.0, a4},
        {"pedal down", {}, {{100, 0xB0, 64, 127}}, 1, a4, 0.0},
        {"wheel to 0", {{0, 0xB0, 1, 127}}, {{100, 0xB0, 1, 0}}, 1, 0.0, wheel},
        {"wheel to 127", {}, {{100, 0xB0, 1, 127}}, 1, wheel, 0.0},
        {"controller 2 to 0", {{0, 0xB0, 2, 127}}, {{100, 0xB0, 2, 0}}, 1, 0.0, breath},
        {"controller 2 to 127", {}, {{100, 0xB0, 2, 127}}, 1, breath, 0.0},
        {"pressure to 0", {{0, 0xD0, 127, 0}}, {{100, 0xD0, 0, 0}}, 1, 0.0, pressure},
        {"pressure to 127", {}, {{100, 0xD0, 127, 0}}, 1, pressure, 0.0},
        // No module of the graph reads key pressure: it must change nothing.
        {"key pressure to 0", {{0, 0x90, 72, 100}, {0, 0xA0, 72, 127}}, {{100, 0xA0, 72, 0}}, 1, 0.0, c5},
        {"key pressure to 127", {}, {{100, 0xA0, 72, 127}}, 1, 0.0, c5},
        {"note-off of a held note", {{0, 0x90, 72, 100}}, {{100, 0x80, 72, 0}}, 0, a4, c5},
        {"note-off of an unrendered note", {}, {{100, 0x90, 72, 100}, {150, 0x80, 72, 0}}, 0, a4, c5},
        {"all-notes-off over held notes",
         {{0, 0x90, 72, 100}, {0, 0x90, 76, 100}},
         {{100, 0xB0, 123, 0}},
         0,
         a4,
         e5},
        {"all-notes-off over a new note",
         {{0, 0x90, 72, 100}},
         {{90, 0x90, 76, 100}, {100, 0xB0, 123, 0}},
         0,
         a4,
         e5},
    };
    enum Between
    {
        nothing,
        restore,
        rate,
        blockSize,
    };
    const struct
    {
        const char* name;
        Between between;
    } scenarios[] = {{"off, on", nothing},
                     {"off, restore, on", restore},
                     {"off, on at 44.1 kHz from 48 kHz", rate},
                     {"off, on at blocks of 256", blockSize}};
    // Struck with the first block after the switch-on and released at 0.2 s; the pedal would hold it.
    const Messages probe = {{0, 0x90, 69, 100},
                            {static_cast<int32_t>(tone_measures::frames(0.2)), 0x80, 69, 0}};
    const int32_t length = static_cast<int32_t>(tone_measures::frames(0.6));

    for (const auto& scenario : scenarios)
        for (const auto& row : cases)
        {
            SCOPED_TRACE(std::string(row.kind) + "; " + scenario.name);
            const float firstRate = scenario.between == rate ? 48000.0f : 44100.0f;
            const int32_t block = scenario.between == blockSize ? 256 : 1024;
            // The instance under test renders the earlier value, is sent the message and a note-on beside it,
            // and is switched off before any block comes for them; the reference renders both.
            const auto play = [&](bool renderBeforeOff)
            {
                std::unique_ptr<HostedPlugin> plugin = host.createInstance();
                EXPECT_TRUE(plugin);
                if (!plugin)
                    return std::vector<float>(static_cast<size_t>(length));
                plugin->open();
                plugin->switchOn(firstRate, 1024);
                plugin_switch_off_render(*plugin, 1024, 4096, row.rendered);
                Messages sent = row.unrendered;
                sent.push_back({200, 0x90, 81, 100});
                if (renderBeforeOff)
                {
                    Messages rendered;
                    for (const HostMidiMessage& message : sent)
                        if (!plugin_switch_off_is_note_on(message))
                            rendered.push_back(message);
                    plugin_switch_off_render(*plugin, 1024, 4096, rendered);
                }
                else
                    plugin->sendMidi(sent);
                plugin->switchOff();
                if (scenario.between == restore)
                {
                    const std::vector<uint8_t> state = plugin->getChunk();
                    EXPECT_EQ(plugin->setChunk(state), static_cast<VstIntPtr>(state.size()));
                }
                plugin->switchOn(44100.0f, block);
                return plugin_switch_off_render(*plugin, block, length, probe);
            };
            const std::vector<float> heard = play(false);
            const std::vector<float> expected = play(true);
            // While the probe is held, and once its release is over.
            const std::pair<double, double> windows[] = {{0.05, 0.19}, {0.45, 0.6}};
            const std::vector<float> asked =
                plugin_switch_off_window(heard, windows[row.window].first, windows[row.window].second);
            if (row.loud > 0.0)
            {
                EXPECT_GT(tone_measures::magnitude_at(asked, row.loud), 0.01) << row.loud << " Hz";
            }
            if (row.quiet > 0.0)
            {
                EXPECT_LT(tone_measures::magnitude_at(asked, row.quiet), 1e-3) << row.quiet << " Hz";
            }
            for (const auto& [from, to] : windows)
            {
                const std::vector<float> heardPart = plugin_switch_off_window(heard, from, to);
                const std::vector<float> expectedPart = plugin_switch_off_window(expected, from, to);
                std::string line;
                for (const double hz : heardAt)
                {
                    const double level = tone_measures::magnitude_at(heardPart, hz);
                    const double wanted = tone_measures::magnitude_at(expectedPart, hz);
                    EXPECT_NEAR(level, wanted, 0.1 * wanted + 1e-3) << hz << " Hz from " << from << " s";
                    if (wanted > 1e-3 || level > 1e-3)
                    {
                        char figure[80];
                        std::snprintf(figure, sizeof figure, " %.0f Hz %.1f/%.1f dB", hz,
                                      plugin_switch_off_db(level), plugin_switch_off_db(wanted));
                        line += figure;
                    }
                }
                std::printf("%s; %s; %.2f-%.2f s:%s\n", row.kind, scenario.name, from, to,
                            line.empty() ? " silent" : line.c_str());
                EXPECT_LT(tone_measures::magnitude_at(heardPart, a5), 1e-3)
                    << "a note-on never rendered sounds";
            }
        }
}

using ProductControllersOverASwitchOff = PluginTest;

// The product's own instrument as a host that stops leaves it: a bend up, the pedal down and the wheel at 127
// rendered, then the bend back to the centre, the pedal up and the wheel at 0 sent with no block after them,
// a switch-off and a switch-on. A note struck then, and released, plays sample for sample as in an instance
// that rendered the same messages before its switch-off: unbent, without the wheel's vibrato, and ending
// after its release.
TEST_F(ProductControllersOverASwitchOff, ControllersMovedBackBeforeASwitchOffAreBackAfterIt)
{
    const Messages away = {{0, 0xE0, 127, 127}, {0, 0xB0, 64, 127}, {0, 0xB0, 1, 127}};
    const Messages back = {{100, 0xE0, 0, 64}, {100, 0xB0, 64, 0}, {100, 0xB0, 1, 0}};
    const Messages probe = {{0, 0x90, 69, 100},
                            {static_cast<int32_t>(tone_measures::frames(0.3)), 0x80, 69, 0}};
    const auto play = [&](bool renderBeforeOff)
    {
        std::unique_ptr<HostedPlugin> plugin = start();
        EXPECT_TRUE(plugin);
        if (!plugin)
            return std::vector<float>();
        plugin_switch_off_render(*plugin, 1024, 8192, away);
        if (renderBeforeOff)
            plugin_switch_off_render(*plugin, 1024, 8192, back);
        else
            plugin->sendMidi(back);
        plugin->switchOff();
        plugin->switchOn(44100.0f, 1024);
        return plugin_switch_off_render(*plugin, 1024, static_cast<int32_t>(tone_measures::frames(1.0)),
                                        probe);
    };
    const std::vector<float> heard = play(false);
    const std::vector<float> expected = play(true);
    ASSERT_EQ(heard.size(), expected.size());
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);
    size_t firstDifference = 0;
    while (firstDifference < heard.size() && heard[firstDifference] == expected[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, heard.size());
    for (const auto& [from, to] : {std::pair{0.05, 0.3}, std::pair{0.7, 1.0}})
    {
        const std::vector<float> heardPart = plugin_switch_off_window(heard, from, to);
        const std::vector<float> expectedPart = plugin_switch_off_window(expected, from, to);
        std::printf(
            "The product, %.2f-%.2f s: RMS %.1f dB (%.1f dB after rendering), 440 Hz %.1f dB (%.1f dB), "
            "494 Hz %.1f dB (%.1f dB)\n",
            from, to, plugin_switch_off_db(tone_measures::rms(heardPart)),
            plugin_switch_off_db(tone_measures::rms(expectedPart)),
            plugin_switch_off_db(tone_measures::magnitude_at(heardPart, 440.0)),
            plugin_switch_off_db(tone_measures::magnitude_at(expectedPart, 440.0)),
            plugin_switch_off_db(tone_measures::magnitude_at(heardPart, 493.8747)),
            plugin_switch_off_db(tone_measures::magnitude_at(expectedPart, 493.8747)));
    }
}

// A note held, held by the pedal or none when the host switches off with a message sent and not rendered; it
// switches on and, before any block, restores another state (three octaves up). What it hears from then on
// is, sample for sample at every block size, what a fresh instance of that state plays when told at frame 0
// the controllers the host left (the pedal still down) and the kept message: nothing of the note that sounded
// at the switch-off, and no fade over it.
TEST_F(PluginSwitchOff, ARestoreRightAfterTheSwitchOnPlaysAsAFreshInstanceGivenTheKeptMessage)
{
    // What the host rendered before the switch-off, and the controllers it left there.
    const struct
    {
        const char* name;
        Messages rendered;
        Messages left;
    } sounding[] = {
        {"a note held", {{0, 0x90, 72, 100}}, {}},
        {"a note held by the pedal",
         {{0, 0xB0, 64, 127}, {0, 0x90, 72, 100}, {100, 0x80, 72, 0}},
         {{0, 0xB0, 64, 127}}},
        {"no note", {}, {}},
    };
    const struct
    {
        const char* kind;
        HostMidiMessage kept;
    } messages[] = {
        {"bend up", {0, 0xE0, 127, 127}},
        {"pedal down", {0, 0xB0, 64, 127}},
        {"pedal up", {0, 0xB0, 64, 0}},
        {"wheel to 127", {0, 0xB0, 1, 127}},
        {"controller 2 to 127", {0, 0xB0, 2, 127}},
        {"pressure to 127", {0, 0xD0, 127, 0}},
        {"key pressure to 127", {0, 0xA0, 72, 127}},
        {"note-off of the held key", {0, 0x80, 72, 0}},
        {"all-notes-off", {0, 0xB0, 123, 0}},
    };
    // Struck with the first block, released halfway.
    constexpr int32_t length = 4096;
    const Messages probe = {{0, 0x90, 69, 100}, {length / 2, 0x80, 69, 0}};

    std::unique_ptr<HostedPlugin> maker = host.createInstance();
    ASSERT_TRUE(maker);
    maker->open();
    const std::vector<uint8_t> usual = maker->getChunk();
    maker->setParameter(1, 1.0f);
    const std::vector<uint8_t> state = maker->getChunk();
    ASSERT_NE(state, usual);

    const auto opened = [&](int32_t block)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        EXPECT_TRUE(plugin);
        if (plugin)
        {
            plugin->open();
            plugin->switchOn(44100.0f, block);
        }
        return plugin;
    };
    for (const int32_t block : {1, 64, 512, 4096})
        for (const auto& kind : messages)
            for (const auto& before : sounding)
            {
                SCOPED_TRACE(std::string(before.name) + "; " + kind.kind + "; blocks of " +
                             std::to_string(block));
                std::unique_ptr<HostedPlugin> fresh = opened(block);
                ASSERT_TRUE(fresh);
                EXPECT_EQ(fresh->setChunk(state), static_cast<VstIntPtr>(state.size()));
                Messages told = before.left;
                told.push_back(kind.kept);
                told.insert(told.end(), probe.begin(), probe.end());
                const std::vector<float> expected = plugin_switch_off_render(*fresh, block, length, told);
                float peak = 0.0f;
                for (const float sample : expected)
                    peak = std::max(peak, std::abs(sample));
                ASSERT_GT(peak, 0.01f);

                std::unique_ptr<HostedPlugin> plugin = opened(1024);
                ASSERT_TRUE(plugin);
                plugin_switch_off_render(*plugin, 1024, 4096, before.rendered);
                plugin->sendMidi(
                    {{100, kind.kept.status, kind.kept.data1, kind.kept.data2}, {200, 0x90, 81, 100}});
                plugin->switchOff();
                plugin->switchOn(44100.0f, block);
                EXPECT_EQ(plugin->setChunk(state), static_cast<VstIntPtr>(state.size()));
                const std::vector<float> heard = plugin_switch_off_render(*plugin, block, length, probe);
                ASSERT_EQ(heard.size(), expected.size());
                float difference = 0.0f;
                for (size_t k = 0; k < heard.size(); ++k)
                    difference = std::max(difference, std::abs(heard[k] - expected[k]));
                EXPECT_EQ(difference, 0.0f);
                std::printf("%s; %s; blocks of %d: largest difference %.5f (%.1f%% of the peak %.3f)\n",
                            before.name, kind.kind, block, difference, 100.0 * difference / peak, peak);
            }
}
