// The process's own locks and helper threads across fork(). A host makes instances, whose helpers make the
// process threaded, and may then fork without exec (plug-in scanners do) and make instances in the child. So
// every fork of the process (through pthread_atfork) first has the helpers finish the work they are doing and
// takes the locks registered here, so that nothing they guard is halfway through a change; after it both
// processes release them, and the child forgets the threads, which do not exist in it, and makes afresh what
// they may have held or waited in: they start anew when work is handed in. A fork made from inside the GUI
// framework is JUCE's own, which runs a program at once: it holds nothing, so that JUCE's start never waits
// for the helpers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// A std::mutex that every fork holds, so that the child finds it free and what it guards whole. Only for a
// lock under which no other lock is taken and nothing is waited for: a fork takes these in any order, after
// the hooks below.
class ForkHeldMutex : public std::mutex
{
public:
    ForkHeldMutex();
    ~ForkHeldMutex();
    ForkHeldMutex(const ForkHeldMutex&) = delete;
    ForkHeldMutex& operator=(const ForkHeldMutex&) = delete;

private:
    size_t slot_;
};

// What a process-wide object with threads or nested locks does around a fork: `prepare` takes its locks,
// `parent` releases them, `child` forgets its threads without touching them, makes afresh what they may have
// held and releases what `prepare` took (any may be null). Hooks whose `prepare` waits for their threads'
// work under way run first, since that work may take any lock; then the hooks that only take locks, in the
// order registered; the parent and the child run them the other way round. Registered once, for the life of
// the process.
struct ForkHooks
{
    bool waitsForWork;
    void (*prepare)();
    void (*parent)();
    void (*child)();
};
void hold_across_fork(const ForkHooks& hooks);

// Forks made on a thread for which `inside` answers true (one inside the GUI framework) hold nothing.
void fork_holds_nothing_when(bool (*inside)());

// In a child: a lock, wake-up or thread handle of the parent's replaced by a fresh one, touching nothing of
// the old but its memory. A lock a vanished thread held, a wait it was in or its thread is no more.
void remake_in_child(std::recursive_mutex& lock);
void remake_in_child(std::condition_variable& wake);
void forget_in_child(std::thread& thread);
