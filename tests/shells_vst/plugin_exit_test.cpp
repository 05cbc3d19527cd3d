// A host that ends its process with exit() from its main thread while another of its threads idles the
// instances' open editors without pause (opening, closing and dragging over them now and then) and a third
// renders audio on and off: whatever the editors are doing at that moment, the process ends with status 0
// and no sanitizer report. Each run is a child process (this test program again, with only this test
// selected), so that a crash shows as the child's status and a hang as its time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"

#include <X11/Xlib.h>

extern char** environ;

namespace
{
// Names the run in the child: "<instances> <idle rounds before exit>".
constexpr const char* runVariable = "TW3_EXIT_RUN";
constexpr int runsPerCase = 50;
// Children run two at a time; one that has not ended after this hangs, is killed and counts as a failure.
constexpr size_t childrenAtOnce = 2;
constexpr auto childTimeLimit = std::chrono::seconds(20);

std::string current_test_name()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// The host's side of one run: instances made and switched on by the main thread, their editors opened and
// idled without pause on a second thread, audio rendered in bursts on a third, and exit(0) from the main
// thread once the editors have been idled `idleRoundsBeforeExit` times over (0: while they open). The host's
// own windows are made before: Xlib opens no display while the process ends.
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
    std::thread editors(
        [&]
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
            }
        });
    std::thread audio(
        [&]
        {
            StereoBuffer out(256);
            for (int block = 0;; ++block)
            {
                if (block / 8 % 2 != 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                for (auto& plugin : plugins)
                {
                    if (block % 8 == 0)
                        plugin->sendMidi({{0, 0x90, 60, 100}});
                    plugin->processReplacing(nullptr, out.pointers(), 256);
                }
            }
        });
    while (idleRounds.load() < idleRoundsBeforeExit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::exit(0);
}

// The child's environment: this one's, with the run named, and the tree's own fonts only (docs/fonts.conf),
// so that what a run costs does not grow with the fonts a machine has installed.
std::vector<std::string> child_environment(const std::string& run)
{
    const std::string fonts = std::string(TW3_SOURCE_DIR) + "/docs/fonts.conf";
    std::stringstream text;
    text << std::ifstream(fonts).rdbuf();
    const std::string conf = text.str();
    const size_t open = conf.find("<dir>"), close = conf.find("</dir>");
    const std::string folder =
        open != std::string::npos && close > open ? conf.substr(open + 5, close - open - 5) : std::string();
    std::vector<std::string> environment = {std::string(runVariable) + "=" + run, "FONTCONFIG_FILE=" + fonts,
                                            "JUCE_FONT_PATH=" + folder};
    for (char** setting = environ; *setting != nullptr; ++setting)
    {
        const std::string setting_text = *setting;
        const std::string name = setting_text.substr(0, setting_text.find('=') + 1);
        if (name != "FONTCONFIG_FILE=" && name != "JUCE_FONT_PATH=")
            environment.push_back(setting_text);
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
    int run = 0;
    std::string log;
    std::chrono::steady_clock::time_point deadline;
};

// Starts this test again in a child that plays `run`, its output going to `log`; pid 0 when it cannot.
Child start_child(int run, const std::string& arguments, const std::string& log)
{
    Child child{0, run, log, std::chrono::steady_clock::now() + childTimeLimit};
    std::vector<std::string> argv = {"/proc/self/exe", "--gtest_filter=" + current_test_name()};
    std::vector<std::string> envp = child_environment(arguments);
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

// What is wrong with how a child ended: empty when it exited with status 0 and no sanitizer spoke (a report
// from another thread may come while exit ends the process with status 0 all the same).
std::string fault_of(int status, bool overTime, const std::string& output)
{
    if (overTime)
        return "still running after " + std::to_string(childTimeLimit.count()) + " s";
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (output.find("Sanitizer") != std::string::npos || output.find("runtime error") != std::string::npos)
        return "a sanitizer's report";
    return {};
}

std::string read_file(const std::string& path)
{
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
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
    if (!HostEditorWindow(1, 1).isOpen())
    {
        ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    // Installed once for every child, which finds the scripts through the environment it inherits: an
    // editor that paints all the time, over the tests' small synth.
    ScriptInstall scripts;
    scripts.copy("tarnwell_tw3_graph.lua", std::string(TW3_TEST_FIXTURES) + "/sine_voice_graph.lua");
    scripts.copy("tarnwell_tw3_params.lua", std::string(TW3_TEST_FIXTURES) + "/four_parameters.lua");
    scripts.copy("app.lua", std::string(TW3_TEST_FIXTURES) + "/busy_app.lua");
    TempFolder logs;
    for (const int instances : {1, 4, 16})
    {
        SCOPED_TRACE(std::to_string(instances) + " instances");
        int failures = 0;
        std::string firstFailure;
        std::vector<Child> running;
        for (int next = 0; next < runsPerCase || !running.empty();)
        {
            if (next < runsPerCase && running.size() < childrenAtOnce)
            {
                // Exit comes while the editors open, or after a few rounds of idling, spread over the runs.
                const int idleRounds = next * 5 % 9;
                const std::string arguments = std::to_string(instances) + " " + std::to_string(idleRounds);
                running.push_back(start_child(next, arguments, logs / std::to_string(next)));
                ++next;
                if (running.back().pid != 0)
                    continue;
                ++failures;
                running.pop_back();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (auto child = running.begin(); child != running.end();)
            {
                int status = 0;
                bool overTime = false;
                if (waitpid(child->pid, &status, WNOHANG) == 0)
                {
                    if (std::chrono::steady_clock::now() < child->deadline)
                    {
                        ++child;
                        continue;
                    }
                    overTime = true;
                    kill(child->pid, SIGKILL);
                    waitpid(child->pid, &status, 0);
                }
                const std::string output = read_file(child->log);
                const std::string fault = fault_of(status, overTime, output);
                if (!fault.empty() && failures++ == 0)
                    firstFailure = "run " + std::to_string(child->run) + ": " + fault + "\n" + output;
                child = running.erase(child);
            }
        }
        EXPECT_EQ(failures, 0) << "of " << runsPerCase << " runs; the first: " << firstFailure;
    }
}
