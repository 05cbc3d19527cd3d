// What the plug-in's editor costs a host. BM_LastEditorClose: the time effEditClose of the only open editor
// keeps the host's GUI thread, which stops the GUI framework with it (the editor is opened and idled until
// it painted outside the timing). BM_IdleEditorProcessCpu: the built test host run twice side by side with
// `--editor`, once with our plug-in and once with a peer's (amsynth, Debian's /usr/lib/vst/amsynth_vst.so, or
// TW3_PEER_VST_PLUGIN), nothing playing; after a settling time the whole process's CPU time (utime + stime
// of /proc/<pid>/stat, every thread) is read over a window of the same length for both, as a percentage of
// one core. Beside it, the wake-ups a second (voluntary context switches, /proc/<pid>/task/*/status) of each
// whole process and, for ours, of JUCE's timer thread and of the editor's message thread: they do not
// depend on how busy the machine is, where the CPU times do. Both need an X display (DISPLAY; run under
// xvfb-run).

#include "bench/built_plugin.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/script_install.h"
#include "tools/test_host/editor_window.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"
#include "ui/gui_framework.h"

extern char** environ;

namespace
{
void BM_LastEditorClose(benchmark::State& state)
{
    ScriptInstall scripts;
    TestHost host;
    if (!host.load(built_plugin_path()))
    {
        state.SkipWithError(host.error().c_str());
        return;
    }
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    HostEditorWindow window(640, 400);
    if (!plugin || !window.isOpen())
    {
        state.SkipWithError("no plug-in instance or no X display");
        return;
    }
    plugin->open();
    plugin->switchOn(44100.0f, 512);
    for (auto _ : state)
    {
        state.PauseTiming();
        plugin->editOpen(window.handle());
        idleEditor(*plugin, window, 0.5, [] { return false; });
        state.ResumeTiming();
        plugin->editClose();
    }
}
BENCHMARK(BM_LastEditorClose)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// utime + stime of a process in clock ticks; negative when it cannot be read.
long long process_ticks(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return -1;
    char text[4096] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    // Fields after the command's closing parenthesis start with the third (state).
    const std::string line(text, length);
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (std::sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

struct ThreadWakeups
{
    std::string name;
    long long wakeups = 0;
};

// The voluntary context switches of every thread of a process so far, by thread id; empty when the process
// is gone.
std::map<std::string, ThreadWakeups> thread_wakeups(pid_t pid)
{
    std::map<std::string, ThreadWakeups> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error))
    {
        ThreadWakeups thread;
        char line[256] = {};
        if (std::FILE* comm = std::fopen((task.path() / "comm").c_str(), "r"))
        {
            if (std::fgets(line, sizeof(line), comm) != nullptr)
                thread.name.assign(line, std::strcspn(line, "\n"));
            std::fclose(comm);
        }
        std::FILE* status = std::fopen((task.path() / "status").c_str(), "r");
        if (status == nullptr)
            continue;
        while (std::fgets(line, sizeof(line), status) != nullptr)
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &thread.wakeups) == 1)
                break;
        std::fclose(status);
        threads[task.path().filename().string()] = thread;
    }
    return threads;
}

// Wake-ups in the window of the threads alive at its end whose name is `name` (every thread when empty); a
// thread born in the window counts from 0.
long long wakeups_between(const std::map<std::string, ThreadWakeups>& before,
                          const std::map<std::string, ThreadWakeups>& after, const std::string& name = "")
{
    long long total = 0;
    for (const auto& [id, thread] : after)
    {
        if (!name.empty() && thread.name != name)
            continue;
        const auto earlier = before.find(id);
        total += thread.wakeups - (earlier != before.end() ? earlier->second.wakeups : 0);
    }
    return total;
}

pid_t start_editor_host(const std::string& plugin, double seconds)
{
    const std::filesystem::path build =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    std::vector<std::string> arguments = {(build / "tools" / "tw3_test_host").string(), "--editor", plugin,
                                          std::to_string(seconds)};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    return pid;
}

void BM_IdleEditorProcessCpu(benchmark::State& state)
{
    const char* peerSetting = std::getenv("TW3_PEER_VST_PLUGIN");
    const std::string peer = peerSetting ? peerSetting : "/usr/lib/vst/amsynth_vst.so";
    if (std::getenv("DISPLAY") == nullptr || !std::filesystem::exists(peer))
    {
        state.SkipWithError("needs an X display and the peer plug-in (apt-get install amsynth)");
        return;
    }
    constexpr double settleSeconds = 3.0;
    const double windowSeconds = static_cast<double>(state.range(0));
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    ScriptInstall scripts;
    for (auto _ : state)
    {
        const double lifetime = settleSeconds + windowSeconds + 5.0;
        const pid_t ours = start_editor_host(built_plugin_path(), lifetime);
        const pid_t theirs = start_editor_host(peer, lifetime);
        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
        const long long oursBefore = process_ticks(ours);
        const long long theirsBefore = process_ticks(theirs);
        const auto oursThreadsBefore = thread_wakeups(ours);
        const auto theirsThreadsBefore = thread_wakeups(theirs);
        std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds));
        const long long oursAfter = process_ticks(ours);
        const long long theirsAfter = process_ticks(theirs);
        const auto oursThreadsAfter = thread_wakeups(ours);
        const auto theirsThreadsAfter = thread_wakeups(theirs);
        for (pid_t pid : {ours, theirs})
        {
            if (pid <= 0)
                continue;
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (oursBefore < 0 || theirsBefore < 0 || oursAfter < 0 || theirsAfter < 0)
        {
            state.SkipWithError("an editor host ended early");
            return;
        }
        const double oursPercent =
            100.0 * static_cast<double>(oursAfter - oursBefore) / ticksPerSecond / windowSeconds;
        const double theirsPercent =
            100.0 * static_cast<double>(theirsAfter - theirsBefore) / ticksPerSecond / windowSeconds;
        state.counters["tw3_cpu_percent"] = oursPercent;
        state.counters["peer_cpu_percent"] = theirsPercent;
        state.counters["ratio"] = theirsPercent > 0.0 ? oursPercent / theirsPercent : 0.0;
        const auto perSecond = [windowSeconds](long long wakeups)
        { return static_cast<double>(wakeups) / windowSeconds; };
        state.counters["tw3_wakeups_per_s"] = perSecond(wakeups_between(oursThreadsBefore, oursThreadsAfter));
        state.counters["peer_wakeups_per_s"] =
            perSecond(wakeups_between(theirsThreadsBefore, theirsThreadsAfter));
        state.counters["tw3_juce_timer_wakeups_per_s"] =
            perSecond(wakeups_between(oursThreadsBefore, oursThreadsAfter, "JUCE Timer"));
        state.counters["tw3_gui_thread_wakeups_per_s"] =
            perSecond(wakeups_between(oursThreadsBefore, oursThreadsAfter, guiFrameworkThreadName));
    }
}
BENCHMARK(BM_IdleEditorProcessCpu)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace
