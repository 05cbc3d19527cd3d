/*
 * Checks the distortion module from its bare transfer curves up to the running effect. The curves
 * are compared with a table, and the oversampling chain with an impulse response computed from its
 * filter taps. Other tests run two modules in step, or compare output with input, to follow the
 * on/off fade. Parameter 4 picks the voicing: sent as a message it also overwrites drive, tone and
 * level, while a loaded patch keeps its own values, so tests that need certain controls set them
 * after the voicing.
 */
#include "modules/distortion/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
const char* const line = "44100 1024 disto";

std::vector<float> distortion_sine(int frames, double step, double amplitude)
{
    std::vector<float> x(frames);
    for (int n = 0; n < frames; ++n)
        x[n] = float(amplitude * std::sin(step * n));
    return x;
}

// The curves as their table gives them, side by side.
struct CurveRow
{
    // Between lowT and highT a curve returns its input. Outside, it bends towards a limit as a
    // constant over a power of the scaled distance. On the low side the base is -1 at the
    // threshold, so lowNum is positive for odd powers and negative for even ones: row 3 gives -1 +
    // 0.85 / 1 = -0.15, its own threshold.
    double lowT, lowScale, lowLimit, lowNum;
    int lowPower;
    double highT, highScale, highLimit, highNum;
    int highPower;
};

// The row index is the type passed to distortion_clip; types 0 and 6 have the same curve.
const CurveRow curve_rows[] = {
    {-0.5, 0.6666667, -1, 0.5, 3, 0.35, 0.5376344, 0.97, 0.62, 3},
    {-0.4, 0.7407407, -0.85, 0.45, 3, 0.8, 1.6666667, 1, 0.19999999, 3},
    {-0.8, 4.347827, -1.03, 0.22999996, 1, 0.8, 1.2500002, 0.96, 0.15999997, 3},
    {-0.15, 0.5882353, -1, -0.85, 2, 0.15, 0.5882353, 1, 0.85, 3},
    {-0.9, 9.999998, -1, 0.10000002, 1, 0.55, 0.4444444, 1, 0.45, 3},
    {-0.01, 1.754386, -0.2, 0.19, 3, 0.4, 0.5555555, 1, 0.6, 3},
    {-0.5, 0.6666667, -1, 0.5, 3, 0.35, 0.5376344, 0.97, 0.62, 3},
};

TEST(DistortionCurves, EachCurveFollowsItsTable)
{
    for (int type = 0; type < 7; ++type)
    {
        const CurveRow& r = curve_rows[type];
        for (double x = -6.0; x <= 6.0; x += 0.0137)
        {
            double want = x;
            if (x < r.lowT)
                want = r.lowLimit - r.lowNum / std::pow((x - r.lowT) * r.lowScale - 1, r.lowPower);
            else if (x > r.highT)
                want = r.highLimit - r.highNum / std::pow((x - r.highT) * r.highScale + 1, r.highPower);
            ASSERT_NEAR(distortion_clip(type, float(x)), want, 3e-6) << type << " at " << x;
        }
        // Continuous at the thresholds, never past the limits.
        EXPECT_NEAR(distortion_clip(type, float(r.lowT) - 1e-4f), r.lowT, 2e-4);
        // The tolerance allows for the steepest start: curve 3 leaves its upper threshold at a
        // slope of 0.85 * 3 * 0.588 = 1.5, so 1e-4 of input moves the output by 1.5e-4.
        EXPECT_NEAR(distortion_clip(type, float(r.highT) + 1e-4f), r.highT, 2e-4);
        // Far out the remaining term can vanish in float rounding, so reaching the limit exactly
        // is allowed.
        EXPECT_GE(distortion_clip(type, -1e6f), float(r.lowLimit));
        EXPECT_LE(distortion_clip(type, 1e6f), float(r.highLimit));
    }
    // A threshold itself still belongs to the straight part. For -10 the base is -9.85 * 0.588 - 1
    // = -6.79, its square 46.2, and -1 + 0.85 / 46.2 = -0.9816.
    EXPECT_EQ(distortion_clip(3, -0.15f), -0.15f);
    EXPECT_NEAR(distortion_clip(3, -10.0f), -0.9816f, 1e-4f);
    EXPECT_NEAR(distortion_clip(4, -0.95f), -0.93333f, 1e-5f);
}

TEST(Distortion, OffPassesTheInputExactly)
{
    RecordModule module(create_distortion, line);
    ASSERT_TRUE(module.made());
    // Switching off by load skips the fade that a message starts, so even the first sample equals
    // the input.
    module.load("on_off 0\n}\n");
    module.feed(1, distortion_sine(1024, 0.01, 0.7));
    module.process(1024);
    EXPECT_EQ(module.output(1, 1024), distortion_sine(1024, 0.01, 0.7));
}

