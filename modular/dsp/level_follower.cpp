#include "modular/dsp/level_follower.h"

#include <cmath>

void LevelFollower::init(float rate, float timeSeconds)
{
    sampleRate = rate;
    time = timeSeconds;
    // A time or rate that is not positive leaves the follower still rather than dividing by zero; the
    // coefficient stays at most 1, beyond which the recurrence would ring and grow.
    const bool usable =
        rate > 0.0f && timeSeconds > 0.0f && std::isfinite(rate) && std::isfinite(timeSeconds);
    coefficient = usable ? std::fmin((1.0f / timeSeconds) * 6.2831855f / rate, 1.0f) : 0.0f;
    coefficientMinusOne = coefficient - 1.0f;
    meanSquare = 0.0f;
}

void LevelFollower::process(const float* samples, int count, float& meanSquareOut, float& peakOut)
{
    float level = meanSquare;
    float largestSquare = 0.0f;
    for (int i = 0; samples != nullptr && i < count; ++i)
    {
        // Below 1e-15 (-300 dB) a sample counts as silence: the square of the tiny offsets that keep filters
        // out of denormals would itself be denormal, and cost as much on every sample.
        const float square = !(std::fabs(samples[i]) < 1e-15f) ? samples[i] * samples[i] : 0.0f;
        level = 1e-23f - level * coefficientMinusOne + coefficient * square;
        if (square > largestSquare)
            largestSquare = square;
    }
    // One bad sample must not leave the meter stuck.
    meanSquare = std::isfinite(level) ? level : 0.0f;
    meanSquareOut = meanSquare;
    peakOut = static_cast<float>(std::sqrt(static_cast<double>(largestSquare)));
}
