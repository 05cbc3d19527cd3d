// What an instrument costs while nothing plays, beside the two Linux synthesizers a user would pick instead
// (Debian's amsynth and ZynAddSubFX, loaded as VST 2.x plug-ins by the test host; a peer that is not
// installed is skipped).
//
// BM_IdleAtRealTimePace: instances switched on and fed silent blocks at the pace of the clock, as a host's
// audio thread does, so every thread a plug-in starts (the TW-3 controller's worker among them) runs as it
// would in a session. Reports the whole process's CPU (utime + stime of /proc/self/stat, every thread) as
// percent of one core, and the audio thread's share. Whole-process figures of different plug-ins cannot share
// a process (ZynAddSubFX leaves threads running after its instances are gone), so run one configuration per
// process (--benchmark_filter), the configurations taking turns in a loop, pinned with taskset. On a virtual
// machine each wake-up of a sleeping thread costs tens of microseconds by itself, so a thread that sleeps
// 2 ms at a time costs a few percent of a core whatever it does when awake.
//
// BM_IdleBlocksAgainstPeers: the three instruments at block 32 and at block 512, all loaded in one process
// and taking turns, the audio thread's CPU per output sample; the ratios between them come from one run, so
// the machine's load falls on each alike. Instructions per block free of that load: valgrind
// --tool=callgrind --collect-atstart=no --toggle-collect='*IdleTurns::renderTurn*' (the leading '*' matches
// the anonymous namespace) on one configuration, which BM_IdleTurnsOfOne renders alone
// (--benchmark_filter='BM_IdleTurnsOfOne/plugin:0/block:32/'); its 104 turns of 4096 frames include the
// four that settle it.

#include "bench/peer_plugins.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/script_install.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

