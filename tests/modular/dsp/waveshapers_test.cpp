#include "modular/dsp/waveshapers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
const double waveshapers_pi = 3.14159265358979323846;

float shape1(Waveshaper& shaper, float x)
{
    float y = 0.0f;
    shaper.process(&x, &y, 1);
    return y;
}

TEST(WaveshaperCurves, Asym1MatchesTheWorkedExamples)
{
    Asym1Waveshaper<Oversampler1x, 1> shaper(-0.5f, -0.9f, 0.6f, 1.0f);
    const float cases[][2] = {{-3.0f, -0.886354f}, {-0.6f, -0.585389f}, {0.7f, 0.685389f},
                              {2.0f, 0.960674f},   {10.0f, 0.99942f},   {0.3f, 0.3f}};
    for (const auto& c : cases)
        EXPECT_NEAR(shape1(shaper, c[0]), c[1], 2e-6f) << c[0];
    // On a threshold the input passes unchanged; far out the curve stays at or inside its limit.
    EXPECT_EQ(shape1(shaper, -0.5f), -0.5f);
    EXPECT_EQ(shape1(shaper, 0.6f), 0.6f);
    EXPECT_LE(shape1(shaper, 1e6f), 1.0f);
    EXPECT_NEAR(shape1(shaper, 1e6f), 1.0f, 1e-6f);
    EXPECT_GE(shape1(shaper, -1e6f), -0.9f);
}

TEST(WaveshaperCurves, Asym2UsesItsOwnExponents)
{
    // Solid State: -0.8, -1.03, 1, 0.8, 0.96, 5.
    Asym2Waveshaper<Oversampler1x, 1> shaper(-0.8f, -1.03f, 1, 0.8f, 0.96f, 5);
    const auto side = [](double x, double t, double l, int n)
    { return l - (l - t) / std::pow(1 + (x - t) / (n * (l - t)), n); };
    for (float x : {-3.0f, -0.9f, 0.85f, 1.5f, 7.0f})
    {
        const double want = x < -0.8f ? side(x, -0.8, -1.03, 1) : side(x, 0.8, 0.96, 5);
        EXPECT_NEAR(shape1(shaper, x), want, 2e-6) << x;
    }
    EXPECT_EQ(shape1(shaper, 0.8f), 0.8f);
    EXPECT_EQ(shape1(shaper, -0.8f), -0.8f);
}

TEST(WaveshaperCurves, Asym3MatchesTheWorkedExamples)
{
    Asym3Waveshaper<Oversampler1x, 1> shaper(7, 1);
    const float cases[][2] = {{0.5f, 0.375f}, {-0.7f, -0.692794f}, {-0.3f, -0.299992f}, {0.0f, 0.0f},
                              {1.0f, 0.5f},   {-1.0f, -0.875f},    {5.0f, 0.5f},        {-5.0f, -0.875f}};
    for (const auto& c : cases)
        EXPECT_NEAR(shape1(shaper, c[0]), c[1], 2e-6f) << c[0];
    Asym3Waveshaper<Oversampler1x, 1> flat(0, 0);
    for (float x : {-3.0f, -0.5f, 0.5f, 3.0f})
        EXPECT_EQ(shape1(flat, x), 0.0f) << x;
}

// The taps as the tables give them, for the expected responses below.
const std::vector<double> plain_h = {
    -0.004010866, -0.012618884, -0.025020847, -0.037286684, -0.042522267, -0.032103248, 0.0019984676,
    0.06438561,   0.15379684,   0.261976,     0.37445736,   0.4732874,    0.54106575,   0.56519103,
    0.54106575,   0.4732874,    0.37445736,   0.261976,     0.15379684,   0.06438561,   0.0019984676,
    -0.032103248, -0.042522267, -0.037286684, -0.025020847, -0.012618884, -0.004010866};
const std::vector<double> better_h = {0.022451289,  0.02432223,   0.016398506,  0,          -0.020042619,
                                      -0.036483344, -0.041695252, -0.030063929, 0,          0.045095894,
                                      0.09728892,   0.14593337,   0.18038358,   0.19282271, 0.18038358,
                                      0.14593337,   0.09728892,   0.045095894,  0,          -0.030063929,
                                      -0.041695252, -0.036483344, -0.020042619, 0,          0.016398506,
                                      0.02432223,   0.022451289};
const std::vector<double> better_d = {
    0.0035351762, -0.00422739,  -0.0138565535, -0.022878526, -0.028094685,  -0.026290303, -0.01509192,
    0.0062506525, 0.03638857,   0.07187313,    0.107680306,  0.13816878,    0.15825413,   0.16512008,
    0.15767172,   0.13664587,   0.10570168,    0.07001997,   0.03517702,    0.005994635,  -0.0143549675,
    -0.024792382, -0.026255345, -0.02117634,   -0.012694222, -0.0038297742, 0.015060694};
