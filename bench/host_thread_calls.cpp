// What the calls a host makes on its own threads cost it, beside amsynth (Debian's amsynth,
// /usr/lib/vst/amsynth_vst.so) and IEM's ToolBox (Debian's iem-plugin-suite-vst, JUCE 7.0.5,
// /usr/lib/vst/iem.at/libToolBox.so or TW3_IEM_VST_PLUGIN), all measured in one run; a peer that is not
// installed is skipped. Each benchmark's argument `plugin` is 3 (IEM ToolBox), 1 (amsynth) or 0 (TW-3), in
// that order, so that TW-3's run can give its ratio against the peers measured just before it. Every timed
// row makes 50 calls (TW3_HOST_CALLS_COUNT=n for fewer or more) and reports the median and the worst in
// milliseconds; at the end of the run a table of every row measured, TW-3 beside the peers with the goals,
// goes to standard error.
//
// BM_SetChunk/case/plugin: effSetChunk with the chunk the same instance's effGetChunk gave, on the
// benchmark's thread (the host's GUI thread) while a second thread (the host's audio thread) renders and
// strikes a 4-note chord every half second: case 0 at real-time pace in blocks of 512, 1 in blocks of 4096,
// 2 back to back (a host rendering faster than real time), 3 at real-time pace with the host holding one
// mutex around both its process call and setChunk, 4 with the process calls stopped 50 ms before each call
// (without effStopProcess or effMainsChanged). audio_worst_ms is the longest process call the audio thread
// saw, the host's lock included.
//
// BM_CloseWithoutEditor, BM_CloseManyInstances (64 instances closed in a row, the total),
// BM_CloseAfterEditor: effClose of instances that were switched on and played a chord, switched off just
// before the call; the last after the instance's editor was opened, idled for 0.1 s and closed.
//
// BM_FirstEditorOpen: effEditOpen in a fresh process each time, in 20 processes (fewer with
// TW3_HOST_CALLS_COUNT) to keep the run short. The benchmark runs its own executable again with
// TW3_HOST_CALLS_CHILD and TW3_HOST_CALLS_PLUGIN in the environment; the child does its measurement while the
// program's statics are made, before main, prints one line to the pipe the parent reads, and ends. The child
// loads the plug-in, plays a quarter of a second, asks for the editor's rectangle, maps the host's window,
// waits 0.1 s, then times the first effEditOpen, the first effEditIdle after it and two later opens (each
// after the editor was idled and closed). The effEditGetRect before the first open is shown too:
// IEM's ToolBox makes its editor there, so its effEditOpen alone is short.
//
// BM_RestoreMidChord/thread/plugin: the plug-in's low-pass cutoff lowered to 0.4 of its range (TW-3: 405 Hz)
// and its state taken, a 4-note chord held 0.4 s, then setChunk called with that state on the rendering
// thread between two blocks of 512 rendered back to back (thread 0, 50 restores), or on the benchmark's
// thread while a second thread renders at real-time pace (thread 1, at most 20 restores). The output passes
// an eighth-order Butterworth high-pass at 8 kHz; its energy over the 25 ms before the call to 25 ms after
// the call returned, in dB against the whole band's energy of the held chord over as long a span just before
// (click_db). chord_hf_db is the held chord's own share above 8 kHz over that span, far below, so that the
// click is not the chord's brightness. IEM's ToolBox, an effect, has no chord to hold and is left out.
//
// BM_IdleWakeups: in a fresh process as above, an instance played for a second at real-time pace, then given
// no process call for a second, and then for 5 s more: the context switches (voluntary and not) of every
// thread of the process over those 5 s, per second; the sleeping measuring thread adds 0.2 a second. The
// label names the busiest thread: a plug-in thread that names itself nothing carries the program's name,
// tw3_bench.
//
// Run: the editor rows need an X display and are skipped without DISPLAY, so run the whole under xvfb-run,
// pinned to cores that other work leaves free where the machine allows:
//   ROWS='BM_(SetChunk|Close|FirstEditor|RestoreMid|IdleWakeups)'
//   xvfb-run -a -s -noreset taskset -c 2-5 build-bench/bench/tw3_bench --benchmark_filter="$ROWS"
// One row alone: --benchmark_filter='BM_SetChunk/case:3/'. A full run takes about five minutes on a loaded
// machine today, most of it in TW-3's slow calls and in the 60 fresh processes.

#include "bench/measuring_process.h"
#include "bench/number_text.h"
#include "bench/peer_plugins.h"
#include "bench/spread.h"
#include "bench/thread_switches.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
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
using Clock = std::chrono::steady_clock;

constexpr float sampleRate = 44100.0f;
constexpr int32_t hostBlock = 512;
constexpr const char* childModeVariable = "TW3_HOST_CALLS_CHILD";
constexpr const char* childPluginVariable = "TW3_HOST_CALLS_PLUGIN";
constexpr const char* childResultMarker = "tw3-host-calls-result";

// The calls per row: 50, or TW3_HOST_CALLS_COUNT.
int call_count()
{
    const char* setting = std::getenv("TW3_HOST_CALLS_COUNT");
    const long count = setting ? std::strtol(setting, nullptr, 10) : 50;
    return static_cast<int>(std::clamp(count, 1L, 1000L));
}

double milliseconds_between(Clock::time_point begin, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - begin).count();
}

double milliseconds_of(const std::function<void()>& call)
{
    const auto begin = Clock::now();
    call();
    return milliseconds_between(begin, Clock::now());
}

