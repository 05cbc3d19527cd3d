// A state restored while the host renders: the first block after the restore resets the DSP within itself,
// between a short fade-out and fade-in, and, however fast the host calls, plays the restored state.

#include "plugin_fixture.h"

#include "spectrum.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
constexpr int32_t plugin_restore_blockFrames = 512;
// The blocks a restore may take from those after it: the first block after it plays the restored state.
constexpr int restoreBlocks = 1;

// Back-to-back blocks, with a note-on at the start of block `noteBlock`; the peak of each block.
std::vector<float> renderBackToBack(HostedPlugin& plugin, int blocks, int noteBlock)
{
    StereoBuffer out(plugin_restore_blockFrames);
    std::vector<float> peaks;
    for (int block = 0; block < blocks; ++block)
    {
        if (block == noteBlock)
            plugin.sendMidi({{0, 0x90, 69, 110}});
        plugin.processReplacing(nullptr, out.pointers(), plugin_restore_blockFrames);
        peaks.push_back(out.peak());
    }
    return peaks;
}

constexpr float plugin_restore_rate = 44100.0f;

// Where a note struck at the start of the first block after `blocksBefore` blocks first reaches 0.01, in
// seconds from that block's start; -1 when not within half a second. The host renders back to back, or at
// real-time pace; with `restore` it hands the instance its own state just before the note's block.
double noteOnsetSeconds(HostedPlugin& plugin, int32_t frames, bool realTimePace, bool restore)
{
    constexpr int blocksBefore = 4;
    const int blocksAfter = static_cast<int>(0.5 * plugin_restore_rate / frames) + 1;
    const auto begin = std::chrono::steady_clock::now();
    const auto blockStart = [&](int block)
    { return begin + std::chrono::duration<double>(block * frames / plugin_restore_rate); };
    StereoBuffer out(frames);
    for (int block = 0; block < blocksBefore + blocksAfter; ++block)
    {
        if (realTimePace)
            std::this_thread::sleep_until(blockStart(block));
        if (block == blocksBefore)
        {
            if (restore)
            {
                const std::vector<uint8_t> chunk = plugin.getChunk();
                if (plugin.setChunk(chunk) != static_cast<VstIntPtr>(chunk.size()))
                    return -2.0;
            }
            plugin.sendMidi({{0, 0x90, 69, 110}});
        }
        plugin.processReplacing(nullptr, out.pointers(), frames);
        if (block < blocksBefore)
            continue;
        for (int32_t k = 0; k < frames; ++k)
            if (std::max(std::abs(out.left[k]), std::abs(out.right[k])) > 0.01f)
                return ((block - blocksBefore) * frames + k) / plugin_restore_rate;
    }
    return -1.0;
}

float loudestFrom(const std::vector<float>& peaks, size_t first)
{
    float loudest = 0.0f;
    for (size_t k = first; k < peaks.size(); ++k)
        loudest = std::max(loudest, peaks[k]);
    return loudest;
}
} // namespace

using PluginRestore = PluginWithTestScripts;

// Half a second after the restore (43 blocks of 512 at 44100 Hz) a note is struck; however fast the host
// calls, it sounds at once, and a note struck right after the restore sounds within the restore's blocks.
// The fixture's sine voice peaks near 0.2 x 110 / 127.
TEST_F(PluginRestore, ANoteAfterARestoreSoundsWhateverTheHostsPaceAndLevel)
{
    for (int32_t level : {kVstProcessLevelRealtime, kVstProcessLevelOffline})
    {
        host.setProcessLevel(level);
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        renderBackToBack(*plugin, 4, -1);
        const std::vector<uint8_t> chunk = plugin->getChunk();
        ASSERT_FALSE(chunk.empty());
        ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));

        const int noteBlock = 43;
        const std::vector<float> peaks = renderBackToBack(*plugin, noteBlock + 4, noteBlock);
        EXPECT_GT(loudestFrom(peaks, noteBlock), 0.05f) << "process level " << level;
        ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
        const std::vector<float> soon = renderBackToBack(*plugin, restoreBlocks + 4, 0);
        EXPECT_GT(loudestFrom(soon, 0), 0.05f) << "process level " << level;
    }
}

// A host that loads a project and bounces it at once restores the state just before rendering, faster than
// real time: the restore's park and reset are over before the first block, which plays what it is given on
// time, as it does at real-time pace, whatever the block size.
TEST_F(PluginRestore, ANoteInTheFirstBlockAfterARestoreStartsOnTime)
{
    for (bool realTimePace : {false, true})
        for (int32_t frames : {32, 64, 512, 4096})
        {
            double onset[2] = {};
            for (bool restore : {false, true})
            {
                std::unique_ptr<HostedPlugin> plugin = host.createInstance();
                ASSERT_TRUE(plugin);
                plugin->open();
                plugin->switchOn(plugin_restore_rate, frames);
                onset[restore] = noteOnsetSeconds(*plugin, frames, realTimePace, restore);
            }
            const std::string name = std::string(realTimePace ? "real-time pace" : "full speed") +
                                     ", blocks of " + std::to_string(frames);
            ASSERT_GE(onset[false], 0.0) << name;
            EXPECT_GE(onset[true], 0.0) << name;
            EXPECT_NEAR(onset[true], onset[false], 0.05) << name;
        }
}

namespace
{
// The loudest energy above 8 kHz in any Hann-windowed 50 ms of `samples` from `first` on (hops of 5 ms),
// against the energy of the same window over `reference`, in dB.
double loudestHighBandDb(const std::vector<float>& samples, size_t first, size_t reference)
{
    constexpr size_t window = 2205;
    constexpr size_t size = 4096;
    const auto bands = [&](size_t start, bool high)
    {
        std::vector<std::complex<double>> a(size);
        for (size_t k = 0; k < window; ++k)
            a[k] = samples[start + k] * (0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * k / (window - 1)));
        fft(a);
        const size_t edge = static_cast<size_t>(8000.0 * size / plugin_restore_rate);
        double energy = 0.0;
        for (size_t bin = high ? edge : 1; bin < size / 2; ++bin)
            energy += std::norm(a[bin]);
        return energy;
    };
    const double chord = bands(reference, false);
    double loudest = 0.0;
    for (size_t start = first; start + window <= samples.size(); start += window / 10)
        loudest = std::max(loudest, bands(start, true));
    return 10.0 * std::log10(std::max(loudest, 1e-30) / chord);
}
} // namespace

