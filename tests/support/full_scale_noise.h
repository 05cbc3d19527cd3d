// Full-scale white noise from a fixed seed, so that a failing run replays exactly.
#pragma once

#include <cstdint>

class FullScaleNoise
{
public:
    explicit FullScaleNoise(uint32_t seed = 12345u) : state_(seed) {}

    // Uniform in -1..1.
    float next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(state_ >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    uint32_t state_;
};
