// What each plug-in instance costs a host: the built library loaded once through the test host, then 16
// instances made one after another, each opened and switched on at 44.1 kHz with the default patch and
// rendering a second of a held chord. Reports the time the first and the later instances take to be made,
// the resident memory the first and each later one adds (resident pages from /proc/self/statm, not the
// address space reserved), the time a sample-rate change keeps `resume` (switching on again) busy and the
// resident memory it adds per instance. Each time is also given as the CPU time of the calling thread,
// which a busy machine inflates less than the clock; a later instance's is also given as the CPU time of the
// whole process, which counts the helper thread an instance starts its script states on (and the little the
// earlier instances' idle workers take meanwhile). Run it alone: memory that benchmarks before it freed
// would be reused, cleared and counted here. The library is found beside the benchmark's build folder, or
// at TW3_VST_PLUGIN.

#include "bench/built_plugin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "tests/support/script_install.h"
#include "tools/test_host/block_renderer.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

namespace
{
constexpr int32_t blockSize = 512;

double resident_megabytes()
{
    long size = 0;
    long resident = 0;
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return 0.0;
    if (std::fscanf(file, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    std::fclose(file);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double thread_milliseconds()
{
    return 1000.0 * cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

// The calling thread's page faults (first touches of fresh memory among them) and its time in the kernel.
struct ThreadKernelUse
{
    double faults = 0.0;
    double systemMs = 0.0;
};

ThreadKernelUse thread_kernel_use()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {static_cast<double>(usage.ru_minflt + usage.ru_majflt),
            1000.0 * static_cast<double>(usage.ru_stime.tv_sec) +
                1e-3 * static_cast<double>(usage.ru_stime.tv_usec)};
}

void play_a_second(HostedPlugin& plugin)
{
    BlockRenderer renderer(plugin, blockSize);
    const std::vector<HostMidiMessage> chord = {{0, 0x90, 48, 100}, {0, 0x90, 52, 100}, {0, 0x90, 55, 100}};
    benchmark::DoNotOptimize(renderer.render(44100, chord).data());
}
} // namespace

static void BM_PluginInstances(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ScriptInstall scripts;
    for (auto _ : state)
    {
        TestHost host;
        if (!host.load(built_plugin_path()))
        {
            state.SkipWithError(host.error().c_str());
            return;
        }
        std::vector<std::unique_ptr<HostedPlugin>> instances;
        double first_ms = 0.0;
        double later_ms = 0.0;
        double later_cpu_ms = 0.0;
        double later_process_cpu_ms = 0.0;
        ThreadKernelUse later_kernel;
        double first_mb = 0.0;
        double before = resident_megabytes();
        double after_first = before;
        for (int k = 0; k < count; ++k)
        {
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_milliseconds();
            const double process_cpu_start = 1000.0 * process_cpu_seconds();
            const ThreadKernelUse kernel_start = thread_kernel_use();
            std::unique_ptr<HostedPlugin> plugin = host.createInstance();
            if (!plugin)
            {
                state.SkipWithError(host.error().c_str());
                return;
            }
            plugin->open();
            plugin->switchOn(44100.0f, blockSize);
            const double ms = milliseconds_since(start);
            if (k > 0)
            {
                later_cpu_ms += thread_milliseconds() - cpu_start;
                later_process_cpu_ms += 1000.0 * process_cpu_seconds() - process_cpu_start;
                const ThreadKernelUse kernel = thread_kernel_use();
                later_kernel.faults += kernel.faults - kernel_start.faults;
                later_kernel.systemMs += kernel.systemMs - kernel_start.systemMs;
            }
            play_a_second(*plugin);
            (k == 0 ? first_ms : later_ms) += ms;
            if (k == 0)
            {
                after_first = resident_megabytes();
                first_mb = after_first - before;
            }
            instances.push_back(std::move(plugin));
        }
        const double later_mb = count > 1 ? (resident_megabytes() - after_first) / (count - 1) : 0.0;
        // A sample-rate change: off, the new rate, on again (resume), timed around the switch-on.
        double resume_ms = 0.0;
        double resume_cpu_ms = 0.0;
        ThreadKernelUse resume_kernel;
        const double before_resume = resident_megabytes();
        for (auto& plugin : instances)
        {
            plugin->switchOff();
            plugin->setSampleRate(48000.0f);
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_milliseconds();
            const ThreadKernelUse kernel_start = thread_kernel_use();
            plugin->mainsChanged(true);
            resume_ms += milliseconds_since(start);
            resume_cpu_ms += thread_milliseconds() - cpu_start;
            const ThreadKernelUse kernel = thread_kernel_use();
            resume_kernel.faults += kernel.faults - kernel_start.faults;
            resume_kernel.systemMs += kernel.systemMs - kernel_start.systemMs;
            plugin->startProcess();
        }
        state.counters["first_instance_ms"] = first_ms;
        state.counters["later_instance_ms"] = count > 1 ? later_ms / (count - 1) : 0.0;
        state.counters["later_instance_cpu_ms"] = count > 1 ? later_cpu_ms / (count - 1) : 0.0;
        state.counters["later_instance_process_cpu_ms"] = count > 1 ? later_process_cpu_ms / (count - 1) : 0.0;
        state.counters["later_instance_faults"] = count > 1 ? later_kernel.faults / (count - 1) : 0.0;
        state.counters["later_instance_sys_ms"] = count > 1 ? later_kernel.systemMs / (count - 1) : 0.0;
        state.counters["first_instance_MB"] = first_mb;
        state.counters["later_instance_MB"] = later_mb;
        state.counters["resume_ms"] = resume_ms / count;
        state.counters["resume_cpu_ms"] = resume_cpu_ms / count;
        state.counters["resume_faults"] = resume_kernel.faults / count;
        state.counters["resume_sys_ms"] = resume_kernel.systemMs / count;
        state.counters["resume_MB"] = (resident_megabytes() - before_resume) / count;
    }
}
BENCHMARK(BM_PluginInstances)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
