// The instrument beside the two Linux synthesizers a user would pick instead (Debian's amsynth and
// ZynAddSubFX, loaded as VST 2.x plug-ins by the test host), all rendering the same MIDI: 10 s at 44.1 kHz of
// a chord held 2 s in every 2.5 s (0 voices: silence). Reports the process CPU seconds per 10 s of audio,
// worker threads included. Run with --benchmark_enable_random_interleaving=true and repetitions to compare
// the plug-ins in one interleaved run. A peer that is not installed is skipped. Instructions per output
// sample, free of the machine's noise: one configuration under valgrind --tool=callgrind
// --collect-atstart=no --toggle-collect='BlockRenderer::render(long*', its total divided by the 551250
// frames rendered (the 2.5 s first pass and the 10 s).
//
// Also the instrument alone, block by block: silent after a chord with an effect at Mix 1, microseconds of
// the audio thread per 512-frame block 2 s after the chord and 52 s after, with the host's flush-to-zero on
// or off; and idle at Mix 0, nanoseconds per output frame.

#include "bench/peer_plugins.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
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
    if (!start(loaded, peer_plugin_path(which), block, state))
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

// One instance per stage of a silence, rendered block by block into the same buffers, the stages taking
// turns so that whatever else the machine does falls on each alike. Timing each block alone keeps the
// host's own work out of the figure: rendering seconds at once into fresh vectors costs more the more
// memory the host has churned, which once looked like a rise late in the tail.
namespace
{
// What one instance plays before the timing: MIDI, then frames rendered in all.
struct Stage
{
    std::vector<HostMidiMessage> midi;
    int64_t lead;
};

class InterleavedStages
{
public:
    explicit InterleavedStages(int32_t block = 512) : block_(block) {}

    // One instance per stage, loaded with `type` (0: the default) and `mix`, that plays its stage.
    bool start(benchmark::State& state, int type, float mix, const std::vector<Stage>& stages)
    {
        if (!host_.load(built_plugin_path()))
        {
            state.SkipWithError(("cannot load " + built_plugin_path()).c_str());
            return false;
        }
        for (const Stage& stage : stages)
        {
            plugins_.push_back(host_.createInstance());
            if (!plugins_.back())
            {
                state.SkipWithError(host_.error().c_str());
                return false;
            }
            HostedPlugin& plugin = *plugins_.back();
            plugin.open();
            plugin.switchOn(sampleRate, block_);
            if (type > 0)
                plugin.setParameter(typeParameter, static_cast<float>(type - 1) / 24.0f);
            plugin.setParameter(mixParameter, mix);
            BlockRenderer(plugin, block_).render(stage.lead, stage.midi);
        }
        cpu_.assign(plugins_.size(), 0.0);
        return true;
    }

    // `blocks` blocks of each instance, in turns of a few blocks; adds each one's thread CPU seconds. A turn
    // is several blocks so that reading the thread's clock, a system call, stays small beside them.
    void run(int blocks)
    {
        constexpr int turn = 8;
        for (int b = 0; b < blocks; b += turn)
            for (size_t i = 0; i < plugins_.size(); ++i)
            {
                const int count = std::min(turn, blocks - b);
                const double begin = thread_cpu_seconds();
                for (int k = 0; k < count; ++k)
                {
                    plugins_[i]->processReplacing(inputs_, outputs_, block_);
                    plugins_[i]->host().advanceTransport(block_);
                }
                cpu_[i] += thread_cpu_seconds() - begin;
            }
    }

    double microsecondsPerBlock(size_t stage, int blocks) const
    {
        return 1e6 * cpu_[stage] / static_cast<double>(blocks);
    }

    int32_t block() const { return block_; }

private:
    static constexpr int typeParameter = 15;
    static constexpr int mixParameter = 16;

    int32_t block_;
    ScriptInstall scripts_;
    TestHost host_;
    std::vector<std::unique_ptr<HostedPlugin>> plugins_;
    std::vector<double> cpu_;
    std::vector<float> silence_ = std::vector<float>(4 * static_cast<size_t>(block_), 0.0f);
    float* in_[2] = {silence_.data(), silence_.data() + block_};
    float* out_[2] = {silence_.data() + 2 * block_, silence_.data() + 3 * block_};
    float** inputs_ = in_;
    float** outputs_ = out_;
};

std::vector<HostMidiMessage> held_chord(int64_t releaseFrame)
{
    std::vector<HostMidiMessage> chord;
    for (int k = 0; k < 8; ++k)
        chord.push_back({0, 0x90, static_cast<uint8_t>(48 + 3 * k), 100});
    for (int k = 0; k < 8; ++k)
        chord.push_back({static_cast<int32_t>(releaseFrame), 0x80, static_cast<uint8_t>(48 + 3 * k), 0});
    return chord;
}
} // namespace

// Arguments: effect (a host Type position 1..25), host flush-to-zero (0 or 1). A chord held 1 s with the
// effect at Mix 1, then silence: microseconds of the audio thread per 512-frame block 2 s after the chord
// ends and 52 s after, the two instances taking turns.
static void BM_SilentInstanceWithEffect(benchmark::State& state)
{
    const int effect = static_cast<int>(state.range(0));
    const bool hostFlush = state.range(1) != 0;
    InterleavedStages stages;
    const int blocks = 5 * 44100 / stages.block();
    if (!stages.start(state, effect, 1.0f, {{held_chord(44100), 3 * 44100}, {held_chord(44100), 53 * 44100}}))
        return;
    HostWord word(hostFlush);
    for (auto _ : state)
        stages.run(blocks);
    const double runs = static_cast<double>(state.iterations());
    state.counters["us_per_block_after_2s"] = stages.microsecondsPerBlock(0, blocks) / runs;
    state.counters["us_per_block_after_52s"] = stages.microsecondsPerBlock(1, blocks) / runs;
}
BENCHMARK(BM_SilentInstanceWithEffect)
    ->ArgNames({"type", "host_ftz"})
    ->ArgsProduct({{1, 8, 9, 23, 24, 25}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Argument: block size. The instrument as it loads (Mix 0), idle 2 s after a chord and never played:
// nanoseconds of the audio thread per output frame, the two instances taking turns.
static void BM_IdleInstance(benchmark::State& state)
{
    InterleavedStages stages(static_cast<int32_t>(state.range(0)));
    const int blocks = 5 * 44100 / stages.block();
    if (!stages.start(state, 0, 0.0f, {{held_chord(44100), 3 * 44100}, {{}, 44100}}))
        return;
    for (auto _ : state)
        stages.run(blocks);
    const double runs = static_cast<double>(state.iterations());
    const double frames = static_cast<double>(stages.block());
    state.counters["ns_per_out_sample_after_chord"] =
        1e3 * stages.microsecondsPerBlock(0, blocks) / frames / runs;
    state.counters["ns_per_out_sample_never_played"] =
        1e3 * stages.microsecondsPerBlock(1, blocks) / frames / runs;
}
BENCHMARK(BM_IdleInstance)
    ->ArgName("block")
    ->Arg(256)
    ->Arg(512)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
