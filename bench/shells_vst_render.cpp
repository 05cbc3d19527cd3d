// The whole instrument as a host runs it: the built plug-in library, loaded through the test host, renders
// 10 s of a held chord in 512-frame blocks with its product graph set to 1, 8 and 32 voices (one note per
// voice). Reports the process CPU seconds per 10 s of audio, the controller's worker thread included.
// The library is found beside the benchmark's build folder, or at TW3_VST_PLUGIN.

#include "bench/built_plugin.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/script_install.h"
#include "tools/test_host/block_renderer.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

namespace
{
constexpr float sampleRate = 44100.0f;
constexpr int32_t blockSize = 512;
constexpr int64_t renderFrames = 10 * 44100;

// The product graph with its voice count replaced.
void set_voice_count(ScriptInstall& scripts, int voices)
{
    const std::string graph = scripts.read("tarnwell_tw3_graph.lua");
    const std::string setting = "M.VOICES = 8";
    const size_t at = graph.find(setting);
    if (at == std::string::npos)
        return;
    scripts.write("tarnwell_tw3_graph.lua", graph.substr(0, at) + "M.VOICES = " + std::to_string(voices) +
                                                graph.substr(at + setting.size()));
}

// A chord spread from C2 upwards in minor thirds, one key per voice.
std::vector<HostMidiMessage> chord(int voices)
{
    std::vector<HostMidiMessage> notes;
    for (int k = 0; k < voices; ++k)
        notes.push_back({0, 0x90, static_cast<uint8_t>(36 + 3 * k), 100});
    return notes;
}
} // namespace

static void BM_PluginRendersTenSecondsOfChords(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    ScriptInstall scripts;
    set_voice_count(scripts, voices);
    TestHost host;
    if (!host.load(built_plugin_path()))
    {
        state.SkipWithError(host.error().c_str());
        return;
    }
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (!plugin)
    {
        state.SkipWithError(host.error().c_str());
        return;
    }
    plugin->open();
    plugin->switchOn(sampleRate, blockSize);
    BlockRenderer renderer(*plugin, blockSize);
    const std::vector<HostMidiMessage> notes = chord(voices);

    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        const double start = process_cpu_seconds();
        AudioChannels out = renderer.render(renderFrames, notes);
        cpuSeconds += process_cpu_seconds() - start;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cpu_seconds_per_10s"] =
        benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PluginRendersTenSecondsOfChords)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
