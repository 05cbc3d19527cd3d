// What a host's fork() costs it with the plug-in loaded, beside amsynth (Debian's amsynth,
// /usr/lib/vst/amsynth_vst.so), measured in one run; a peer that is not installed is skipped. Hosts fork
// without exec from their GUI thread (plug-in scanners, helpers they start), and every fork runs each loaded
// library's fork handlers first, on that thread, while the host's audio thread plays on.
//
// BM_HostForks/plugin/load: the argument `plugin` is 1 (amsynth) or 0 (TW-3), in that order; `load` is 0 (a
// quiet machine) or the number of busy spinning processes the benchmark starts before the row and stops after
// it (twice the cores). Each row runs in a fresh process, as the engine once loaded stays in its process: the
// benchmark runs its own executable again with TW3_HOST_FORKS_CHILD naming the plug-in, the child measures
// while the program's statics are made, before main, prints one line to the pipe the parent reads, and ends.
// The child loads the plug-in through the test host, makes an instance playing a 4-note chord (struck every
// half second) in blocks of 256 at 48 kHz at real-time pace on an audio thread, opens its editor in the
// host's window and idles it from its own thread, the host's GUI thread, every 10 ms. That thread forks every
// 150 ms; the forked child _exits at once and the parent waits for it. Before every fifth fork, from the
// second on, a second instance is made and opened (and switched on), and before the fork two after, it is
// closed, so that forks land right after constructions and closes too. 40 forks per row
// (TW3_HOST_FORKS_COUNT=n for fewer or more). Per fork:
//   fork_*: how long fork() took to return in the parent, every handler included;
//   handlers_*: the plug-in's own prepare handlers, between two of the benchmark's: glibc runs prepare
//     handlers newest first, so the one registered before the plug-in was loaded runs after the plug-in's,
//     and the one registered once the first instance and its editor were open runs before them (amsynth
//     registers none: what shows there is the gap between the two);
//   parent_handlers_*: the plug-in's handlers in the parent after the fork, bracketed the same way (glibc
//     runs those oldest first);
//   audio_*: the longest processReplacing call that overlapped the fork, from the call to fork() to its
//     return in the parent (0 when no call did).
// Median and worst of each in milliseconds as counters; fork_after_construction_worst_ms is the worst fork
// right after a construction; audio_call_median_ms every process call's median and
// audio_clear_of_forks_worst_ms the longest call that overlapped no fork, for scale; resident_mb the
// measuring process's resident memory, which the kernel's part of a fork grows with;
// handlers_preempted_per_fork and parent_handlers_preempted_per_fork how often, on average, the forking
// thread was preempted inside the plug-in's handlers (getrusage's involuntary context switches, read outside
// the brackets). At the end of the run a table of every row measured goes to standard error.
//
// Run on a display (without one the rows are skipped):
//   xvfb-run -a -s "-ac -noreset -screen 0 1280x1024x24" build-bench/bench/tw3_bench
//     --benchmark_filter='BM_HostForks'  (one line)
// Build the plug-in as well (target tarnwell_tw3_vst). A row takes about 10 s on a quiet machine.

#include "bench/measuring_process.h"
#include "bench/number_text.h"
#include "bench/peer_plugins.h"
#include "bench/spread.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
using Clock = std::chrono::steady_clock;

constexpr float sampleRate = 48000.0f;
constexpr int32_t hostBlock = 256;
constexpr auto forkPeriod = std::chrono::milliseconds(150);
constexpr auto idlePeriod = std::chrono::milliseconds(10);
// Before which forks the second instance is made and closed: forks 1, 6, 11, ... and 3, 8, 13, ...
constexpr int cycleForks = 5;
constexpr int constructBefore = 1;
constexpr int closeBefore = 3;
constexpr const char* childModeVariable = "TW3_HOST_FORKS_CHILD";
constexpr const char* spinnerVariable = "TW3_HOST_FORKS_SPIN";
constexpr const char* childResultMarker = "tw3-host-forks-result";