namespace
{
constexpr float sampleRate = 44100.0f;

// utime + stime of the whole process, in seconds: the fields 14 and 15 of /proc/self/stat, which count every
// thread, live or ended.
double stat_cpu_seconds()
{
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields follow its last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k)
    {
        if (k == 14)
            utime = std::stoull(field);
        else if (k == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double thread_seconds()
{
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

// Instances of one plug-in, switched on at one block size, with silent inputs and one output buffer.
class IdleInstances
{
public:
    IdleInstances(int which, int count, int32_t block) : which_(which), count_(count), block_(block) {}

    bool start(benchmark::State& state)
    {
        const std::string path = peer_plugin_path(which_);
        host_.setSampleRate(sampleRate);
        host_.setBlockSize(block_);
        if (!std::filesystem::exists(path) || !host_.load(path))
        {
            state.SkipWithError(("cannot load " + path).c_str());
            return false;
        }
        for (int i = 0; i < count_; ++i)
        {
            plugins_.push_back(host_.createInstance());
            if (!plugins_.back())
            {
                state.SkipWithError(host_.error().c_str());
                return false;
            }
            plugins_.back()->open();
            plugins_.back()->switchOn(sampleRate, block_);
        }
        return true;
    }

    // One block of every instance.
    void renderBlock()
    {
        for (auto& plugin : plugins_)
            plugin->processReplacing(inputs_, outputs_, block_);
    }

    int32_t block() const { return block_; }

private:
    int which_;
    int count_;
    int32_t block_;
    TestHost host_;
    std::vector<std::unique_ptr<HostedPlugin>> plugins_;
    std::vector<float> buffers_ = std::vector<float>(4 * static_cast<size_t>(block_), 0.0f);
    float* in_[2] = {buffers_.data(), buffers_.data() + block_};
    float* out_[2] = {buffers_.data() + 2 * block_, buffers_.data() + 3 * block_};
    float** inputs_ = in_;
    float** outputs_ = out_;
};

void add_seconds(timespec& time, double seconds)
{
    const auto nanoseconds = static_cast<long long>(seconds * 1e9);
    time.tv_sec += static_cast<time_t>((time.tv_nsec + nanoseconds) / 1000000000);
    time.tv_nsec = static_cast<long>((time.tv_nsec + nanoseconds) % 1000000000);
}
} // namespace

// Arguments: plug-in (0 TW-3, 1 amsynth, 2 ZynAddSubFX), instances, block size. Each iteration is 4 s of
// blocks at the clock's pace after 1 s to settle.
static void BM_IdleAtRealTimePace(benchmark::State& state)
{
    ScriptInstall scripts;
    IdleInstances instances(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                            static_cast<int32_t>(state.range(2)));
    if (!instances.start(state))
        return;
    const double period = instances.block() / static_cast<double>(sampleRate);
    auto pace = [&](double seconds, double& audioSeconds)
    {
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        const auto blocks = static_cast<long>(seconds / period);
        for (long b = 0; b < blocks; ++b)
        {
            const double begin = thread_seconds();
            instances.renderBlock();
            audioSeconds += thread_seconds() - begin;
            add_seconds(due, period);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
    };
    double settling = 0.0;
    pace(1.0, settling);
    constexpr double seconds = 4.0;
    double processSeconds = 0.0, statSeconds = 0.0, audioSeconds = 0.0, wallSeconds = 0.0;
    for (auto _ : state)
    {
        const double process = process_cpu_seconds();
        const double stat = stat_cpu_seconds();
        const double wall = cpu_seconds(CLOCK_MONOTONIC);
        pace(seconds, audioSeconds);
        wallSeconds += cpu_seconds(CLOCK_MONOTONIC) - wall;
        statSeconds += stat_cpu_seconds() - stat;
        processSeconds += process_cpu_seconds() - process;
    }
    state.counters["process_pct"] = 100.0 * statSeconds / wallSeconds;
    state.counters["process_pct_fine"] = 100.0 * processSeconds / wallSeconds;
    state.counters["audio_thread_pct"] = 100.0 * audioSeconds / wallSeconds;
}
BENCHMARK(BM_IdleAtRealTimePace)
    ->ArgNames({"plugin", "instances", "block"})
    ->ArgsProduct({{0, 1, 2}, {1, 16}, {512}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace
{
// The instruments at the two block sizes, one instance each, rendering silence in turns of about 4096
// frames, each turn timed on the audio thread's own clock.
class IdleTurns
{
public:
    static constexpr int32_t smallBlock = 32;
    static constexpr int32_t largeBlock = 512;
    static constexpr int32_t turnFrames = 4096;

    // Every instrument at both sizes.
    bool start(benchmark::State& state)
    {
        for (int which = 0; which < 3; ++which)
            for (int32_t block : {smallBlock, largeBlock})
                if (!add(state, which, block))
                    return false;
        return settle();
    }

    // One instrument at one size.
    bool startOne(benchmark::State& state, int which, int32_t block)
    {
        return add(state, which, block) && settle();
    }

    void turn()
    {
        for (size_t i = 0; i < sets_.size(); ++i)
        {
            const double begin = thread_seconds();
            renderTurn(*sets_[i]);
            seconds_[i] += thread_seconds() - begin;
        }
    }

    // Nanoseconds per output sample of plug-in `which` at the small (0) or large (1) block over `turns`;
    // after startOne, its one set is (0, 0).
    double nanosecondsPerSample(int which, int size, double turns) const
    {
        return 1e9 * seconds_[static_cast<size_t>(2 * which + size)] / (turns * turnFrames);
    }

private:
    bool add(benchmark::State& state, int which, int32_t block)
    {
        sets_.push_back(std::make_unique<IdleInstances>(which, 1, block));
        return sets_.back()->start(state);
    }

    bool settle()
    {
        seconds_.assign(sets_.size(), 0.0);
        // Past whatever a plug-in does on its first blocks.
        for (int k = 0; k < 4; ++k)
            turn();
        seconds_.assign(sets_.size(), 0.0);
        return true;
    }

    static __attribute__((noinline)) void renderTurn(IdleInstances& set)
    {
        for (int32_t done = 0; done < turnFrames; done += set.block())
            set.renderBlock();
    }

    std::vector<std::unique_ptr<IdleInstances>> sets_;
    std::vector<double> seconds_;
};
} // namespace

static void BM_IdleBlocksAgainstPeers(benchmark::State& state)
{
    ScriptInstall scripts;
    IdleTurns turns;
    if (!turns.start(state))
        return;
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
        for (int k = 0; k < count; ++k)
            turns.turn();
    const double runs = static_cast<double>(state.iterations()) * count;
    const char* names[] = {"tw3", "amsynth", "zyn"};
    for (int which = 0; which < 3; ++which)
    {
        const double small = turns.nanosecondsPerSample(which, 0, runs);
        const double large = turns.nanosecondsPerSample(which, 1, runs);
        state.counters[std::string(names[which]) + "_ns_per_sample_b32"] = small;
        state.counters[std::string(names[which]) + "_ns_per_sample_b512"] = large;
        state.counters[std::string(names[which]) + "_b32_over_b512"] = small / large;
    }
    state.counters["tw3_over_amsynth_b32"] =
        turns.nanosecondsPerSample(0, 0, runs) / turns.nanosecondsPerSample(1, 0, runs);
    state.counters["tw3_over_zyn_b32"] =
        turns.nanosecondsPerSample(0, 0, runs) / turns.nanosecondsPerSample(2, 0, runs);
}
BENCHMARK(BM_IdleBlocksAgainstPeers)
    ->ArgName("turns")
    ->Arg(400)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: plug-in (0 TW-3, 1 amsynth, 2 ZynAddSubFX), block size: one configuration alone, for callgrind.
static void BM_IdleTurnsOfOne(benchmark::State& state)
{
    ScriptInstall scripts;
    IdleTurns turns;
    if (!turns.startOne(state, static_cast<int>(state.range(0)), static_cast<int32_t>(state.range(1))))
        return;
    constexpr int count = 100;
    for (auto _ : state)
        for (int k = 0; k < count; ++k)
            turns.turn();
    state.counters["ns_per_sample"] =
        turns.nanosecondsPerSample(0, 0, static_cast<double>(state.iterations()) * count);
}
BENCHMARK(BM_IdleTurnsOfOne)
    ->ArgNames({"plugin", "block"})
    ->ArgsProduct({{0, 1, 2}, {IdleTurns::smallBlock, IdleTurns::largeBlock}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
