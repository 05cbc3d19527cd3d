#include "ui/xlib_locks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/auxv.h>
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

// Xlib's call that takes or lets go such a lock (`_XLockMutex_fn`, `_XUnlockMutex_fn`). A build of Xlib that
// checks its locks passes the caller's file and line besides: they are passed on as they came.
using XlibLockCall = void (*)(XlibLockRecord*, const char*, int);

// The global lock, the locale support's and the text conversions'.
constexpr int lockCount = 3;
constexpr const char* lockNames[lockCount] = {"_Xglobal_lock", "_Xi18n_lock", "_conv_lock"};

// Where Xlib keeps its pointers to its records; null until found (a lock an older Xlib lacks stays null).
// Xlib stays loaded for good once our window system loaded it.
MADE_BEFORE_LOAD std::atomic<XlibLockRecord* const*> lockAt[lockCount]{};
MADE_BEFORE_LOAD std::atomic<bool> found{false};

// Once Xlib's lock calls pass through ours: its own calls, each record and the mutex Xlib made for it. The
// records are Xlib's for the process; the mutexes, once kept at exit, are no longer theirs but ours.
MADE_BEFORE_LOAD std::atomic<XlibLockCall> xlibsLock{nullptr};
MADE_BEFORE_LOAD std::atomic<XlibLockCall> xlibsUnlock{nullptr};
MADE_BEFORE_LOAD std::atomic<XlibLockRecord*> records[lockCount]{};
MADE_BEFORE_LOAD std::atomic<pthread_mutex_t*> mutexes[lockCount]{};
MADE_BEFORE_LOAD std::atomic<bool> passing{false};

// The thread making our calls: its id, which a lock it holds names as its owner, and its handle, which it
// tells itself by without a system call. Written by that thread alone, before its calls and after them.
MADE_BEFORE_LOAD std::atomic<pid_t> markedId{0};
MADE_BEFORE_LOAD std::atomic<pthread_t> markedThread{0};

// The mutex a record stands for: the one Xlib made, where its lock calls pass through ours (the record
// itself no longer names it once kept at exit).
pthread_mutex_t* mutex_of(int lock, XlibLockRecord* record)
{
    if (pthread_mutex_t* const made = mutexes[lock].load(std::memory_order_acquire))
        return made;
    return record == nullptr ? nullptr : __atomic_load_n(&record->mutex, __ATOMIC_ACQUIRE);
}

// Xlib's lock call is handed, for one of the three, a record of its own naming the mutex Xlib made; any
// other record (a resource database's) is passed on as it came.
XlibLockRecord* record_to_pass(XlibLockRecord* record, XlibLockRecord& stand_in)
{
    for (int lock = 0; lock < lockCount; ++lock)
        if (record != nullptr && record == records[lock].load(std::memory_order_acquire))
        {
            stand_in.mutex = mutex_of(lock, record);
            return &stand_in;
        }
    return record;
}

void passed_lock(XlibLockRecord* record, const char* file, int line)
{
    XlibLockRecord stand_in{nullptr};
    xlibsLock.load(std::memory_order_acquire)(record_to_pass(record, stand_in), file, line);
}

void passed_unlock(XlibLockRecord* record, const char* file, int line)
{
    XlibLockRecord stand_in{nullptr};
    xlibsUnlock.load(std::memory_order_acquire)(record_to_pass(record, stand_in), file, line);
}

// Whether `code` lies in the object that holds `data`.
bool in_object_of(const void* code, const void* data)
{
    Dl_info codes{}, datas{};
    return code != nullptr && dladdr(code, &codes) != 0 && dladdr(data, &datas) != 0 &&
           codes.dli_fbase == datas.dli_fbase;
}

