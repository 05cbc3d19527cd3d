#include "modular/dsp/level_follower.h"

#include <cmath>

#include "modular/dsp/numbers.h"

void LevelFollower::init(float rate, float timeSeconds)
{
    sampleRate = rate;
    time = timeSeconds;
    // A time or rate that is not positive leaves the follower still rather than dividing by zero; the
    // coefficient stays at most 1, beyond which the recurrence would ring and grow.
    const bool usable =
        rate > 0.0f && timeSeconds > 0.0f && std::isfinite(rate) && std::isfinite(timeSeconds);
    coefficient = usable ? std::fmin((1.0f / timeSeconds) * dsp::two_pi_f / rate, 1.0f) : 0.0f;
    coefficientMinusOne = coefficient - 1.0f;
    meanSquare = 0.0f;
    decayCount = -1;
}

namespace
{
// Below 1e-15 (-300 dB) a sample counts as silence: the square of the tiny offsets that keep filters out of
// denormals would itself be denormal, and cost as much on every sample.
constexpr float silence = 1e-15f;
// Added on every sample, so the level never decays into denormals.
constexpr float floor_step = 1e-23f;
} // namespace

// One pass with no early exit, so it vectorises.
bool LevelFollower::isSilence(const float* samples, int count)
{
    unsigned loud = 0;
    for (int i = 0; samples != nullptr && i < count; ++i)
        loud |= !(std::fabs(samples[i]) < silence);
    return loud == 0;
}

void LevelFollower::processSilence(int count, float& meanSquareOut, float& peakOut)
{
    peakOut = 0.0f;
    if (count > 0 && coefficient > 0.0f)
    {
        // Over silence the recurrence heads for floor_step / coefficient by (1 - coefficient) a sample.
        if (count != decayCount)
        {
            const double exponent = count * std::log1p(-static_cast<double>(coefficient));
            decay = exponent > -700.0 ? std::exp(exponent) : 0.0;
            decayCount = count;
        }
        const double settled = static_cast<double>(floor_step) / coefficient;
        const double level = settled + (meanSquare - settled) * decay;
        meanSquare = std::isfinite(level) ? static_cast<float>(level) : 0.0f;
    }
    else if (count > 0)
    {
        float level = meanSquare;
        for (int i = 0; i < count; ++i)
            level = floor_step - level * coefficientMinusOne;
        meanSquare = std::isfinite(level) ? level : 0.0f;
    }
    meanSquareOut = meanSquare;
}

void LevelFollower::process(const float* samples, int count, float& meanSquareOut, float& peakOut)
{
    if (samples != nullptr && isSilence(samples, count))
    {
        processSilence(count, meanSquareOut, peakOut);
        return;
    }
    float level = meanSquare;
    float largestSquare = 0.0f;
    for (int i = 0; samples != nullptr && i < count; ++i)
    {
        const float square = !(std::fabs(samples[i]) < silence) ? samples[i] * samples[i] : 0.0f;
        level = floor_step - level * coefficientMinusOne + coefficient * square;
        if (square > largestSquare)
            largestSquare = square;
    }
    // One bad sample must not leave the meter stuck.
    meanSquare = std::isfinite(level) ? level : 0.0f;
    meanSquareOut = meanSquare;
    peakOut = static_cast<float>(std::sqrt(static_cast<double>(largestSquare)));
}