// Off by message fades to the dry input over 2205 samples; on again after 1000 glides back over a fresh
// 2205-sample ramp from where the fade stood.
TEST(Distortion, OnOffCrossfades)
{
    RecordModule wet(create_distortion, line);
    RecordModule fading(create_distortion, line);
    for (const RecordModule* m : {&wet, &fading})
    {
        m->fill(1, 0.3f);
        // Both modules settle on the same constant input first. From here they must be run for
        // equal lengths, because wet supplies the undisturbed effect signal for each sample of the
        // fade.
        m->run(1, 4096);
    }
    fading.setPosition(65535, 0);
    const std::vector<float> dry(3000, 0.3f);
    const std::vector<float> a = fading.run(1, 1000);
    const std::vector<float> w = wet.run(1, 1000);
    for (int n = 0; n < 1000; ++n)
    {
        const float c = 1.0f - float(n) / 2205.0f;
        ASSERT_NEAR(a[n], (1 - c) * 0.3f + c * w[n], 1e-4f) << n;
    }
    fading.setPosition(65535, 1);
    // After 1000 of 2205 samples the wet share is about 0.546. The way back covers the remaining
    // 0.454 over a full 2205 samples, so it is slower than the fade out.
    const float start = 1.0f - 1000.0f / 2205.0f;
    const std::vector<float> b = fading.run(1, 2205);
    const std::vector<float> w2 = wet.run(1, 2205);
    for (int n = 0; n < 2205; n += 100)
    {
        const float c = start + (1.0f - start) * float(n) / 2205.0f;
        EXPECT_NEAR(b[n], (1 - c) * 0.3f + c * w2[n], 1e-4f) << n;
    }
    // With the fade finished the match is exact, which requires the effect to have kept its state
    // running while it was partly faded out.
    EXPECT_EQ(fading.run(1, 8), wet.run(1, 8));
    // Fully off the input passes untouched.
    fading.setPosition(65535, 0);
    fading.run(1, 2300);
    EXPECT_EQ(fading.run(1, 16), std::vector<float>(16, 0.3f));
}

TEST(Distortion, LowestLevelPassesTheInput)
{
    RecordModule module(create_distortion, line);
    // The level is at its lowest and the drive at its highest, so a trace of distorted signal
    // would break the exact comparison.
    module.setPosition(3, 0);
    module.setPosition(1, 127);
    module.feed(1, distortion_sine(512, 0.02, 0.9));
    module.process(512);
    EXPECT_EQ(module.output(1, 512), distortion_sine(512, 0.02, 0.9));
}

// The 8x chain of the neutral voicing, from the taps: 4x up with h, 2x up with g, curve (linear here),
// 2x down with g, 4x down with h, times 8.
std::vector<double> neutral_impulse(int length)
{
    const double h[27] = {-0.0010077, -0.0031704, -0.0062863, -0.009368,  -0.0106834, -0.0080657, 0.0005021,
                          0.0161764,  0.0386403,  0.0658195,  0.0658195,  0.1189099,  0.1359387,  0.142,
                          0.1359387,  0.1189099,  0.0658195,  0.0658195,  0.0386403,  0.0161764,  0.0005021,
                          -0.0080657, -0.0106834, -0.009368,  -0.0062863, -0.0031704, -0.0010077};
    const double g[8] = {0.001492062, 0.044078287, 0.17841773,  0.32773194,
                         0.32773194,  0.17841773,  0.044078287, 0.001492062};
    // The response ends within 14 samples. Its centre, counted at the 4x rate, is 13 + 13 for h
    // and 3.5 for g, less 0.5 and 3 because the decimators read the newest sample of each group:
    // 26 / 4 = 6.5 samples.
    const int n4 = 4 * length, n8 = 8 * length;
    std::vector<double> quad(n4, 0.0), octo(n8, 0.0), z(n4, 0.0), y(length, 0.0);
    for (int m = 0; m < 27 && m < n4; ++m)
        quad[m] = 8 * h[m];
    // 8x sample 2q+r = sum_j g[2j+r] * quad[q-j]
    for (int q = 0; q < n4; ++q)
        for (int r = 0; r < 2; ++r)
            for (int j = 0; j < 4 && j <= q; ++j)
                octo[2 * q + r] += g[2 * j + r] * quad[q - j];
    // The index bounds here and in the loops around it treat the time before the impulse as
    // silence.
    for (int q = 0; q < n4; ++q)
        for (int j = 0; j < 8 && j <= 2 * q + 1; ++j)
            z[q] += g[j] * octo[2 * q + 1 - j];
    for (int n = 0; n < length; ++n)
        for (int i = 0; i < 27 && i <= 4 * n + 3; ++i)
            y[n] += h[i] * z[4 * n + 3 - i];
    return y;
}

