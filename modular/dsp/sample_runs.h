// Four samples in vector lanes, for runs of samples: the length of the leading run of samples that keep a
// gate's side, which of four values pass a test, and sums taken four frames at a time.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

typedef float t_four_lanes __attribute__((vector_size(4 * sizeof(float))));
typedef int32_t t_four_tests __attribute__((vector_size(4 * sizeof(int32_t))));

inline t_four_lanes four_lanes_at(const float* x)
{
    t_four_lanes four;
    std::memcpy(&four, x, sizeof four);
    return four;
}

// One bit per lane that passed.
inline int lanes_passed(t_four_tests tests)
{
    __m128 mask;
    std::memcpy(&mask, &tests, sizeof mask);
    return _mm_movemask_ps(mask);
}

// The length of the leading run of samples whose test answers `expected`, eight at a time while all eight
// do. The test takes a sample or four lanes of them.
template <class Test> int leading_run(const float* x, int count, Test test, bool expected)
{
    const int all = expected ? 0xFF : 0;
    int k = 0;
    while (k + 8 <= count && (lanes_passed(test(four_lanes_at(x + k))) |
                              lanes_passed(test(four_lanes_at(x + k + 4))) << 4) == all)
        k += 8;
    while (k < count && test(x[k]) == expected)
        ++k;
    return k;
}
