// A host that made instances forks without exec while they play and the plug-in's helpers still work (plug-in
// scanners do): the child makes an instance of its own, plays a note through it, closes it and ends, and the
// parent plays on and makes instances as before.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bounded_child.h"
#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"

namespace
{
constexpr int forkRounds = 20;
// Making, playing and closing one instance takes well under a second on an idle machine.
constexpr auto childBound = std::chrono::seconds(10);
constexpr int32_t forkBlock = 512;
constexpr float audible = 0.01f;

// How the child ends; anything else (a signal, a hang) is a fault of its own.
enum ChildEnd
{
    childPlayed = 0,
    childLoadFailed = 2,
    childMadeNoInstance = 3,
    childHeardNothing = 4,
};

float play_note(HostedPlugin& plugin, int blocks)
{
    plugin.sendMidi({{0, 0x90, 69, 100}});
    StereoBuffer out(forkBlock);
    float peak = 0.0f;
    for (int k = 0; k < blocks; ++k)
    {
        plugin.processReplacing(nullptr, out.pointers(), forkBlock);
        peak = std::max(peak, out.peak());
    }
    return peak;
}

// The child, as a scanner's would: it loads the library itself, makes an instance, plays a note, closes the
// instance and ends, by _exit alone.
[[noreturn]] void make_and_play_in_child()
{
    TestHost host;
    if (!host.load(TW3_VST_ENGINE))
        _exit(childLoadFailed);
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (!plugin)
        _exit(childMadeNoInstance);
    plugin->open();
    plugin->switchOn(44100.0f, forkBlock);
    const float peak = play_note(*plugin, 8);
    plugin.reset();
    _exit(peak > audible ? childPlayed : childHeardNothing);
}

// Empty when the child played its note and ended well within the bound; else what became of it. A child that
// does not end in time is killed.
std::string wait_for_child(pid_t child)
{
    const BoundedChildEnd end = wait_for_child_within(child, childBound);
    if (!end.fault.empty())
        return end.fault;
    switch (end.status)
    {
    case childPlayed:
        return "";
    case childLoadFailed:
        return "the child could not load the library";
    case childMadeNoInstance:
        return "the child could not make an instance";
    case childHeardNothing:
        return "the child's note was silent";
    default:
        return "the child ended with status " + std::to_string(end.status);
    }
}

// The parent's audio thread: the instances render blocks at about the pace of the clock, with a note held,
// and every audible block is counted.
class Playing
{
public:
    explicit Playing(std::vector<HostedPlugin*> instances) : instances_(std::move(instances))
    {
        for (HostedPlugin* plugin : instances_)
            plugin->sendMidi({{0, 0x90, 60, 100}});
        thread_ = std::thread([this] { run(); });
    }
    ~Playing()
    {
        stop_ = true;
        thread_.join();
    }

    long audibleBlocks() const { return audibleBlocks_.load(); }

private:
    void run()
    {
        StereoBuffer out(forkBlock);
        while (!stop_)
        {
            for (HostedPlugin* plugin : instances_)
            {
                plugin->processReplacing(nullptr, out.pointers(), forkBlock);
                if (out.peak() > audible)
                    ++audibleBlocks_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<HostedPlugin*> instances_;
    std::atomic<bool> stop_{false};
    std::atomic<long> audibleBlocks_{0};
    std::thread thread_;
};

// On a display, the instance's editor open in a window of the test host's, closed before the window goes.
class ShownEditor
{
public:
    explicit ShownEditor(HostedPlugin& plugin) : plugin_(plugin)
    {
        if (!HostEditorWindow(1, 1).isOpen())
            return;
        window_ = std::make_unique<HostEditorWindow>(640, 400);
        plugin_.editOpen(window_->handle());
    }
    ~ShownEditor()
    {
        if (window_)
            plugin_.editClose();
    }
    ShownEditor(const ShownEditor&) = delete;
    ShownEditor& operator=(const ShownEditor&) = delete;

    void idle()
    {
        if (!window_)
            return;
        window_->pumpEvents();
        plugin_.editIdle();
    }

private:
    HostedPlugin& plugin_;
    std::unique_ptr<HostEditorWindow> window_;
};

bool eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using PluginFork = PluginWithTestScripts;
} // namespace

// Each round makes an instance (whose construction has the helpers prepare the editors: JUCE's start, the
// font scan) and closes the one before (whose close leaves its freeing and a trim to the script-state
// helper), and forks at once, while two more instances play on another thread and, on a display, one of them
// shows its editor. Each child must make, play and close an instance of its own within 10 s.
TEST_F(PluginFork, AChildMakesPlaysAndClosesAnInstanceWhileTheParentPlaysOn)
{
    std::unique_ptr<HostedPlugin> first = start();
    std::unique_ptr<HostedPlugin> second = start();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(HostEditorWindow(1, 1).isOpen() || !displayNamed())
        << "the display DISPLAY names did not open";
    ShownEditor editor(*first);
    Playing playing({first.get(), second.get()});

    std::unique_ptr<HostedPlugin> previous = start();
    ASSERT_TRUE(previous);
    for (int round = 0; round < forkRounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::unique_ptr<HostedPlugin> next = start();
        ASSERT_TRUE(next);
        previous = std::move(next);
        editor.idle();
        const pid_t child = fork();
        if (child == 0)
            make_and_play_in_child();
        ASSERT_GT(child, 0) << "fork failed";
        ASSERT_EQ(wait_for_child(child), "");
    }

    const long beforeTheEnd = playing.audibleBlocks();
    EXPECT_TRUE(eventually([&] { return playing.audibleBlocks() >= beforeTheEnd + 20; }))
        << "the parent's instances stopped playing";
    std::unique_ptr<HostedPlugin> after = start();
    ASSERT_TRUE(after);
    EXPECT_GT(play_note(*after, 8), audible) << "the parent's next instance is silent";
}