// The forks per row: 40, or TW3_HOST_FORKS_COUNT.
int fork_count()
{
    const char* setting = std::getenv("TW3_HOST_FORKS_COUNT");
    const long count = setting ? std::strtol(setting, nullptr, 10) : 40;
    return static_cast<int>(std::clamp(count, 1L, 1000L));
}

// The spinning processes of a loaded row: twice the cores.
int64_t loaded_spinners()
{
    return 2 * static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency()));
}

int64_t nanoseconds_now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The child's side.

// When the benchmark's handlers ran in the fork under way (0: not yet): two before it, around the plug-in's
// prepare handlers, and two after it in the parent, around the plug-in's (glibc runs those oldest first).
std::atomic<int64_t> firstPrepareNs{0};
std::atomic<int64_t> lastPrepareNs{0};
std::atomic<int64_t> firstParentNs{0};
std::atomic<int64_t> lastParentNs{0};

// The forking thread's involuntary context switches at the same four points: a thread preempted inside the
// handlers (by a thread they woke, say) waits for its turn again, which on a busy machine is milliseconds.
// Read outside each bracket; only the forking thread writes them.
long firstPrepareSwitches = 0;
long lastPrepareSwitches = 0;
long firstParentSwitches = 0;
long lastParentSwitches = 0;

long involuntary_switches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

void mark_first_prepare()
{
    firstPrepareSwitches = involuntary_switches();
    firstPrepareNs.store(nanoseconds_now(), std::memory_order_relaxed);
}

void mark_last_prepare()
{
    lastPrepareNs.store(nanoseconds_now(), std::memory_order_relaxed);
    lastPrepareSwitches = involuntary_switches();
}

void mark_first_parent()
{
    firstParentSwitches = involuntary_switches();
    firstParentNs.store(nanoseconds_now(), std::memory_order_relaxed);
}

void mark_last_parent()
{
    lastParentNs.store(nanoseconds_now(), std::memory_order_relaxed);
    lastParentSwitches = involuntary_switches();
}

int64_t between(const std::atomic<int64_t>& first, const std::atomic<int64_t>& last)
{
    const int64_t begin = first.load(std::memory_order_relaxed);
    const int64_t end = last.load(std::memory_order_relaxed);
    return begin > 0 && end >= begin ? end - begin : 0;
}

// This process's resident memory in kB (VmRSS of /proc/self/status), which the kernel's part of a fork grows
// with.
long long resident_kilobytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long long kilobytes = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr)
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kilobytes = std::strtoll(line + 6, nullptr, 10);
    std::fclose(status);
    return kilobytes;
}

constexpr HostMidiMessage chordOn[] = {
    {0, 0x90, 48, 100}, {0, 0x90, 52, 100}, {0, 0x90, 55, 100}, {0, 0x90, 59, 100}};
constexpr HostMidiMessage chordOff[] = {
    {0, 0x80, 48, 0}, {0, 0x80, 52, 0}, {0, 0x80, 55, 0}, {0, 0x80, 59, 0}};
constexpr int32_t chordNotes = 4;

// The host's audio thread: blocks of 256 at the clock's pace, a chord struck every half second and released
// after four fifths of it, the span of every process call kept in room made beforehand (calls past it are
// played but not kept).
class LoggedAudioThread
{
public:
    struct Call
    {
        int64_t begin;
        int64_t end;
    };

