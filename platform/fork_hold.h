// The process's own locks and helper threads across fork(). A host makes instances, whose helpers make the
// process threaded, and may then fork without exec (plug-in scanners do) and make instances in the child,
// from any thread and inside any call we make to it. So every fork of the process (through one pthread_atfork
// of the process) takes the short locks registered here, and nothing else: it never waits for a thread's
// work, so a fork returns as soon as the locks' brief holders let go. After it both processes release them;
// the child forgets the threads, which do not exist in it, and counts whatever they were doing as never
// begun: a helper's task under way is dropped with its queue, and work asked for in the child starts it
// afresh.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// A std::mutex that every fork holds, so that the child finds it free and what it guards whole. Only for a
// lock held briefly, under which no other lock is taken, nothing is waited for and no call goes out that may
// fork: a fork takes these in any order, after the hooks below.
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

// What a process-wide object with threads does around a fork: `prepare` takes its locks, each held only
// briefly by its users, `parent` releases them, `child` forgets its threads without touching them, makes
// afresh what they may have held or waited in and releases what `prepare` took (any may be null). The hooks
// run in the order registered; the parent and the child run them the other way round. Registered once, for
// the life of the process.
struct ForkHooks
{
    void (*prepare)();
    void (*parent)();
    void (*child)();
};
void hold_across_fork(const ForkHooks& hooks);

// Whether this process is a child forked without exec from one in which this library was loaded: the
// parent's threads and its window-system connection stayed behind.
bool forked_from_parent();

// How many forks without exec lie between the first process this library was loaded in and this one: 0 there,
// one more in each child. An object that notes it as it is made knows, by a plain read, whether the process
// it is called in inherited it from the one that made it.
uint32_t fork_generation();

// In a child: a lock, wake-up or thread handle of the parent's replaced by a fresh one, touching nothing of
// the old but its memory. A lock a vanished thread held, a wait it was in or its thread is no more. A child
// hook runs only what is safe between a threaded process's fork and an exec (these are plain writes): no
// allocation, no lock, no call into a library that may take one.
void remake_in_child(std::mutex& lock);
void remake_in_child(std::recursive_mutex& lock);
// The same, held `holds` times by the calling thread, as the forking thread held the parent's: written as it
// stands, without a call to lock it.
void remake_held_in_child(std::recursive_mutex& lock, int holds);
void remake_in_child(std::condition_variable& wake);
void forget_in_child(std::thread& thread);
