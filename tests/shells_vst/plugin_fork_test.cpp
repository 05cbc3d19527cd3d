// A host that made instances forks without exec while they play and the plug-in's helpers still work (plug-in
// scanners do), from any thread and inside any call the plug-in makes to it, or while another thread makes an
// instance, the process's first included: the fork returns at once, the child ends or makes an instance of
// its own, plays a note through it, closes it and ends, and the parent plays on and makes instances as
// before. A forked child shows no editor and says why. Every call a child makes on an instance it inherited
// from the parent returns: its process calls leave silence, and its close returns at once.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "bounded_child.h"
#include "child_process.h"
#include "child_start_probe.h"
#include "condition_bound.h"
#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"

namespace
{
constexpr int forkRounds = 20;
// Making, playing and closing one instance takes well under a second on an idle machine, and many seconds in
// a sanitizer build on a machine four times oversubscribed: only a child that hangs waits this long.
constexpr auto childBound = std::chrono::seconds(static_cast<int>(conditionBoundSeconds));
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
[[noreturn]] void make_and_play_in_child(const char* library = TW3_VST_ENGINE)
{
    TestHost host;
    if (!host.load(library))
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
// and every audible block is counted. It is made once that thread plays: a fork in the first moments of a
// thread catches AddressSanitizer's allocator (which takes no part in a fork) inside the thread's first
// allocations, and the child then waits for ever at its own, whatever the plug-in does.
class Playing
{
public:
    explicit Playing(std::vector<HostedPlugin*> instances) : instances_(std::move(instances))
    {
        for (HostedPlugin* plugin : instances_)
            plugin->sendMidi({{0, 0x90, 60, 100}});
        thread_ = std::thread([this] { run(); });
        step_until([this] { return rounds_.load() >= 2; },
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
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
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<HostedPlugin*> instances_;
    std::atomic<bool> stop_{false};
    std::atomic<long> audibleBlocks_{0};
    std::atomic<long> rounds_{0};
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

// The test editor's slider is there once the editor has painted its grey.
bool shows_slider(HostEditorWindow& window)
{
    const std::vector<uint32_t> pixels = window.capture();
    return !pixels.empty() && pixels[150 * 640] == 0x808080;
}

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

namespace
{
using Clock = std::chrono::steady_clock;

// Our fork handlers' time, bracketed by two of the test's own: glibc runs the prepare handlers newest first,
// so one registered before the plug-in was loaded runs after the plug-in's, and one registered after it
// before them.
std::atomic<int64_t> beforeOurs{0};
std::atomic<int64_t> afterOurs{0};

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

[[maybe_unused]] const bool bracketAfter =
    pthread_atfork([] { afterOurs.store(now_ns()); }, nullptr, nullptr) == 0;

void bracket_before_ours()
{
    static const bool registered = pthread_atfork([] { beforeOurs.store(now_ns()); }, nullptr, nullptr) == 0;
    (void)registered;
}

// How the child goes on from the fork.
enum class ChildDoes
{
    exitAtOnce,
    makesPlaysAndCloses,
};

[[noreturn]] void go_on_in_child(ChildDoes does)
{
    if (does == ChildDoes::exitAtOnce)
        _exit(childPlayed);
    make_and_play_in_child(TW3_VST_PLUGIN);
}

// One fork: its child's pid, or -1, and how long our handlers took before it.
struct Forked
{
    pid_t child = -1;
    double handlersMs = 0.0;
};

Forked fork_now(ChildDoes does)
{
    beforeOurs = 0;
    afterOurs = 0;
    const pid_t child = fork();
    if (child == 0)
        go_on_in_child(does);
    Forked forked;
    forked.child = child;
    forked.handlersMs = static_cast<double>(afterOurs.load() - beforeOurs.load()) / 1e6;
    return forked;
}

// A host that forks once inside its answer to the request it is armed for, on whichever thread makes it.
class ForkingHost : public TestHost
{
public:
    void forkInside(int32_t opcode, ChildDoes does)
    {
        does_ = does;
        forked_ = Forked{};
        done_ = false;
        armed_ = opcode;
    }
    bool hasForked() const { return done_.load(); }
    Forked forked() const { return forked_; }

protected:
    VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                     float opt) override
    {
        int32_t armed = opcode;
        if (armed_.compare_exchange_strong(armed, -1))
        {
            forked_ = fork_now(does_);
            done_ = true;
        }
        return TestHost::answer(effect, opcode, index, value, ptr, opt);
    }

private:
    std::atomic<int32_t> armed_{-1};
    ChildDoes does_ = ChildDoes::exitAtOnce;
    Forked forked_;
    std::atomic<bool> done_{false};
};

enum class Site
{
    outsideAnyCall,
    versionDuringConstruction,
    productStringDuringConstruction,
    timeOnTheAudioThread,
    automateDuringIdle,
    beginEditDuringIdle,
    endEditDuringIdle,
    duringSetChunkOnAnotherThread,
    rightAfterAConstruction,
    rightAfterAClose,
    afterOneReload,
    afterThreeReloads,
};

struct SiteCase
{
    Site site;
    const char* name;
};

const SiteCase siteCases[] = {
    {Site::outsideAnyCall, "host thread, outside any call"},
    {Site::versionDuringConstruction, "audioMasterVersion, during a construction"},
    {Site::productStringDuringConstruction, "audioMasterGetProductString, during a construction"},
    {Site::timeOnTheAudioThread, "audioMasterGetTime, on the audio thread"},
    {Site::automateDuringIdle, "audioMasterAutomate, in effEditIdle's drag"},
    {Site::beginEditDuringIdle, "audioMasterBeginEdit, in effEditIdle's drag"},
    {Site::endEditDuringIdle, "audioMasterEndEdit, in effEditIdle's drag"},
    {Site::duringSetChunkOnAnotherThread, "during setChunk on another thread"},
    {Site::rightAfterAConstruction, "right after a construction"},
    {Site::rightAfterAClose, "right after a close"},
    {Site::afterOneReload, "after dlclose and dlopen once"},
    {Site::afterThreeReloads, "after dlclose and dlopen three times"},
};

int32_t opcode_at(Site site)
{
    switch (site)
    {
    case Site::versionDuringConstruction:
        return audioMasterVersion;
    case Site::productStringDuringConstruction:
        return audioMasterGetProductString;
    case Site::timeOnTheAudioThread:
        return audioMasterGetTime;
    case Site::automateDuringIdle:
        return audioMasterAutomate;
    case Site::beginEditDuringIdle:
        return audioMasterBeginEdit;
    case Site::endEditDuringIdle:
        return audioMasterEndEdit;
    default:
        return -1;
    }
}

int reloads_before(Site site)
{
    return site == Site::afterOneReload ? 1 : site == Site::afterThreeReloads ? 3 : 0;
}

// The host through the library a host loads, which loads the engine: unloaded and loaded again, it is
// the loader that comes and goes. The product's scripts are the test's sine voice and four parameters, and
// the editor's a slider.
class PluginForkSites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scripts.copy("tarnwell_tw3_graph.lua", std::string(TW3_TEST_FIXTURES) + "/sine_voice_graph.lua");
        scripts.copy("tarnwell_tw3_params.lua", std::string(TW3_TEST_FIXTURES) + "/four_parameters.lua");
        scripts.copy("app.lua", std::string(TW3_TEST_FIXTURES) + "/rectangles_app.lua");
        hasDisplay = HostEditorWindow(1, 1).isOpen();
        ASSERT_TRUE(hasDisplay || !displayNamed()) << "the display DISPLAY names did not open";
    }

    std::unique_ptr<ForkingHost> loadHost()
    {
        auto host = std::make_unique<ForkingHost>();
        EXPECT_TRUE(host->load(TW3_VST_PLUGIN)) << host->error();
        host->setTimeInfo(makeTransport(44100.0, 120.0, 0.0, true));
        return host;
    }

    static std::unique_ptr<HostedPlugin> start(ForkingHost& host)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (plugin)
        {
            plugin->open();
            plugin->switchOn(44100.0f, forkBlock);
        }
        return plugin;
    }

    // The library loaded, an instance made, played and closed, and the library unloaded, `times` times.
    void reload(int times)
    {
        for (int k = 0; k < times; ++k)
        {
            std::unique_ptr<ForkingHost> host = loadHost();
            std::unique_ptr<HostedPlugin> plugin = start(*host);
            ASSERT_TRUE(plugin);
            play_note(*plugin, 2);
        }
    }

    // Forks at `site` once, with the parent's instances playing and, on a display, one showing its editor;
    // empty when the child went on as `does` says and ended well, else what became of it.
    std::string forkAt(Site site, ChildDoes does, double& handlersMs)
    {
        reload(reloads_before(site));
        std::unique_ptr<ForkingHost> host = loadHost();
        std::unique_ptr<HostedPlugin> first = start(*host);
        // The engine, which the first instance loads, has registered its handlers.
        bracket_before_ours();
        child_start_probe::read_after_ours();
        std::unique_ptr<HostedPlugin> second = start(*host);
        if (!first || !second)
            return "the parent made no instance";
        std::unique_ptr<HostEditorWindow> window;
        if (hasDisplay)
        {
            window = std::make_unique<HostEditorWindow>(640, 400);
            first->editOpen(window->handle());
            // Shown, so that the threads its opening started are not new at the fork (see `Playing`).
            if (!idleEditor(*first, *window, conditionBoundSeconds, [&] { return shows_slider(*window); }))
                return "the parent's editor never showed its slider";
        }
        Forked forked;
        {
            Playing playing({first.get(), second.get()});
            forked = forkDuring(site, does, *host, *first, window.get());
        }
        if (window)
            first->editClose();
        if (forked.child <= 0)
            return forked.child == 0 ? "no fork came at the site" : "fork failed";
        handlersMs = forked.handlersMs;
        const std::string end = wait_for_child(forked.child);
        if (!end.empty())
            return end;
        // The parent goes on: its instances play and it makes another.
        std::unique_ptr<HostedPlugin> after = start(*host);
        if (!after || play_note(*after, 8) <= audible)
            return "the parent's next instance is silent";
        return "";
    }

    Forked forkDuring(Site site, ChildDoes does, ForkingHost& host, HostedPlugin& shown,
                      HostEditorWindow* window)
    {
        const int32_t opcode = opcode_at(site);
        switch (site)
        {
        case Site::outsideAnyCall:
        case Site::afterOneReload:
        case Site::afterThreeReloads:
            return fork_now(does);
        case Site::versionDuringConstruction:
        case Site::productStringDuringConstruction:
        {
            host.forkInside(opcode, does);
            std::unique_ptr<HostedPlugin> made = start(host);
            return host.hasForked() ? host.forked() : Forked{0};
        }
        case Site::timeOnTheAudioThread:
            host.forkInside(opcode, does);
            step_until([&] { return host.hasForked(); },
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
            return host.hasForked() ? host.forked() : Forked{0};
        case Site::automateDuringIdle:
        case Site::beginEditDuringIdle:
        case Site::endEditDuringIdle:
        {
            if (window == nullptr)
                return fork_now(does);
            host.forkInside(opcode, does);
            // A drag the editor missed (its window still settling) is made again.
            step_until([&] { return host.hasForked(); },
                       [&]
                       {
                           window->drag(20, 175, 180, 175, 8);
                           idleEditor(shown, *window, 2.0, [&] { return host.hasForked(); });
                       });
            return host.hasForked() ? host.forked() : Forked{0};
        }
        case Site::duringSetChunkOnAnotherThread:
        {
            const std::vector<uint8_t> chunk = shown.getChunk();
            std::atomic<bool> stop{false};
            std::atomic<long> restores{0};
            std::thread restoring(
                [&]
                {
                    while (!stop)
                    {
                        shown.setChunk(chunk);
                        ++restores;
                    }
                });
            step_until([&] { return restores.load() >= 3; },
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
            const Forked forked = fork_now(does);
            stop = true;
            restoring.join();
            return forked;
        }
        case Site::rightAfterAConstruction:
        {
            std::unique_ptr<HostedPlugin> made = start(host);
            return fork_now(does);
        }
        case Site::rightAfterAClose:
        {
            start(host).reset();
            return fork_now(does);
        }
        }
        return Forked{0};
    }

    ScriptInstall scripts;
    bool hasDisplay = false;
};

int rounds_per_case()
{
    return asked_count("TW3_FORK_SITE_ROUNDS", 2);
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
} // namespace

// At every site the fork returns without waiting for the plug-in's helpers, whatever they are doing, and the
// child that ends at once and the one that makes, plays and closes an instance both end well. Every child of
// the process, those JUCE's start forks included, runs nothing of ours that allocates or locks before its
// first call: a child of a threaded process may be about to exec, and an allocator's lock another thread held
// at the fork is never let go in it. Our handlers' times are printed as a table: a measurement, not a bound.
TEST_F(PluginForkSites, AForkAtAnySiteReturnsAndItsChildGoesOn)
{
    ASSERT_TRUE(child_start_probe::ready());
    const int rounds = rounds_per_case();
    std::printf("| fork site | child | our handlers, median ms | worst ms |\n| --- | --- | --- | --- |\n");
    for (const SiteCase& site : siteCases)
        for (const ChildDoes does : {ChildDoes::exitAtOnce, ChildDoes::makesPlaysAndCloses})
        {
            const char* child = does == ChildDoes::exitAtOnce ? "exits" : "makes, plays, closes";
            SCOPED_TRACE(std::string(site.name) + "; the child " + child);
            std::vector<double> handlerTimes;
            for (int round = 0; round < rounds; ++round)
            {
                const unsigned childrenBefore = child_start_probe::children_so_far();
                double handlersMs = 0.0;
                const std::string end = forkAt(site.site, does, handlersMs);
                ASSERT_EQ(end, "") << "round " << round;
                handlerTimes.push_back(handlersMs);
                unsigned looked = 0;
                EXPECT_EQ(child_start_probe::children_that_allocated_or_locked(childrenBefore, looked), "")
                    << "round " << round;
                EXPECT_GE(looked, 1u) << "round " << round << ": no child was looked at";
            }
            std::printf("| %s | %s | %.3f | %.3f |\n", site.name, child, median_of(handlerTimes),
                        *std::max_element(handlerTimes.begin(), handlerTimes.end()));
        }
}

namespace
{
constexpr const char* parentVariable = "TW3_FORK_PARENT_SHOWED_EDITOR";
constexpr int forkedWorkers = 3;

// A child forked to run `body` (which ends it), with its standard error caught: how it ended and what it
// said.
struct ChildSaid
{
    BoundedChildEnd end;
    std::string text;
};
ChildSaid fork_catching_what_it_says(const std::function<void()>& body)
{
    int said[2];
    if (pipe(said) != 0)
        _exit(7);
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(said[1], STDERR_FILENO);
        body();
        _exit(1);
    }
    close(said[1]);
    ChildSaid result{wait_for_child_within(child, childBound), {}};
    char buffer[4096];
    fcntl(said[0], F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;)
        result.text.append(buffer, static_cast<size_t>(got));
    close(said[0]);
    return result;
}

// A worker forked from the host, as a soak host's or a scanner's: it asks the instance it inherited for an
// editor (refused: that instance plays only in its parent), then makes one of its own and asks it for an
// editor in a window of its own display connection; it ends 0 when that editor showed its slider, 5 when it
// showed nothing.
[[noreturn]] void open_editor_in_worker(TestHost& host, HostedPlugin& inherited)
{
    {
        HostEditorWindow window(640, 400);
        inherited.editGetRect();
        inherited.editOpen(window.handle());
        if (window.childCount() != 0)
            _exit(8);
        inherited.editClose();
    }
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (!plugin)
        _exit(childMadeNoInstance);
    plugin->open();
    HostEditorWindow window(640, 400);
    plugin->editGetRect();
    plugin->editOpen(window.handle());
    const bool shown = window.childCount() != 0 && idleEditor(*plugin, window, conditionBoundSeconds,
                                                              [&] { return shows_slider(window); });
    plugin->editClose();
    plugin.reset();
    _exit(shown ? 0 : 5);
}

// The host of one case, in a process of its own: it loads the library, makes and plays an instance, shows
// its editor or not, then forks its workers one after another and prints how each ended and what it said.
[[noreturn]] void fork_editor_workers(bool parentShowsEditor)
{
    TestHost host;
    if (!host.load(TW3_VST_PLUGIN))
        _exit(childLoadFailed);
    std::unique_ptr<HostedPlugin> parents = host.createInstance();
    if (!parents)
        _exit(childMadeNoInstance);
    parents->open();
    parents->switchOn(44100.0f, forkBlock);
    play_note(*parents, 4);
    std::unique_ptr<HostEditorWindow> parentsWindow;
    if (parentShowsEditor)
    {
        parentsWindow = std::make_unique<HostEditorWindow>(640, 400);
        parents->editOpen(parentsWindow->handle());
        // Forked once the editor is shown, not while the threads its opening started are new.
        if (!idleEditor(*parents, *parentsWindow, conditionBoundSeconds,
                        [&] { return shows_slider(*parentsWindow); }))
            _exit(6);
    }
    for (int worker = 0; worker < forkedWorkers; ++worker)
    {
        const auto [end, text] = fork_catching_what_it_says([&] { open_editor_in_worker(host, *parents); });
        std::printf("worker ended %s%d, said %d lines: %s\n", end.fault.empty() ? "" : end.fault.c_str(),
                    end.status, static_cast<int>(std::count(text.begin(), text.end(), '\n')), text.c_str());
    }
    if (parentShowsEditor)
        parents->editClose();
    std::fflush(stdout);
    _exit(0);
}
} // namespace

// A host that forks workers without exec after loading the library (a soak host, a scanner) gets an editor
// in each, as any process does, while its own window system never began; once the parent had shown an
// editor, a worker's instance refuses one, as one without a display does, and says why in one line.
TEST_F(PluginForkSites, AForkedWorkerShowsAnEditorUnlessItsParentsWindowSystemHadBegun)
{
    if (!hasDisplay)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    if (ui_child::is_child())
    {
        const char* shown = std::getenv(parentVariable);
        fork_editor_workers(shown != nullptr && std::string(shown) == "1");
    }
    for (const bool parentShowsEditor : {false, true})
    {
        SCOPED_TRACE(parentShowsEditor ? "the parent showed an editor" : "the parent loaded and played only");
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(parentVariable) + "=" + (parentShowsEditor ? "1" : "0")});
        ASSERT_TRUE(outcome.exited) << outcome.output;
        ASSERT_EQ(outcome.status, 0) << outcome.output;
        // Each refuses the instance it inherited, saying why for that instance; a worker whose parent had
        // shown an editor refuses its own instance's too.
        const std::string expected =
            parentShowsEditor
                ? "worker ended 5, said 2 lines: Tarnwell TW-3: no editor for an instance made before the "
                  "host "
                  "forked this process; it plays in the process that made it\nTarnwell TW-3: no editor in a "
                  "process forked from the host without exec; the instrument still plays\n"
                : "worker ended 0, said 1 lines: Tarnwell TW-3: no editor for an instance made before the "
                  "host "
                  "forked this process; it plays in the process that made it\n";
        int matching = 0;
        for (size_t at = 0; (at = outcome.output.find(expected, at)) != std::string::npos;
             at += expected.size())
            ++matching;
        EXPECT_EQ(matching, forkedWorkers) << outcome.output;
    }
}

namespace
{
// How a child forked while another thread made an instance ends when a step of its own fails.
enum EverythingEnd
{
    everythingDone = 0,
    everythingLoadFailed = 2,
    everythingMadeNoInstance = 3,
    everythingHeardNothing = 4,
    everythingRestoreLost = 5,
    everythingEditorNotShown = 6,
    everythingEditorLineWrong = 7,
};

std::string everything_fault(int status)
{
    switch (status)
    {
    case everythingDone:
        return "";
    case everythingLoadFailed:
        return "the child could not load the library";
    case everythingMadeNoInstance:
        return "the child could not make an instance";
    case everythingHeardNothing:
        return "the child's note was silent";
    case everythingRestoreLost:
        return "the child's restored instance lost the value";
    case everythingEditorNotShown:
        return "the child's editor did not show its slider";
    case everythingEditorLineWrong:
        return "the child said something of its editor, or nothing of a refusal";
    default:
        return "the child ended with status " + std::to_string(status);
    }
}

std::unique_ptr<HostedPlugin> switched_on(TestHost& host)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (plugin)
    {
        plugin->open();
        plugin->switchOn(44100.0f, forkBlock);
    }
    return plugin;
}

// Everything a scanner's child may do with the plug-in: load it, make an instance, change a parameter,
// restore its state into a second instance, play a note through that one, ask it for an editor in a window of
// its own display connection (shown, as in any process: the parent never began its window system), and close
// both.
[[noreturn]] void do_everything_in_child()
{
    int said[2];
    if (pipe(said) != 0)
        _exit(everythingLoadFailed);
    fcntl(said[0], F_SETFL, O_NONBLOCK);
    const int ownStderr = dup(STDERR_FILENO);
    dup2(said[1], STDERR_FILENO);
    int end = everythingDone;
    bool hasDisplayHere = false;
    {
        TestHost host;
        if (!host.load(TW3_VST_PLUGIN))
            _exit(everythingLoadFailed);
        std::unique_ptr<HostedPlugin> saved = switched_on(host);
        std::unique_ptr<HostedPlugin> restored = switched_on(host);
        if (!saved || !restored)
            _exit(everythingMadeNoInstance);
        saved->setParameter(0, 0.5f);
        restored->setChunk(saved->getChunk());
        HostEditorWindow window(640, 400);
        hasDisplayHere = window.isOpen();
        if (std::abs(restored->getParameter(0) - 0.5f) > 1e-3f)
            end = everythingRestoreLost;
        else if (play_note(*restored, 8) <= audible)
            end = everythingHeardNothing;
        else
        {
            restored->editOpen(window.isOpen() ? window.handle() : nullptr);
            if (window.isOpen() &&
                (window.childCount() == 0 ||
                 !idleEditor(*restored, window, conditionBoundSeconds, [&] { return shows_slider(window); })))
                end = everythingEditorNotShown;
        }
        restored->editClose();
    }
    dup2(ownStderr, STDERR_FILENO);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(said[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    // The parent never began its window system: the child shows its editor as any process does, and says
    // nothing; with no display, one line refuses it.
    const long lines = std::count(text.begin(), text.end(), '\n');
    if (end == everythingDone && (lines != (hasDisplayHere ? 0 : 1) ||
                                  (!hasDisplayHere && text.find(": no editor") == std::string::npos)))
    {
        std::fprintf(stderr, "the child's standard error: %s\n", text.c_str());
        end = everythingEditorLineWrong;
    }
    _exit(end);
}

constexpr const char* constructionVariable = "TW3_FORK_DURING_CONSTRUCTION";
constexpr const char* delayVariable = "TW3_FORK_DELAY_US";
constexpr const char* constructionMarker = "construction took ms ";
constexpr const char* childFaultMarker = "fork child: ";

// The process a fork case runs in, fresh, so that its first construction is the process's first: it loads
// the library, makes an instance first when the case is a later construction, then has another thread make
// one and forks from this thread `delay` into it. It prints how long the construction took and what became
// of the child, and ends with the child's status (or 100 when it has none).
[[noreturn]] void fork_during_a_construction(bool later, std::chrono::microseconds delay)
{
    TestHost host;
    if (!host.load(TW3_VST_PLUGIN))
        _exit(everythingLoadFailed);
    std::unique_ptr<HostedPlugin> kept = later ? switched_on(host) : nullptr;
    if (later && !kept)
        _exit(everythingMadeNoInstance);
    std::atomic<int64_t> constructionNs{0};
    std::unique_ptr<HostedPlugin> made;
    std::thread constructing(
        [&]
        {
            const auto start = Clock::now();
            made = switched_on(host);
            constructionNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        });
    std::this_thread::sleep_for(delay);
    const pid_t child = fork();
    if (child == 0)
        do_everything_in_child();
    constructing.join();
    if (child < 0)
        _exit(101);
    // Its instances' workers wake now and then whatever its own thread does: the watch goes by that thread.
    const BoundedChildEnd end = wait_for_child_within(child, childBound);
    std::printf("%s%.3f\n", constructionMarker, static_cast<double>(constructionNs.load()) / 1e6);
    std::printf("%s%s\n", childFaultMarker,
                end.fault.empty() ? everything_fault(end.status).c_str() : end.fault.c_str());
    std::fflush(stdout);
    made.reset();
    kept.reset();
    _exit(end.fault.empty() ? end.status : 100);
}

// The run's fork moments: spread evenly over the window, whatever the number of runs, by the golden ratio's
// sequence.
double spread_fraction(int run)
{
    const double golden = 0.6180339887498949;
    return std::fmod(run * golden, 1.0);
}

int construction_runs()
{
    return asked_count("TW3_FORK_CONSTRUCTION_RUNS", 3);
}

// The child's fault as its host said it; else what the host printed last (a hung child's stacks, say).
std::string what_became_of_it(const std::string& output)
{
    const size_t said = output.rfind(childFaultMarker);
    if (said != std::string::npos)
        return output.substr(said + std::strlen(childFaultMarker));
    return output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
}

double number_after(const std::string& text, const std::string& marker)
{
    const size_t at = text.rfind(marker);
    return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + marker.size(), nullptr);
}
} // namespace

// Another thread makes the process's first instance, or a later one, while the host forks from its own thread
// at moments spread from the start of the construction to half as long again after it (while the helpers
// still work at what it handed them: the script states, the freeing of a closed instance). The
// child loads the library, makes instances, restores, plays, shows an editor and closes.
// Each run is a fresh process; TW3_FORK_CONSTRUCTION_RUNS sets the runs of each case (3 unless told).
TEST_F(PluginForkSites, AForkWhileAnotherThreadMakesAnInstanceLeavesAChildThatDoesEverything)
{
    if (ui_child::is_child())
    {
        const char* during = std::getenv(constructionVariable);
        const char* delay = std::getenv(delayVariable);
        fork_during_a_construction(during != nullptr && std::string(during) == "later",
                                   std::chrono::microseconds(delay ? std::atoll(delay) : 0));
    }
    const int runs = construction_runs();
    std::printf("| construction forked during | runs | failed | latest fork, ms | construction median, ms |\n"
                "| --- | --- | --- | --- | --- |\n");
    for (const char* during : {"first", "later"})
    {
        SCOPED_TRACE(std::string("the ") + during + " construction");
        std::vector<double> constructionMs;
        double latestForkMs = 0.0;
        std::vector<std::string> faults;
        for (int run = 0; run < runs; ++run)
        {
            // Spread over the construction as the runs so far took it, and the half after it.
            const double windowMs = 1.5 * (constructionMs.empty() ? 0.0 : median_of(constructionMs));
            const double forkMs = windowMs * spread_fraction(run);
            latestForkMs = std::max(latestForkMs, forkMs);
            const ui_child::Outcome outcome = ui_child::run_as_child(
                {std::string(constructionVariable) + "=" + during,
                 std::string(delayVariable) + "=" + std::to_string(static_cast<long long>(forkMs * 1000.0))});
            const double tookMs = number_after(outcome.output, constructionMarker);
            if (tookMs > 0.0)
                constructionMs.push_back(tookMs);
            if (!outcome.exited || outcome.status != 0)
                faults.push_back("run " + std::to_string(run) + ", fork " + std::to_string(forkMs) +
                                 " ms into the construction: " + what_became_of_it(outcome.output));
        }
        std::printf("| %s | %d | %zu | %.1f | %.1f |\n", during, runs, faults.size(), latestForkMs,
                    median_of(constructionMs));
        std::fflush(stdout);
        for (const std::string& fault : faults)
            ADD_FAILURE() << fault;
    }
}

namespace
{
// A host that holds its audio thread inside an instance's process call: armed, its answer to the transport
// request the call makes waits there until let go, and the host forks meanwhile from another thread.
class HoldingHost : public TestHost
{
public:
    void holdTheNextProcessCall() { armed_ = true; }
    bool holding() const { return holding_.load(); }
    void letGo() { holding_ = false; }

protected:
    VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                     float opt) override
    {
        if (opcode == audioMasterGetTime && armed_.exchange(false))
        {
            holding_ = true;
            step_until([this] { return !holding_.load(); },
                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        }
        return TestHost::answer(effect, opcode, index, value, ptr, opt);
    }

private:
    std::atomic<bool> armed_{false};
    std::atomic<bool> holding_{false};
};

// How the parent left the instance at the fork.
enum class ParentLeft
{
    played,
    insideItsAudioCall,
    switchedOff,
    restoringOnAnotherThread,
    settingParametersOnAnotherThread,
};

const struct
{
    ParentLeft left;
    const char* name;
} parentCases[] = {
    {ParentLeft::played, "switched on, a note played"},
    {ParentLeft::insideItsAudioCall, "its audio thread inside a process call"},
    {ParentLeft::switchedOff, "a note played, then switched off"},
    {ParentLeft::restoringOnAnotherThread, "another thread restoring its state"},
    {ParentLeft::settingParametersOnAnotherThread, "another thread setting its parameters"},
};

// What the child calls on the instance it inherited before it closes it.
enum class ChildCalls
{
    closeAlone,
    process,
    processWithMidi,
    switchOffAndOn,
    rateAndBlockSize,
    getChunk,
    setChunk,
    parameters,
    editorIdle,
    editorRect,
    editorOpen,
    editorClose,
};

const struct
{
    ChildCalls calls;
    const char* name;
} childCases[] = {
    {ChildCalls::closeAlone, "effClose"},
    {ChildCalls::process, "processReplacing"},
    {ChildCalls::processWithMidi, "effProcessEvents (note on and off), processReplacing"},
    {ChildCalls::switchOffAndOn, "effMainsChanged 0 and 1, processReplacing"},
    {ChildCalls::rateAndBlockSize, "effSetSampleRate, effSetBlockSize, processReplacing"},
    {ChildCalls::getChunk, "effGetChunk"},
    {ChildCalls::setChunk, "effSetChunk, processReplacing"},
    {ChildCalls::parameters, "setParameter, getParameter, effGetParamDisplay"},
    {ChildCalls::editorIdle, "effEditIdle"},
    {ChildCalls::editorRect, "effEditGetRect"},
    {ChildCalls::editorOpen, "effEditOpen in a window of the child's own, effEditIdle, effEditClose"},
    {ChildCalls::editorClose, "effEditClose"},
};

// How the child ends when a call returned a wrong answer; a call that does not return is a hang or a signal.
enum InheritedEnd
{
    inheritedCallsReturned = 0,
    inheritedOutputsNotFilled = 8,
    inheritedAnswerWrong = 9,
};

// The child's main thread sleeps in none of its calls: many sleeps are a wait that polls for ever.
constexpr long long inheritedMostWakes = 1000;

// How far the child came, in memory it shares with the parent: where a child that hangs or dies was.
enum InheritedStage
{
    inheritedCalling,
    inheritedClosing,
};

class SharedStage
{
public:
    SharedStage()
        : stage_(static_cast<std::atomic<int>*>(mmap(
              nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~SharedStage()
    {
        if (stage_ != MAP_FAILED)
            munmap(stage_, sizeof(std::atomic<int>));
    }
    SharedStage(const SharedStage&) = delete;
    SharedStage& operator=(const SharedStage&) = delete;

    bool made() const { return stage_ != MAP_FAILED; }
    void set(InheritedStage stage) { stage_->store(stage); }
    InheritedStage get() const { return static_cast<InheritedStage>(stage_->load()); }

private:
    std::atomic<int>* stage_;
};

// Host blocks into outputs filled with NaN beforehand: each must come back filled, every sample finite
// (silence will do).
bool fills_finite_blocks(HostedPlugin& plugin, int32_t frames)
{
    StereoBuffer out(frames);
    for (int block = 0; block < 4; ++block)
    {
        for (std::vector<float>* channel : {&out.left, &out.right})
            std::fill(channel->begin(), channel->end(), std::numeric_limits<float>::quiet_NaN());
        plugin.processReplacing(nullptr, out.pointers(), frames);
        for (const std::vector<float>* channel : {&out.left, &out.right})
            if (!std::all_of(channel->begin(), channel->end(),
                             [](float sample) { return std::isfinite(sample); }))
                return false;
    }
    return true;
}

// The child: the calls, then the instance's close, and the end, by _exit alone.
[[noreturn]] void call_inherited(HostedPlugin& plugin, ParentLeft left, ChildCalls calls,
                                 const std::vector<uint8_t>& chunk, SharedStage& stage)
{
    int end = inheritedCallsReturned;
    const auto expect = [&end](bool held, InheritedEnd fault)
    {
        if (!held && end == inheritedCallsReturned)
            end = fault;
    };
    switch (calls)
    {
    case ChildCalls::closeAlone:
        break;
    case ChildCalls::process:
        expect(fills_finite_blocks(plugin, forkBlock), inheritedOutputsNotFilled);
        break;
    case ChildCalls::processWithMidi:
        plugin.sendMidi({{0, 0x90, 64, 100}, {forkBlock / 2, 0x80, 64, 0}});
        expect(fills_finite_blocks(plugin, forkBlock), inheritedOutputsNotFilled);
        break;
    case ChildCalls::switchOffAndOn:
        plugin.mainsChanged(false);
        plugin.mainsChanged(true);
        expect(fills_finite_blocks(plugin, forkBlock), inheritedOutputsNotFilled);
        break;
    case ChildCalls::rateAndBlockSize:
        plugin.setSampleRate(48000.0f);
        plugin.setBlockSize(forkBlock / 2);
        expect(fills_finite_blocks(plugin, forkBlock / 2), inheritedOutputsNotFilled);
        break;
    case ChildCalls::getChunk:
        // A restore under way at the fork leaves no state whole to save.
        expect(!plugin.getChunk().empty() || left == ParentLeft::restoringOnAnotherThread,
               inheritedAnswerWrong);
        break;
    case ChildCalls::setChunk:
    {
        // Taken whole or refused (0): the instance has no sound here for a state to change.
        const VstIntPtr taken = plugin.setChunk(chunk);
        expect(taken == 0 || taken == static_cast<VstIntPtr>(chunk.size()), inheritedAnswerWrong);
        expect(fills_finite_blocks(plugin, forkBlock), inheritedOutputsNotFilled);
        break;
    }
    case ChildCalls::parameters:
        plugin.setParameter(0, 0.25f);
        expect(std::abs(plugin.getParameter(0) - 0.25f) < 1e-3f, inheritedAnswerWrong);
        expect(!plugin.getParameterDisplay(0).empty(), inheritedAnswerWrong);
        break;
    case ChildCalls::editorIdle:
        for (int idle = 0; idle < 3; ++idle)
            plugin.editIdle();
        break;
    case ChildCalls::editorRect:
    {
        const std::optional<ERect> rect = plugin.editGetRect();
        expect(rect && rect->right > rect->left && rect->bottom > rect->top, inheritedAnswerWrong);
        break;
    }
    case ChildCalls::editorOpen:
    {
        HostEditorWindow window(640, 400);
        plugin.editOpen(window.isOpen() ? window.handle() : nullptr);
        plugin.editIdle();
        plugin.editClose();
        break;
    }
    case ChildCalls::editorClose:
        plugin.editClose();
        break;
    }
    stage.set(inheritedClosing);
    plugin.close();
    _exit(end);
}

std::string inherited_fault(const BoundedChildEnd& end, InheritedStage stage)
{
    if (!end.fault.empty())
        return (stage == inheritedClosing ? "the calls returned, then in effClose " : "in the calls, ") +
               end.fault;
    switch (end.status)
    {
    case inheritedCallsReturned:
        return "";
    case inheritedOutputsNotFilled:
        return "the child's outputs were not all filled with finite samples";
    case inheritedAnswerWrong:
        return "a call answered the child wrongly";
    default:
        return "the child ended with status " + std::to_string(end.status);
    }
}
} // namespace

// A child forked without exec from a host that made and played an instance calls that instance, each entry
// in a child of its own, and closes it: every call returns with a sound answer (process calls fill the
// outputs, silence will do; the state and parameters answer as in the parent, or a restore is refused), the
// close returns at once, and the child ends well, whether the parent had the instance playing, inside a
// process call on its audio thread, switched off, or restoring its state or setting its parameters on another
// thread, and, on a display, with its editor open. What became of each child is printed as a table.
TEST_F(PluginForkSites, EveryCallOfAnInstanceTheChildInheritedReturns)
{
    std::printf(
        "| parent left the instance | the child calls, then effClose | child |\n| --- | --- | --- |\n");
    for (const auto& parent : parentCases)
    {
        SCOPED_TRACE(parent.name);
        HoldingHost host;
        ASSERT_TRUE(host.load(TW3_VST_PLUGIN)) << host.error();
        host.setTimeInfo(makeTransport(44100.0, 120.0, 0.0, true));
        std::unique_ptr<HostedPlugin> plugin = switched_on(host);
        ASSERT_TRUE(plugin);
        std::unique_ptr<HostEditorWindow> window;
        if (hasDisplay)
        {
            window = std::make_unique<HostEditorWindow>(640, 400);
            plugin->editOpen(window->handle());
            // Shown, so that the threads its opening started are not new at the fork (see `Playing`).
            ASSERT_TRUE(
                idleEditor(*plugin, *window, conditionBoundSeconds, [&] { return shows_slider(*window); }));
        }
        ASSERT_GT(play_note(*plugin, 4), audible);
        const std::vector<uint8_t> chunk = plugin->getChunk();
        ASSERT_FALSE(chunk.empty());
        if (parent.left == ParentLeft::switchedOff)
            plugin->switchOff();
        for (const auto& calls : childCases)
        {
            SCOPED_TRACE(calls.name);
            std::thread other;
            std::atomic<bool> stop{false};
            std::atomic<long> otherCalls{0};
            if (parent.left == ParentLeft::insideItsAudioCall)
            {
                host.holdTheNextProcessCall();
                other = std::thread(
                    [&]
                    {
                        StereoBuffer out(forkBlock);
                        plugin->processReplacing(nullptr, out.pointers(), forkBlock);
                    });
                ASSERT_TRUE(step_until([&] { return host.holding(); },
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
            }
            else if (parent.left == ParentLeft::restoringOnAnotherThread ||
                     parent.left == ParentLeft::settingParametersOnAnotherThread)
            {
                other = std::thread(
                    [&]
                    {
                        for (int k = 0; !stop; ++k, ++otherCalls)
                            if (parent.left == ParentLeft::restoringOnAnotherThread)
                                plugin->setChunk(chunk);
                            else
                                // Loud enough for the parent's note afterwards.
                                plugin->setParameter(0, 0.5f + static_cast<float>(k % 51) / 100.0f);
                    });
                ASSERT_TRUE(step_until([&] { return otherCalls.load() >= 3; },
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
            }
            SharedStage stage;
            ASSERT_TRUE(stage.made());
            stage.set(inheritedCalling);
            const pid_t child = fork();
            if (child == 0)
                call_inherited(*plugin, parent.left, calls.calls, chunk, stage);
            if (other.joinable())
            {
                stop = true;
                host.letGo();
                other.join();
            }
            ASSERT_GT(child, 0) << "fork failed";
            const BoundedChildEnd end = wait_for_child_within(child, childBound, inheritedMostWakes);
            const std::string fault = inherited_fault(end, stage.get());
            std::printf("| %s | %s | %s |\n", parent.name, calls.name,
                        fault.empty() ? "returned" : fault.c_str());
            std::fflush(stdout);
            EXPECT_EQ(fault, "");
        }
        // The parent's instance plays on.
        if (parent.left == ParentLeft::switchedOff)
            plugin->switchOn(44100.0f, forkBlock);
        EXPECT_GT(play_note(*plugin, 8), audible) << "the parent's instance is silent after the forks";
        if (window)
            plugin->editClose();
    }
}

namespace
{
constexpr const char* forkMomentVariable = "TW3_FORK_MOMENT";

enum class ForkMoment
{
    duringTheFirstWindowSystemStart,
    betweenAnEditorsSizeAndItsOpening,
};

// The child of a fork at `moment`: the instance it inherited and one of its own each ask for an editor, in a
// window the editor makes itself (a child opening a display of its own is the next test's). Every call
// returns at once; the inherited instance's editor is refused in one line, the child's own too once the
// parent's window system had begun, and shown when the fork came before.
[[noreturn]] void ask_for_editors_in_child(TestHost& host, HostedPlugin& inherited)
{
    inherited.editGetRect();
    inherited.editOpen(nullptr);
    inherited.editIdle();
    inherited.editClose();
    std::unique_ptr<HostedPlugin> own = host.createInstance();
    if (!own)
        _exit(childMadeNoInstance);
    own->open();
    own->editGetRect();
    own->editOpen(nullptr);
    own->editIdle();
    own->editClose();
    own.reset();
    _exit(0);
}

// One host: forks at `moment`, `rounds` times, and prints how each child ended and how many lines it said.
[[noreturn]] void fork_at_the_moment(ForkMoment moment, int rounds)
{
    int worked = 0;
    int failed = 0;
    int hung = 0;
    int silent = 0;
    for (int round = 0; round < rounds; ++round)
    {
        // A host of its own each round: the first start of the window system is each host's once.
        const pid_t host = fork();
        if (host == 0)
        {
            TestHost loaded;
            if (!loaded.load(TW3_VST_PLUGIN))
                _exit(childLoadFailed);
            std::unique_ptr<HostedPlugin> plugin = loaded.createInstance();
            if (!plugin)
                _exit(childMadeNoInstance);
            plugin->open();
            std::thread starting;
            if (moment == ForkMoment::duringTheFirstWindowSystemStart)
            {
                std::atomic<bool> go{false};
                starting = std::thread(
                    [&]
                    {
                        go.store(true);
                        plugin->editGetRect();
                    });
                while (!go.load())
                    std::this_thread::yield();
                // Spread over the start: from its first instant to well into it.
                std::this_thread::sleep_for(std::chrono::microseconds(round * 997 % 20000));
            }
            else
                plugin->editGetRect();
            const auto [end, text] =
                fork_catching_what_it_says([&] { ask_for_editors_in_child(loaded, *plugin); });
            if (starting.joinable())
                starting.join();
            plugin.reset();
            const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
            // 0 worked (the inherited instance's refusal said), 1 failed, 2 hung, 3 refused without a word.
            if (!end.fault.empty())
                _exit(2);
            if (end.status != 0)
                _exit(1);
            const bool refused =
                text.find("no editor for an instance made before the host forked") != std::string::npos;
            _exit(lines >= 1 && refused ? 0 : 3);
        }
        const BoundedChildEnd end = wait_for_child_within(host, childBound * 2);
        const int status = end.fault.empty() ? end.status : 2;
        worked += status == 0;
        failed += status == 1 || status > 3;
        hung += status == 2;
        silent += status == 3;
    }
    std::printf("children worked %d failed %d hung %d silent %d\n", worked, failed, hung, silent);
    std::fflush(stdout);
    _exit(0);
}
} // namespace

// A fork at the moments a host's threads meet the window system: while another thread starts the process's
// first one, and between an editor's size and its opening. The child's calls each work or fail at once, and a
// refused editor says one line.
TEST_F(PluginForkSites, AForkWhileTheWindowSystemStartsOrAnEditorIsMadeReadyLeavesAChildThatAnswers)
{
    if (!hasDisplay)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    if (ui_child::is_child())
    {
        const char* moment = std::getenv(forkMomentVariable);
        fork_at_the_moment(moment != nullptr && std::string(moment) == "1"
                               ? ForkMoment::betweenAnEditorsSizeAndItsOpening
                               : ForkMoment::duringTheFirstWindowSystemStart,
                           10);
    }
    std::printf("| fork | children |\n| --- | --- |\n");
    for (const int moment : {0, 1})
    {
        const char* name =
            moment == 0 ? "during the first window-system start" : "between an editor's size and its opening";
        SCOPED_TRACE(name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(forkMomentVariable) + "=" + std::to_string(moment)});
        const size_t at = outcome.output.find("children worked");
        const std::string counts =
            at == std::string::npos ? "-" : outcome.output.substr(at, outcome.output.find('\n', at) - at);
        std::printf("| %s | %s |\n", name, counts.c_str());
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_NE(outcome.output.find("children worked 10 failed 0 hung 0 silent 0"), std::string::npos)
            << outcome.output;
    }
}

namespace
{
constexpr const char* ownDisplayChildVariable = "TW3_FORK_CHILD_OWN_DISPLAY";
constexpr int ownDisplayNotOpened = 9;
constexpr const char* ownDisplayMarker = "children worked ";

// TW3_FORK_OWN_DISPLAY_ROUNDS sets the rounds of each case (20 unless told).
int own_display_rounds()
{
    return asked_count("TW3_FORK_OWN_DISPLAY_ROUNDS", 20);
}

// What the child of a fork during the first editor request does, as a host's child goes on without exec.
enum class OwnDisplayChild
{
    opensItsOwnDisplay,
    makesPlaysRestoresAndAsksForAnEditor,
};

// The child opens a display connection of its own (the host's own Xlib call, no code of ours on its way),
// having first, in the second case, made an instance, played a note and restored its state; it then asks that
// instance for an editor in a window of its connection (refused in one line once the parent's window system
// had begun). Ends 0 when everything returned.
[[noreturn]] void open_own_display_in_child(TestHost& host, OwnDisplayChild does)
{
    std::unique_ptr<HostedPlugin> own;
    if (does == OwnDisplayChild::makesPlaysRestoresAndAsksForAnEditor)
    {
        own = switched_on(host);
        if (!own)
            _exit(childMadeNoInstance);
        if (play_note(*own, 8) <= audible)
            _exit(childHeardNothing);
        own->setChunk(own->getChunk());
    }
    HostEditorWindow window(640, 400);
    if (!window.isOpen())
        _exit(ownDisplayNotOpened);
    if (own)
    {
        own->editGetRect();
        own->editOpen(window.handle());
        own->editIdle();
        own->editClose();
        own.reset();
    }
    _exit(0);
}

// One host, forked fresh so that its editor request is the process's first: it makes and plays an instance,
// has another thread ask it for its editor's size (which starts the window system) and forks from its own
// thread `delay` into that request. It notes how long the request took in `requestNs` and ends 0 when its
// child ended well, 1 when it failed, 2 when it hung or died, saying how.
[[noreturn]] void fork_during_the_first_editor_request(OwnDisplayChild does, std::chrono::microseconds delay,
                                                       int64_t* requestNs)
{
    TestHost host;
    if (!host.load(TW3_VST_PLUGIN))
        _exit(childLoadFailed);
    std::unique_ptr<HostedPlugin> plugin = switched_on(host);
    if (!plugin)
        _exit(childMadeNoInstance);
    play_note(*plugin, 2);
    std::atomic<bool> asking{false};
    std::thread requesting(
        [&]
        {
            const auto start = Clock::now();
            asking.store(true);
            plugin->editGetRect();
            *requestNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        });
    while (!asking.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(delay);
    const auto [end, text] = fork_catching_what_it_says([&] { open_own_display_in_child(host, does); });
    requesting.join();
    plugin.reset();
    if (!end.fault.empty() || end.status != 0)
        std::printf("fork %.3f ms into the request: %s; it said: %s\n",
                    static_cast<double>(delay.count()) / 1e3,
                    end.fault.empty() ? ("status " + std::to_string(end.status)).c_str() : end.fault.c_str(),
                    text.c_str());
    std::fflush(stdout);
    _exit(!end.fault.empty() ? 2 : end.status != 0 ? 1 : 0);
}

// A host for each round, each forking at its own moment, spread over the request as earlier rounds took it.
[[noreturn]] void fork_children_opening_displays(OwnDisplayChild does)
{
    auto* const requestNs = static_cast<int64_t*>(
        mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (requestNs == MAP_FAILED)
        _exit(7);
    std::vector<double> requestMs;
    int worked = 0;
    int failed = 0;
    int hung = 0;
    double latestForkMs = 0.0;
    for (int round = 0; round < own_display_rounds(); ++round)
    {
        const double forkMs = median_of(requestMs) * spread_fraction(round);
        latestForkMs = std::max(latestForkMs, forkMs);
        *requestNs = 0;
        const pid_t host = fork();
        if (host == 0)
            fork_during_the_first_editor_request(
                does, std::chrono::microseconds(static_cast<int64_t>(forkMs * 1000.0)), requestNs);
        const BoundedChildEnd end = wait_for_child_within(host, childBound * 2);
        if (*requestNs > 0)
            requestMs.push_back(static_cast<double>(*requestNs) / 1e6);
        const int status = end.fault.empty() ? end.status : 2;
        worked += status == 0;
        failed += status == 1 || status > 2;
        hung += status == 2;
    }
    std::printf("%s%d failed %d hung %d | %.1f | %.1f |\n", ownDisplayMarker, worked, failed, hung,
                latestForkMs, median_of(requestMs));
    std::fflush(stdout);
    _exit(0);
}
} // namespace

// A host's main thread forks while another thread makes the process's first editor request, at moments spread
// over it, and the child goes on without exec: it opens a display connection of its own, at once or after
// making, playing and restoring an instance and then asking that one for an editor there. Every child ends
// well within the bound: none waits on a lock of Xlib's that our start held at the fork.
TEST_F(PluginForkSites, AChildForkedDuringTheFirstEditorRequestOpensItsOwnDisplay)
{
    if (!hasDisplay)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    if (ui_child::is_child())
    {
        const char* does = std::getenv(ownDisplayChildVariable);
        fork_children_opening_displays(does != nullptr && std::string(does) == "1"
                                           ? OwnDisplayChild::makesPlaysRestoresAndAsksForAnEditor
                                           : OwnDisplayChild::opensItsOwnDisplay);
    }
    std::printf(
        "| the child | children | latest fork, ms | request median, ms |\n| --- | --- | --- | --- |\n");
    for (const int does : {0, 1})
    {
        const char* name = does == 0 ? "opens its own display"
                                     : "makes, plays, restores, asks for an editor on its own display";
        SCOPED_TRACE(name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(ownDisplayChildVariable) + "=" + std::to_string(does)});
        const size_t at = outcome.output.find(ownDisplayMarker);
        const std::string counts = at == std::string::npos
                                       ? "- | - | - |"
                                       : outcome.output.substr(at, outcome.output.find('\n', at) - at);
        std::printf("| %s | %s\n", name, counts.c_str());
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_NE(outcome.output.find(std::string(ownDisplayMarker) + std::to_string(own_display_rounds()) +
                                      " failed 0 hung 0"),
                  std::string::npos)
            << outcome.output;
    }
}

namespace
{
constexpr const char* loadedLibraryVariable = "TW3_FORK_DURING_LOAD_OF";
constexpr int loadForkRounds = 30;
// The peer a host is most likely to have beside this instrument, measured in the same run where installed.
constexpr const char* peerLibrary = "/usr/lib/vst/amsynth_vst.so";
constexpr const char* noPluginLine =
    "Tarnwell TW-3: no plug-in in a process forked from the host while another of "
    "its threads loaded the plug-in";
constexpr const char* fatalSignalMarker = "fatal signal ";
constexpr const char* loaderInconsistency = "Inconsistency detected by ld.so:";
constexpr const char* glibcFatalError = "Fatal glibc error:";
// The status the dynamic loader ends a process with when it finds its own state inconsistent.
constexpr int loaderFatalStatus = 127;
constexpr const char* loadForkChildMarker = "load-fork child ";
constexpr const char* loadForkHostMarker = "load-fork host ";
// A host ends with this plus how its child ended: no status a failing host could end with by chance.
constexpr int loadForkEndStatus = 40;

// How a child forked during the host's load ended. The first five are no fault of ours: the child worked, got
// no plug-in at once in our line, or was stopped by glibc on the state the fork left its loader or C library
// in (the child of a threaded process may call only async-signal-safe functions, and a host's dlopen is
// none). The rest are.
enum class LoadForkEnd
{
    worked,
    saidOurLine,
    loaderAssertion,
    signalInGlibc,
    hungOnTheLoadersLock,
    signalInOurCode,
    hung,
    unexplained,
};
constexpr int loadForkEnds = static_cast<int>(LoadForkEnd::unexplained) + 1;
constexpr const char* loadForkEndNames[loadForkEnds] = {
    "worked",
    "our line",
    "ld.so assertion",
    "signal in glibc",
    "hung on ld.so's lock",
    "signal in our code",
    "hung",
    "unexplained",
};

bool is_our_fault(LoadForkEnd end)
{
    return end >= LoadForkEnd::signalInOurCode;
}

// A line written from a signal handler, which may not format with the C library.
class SignalSafeLine
{
public:
    SignalSafeLine& text(const char* text)
    {
        while (*text != '\0' && used_ < sizeof line_ - 1)
            line_[used_++] = *text++;
        return *this;
    }
    SignalSafeLine& number(uintptr_t value, unsigned base)
    {
        char digits[2 * sizeof value + 1];
        size_t count = 0;
        do
        {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (count > 0 && used_ < sizeof line_ - 1)
            line_[used_++] = digits[--count];
        return *this;
    }
    SignalSafeLine& hex(uintptr_t value) { return text("0x").number(value, 16); }
    void write_to(int fd)
    {
        line_[used_++] = '\n';
        for (size_t written = 0; written < used_;)
        {
            const ssize_t wrote = write(fd, line_ + written, used_ - written);
            if (wrote <= 0)
                return;
            written += static_cast<size_t>(wrote);
        }
    }

private:
    char line_[1024];
    size_t used_ = 0;
};

alignas(16) char fatalSignalStack[64 * 1024];

// Names the loaded object `at` lies in and the symbol before it, or says it lies in none; whether it lies in
// one.
bool name_place(SignalSafeLine& line, uintptr_t at)
{
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(at), &where) == 0 || where.dli_fname == nullptr)
    {
        line.text(" in no loaded object");
        return false;
    }
    line.text(" in ").text(where.dli_fname);
    if (where.dli_sname != nullptr)
        line.text(" (").text(where.dli_sname).text(")");
    return true;
}

// The instruction a signal came at, and where the call that reached it returns to when it was the first
// instruction of a call (0 where that is not known).
uintptr_t instruction_of(const ucontext_t& context)
{
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return context.uc_mcontext.pc;
#else
    return 0;
#endif
}
uintptr_t return_address_of(const ucontext_t& context)
{
#if defined(__x86_64__)
    return *reinterpret_cast<const uintptr_t*>(context.uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return context.uc_mcontext.regs[30];
#else
    return 0;
#endif
}

// A fatal signal in a child forked during a load says which, at which instruction, in which loaded object,
// and the stack, then ends the child as it would have ended. An instruction in no object was reached by a
// call through a pointer nothing had set: the address the call returns to names its caller, and the stack's
// walk, which cannot go on from there, is skipped. dladdr and the walk take the loader's main lock, which the
// fork left free in the child (or held by the child's one thread itself); a walk that still sticks on what
// the fork left half made is ended by the alarm, the first line said.
void say_fatal_signal(int number, siginfo_t* info, void* context)
{
    const auto& registers = *static_cast<const ucontext_t*>(context);
    SignalSafeLine line;
    line.text(fatalSignalMarker)
        .number(static_cast<uintptr_t>(number), 10)
        .text(" at ")
        .hex(instruction_of(registers))
        .text(", address ")
        .hex(reinterpret_cast<uintptr_t>(info->si_addr))
        .text(",");
    const bool inAnObject = name_place(line, instruction_of(registers));
    if (!inAnObject)
    {
        line.text(", called from ").hex(return_address_of(registers));
        name_place(line, return_address_of(registers));
    }
    line.write_to(STDERR_FILENO);
    if (inAnObject)
    {
        alarm(20);
        void* frames[64];
        backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    }
    signal(number, SIG_DFL);
    raise(number);
}

void say_fatal_signals()
{
    stack_t stack{};
    stack.ss_sp = fatalSignalStack;
    stack.ss_size = sizeof fatalSignalStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = say_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP})
        sigaction(number, &action, nullptr);
}

// At most `most` bytes of what was written to `file` from its start.
std::string read_back(int file, size_t most)
{
    std::string text(most, '\0');
    const ssize_t got = pread(file, text.data(), most, 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

std::string line_at(const std::string& text, size_t at)
{
    return text.substr(at, text.find('\n', at) - at);
}

// The object a fatal signal's line names last (the caller's, when the instruction lies in none), without its
// symbol.
std::string faulting_object(const std::string& line)
{
    const size_t in = line.rfind(" in ");
    if (in == std::string::npos)
        return "";
    const std::string object = line.substr(in + 4);
    return object.substr(0, object.find(" ("));
}

bool is_glibc(const std::string& object)
{
    const std::string name = object.substr(object.rfind('/') + 1);
    return name.rfind("libc.so", 0) == 0 || name.rfind("ld-linux", 0) == 0;
}

struct LoadForkChild
{
    LoadForkEnd end;
    std::string detail;
};

// How a child forked during a load ended, from its end and what it said on standard error.
LoadForkChild load_fork_child_end(const BoundedChildEnd& end, const std::string& said)
{
    if (const size_t fatal = said.find(fatalSignalMarker); fatal != std::string::npos)
    {
        const std::string line = line_at(said, fatal);
        // An abort is raised inside the C library whoever asked for it: glibc's own says so.
        const bool abortOfGlibcs = said.find(glibcFatalError) != std::string::npos ||
                                   said.find(loaderInconsistency) != std::string::npos;
        const bool aborted =
            line.rfind(std::string(fatalSignalMarker) + std::to_string(SIGABRT) + " ", 0) == 0;
        const bool glibcs = is_glibc(faulting_object(line)) && (!aborted || abortOfGlibcs);
        return {glibcs ? LoadForkEnd::signalInGlibc : LoadForkEnd::signalInOurCode, said.substr(fatal)};
    }
    if (!end.fault.empty())
        return {end.fault.rfind("the child hung", 0) == 0 ? LoadForkEnd::hung : LoadForkEnd::unexplained,
                end.fault + (said.empty() ? "" : "; it said: " + said)};
    if (end.status == childPlayed)
        return {LoadForkEnd::worked, ""};
    if (const size_t assertion = said.find(loaderInconsistency);
        assertion != std::string::npos && end.status == loaderFatalStatus)
        return {LoadForkEnd::loaderAssertion, line_at(said, assertion)};
    if (end.status == childMadeNoInstance && said.find(noPluginLine) != std::string::npos)
        return {LoadForkEnd::saidOurLine, ""};
    return {LoadForkEnd::unexplained,
            "ended with status " + std::to_string(end.status) + ", saying: " + said};
}

// Where the dynamic loader keeps its own state, its locks among it; empty when it cannot be found.
struct AddressRange
{
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
AddressRange loader_state()
{
    void* global = dlsym(RTLD_DEFAULT, "_rtld_global");
    Dl_info info{};
    void* entry = nullptr;
    if (global == nullptr || dladdr1(global, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr)
        return {};
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    return {reinterpret_cast<uintptr_t>(global), reinterpret_cast<uintptr_t>(global) + symbol->st_size};
}

// Whether `child` has one thread left and it waits on a lock in `loader`'s state: no thread is left to free
// it. glibc 2.36 frees the loader's main lock in a forked child but not the one that guards its list of
// loaded objects, which the parent's loading thread holds while it adds an object to the list.
bool waits_for_ever_on_the_loaders_lock(pid_t child, AddressRange loader)
{
    if (loader.begin == loader.end)
        return false;
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    status.imbue(std::locale::classic());
    bool oneThread = false;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            oneThread = std::strtol(line.c_str() + 8, nullptr, 10) == 1;
    std::ifstream call("/proc/" + std::to_string(child) + "/syscall");
    call.imbue(std::locale::classic());
    std::string number;
    std::string word;
    call >> number >> word;
    const uintptr_t at = std::strtoull(word.c_str(), nullptr, 16);
    return oneThread && number == std::to_string(SYS_futex) && at >= loader.begin && at < loader.end;
}

// The stacks of a hung child's threads, as print_hung_child_stacks shows them on standard error.
std::string stacks_of(pid_t child)
{
    const int caught = memfd_create("stacks", 0);
    const int kept = dup(STDERR_FILENO);
    if (caught < 0 || kept < 0)
        return "no stacks: no file to catch them in";
    std::fflush(stderr);
    dup2(caught, STDERR_FILENO);
    print_hung_child_stacks(child);
    std::fflush(stderr);
    dup2(kept, STDERR_FILENO);
    close(kept);
    std::string stacks = read_back(caught, 65536);
    close(caught);
    return stacks;
}

// Waits for a child forked during a load as wait_for_child_within does, and tells at once a child that waits
// for ever on the loader's lock (`onTheLoadersLock`), its stacks shown, from one that hangs on anything else.
BoundedChildEnd wait_for_load_fork_child(pid_t child, bool& onTheLoadersLock)
{
    const AddressRange loader = loader_state();
    ChildHangWatch watch(child, childBound, childBound);
    int stuckLooks = 0;
    int status = 0;
    for (;;)
    {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0)
            return {"the child could not be waited for"};
        // Seen a few times over, so that no passing state of /proc is taken for it.
        stuckLooks = waits_for_ever_on_the_loaders_lock(child, loader) ? stuckLooks + 1 : 0;
        onTheLoadersLock = stuckLooks >= 20;
        const std::string hang = onTheLoadersLock
                                     ? "hung: its one thread waits on a lock in the dynamic loader's state"
                                     : watch.hang();
        if (!hang.empty())
        {
            const std::string stacks = stacks_of(child);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return {"the child " + hang + "\n" + stacks};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(stuckLooks > 0 ? 25 : 2));
    }
    if (WIFSIGNALED(status))
        return {"the child ended by signal " + std::to_string(WTERMSIG(status))};
    return {"", WEXITSTATUS(status)};
}

// One host: another of its threads loads `library` while it forks, `delay` into the load; the child loads the
// library itself, makes an instance, plays a note and closes. The host prints how its child ended, and ends
// with loadForkEndStatus plus that end.
[[noreturn]] void fork_during_a_load(const char* library, int round, std::chrono::microseconds delay)
{
    const int said = memfd_create("load-fork child's standard error", 0);
    if (said < 0)
        _exit(1);
    TestHost loading;
    std::atomic<bool> go{false};
    std::thread loader(
        [&]
        {
            go.store(true);
            loading.load(library);
        });
    while (!go.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(delay);
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(said, STDERR_FILENO);
        say_fatal_signals();
        make_and_play_in_child(library);
    }
    bool onTheLoadersLock = false;
    const BoundedChildEnd end =
        child > 0 ? wait_for_load_fork_child(child, onTheLoadersLock) : BoundedChildEnd{"fork failed"};
    loader.join();
    LoadForkChild ended = load_fork_child_end(end, read_back(said, 16384));
    if (onTheLoadersLock)
        ended.end = LoadForkEnd::hungOnTheLoadersLock;
    // The detail's lines indented under the child's, so that a reader of the whole output finds them
    // together.
    std::string detail;
    for (const char c : ended.detail)
        detail += c == '\n' ? std::string("\n    ") : std::string(1, c);
    while (!detail.empty() && (detail.back() == ' ' || detail.back() == '\n'))
        detail.pop_back();
    std::printf("%s%d: %s%s%s\n", loadForkChildMarker, round, loadForkEndNames[static_cast<int>(ended.end)],
                detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    _exit(loadForkEndStatus + static_cast<int>(ended.end));
}

// Hosts that fork while another of their threads loads `library`, each round a process of its own, the fork
// spread over the load. Prints each child's end, and how many children ended each way.
[[noreturn]] void fork_during_loads_of(const char* library)
{
    // A child's report of a fatal signal walks its stack with glibc's unwinder, which glibc loads at the
    // first walk: walked once here, it is loaded before any fork.
    void* frame[1];
    backtrace(frame, 1);
    int ends[loadForkEnds] = {};
    int hostsFailed = 0;
    for (int round = 0; round < loadForkRounds; ++round)
    {
        std::fflush(stdout);
        const pid_t host = fork();
        if (host == 0)
            fork_during_a_load(library, round, std::chrono::microseconds(round * 1009 % 30000));
        const BoundedChildEnd end = host > 0 ? wait_for_child_within(host, childBound * 2)
                                             : BoundedChildEnd{"the host could not be forked"};
        const int kind = end.fault.empty() ? end.status - loadForkEndStatus : -1;
        if (kind >= 0 && kind < loadForkEnds)
            ++ends[kind];
        else
        {
            ++hostsFailed;
            const std::string why =
                end.fault.empty() ? "ended with status " + std::to_string(end.status) : end.fault;
            std::printf("%s%d: failed: %s\n", loadForkHostMarker, round, why.c_str());
        }
    }
    std::string counts = "children";
    for (int kind = 0; kind < loadForkEnds; ++kind)
        counts += std::string(kind == 0                                                ? " "
                              : kind == static_cast<int>(LoadForkEnd::signalInOurCode) ? "; ours: "
                                                                                       : ", ") +
                  loadForkEndNames[kind] + " " + std::to_string(ends[kind]);
    std::printf("%s, hosts failed %d\n", counts.c_str(), hostsFailed);
    std::fflush(stdout);
    _exit(0);
}

std::string counts_in(const std::string& output)
{
    const size_t at = output.find("children ");
    return at == std::string::npos ? "-" : line_at(output, at);
}

// Each child's end that is a fault of ours, with its indented detail, and each host that failed.
std::string our_faults_in(const std::string& output)
{
    std::string faults;
    bool inFault = false;
    for (size_t at = 0; at < output.size();)
    {
        const std::string line = line_at(output, at);
        at += line.size() + 1;
        if (line.rfind(loadForkChildMarker, 0) == 0 || line.rfind(loadForkHostMarker, 0) == 0)
        {
            inFault = line.rfind(loadForkHostMarker, 0) == 0;
            for (int kind = 0; kind < loadForkEnds; ++kind)
                inFault =
                    inFault || (is_our_fault(static_cast<LoadForkEnd>(kind)) &&
                                line.find(std::string(": ") + loadForkEndNames[kind]) != std::string::npos);
        }
        else if (line.rfind("    ", 0) != 0)
            inFault = false;
        if (inFault)
            faults += line + "\n";
    }
    return faults;
}
} // namespace

// A fork while another thread is inside the host's load of the plug-in: the child's own load and instance
// either work or fail at once (no plug-in, one line), never hang and never die of a signal in our code,
// beside the peer in one run. Ends that glibc brings about in such a child, on its loader's or C library's
// state, are counted apart; every child's end that is not plain is printed, and each of ours fails the test.
TEST_F(PluginForkSites, AForkDuringTheHostsLoadLeavesAChildThatWorksOrFailsAtOnce)
{
    if (ui_child::is_child())
        fork_during_loads_of(std::getenv(loadedLibraryVariable));
    std::printf("| library | children |\n| --- | --- |\n");
    for (const char* library : {TW3_VST_PLUGIN, peerLibrary})
    {
        if (access(library, R_OK) != 0)
            continue;
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(loadedLibraryVariable) + "=" + library});
        std::printf("| %s | %s |\n", library, counts_in(outcome.output).c_str());
        if (std::string(library) != TW3_VST_PLUGIN)
            continue;
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_NE(outcome.output.find("ours: signal in our code 0, hung 0, unexplained 0, hosts failed 0"),
                  std::string::npos)
            << our_faults_in(outcome.output) << "\nthe whole output:\n"
            << outcome.output;
    }
}