    LoggedAudioThread(HostedPlugin& plugin, size_t room)
        : plugin_(plugin), outputs_(std::max(plugin.numOutputs(), 2)),
          inputs_(std::max(plugin.numInputs(), 2)),
          storage_(static_cast<size_t>(inputs_ + outputs_) * hostBlock, 0.0f), calls_(room),
          thread_([this] { run(); })
    {
    }
    ~LoggedAudioThread() { stop(); }
    LoggedAudioThread(const LoggedAudioThread&) = delete;
    LoggedAudioThread& operator=(const LoggedAudioThread&) = delete;

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // Once stopped: the calls kept.
    std::vector<Call> calls() const
    {
        return {calls_.begin(), calls_.begin() + static_cast<std::ptrdiff_t>(kept_)};
    }

private:
    void run()
    {
        std::vector<float*> in, out;
        for (int k = 0; k < inputs_ + outputs_; ++k)
            (k < inputs_ ? in : out).push_back(storage_.data() + static_cast<size_t>(k) * hostBlock);
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(hostBlock / static_cast<double>(sampleRate)));
        const int64_t cycleBlocks = static_cast<int64_t>(0.5 * sampleRate) / hostBlock;
        int64_t block = 0;
        auto due = Clock::now();
        while (!stop_)
        {
            std::this_thread::sleep_until(due);
            if (block % cycleBlocks == 0)
                plugin_.sendMidi(chordOn, chordNotes, 0);
            else if (block % cycleBlocks == cycleBlocks * 4 / 5)
                plugin_.sendMidi(chordOff, chordNotes, 0);
            const int64_t begin = nanoseconds_now();
            plugin_.processReplacing(in.data(), out.data(), hostBlock);
            const int64_t end = nanoseconds_now();
            if (kept_ < calls_.size())
                calls_[kept_++] = {begin, end};
            ++block;
            // A late block is not made up for with a burst, as a host's audio device does not wait.
            due = std::max(due + period, Clock::now());
        }
    }

    HostedPlugin& plugin_;
    int outputs_;
    int inputs_;
    std::vector<float> storage_;
    std::vector<Call> calls_;
    size_t kept_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

enum ForkKind
{
    plainFork = 0,
    afterConstruction = 1,
    afterClose = 2
};

struct ForkRecord
{
    int64_t begin = 0;          // the call to fork()
    int64_t end = 0;            // its return in the parent
    int64_t handlers = 0;       // the plug-in's prepare handlers
    int64_t parentHandlers = 0; // its handlers in the parent after the fork
    long preempted = 0;         // the forking thread's involuntary switches in the prepare handlers
    long parentPreempted = 0;   // and in the parent handlers
    int64_t audio = 0;
    ForkKind kind = plainFork;
};