TEST(Distortion, NeutralVoicingIsTheOversamplingChainOnce)
{
    RecordModule module(create_distortion, line);
    // The voicing has to come before the three values, since its message would overwrite them.
    module.setPosition(4, 6);
    module.setValue(1, 1.0f);
    module.setValue(2, 1.0f);
    module.setValue(3, 1.0f);
    module.fill(1, 0.0f);
    // This silence lets the controls finish moving to 1 before the impulse arrives.
    module.run(1, 4096);
    std::vector<float> x(32, 0.0f);
    // An impulse this small stays well inside the straight part of curve 6, from -0.5 to 0.35, so
    // the chain acts as a linear filter.
    x[0] = 0.01f;
    module.feed(1, x);
    module.process(32);
    const std::vector<double> want = neutral_impulse(32);
    for (int n = 0; n < 32; ++n)
        EXPECT_NEAR(module.out(1)[n], 0.01 * want[n], 1e-7) << n;
    // Symmetric about 6.5 samples, with a low-frequency gain of about 1.095.
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(module.out(1)[6 - k], module.out(1)[7 + k], 1e-7f) << k;
    // The sum is the gain at 0 Hz. The taps of h add up to 0.948 and those of g to 1.103, and each
    // filter is passed twice: (0.948 * 1.103)^2 is about 1.095.
    double sum = 0;
    for (double v : want)
        sum += v;
    EXPECT_NEAR(sum, 1.095, 0.01);
}

TEST(Distortion, VoicingByMessageMovesTheControlsAndReports)
{
    RecordModule module(create_distortion, line);
    module.exportRecord();
    // Clearing drops what the export wrote, so the ids checked below come from the voicing message
    // alone: the three controls in order, without parameter 4.
    module.sink.clear();
    module.setPosition(4, 3);
    const std::string saved = module.saved();
    EXPECT_NE(saved.find("drive 381.567"), std::string::npos) << saved;
    EXPECT_NE(saved.find("tone 1.12507"), std::string::npos) << saved;
    EXPECT_NE(saved.find("level 0.284689"), std::string::npos) << saved;
    EXPECT_EQ(module.sink.ids(), (std::vector<int>{1, 2, 3}));

    // Loaded, the voicing leaves the controls as the patch has them.
    RecordModule loaded(create_distortion, line);
    loaded.load("drive 2\ntone 1\nlevel 0.5\ndistortion_type 3\n}\n");
    const std::string kept = loaded.saved();
    EXPECT_NE(kept.find("drive 2\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("level 0.5\n"), std::string::npos) << kept;

    // A bank message re-applies the current voicing.
    loaded.setPosition(6, 2);
    EXPECT_NE(loaded.saved().find("drive 381.567"), std::string::npos);
}

TEST(Distortion, SavesItsLinesInOrder)
{
    RecordModule module(create_distortion, line);
    // A new module has voicing 0 but keeps its controls at 1; creation does not apply the voicing
    // to them.
    EXPECT_EQ(module.saved(""), " on_off 1\n drive 1\n tone 1\n level 1\n distortion_type 0\n bank 0\n");
    EXPECT_EQ(saved_after_round_trip(module, create_distortion, line), module.saved());
}

TEST(Distortion, LoudInputStaysFiniteAndBounded)
{
    RecordModule module(create_distortion, line);
    for (int type = 0; type < 7; ++type)
    {
        module.setPosition(4, type);
        module.feed(1, distortion_sine(1024, 0.07, 50.0));
        for (int block = 0; block < 4; ++block)
        {
            module.process(1024);
            for (int n = 0; n < 1024; ++n)
                ASSERT_TRUE(std::isfinite(module.out(1)[n]) && std::fabs(module.out(1)[n]) < 10.0f) << type;
        }
    }
}

TEST(Distortion, RefusesABrokenCreationLine)
{
    EXPECT_EQ(create_distortion("x y"), nullptr);
}
} // namespace

namespace
{
TEST(Distortion, MessagesAndBlocksAllocateNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    RecordModule module(create_distortion, line);
    module.feed(1, distortion_sine(1024, 0.05, 0.5));
    RealtimeProbe probe;
    probe.start();
    for (int type = 0; type < 7; ++type)
    {
        module.setPosition(4, type);
        // A fade lasts 2205 samples and a block 1024, so from the second type on each switch turns
        // round a fade that is still running.
        module.setPosition(65535, type % 2);
        module.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}
} // namespace
