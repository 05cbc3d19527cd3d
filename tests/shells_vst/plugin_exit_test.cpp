// A host that ends its process with exit() from its main thread while another of its threads idles the
// instances' open editors without pause (opening, closing and dragging over them now and then) and a third
// renders audio on and off: whatever the editors are doing at that moment, the process ends with status 0
// and no sanitizer report; and an idle call that hangs in the host's own call does not keep it from ending.
// The same while another thread makes, restores or closes instances, with editors open or none, and with exit
// called from any of the host's threads, inside the plug-in's calls of the host as well as between calls, and
// while another thread of the host is still inside its load of the plug-in.
// Each run is a child process (this test program again, with only the calling test selected), so that a
// crash shows as the child's status and a hang as a child that makes no progress (bounded_child.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_child.h"
#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"
#include "xlib_locks_taken.h"

#include <X11/Xlib.h>

extern char** environ;

namespace
{
// Set in the child, to the run it plays.
constexpr const char* runVariable = "TW3_EXIT_RUN";
// Runs per case of the exits from main while editors idle, kept to what a busy CI machine plays within the
// suite's time; TW3_EXIT_EDITOR_RUNS raises it (50 finds a fault that shows in one run of fifty).
constexpr int editorRunsPerCase = 20;

// How many children run at once, and when one that has not ended hangs, is killed and counts as a failure:
// its main thread did not run for `still`, or it had `most` of processor time (its editors' thread idles
// without pause until the process ends, so a hang of an exit from another thread shows as a child that
// spins).
struct ChildPool
{
    size_t atOnce;
    std::chrono::seconds still;
    std::chrono::seconds most;
};
constexpr ChildPool editorChildren{2, std::chrono::seconds(30), std::chrono::seconds(120)};
// Runs per case of the exits amid instance work; TW3_EXIT_WORK_RUNS raises it for a one-off run.
constexpr int workRunsPerCase = 8;
// Runs per case of the exits from each thread; TW3_EXIT_THREAD_RUNS raises it (50 finds a fault that shows in
// one run of fifty).
constexpr int threadRunsPerCase = 2;

std::string read_file(const std::string& path)
{
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

std::string current_test_name()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// The host's editor thread: windows of its own made first (Xlib opens no display while the process ends),
// `idleRounds` then 0, an editor opened on each instance, and the editors idled without pause for ever, one
// dragged over every third round and one closed and opened again every fourth; `idleRounds` counts the
// rounds, and `betweenRounds` runs after each.
[[noreturn]] void idle_open_editors(const std::vector<std::unique_ptr<HostedPlugin>>& plugins,
                                    std::atomic<int>& idleRounds,
                                    const std::function<void()>& betweenRounds = {})
{
    std::vector<std::unique_ptr<HostEditorWindow>> windows;
    for (size_t k = 0; k < plugins.size(); ++k)
        windows.push_back(std::make_unique<HostEditorWindow>(640, 400));
    idleRounds.store(0);
    for (size_t k = 0; k < plugins.size(); ++k)
        plugins[k]->editOpen(windows[k]->handle());
    for (int round = 1;; ++round)
    {
        for (size_t k = 0; k < plugins.size(); ++k)
        {
            windows[k]->pumpEvents();
            plugins[k]->editIdle();
        }
        const size_t chosen = static_cast<size_t>(round) % plugins.size();
        if (round % 3 == 0)
            windows[chosen]->drag(60, 100, 100, 90, 2);
        if (round % 4 == 0)
        {
            plugins[chosen]->editClose();
            plugins[chosen]->editOpen(windows[chosen]->handle());
        }
        idleRounds.store(round);
        if (betweenRounds)
            betweenRounds();
    }
}

// The host's audio thread: eight blocks of each instance, the first with a note, then a pause, for ever.
[[noreturn]] void render_in_bursts(const std::vector<std::unique_ptr<HostedPlugin>>& plugins)
{
    StereoBuffer out(256);
    for (int block = 0;; ++block)
    {
        if (block / 8 % 2 != 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        for (const auto& plugin : plugins)
        {
            if (block % 8 == 0)
                plugin->sendMidi({{0, 0x90, 60, 100}});
            plugin->processReplacing(nullptr, out.pointers(), 256);
        }
    }
}

// The host's side of one run: instances made and switched on by the main thread, their editors opened and
// idled without pause on a second thread, audio rendered in bursts on a third, and exit(0) from the main
// thread once the editors have been idled `idleRoundsBeforeExit` times over (0: while they open).
[[noreturn]] void run_host_until_exit(int instances, int idleRoundsBeforeExit)
{
    // The host keeps the X errors of its own connections to itself, as hosts do: a drag may be sent to an
    // editor's window just as the window goes, and Xlib's own handler would end the process there.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    TestHost host;
    if (!host.load(TW3_VST_ENGINE))
        std::_Exit(2);
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    for (int k = 0; k < instances; ++k)
    {
        plugins.push_back(host.createInstance());
        if (!plugins.back())
            std::_Exit(3);
        plugins.back()->open();
        plugins.back()->switchOn(44100.0f, 256);
    }
    std::atomic<int> idleRounds{-1};
    std::thread editors([&] { idle_open_editors(plugins, idleRounds); });
    std::thread audio([&] { render_in_bursts(plugins); });
    while (idleRounds.load() < idleRoundsBeforeExit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::exit(0);
}

// The child's environment: this one's, with the run named, and the tree's own fonts only (docs/fonts.conf),
// so that what a run costs does not grow with the fonts a machine has installed.
// The child's temporary folders go in `temporary`, which the caller removes after it.
std::vector<std::string> child_environment(const std::string& run, const std::string& temporary)
{
    const std::string fonts = std::string(TW3_SOURCE_DIR) + "/docs/fonts.conf";
    const std::string conf = read_file(fonts);
    const size_t open = conf.find("<dir>"), close = conf.find("</dir>");
    const std::string folder =
        open != std::string::npos && close > open ? conf.substr(open + 5, close - open - 5) : std::string();
    std::vector<std::string> environment = {std::string(runVariable) + "=" + run, "FONTCONFIG_FILE=" + fonts,
                                            "JUCE_FONT_PATH=" + folder, "TW3_TEST_TEMP=" + temporary};
    for (char** setting = environ; *setting != nullptr; ++setting)
    {
        const std::string text = *setting;
        const std::string name = text.substr(0, text.find('=') + 1);
        if (name != "FONTCONFIG_FILE=" && name != "JUCE_FONT_PATH=" && name != "TW3_TEST_TEMP=")
            environment.push_back(text);
    }
    return environment;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct Child
{
    pid_t pid = 0;
    std::string log;
};

// Starts this test again in a child that plays the run `arguments` names, its output going to `log`; pid 0
// when it cannot.
Child start_child(const std::string& arguments, const std::string& log)
{
    Child child{0, log};
    std::vector<std::string> argv = {"/proc/self/exe", "--gtest_filter=" + current_test_name()};
    std::vector<std::string> envp = child_environment(arguments, log.substr(0, log.rfind('/')));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argumentPointers = pointers_of(argv);
    std::vector<char*> environmentPointers = pointers_of(envp);
    if (posix_spawn(&child.pid, argumentPointers[0], &actions, nullptr, argumentPointers.data(),
                    environmentPointers.data()) != 0)
        child.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

struct ChildOutcome
{
    std::string
        fault; // what went wrong: empty when it ended with the status wanted and no sanitizer's report
    std::string output;
};

ChildOutcome outcome_of(int status, const std::string& hang, std::string output, int wanted)
{
    ChildOutcome outcome{{}, std::move(output)};
    if (!hang.empty())
        outcome.fault = hang;
    else if (WIFSIGNALED(status))
        outcome.fault = "ended by signal " + std::to_string(WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != wanted)
        outcome.fault = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // A report from another thread may come while exit ends the process with status 0 all the same.
    else if (outcome.output.find("Sanitizer") != std::string::npos ||
             outcome.output.find("runtime error") != std::string::npos)
        outcome.fault = "a sanitizer's report";
    return outcome;
}

// Plays each run in a child of its own, `pool.atOnce` at a time, and answers how each ended, in order, a run
// ending well with status `wanted`.
std::vector<ChildOutcome> run_children(const std::vector<std::string>& runs, ChildPool pool = editorChildren,
                                       int wanted = 0)
{
    TempFolder logs;
    std::vector<ChildOutcome> outcomes(runs.size());
    struct Running
    {
        size_t run;
        Child child;
        ChildHangWatch watch;
    };
    std::vector<Running> running;
    for (size_t next = 0; next < runs.size() || !running.empty();)
    {
        if (next < runs.size() && running.size() < pool.atOnce)
        {
            const Child child = start_child(runs[next], logs / std::to_string(next));
            if (child.pid == 0)
                outcomes[next].fault = "not started";
            else
                running.push_back({next, child, ChildHangWatch(child.pid, pool.still, pool.most)});
            ++next;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (auto entry = running.begin(); entry != running.end();)
        {
            const Child& child = entry->child;
            int status = 0;
            pid_t ended = waitpid(child.pid, &status, WNOHANG);
            const std::string hang = ended == 0 ? entry->watch.hang() : std::string();
            if (!hang.empty())
            {
                kill(child.pid, SIGKILL);
                while ((ended = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR)
                {
                }
            }
            if (ended == 0 || (ended < 0 && errno == EINTR))
            {
                ++entry;
                continue;
            }
            outcomes[entry->run] =
                ended < 0 ? ChildOutcome{"lost", ""} : outcome_of(status, hang, read_file(child.log), wanted);
            entry = running.erase(entry);
        }
    }
    return outcomes;
}

// The scripts every child finds through the environment it inherits: the tests' small synth, and an editor
// that paints all the time and moves parameter 1 when dragged.
class ExitScripts : public ScriptInstall
{
public:
    ExitScripts()
    {
        copy("tarnwell_tw3_graph.lua", std::string(TW3_TEST_FIXTURES) + "/sine_voice_graph.lua");
        copy("tarnwell_tw3_params.lua", std::string(TW3_TEST_FIXTURES) + "/four_parameters.lua");
        copy("app.lua", std::string(TW3_TEST_FIXTURES) + "/busy_app.lua");
    }
};

bool display_opens()
{
    return HostEditorWindow(1, 1).isOpen();
}

// The engine loaded into `host` (else status 2) and one instance made (else status 3) and opened.
std::unique_ptr<HostedPlugin> opened_instance(TestHost& host)
{
    if (!host.load(TW3_VST_ENGINE))
        std::_Exit(2);
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (!plugin)
        std::_Exit(3);
    plugin->open();
    return plugin;
}

// A host whose answer to the plug-in's first edit or automation request never comes.
class HostThatHangsOnAnEdit : public TestHost
{
public:
    bool hanging() const { return hanging_.load(); }

protected:
    VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                     float opt) override
    {
        if (opcode == audioMasterBeginEdit || opcode == audioMasterAutomate)
        {
            hanging_.store(true);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return TestHost::answer(effect, opcode, index, value, ptr, opt);
    }

private:
    std::atomic<bool> hanging_{false};
};

// The host's side: its idle thread drags over the editor until the editor's script asks the host for an
// edit, a call that never returns; then exit(0) from the main thread.
[[noreturn]] void exit_while_an_idle_call_hangs_in_the_host()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    HostThatHangsOnAnEdit host;
    const std::unique_ptr<HostedPlugin> plugin = opened_instance(host);
    std::atomic<bool> windowMade{false};
    std::thread editor(
        [&]
        {
            HostEditorWindow window(640, 400);
            windowMade.store(true);
            plugin->editOpen(window.handle());
            for (;;)
            {
                window.drag(60, 100, 100, 90, 2);
                window.pumpEvents();
                plugin->editIdle();
            }
        });
    while (!windowMade.load() || !host.hanging())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(0);
}

// What the host's second thread does with instances, over and over, when the main thread calls exit.
enum class InstanceWork
{
    makes,    // makes the instances, plays a note through each, then closes them
    restores, // hands each instance one of two states in turn, while the audio thread renders them
    closes,   // as `makes`, exit coming while it closes them
};

// The thread that calls exit, and where.
enum class ExitFrom
{
    main,             // the main thread, which made the instances, between calls
    newThread,        // a thread the host starts only to end the process
    audioInGetTime,   // the audio thread, inside the plug-in's audioMasterGetTime
    guiBetweenIdles,  // the editors' thread, between two rounds of idle calls
    guiInEdit,        // the editors' thread, inside the audioMasterBeginEdit or audioMasterAutomate an editor
                      // drag makes from inside effEditIdle
    makerInHostQuery, // a thread making another instance, inside the plug-in's audioMasterGetProductString
};

// One run of the exits amid instance work, as the child reads it from its environment.
struct WorkRun
{
    InstanceWork work;
    int instances;
    bool editors;
    int stepsBeforeExit; // the instances the work has started on (made, restored or closed) before exit
    int pauseMs;         // then a pause, so that exit comes anywhere in the step
    ExitFrom exitFrom = ExitFrom::main;
};

std::string work_run_text(const WorkRun& run)
{
    return std::to_string(static_cast<int>(run.work)) + " " + std::to_string(run.instances) + " " +
           std::to_string(run.editors ? 1 : 0) + " " + std::to_string(run.stepsBeforeExit) + " " +
           std::to_string(run.pauseMs) + " " + std::to_string(static_cast<int>(run.exitFrom));
}

std::optional<WorkRun> work_run_of(const char* text)
{
    int work = 0, instances = 0, editors = 0, steps = 0, pause = 0, from = 0;
    if (std::sscanf(text, "%d %d %d %d %d %d", &work, &instances, &editors, &steps, &pause, &from) != 6 ||
        work < 0 || work > 2 || instances < 1 || instances > 64 || from < 0 ||
        from > static_cast<int>(ExitFrom::makerInHostQuery))
        return std::nullopt;
    return WorkRun{static_cast<InstanceWork>(work), instances, editors != 0, steps, pause,
                   static_cast<ExitFrom>(from)};
}

// Set on the one thread whose call into the host is to end the process, once the run has come to its exit.
thread_local bool exitsFromHostCall = false;

// A host that ends the process from inside the plug-in's call of `opcode` (any of `opcodes`) once told to,
// on a thread that has said it is the one.
class HostThatExitsInACall : public TestHost
{
public:
    void exitInside(std::vector<int32_t> opcodes)
    {
        opcodes_ = std::move(opcodes);
        armed_.store(true);
    }

protected:
    VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                     float opt) override
    {
        if (exitsFromHostCall && armed_.load() &&
            std::find(opcodes_.begin(), opcodes_.end(), opcode) != opcodes_.end())
            std::exit(0);
        return TestHost::answer(effect, opcode, index, value, ptr, opt);
    }

private:
    std::vector<int32_t> opcodes_;
    std::atomic<bool> armed_{false};
};

[[noreturn]] void wait_for_exit()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The host's side of one run. Instances that stay (those restored, and those whose editors are open) are made
// by the main thread; their editors are idled on a thread of their own and their audio rendered on another.
// The second thread does the run's work with its instances, and the thread the run names calls exit(0) amid
// it, once the host's own windows are made.
[[noreturn]] void exit_amid_instance_work(const WorkRun& run)
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    HostThatExitsInACall host;
    if (!host.load(TW3_VST_ENGINE))
        std::_Exit(2);
    const auto make = [&host]
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (!plugin)
            std::_Exit(3);
        plugin->open();
        plugin->switchOn(44100.0f, 256);
        return plugin;
    };
    std::vector<std::unique_ptr<HostedPlugin>> staying;
    if (run.work == InstanceWork::restores || run.editors)
        for (int k = 0; k < run.instances; ++k)
            staying.push_back(make());
    // A fresh instance's state, and one with its first parameters moved.
    std::vector<std::vector<uint8_t>> states;
    if (run.work == InstanceWork::restores)
    {
        states.push_back(staying.front()->getChunk());
        for (int32_t parameter = 0; parameter < 4; ++parameter)
            staying.front()->setParameter(parameter, 0.2f + 0.15f * static_cast<float>(parameter));
        states.push_back(staying.front()->getChunk());
    }
    std::atomic<int> steps{0};
    std::atomic<int> idleRounds{-1};
    // Counts a step of the run's own work.
    const auto step = [&](InstanceWork work)
    {
        if (work == run.work)
            steps.fetch_add(1);
    };
    std::thread worker(
        [&]
        {
            StereoBuffer out(256);
            for (int round = 0;; ++round)
            {
                if (run.work == InstanceWork::restores)
                {
                    for (const auto& plugin : staying)
                    {
                        step(InstanceWork::restores);
                        plugin->setChunk(states[static_cast<size_t>(round % 2)]);
                    }
                    continue;
                }
                std::vector<std::unique_ptr<HostedPlugin>> made;
                for (int k = 0; k < run.instances; ++k)
                {
                    step(InstanceWork::makes);
                    made.push_back(make());
                    made.back()->sendMidi({{0, 0x90, 60, 100}});
                    made.back()->processReplacing(nullptr, out.pointers(), 256);
                }
                for (auto& plugin : made)
                {
                    step(InstanceWork::closes);
                    plugin.reset();
                }
            }
        });
    std::atomic<bool> exitBetweenIdles{false};
    std::optional<std::thread> editors, audio;
    if (run.editors)
        editors.emplace(
            [&]
            {
                exitsFromHostCall = run.exitFrom == ExitFrom::guiInEdit;
                idle_open_editors(staying, idleRounds,
                                  [&]
                                  {
                                      if (exitBetweenIdles.load())
                                          std::exit(0);
                                  });
            });
    if (!staying.empty())
        audio.emplace(
            [&]
            {
                exitsFromHostCall = run.exitFrom == ExitFrom::audioInGetTime;
                render_in_bursts(staying);
            });
    while (steps.load() < run.stepsBeforeExit || (run.editors && idleRounds.load() < 0))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(run.pauseMs));
    switch (run.exitFrom)
    {
    case ExitFrom::main:
        std::exit(0);
    case ExitFrom::newThread:
        std::thread([] { std::exit(0); }).detach();
        break;
    case ExitFrom::audioInGetTime:
        host.exitInside({audioMasterGetTime});
        break;
    case ExitFrom::guiBetweenIdles:
        exitBetweenIdles.store(true);
        break;
    case ExitFrom::guiInEdit:
        host.exitInside({audioMasterBeginEdit, audioMasterAutomate});
        break;
    case ExitFrom::makerInHostQuery:
        host.exitInside({audioMasterGetProductString});
        std::thread(
            [&]
            {
                exitsFromHostCall = true;
                make();
            })
            .detach();
        break;
    }
    wait_for_exit();
}

// The runs of a case: `fallback`, or as many as the environment variable `name` asks for a one-off run.
int runs_per_case(const char* name, int fallback)
{
    const char* raised = std::getenv(name);
    return raised != nullptr && std::atoi(raised) > 0 ? std::atoi(raised) : fallback;
}

// Expects every run to have ended cleanly; a failure names how many did not and how the first ended.
void expect_all_clean(const std::vector<ChildOutcome>& outcomes)
{
    int failures = 0;
    std::string first;
    for (size_t k = 0; k < outcomes.size(); ++k)
        if (!outcomes[k].fault.empty() && failures++ == 0)
            first = "run " + std::to_string(k) + ": " + outcomes[k].fault + "\n" + outcomes[k].output;
    EXPECT_EQ(failures, 0) << "of " << outcomes.size() << " runs; the first: " << first;
}

const struct
{
    InstanceWork work;
    const char* name;
} instanceWorks[] = {
    {InstanceWork::makes, "makes"}, {InstanceWork::restores, "restores"}, {InstanceWork::closes, "closes"}};

ChildPool instance_work_children()
{
    return {std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4), editorChildren.still,
            editorChildren.most};
}

// `runs` runs of one case, with exit spread over the steps of a round and over each step.
std::vector<std::string> spread_work_runs(WorkRun run, int runs)
{
    std::vector<std::string> texts;
    for (int k = 0; k < runs; ++k)
    {
        run.stepsBeforeExit = 1 + k % run.instances;
        run.pauseMs = k * 37 % 8 * 40;
        texts.push_back(work_run_text(run));
    }
    return texts;
}

// Runs of each case of the exits amid instance work: the work, the instances and whether editors are open.
void expect_clean_exits_amid_instance_work(bool editors)
{
    const int runs = runs_per_case("TW3_EXIT_WORK_RUNS", workRunsPerCase);
    const ExitScripts scripts;
    for (const auto& work : instanceWorks)
        for (const int instances : {1, 4, 8})
        {
            SCOPED_TRACE(std::string("another thread ") + work.name + " " + std::to_string(instances) +
                         " instances");
            expect_all_clean(run_children(spread_work_runs({work.work, instances, editors, 0, 0}, runs),
                                          instance_work_children()));
        }
}
} // namespace

TEST(PluginExitWithEditors, ExitFromMainWhileAnotherThreadIdlesOpenEditorsEndsCleanly)
{
    if (const char* run = std::getenv(runVariable))
    {
        int instances = 0;
        int idleRounds = 0;
        if (std::sscanf(run, "%d %d", &instances, &idleRounds) != 2 || instances < 1 || instances > 64)
            std::_Exit(4);
        run_host_until_exit(instances, idleRounds);
    }
    if (!display_opens())
    {
        ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const int runsPerCase = runs_per_case("TW3_EXIT_EDITOR_RUNS", editorRunsPerCase);
    const ExitScripts scripts;
    for (const int instances : {1, 4, 16})
    {
        SCOPED_TRACE(std::to_string(instances) + " instances");
        // Exit comes while the editors open, or after a few rounds of idling, spread over the runs.
        std::vector<std::string> runs;
        for (int k = 0; k < runsPerCase; ++k)
            runs.push_back(std::to_string(instances) + " " + std::to_string(k * 5 % 9));
        expect_all_clean(run_children(runs));
    }
}

// An idle call that hangs inside the host's own call keeps the framework's turn for ever: exit waits for it
// a while, then ends the process cleanly all the same.
TEST(PluginExitWithEditors, AnIdleCallHangingInTheHostsOwnCallDoesNotKeepExitWaiting)
{
    if (std::getenv(runVariable))
        exit_while_an_idle_call_hangs_in_the_host();
    if (!display_opens())
    {
        ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const ExitScripts scripts;
    const ChildOutcome outcome = run_children({"hanging host"}).front();
    EXPECT_EQ(outcome.fault, "") << outcome.output;
}

TEST(PluginExitAmidInstanceWork, ExitFromMainWhileAnotherThreadMakesRestoresOrClosesInstancesEndsCleanly)
{
    if (const char* text = std::getenv(runVariable))
    {
        const std::optional<WorkRun> run = work_run_of(text);
        if (!run || run->editors)
            std::_Exit(4);
        exit_amid_instance_work(*run);
    }
    expect_clean_exits_amid_instance_work(false);
}

TEST(PluginExitAmidInstanceWorkWithEditors,
     ExitFromMainWhileAnotherThreadMakesRestoresOrClosesInstancesEndsCleanly)
{
    if (const char* text = std::getenv(runVariable))
    {
        const std::optional<WorkRun> run = work_run_of(text);
        if (!run || !run->editors)
            std::_Exit(4);
        exit_amid_instance_work(*run);
    }
    if (!display_opens())
    {
        ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    expect_clean_exits_amid_instance_work(true);
}

namespace
{
// A thread that calls exit, as a case names it.
struct ExitingThread
{
    ExitFrom from;
    const char* name;
};

// Runs each case of `threads` against each instance work, 4 instances with their editors open.
void expect_clean_exits_from(const std::vector<ExitingThread>& threads)
{
    const int runs = runs_per_case("TW3_EXIT_THREAD_RUNS", threadRunsPerCase);
    const ExitScripts scripts;
    for (const ExitingThread& thread : threads)
        for (const auto& work : instanceWorks)
        {
            SCOPED_TRACE(std::string("exit from ") + thread.name + " while another thread " + work.name +
                         " 4 instances");
            expect_all_clean(run_children(spread_work_runs({work.work, 4, true, 0, 0, thread.from}, runs),
                                          instance_work_children()));
        }
}

// The child's side of the exits from any thread.
void play_exit_from_any_thread()
{
    if (const char* text = std::getenv(runVariable))
    {
        const std::optional<WorkRun> run = work_run_of(text);
        if (!run || !run->editors)
            std::_Exit(4);
        exit_amid_instance_work(*run);
    }
}
} // namespace

// Exit from each thread a host has, inside our calls of it as well as between them, amid each instance work,
// with editors idled and audio rendered meanwhile.
TEST(PluginExitFromAnyThread, ExitFromAnyThreadAmidInstanceWorkWithEditorsEndsCleanly)
{
    play_exit_from_any_thread();
    if (!display_opens())
    {
        ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    expect_clean_exits_from(
        {{ExitFrom::main, "the main thread"},
         {ExitFrom::newThread, "a new thread"},
         {ExitFrom::audioInGetTime, "the audio thread inside audioMasterGetTime"},
         {ExitFrom::guiBetweenIdles, "the editors' thread between idle calls"},
         {ExitFrom::guiInEdit, "the editors' thread inside an edit request from effEditIdle"},
         {ExitFrom::makerInHostQuery, "a thread making an instance inside audioMasterGetProductString"}});
}

namespace
{
// The status the host chooses for its exit during the load.
constexpr int hostsStatus = 7;
constexpr int loadRuns = 50;

// The host's side: one thread loads the plug-in as a host does (dlopen), and the main thread ends the process
// `delay` microseconds after that thread began, whatever the load is doing then; with a negative delay, the
// load is waited for and its length in microseconds printed.
[[noreturn]] void exit_during_the_load(long delay)
{
    std::atomic<bool> loading{false};
    std::atomic<long> took{-1};
    std::thread loader(
        [&]
        {
            const auto began = std::chrono::steady_clock::now();
            loading.store(true);
            if (dlopen(TW3_VST_PLUGIN, RTLD_NOW | RTLD_LOCAL) == nullptr)
                std::_Exit(5);
            took.store(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - began)
                                             .count()));
        });
    while (!loading.load())
        std::this_thread::yield();
    if (delay < 0)
    {
        loader.join();
        std::printf("load %ld\n", took.load());
        std::fflush(stdout);
        std::_Exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    loader.detach();
    std::exit(hostsStatus);
}

long microseconds_after(const std::string& output, const std::string& word)
{
    const size_t at = output.find(word + " ");
    return at == std::string::npos ? -1 : std::atol(output.c_str() + at + word.size() + 1);
}
} // namespace

// A host thread calls exit while another is inside its load of the plug-in: whatever the load has made and
// registered so far (the exit handlers, the fork hooks, the X hooks and what they reach), the process ends
// with the status the host chose. The moments are spread over the load's length, measured first.
TEST(PluginExitDuringTheLoad, EndsWithTheHostsStatusAtAnyMomentOfTheLoad)
{
    if (const char* run = std::getenv(runVariable))
        exit_during_the_load(std::atol(run));
    const ChildOutcome measured = run_children({"-1"}).front();
    ASSERT_EQ(measured.fault, "") << measured.output;
    const long length = microseconds_after(measured.output, "load");
    ASSERT_GT(length, 0) << measured.output;
    const int runs = runs_per_case("TW3_EXIT_LOAD_RUNS", loadRuns);
    std::vector<std::string> delays;
    // A little past the load's end as well, where the load has just finished on a faster start.
    for (int k = 0; k < runs; ++k)
        delays.push_back(std::to_string(length * 5 / 4 * k / runs));
    const std::vector<ChildOutcome> outcomes =
        run_children(delays, {2, std::chrono::seconds(30), std::chrono::seconds(120)}, hostsStatus);
    int failures = 0;
    std::string faults;
    for (size_t k = 0; k < outcomes.size(); ++k)
        if (!outcomes[k].fault.empty() && failures++ < 3)
            faults += "exit " + delays[k] + " us into a load of " + std::to_string(length) +
                      " us: " + outcomes[k].fault + "\n" + outcomes[k].output + "\n";
    EXPECT_EQ(failures, 0) << "of " << outcomes.size() << " runs; the first:\n" << faults;
}

namespace
{
constexpr char afterXlibsEnd[] = "after its end";

// The host's side: the plug-in's editor opened, idled and closed, then exit from the main thread. With the
// run `afterXlibsEnd`, an exit handler of the host's own, registered before it loads the plug-in so that it
// runs after the plug-in's, runs libX11's end as the process's end does and then takes Xlib's locks from its
// thread and another; else a thread of the host's takes them without pause as the main thread exits.
[[noreturn]] void exit_with_a_thread_inside_xlib(const std::string& run)
{
    if (run == afterXlibsEnd)
        std::atexit(
            []
            {
                XFreeThreads();
                const auto takeLocks = []
                {
                    for (unsigned round = 0; round < 100; ++round)
                        take_xlibs_locks(round);
                };
                takeLocks();
                std::thread other(takeLocks);
                other.join();
            });
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    TestHost host;
    const std::unique_ptr<HostedPlugin> plugin = opened_instance(host);
    plugin->switchOn(44100.0f, 256);
    HostEditorWindow window(640, 400);
    plugin->editOpen(window.handle());
    for (int round = 0; round < 5; ++round)
    {
        window.pumpEvents();
        plugin->editIdle();
    }
    plugin->editClose();
    if (run != afterXlibsEnd)
    {
        std::atomic<bool> working{false};
        std::thread(
            [&working]
            {
                for (unsigned round = 0;; ++round)
                {
                    take_xlibs_locks(round);
                    working.store(true);
                }
            })
            .detach();
        while (!working.load())
            std::this_thread::yield();
    }
    std::exit(hostsStatus);
}

// Runs exit_with_a_thread_inside_xlib `rounds` times, and expects the host's status of each.
void expect_the_hosts_status_with_a_thread_inside_xlib(const std::string& run, int rounds)
{
    if (const char* asked = std::getenv(runVariable))
        exit_with_a_thread_inside_xlib(asked);
    if (!display_opens())
    {
        ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const ExitScripts scripts;
    const std::vector<ChildOutcome> outcomes =
        run_children(std::vector<std::string>(static_cast<size_t>(rounds), run),
                     {std::max(2u, std::thread::hardware_concurrency()), std::chrono::seconds(30),
                      std::chrono::seconds(120)},
                     hostsStatus);
    int failures = 0;
    std::string first;
    for (const ChildOutcome& outcome : outcomes)
        if (!outcome.fault.empty() && failures++ == 0)
            first = outcome.fault + "\n" + outcome.output;
    EXPECT_EQ(failures, 0) << "of " << rounds << "; the first:\n" << first;
}
} // namespace

// libX11's own end frees its process-wide locks after every exit handler has run, and leaves its lock calls
// in place: a thread still inside Xlib then took a freed lock, and the process died in its end. With the
// plug-in's editor once opened, Xlib's locks stay for the process's end. Xlib's end run where the test can
// reach what comes after it: the host died at address 0x10 every time.
TEST(PluginExitAfterXlibsOwnEnd, AThreadTakingXlibsLocksAfterItsEndLeavesTheHostsStatus)
{
    expect_the_hosts_status_with_a_thread_inside_xlib(afterXlibsEnd, 1);
}

// The same end as a host meets it: its thread at work inside Xlib as the main thread exits. Without the kept
// locks 3 to 18 of 300 such hosts died in their end (a plain program, no plug-in: 200 and 268 of 2,000).
// A sanitizer's own exit almost never leaves such a thread inside Xlib after the finaliser.
TEST(PluginExitBesideXlib, AnExitWhileAHostThreadIsInsideXlibEndsWithTheHostsStatus)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's exit does not meet libX11's end this way (scripts/realtime.sh runs it)";
#endif
    expect_the_hosts_status_with_a_thread_inside_xlib("beside", 300);
}
