// What a host's thread waits for when it switches an instance on again after a change of rate
// (effMainsChanged 1), with the product's graph replaced by the brass route of docs/brass.md (its pitch
// correction on): the graph is rebuilt at the new rate and the brass retuned within the call. One instance or
// eight, switched in turn as a host switches its tracks, on a quiet machine or beside twelve spinning
// threads. Each iteration is one round of rate changes (44.1 and 48 kHz in turn); reported: the resume's mean
// and its longest over all rounds, in milliseconds, the mean of the host thread's CPU time in it, and the
// resumes timed. The library is found as for the other plug-in benchmarks (bench/built_plugin.h);
// TW3_VST_PLUGIN names another build's, so that the same benchmark measures an older commit's plug-in.

#include "bench/built_plugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/script_install.h"
#include "tests/support/spinning_threads.h"
#include "tools/test_host/block_renderer.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

namespace
{
constexpr int32_t blockSize = 512;

// The route the plug-in's bounce test plays: one graph for both.
std::string brass_route()
{
    std::ifstream in(std::string(TW3_SOURCE_DIR) + "/tests/shells_vst/fixtures/brass_route_graph.lua");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A note held through the rounds, so that the brass plays while it is switched.
void play_a_block(HostedPlugin& plugin, bool noteOn)
{
    BlockRenderer renderer(plugin, blockSize);
    std::vector<HostMidiMessage> midi;
    if (noteOn)
        midi.push_back({0, 0x90, 60, 100});
    benchmark::DoNotOptimize(renderer.render(blockSize, midi).data());
}

// The host thread's switch-on (effMainsChanged 1) in ms of the clock; its CPU time is added to `cpuMs`.
double timed_switch_on(HostedPlugin& plugin, double& cpuMs)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    plugin.mainsChanged(true);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpuMs += 1000.0 * (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
    return ms;
}

// The switch-ons' mean and longest, and the host thread's CPU time in them, which a busy machine inflates
// less than the clock, as `<name>_mean_ms`, `<name>_longest_ms` and `<name>_cpu_mean_ms`.
void report_switch_ons(benchmark::State& state, const std::string& name, const std::vector<double>& times,
                       double cpuMs)
{
    const double count = static_cast<double>(times.size());
    double sum = 0.0;
    for (double ms : times)
        sum += ms;
    state.counters[name + "_mean_ms"] = times.empty() ? 0.0 : sum / count;
    state.counters[name + "_longest_ms"] = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
    state.counters[name + "_cpu_mean_ms"] = times.empty() ? 0.0 : cpuMs / count;
}
} // namespace

static void BM_ResumeAfterRateChange(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    const auto spinning = static_cast<int>(state.range(1));
    ScriptInstall scripts;
    scripts.write("tarnwell_tw3_graph.lua", brass_route());
    TestHost host;
    if (!host.load(built_plugin_path()))
    {
        state.SkipWithError(host.error().c_str());
        return;
    }
    std::vector<std::unique_ptr<HostedPlugin>> instances;
    for (size_t k = 0; k < count; ++k)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (!plugin)
        {
            state.SkipWithError(host.error().c_str());
            return;
        }
        plugin->open();
        plugin->switchOn(44100.0f, blockSize);
        play_a_block(*plugin, true);
        instances.push_back(std::move(plugin));
    }
    SpinningThreads spinners(spinning);
    std::vector<double> resumes;
    double cpuMs = 0.0;
    float rate = 44100.0f;
    for (auto _ : state)
    {
        rate = rate == 44100.0f ? 48000.0f : 44100.0f;
        double round = 0.0;
        for (auto& plugin : instances)
        {
            plugin->switchOff();
            host.setSampleRate(rate);
            plugin->setSampleRate(rate);
            const double ms = timed_switch_on(*plugin, cpuMs);
            plugin->startProcess();
            play_a_block(*plugin, false);
            resumes.push_back(ms);
            round += ms;
        }
        state.SetIterationTime(round / 1000.0);
    }
    report_switch_ons(state, "resume", resumes, cpuMs);
    state.counters["resumes"] = static_cast<double>(resumes.size());
}
BENCHMARK(BM_ResumeAfterRateChange)
    ->ArgNames({"instances", "spinning"})
    ->ArgsProduct({{1, 8}, {0, 12}})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A new instance's first switch-on (effMainsChanged 1): at 44.1 kHz it plays the graph its construction built
// there, its modules reset; at 48 kHz the graph is built at the host's rate and sent what the first was sent.
// Either way what the builds asked of the modules' work is finished within the call: the brass route's
// retuning (the product's own graph asks for none). The instance is made and opened outside the timing.
// Reported as above: the switch-on's mean and longest, and the host thread's CPU time in it.
static void BM_FirstSwitchOn(benchmark::State& state)
{
    const auto rate = static_cast<float>(state.range(0));
    ScriptInstall scripts;
    if (state.range(1) != 0)
        scripts.write("tarnwell_tw3_graph.lua", brass_route());
    TestHost host;
    if (!host.load(built_plugin_path()))
    {
        state.SkipWithError(host.error().c_str());
        return;
    }
    std::vector<double> switches;
    double cpuMs = 0.0;
    for (auto _ : state)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (!plugin)
        {
            state.SkipWithError(host.error().c_str());
            return;
        }
        plugin->open();
        host.setSampleRate(rate);
        plugin->setSampleRate(rate);
        plugin->setBlockSize(blockSize);
        const double ms = timed_switch_on(*plugin, cpuMs);
        plugin->startProcess();
        play_a_block(*plugin, true);
        switches.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    report_switch_ons(state, "switch_on", switches, cpuMs);
}
BENCHMARK(BM_FirstSwitchOn)
    ->ArgNames({"rate", "brass"})
    ->ArgsProduct({{44100, 48000}, {1, 0}})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