// Reaps the forked child, which ends at once; one that has not ended within 10 s is killed, so that a child
// stuck in a handler cannot keep the row waiting.
bool reap(pid_t child)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;)
    {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (got < 0 && errno != EINTR)
            return false;
        if (Clock::now() > deadline)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Idles the editor every 10 ms until `due`.
void idle_until(HostedPlugin& plugin, HostEditorWindow& window, Clock::time_point due)
{
    for (;;)
    {
        window.pumpEvents();
        plugin.editIdle();
        const auto now = Clock::now();
        if (now >= due)
            return;
        std::this_thread::sleep_until(std::min(due, now + idlePeriod));
    }
}

long long microseconds_of(int64_t nanoseconds)
{
    return static_cast<long long>(std::llround(1e-3 * static_cast<double>(nanoseconds)));
}

// The child's measurement; prints the forks' count, the process's resident kB, the median process call and
// the longest that overlapped no fork in microseconds, then per fork its time,
// the plug-in's prepare and parent handlers' times and the longest process call over it in microseconds, its
// kind, and the forking thread's involuntary switches in the prepare and the parent handlers. The exit status
// says what failed.
int child_forks(const std::string& path, int forks)
{
    // Before anything of the plug-in's: it runs after the plug-in's prepare handlers and before its parent
    // handlers.
    if (pthread_atfork(mark_last_prepare, mark_first_parent, nullptr) != 0)
        return 7;
    if (!keepWindowManagerAtoms())
        return 2;
    TestHost host;
    host.setSampleRate(sampleRate);
    host.setBlockSize(hostBlock);
    if (!host.load(path))
        return 3;
    const auto start = [&host]
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (plugin)
        {
            plugin->open();
            plugin->switchOn(sampleRate, hostBlock);
        }
        return plugin;
    };
    std::unique_ptr<HostedPlugin> plugin = start();
    if (!plugin)
        return 4;
    const std::optional<ERect> rect = plugin->editGetRect();
    if (!rect)
        return 5;
    // The X server has been seen to refuse a host's window for want of a cookie right after another
    // process's, and to take it 0.1 s later: the host's window is not what is measured, so try again.
    std::unique_ptr<HostEditorWindow> opened;
    for (int attempt = 0; attempt < 10 && !(opened && opened->isOpen()); ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        opened = std::make_unique<HostEditorWindow>(rect->right - rect->left, rect->bottom - rect->top);
    }
    if (!opened->isOpen())
        return 6;
    HostEditorWindow& window = *opened;
    plugin->editOpen(window.handle());
    // Once the plug-in is loaded with an instance and its editor: it runs before the plug-in's prepare
    // handlers and after its parent handlers.
    if (pthread_atfork(mark_first_prepare, mark_last_parent, nullptr) != 0)
        return 7;

    std::vector<ForkRecord> records;
    long long residentKilobytes = 0;
    int64_t callMedian = 0;        // every process call's
    int64_t clearOfForksWorst = 0; // the longest process call that overlapped no fork
    records.reserve(static_cast<size_t>(forks));
    {
        // Room for ten minutes of calls, far more than a row takes.
        LoggedAudioThread audio(*plugin, static_cast<size_t>(600.0 * sampleRate / hostBlock));
        idle_until(*plugin, window, Clock::now() + std::chrono::milliseconds(500));
        std::unique_ptr<HostedPlugin> second;
        auto due = Clock::now() + forkPeriod;
        for (int k = 0; k < forks; ++k)
        {
            idle_until(*plugin, window, due);
            ForkRecord record;
            if (k % cycleForks == constructBefore && !second)
            {
                second = start();
                record.kind = afterConstruction;
            }
            else if (k % cycleForks == closeBefore && second)
            {
                second->switchOff();
                second->close();
                second.reset();
                record.kind = afterClose;
            }
            for (std::atomic<int64_t>* mark :
                 {&firstPrepareNs, &lastPrepareNs, &firstParentNs, &lastParentNs})
                mark->store(0, std::memory_order_relaxed);
            const Clock::time_point forkStart = Clock::now();
            record.begin =
                std::chrono::duration_cast<std::chrono::nanoseconds>(forkStart.time_since_epoch()).count();
            const pid_t child = fork();
            if (child == 0)
                _exit(0);
            record.end = nanoseconds_now();
            if (child < 0 || !reap(child))
                return 8;
            record.handlers = between(firstPrepareNs, lastPrepareNs);
            record.parentHandlers = between(firstParentNs, lastParentNs);
            record.preempted = lastPrepareSwitches - firstPrepareSwitches;
            record.parentPreempted = lastParentSwitches - firstParentSwitches;
            records.push_back(record);
            // The next fork 150 ms after this one began, or at once when this one took longer.
            due = std::max(Clock::now(), forkStart + forkPeriod);
        }
        idle_until(*plugin, window, Clock::now() + std::chrono::milliseconds(50));
        residentKilobytes = resident_kilobytes();
        audio.stop();
        const std::vector<LoggedAudioThread::Call> calls = audio.calls();
        std::vector<int64_t> durations;
        for (const LoggedAudioThread::Call& call : calls)
        {
            bool overFork = false;
            for (ForkRecord& record : records)
                if (call.begin <= record.end && call.end >= record.begin)
                {
                    record.audio = std::max(record.audio, call.end - call.begin);
                    overFork = true;
                }
            if (!overFork)
                clearOfForksWorst = std::max(clearOfForksWorst, call.end - call.begin);
            durations.push_back(call.end - call.begin);
        }
        if (!durations.empty())
        {
            std::nth_element(durations.begin(),
                             durations.begin() + static_cast<std::ptrdiff_t>(durations.size() / 2),
                             durations.end());
            callMedian = durations[durations.size() / 2];
        }
    }
    plugin->editClose();
    window.pumpEvents();

    std::string line = std::string(childResultMarker) + " " + std::to_string(records.size()) + " " +
                       std::to_string(residentKilobytes) + " " + std::to_string(microseconds_of(callMedian)) +
                       " " + std::to_string(microseconds_of(clearOfForksWorst));
    for (const ForkRecord& record : records)
        line += " " + std::to_string(microseconds_of(record.end - record.begin)) + " " +
                std::to_string(microseconds_of(record.handlers)) + " " +
                std::to_string(microseconds_of(record.parentHandlers)) + " " +
                std::to_string(microseconds_of(record.audio)) + " " + std::to_string(record.kind) + " " +
                std::to_string(record.preempted) + " " + std::to_string(record.parentPreempted);
    std::printf("%s\n", line.c_str());
    // Before the teardown, which may be slow and is not measured here.
    std::fflush(stdout);
    return 0;
}

