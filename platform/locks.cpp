/*
 * Each successful enter of the recursive mutex needs its own leave, by the same thread.
 */
#include "platform/locks.h"

#include <mutex>

struct critical_section
{
    std::recursive_mutex mutex;
};

critical_section* critical_section_new() { return new critical_section; }

void critical_section_free(critical_section* lock) { delete lock; }

void critical_section_enter(critical_section* lock)
{
    if (lock)
        lock->mutex.lock();
}

void critical_section_leave(critical_section* lock)
{
    if (lock)
        lock->mutex.unlock();
}

// A null lock yields false, as does one that another thread holds.
bool critical_section_try_enter(critical_section* lock) { return lock && lock->mutex.try_lock(); }