namespace
{
// The product at the dark chord's settings, whose own partials stay far below 8 kHz: Cutoff near 290 Hz, no
// filter envelope.
void darken(HostedPlugin& plugin)
{
    plugin.setParameter(5, 0.35f);
    plugin.setParameter(13, 0.0f);
}

void strikeChord(HostedPlugin& plugin)
{
    plugin.sendMidi({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {0, 0x90, 67, 100}, {0, 0x90, 72, 100}});
}

// `count` frames in blocks of up to `frames`, the left side appended to `heard`.
void renderFrames(HostedPlugin& plugin, int32_t frames, size_t count, std::vector<float>& heard)
{
    StereoBuffer out(frames);
    for (size_t done = 0; done < count;)
    {
        const auto block = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(frames), count - done));
        plugin.processReplacing(nullptr, out.pointers(), block);
        heard.insert(heard.end(), out.left.begin(), out.left.begin() + block);
        done += static_cast<size_t>(block);
    }
}
} // namespace

// The product's own instrument, whose reset ends its voices at once.
class ProductRestore : public PluginTest
{
protected:
    // An instance at the dark chord's settings, switched on for blocks of `frames`.
    std::unique_ptr<HostedPlugin> darkInstance(int32_t frames)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (plugin)
        {
            plugin->open();
            plugin->switchOn(plugin_restore_rate, frames);
            darken(*plugin);
        }
        return plugin;
    }
};

// A restore while a chord sounds fades it out within the first block after, with no click: nothing above
// 8 kHz comes within 40 dB of the chord, whether the host restores on its rendering thread between two
// blocks (an offline render, a single-threaded host) or on another thread while its audio runs.
TEST_F(ProductRestore, ARestoreMidChordFadesItOutWithoutAClick)
{
    for (bool renderingThread : {true, false})
        for (int32_t frames : {64, 512})
        {
            SCOPED_TRACE(std::string(renderingThread ? "rendering thread" : "another thread") +
                         ", blocks of " + std::to_string(frames));
            std::unique_ptr<HostedPlugin> plugin = darkInstance(frames);
            ASSERT_TRUE(plugin);
            const std::vector<uint8_t> chunk = plugin->getChunk();
            strikeChord(*plugin);
            std::vector<float> heard;
            StereoBuffer out(frames);
            const auto render = [&](int blocks)
            {
                for (int block = 0; block < blocks; ++block)
                {
                    plugin->processReplacing(nullptr, out.pointers(), frames);
                    heard.insert(heard.end(), out.left.begin(), out.left.end());
                }
            };
            const int blocksPerSecond = static_cast<int>(plugin_restore_rate) / frames;
            render(blocksPerSecond / 2);
            const size_t restoredAt = heard.size();
            if (renderingThread)
            {
                ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
                render(blocksPerSecond / 4);
            }
            else
            {
                std::thread audio(
                    [&]
                    {
                        const auto begin = std::chrono::steady_clock::now();
                        for (int block = 0; block < blocksPerSecond / 4; ++block)
                        {
                            std::this_thread::sleep_until(
                                begin + std::chrono::duration<double>(block * frames / plugin_restore_rate));
                            render(1);
                        }
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                EXPECT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
                audio.join();
            }
            // The reset ended the chord.
            float tail = 0.0f;
            for (size_t k = heard.size() - 441; k < heard.size(); ++k)
                tail = std::max(tail, std::abs(heard[k]));
            EXPECT_LT(tail, 1e-3f);
            EXPECT_LT(loudestHighBandDb(heard, restoredAt - 1102, restoredAt - 4410), -40.0);
        }
}

// A second restore while the first one's 88-frame fade runs, or just after it, at any block size: the fade
// carries on, so nothing above 8 kHz comes within 40 dB of the chord, and the chord ends.
TEST_F(ProductRestore, ASecondRestoreDuringTheFadeCarriesItOnWithoutAClick)
{
    const size_t rate = static_cast<size_t>(plugin_restore_rate);
    std::string figures;
    for (int32_t frames : {1, 16, 32, 64, 512})
    {
        std::unique_ptr<HostedPlugin> plugin = darkInstance(frames);
        ASSERT_TRUE(plugin);
        const std::vector<uint8_t> chunk = plugin->getChunk();
        figures += "\n  blocks of " + std::to_string(frames) + ":";
        for (size_t second : {1, 16, 44, 87, 88, 128})
        {
            SCOPED_TRACE("blocks of " + std::to_string(frames) + ", second restore at +" +
                         std::to_string(second));
            std::vector<float> heard;
            strikeChord(*plugin);
            renderFrames(*plugin, frames, rate * 3 / 10, heard);
            const size_t restoredAt = heard.size();
            ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
            renderFrames(*plugin, frames, second, heard);
            ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
            renderFrames(*plugin, frames, rate / 5, heard);
            const double high = loudestHighBandDb(heard, restoredAt - 1102, restoredAt - 4410);
            EXPECT_LT(high, -40.0);
            float tail = 0.0f;
            for (size_t k = heard.size() - 441; k < heard.size(); ++k)
                tail = std::max(tail, std::abs(heard[k]));
            EXPECT_LT(tail, 1e-3f);
            char text[32];
            std::snprintf(text, sizeof text, " +%zu %.1f dB", second, high);
            figures += text;
        }
    }
    std::printf("Above 8 kHz against the chord, second restore at:%s\n", figures.c_str());
}

namespace
{
// The peak of a note struck into `plugin` over a quarter of a second in blocks of 64.
float probePeak(HostedPlugin& plugin)
{
    std::vector<float> heard;
    plugin.sendMidi({{0, 0x90, 69, 100}});
    renderFrames(plugin, 64, static_cast<size_t>(plugin_restore_rate) / 4, heard);
    plugin.sendMidi({{0, 0x80, 69, 0}});
    float peak = 0.0f;
    for (float sample : heard)
        peak = std::max(peak, std::abs(sample));
    return peak;
}
} // namespace

// A thousand restores back to back from one thread while another renders blocks of 64 with a note struck in
// each, at real-time pace and as fast as it can: after one last restore nothing struck before it sounds past
// its fade, and a note then plays as in a fresh instance.
TEST_F(ProductRestore, AStormOfRestoresLeavesNothingStruckBeforeTheLast)
{
    std::unique_ptr<HostedPlugin> fresh = start();
    ASSERT_TRUE(fresh);
    fresh->switchOff();
    fresh->switchOn(plugin_restore_rate, 64);
    const float expected = probePeak(*fresh);
    ASSERT_GT(expected, 0.01f);
    for (bool realTimePace : {true, false})
    {
        SCOPED_TRACE(realTimePace ? "real-time pace" : "full speed");
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        plugin->switchOff();
        plugin->switchOn(plugin_restore_rate, 64);
        const std::vector<uint8_t> chunk = plugin->getChunk();
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread audio(
            [&]
            {
                StereoBuffer out(64);
                const auto begin = std::chrono::steady_clock::now();
                for (int block = 0; !stop.load(); ++block)
                {
                    if (realTimePace)
                        std::this_thread::sleep_until(
                            begin + std::chrono::duration<double>(block * 64 / plugin_restore_rate));
                    plugin->sendMidi({{static_cast<int32_t>(block % 64), 0x90,
                                       static_cast<uint8_t>(48 + block % 25), 100}});
                    plugin->processReplacing(nullptr, out.pointers(), 64);
                    blocks.fetch_add(1);
                }
            });
        // The storm meets blocks however late a busy machine first runs the audio thread: it starts once a
        // block was rendered and goes on past its thousand until another was.
        while (blocks.load() == 0)
            std::this_thread::yield();
        const int before = blocks.load();
        int taken = 0;
        int restores = 0;
        for (; restores < 1000 || blocks.load() == before; ++restores)
            taken += plugin->setChunk(chunk) == static_cast<VstIntPtr>(chunk.size());
        stop.store(true);
        audio.join();
        EXPECT_EQ(taken, restores);
        EXPECT_GT(blocks.load(), before);
        ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
        std::vector<float> heard;
        renderFrames(*plugin, 64, static_cast<size_t>(plugin_restore_rate) / 2, heard);
        // The fade ends 88 frames into the first block after the restore.
        float after = 0.0f;
        for (size_t k = 128; k < heard.size(); ++k)
            after = std::max(after, std::abs(heard[k]));
        EXPECT_LT(after, 1e-3f);
        const float probe = probePeak(*plugin);
        EXPECT_NEAR(20.0 * std::log10(probe / expected), 0.0, 0.5) << probe << " against " << expected;
        std::printf("%s: %d blocks during %d restores, peak after the last one's fade %g, probe %.2f dB\n",
                    realTimePace ? "real-time pace" : "full speed", blocks.load() - before, restores, after,
                    20.0 * std::log10(probe / expected));
    }
}

namespace
{
// Restores in the storm below: a one-off run may raise them (TW3_RESTORE_STORM=1000).
int stormRestores()
{
    const char* text = std::getenv("TW3_RESTORE_STORM");
    const int count = text ? std::atoi(text) : 0;
    return count > 0 ? count : 200;
}

// Blocks of 44 frames: the 88-frame fade of a restore at 44100 Hz ends on a block's end, so that after the
// reset the blocks fall as in a fresh instance given the same state from its first block.
constexpr int32_t stormFrames = 44;

// After `before` silent frames, a note struck into `plugin` and a quarter of a second of it, then a chord
// of three (the voices it takes and their order are the keyboard's) and a quarter of a second of that.
std::vector<float> probeNotes(HostedPlugin& plugin, size_t before)
{
    std::vector<float> heard;
    renderFrames(plugin, stormFrames, before, heard);
    heard.clear();
    const size_t quarter = static_cast<size_t>(plugin_restore_rate) / 4;
    plugin.sendMidi({{0, 0x90, 57, 100}});
    renderFrames(plugin, stormFrames, quarter, heard);
    plugin.sendMidi({{0, 0x80, 57, 0}, {0, 0x90, 67, 90}, {0, 0x90, 64, 90}, {0, 0x90, 60, 90}});
    renderFrames(plugin, stormFrames, quarter, heard);
    plugin.sendMidi({{0, 0x80, 60, 0}, {0, 0x80, 64, 0}, {0, 0x80, 67, 0}});
    return heard;
}

// The dark chord's state with the chorus at Mix 0.4, one octave up and Resonance a little up.
std::vector<uint8_t> chorusState(HostedPlugin& plugin)
{
    plugin.setParameter(16, 0.4f);
    plugin.setParameter(1, 0.6f);
    plugin.setParameter(6, 0.3f);
    return plugin.getChunk();
}

// The first frame at which two renderings differ; their length when none does.
size_t firstDifference(const std::vector<float>& heard, const std::vector<float>& expected)
{
    size_t k = 0;
    while (k < heard.size() && k < expected.size() && heard[k] == expected[k])
        ++k;
    return k;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
    {
        ab += static_cast<double>(a[k]) * b[k];
        aa += static_cast<double>(a[k]) * a[k];
        bb += static_cast<double>(b[k]) * b[k];
    }
    return ab / std::sqrt(aa * bb);
}

double rmsDb(const std::vector<float>& samples, const std::vector<float>& reference)
{
    double power = 0.0, referencePower = 0.0;
    for (float s : samples)
        power += static_cast<double>(s) * s;
    for (float s : reference)
        referencePower += static_cast<double>(s) * s;
    return 10.0 * std::log10(power / referencePower);
}
} // namespace

// Many restores alternating two states while notes play in every block, from the rendering thread between
// blocks and from another thread while the audio runs, then the second state once more: a note then plays
// as it does in a fresh instance given that state, sample for sample.
TEST_F(ProductRestore, AfterAStormOfRestoresAStatePlaysAsInAFreshInstance)
{
    std::unique_ptr<HostedPlugin> maker = darkInstance(stormFrames);
    ASSERT_TRUE(maker);
    const std::vector<uint8_t> a = maker->getChunk();
    const std::vector<uint8_t> b = chorusState(*maker);
    ASSERT_NE(a, b);
    const size_t before = static_cast<size_t>(plugin_restore_rate) / 2;

    std::unique_ptr<HostedPlugin> fresh = darkInstance(stormFrames);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->setChunk(b), static_cast<VstIntPtr>(b.size()));
    const std::vector<float> expected = probeNotes(*fresh, before);
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);

    const int restores = stormRestores();
    for (bool renderingThread : {true, false})
    {
        SCOPED_TRACE(renderingThread ? "rendering thread" : "another thread");
        std::unique_ptr<HostedPlugin> plugin = darkInstance(stormFrames);
        ASSERT_TRUE(plugin);
        int taken = 0;
        std::atomic<bool> stop{false};
        const auto play = [&](int block)
        {
            plugin->sendMidi({{static_cast<int32_t>(block % stormFrames), 0x90,
                               static_cast<uint8_t>(48 + block % 25), 100}});
            StereoBuffer out(stormFrames);
            plugin->processReplacing(nullptr, out.pointers(), stormFrames);
        };
        if (renderingThread)
            for (int restore = 0; restore < restores; ++restore)
            {
                const std::vector<uint8_t>& chunk = restore % 2 ? b : a;
                taken += plugin->setChunk(chunk) == static_cast<VstIntPtr>(chunk.size());
                play(restore);
            }
        else
        {
            std::thread audio(
                [&]
                {
                    for (int block = 0; !stop.load(); ++block)
                        play(block);
                });
            for (int restore = 0; restore < restores; ++restore)
            {
                const std::vector<uint8_t>& chunk = restore % 2 ? b : a;
                taken += plugin->setChunk(chunk) == static_cast<VstIntPtr>(chunk.size());
            }
            stop.store(true);
            audio.join();
        }
        EXPECT_EQ(taken, restores);
        // Past any fade the last restores left, with notes sounding: the last restore fades them out over
        // its full 88 frames.
        for (int block = 0; block < 10; ++block)
            play(block);
        ASSERT_EQ(plugin->setChunk(b), static_cast<VstIntPtr>(b.size()));
        EXPECT_EQ(plugin->getChunk(), b);
        // The fade, then silence.
        std::vector<float> fade;
        renderFrames(*plugin, stormFrames, 88, fade);
        const std::vector<float> heard = probeNotes(*plugin, before);
        float largest = 0.0f;
        for (size_t k = 0; k < heard.size(); ++k)
            largest = std::max(largest, std::abs(heard[k] - expected[k]));
        // The note, then the chord, against a fresh instance.
        const auto half = static_cast<std::ptrdiff_t>(heard.size() / 2);
        const std::vector<float> parts[2][2] = {
            {{heard.begin(), heard.begin() + half}, {expected.begin(), expected.begin() + half}},
            {{heard.begin() + half, heard.end()}, {expected.begin() + half, expected.end()}}};
        std::printf(
            "%s, %d restores: note %.3f dB RMS, correlation %.4f; chord %.3f dB RMS, correlation %.4f; "
            "largest difference %g\n",
            renderingThread ? "rendering thread" : "another thread", restores,
            rmsDb(parts[0][0], parts[0][1]), correlation(parts[0][0], parts[0][1]),
            rmsDb(parts[1][0], parts[1][1]), correlation(parts[1][0], parts[1][1]), largest);
        EXPECT_EQ(largest, 0.0f);
    }
}

