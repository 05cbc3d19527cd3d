// The heap a process holds, and what a repeated cycle of work keeps of it. A cycle that keeps a little each
// time grows the heap by that much from cycle to cycle; a one-time allocation (a font scan finishing late, a
// cache filled once) raises it once, and what a thread of the process holds for a while (a buffer, a helper's
// work) lifts readings here and there, by hundreds of kilobytes. Neither may pass for a cost per cycle: each
// reading from a settled cycle on is taken as the least of it and every later one (what a later reading went
// below was not kept), those are read at the start of windows of cycles, and the cost per cycle is the median
// of the steps from window to window, over the window's length. A one-time rise moves one step; a cost every
// cycle moves them all.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator holds every allocation while it runs; GCC ships no header of its own for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace heap_growth
{
// Bytes the process's allocations hold now, whichever thread made them: the sanitizer's count, or glibc's
// in-use blocks and separately mapped ones.
inline size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// What each cycle keeps, read from `heap` (one reading per cycle, the first cycle first) from cycle `settled`
// on (counted from 1), in windows of about a fifth of what is left, at least two cycles each. 0 when fewer
// than four readings are left.
inline double kept_per_cycle(const std::vector<size_t>& heap, int settled)
{
    const size_t from = static_cast<size_t>(std::max(settled, 1) - 1);
    if (heap.size() < from + 4)
        return 0.0;
    std::vector<double> least(heap.size());
    least.back() = static_cast<double>(heap.back());
    for (size_t k = heap.size() - 1; k-- > from;)
        least[k] = std::min(least[k + 1], static_cast<double>(heap[k]));
    const size_t window = std::max<size_t>(2, (heap.size() - from) / 5);
    std::vector<double> steps;
    for (size_t start = from; start + window < heap.size(); start += window)
        steps.push_back((least[start + window] - least[start]) / static_cast<double>(window));
    if (steps.empty())
        return 0.0;
    std::sort(steps.begin(), steps.end());
    const size_t middle = steps.size() / 2;
    return steps.size() % 2 == 1 ? steps[middle] : (steps[middle - 1] + steps[middle]) / 2.0;
}
} // namespace heap_growth
