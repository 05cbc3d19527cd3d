// What the plug-in's editor costs a host, beside JUCE-built and other peers. Both need an X display
// (DISPLAY; run under xvfb-run).
//
// BM_LastEditorClose/plugin/load: the time effEditClose of the only open editor keeps the host's GUI thread
// (JUCE stays up in both until the instance goes), for our plug-in (0) and for IEM's ToolBox (1, Debian's
// iem-plugin-suite-vst, /usr/lib/vst/iem.at/libToolBox.so, or TW3_IEM_VST_PLUGIN), on a quiet machine (load
// 0) and with every core kept busy by spinning threads (load 1). The editor is opened and idled for half a
// second outside the timing; 30 closes each, reporting the worst and the median.
//
// BM_IdleEditorProcessCpu and BM_IdleEditorAgainstIem: the built test host run side by side with
// `--editor` (effEditIdle every 10 ms), once with our plug-in and once with each peer's (amsynth, Debian's
// /usr/lib/vst/amsynth_vst.so, or TW3_PEER_VST_PLUGIN; IEM's ToolBox as above), nothing playing; after a
// settling time the whole process's CPU time (utime + stime of /proc/<pid>/stat, every thread) is read over
// a window of the same length for all, as a percentage of one core. Beside it, the wake-ups a second
// (voluntary context switches, /proc/<pid>/task/*/status) of each whole process and, for ours, of JUCE's
// timer thread: they do not depend on how busy the machine is, where the CPU times do. Interleaved rounds:
// --benchmark_repetitions.

#include "bench/built_plugin.h"
#include "bench/thread_switches.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/script_install.h"
#include "tools/test_host/editor_window.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

extern char** environ;