// A restore while the host is suspended, inside the fade of one before it: a chord sounds, a state is
// restored, a note is struck inside the fade (so it waits for the reset), the host suspends 32 or 64 frames
// into the fade, restores another state and resumes, at the same rate or another. The note belongs to the
// state the second restore replaced: nothing sounds after the resume until a note is struck, and notes
// then play as in a fresh instance given the second state, sample for sample.
TEST_F(ProductRestore, ARestoreWhileSuspendedPlaysTheNewStateAsAFreshInstance)
{
    const size_t before = static_cast<size_t>(plugin_restore_rate) / 2;
    std::unique_ptr<HostedPlugin> maker = darkInstance(64);
    ASSERT_TRUE(maker);
    const std::vector<uint8_t> second = chorusState(*maker);
    for (float rate : {44100.0f, 96000.0f})
        for (size_t suspendedAt : {32, 64})
        {
            SCOPED_TRACE("resumed at " + std::to_string(static_cast<int>(rate)) + " Hz, suspended " +
                         std::to_string(suspendedAt) + " frames into the fade");
            std::unique_ptr<HostedPlugin> plugin = darkInstance(64);
            ASSERT_TRUE(plugin);
            const std::vector<uint8_t> first = plugin->getChunk();
            std::vector<float> heard;
            strikeChord(*plugin);
            renderFrames(*plugin, 32, static_cast<size_t>(plugin_restore_rate) * 3 / 10, heard);
            ASSERT_EQ(plugin->setChunk(first), static_cast<VstIntPtr>(first.size()));
            plugin->sendMidi({{0, 0x90, 45, 100}});
            renderFrames(*plugin, 32, suspendedAt, heard);
            plugin->switchOff();
            ASSERT_EQ(plugin->setChunk(second), static_cast<VstIntPtr>(second.size()));
            plugin->switchOn(rate, 64);

            std::unique_ptr<HostedPlugin> fresh = host.createInstance();
            ASSERT_TRUE(fresh);
            fresh->open();
            fresh->switchOn(rate, 64);
            ASSERT_EQ(fresh->setChunk(second), static_cast<VstIntPtr>(second.size()));
            const std::vector<float> expected = probeNotes(*fresh, before);
            ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);

            std::vector<float> silent;
            renderFrames(*plugin, stormFrames, before, silent);
            float loudest = 0.0f;
            for (float sample : silent)
                loudest = std::max(loudest, std::abs(sample));
            EXPECT_LT(loudest, 1e-6f);
            const std::vector<float> probe = probeNotes(*plugin, 0);
            EXPECT_EQ(firstDifference(probe, expected), expected.size())
                << "probe " << rmsDb(probe, expected) << " dB against a fresh instance, correlation "
                << correlation(probe, expected);
        }
}

