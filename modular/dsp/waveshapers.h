// Memoryless asymmetric transfer curves, each wrapped in an oversampler: at 4x each input sample becomes
// four interpolated samples, the curve bends each of them and a decimating filter brings one sample back,
// which keeps most of the harmonics the curve makes above half the input rate out of the result. The
// distortion modules and the amplifiers own their shapers through `Waveshaper`; all state lives inside the
// object and nothing allocates while processing.
#pragma once

#include <algorithm>
#include <cstring>

#include "modular/dsp/oversampler_filters.h"

class Waveshaper
{
public:
    virtual ~Waveshaper() = default;
    // Reads in[i] before it writes out[i], so both may be the same block.
    virtual void process(const float* in, float* out, unsigned count) = 0;
    // Clears the oversampler's history.
    virtual void reset() = 0;
};

class IdentityWaveshaper final : public Waveshaper
{
public:
    void process(const float* in, float* out, unsigned count) override
    {
        if (count > 0 && in != out)
            std::memmove(out, in, count * sizeof(float));
    }
    void reset() override {}
};

// Linear between the thresholds; beyond a threshold T the curve saturates towards its limit L with
// y = L - (L - T) / (1 + (x - T) / (n (L - T)))^n, meeting the line with slope 1 at T.
struct t_saturating_side
{
    float threshold;
    float limit;
    int exponent;

    float operator()(float x) const
    {
        const float span = limit - threshold;
        const float base = 1.0f + (x - threshold) / (static_cast<float>(exponent) * span);
        float power = base;
        for (int k = 1; k < exponent; ++k)
            power *= base;
        return limit - span / power;
    }
};

struct t_asym_curve
{
    t_saturating_side low;
    t_saturating_side high;

    float operator()(float x) const
    {
        if (x < low.threshold)
            return low(x);
        if (x > high.threshold)
            return high(x);
        return x;
    }
};

// A polynomial soft clip inside +-1 with its own exponent on each side, constant outside.
struct t_polynomial_curve
{
    int lowExponent;
    int highExponent;

    static float power(float x, int n)
    {
        float result = 1.0f;
        for (int k = 0; k < n; ++k)
            result *= x;
        return result;
    }

    float operator()(float x) const
    {
        const float low = static_cast<float>(lowExponent + 1);
        const float high = static_cast<float>(highExponent + 1);
        if (x < -1.0f)
            return 1.0f / low - 1.0f;
        if (x > 1.0f)
            return 1.0f - 1.0f / high;
        if (x > 0.0f)
            return x - power(x, highExponent + 1) / high;
        return x + power(-x, lowExponent + 1) / low;
    }
};

// A curve run at the input rate.
class Oversampler1x
{
public:
    static constexpr int factor = 1;

    template <class Curve> void run(const Curve& curve, const float* in, float* out, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            out[i] = curve(in[i]);
    }
    void reset() {}
};

// A curve run at four times the input rate between the filters `Filters` (oversampler_filters.h).
template <class Filters> class FourTimesOversampler
{
public:
    static constexpr int factor = 4;

    template <class Curve> void run(const Curve& curve, const float* in, float* out, unsigned count)
    {
        while (count > 0)
        {
            const unsigned n = std::min(count, chunk);
            runChunk(curve, in, out, n);
            in += n;
            out += n;
            count -= n;
        }
    }

    void reset()
    {
        std::fill(std::begin(inputs), std::end(inputs), 0.0f);
        std::fill(std::begin(shaped), std::end(shaped), 0.0f);
    }

private:
    static constexpr unsigned chunk = 64;
    static constexpr int input_history = oversampler_interpolation_rows - 1;
    static constexpr int shaped_history = oversampler_decimation_length - 4;

    template <class Curve> void runChunk(const Curve& curve, const float* in, float* out, unsigned n)
    {
        // Both streams in time order: the kept history, then this chunk.
        float scaled[input_history + chunk];
        float high[shaped_history + 4 * chunk];
        std::copy(std::begin(inputs), std::end(inputs), scaled);
        std::copy(std::begin(shaped), std::end(shaped), high);
        for (unsigned i = 0; i < n; ++i)
            scaled[input_history + i] = Filters::input_scale * in[i];
        for (unsigned i = 0; i < n; ++i)
        {
            float phases[4];
            oversampler_interpolate(Filters::interpolation, scaled + i, phases);
            float* u = high + shaped_history + 4 * i;
            for (int k = 0; k < 4; ++k)
                u[k] = curve(phases[k]);
        }
        for (unsigned i = 0; i < n; ++i)
            out[i] = oversampler_decimate(Filters::decimation, high + 4 * i);
        std::copy(scaled + n, scaled + n + input_history, inputs);
        std::copy(high + 4 * n, high + 4 * n + shaped_history, shaped);
    }

    float inputs[input_history] = {};
    float shaped[shaped_history] = {};
};

using Oversampler4x = FourTimesOversampler<plain_4x_filters>;
using BetterOversampler4x = FourTimesOversampler<better_4x_filters>;
using QuennelOversampler4x = FourTimesOversampler<quennel_4x_filters>;

// The concrete shapers: a curve with its fixed constants and an oversampler. `Factor` is the
// oversampler's own factor, named with it so that every pairing reads the same.
template <class Oversampler, class Curve> class CurveWaveshaper : public Waveshaper
{
public:
    explicit CurveWaveshaper(const Curve& newCurve) : curve(newCurve) {}

    void process(const float* in, float* out, unsigned count) override
    {
        oversampler.run(curve, in, out, count);
    }
    void reset() override { oversampler.reset(); }

private:
    Oversampler oversampler;
    Curve curve;
};

template <class Oversampler, int Factor = Oversampler::factor>
class Asym1Waveshaper final : public CurveWaveshaper<Oversampler, t_asym_curve>
{
    static_assert(Factor == Oversampler::factor, "the factor is the oversampler's own");

public:
    Asym1Waveshaper(float lowThreshold, float lowLimit, float highThreshold, float highLimit)
        : CurveWaveshaper<Oversampler, t_asym_curve>(
              {{lowThreshold, lowLimit, 3}, {highThreshold, highLimit, 3}})
    {
    }
};

// Exponents below 1 have no meaning here; they are taken as 1.
template <class Oversampler, int Factor = Oversampler::factor>
class Asym2Waveshaper final : public CurveWaveshaper<Oversampler, t_asym_curve>
{
    static_assert(Factor == Oversampler::factor, "the factor is the oversampler's own");

public:
    Asym2Waveshaper(float lowThreshold, float lowLimit, int lowExponent, float highThreshold, float highLimit,
                    int highExponent)
        : CurveWaveshaper<Oversampler, t_asym_curve>({{lowThreshold, lowLimit, std::max(lowExponent, 1)},
                                                      {highThreshold, highLimit, std::max(highExponent, 1)}})
    {
    }
};

// Negative exponents are taken as 0 (that side then gives 0 throughout).
template <class Oversampler, int Factor = Oversampler::factor>
class Asym3Waveshaper final : public CurveWaveshaper<Oversampler, t_polynomial_curve>
{
    static_assert(Factor == Oversampler::factor, "the factor is the oversampler's own");

public:
    Asym3Waveshaper(int lowExponent, int highExponent)
        : CurveWaveshaper<Oversampler, t_polynomial_curve>(
              {std::max(lowExponent, 0), std::max(highExponent, 0)})
    {
    }
};