const std::vector<double> quennel_h = {
    0.004714534,  0.0049719024, 0.002126985,   -0.004433121, -0.0135719655, -0.022112673, -0.025380898,
    -0.018566795, 0.0014763008, 0.034639936,   0.076841936,  0.12059261,    0.1568034,    0.17731541,
    0.17731541,   0.1568034,    0.12059261,    0.076841936,  0.034639936,   0.0014763008, -0.018566795,
    -0.025380898, -0.022112673, -0.0135719655, -0.004433121, 0.002126985,   0.0049719024, 0.004714534};
const std::vector<double> quennel_d = {
    0.017751541,  0.009610795,   0.0059792236, -0.0025829927, -0.014477533, -0.025783444,  -0.03102163,
    -0.024771456, -0.0036704033, 0.031916603,  0.07725215,    0.123992056,  0.16225173,    0.18336505,
    0.18336505,   0.16225173,    0.123992056,  0.07725215,    0.031916603,  -0.0036704033, -0.024771456,
    -0.03102163,  -0.025783444,  -0.014477533, -0.0025829927, 0.0059792236, 0.009610795,   0.017751541};

std::vector<double> quartered(const std::vector<double>& h)
{
    std::vector<double> d;
    for (double tap : h)
        d.push_back(tap / 4);
    return d;
}

// The response of interpolation then decimation to a unit impulse, at the input rate: the impulse becomes
// scale*h at the high rate, and output n is sum_i d[i] * high[4n + 3 - i].
std::vector<double> impulse_response(const std::vector<double>& h, const std::vector<double>& d, double scale,
                                     int length)
{
    std::vector<double> y(length, 0.0);
    for (int n = 0; n < length; ++n)
        for (size_t i = 0; i < d.size(); ++i)
        {
            const long m = 4L * n + 3 - long(i);
            if (m >= 0 && m < long(h.size()))
                y[n] += d[i] * scale * h[m];
        }
    return y;
}

struct OversamplerCase
{
    const char* name;
    std::unique_ptr<Waveshaper> (*make)();
    std::vector<double> h, d;
    double scale;
};

// Thresholds far outside the signal: the curve is the identity and the shaper is the filters alone.
template <class O> std::unique_ptr<Waveshaper> make_linear()
{
    return std::make_unique<Asym1Waveshaper<O>>(-1000.0f, -2000.0f, 1000.0f, 2000.0f);
}

std::vector<OversamplerCase> oversampler_cases()
{
    return {{"Oversampler4x", make_linear<Oversampler4x>, plain_h, quartered(plain_h), 1.0},
            {"BetterOversampler4x", make_linear<BetterOversampler4x>, better_h, better_d, 4.0},
            {"QuennelOversampler4x", make_linear<QuennelOversampler4x>, quennel_h, quennel_d, 4.0}};
}

TEST(Oversamplers, ImpulseResponseFollowsTheTaps)
{
    for (const OversamplerCase& c : oversampler_cases())
    {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Waveshaper> shaper = c.make();
        std::vector<float> x(24, 0.0f), y(24, 0.0f);
        x[0] = 1.0f;
        shaper->process(x.data(), y.data(), unsigned(x.size()));
        const std::vector<double> want = impulse_response(c.h, c.d, c.scale, 24);
        for (size_t n = 0; n < y.size(); ++n)
            EXPECT_NEAR(y[n], want[n], 1e-6) << n;
    }
}

TEST(Oversamplers, ImpulseLandmarks)
{
    std::vector<float> x(16, 0.0f), y(16);
    x[0] = 1.0f;
    make_linear<Oversampler4x>()->process(x.data(), y.data(), 16);
    EXPECT_NEAR(y[5], 0.350f, 5e-4f);
    EXPECT_NEAR(y[6], 0.446f, 5e-4f);
    make_linear<QuennelOversampler4x>()->process(x.data(), y.data(), 16);
    for (int k = 1; k <= 6; ++k)
        EXPECT_NEAR(y[6 - k], y[6 + k], 1e-6f) << k;
}

// The magnitude of the chain at a frequency (cycles per input sample), from its impulse response.
double chain_gain(const std::vector<double>& impulse, double frequency)
{
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < impulse.size(); ++n)
        sum += impulse[n] * std::polar(1.0, -2 * waveshapers_pi * frequency * double(n));
    return std::abs(sum);
}

// Steady-state amplitude of a sine through the shaper, by correlation over whole periods.
double waveshapers_measured_gain(Waveshaper& shaper, double frequency)
{
    const int settle = 64, length = 4096;
    std::vector<float> x(settle + length), y(settle + length);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = float(std::sin(2 * waveshapers_pi * frequency * double(n)));
    shaper.process(x.data(), y.data(), unsigned(x.size()));
    std::complex<double> sum = 0.0;
    for (int n = settle; n < settle + length; ++n)
        sum += double(y[n]) * std::polar(1.0, -2 * waveshapers_pi * frequency * double(n));
    return 2.0 * std::abs(sum) / length;
}

