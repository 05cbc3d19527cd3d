/*
 * Each draw steps one atomic word with a separate load and store, and returns bits 16 to 30; from
 * the initial state the first is 41.
 */
#include "modular/dsp/shared_random.h"

#include <atomic>

static std::atomic<uint32_t> shared_random_state{1};

void shared_random_seed(uint32_t seed)
{
    shared_random_state.store(seed, std::memory_order_relaxed);
}

int shared_random_next()
{
    // The classic 15-bit linear congruential step.
    const uint32_t state = shared_random_state.load(std::memory_order_relaxed) * 214013u + 2531011u;
    shared_random_state.store(state, std::memory_order_relaxed);
    return static_cast<int>((state >> 16) & 0x7fffu);
}
