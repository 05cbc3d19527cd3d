#include "ui/xlib_fork_locks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "platform/kept.h"

namespace
{
// Xlib's record of one of its process-wide locks (its `LockInfoRec`, private to Xlib): the lock alone, made
// by `XInitThreads` with the default attributes.
struct XlibLockRecord
{
    pthread_mutex_t* mutex;
};

// Where Xlib keeps its pointers to its two records (`_Xglobal_lock`, `_Xi18n_lock`); null until found. Xlib
// stays loaded for good once our window system loaded it.
MADE_BEFORE_LOAD std::atomic<XlibLockRecord* const*> globalLock{nullptr};
MADE_BEFORE_LOAD std::atomic<XlibLockRecord* const*> localeLock{nullptr};

// The thread making our calls: its id, which a lock it holds names as its owner, and its handle, which it
// tells itself by without a system call. Written by that thread alone, before its calls and after them.
MADE_BEFORE_LOAD std::atomic<pid_t> markedId{0};
MADE_BEFORE_LOAD std::atomic<pthread_t> markedThread{0};

// In a child: the lock `where` points to made free, when `holder` held it at the fork. A lock taken that
// names no owner is one just taken or just being let go (glibc writes the owner right after it takes the
// lock and clears it right before it lets go): nothing is half done under it, whoever holds it, and the
// marked thread may be the one.
void free_if_held_by(XlibLockRecord* const* where, pid_t holder)
{
    if (where == nullptr || *where == nullptr || (*where)->mutex == nullptr)
        return;
#if defined(__GLIBC__)
    pthread_mutex_t* const mutex = (*where)->mutex;
    if (mutex->__data.__kind != PTHREAD_MUTEX_TIMED_NP || mutex->__data.__lock == 0)
        return;
    if (mutex->__data.__owner != holder && mutex->__data.__owner != 0)
        return;
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    *mutex = fresh;
#else
    (void)holder;
#endif
}
} // namespace

void findXlibForkLocks()
{
    if (globalLock.load() != nullptr)
        return;
    void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    localeLock.store(static_cast<XlibLockRecord* const*>(dlsym(library, "_Xi18n_lock")));
    globalLock.store(static_cast<XlibLockRecord* const*>(dlsym(library, "_Xglobal_lock")));
    dlclose(library);
}

void markXlibCallsOurs()
{
    markedThread.store(pthread_self());
    markedId.store(gettid());
}

void unmarkXlibCallsOurs()
{
    markedId.store(0);
    markedThread.store(0);
}

XlibCallsHosts::XlibCallsHosts()
    : lifted_(markedId.load(std::memory_order_relaxed) != 0 &&
              pthread_equal(markedThread.load(std::memory_order_relaxed), pthread_self()))
{
    if (lifted_)
        unmarkXlibCallsOurs();
}

XlibCallsHosts::~XlibCallsHosts()
{
    // Its id again: a host that forked inside the call returns into a child where the thread's id is new.
    if (lifted_)
        markXlibCallsOurs();
}

void freeXlibLocksOursHeldInChild()
{
    const pid_t holder = markedId.load(std::memory_order_relaxed);
    // Whichever thread it was, it is not in the child, or it is the forking thread with a new id: the mark is
    // set again at its next turn.
    markedId.store(0, std::memory_order_relaxed);
    markedThread.store(0, std::memory_order_relaxed);
    if (holder == 0)
        return;
    free_if_held_by(globalLock.load(std::memory_order_relaxed), holder);
    free_if_held_by(localeLock.load(std::memory_order_relaxed), holder);
}