namespace
{
// A MIDI message at a frame counted from the start of a rendering.
struct TimedMessage
{
    size_t frame;
    HostMidiMessage message;
};

// `count` frames in blocks of `frames`, the first of them `first` frames long (a whole block at 0), each
// message sent with the block it falls in; the left side.
std::vector<float> renderTimeline(HostedPlugin& plugin, int32_t frames, size_t first, size_t count,
                                  const std::vector<TimedMessage>& messages)
{
    std::vector<float> heard;
    StereoBuffer out(frames);
    for (size_t done = 0; done < count;)
    {
        const size_t whole = done == 0 && first > 0 ? first : static_cast<size_t>(frames);
        const size_t length = std::min(count - done, whole);
        std::vector<HostMidiMessage> block;
        for (const TimedMessage& timed : messages)
            if (timed.frame >= done && timed.frame < done + length)
                block.push_back({static_cast<int32_t>(timed.frame - done), timed.message.status,
                                 timed.message.data1, timed.message.data2});
        if (!block.empty())
            plugin.sendMidi(block);
        plugin.processReplacing(nullptr, out.pointers(), static_cast<int32_t>(length));
        heard.insert(heard.end(), out.left.begin(), out.left.begin() + static_cast<std::ptrdiff_t>(length));
        done += length;
    }
    return heard;
}

constexpr size_t quarterSecond = static_cast<size_t>(plugin_restore_rate) / 4;
// Half a second of silence, a note and a quarter of a second of it, then a chord of three (the voices it
// takes and their order are the keyboard's) and a quarter of a second of that.
constexpr size_t probeSilence = 2 * quarterSecond;
constexpr size_t probeLength = probeSilence + 2 * quarterSecond;

// The probe's notes, `offset` frames on; the note and the chord fall inside the blocks of 64 and 4096.
std::vector<TimedMessage> probeTimeline(size_t offset)
{
    const size_t note = offset + probeSilence, chord = note + quarterSecond, end = chord + quarterSecond;
    return {{note, {0, 0x90, 57, 100}}, {chord, {0, 0x80, 57, 0}},  {chord, {0, 0x90, 67, 90}},
            {chord, {0, 0x90, 64, 90}}, {chord, {0, 0x90, 60, 90}}, {end, {0, 0x80, 60, 0}},
            {end, {0, 0x80, 64, 0}},    {end, {0, 0x80, 67, 0}}};
}

// The bend a little up and the mod wheel most of the way up, as a player holds them.
const std::vector<HostMidiMessage> heldControllers = {{0, 0xE0, 0, 80}, {0, 0xB0, 1, 100}};

// The first frame from the note on at which two probes differ; their length when none does. Before it both
// hold silence but for the anti-denormal offsets' residue far below hearing, which the ramp after a reset
// scales and a fresh instance's first block does not.
size_t firstDifferenceFromTheNote(const std::vector<float>& heard, const std::vector<float>& expected)
{
    size_t k = probeSilence;
    while (k < heard.size() && k < expected.size() && heard[k] == expected[k])
        ++k;
    return k;
}

float loudestBeforeTheNote(const std::vector<float>& heard)
{
    float loudest = 0.0f;
    for (size_t k = 0; k < probeSilence && k < heard.size(); ++k)
        loudest = std::max(loudest, std::abs(heard[k]));
    return loudest;
}

// The note's and the chord's level against a fresh instance's and their correlation with it.
std::string probeFigures(const std::vector<float>& heard, const std::vector<float>& expected)
{
    std::string figures;
    for (size_t part = 0; part < 2; ++part)
    {
        const auto from = static_cast<std::ptrdiff_t>(probeSilence + part * quarterSecond);
        const auto to = from + static_cast<std::ptrdiff_t>(quarterSecond);
        const std::vector<float> a(heard.begin() + from, heard.begin() + to);
        const std::vector<float> b(expected.begin() + from, expected.begin() + to);
        char text[96];
        std::snprintf(text, sizeof text, "%s %+.3f dB, correlation %.4f", part == 0 ? "note" : "; chord",
                      rmsDb(a, b), correlation(a, b));
        figures += text;
    }
    return figures;
}
} // namespace

// The last of a run of restores comes while notes sound, with the bend and the mod wheel held and the
// keyboard an octave up, at blocks of 1, 64 and 4096 frames: its 88-frame fade ends on a block's end, or in
// the second block, or inside the first, and the reset there leaves nothing of what played before. A note
// and a chord half a second later play as in a fresh instance given the state and told the same controllers,
// its blocks falling where the restored instance's fall after its reset, sample for sample.
TEST_F(ProductRestore, ARestoreMidBlockPlaysAsAFreshLoadAtAnyBlockSize)
{
    std::unique_ptr<HostedPlugin> maker = darkInstance(64);
    ASSERT_TRUE(maker);
    const std::vector<uint8_t> a = maker->getChunk();
    const std::vector<uint8_t> b = chorusState(*maker);
    constexpr size_t fade = 88;
    for (int32_t frames : {1, 64, 4096})
    {
        SCOPED_TRACE("blocks of " + std::to_string(frames));
        std::unique_ptr<HostedPlugin> fresh = darkInstance(frames);
        ASSERT_TRUE(fresh);
        ASSERT_EQ(fresh->setChunk(b), static_cast<VstIntPtr>(b.size()));
        std::vector<TimedMessage> told = probeTimeline(0);
        for (const HostMidiMessage& held : heldControllers)
            told.push_back({0, held});
        const size_t first = (frames - fade % frames) % frames;
        const std::vector<float> expected = renderTimeline(*fresh, frames, first, probeLength, told);
        ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);

        std::unique_ptr<HostedPlugin> plugin = darkInstance(frames);
        ASSERT_TRUE(plugin);
        StereoBuffer out(frames);
        // Restores of both states with a note in each block and the controllers held, then a tenth of a
        // second of notes, which still sound at the last restore.
        plugin->sendMidi(heldControllers);
        const int blocks = std::max(40, 4410 / frames);
        for (int block = 0; block < blocks; ++block)
        {
            if (block < 20)
            {
                ASSERT_GT(plugin->setChunk(block % 2 ? b : a), 0);
            }
            plugin->sendMidi({{0, 0x90, static_cast<uint8_t>(48 + block % 8), 100}});
            plugin->processReplacing(nullptr, out.pointers(), frames);
        }
        ASSERT_EQ(plugin->setChunk(b), static_cast<VstIntPtr>(b.size()));
        const std::vector<float> all =
            renderTimeline(*plugin, frames, 0, fade + probeLength, probeTimeline(fade));
        float faded = 0.0f;
        for (size_t k = 0; k < fade; ++k)
            faded = std::max(faded, std::abs(all[k]));
        ASSERT_GT(faded, 1e-3f) << "nothing sounded for the restore to fade";
        const std::vector<float> heard(all.begin() + static_cast<std::ptrdiff_t>(fade), all.end());
        EXPECT_LT(loudestBeforeTheNote(heard), 1e-6f);
        EXPECT_EQ(firstDifferenceFromTheNote(heard, expected), heard.size()) << probeFigures(heard, expected);
        std::printf("A restore at blocks of %d against a fresh instance: %s\n", frames,
                    probeFigures(heard, expected).c_str());
    }
}

