// The jet's tables: the tanh profile, the receptivity band-passes (unit peak scaled by G/omega at their
// centre), the noise band-pass of a still jet, and the lookups kept inside their tables.
#include "modules/wave_guide/jet_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr double jet_tables_pi = 3.14159265358979323846;

TEST(JetTables, TanhTableSpansTheProfile)
{
    // For b = 0.45 the span is about 8.889, giving 17778.8 and so 17778 entries. For b = 0.4 it is
    // 10, giving 20000.999 and so 20000; a factor of exactly 2000 would give one entry more.
    struct Case
    {
        float b_constant;
        size_t count;
    };
    // span 4/b: floor(span*1999.9999 + 1) entries.
    for (const Case& c : {Case{0.45f, 17778}, Case{0.4f, 20000}})
    {
        std::vector<float> table;
        const float span = 4.0f / c.b_constant;
        make_jet_tanh_table(table, span);
        ASSERT_EQ(table.size(), c.count) << c.b_constant;
        // The abscissae are summed in single precision, step 0.001 from -span.
        float x = -span;
        // x has to be summed just as the table sums it, because the rounding error of thousands of
        // additions would separate it from -span + k * 0.001.
        for (size_t k = 0; k < table.size(); ++k, x += 0.001f)
        {
            if (k % 997 == 0 || k + 1 == table.size())
            {
                EXPECT_NEAR(table[k], std::tanh(double(x)), 1e-6) << k;
            }
        }
        // On the jet axis the labium splits the jet evenly.
        const int middle = jet_tanh_index(table, 0.0f, 0.0f, 1.0f / (0.002f * c.b_constant), span);
        // The profile has slope 1 at the axis, so the 2e-3 tolerance allows the index to be about
        // two steps of 0.001 off.
        EXPECT_NEAR(table[size_t(middle)], 0.0f, 2e-3);
    }
}

TEST(JetTables, TanhLookupStaysInTheTableForAnyLabiumOffset)
{
    std::vector<float> table;
    const float span = 4.0f / 0.45f;
    make_jet_tanh_table(table, span);
    const float scale = 1.0f / (0.002f * 0.45f);
    // The scale is about 1111, so an offset of 0.01 becomes about 11.1, already past the span of
    // 8.89, and 1.0 lands far outside. Only a held index passes those cases.
    for (float labium : {-1.0f, -0.01f, 0.0f, 0.01f, 1.0f})
        for (float eta : {-0.004f, 0.0f, 0.004f})
        {
            const int index = jet_tanh_index(table, eta, labium, scale, span);
            EXPECT_GE(index, 0) << labium << " " << eta;
            EXPECT_LT(index, int(table.size())) << labium << " " << eta;
        }
}

TEST(JetTables, ReceptivityPeaksAtItsCentreWithGainOverOmega)
{
    const float rate = 44100.0f;
    const float h = 0.002f;
    const float b = 0.45f;
    std::vector<t_jet_filter_coefficients> table;
    make_jet_filter_table(table, h, b, rate);
    ASSERT_EQ(table.size(), size_t(81 * 100));
    EXPECT_NEAR(jet_filter_gain(0.001), 3.429069391124061, 1e-12);
    EXPECT_NEAR(jet_filter_gain(0.0041), 4.643305508502295, 1e-12);
    for (int r : {0, 31, 80})
        for (int c : {0, 9, 99})
        {
            // Rows 0, 31 and 80 stand for w = 0.001, 0.0041 and 0.009, the two ends of the table
            // and one row between.
            const double w = 0.001 + 0.0001 * r;
            const double p = 0.1327693 - 4.493489 * w + 7136.104 * w * w - 1193635.5 * std::pow(w, 3) +
                             89756850.0 * std::pow(w, 4) - 3.2510154e9 * std::pow(w, 5) +
                             4.598702e10 * std::pow(w, 6);
            const double omega = (c + 1) * p / (double(h) * b);
            const t_jet_filter_coefficients& e = table[size_t(r * 100 + c)];
            // z1 is one sample of delay at the centre frequency, so the expression below is the
            // filter's gain at exactly that point.
            const std::complex<double> z1 = std::polar(1.0, -omega / rate);
            const std::complex<double> response =
                double(e.c0) * (1.0 - z1 * z1) / (1.0 + double(e.c1) * z1 + double(e.c2) * z1 * z1);
            const double expected = jet_filter_gain(w) / omega;
            // The ratio is compared with 1 because the expected gain falls as 1/omega, so one
            // absolute tolerance would not suit both column 0 and column 99.
            EXPECT_NEAR(std::abs(response) / expected, 1.0, 2e-3) << r << " " << c;
            EXPECT_LT(std::abs(double(e.c2)), 1.0) << "stable " << r << " " << c;
        }
}

TEST(JetTables, RowsAndColumnsStayInTheTable)
{
    struct Case
    {
        float value;
        int index;
    };
    // 0.00415 lies 31.5 steps of 0.0001 above 0.001 and drops to row 31; widths outside 0.001 to
    // 0.009 take the nearest end row.
    for (const Case& c :
         {Case{0.0005f, 0}, Case{0.001f, 0}, Case{0.00415f, 31}, Case{0.009f, 80}, Case{0.02f, 80}})
        EXPECT_EQ(jet_filter_row(c.value), c.index) << c.value;
    // The column is the value less 1 with its fraction dropped: 2.5 gives 1, while 101 would give
    // 100 and is held at 99.
    for (const Case& c : {Case{-3.0f, 0}, Case{0.5f, 0}, Case{1.0f, 0}, Case{2.5f, 1}, Case{100.5f, 99},
                          Case{101.0f, 99}, Case{500.0f, 99}})
        EXPECT_EQ(jet_filter_column(c.value), c.index) << c.value;
}

TEST(JetTables, StillJetNoiseFilterHasNoPoleAtOne)
{
    const float omega_n = float(2.0 * jet_tables_pi * 0.1 / (0.002 * 44100.0));
    const t_jet_noise_coefficients still = jet_noise_coefficients(0.0f, omega_n, 1.181f * 0.036f);
    // Put into the formula below, a speed of 0 gives K = 0 and d = 4, hence a1 = -2 and a2 = 1, a
    // double pole at z = 1. The still jet must therefore get plain zeros.
    EXPECT_EQ(still.b, 0.0f);
    EXPECT_EQ(still.a1, 0.0f);
    EXPECT_EQ(still.a2, 0.0f);
    // A moving jet follows the band-pass formula: K = v*omega_n, d = K^2 + 2K + 4.
    const double k = 20.0 * double(omega_n);
    // Here K is about 0.1425 and d about 4.305, so a1 comes to about -1.849 and a2 to about 0.868.
    const double d = k * k + 2 * k + 4;
    const t_jet_noise_coefficients moving = jet_noise_coefficients(20.0f, omega_n, 1.181f * 0.036f);
    EXPECT_NEAR(moving.b, 2 * 1.181 * 0.036 * k / d, 1e-6);
    EXPECT_NEAR(moving.a1, (2 * k * k - 8) / d, 1e-6);
    EXPECT_NEAR(moving.a2, (k * k - 2 * k + 4) / d, 1e-6);
}
} // namespace