// A sine sweep across the band: the pass and stop bands are those of the taps.
TEST(Oversamplers, SweptSineFollowsTheTapsResponse)
{
    for (const OversamplerCase& c : oversampler_cases())
    {
        SCOPED_TRACE(c.name);
        const std::vector<double> impulse = impulse_response(c.h, c.d, c.scale, 16);
        for (double frequency = 0.01; frequency < 0.5; frequency += 0.04)
        {
            const std::unique_ptr<Waveshaper> shaper = c.make();
            EXPECT_NEAR(waveshapers_measured_gain(*shaper, frequency), chain_gain(impulse, frequency), 2e-3)
                << frequency;
        }
    }
    // The plain chain runs its one filter twice: about 2 x -2 dB at a fifth of the rate, 2 x -19 dB at 0.4.
    const std::unique_ptr<Waveshaper> plain = make_linear<Oversampler4x>();
    EXPECT_NEAR(20 * std::log10(waveshapers_measured_gain(*plain, 0.2)), -4.0, 0.5);
    EXPECT_NEAR(20 * std::log10(waveshapers_measured_gain(*make_linear<Oversampler4x>(), 0.4)), -38.0, 1.5);
}

// Spectrum level of the strongest component that is not a harmonic of the test tone, relative to the tone.
double worst_alias_db(Waveshaper& shaper, int cycles, int size)
{
    std::vector<float> x(size * 2), y(size * 2);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = float(0.9 * std::sin(2 * waveshapers_pi * cycles * double(n) / size));
    shaper.process(x.data(), y.data(), unsigned(x.size()));
    // A Hann window over the settled second half.
    std::vector<std::complex<double>> bins(size / 2 + 1);
    double fundamental = 0.0, worst = 0.0;
    for (int k = 1; k <= size / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        for (int n = 0; n < size; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos(2 * waveshapers_pi * n / size);
            sum += window * double(y[size + n]) * std::polar(1.0, -2 * waveshapers_pi * k * double(n) / size);
        }
        const double level = std::abs(sum);
        if (k == cycles)
            fundamental = level;
        // A harmonic and its window's neighbours are not aliases.
        const int nearest = (k + cycles / 2) / cycles * cycles;
        if (std::abs(k - nearest) > 1)
            worst = std::max(worst, level);
    }
    return 20 * std::log10(worst / fundamental);
}

// A hard clip of a tone at a tenth of the rate: its harmonics above half the rate fold back between the
// harmonics at 1x, and the plain 4x filters, at least 48 dB down from half the rate upward, keep them out.
TEST(Oversamplers, OversamplingKeepsFoldedHarmonicsDown)
{
    const int size = 1024, cycles = 107;
    Asym1Waveshaper<Oversampler1x> plain1x(-0.15f, -1.0f, 0.15f, 1.0f);
    Asym1Waveshaper<Oversampler4x> plain4x(-0.15f, -1.0f, 0.15f, 1.0f);
    const double at1x = worst_alias_db(plain1x, cycles, size);
    const double at4x = worst_alias_db(plain4x, cycles, size);
    EXPECT_GT(at1x, -40.0);
    EXPECT_LT(at4x, -60.0);
}

TEST(Oversamplers, InPlaceMatchesSeparateBlocksAcrossChunks)
{
    std::vector<float> x(3000), separate(3000);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = float(1.5 * std::sin(0.031 * double(n)) + 0.3 * std::sin(0.7 * double(n)));
    Asym3Waveshaper<QuennelOversampler4x> a(7, 1), b(7, 1);
    a.process(x.data(), separate.data(), unsigned(x.size()));
    std::vector<float> same = x;
    // Uneven block sizes cross the internal pieces in other places.
    size_t at = 0;
    for (unsigned n : {1u, 63u, 65u, 1500u, 1371u})
    {
        b.process(same.data() + at, same.data() + at, n);
        at += n;
    }
    ASSERT_EQ(at, x.size());
    for (size_t n = 0; n < x.size(); ++n)
        EXPECT_EQ(same[n], separate[n]) << n;
}

TEST(Oversamplers, ResetGivesSilenceForSilence)
{
    Asym3Waveshaper<BetterOversampler4x> shaper(7, 1);
    std::vector<float> x(100, 0.8f), y(100);
    shaper.process(x.data(), y.data(), 100);
    shaper.reset();
    std::fill(x.begin(), x.end(), 0.0f);
    shaper.process(x.data(), y.data(), 100);
    for (float v : y)
        EXPECT_EQ(v, 0.0f);
}

TEST(Oversamplers, OwnersDeleteThroughTheBase)
{
    std::unique_ptr<Waveshaper> shaper =
        std::make_unique<Asym2Waveshaper<QuennelOversampler4x>>(-0.8f, -1.03f, 1, 0.8f, 0.96f, 5);
    float x = 0.5f;
    shaper->process(&x, &x, 1);
    shaper.reset();
    SUCCEED();
}
} // namespace
