// Thread start and sleep. A started thread runs at once and is detached from its handle's lifetime only
// when the owner says so: the owner joins it, or gives up on it and detaches it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using thread_function = unsigned long (*)(void* argument);

// Starts `function(argument)` on a new thread with the default stack size. When the function returns, the
// thread gives back to the system what its own heap holds free, so that what it freed does not stay resident
// after it has gone.
std::thread thread_start(thread_function function, void* argument);

// Starts `work` on a helper thread under the calling thread's locale; where no thread can be had it runs
// when the answer is asked for. The answer's get() waits for the work and passes on what it threw; the
// answer's destructor waits too, so the work never outlives what it was given.
std::future<void> run_aside(std::function<void()> work);

void sleep_ms(unsigned milliseconds);

// The moment after which an exit waits for nothing more of ours: fixed by the first call, `exit_patience`
// ahead, which the exit's first waiter makes. Every later wait of the same exit (JUCE's end, the helpers'
// tasks) ends by then too, so an exit beside work that never ends takes that long in all, not that long per
// wait. One moment for the process: every copy of the library that shares it (below) fixes and reads the
// same, and a child of a fork fixes its own.
constexpr std::chrono::seconds exit_patience{5};
std::chrono::steady_clock::time_point exit_patience_ends();

// A host may load the library twice, from two folders (a user's old copy beside the system's), each copy with
// statics of its own: an exit would then wait its patience once per copy. Called as the library loads, this
// takes the moment of the first copy loaded before it that exports one, found by its name, size and tag, and
// keeps that copy loaded; with none, the library's own stays the process's.
void share_exit_patience_with_earlier_copies();

// Exit gave up waiting for work of ours still under way (its patience ran out, or the work was left to it):
// from here on that exit destroys none of the engine's objects of static storage duration, which the work may
// still use. They stay, as the process ends.
void leave_statics_to_the_process_end();
bool statics_left_to_the_process_end();

// Joins `thread` unless it is still running at `deadline`: true, the handle then empty, once it has ended;
// false, the handle left as it was (the caller detaches it), when it has not by then.
bool join_by(std::thread& thread, std::chrono::steady_clock::time_point deadline);

// Names the calling thread as tools that list a process's threads show it (at most 15 characters are kept).
void name_this_thread(const char* name);

// A thread's sleep that ends when its `look` finds work, `wake` is called or its own time is up. One watch
// thread of the process asks every dozing sleeper's `look`, so that many threads that mostly find nothing to
// do cost one wake-up between them instead of one each. `look` answers 0 when work is due, else how many
// milliseconds may pass before it is asked again: the watch asks again after the least answer, at least
// `watch_period_ms` and at most `longest_look_ms` later. `look` runs on the watch thread, one sleeper at a
// time, only while its sleeper dozes and between `join` and `leave`; it must not block.
class WatchedDoze
{
public:
    static constexpr unsigned watch_period_ms = 2;
    static constexpr unsigned longest_look_ms = 1000;
    static constexpr unsigned forever_ms = ~0u;

    explicit WatchedDoze(std::function<unsigned()> look) : look_(std::move(look)) {}
    ~WatchedDoze() { leave(); }
    WatchedDoze(const WatchedDoze&) = delete;
    WatchedDoze& operator=(const WatchedDoze&) = delete;

    // Puts the sleeper under the watch; `leave` takes it out, after which `look` is not called again. The
    // watch thread runs while any sleeper is under it.
    void join();
    void leave();
    // Sleeps until the watch finds it due, `wake` is called or `longestMs` have passed; returns at once after
    // a `wake` that no doze has answered yet. `firstLookMs` is what `look` would answer now: the watch is
    // woken for the new sleeper only when it would otherwise look later than that.
    void doze(unsigned firstLookMs = 0, unsigned longestMs = forever_ms);
    // Any thread but one that may make no system call.
    void wake();
    bool dozing() const { return dozing_.load(std::memory_order_acquire); }

private:
    friend class DozeWatch;
    std::function<unsigned()> look_;
    std::atomic<bool> dozing_{false};
    bool joined_ = false;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wakePending_ = false;
};
