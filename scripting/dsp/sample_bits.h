// Tests on the bits of a block of samples that the script modules and the controller's output share:
// whether a block is silence and whether it carries anything but normal floats and +0 (NaN, infinity, a
// denormal or -0), which both turn into +0 before it goes on. On the bits the loops vectorise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// The bits `pick` keeps of each sample, ORed together: no early exit, and sixteen lanes at a time, so that
// it vectorises to loads and ORs into four registers that do not wait on each other.
template <typename Pick> inline uint32_t or_of_sample_bits(const float* samples, int frames, Pick pick)
{
    constexpr int lanes = 16;
    uint32_t bits[lanes] = {};
    int k = 0;
    for (; k + lanes <= frames; k += lanes)
        for (int lane = 0; lane < lanes; ++lane)
        {
            uint32_t sample = 0;
            std::memcpy(&sample, samples + k + lane, sizeof sample);
            bits[lane] |= pick(sample);
        }
    for (; k < frames; ++k)
    {
        uint32_t sample = 0;
        std::memcpy(&sample, samples + k, sizeof sample);
        bits[0] |= pick(sample);
    }
    uint32_t all = 0;
    for (uint32_t lane : bits)
        all |= lane;
    return all;
}

// All ones for a normal float, whose exponent field is neither all zeros nor all ones; zeros otherwise.
inline uint32_t normal_sample_mask(uint32_t bits)
{
    return (bits & 0x7fffffffu) - 0x00800000u < 0x7f000000u ? ~0u : 0u;
}

// The bits of a sample that is neither a normal float nor +0; none for one that is.
inline uint32_t unclean_sample_bits(uint32_t bits)
{
    return bits & ~normal_sample_mask(bits);
}

// Whether cleaning would change a sample.
inline bool needs_sample_cleaning(const float* samples, int frames)
{
    return or_of_sample_bits(samples, frames, unclean_sample_bits) != 0;
}

// Whether no sample has any of the bits in `mask`. Sound has them within its first samples; only a block
// that lacks them is read to its end.
inline bool lacks_sample_bits(const float* samples, int frames, uint32_t mask)
{
    const auto all = [](uint32_t bits) { return bits; };
    const int head = std::min(16, frames);
    return (or_of_sample_bits(samples, head, all) & mask) == 0 &&
           (or_of_sample_bits(samples + head, frames - head, all) & mask) == 0;
}

// Every sample +0.
inline bool holds_only_positive_zeros(const float* samples, int frames)
{
    return lacks_sample_bits(samples, frames, ~0u);
}

// Every sample a zero of either sign, which leaves only the sign bit.
inline bool holds_only_zeros(const float* samples, int frames)
{
    return lacks_sample_bits(samples, frames, 0x7fffffffu);
}