// Every row measured in this run, by plug-in, printed as one table when the program ends.
class HostCallTable
{
public:
    struct Figures
    {
        Spread spread;
        bool single = false; // one figure: the median column alone
    };

    ~HostCallTable() { print(); }

    void add(const std::string& row, const std::string& unit, const std::string& goal, bool ratioToIem,
             int which, Figures figures)
    {
        Row& entry = find_or_add(row);
        entry.unit = unit;
        entry.goal = goal;
        entry.ratioToIem = ratioToIem;
        entry.plugins[which] = figures;
    }

    std::optional<Figures> find(const std::string& row, int which) const
    {
        for (const Row& entry : rows_)
            if (entry.name == row)
            {
                const auto found = entry.plugins.find(which);
                if (found != entry.plugins.end())
                    return found->second;
            }
        return std::nullopt;
    }

private:
    struct Row
    {
        std::string name;
        std::string unit;
        std::string goal;
        bool ratioToIem = false;
        std::map<int, Figures> plugins;
    };

    Row& find_or_add(const std::string& row)
    {
        for (Row& entry : rows_)
            if (entry.name == row)
                return entry;
        rows_.push_back(Row{row, "", "", false, {}});
        return rows_.back();
    }

    static std::string cell(const Row& row, int which)
    {
        const auto found = row.plugins.find(which);
        if (found == row.plugins.end())
            return "not measured";
        const Figures& figures = found->second;
        // Levels near a goal in dB read to the hundredth, so that -39.98 does not pass for -40.
        const int digits = row.unit == "dB" ? 2 : -1;
        if (figures.single)
            return decimal(figures.spread.median, digits) + " " + row.unit;
        return decimal(figures.spread.median, digits) + " / " + decimal(figures.spread.worst, digits) + " " +
               row.unit;
    }

    void print() const
    {
        if (rows_.empty())
            return;
        std::string text = "\n| call | TW-3 median / worst | amsynth | IEM ToolBox | TW-3 / IEM | goal |\n"
                           "|---|---|---|---|---|---|\n";
        for (const Row& row : rows_)
        {
            std::string ratio;
            const auto ours = row.plugins.find(0);
            const auto iem = row.plugins.find(3);
            if (row.ratioToIem && ours != row.plugins.end() && iem != row.plugins.end() &&
                iem->second.spread.median > 0.0)
                ratio = decimal(ours->second.spread.median / iem->second.spread.median) + "x";
            text += "| " + row.name + " | " + cell(row, 0) + " | " + cell(row, 1) + " | " + cell(row, 3) +
                    " | " + ratio + " | " + row.goal + " |\n";
        }
        std::fputs(text.c_str(), stderr);
    }

    std::vector<Row> rows_;
};

HostCallTable& host_call_table()
{
    static HostCallTable table;
    return table;
}

// The row's figures as counters and in the table; TW-3's run also gets its ratio to IEM's ToolBox where the
// goal is one.
void report_row(benchmark::State& state, int which, const std::string& row, const std::string& unit,
                const std::string& goal, bool ratioToIem, const std::vector<double>& values,
                const std::string& counterPrefix = "")
{
    const Spread spread = spread_of(values);
    const std::string suffix = unit == "ms" ? "_ms" : unit == "dB" ? "_db" : "";
    state.counters[counterPrefix + "median" + suffix] = spread.median;
    state.counters[counterPrefix + "worst" + suffix] = spread.worst;
    host_call_table().add(row, unit, goal, ratioToIem, which, {spread, false});
    if (which != 0 || !ratioToIem)
        return;
    const auto iem = host_call_table().find(row, 3);
    if (iem && iem->spread.median > 0.0)
        state.counters[counterPrefix + "median_over_iem"] = spread.median / iem->spread.median;
}

// Silent inputs and one block of outputs, as many channels as the plug-in declares (at least two each).
class AudioBuffers
{
public:
    AudioBuffers(const HostedPlugin& plugin, int32_t frames)
        : frames_(frames), outputs_(plugin.numOutputs()),
          storage_(static_cast<size_t>(std::max(plugin.numInputs(), 2) + std::max(outputs_, 2)) *
                       static_cast<size_t>(frames),
                   0.0f)
    {
        const int inputs = std::max(plugin.numInputs(), 2);
        for (int k = 0; k < inputs + std::max(outputs_, 2); ++k)
            (k < inputs ? in_ : out_).push_back(storage_.data() + static_cast<size_t>(k) * frames);
    }

    void process(HostedPlugin& plugin) { plugin.processReplacing(in_.data(), out_.data(), frames_); }
    int32_t frames() const { return frames_; }
    const float* output(int channel) const { return out_[static_cast<size_t>(channel)]; }

private:
    int32_t frames_;
    int outputs_;
    std::vector<float> storage_;
    std::vector<float*> in_;
    std::vector<float*> out_;
};

constexpr HostMidiMessage chordOn[] = {
    {0, 0x90, 48, 100}, {0, 0x90, 52, 100}, {0, 0x90, 55, 100}, {0, 0x90, 59, 100}};
constexpr HostMidiMessage chordOff[] = {
    {0, 0x80, 48, 0}, {0, 0x80, 52, 0}, {0, 0x80, 55, 0}, {0, 0x80, 59, 0}};
constexpr int32_t chordNotes = 4;

int64_t frames_of(double seconds)
{
    return static_cast<int64_t>(seconds * sampleRate);
}