// A suspend and resume with no restore while notes sound, at blocks of 1, 64 and 4096 frames: the resume's
// reset leaves nothing of what played, so a note and a chord half a second later play as in a fresh instance
// given the same state, sample for sample.
TEST_F(ProductRestore, AResumePlaysAsAFreshLoadAtAnyBlockSize)
{
    std::unique_ptr<HostedPlugin> maker = darkInstance(64);
    ASSERT_TRUE(maker);
    const std::vector<uint8_t> b = chorusState(*maker);
    for (int32_t frames : {1, 64, 4096})
    {
        SCOPED_TRACE("blocks of " + std::to_string(frames));
        std::unique_ptr<HostedPlugin> fresh = darkInstance(frames);
        ASSERT_TRUE(fresh);
        ASSERT_EQ(fresh->setChunk(b), static_cast<VstIntPtr>(b.size()));
        const std::vector<float> expected = renderTimeline(*fresh, frames, 0, probeLength, probeTimeline(0));
        ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);

        std::unique_ptr<HostedPlugin> plugin = darkInstance(frames);
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin->setChunk(b), static_cast<VstIntPtr>(b.size()));
        // Notes every 2000 frames, each released after 1000, and the last still held at the suspend.
        std::vector<TimedMessage> played;
        for (size_t k = 0; k < 12; ++k)
        {
            played.push_back({k * 2000, {0, 0x90, static_cast<uint8_t>(48 + k), 100}});
            if (k + 1 < 12)
                played.push_back({k * 2000 + 1000, {0, 0x80, static_cast<uint8_t>(48 + k), 0}});
        }
        renderTimeline(*plugin, frames, 0, 12 * 2000, played);
        plugin->switchOff();
        plugin->switchOn(plugin_restore_rate, frames);
        const std::vector<float> heard = renderTimeline(*plugin, frames, 0, probeLength, probeTimeline(0));
        EXPECT_LT(loudestBeforeTheNote(heard), 1e-6f);
        EXPECT_EQ(firstDifferenceFromTheNote(heard, expected), heard.size()) << probeFigures(heard, expected);
        std::printf("A resume at blocks of %d against a fresh instance: %s\n", frames,
                    probeFigures(heard, expected).c_str());
    }
}

// A suspend and resume with the bend and the mod wheel held, at the rates that rebuild a fresh instance's
// graph when the host first switches it on: the vibrato's depth, and every other value, is the host's own
// in both, so a note and a chord after the resume play as in a fresh instance told the same controllers,
// sample for sample.
TEST_F(ProductRestore, AResumeWithTheControllersHeldPlaysAsAFreshLoadAtEveryRate)
{
    constexpr int32_t frames = 512;
    for (float rate : {48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz");
        const auto instance = [&]
        {
            std::unique_ptr<HostedPlugin> plugin = host.createInstance();
            if (plugin)
            {
                plugin->open();
                plugin->switchOn(rate, frames);
            }
            return plugin;
        };
        std::unique_ptr<HostedPlugin> fresh = instance();
        ASSERT_TRUE(fresh);
        std::vector<TimedMessage> told = probeTimeline(0);
        for (const HostMidiMessage& held : heldControllers)
            told.push_back({0, held});
        const std::vector<float> expected = renderTimeline(*fresh, frames, 0, probeLength, told);
        ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);

        std::unique_ptr<HostedPlugin> plugin = instance();
        ASSERT_TRUE(plugin);
        std::vector<TimedMessage> played;
        for (const HostMidiMessage& held : heldControllers)
            played.push_back({0, held});
        for (size_t k = 0; k < 6; ++k)
        {
            played.push_back({k * 2000, {0, 0x90, static_cast<uint8_t>(48 + k), 100}});
            played.push_back({k * 2000 + 1000, {0, 0x80, static_cast<uint8_t>(48 + k), 0}});
        }
        renderTimeline(*plugin, frames, 0, 6 * 2000, played);
        plugin->switchOff();
        plugin->switchOn(rate, frames);
        const std::vector<float> heard = renderTimeline(*plugin, frames, 0, probeLength, probeTimeline(0));
        EXPECT_LT(loudestBeforeTheNote(heard), 1e-6f);
        EXPECT_EQ(firstDifferenceFromTheNote(heard, expected), heard.size()) << probeFigures(heard, expected);
    }
}

// A restore of another state (an octave up, more resonance, the chorus in) while the dark chord sounds, at
// blocks that hold the 88-frame fade or end inside it: the fade-out is the half cosine over the chord as it
// goes on in an instance given no restore, frame for frame, and none of the new state breaks into it.
TEST_F(ProductRestore, ARestoreFadesTheSoundAsItWasOutAlongTheHalfCosine)
{
    constexpr size_t fade = 88;
    std::unique_ptr<HostedPlugin> maker = darkInstance(64);
    ASSERT_TRUE(maker);
    const std::vector<uint8_t> other = chorusState(*maker);
    for (int32_t frames : {64, 512})
    {
        SCOPED_TRACE("blocks of " + std::to_string(frames));
        std::unique_ptr<HostedPlugin> restored = darkInstance(frames);
        std::unique_ptr<HostedPlugin> kept = darkInstance(frames);
        ASSERT_TRUE(restored && kept);
        std::vector<float> heard, expected;
        for (HostedPlugin* plugin : {restored.get(), kept.get()})
        {
            strikeChord(*plugin);
            renderFrames(*plugin, frames, static_cast<size_t>(plugin_restore_rate) / 4 / frames * frames,
                         plugin == kept.get() ? expected : heard);
        }
        const size_t restoredAt = heard.size();
        ASSERT_EQ(restored->setChunk(other), static_cast<VstIntPtr>(other.size()));
        // Whole blocks, as the host renders them.
        const size_t after = (fade + static_cast<size_t>(frames) - 1) / static_cast<size_t>(frames) * frames;
        renderFrames(*restored, frames, after, heard);
        renderFrames(*kept, frames, after, expected);
        float loudest = 0.0f;
        for (size_t k = 0; k < fade; ++k)
        {
            const float gain =
                static_cast<float>(0.5 + 0.5 * std::cos(M_PI * static_cast<double>(k + 1) / fade));
            const size_t at = restoredAt + k;
            loudest = std::max(loudest, std::abs(expected[at]));
            EXPECT_NEAR(heard[at], gain * expected[at], 1e-6f) << "frame " << k << " of the fade";
        }
        ASSERT_GT(loudest, 0.01f) << "nothing sounded for the restore to fade";
    }
}