namespace
{
std::string iem_plugin_path()
{
    const char* setting = std::getenv("TW3_IEM_VST_PLUGIN");
    return setting ? setting : "/usr/lib/vst/iem.at/libToolBox.so";
}

// Threads that keep every core busy while they live.
class BusyCores
{
public:
    explicit BusyCores(bool busy)
    {
        const unsigned cores = busy ? std::max(1u, std::thread::hardware_concurrency()) : 0u;
        for (unsigned core = 0; core < cores; ++core)
            spinners_.emplace_back(
                [this]
                {
                    volatile unsigned long long spins = 0;
                    while (!stop_.load(std::memory_order_relaxed))
                        spins = spins + 1;
                });
    }
    ~BusyCores()
    {
        stop_ = true;
        for (std::thread& spinner : spinners_)
            spinner.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

void BM_LastEditorClose(benchmark::State& state)
{
    const std::string path = state.range(0) == 0 ? built_plugin_path() : iem_plugin_path();
    if (std::getenv("DISPLAY") == nullptr || !std::filesystem::exists(path))
    {
        state.SkipWithError("needs an X display and the plug-in (apt-get install iem-plugin-suite-vst)");
        return;
    }
    ScriptInstall scripts;
    keepWindowManagerAtoms();
    TestHost host;
    if (!host.load(path))
    {
        state.SkipWithError(host.error().c_str());
        return;
    }
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    const std::optional<ERect> rect = plugin ? plugin->editGetRect() : std::nullopt;
    if (!rect)
    {
        state.SkipWithError("no plug-in instance or no editor");
        return;
    }
    HostEditorWindow window(rect->right - rect->left, rect->bottom - rect->top);
    if (!window.isOpen())
    {
        state.SkipWithError("no X display");
        return;
    }
    plugin->open();
    plugin->switchOn(44100.0f, 512);
    const BusyCores load(state.range(1) != 0);
    std::vector<double> closesMs;
    for (auto _ : state)
    {
        plugin->editOpen(window.handle());
        idleEditor(*plugin, window, 0.5, [] { return false; });
        const auto start = std::chrono::steady_clock::now();
        plugin->editClose();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        closesMs.push_back(1000.0 * took.count());
    }
    std::sort(closesMs.begin(), closesMs.end());
    state.counters["worst_ms"] = closesMs.back();
    state.counters["median_ms"] = closesMs[closesMs.size() / 2];
}
BENCHMARK(BM_LastEditorClose)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"plugin", "load"})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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

// The voluntary context switches of every thread of a process so far, by thread id; empty when the process
// is gone.
std::map<std::string, ThreadSwitches> thread_wakeups(pid_t pid)
{
    return thread_switches_in("/proc/" + std::to_string(pid) + "/task", false);
}

// Wake-ups in the window of the threads alive at its end whose name is `name` (every thread when empty); a
// thread born in the window counts from 0.
long long wakeups_between(const std::map<std::string, ThreadSwitches>& before,
                          const std::map<std::string, ThreadSwitches>& after, const std::string& name = "")
{
    long long total = 0;
    for (const auto& [id, thread] : after)
    {
        if (!name.empty() && thread.name != name)
            continue;
        const auto earlier = before.find(id);
        total += thread.switches - (earlier != before.end() ? earlier->second.switches : 0);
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

struct IdleEditorFigures
{
    double cpuPercent = 0.0;
    double wakeupsPerSecond = 0.0;
    double juceTimerWakeupsPerSecond = 0.0;
};

// One editor host per plug-in, side by side, measured over the same window; empty when one ended early.
std::vector<IdleEditorFigures> measure_idle_editors(const std::vector<std::string>& plugins,
                                                    double windowSeconds)
{
    constexpr double settleSeconds = 3.0;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double lifetime = settleSeconds + windowSeconds + 5.0;
    std::vector<pid_t> hosts;
    for (const std::string& plugin : plugins)
        hosts.push_back(start_editor_host(plugin, lifetime));
    std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
    std::vector<long long> ticksBefore;
    std::vector<std::map<std::string, ThreadSwitches>> threadsBefore;
    for (pid_t host : hosts)
    {
        ticksBefore.push_back(process_ticks(host));
        threadsBefore.push_back(thread_wakeups(host));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds));
    std::vector<IdleEditorFigures> figures;
    bool complete = true;
    for (size_t k = 0; k < hosts.size(); ++k)
    {
        const long long ticksAfter = process_ticks(hosts[k]);
        const auto threadsAfter = thread_wakeups(hosts[k]);
        complete = complete && hosts[k] > 0 && ticksBefore[k] >= 0 && ticksAfter >= 0;
        IdleEditorFigures figure;
        figure.cpuPercent =
            100.0 * static_cast<double>(ticksAfter - ticksBefore[k]) / ticksPerSecond / windowSeconds;
        figure.wakeupsPerSecond =
            static_cast<double>(wakeups_between(threadsBefore[k], threadsAfter)) / windowSeconds;
        figure.juceTimerWakeupsPerSecond =
            static_cast<double>(wakeups_between(threadsBefore[k], threadsAfter, "JUCE Timer")) /
            windowSeconds;
        figures.push_back(figure);
    }
    for (pid_t host : hosts)
    {
        if (host <= 0)
            continue;
        kill(host, SIGTERM);
        int status = 0;
        waitpid(host, &status, 0);
    }
    return complete ? figures : std::vector<IdleEditorFigures>();
}

double ratio(double ours, double theirs)
{
    return theirs > 0.0 ? ours / theirs : 0.0;
}

// Measures one editor host per plug-in, `names` naming their counters; the first against the second gives the
// ratios.
void report_idle_editors(benchmark::State& state, const std::vector<std::string>& plugins,
                         const std::vector<std::string>& names)
{
    ScriptInstall scripts;
    for (auto _ : state)
    {
        const std::vector<IdleEditorFigures> figures =
            measure_idle_editors(plugins, static_cast<double>(state.range(0)));
        if (figures.empty())
        {
            state.SkipWithError("an editor host ended early");
            return;
        }
        for (size_t k = 0; k < figures.size(); ++k)
        {
            state.counters[names[k] + "_cpu_percent"] = figures[k].cpuPercent;
            state.counters[names[k] + "_wakeups_per_s"] = figures[k].wakeupsPerSecond;
            state.counters[names[k] + "_juce_timer_wakeups_per_s"] = figures[k].juceTimerWakeupsPerSecond;
        }
        state.counters["cpu_ratio"] = ratio(figures[0].cpuPercent, figures[1].cpuPercent);
        state.counters["wakeup_ratio"] = ratio(figures[0].wakeupsPerSecond, figures[1].wakeupsPerSecond);
    }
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
    report_idle_editors(state, {built_plugin_path(), peer}, {"tw3", "peer"});
}
BENCHMARK(BM_IdleEditorProcessCpu)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same, against a JUCE 7.0.5 plug-in whose editor runs JUCE's messages in the host's idle calls too, with
// amsynth beside both when installed.
void BM_IdleEditorAgainstIem(benchmark::State& state)
{
    const std::string iem = iem_plugin_path();
    const std::string amsynth = "/usr/lib/vst/amsynth_vst.so";
    if (std::getenv("DISPLAY") == nullptr || !std::filesystem::exists(iem))
    {
        state.SkipWithError("needs an X display and IEM's ToolBox (apt-get install iem-plugin-suite-vst)");
        return;
    }
    std::vector<std::string> plugins = {built_plugin_path(), iem};
    if (std::filesystem::exists(amsynth))
        plugins.push_back(amsynth);
    report_idle_editors(state, plugins, {"tw3", "iem", "amsynth"});
}
BENCHMARK(BM_IdleEditorAgainstIem)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace
