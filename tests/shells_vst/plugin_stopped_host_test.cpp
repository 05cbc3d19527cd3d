// A host that stops calling the audio entry altogether (its transport stopped, no process calls): the plug-in
// then costs next to nothing, and the first block once the host plays again sounds as if it had never
// stopped.

#include "plugin_fixture.h"
#include "thread_wakeups.h"

#include <chrono>
#include <thread>

namespace
{
constexpr int32_t stoppedHostBlock = 512;

// Blocks of `stoppedHostBlock` frames, with `midi` in the first; the left channel of each block is added to
// `left`.
void stopped_host_render(HostedPlugin& plugin, const std::vector<HostMidiMessage>& midi, int blocks,
                         std::vector<float>& left)
{
    StereoBuffer out(stoppedHostBlock);
    for (int k = 0; k < blocks; ++k)
    {
        if (k == 0 && !midi.empty())
            plugin.sendMidi(midi);
        plugin.processReplacing(nullptr, out.pointers(), stoppedHostBlock);
        left.insert(left.end(), out.left.begin(), out.left.end());
    }
}

float stopped_host_peak(std::vector<float>::const_iterator first, std::vector<float>::const_iterator last)
{
    float peak = 0.0f;
    for (; first != last; ++first)
        peak = std::max(peak, std::abs(*first));
    return peak;
}

const std::vector<HostMidiMessage> stoppedHostChord{
    {0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {0, 0x90, 67, 100}};
const std::vector<HostMidiMessage> stoppedHostRelease{{0, 0x80, 60, 0}, {0, 0x80, 64, 0}, {0, 0x80, 67, 0}};
const std::vector<HostMidiMessage> stoppedHostNote{{0, 0x90, 72, 100}};
} // namespace

using PluginStoppedHost = PluginWithTestScripts;

// The threads the instance started, after the host played a while at the pace of the clock and then stopped:
// at most five wake-ups a second between them.
TEST_F(PluginStoppedHost, ItsThreadsWakeAtMostFiveTimesASecond)
{
    const auto before = threads_so_far();
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    const auto period = std::chrono::duration<double>(stoppedHostBlock / 44100.0);
    std::vector<float> left;
    for (int k = 0; k < 40; ++k)
    {
        stopped_host_render(*plugin, k == 0 ? stoppedHostChord : std::vector<HostMidiMessage>{}, 1, left);
        std::this_thread::sleep_for(period);
    }
    ASSERT_GT(stopped_host_peak(left.begin(), left.end()), 0.01f);
    // Past the time that tells a stopped host from a late block.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(wakeups_of_threads_started_since(before, 2000), 10);
}

// Two instances play the same: one straight through, the other with a pause of more than a second before a
// note and a host parameter change. The block after the pause sounds the note from its first frame at the
// new volume, sample for sample as the instance that never paused.
TEST_F(PluginStoppedHost, TheFirstBlockAfterAPausePlaysAsWithoutIt)
{
    std::unique_ptr<HostedPlugin> straight = start();
    std::unique_ptr<HostedPlugin> paused = start();
    ASSERT_TRUE(straight && paused);
    std::vector<float> straightBefore, pausedBefore, straightAfter, pausedAfter;
    const auto playUntilThePause = [](HostedPlugin& plugin, std::vector<float>& left)
    {
        stopped_host_render(plugin, stoppedHostChord, 20, left);
        stopped_host_render(plugin, stoppedHostRelease, 30, left);
    };
    playUntilThePause(*straight, straightBefore);
    straight->setParameter(0, 0.5f);
    stopped_host_render(*straight, stoppedHostNote, 8, straightAfter);

    playUntilThePause(*paused, pausedBefore);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    paused->setParameter(0, 0.5f);
    stopped_host_render(*paused, stoppedHostNote, 8, pausedAfter);

    ASSERT_EQ(pausedBefore, straightBefore);
    // The chord's release has died away: what sounds after the pause is the new note alone.
    ASSERT_LT(stopped_host_peak(straightBefore.end() - stoppedHostBlock, straightBefore.end()), 1e-4f);
    ASSERT_GT(stopped_host_peak(straightAfter.begin(), straightAfter.begin() + stoppedHostBlock), 0.01f);
    EXPECT_EQ(pausedAfter, straightAfter);
}