// A chord struck, held for most of `seconds` and released, rendered back to back.
void play_chord(HostedPlugin& plugin, AudioBuffers& buffers, double seconds)
{
    const int64_t blocks = std::max<int64_t>(2, frames_of(seconds) / buffers.frames());
    plugin.sendMidi(chordOn, chordNotes, 0);
    for (int64_t block = 0; block < blocks; ++block)
    {
        if (block == blocks * 4 / 5)
            plugin.sendMidi(chordOff, chordNotes, 0);
        buffers.process(plugin);
    }
}

// Loads the plug-in into the host, or skips the benchmark saying why.
bool load_plugin(benchmark::State& state, TestHost& host, int which)
{
    const std::string path = peer_plugin_path(which);
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError((path + " is not installed").c_str());
        return false;
    }
    if (!host.load(path))
    {
        state.SkipWithError(host.error().c_str());
        return false;
    }
    return true;
}

// A new instance, opened, switched on and played a chord for `seconds` (or not at all); null when the library
// declines, the benchmark given then skipped.
std::unique_ptr<HostedPlugin> start_instance(TestHost& host, int32_t block, double seconds,
                                             benchmark::State* state)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (!plugin)
    {
        if (state)
            state->SkipWithError("no instance");
        return plugin;
    }
    plugin->open();
    plugin->switchOn(sampleRate, block);
    if (seconds > 0.0)
    {
        AudioBuffers buffers(*plugin, block);
        play_chord(*plugin, buffers, seconds);
    }
    return plugin;
}

// The state the instance gives; empty, with the benchmark skipped, when it gives none.
std::vector<uint8_t> instance_state(benchmark::State& state, HostedPlugin& plugin)
{
    std::vector<uint8_t> chunk = plugin.getChunk();
    if (chunk.empty())
        state.SkipWithError("the plug-in gives no chunk");
    return chunk;
}

bool has_display()
{
    return std::getenv("DISPLAY") != nullptr;
}

// A host's audio thread: blocks at the clock's pace (or back to back), a chord struck every half second and
// released after four fifths of it, each process call under the host's own lock when it is given one. The
// process calls can be stopped for a while without switching the plug-in off.
class HostAudioThread
{
public:
    HostAudioThread(HostedPlugin& plugin, int32_t block, bool realTimePace, std::mutex* hostLock)
        : plugin_(plugin), buffers_(plugin, block), realTimePace_(realTimePace), hostLock_(hostLock),
          thread_([this] { run(); })
    {
    }
    ~HostAudioThread()
    {
        {
            std::lock_guard<std::mutex> guard(pauseLock_);
            stop_ = true;
            pauseWanted_ = false;
        }
        pauseChange_.notify_all();
        thread_.join();
    }
    HostAudioThread(const HostAudioThread&) = delete;
    HostAudioThread& operator=(const HostAudioThread&) = delete;

    // Returns once no process call runs, with the time the last one ended.
    Clock::time_point pause()
    {
        std::unique_lock<std::mutex> lock(pauseLock_);
        pauseWanted_ = true;
        pauseChange_.wait(lock, [this] { return paused_; });
        return lastBlockEnd_;
    }

    void resume()
    {
        {
            std::lock_guard<std::mutex> guard(pauseLock_);
            pauseWanted_ = false;
        }
        pauseChange_.notify_all();
    }

    double worstBlockMs() const { return 1e-6 * static_cast<double>(worstBlockNanoseconds_.load()); }

private:
    void run()
    {
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(buffers_.frames() / static_cast<double>(sampleRate)));
        const int64_t cycleBlocks = std::max<int64_t>(2, frames_of(0.5) / buffers_.frames());
        int64_t block = 0;
        auto due = Clock::now();
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(pauseLock_);
                if (stop_)
                    return;
                if (pauseWanted_)
                {
                    paused_ = true;
                    pauseChange_.notify_all();
                    pauseChange_.wait(lock, [this] { return !pauseWanted_; });
                    paused_ = false;
                    due = Clock::now();
                    continue;
                }
            }
            if (realTimePace_)
                std::this_thread::sleep_until(due);
            const auto begin = Clock::now();
            {
                std::unique_lock<std::mutex> host;
                if (hostLock_)
                    host = std::unique_lock<std::mutex>(*hostLock_);
                if (block % cycleBlocks == 0)
                    plugin_.sendMidi(chordOn, chordNotes, 0);
                else if (block % cycleBlocks == cycleBlocks * 4 / 5)
                    plugin_.sendMidi(chordOff, chordNotes, 0);
                buffers_.process(plugin_);
            }
            const auto end = Clock::now();
            ++block;
            const int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count();
            if (took > worstBlockNanoseconds_.load())
                worstBlockNanoseconds_ = took;
            {
                std::lock_guard<std::mutex> guard(pauseLock_);
                lastBlockEnd_ = end;
            }
            // A late block is not made up for with a burst, as a host's audio device does not wait.
            due = std::max(due + period, end);
        }
    }

    HostedPlugin& plugin_;
    AudioBuffers buffers_;
    bool realTimePace_;
    std::mutex* hostLock_;
    std::mutex pauseLock_;
    std::condition_variable pauseChange_;
    bool pauseWanted_ = false;
    bool paused_ = false;
    bool stop_ = false;
    Clock::time_point lastBlockEnd_ = Clock::now();
    std::atomic<int64_t> worstBlockNanoseconds_{0};
    std::thread thread_;
};

enum SetChunkCase
{
    realTimeBlock512,
    realTimeBlock4096,
    fasterThanRealTime,
    hostLockAroundBoth,
    audioStoppedBefore
};

const char* set_chunk_row(int64_t which)
{
    switch (which)
    {
    case realTimeBlock512:
        return "setChunk, audio at real-time pace, block 512";
    case realTimeBlock4096:
        return "setChunk, block 4096";
    case fasterThanRealTime:
        return "setChunk, host renders faster than real time";
    case hostLockAroundBoth:
        return "setChunk, host's lock around setChunk and process";
    default:
        return "setChunk, audio stopped 50 ms before, not suspended";
    }
}

const char* const setChunkGoal = "<= 1 ms / <= 20 ms";

// IEM's ToolBox, amsynth, TW-3: the peers first, so that TW-3's run can give its ratio to them.
const std::vector<int64_t> pluginsInTurn = {3, 1, 0};

void each_plugin(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("plugin")->ArgsProduct({pluginsInTurn});
}
} // namespace

static void BM_SetChunk(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(1));
    const int64_t mode = state.range(0);
    ScriptInstall scripts;
    TestHost host;
    if (!load_plugin(state, host, which))
        return;
    const int32_t block = mode == realTimeBlock4096 ? 4096 : hostBlock;
    std::unique_ptr<HostedPlugin> plugin = start_instance(host, block, 0.3, &state);
    const std::vector<uint8_t> chunk = plugin ? instance_state(state, *plugin) : std::vector<uint8_t>();
    if (chunk.empty())
        return;
    std::mutex hostLock;
    HostAudioThread audio(*plugin, block, mode != fasterThanRealTime,
                          mode == hostLockAroundBoth ? &hostLock : nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Calls land anywhere in a block: the gaps between them vary around a block or 20 ms, whichever is
    // longer.
    const double gapMs = std::max(20.0, 1000.0 * block / sampleRate);
    std::minstd_rand random(which * 10 + static_cast<int>(mode) + 1);
    std::uniform_real_distribution<double> gap(0.5 * gapMs, 1.5 * gapMs);
    std::vector<double> calls;
    for (auto _ : state)
    {
        const auto call = [&] { plugin->setChunk(chunk); };
        double took = 0.0;
        if (mode == audioStoppedBefore)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const Clock::time_point lastBlock = audio.pause();
            std::this_thread::sleep_until(lastBlock + std::chrono::milliseconds(50));
            took = milliseconds_of(call);
            audio.resume();
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(gap(random)));
            std::unique_lock<std::mutex> held;
            if (mode == hostLockAroundBoth)
                held = std::unique_lock<std::mutex>(hostLock);
            took = milliseconds_of(call);
        }
        state.SetIterationTime(took / 1000.0);
        calls.push_back(took);
    }
    report_row(state, which, set_chunk_row(mode), "ms", setChunkGoal, false, calls);
    state.counters["audio_worst_ms"] = audio.worstBlockMs();
    if (mode == hostLockAroundBoth)
        host_call_table().add("process call under that lock, longest", "ms", "never waits for setChunk",
                              false, which, {{audio.worstBlockMs(), audio.worstBlockMs()}, true});
}
BENCHMARK(BM_SetChunk)
    ->ArgNames({"case", "plugin"})
    ->ArgsProduct({{realTimeBlock512, realTimeBlock4096, fasterThanRealTime, hostLockAroundBoth,
                    audioStoppedBefore},
                   pluginsInTurn})
    ->Iterations(call_count())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

static void BM_CloseWithoutEditor(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(0));
    ScriptInstall scripts;
    TestHost host;
    if (!load_plugin(state, host, which))
        return;
    std::vector<double> closes;
    for (auto _ : state)
    {
        std::unique_ptr<HostedPlugin> plugin = start_instance(host, hostBlock, 0.25, &state);
        if (!plugin)
            return;
        plugin->switchOff();
        const double took = milliseconds_of([&] { plugin->close(); });
        state.SetIterationTime(took / 1000.0);
        closes.push_back(took);
    }
    report_row(state, which, "effClose, editor never opened", "ms", "<= 5 ms / <= 50 ms", false, closes);
}
BENCHMARK(BM_CloseWithoutEditor)
    ->Apply(each_plugin)
    ->Iterations(call_count())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

static void BM_CloseManyInstances(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(0));
    constexpr int count = 64;
    ScriptInstall scripts;
    TestHost host;
    if (!load_plugin(state, host, which))
        return;
    std::vector<double> totals;
    std::vector<double> closes;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<HostedPlugin>> plugins;
        for (int k = 0; k < count; ++k)
        {
            plugins.push_back(start_instance(host, hostBlock, 0.05, &state));
            if (!plugins.back())
                return;
        }
        for (auto& plugin : plugins)
            plugin->switchOff();
        double total = 0.0;
        for (auto& plugin : plugins)
        {
            closes.push_back(milliseconds_of([&] { plugin->close(); }));
            total += closes.back();
        }
        state.SetIterationTime(total / 1000.0);
        totals.push_back(total);
    }
    report_row(state, which, "effClose of 64 instances in a row (total)", "ms", "<= 1000 ms in all", false,
               totals, "total_");
    state.counters["single_worst_ms"] = spread_of(closes).worst;
}
BENCHMARK(BM_CloseManyInstances)
    ->Apply(each_plugin)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

static void BM_CloseAfterEditor(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(0));
    if (!has_display())
    {
        state.SkipWithError("needs an X display (xvfb-run)");
        return;
    }
    ScriptInstall scripts;
    keepWindowManagerAtoms();
    TestHost host;
    if (!load_plugin(state, host, which))
        return;
    std::unique_ptr<HostEditorWindow> window;
    std::vector<double> closes;
    for (auto _ : state)
    {
        std::unique_ptr<HostedPlugin> plugin = start_instance(host, hostBlock, 0.1, &state);
        if (!plugin)
            return;
        const std::optional<ERect> rect = plugin->editGetRect();
        if (!rect)
        {
            state.SkipWithError("no editor");
            return;
        }
        if (!window)
            window = std::make_unique<HostEditorWindow>(rect->right - rect->left, rect->bottom - rect->top);
        if (!window->isOpen())
        {
            state.SkipWithError("no X display");
            return;
        }
        plugin->editOpen(window->handle());
        idleEditor(*plugin, *window, 0.1, [] { return false; });
        plugin->editClose();
        window->pumpEvents();
        plugin->switchOff();
        const double took = milliseconds_of([&] { plugin->close(); });
        state.SetIterationTime(took / 1000.0);
        closes.push_back(took);
    }
    report_row(state, which, "effClose after the editor was opened and closed", "ms", "<= IEM's", true,
               closes);
}
BENCHMARK(BM_CloseAfterEditor)
    ->Apply(each_plugin)
    ->Iterations(call_count())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

namespace
{
// Runs this executable again with the child's mode and the plug-in in its environment, and answers the
// numbers on the line its measurement printed (after the marker), or nothing when it printed none or did not
// end within a minute (it is then killed).
std::optional<std::string> run_child(const std::string& mode, const std::string& plugin)
{
    return run_measuring_process(
        {std::string(childModeVariable) + "=" + mode, std::string(childPluginVariable) + "=" + plugin},
        childResultMarker, std::chrono::minutes(1));
}

long long microseconds_of(double milliseconds)
{
    return std::llround(1000.0 * milliseconds);
}

constexpr int laterOpens = 2;

// The child's editor measurement: rectangle, first open, the idle after it and the later opens, in
// microseconds; the exit status says what failed.
int child_editor_opens(const std::string& path)
{
    if (!keepWindowManagerAtoms())
        return 2;
    TestHost host;
    if (!host.load(path))
        return 3;
    std::unique_ptr<HostedPlugin> plugin = start_instance(host, hostBlock, 0.25, nullptr);
    if (!plugin)
        return 4;
    std::optional<ERect> rect;
    const double rectMs = milliseconds_of([&] { rect = plugin->editGetRect(); });
    if (!rect)
        return 5;
    // Seen once in a hundred children after the peers' rows: the X server refused the host's own window for
    // want of a cookie, and took it 0.1 s later. The host's window is not what is measured: it tries again.
    std::unique_ptr<HostEditorWindow> opened;
    for (int attempt = 0; attempt < 10 && !(opened && opened->isOpen()); ++attempt)
    {
        if (attempt > 0)
        {
            std::fprintf(stderr, "the host's window did not open; trying again\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        opened = std::make_unique<HostEditorWindow>(rect->right - rect->left, rect->bottom - rect->top);
    }
    if (!opened->isOpen())
        return 6;
    HostEditorWindow& window = *opened;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double firstMs = milliseconds_of([&] { plugin->editOpen(window.handle()); });
    const double idleMs = milliseconds_of(
        [&]
        {
            window.pumpEvents();
            plugin->editIdle();
        });
    idleEditor(*plugin, window, 0.1, [] { return false; });
    plugin->editClose();
    std::string line = std::string(childResultMarker) + " " + std::to_string(microseconds_of(rectMs)) + " " +
                       std::to_string(microseconds_of(firstMs)) + " " +
                       std::to_string(microseconds_of(idleMs));
    for (int k = 0; k < laterOpens; ++k)
    {
        idleEditor(*plugin, window, 0.02, [] { return false; });
        line += " " +
                std::to_string(microseconds_of(milliseconds_of([&] { plugin->editOpen(window.handle()); })));
        idleEditor(*plugin, window, 0.05, [] { return false; });
        plugin->editClose();
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

// Every thread of this process with its context switches so far (voluntary and not), by thread id.
std::map<std::string, ThreadSwitches> thread_switches()
{
    return thread_switches_in("/proc/self/task", true);
}

constexpr double quietSeconds = 5.0;
// How long the host has sent no process call when the count begins.
constexpr double stoppedSeconds = 1.0;

// The child's wake-up measurement: an instance played for a second at real-time pace, then, once the host has
// sent no process call for a second, 5 s more without one. Prints the switches of all threads, the window in
// microseconds, the thread count, the busiest thread's switches and its name.
int child_idle_wakeups(const std::string& path)
{
    TestHost host;
    if (!host.load(path))
        return 3;
    std::unique_ptr<HostedPlugin> plugin = start_instance(host, hostBlock, 0.0, nullptr);
    if (!plugin)
        return 4;
    AudioBuffers buffers(*plugin, hostBlock);
    const int64_t blocks = frames_of(1.0) / hostBlock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(hostBlock / static_cast<double>(sampleRate)));
    auto due = Clock::now();
    for (int64_t block = 0; block < blocks; ++block)
    {
        std::this_thread::sleep_until(due);
        if (block == 0)
            plugin->sendMidi(chordOn, chordNotes, 0);
        else if (block == blocks / 2)
            plugin->sendMidi(chordOff, chordNotes, 0);
        buffers.process(*plugin);
        due += period;
    }
    // Named now, after the plug-in's threads took the program's name from it, so that they tell apart.
    pthread_setname_np(pthread_self(), "measuring host");
    std::this_thread::sleep_for(std::chrono::duration<double>(stoppedSeconds));
    const auto before = thread_switches();
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(quietSeconds));
    const auto after = thread_switches();
    const double windowMs = milliseconds_between(begin, Clock::now());
    long long total = 0;
    ThreadSwitches busiest;
    for (const auto& [id, thread] : after)
    {
        const auto earlier = before.find(id);
        const long long switches = thread.switches - (earlier != before.end() ? earlier->second.switches : 0);
        total += switches;
        if (switches > busiest.switches)
            busiest = {thread.name, switches};
    }
    std::printf("%s %lld %lld %zu %lld %s\n", childResultMarker, total, microseconds_of(windowMs),
                after.size(), busiest.switches, busiest.name.c_str());
    return 0;
}

// The child's side: when the environment names a mode, measure, print and end before main runs.
[[maybe_unused]] const bool childMeasured = []
{
    const char* mode = std::getenv(childModeVariable);
    const char* plugin = std::getenv(childPluginVariable);
    if (mode == nullptr || plugin == nullptr)
        return false;
    const std::string which(mode);
    const int status = which == "editor"    ? child_editor_opens(plugin)
                       : which == "wakeups" ? child_idle_wakeups(plugin)
                                            : 1;
    std::fflush(stdout);
    // Past the plug-in's own teardown, which is not measured here.
    _exit(status);
}();
} // namespace

static void BM_FirstEditorOpen(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(0));
    const std::string path = peer_plugin_path(which);
    if (!has_display() || !std::filesystem::exists(path))
    {
        state.SkipWithError(("needs an X display (xvfb-run) and " + path).c_str());
        return;
    }
    ScriptInstall scripts;
    std::vector<double> rects, firsts, idles, laters;
    for (auto _ : state)
    {
        const std::optional<std::string> line = run_child("editor", path);
        const std::vector<long long> numbers =
            line ? whole_numbers(*line, 3 + laterOpens) : std::vector<long long>();
        if (numbers.empty())
        {
            state.SkipWithError("the measuring process printed no result (see its errors above)");
            return;
        }
        rects.push_back(1e-3 * static_cast<double>(numbers[0]));
        firsts.push_back(1e-3 * static_cast<double>(numbers[1]));
        idles.push_back(1e-3 * static_cast<double>(numbers[2]));
        for (int k = 0; k < laterOpens; ++k)
            laters.push_back(1e-3 * static_cast<double>(numbers[static_cast<size_t>(3 + k)]));
        state.SetIterationTime(firsts.back() / 1000.0);
    }
    report_row(state, which, "effEditOpen, the first in the process", "ms", "<= 50 ms median, <= 5x IEM's",
               true, firsts, "first_");
    report_row(state, which, "effEditOpen, later opens", "ms", "as the first: <= 50 ms, <= 5x IEM's", true,
               laters, "later_");
    state.counters["first_idle_median_ms"] = spread_of(idles).median;
    report_row(state, which, "effEditGetRect before the first open", "ms", "none: where IEM's editor is made",
               false, rects, "first_rect_");
}
BENCHMARK(BM_FirstEditorOpen)
    ->Apply(each_plugin)
    ->Iterations(std::min(call_count(), 20))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

namespace
{
// An eighth-order Butterworth high-pass at 8 kHz: four biquads with the Butterworth Q values, each from the
// bilinear transform with the corner prewarped. Above 8 kHz is where the step of a sound stopped dead lies
// and a held chord's low notes put little.
class HighPass8k
{
public:
    explicit HighPass8k(double rate)
    {
        constexpr double pi = 3.141592653589793;
        const double w0 = 2.0 * pi * 8000.0 / rate;
        for (int k = 0; k < 4; ++k)
        {
            const double q = 1.0 / (2.0 * std::sin((2.0 * k + 1.0) * pi / 16.0));
            const double alpha = std::sin(w0) / (2.0 * q);
            const double a0 = 1.0 + alpha;
            Section& s = sections_[static_cast<size_t>(k)];
            s.b0 = (1.0 + std::cos(w0)) / 2.0 / a0;
            s.b1 = -(1.0 + std::cos(w0)) / a0;
            s.b2 = s.b0;
            s.a1 = -2.0 * std::cos(w0) / a0;
            s.a2 = (1.0 - alpha) / a0;
        }
    }

    std::vector<double> filter(const std::vector<float>& signal) const
    {
        std::vector<double> out(signal.begin(), signal.end());
        for (const Section& s : sections_)
        {
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            for (double& sample : out)
            {
                const double y = s.b0 * sample + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
                x2 = x1;
                x1 = sample;
                y2 = y1;
                y1 = y;
                sample = y;
            }
        }
        return out;
    }

private:
    struct Section
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    std::array<Section, 4> sections_{};
};

// A plug-in's output channels as recorded, up to a capacity fixed before the recording starts.
class Recording
{
public:
    Recording(int channels, int64_t capacity)
        : channels_(static_cast<size_t>(std::max(channels, 1)),
                    std::vector<float>(static_cast<size_t>(capacity), 0.0f))
    {
    }

    void append(const AudioBuffers& buffers)
    {
        const int64_t take = std::min<int64_t>(buffers.frames(), capacity() - frames_);
        for (size_t channel = 0; channel < channels_.size() && take > 0; ++channel)
            std::copy(buffers.output(static_cast<int>(channel)),
                      buffers.output(static_cast<int>(channel)) + take, channels_[channel].begin() + frames_);
        frames_ += std::max<int64_t>(take, 0);
    }

    void clear() { frames_ = 0; }
    int64_t frames() const { return frames_; }
    int64_t capacity() const { return static_cast<int64_t>(channels_[0].size()); }
    const std::vector<std::vector<float>>& channels() const { return channels_; }

private:
    std::vector<std::vector<float>> channels_;
    int64_t frames_ = 0;
};

// The click of one restore and the floor under it, in dB against the held chord.
struct RestoreClick
{
    double clickDb = 0.0;
    double chordHighDb = 0.0;
};

const int64_t halfClickWindow = frames_of(0.025);

// The energy above 8 kHz from 25 ms before `callFrame` to 25 ms after `returnFrame`, and the chord's own in
// as long a span just before, each against the chord's whole energy in that span; none when the spans do
// not fit in the recording or the chord is silent.
std::optional<RestoreClick> restore_click(const Recording& recording,
                                          const std::vector<std::vector<double>>& highPassed,
                                          int64_t callFrame, int64_t returnFrame)
{
    const int64_t begin = callFrame - halfClickWindow;
    const int64_t end = returnFrame + halfClickWindow;
    const int64_t chordBegin = begin - (end - begin);
    if (chordBegin < 0 || end > recording.frames())
        return std::nullopt;
    double click = 0.0, chord = 0.0, chordHigh = 0.0;
    for (size_t channel = 0; channel < highPassed.size(); ++channel)
    {
        const std::vector<float>& full = recording.channels()[channel];
        const std::vector<double>& high = highPassed[channel];
        for (int64_t k = chordBegin; k < begin; ++k)
        {
            chord += static_cast<double>(full[static_cast<size_t>(k)]) * full[static_cast<size_t>(k)];
            chordHigh += high[static_cast<size_t>(k)] * high[static_cast<size_t>(k)];
        }
        for (int64_t k = begin; k < end; ++k)
            click += high[static_cast<size_t>(k)] * high[static_cast<size_t>(k)];
    }
    if (chord < 1e-9)
        return std::nullopt;
    const double tiny = 1e-30;
    return RestoreClick{10.0 * std::log10((click + tiny) / chord),
                        10.0 * std::log10((chordHigh + tiny) / chord)};
}

std::vector<std::vector<double>> high_passed(const Recording& recording)
{
    const HighPass8k highPass(sampleRate);
    std::vector<std::vector<double>> channels;
    for (const std::vector<float>& channel : recording.channels())
    {
        std::vector<float> recorded(channel.begin(), channel.begin() + recording.frames());
        channels.push_back(highPass.filter(recorded));
    }
    return channels;
}

const int64_t chordHoldFrames = frames_of(0.4);
const int64_t afterRestoreFrames = frames_of(0.1);
const int64_t releaseFrames = frames_of(0.2);

// A rendering thread at real-time pace that records what it plays and holds a chord 0.4 s in each cycle,
// then asks for a restore, plays 0.1 s after the restore returned, releases the chord and rests 0.2 s.
class ChordRestoreAudio
{
public:
    ChordRestoreAudio(HostedPlugin& plugin, int cycles)
        : plugin_(plugin), buffers_(plugin, hostBlock),
          recording_(plugin.numOutputs(), cycles * frames_of(2.0) + frames_of(1.0)),
          thread_([this] { run(); })
    {
    }
    ~ChordRestoreAudio() { stop(); }
    ChordRestoreAudio(const ChordRestoreAudio&) = delete;
    ChordRestoreAudio& operator=(const ChordRestoreAudio&) = delete;