// Whether the object holding our passing calls stays for the process: the program itself, or a library the
// loader is told to keep (a host may unload the library a host loads, never the one it loads beside it; a
// test may unload that one too).
bool ours_stay_loaded()
{
    const auto programsHeaders = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    if (programsHeaders != nullptr &&
        in_object_of(reinterpret_cast<const void*>(&passed_lock), programsHeaders))
        return true;
    Dl_info ours{};
    if (dladdr(reinterpret_cast<const void*>(&passed_lock), &ours) == 0 || ours.dli_fname == nullptr)
        return false;
    return dlopen(ours.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// Registered with the C library's own list, for no library: run at the process's exit alone, never at an
// unload, whatever this library's own exit handlers are told (an exit that leaves statics to the process's
// end skips those).
void keep_at_the_process_exit()
{
    using Register = int (*)(void (*)(void*), void*, void*);
    if (const auto registerAtExit = reinterpret_cast<Register>(dlsym(RTLD_DEFAULT, "__cxa_atexit")))
        registerAtExit([](void*) { keepXlibLocksPastItsEnd(); }, nullptr, nullptr);
}

// Xlib's lock calls pass through ours, where both are Xlib's own: once set by another copy of this library
// (whose passing stays) or by the host, they are left as they are. The lock call is taken first: of two
// copies at once, the one that took it takes the other too.
void pass_xlibs_lock_calls_through_ours(void* library)
{
    auto* const lockCall = static_cast<XlibLockCall*>(dlsym(library, "_XLockMutex_fn"));
    auto* const unlockCall = static_cast<XlibLockCall*>(dlsym(library, "_XUnlockMutex_fn"));
    if (lockCall == nullptr || unlockCall == nullptr)
        return;
    XlibLockCall lock = __atomic_load_n(lockCall, __ATOMIC_ACQUIRE);
    XlibLockCall unlock = __atomic_load_n(unlockCall, __ATOMIC_ACQUIRE);
    if (!in_object_of(reinterpret_cast<const void*>(lock), lockCall) ||
        !in_object_of(reinterpret_cast<const void*>(unlock), lockCall) || !ours_stay_loaded())
        return;
    for (int k = 0; k < lockCount; ++k)
    {
        XlibLockRecord* const* const at = lockAt[k].load();
        XlibLockRecord* const record = at == nullptr ? nullptr : *at;
        records[k].store(record);
        mutexes[k].store(record == nullptr ? nullptr : record->mutex);
    }
    xlibsLock.store(lock);
    xlibsUnlock.store(unlock);
    if (!__atomic_compare_exchange_n(lockCall, &lock, &passed_lock, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
        return;
    __atomic_compare_exchange_n(unlockCall, &unlock, &passed_unlock, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    passing.store(true);
    keep_at_the_process_exit();
}

// In a child: the lock made free, when `holder` held it at the fork. A lock taken that names no owner is one
// just taken or just being let go (glibc writes the owner right after it takes the lock and clears it right
// before it lets go): nothing is half done under it, whoever holds it, and the marked thread may be the one.
void free_if_held_by(int lock, pid_t holder)
{
    XlibLockRecord* const* const at = lockAt[lock].load(std::memory_order_relaxed);
    pthread_mutex_t* const mutex = at == nullptr ? nullptr : mutex_of(lock, *at);
    if (mutex == nullptr)
        return;
#if defined(__GLIBC__)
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

void findXlibLocks()
{
    if (found.load())
        return;
    void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    for (int k = 0; k < lockCount; ++k)
        lockAt[k].store(static_cast<XlibLockRecord* const*>(dlsym(library, lockNames[k])));
    pass_xlibs_lock_calls_through_ours(library);
    found.store(true);
    dlclose(library);
}

void keepXlibLocksPastItsEnd()
{
    if (!passing.load())
        return;
    for (auto& record : records)
        if (XlibLockRecord* const kept = record.load())
            __atomic_store_n(&kept->mutex, nullptr, __ATOMIC_RELEASE);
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
    for (int lock = 0; lock < lockCount; ++lock)
        free_if_held_by(lock, holder);
}
