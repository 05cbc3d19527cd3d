// How an instance goes when a host closes it while its audio thread is still inside one of its calls.
#include <atomic>
#include <chrono>
#include <thread>

#include "plugin_fixture.h"

namespace
{
class PluginClose : public PluginWithTestScripts
{
};
} // namespace

// A host that closes the instance while its audio thread is still inside a process call (a parameter call
// alike): the close waits for that call, which renders to its end, and the instance goes after it. A block
// of many seconds with a note sounding keeps the call under way when the close comes.
TEST_F(PluginClose, AnInstanceClosedDuringAProcessCallGoesOnceTheCallReturns)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    plugin->sendMidi({{0, 0x90, 69, 100}});
    constexpr int32_t frames = 1 << 20;
    StereoBuffer out(frames);
    AEffect* const effect = plugin->effect();
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    std::thread audio(
        [&]
        {
            entered = true;
            effect->processReplacing(effect, nullptr, out.pointers(), frames);
            returned = true;
        });
    while (!entered)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool returnedBeforeTheClose = returned;
    plugin->close();
    EXPECT_TRUE(returned) << "the close returned while the process call was still under way";
    audio.join();
    EXPECT_GT(out.peak(), 0.0f) << "the call rendered nothing";
    if (returnedBeforeTheClose)
        GTEST_SKIP() << "the process call had returned before the close came";
}
