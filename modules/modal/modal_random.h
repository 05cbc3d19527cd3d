// The noise of the bowed modes and of the noise mallet: a generator of its own per record, uniform integers
// 0..32767, so that no record's draws depend on another's and a test can seed one record.
#pragma once

#include <cstdint>

constexpr int modal_random_max = 32767;

struct t_modal_random
{
    uint32_t state = 1;
};

inline void modal_random_seed(t_modal_random& random, uint32_t seed)
{
    random.state = seed;
}

// The C library's classic linear congruence; its high bits are the draw.
inline int modal_random_next(t_modal_random& random)
{
    random.state = random.state * 1103515245u + 12345u;
    return static_cast<int>((random.state >> 16) & 0x7fffu);
}
