// Watches what the calling thread does on a real-time path: heap allocations, frees and mutex locks made
// between start() and stop(). Other threads are not counted, so a worker running beside the audio path
// does not disturb the figures.
//
// Allocations are seen through the sanitizer's allocation hooks in sanitizer builds and through our own
// malloc family otherwise; locks through our own pthread_mutex_lock, except under ThreadSanitizer, which
// owns that function. A test that loads a plug-in library sees the library's calls as well: the library
// binds these functions to the executable's definitions (link the executable with ENABLE_EXPORTS).
#pragma once

#include <cstddef>

class RealtimeProbe
{
public:
    RealtimeProbe();

    void start();
    void stop();

    std::size_t allocations() const { return allocations_; }
    std::size_t frees() const { return frees_; }
    std::size_t locks() const { return locks_; }

    // What this build can see; a test skips what it cannot check.
    static bool countsAllocations();
    static bool countsLocks();

private:
    std::size_t allocations_ = 0;
    std::size_t frees_ = 0;
    std::size_t locks_ = 0;
};
