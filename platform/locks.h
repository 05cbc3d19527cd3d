// Re-entrant locks, threads, sleep and clocks: the thin layer between the engine and the operating system.
// A thread that holds a lock may enter it again, as the engine's callers rely on; a null lock is a no-op
// everywhere so that optional locks need no checks at their call sites.
#pragma once

struct critical_section;

critical_section* critical_section_new();
void critical_section_free(critical_section* lock);
void critical_section_enter(critical_section* lock);
void critical_section_leave(critical_section* lock);
bool critical_section_try_enter(critical_section* lock);

// Holds a lock for one scope.
class CriticalSectionScope
{
public:
    explicit CriticalSectionScope(critical_section* lock) : lock_(lock) { critical_section_enter(lock_); }
    ~CriticalSectionScope() { critical_section_leave(lock_); }
    CriticalSectionScope(const CriticalSectionScope&) = delete;
    CriticalSectionScope& operator=(const CriticalSectionScope&) = delete;

private:
    critical_section* lock_;
};