    // Returns once the chord has been held and the restore is due.
    void waitForHeldChord() const
    {
        while (!restoreWanted_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int64_t framesRendered() const { return framesRendered_.load(); }
    void restored(int64_t returnFrame)
    {
        restoreWanted_ = false;
        restoredAt_ = returnFrame;
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    const Recording& recording() const { return recording_; }

private:
    void run()
    {
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(hostBlock / static_cast<double>(sampleRate)));
        auto due = Clock::now();
        int64_t frames = 0;
        int64_t holdUntil = 0;
        int64_t releaseAt = -1;
        int64_t nextChord = 0;
        bool asked = false;
        while (!stop_)
        {
            std::this_thread::sleep_until(due);
            if (frames >= nextChord && nextChord >= 0)
            {
                plugin_.sendMidi(chordOn, chordNotes, 0);
                holdUntil = frames + chordHoldFrames;
                nextChord = -1;
            }
            if (nextChord < 0 && !asked && frames >= holdUntil)
            {
                asked = true;
                restoreWanted_ = true;
            }
            const int64_t returned = restoredAt_.exchange(-1);
            if (returned >= 0)
                releaseAt = returned + afterRestoreFrames;
            if (releaseAt >= 0 && frames >= releaseAt)
            {
                plugin_.sendMidi(chordOff, chordNotes, 0);
                nextChord = frames + releaseFrames;
                releaseAt = -1;
                asked = false;
            }
            buffers_.process(plugin_);
            recording_.append(buffers_);
            frames += hostBlock;
            framesRendered_ = frames;
            due = std::max(due + period, Clock::now());
        }
    }

    HostedPlugin& plugin_;
    AudioBuffers buffers_;
    Recording recording_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> restoreWanted_{false};
    std::atomic<int64_t> restoredAt_{-1};
    std::atomic<int64_t> framesRendered_{0};
    std::thread thread_;
};

// The first parameter named for a cutoff set to 0.4 of its range (TW-3: 405 Hz), so that the held chord puts
// little above 8 kHz and what a restore puts there shows.
void lower_cutoff(HostedPlugin& plugin)
{
    for (int32_t index = 0; index < plugin.effect()->numParams; ++index)
    {
        std::string name = plugin.getParameterName(index);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (name.find("cutoff") != std::string::npos)
        {
            plugin.setParameter(index, 0.4f);
            return;
        }
    }
}

const char* restore_row(bool otherThread)
{
    return otherThread ? "restore mid-chord on another thread, energy above 8 kHz"
                       : "restore mid-chord on the rendering thread, energy above 8 kHz";
}
} // namespace

static void BM_RestoreMidChord(benchmark::State& state)
{
    const bool otherThread = state.range(0) != 0;
    const auto which = static_cast<int>(state.range(1));
    ScriptInstall scripts;
    TestHost host;
    if (!load_plugin(state, host, which))
        return;
    std::unique_ptr<HostedPlugin> plugin = start_instance(host, hostBlock, 0.0, &state);
    if (!plugin)
        return;
    lower_cutoff(*plugin);
    AudioBuffers buffers(*plugin, hostBlock);
    play_chord(*plugin, buffers, 0.3);
    const std::vector<uint8_t> chunk = instance_state(state, *plugin);
    if (chunk.empty())
        return;
    std::vector<double> clicks, floors, calls;
    const auto add = [&](const std::optional<RestoreClick>& click)
    {
        if (!click)
            return;
        clicks.push_back(click->clickDb);
        floors.push_back(click->chordHighDb);
    };
    if (!otherThread)
    {
        Recording recording(plugin->numOutputs(), chordHoldFrames + afterRestoreFrames + 2 * hostBlock);
        for (auto _ : state)
        {
            recording.clear();
            plugin->sendMidi(chordOn, chordNotes, 0);
            while (recording.frames() < chordHoldFrames)
            {
                buffers.process(*plugin);
                recording.append(buffers);
            }
            const int64_t boundary = recording.frames();
            calls.push_back(milliseconds_of([&] { plugin->setChunk(chunk); }));
            state.SetIterationTime(calls.back() / 1000.0);
            while (recording.frames() < boundary + afterRestoreFrames)
            {
                buffers.process(*plugin);
                recording.append(buffers);
            }
            plugin->sendMidi(chordOff, chordNotes, 0);
            for (int64_t frames = 0; frames < releaseFrames; frames += hostBlock)
                buffers.process(*plugin);
            add(restore_click(recording, high_passed(recording), boundary, boundary));
        }
    }
    else
    {
        ChordRestoreAudio audio(*plugin, static_cast<int>(state.max_iterations));
        std::vector<std::pair<int64_t, int64_t>> restores;
        for (auto _ : state)
        {
            audio.waitForHeldChord();
            const int64_t callFrame = audio.framesRendered();
            calls.push_back(milliseconds_of([&] { plugin->setChunk(chunk); }));
            const int64_t returnFrame = audio.framesRendered();
            audio.restored(returnFrame);
            restores.emplace_back(callFrame, returnFrame);
            state.SetIterationTime(calls.back() / 1000.0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        audio.stop();
        const std::vector<std::vector<double>> highPassed = high_passed(audio.recording());
        for (const auto& [callFrame, returnFrame] : restores)
            add(restore_click(audio.recording(), highPassed, callFrame, returnFrame));
    }
    if (clicks.empty())
    {
        state.SkipWithError("no chord sounded to restore under");
        return;
    }
    report_row(state, which, restore_row(otherThread), "dB", "<= -40 dB", false, clicks, "click_");
    state.counters["chord_hf_db"] = spread_of(floors).median;
    state.counters["setchunk_median_ms"] = spread_of(calls).median;
    state.counters["setchunk_worst_ms"] = spread_of(calls).worst;
}
BENCHMARK(BM_RestoreMidChord)
    ->ArgNames({"thread", "plugin"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(call_count())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreMidChord)
    ->ArgNames({"thread", "plugin"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(std::min(call_count(), 20))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

static void BM_IdleWakeups(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(0));
    const std::string path = peer_plugin_path(which);
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError((path + " is not installed").c_str());
        return;
    }
    ScriptInstall scripts;
    for (auto _ : state)
    {
        const std::optional<std::string> line = run_child("wakeups", path);
        std::string busiest;
        const std::vector<long long> numbers =
            line ? whole_numbers(*line, 4, &busiest) : std::vector<long long>();
        if (numbers.empty() || numbers[1] <= 0)
        {
            state.SkipWithError("the measuring process printed no result (see its errors above)");
            return;
        }
        const double seconds = 1e-6 * static_cast<double>(numbers[1]);
        const double perSecond = static_cast<double>(numbers[0]) / seconds;
        state.counters["wakeups_per_s"] = perSecond;
        state.counters["threads"] = static_cast<double>(numbers[2]);
        state.counters["busiest_thread_per_s"] = static_cast<double>(numbers[3]) / seconds;
        state.SetLabel("busiest thread: " + busiest);
        host_call_table().add("wake-ups a second, no process call for 5 s", "/s", "<= 5 /s", false, which,
                              {{perSecond, perSecond}, true});
    }
}
BENCHMARK(BM_IdleWakeups)->Apply(each_plugin)->Iterations(1)->Unit(benchmark::kSecond);