// The child's side: when the environment names a plug-in, measure, print and end before main runs; a spinner
// spins until killed.
[[maybe_unused]] const bool childMeasured = []
{
    if (std::getenv(spinnerVariable) != nullptr)
    {
        // Gone with the benchmark, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (volatile uint64_t turn = 0;; turn = turn + 1)
        {
        }
    }
    const char* plugin = std::getenv(childModeVariable);
    if (plugin == nullptr)
        return false;
    const int status = child_forks(plugin, fork_count());
    std::fflush(stdout);
    // Past the statics' teardown, which is not measured here either.
    _exit(status);
}();

// The benchmark's side.

// Busy processes, this executable spinning, for as long as this lives. Spawned, not forked, so that no
// library's fork handlers of this process run.
class Spinners
{
public:
    explicit Spinners(int64_t count)
    {
        std::vector<std::string> environment = environment_with({std::string(spinnerVariable) + "=1"});
        std::vector<char*> envp = pointers_to(environment);
        std::string program = own_program();
        char* argv[] = {program.data(), nullptr};
        for (int64_t k = 0; k < count; ++k)
        {
            pid_t child = 0;
            if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0)
                children_.push_back(child);
        }
        if (count > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Spinners()
    {
        for (const pid_t child : children_)
            kill(child, SIGKILL);
        for (const pid_t child : children_)
            waitpid(child, nullptr, 0);
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::vector<pid_t> children_;
};

// Runs this executable again to measure `plugin`, and answers the line its measurement printed, or nothing.
std::optional<std::string> run_child(const std::string& plugin, int forks)
{
    // Forks that each took seconds under load have been seen: generous.
    return run_measuring_process({std::string(childModeVariable) + "=" + plugin}, childResultMarker,
                                 std::chrono::seconds(120) + forks * std::chrono::seconds(5));
}

// Every row measured in this run, TW-3 beside amsynth, printed as one table when the program ends.
class ForkTable
{
public:
    ~ForkTable() { print(); }

    void add(const std::string& row, int which, Spread spread)
    {
        auto found =
            std::find_if(rows_.begin(), rows_.end(), [&](const Row& entry) { return entry.name == row; });
        if (found == rows_.end())
        {
            rows_.push_back({row, {}});
            found = rows_.end() - 1;
        }
        found->plugins[which] = spread;
    }

private:
    struct Row
    {
        std::string name;
        std::map<int, Spread> plugins;
    };

    static std::string cell(const Row& row, int which)
    {
        const auto found = row.plugins.find(which);
        if (found == row.plugins.end())
            return "not measured";
        return decimal(found->second.median) + " / " + decimal(found->second.worst) + " ms";
    }

    void print() const
    {
        if (rows_.empty())
            return;
        std::string text = "\n| per fork | TW-3 median / worst | amsynth median / worst |\n|---|---|---|\n";
        for (const Row& row : rows_)
            text += "| " + row.name + " | " + cell(row, 0) + " | " + cell(row, 1) + " |\n";
        std::fputs(text.c_str(), stderr);
    }

    std::vector<Row> rows_;
};

ForkTable& fork_table()
{
    static ForkTable table;
    return table;
}

void report(benchmark::State& state, int which, const std::string& row, const std::string& counter,
            const std::vector<double>& values)
{
    const Spread spread = spread_of(values);
    state.counters[counter + "_median_ms"] = spread.median;
    state.counters[counter + "_worst_ms"] = spread.worst;
    fork_table().add(row, which, spread);
}
} // namespace

static void BM_HostForks(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(0));
    const int64_t load = state.range(1);
    const std::string path = peer_plugin_path(which);
    if (std::getenv("DISPLAY") == nullptr || !std::filesystem::exists(path))
    {
        state.SkipWithError(("needs an X display (xvfb-run) and " + path).c_str());
        return;
    }
    ScriptInstall scripts;
    const int forks = fork_count();
    constexpr size_t header = 4;
    constexpr size_t perFork = 7;
    std::vector<double> forkMs, handlersMs, parentHandlersMs, audioMs, afterConstructionMs;
    double residentMb = 0.0, callMedianMs = 0.0, clearOfForksWorstMs = 0.0;
    double preempted = 0.0, parentPreempted = 0.0;
    for (auto _ : state)
    {
        std::optional<std::string> line;
        {
            Spinners spinners(load);
            line = run_child(path, forks);
        }
        const std::vector<long long> numbers = line ? whole_numbers(*line) : std::vector<long long>();
        if (numbers.size() < header || numbers[0] < 1 ||
            numbers.size() != header + perFork * static_cast<size_t>(numbers[0]))
        {
            state.SkipWithError("the measuring process printed no result (see its errors above)");
            return;
        }
        residentMb = static_cast<double>(numbers[1]) / 1024.0;
        callMedianMs = 1e-3 * static_cast<double>(numbers[2]);
        clearOfForksWorstMs = 1e-3 * static_cast<double>(numbers[3]);
        for (size_t k = header; k < numbers.size(); k += perFork)
        {
            forkMs.push_back(1e-3 * static_cast<double>(numbers[k]));
            handlersMs.push_back(1e-3 * static_cast<double>(numbers[k + 1]));
            parentHandlersMs.push_back(1e-3 * static_cast<double>(numbers[k + 2]));
            audioMs.push_back(1e-3 * static_cast<double>(numbers[k + 3]));
            if (numbers[k + 4] == afterConstruction)
                afterConstructionMs.push_back(forkMs.back());
            preempted += static_cast<double>(numbers[k + 5]);
            parentPreempted += static_cast<double>(numbers[k + 6]);
        }
        state.SetIterationTime(1e-3 * spread_of(forkMs).median);
    }
    const std::string when =
        load == 0 ? std::string(", quiet") : ", " + std::to_string(load) + " spinning processes";
    report(state, which, "fork() in the parent" + when, "fork", forkMs);
    report(state, which, "the plug-in's fork handlers" + when, "handlers", handlersMs);
    report(state, which, "the plug-in's handlers in the parent after it" + when, "parent_handlers",
           parentHandlersMs);
    report(state, which, "longest process call during a fork" + when, "audio", audioMs);
    state.counters["fork_after_construction_worst_ms"] = spread_of(afterConstructionMs).worst;
    state.counters["forks"] = static_cast<double>(forkMs.size());
    state.counters["resident_mb"] = residentMb;
    state.counters["audio_call_median_ms"] = callMedianMs;
    state.counters["audio_clear_of_forks_worst_ms"] = clearOfForksWorstMs;
    const double count = std::max<double>(1.0, static_cast<double>(forkMs.size()));
    state.counters["handlers_preempted_per_fork"] = preempted / count;
    state.counters["parent_handlers_preempted_per_fork"] = parentPreempted / count;
}
BENCHMARK(BM_HostForks)
    ->ArgNames({"plugin", "load"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, loaded_spinners()})
    ->Args({0, loaded_spinners()})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