namespace
{
// The seeds of the restore histories below; each history is one seed's, the same on every run.
constexpr uint32_t historySeeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr uint32_t historyFrames = 64;
constexpr int historyRestores = 200;

// A small generator of the tests' own, so that a seed plays the same history with any standard library.
struct HistoryDice
{
    uint32_t state;
    uint32_t roll(uint32_t sides)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % sides;
    }
};

HostMidiMessage bendTo(int offset)
{
    const int value = 8192 + offset;
    return {0, 0xE0, static_cast<uint8_t>(value & 0x7f), static_cast<uint8_t>(value >> 7)};
}

// A chord of three struck at the block's start (the last block's chord released first), the bend and the
// mod wheel moved within the block.
std::vector<HostMidiMessage> historyBlock(HistoryDice& dice, uint8_t& root)
{
    std::vector<HostMidiMessage> block;
    for (uint8_t step : {0, 4, 7})
        block.push_back({0, 0x80, static_cast<uint8_t>(root + step), 0});
    root = static_cast<uint8_t>(40 + dice.roll(36));
    for (uint8_t step : {0, 4, 7})
        block.push_back(
            {0, 0x90, static_cast<uint8_t>(root + step), static_cast<uint8_t>(40 + dice.roll(88))});
    block.push_back(bendTo(static_cast<int>(dice.roll(16383)) - 8192));
    block.back().frame = static_cast<int32_t>(dice.roll(historyFrames));
    block.push_back(
        {static_cast<int32_t>(dice.roll(historyFrames)), 0xB0, 1, static_cast<uint8_t>(dice.roll(128))});
    std::sort(block.begin(), block.end(),
              [](const HostMidiMessage& x, const HostMidiMessage& y) { return x.frame < y.frame; });
    return block;
}
} // namespace

// A host restores two states in turn on its rendering thread, none to three restores before each block of
// 64 as a seed picks them, a chord struck, the bend and the mod wheel moved in every block. A chord then
// sounds past the last fades, the first state is restored, the bend goes to +3000 and the mod wheel to 90
// during its fade-out, and the second state is restored one, two or more blocks later: during the first
// one's fade-out, which carries on to its reset; during the fade-in after that reset, which turns back down
// from the gain it reached and resets there; or once all is silent, when it resets at once. Whatever the
// seed's history, that reset plays the second state with the controllers where the host left them: a note
// and a chord half a second after it play as in a fresh instance given that state and told the same
// controllers, sample for sample, at 44.1 and 96 kHz (fades of 88 and 192 frames).
TEST_F(ProductRestore, ARestorePlaysAsAFreshLoadWhateverCameBeforeIt)
{
    std::unique_ptr<HostedPlugin> maker = darkInstance(historyFrames);
    ASSERT_TRUE(maker);
    const std::vector<uint8_t> a = maker->getChunk();
    const std::vector<uint8_t> b = chorusState(*maker);
    // Moved ten frames into a block.
    std::vector<HostMidiMessage> held = {bendTo(3000), {10, 0xB0, 1, 90}};
    held[0].frame = 10;
    std::vector<TimedMessage> told = probeTimeline(0);
    for (HostMidiMessage message : held)
        told.push_back({0, {0, message.status, message.data1, message.data2}});
    std::string figures;
    int differing = 0;
    for (float rate : {44100.0f, 96000.0f})
    {
        const auto instance = [&]
        {
            std::unique_ptr<HostedPlugin> plugin = host.createInstance();
            if (plugin)
            {
                plugin->open();
                plugin->switchOn(rate, historyFrames);
                darken(*plugin);
            }
            return plugin;
        };
        const auto fade = static_cast<size_t>(std::lround(rate * 0.002));
        ASSERT_GT(fade, static_cast<size_t>(historyFrames));
        // Blocks from the first restore to the second, and where the reset comes, counted from the second.
        struct Meeting
        {
            const char* name;
            size_t blocks;
            size_t resetAt;
        };
        const size_t intoFadeIn = fade / historyFrames + 1, silent = 2 * fade / historyFrames + 2;
        const Meeting meetings[] = {
            {"during its fade-out", 1, fade - historyFrames},
            {"during the fade-in after it", intoFadeIn, fade - (2 * fade - intoFadeIn * historyFrames)},
            {"once all is silent", silent, 0},
        };
        for (const Meeting& meeting : meetings)
        {
            std::unique_ptr<HostedPlugin> fresh = instance();
            ASSERT_TRUE(fresh);
            ASSERT_EQ(fresh->setChunk(b), static_cast<VstIntPtr>(b.size()));
            const size_t first = (historyFrames - meeting.resetAt % historyFrames) % historyFrames;
            const std::vector<float> expected =
                renderTimeline(*fresh, historyFrames, first, probeLength, told);
            ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.01f);
            figures += "\n  " + std::to_string(static_cast<int>(rate)) + " Hz, the second restore " +
                       meeting.name + ", largest difference by seed:";
            for (uint32_t seed : historySeeds)
            {
                SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz, the second restore " +
                             meeting.name + ", seed " + std::to_string(seed));
                std::unique_ptr<HostedPlugin> plugin = instance();
                ASSERT_TRUE(plugin);
                HistoryDice dice{seed};
                uint8_t root = 60;
                StereoBuffer out(historyFrames);
                int restores = 0;
                const auto play = [&](const std::vector<HostMidiMessage>& midi)
                {
                    plugin->sendMidi(midi);
                    plugin->processReplacing(nullptr, out.pointers(), historyFrames);
                };
                while (restores < historyRestores)
                {
                    for (uint32_t k = dice.roll(4); k > 0; --k, ++restores)
                        ASSERT_GT(plugin->setChunk(restores % 2 ? b : a), 0);
                    play(historyBlock(dice, root));
                }
                // A chord, sounding past the fade-out and fade-in the history's last restore may have
                // begun, then the two restores around the controllers' move.
                play(historyBlock(dice, root));
                for (size_t done = 0; done <= 2 * fade; done += historyFrames)
                    play({});
                ASSERT_EQ(plugin->setChunk(a), static_cast<VstIntPtr>(a.size()));
                play(held);
                for (size_t block = 1; block < meeting.blocks; ++block)
                    play({});
                ASSERT_EQ(plugin->setChunk(b), static_cast<VstIntPtr>(b.size()));
                plugin->sendMidi({{0, 0x80, root, 0},
                                  {0, 0x80, static_cast<uint8_t>(root + 4), 0},
                                  {0, 0x80, static_cast<uint8_t>(root + 7), 0}});
                const std::vector<float> all = renderTimeline(
                    *plugin, historyFrames, 0, meeting.resetAt + probeLength, probeTimeline(meeting.resetAt));
                const std::vector<float> heard(all.begin() + static_cast<std::ptrdiff_t>(meeting.resetAt),
                                               all.end());
                float largest = 0.0f;
                for (size_t k = probeSilence; k < heard.size(); ++k)
                    largest = std::max(largest, std::abs(heard[k] - expected[k]));
                EXPECT_LT(loudestBeforeTheNote(heard), 1e-6f);
                const size_t differs = firstDifferenceFromTheNote(heard, expected);
                EXPECT_EQ(differs, heard.size()) << probeFigures(heard, expected);
                differing += differs != heard.size();
                char text[32];
                std::snprintf(text, sizeof text, " %.3g", largest);
                figures += text;
            }
        }
    }
    std::printf("A restore after a history of restores against a fresh instance (%d differ):%s\n", differing,
                figures.c_str());
}

