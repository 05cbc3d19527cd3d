// The instrument beside the two Linux synthesizers a user would pick instead (Debian's amsynth and
// ZynAddSubFX, loaded as VST 2.x plug-ins by the test host), all rendering the same MIDI: 10 s at 44.1 kHz of
// a chord held 2 s in every 2.5 s (0 voices: silence). Reports the process CPU seconds per 10 s of audio,
// worker threads included. Run with --benchmark_enable_random_interleaving=true and repetitions to compare
// the plug-ins in one interleaved run. A peer that is not installed is skipped.
//
// Also the instrument alone, silent after a chord with an effect at Mix 1: microseconds of the audio thread
// per 512-frame block just after the chord and 50 s later, with the host's flush-to-zero on or off.

#include "bench/built_plugin.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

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
constexpr int64_t tenSeconds = 10 * 44100;

std::string plugin_path(int which)
{
    switch (which)
    {
    case 0:
        return built_plugin_path();
    case 1:
        return "/usr/lib/vst/amsynth_vst.so";
    default:
        return "/usr/lib/vst/ZynAddSubFX.so";
    }
}

// The calling thread alone: the audio calls, without the controller's worker.
double thread_cpu_seconds()
{
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

// Every 2.5 s the chord (C3 upwards in minor thirds, one key per voice) starts and is held for 2 s.
std::vector<HostMidiMessage> chord_pattern(int voices)
{
    std::vector<HostMidiMessage> midi;
    for (int64_t start = 0; start < tenSeconds; start += tenSeconds / 4)
    {
        for (int k = 0; k < voices; ++k)
            midi.push_back({static_cast<int32_t>(start), 0x90, static_cast<uint8_t>(48 + 3 * k), 100});
        for (int k = 0; k < voices; ++k)
            midi.push_back(
                {static_cast<int32_t>(start + 2 * 44100), 0x80, static_cast<uint8_t>(48 + 3 * k), 0});
    }
    return midi;
}

// The host's own control word for the render: flush-to-zero and denormals-are-zero on or off.
class HostWord
{
public:
    explicit HostWord(bool flush) : saved_(_mm_getcsr())
    {
        _mm_setcsr(flush ? (saved_ | 0x8040u) : (saved_ & ~0x8040u));
    }
    ~HostWord() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

struct Loaded
{
    ScriptInstall scripts;
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin;
};

bool start(Loaded& loaded, const std::string& path, int32_t block, benchmark::State& state)
{
    if (!std::filesystem::exists(path) || !loaded.host.load(path))
    {
        state.SkipWithError(("cannot load " + path).c_str());
        return false;
    }
    loaded.plugin = loaded.host.createInstance();
    if (!loaded.plugin)
    {
        state.SkipWithError(loaded.host.error().c_str());
        return false;
    }
    loaded.plugin->open();
    loaded.plugin->switchOn(sampleRate, block);
    return true;
}
} // namespace

// Arguments: plug-in (0 TW-3, 1 amsynth, 2 ZynAddSubFX), voices, block size.
static void BM_PeerRendersTenSeconds(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const auto block = static_cast<int32_t>(state.range(2));
    Loaded loaded;
    if (!start(loaded, plugin_path(which), block, state))
        return;
    BlockRenderer renderer(*loaded.plugin, block);
    const std::vector<HostMidiMessage> midi = chord_pattern(voices);
    // One pass first, so that whatever a plug-in sets up on its first notes is done.
    renderer.render(tenSeconds / 4, midi);
    HostWord word(false);
    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        const double begin = process_cpu_seconds();
        AudioChannels out = renderer.render(tenSeconds, midi);
        cpuSeconds += process_cpu_seconds() - begin;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cpu_s_per_10s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
    state.counters["ns_per_out_sample"] = benchmark::Counter(
        1e9 * cpuSeconds / static_cast<double>(tenSeconds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PeerRendersTenSeconds)
    ->ArgNames({"plugin", "voices", "block"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 8}, {256, 512}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: effect (a host Type position 1..25), host flush-to-zero (0 or 1). The instrument plays a chord
// for 1 s with the effect at Mix 1, then stays silent for 60 s.
static void BM_SilentInstanceWithEffect(benchmark::State& state)
{
    const int effect = static_cast<int>(state.range(0));
    const bool hostFlush = state.range(1) != 0;
    constexpr int32_t block = 512;
    constexpr int typeParameter = 15;
    constexpr int mixParameter = 16;
    Loaded loaded;
    if (!start(loaded, built_plugin_path(), block, state))
        return;
    loaded.plugin->setParameter(typeParameter, static_cast<float>(effect - 1) / 24.0f);
    loaded.plugin->setParameter(mixParameter, 1.0f);
    BlockRenderer renderer(*loaded.plugin, block);
    HostWord word(hostFlush);
    double early = 0.0;
    double late = 0.0;
    for (auto _ : state)
    {
        std::vector<HostMidiMessage> chord;
        for (int k = 0; k < 8; ++k)
            chord.push_back({0, 0x90, static_cast<uint8_t>(48 + 3 * k), 100});
        for (int k = 0; k < 8; ++k)
            chord.push_back({44100, 0x80, static_cast<uint8_t>(48 + 3 * k), 0});
        renderer.render(3 * 44100, chord);
        double begin = thread_cpu_seconds();
        renderer.render(5 * 44100, {});
        early += (thread_cpu_seconds() - begin) / (5.0 * 44100 / block);
        renderer.render(45 * 44100, {});
        begin = thread_cpu_seconds();
        renderer.render(5 * 44100, {});
        late += (thread_cpu_seconds() - begin) / (5.0 * 44100 / block);
    }
    state.counters["us_per_block_after_2s"] =
        benchmark::Counter(1e6 * early, benchmark::Counter::kAvgIterations);
    state.counters["us_per_block_after_52s"] =
        benchmark::Counter(1e6 * late, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilentInstanceWithEffect)
    ->ArgNames({"type", "host_ftz"})
    ->ArgsProduct({{1, 8, 9, 23, 24, 25}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
