// The noise and the strike-point scatter of the modal modules: uniform integers 0..32767 from the C
// library's classic linear congruence. Each record draws from a generator of its own, so the audio thread
// shares nothing between records, but every new generator starts at its own place in the sequence: the voices
// of a polyphonic instrument, struck together, must not add the same burst or strike at the same point.
// A test seeds a record to repeat a run.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int modal_random_max = 32767;

// One count for the whole process, spread over the state (a 32-bit finaliser: consecutive counts land far
// apart in the sequence, and the finaliser is a bijection, so no two generators share a start).
inline uint32_t modal_random_fresh_seed()
{
    static std::atomic<uint32_t> count{0};
    uint32_t x = count.fetch_add(1, std::memory_order_relaxed) + 1u;
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return x;
}

struct t_modal_random
{
    uint32_t state = modal_random_fresh_seed();
};

inline void modal_random_seed(t_modal_random& random, uint32_t seed)
{
    random.state = seed;
}

// Its high bits are the draw.
inline int modal_random_next(t_modal_random& random)
{
    random.state = random.state * 1103515245u + 12345u;
    return static_cast<int>((random.state >> 16) & 0x7fffu);
}