// The tremolos are the effects whose pulse a reset keeps: it runs on through every restore while a tremolo is
// the Type. With Trem M fully mixed in both states, the same histories end in a restore whose note and chord
// differ from a fresh instance given the state, and play as one given the state after running silent, with
// Trem M in, for as many frames as the restored instance had played by its reset, sample for sample: the
// pulse is the one thing a restore carries over.
TEST_F(ProductRestore, ARestoreKeepsTheTremolosPulseAndNothingElse)
{
    constexpr int32_t type = 15, mix = 16;
    std::unique_ptr<HostedPlugin> maker = darkInstance(historyFrames);
    ASSERT_TRUE(maker);
    maker->setParameter(type, 13.0f / 24.0f);
    ASSERT_EQ(maker->getParameterDisplay(type), "Trem M");
    maker->setParameter(mix, 1.0f);
    const std::vector<uint8_t> a = maker->getChunk();
    maker->setParameter(1, 0.6f);
    maker->setParameter(6, 0.3f);
    const std::vector<uint8_t> b = maker->getChunk();
    std::vector<HostMidiMessage> held = {bendTo(3000), {10, 0xB0, 1, 90}};
    held[0].frame = 10;
    std::vector<TimedMessage> told = probeTimeline(0);
    for (HostMidiMessage message : held)
        told.push_back({0, {0, message.status, message.data1, message.data2}});
    std::string figures;
    for (float rate : {44100.0f, 96000.0f})
    {
        const auto instance = [&](const std::vector<uint8_t>& state)
        {
            std::unique_ptr<HostedPlugin> plugin = host.createInstance();
            if (plugin)
            {
                plugin->open();
                plugin->switchOn(rate, historyFrames);
                if (plugin->setChunk(state) != static_cast<VstIntPtr>(state.size()))
                    plugin.reset();
            }
            return plugin;
        };
        const auto fade = static_cast<size_t>(std::lround(rate * 0.002));
        const size_t resetAt = fade - historyFrames;
        const size_t first = (historyFrames - resetAt % historyFrames) % historyFrames;
        std::unique_ptr<HostedPlugin> fresh = instance(b);
        ASSERT_TRUE(fresh);
        const std::vector<float> atOnce = renderTimeline(*fresh, historyFrames, first, probeLength, told);
        ASSERT_GT(*std::max_element(atOnce.begin(), atOnce.end()), 0.01f);
        figures += "\n  " + std::to_string(static_cast<int>(rate)) + " Hz:";

        for (uint32_t seed : {1u, 2u, 3u})
        {
            SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz, seed " + std::to_string(seed));
            std::unique_ptr<HostedPlugin> plugin = instance(a);
            ASSERT_TRUE(plugin);
            HistoryDice dice{seed};
            uint8_t root = 60;
            StereoBuffer out(historyFrames);
            int restores = 0;
            size_t played = 0;
            const auto play = [&](const std::vector<HostMidiMessage>& midi)
            {
                plugin->sendMidi(midi);
                plugin->processReplacing(nullptr, out.pointers(), historyFrames);
                played += historyFrames;
            };
            while (restores < historyRestores)
            {
                for (uint32_t k = dice.roll(4); k > 0; --k, ++restores)
                    ASSERT_GT(plugin->setChunk(restores % 2 ? b : a), 0);
                play(historyBlock(dice, root));
            }
            play(historyBlock(dice, root));
            for (size_t done = 0; done <= 2 * fade; done += historyFrames)
                play({});
            ASSERT_EQ(plugin->setChunk(a), static_cast<VstIntPtr>(a.size()));
            play(held);
            ASSERT_EQ(plugin->setChunk(b), static_cast<VstIntPtr>(b.size()));
            plugin->sendMidi({{0, 0x80, root, 0},
                              {0, 0x80, static_cast<uint8_t>(root + 4), 0},
                              {0, 0x80, static_cast<uint8_t>(root + 7), 0}});
            const std::vector<float> all =
                renderTimeline(*plugin, historyFrames, 0, resetAt + probeLength, probeTimeline(resetAt));
            const std::vector<float> heard(all.begin() + static_cast<std::ptrdiff_t>(resetAt), all.end());

            // As long as the restored instance had run by its reset, silent, then the state.
            std::unique_ptr<HostedPlugin> aged = instance(a);
            ASSERT_TRUE(aged);
            std::vector<float> silence;
            renderFrames(*aged, historyFrames, played + resetAt, silence);
            ASSERT_EQ(aged->setChunk(b), static_cast<VstIntPtr>(b.size()));
            const std::vector<float> expected =
                renderTimeline(*aged, historyFrames, first, probeLength, told);

            EXPECT_LT(firstDifferenceFromTheNote(heard, atOnce), heard.size());
            EXPECT_EQ(firstDifferenceFromTheNote(heard, expected), heard.size())
                << probeFigures(heard, expected);
            figures += "\n    seed " + std::to_string(seed) + ", " + std::to_string(played + resetAt) +
                       " frames to the reset: against a fresh instance " + probeFigures(heard, atOnce) +
                       "\n      against one as old " + probeFigures(heard, expected);
        }
    }
    std::printf("A restore with Trem M in:%s\n", figures.c_str());
}
