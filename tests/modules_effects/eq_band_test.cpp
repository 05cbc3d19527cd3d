#include "modules/effects/eq_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "impulse_response.h"
#include "modular/records/class_module_bridge.h"
#include "record_module_fixture.h"

namespace
{
const ModuleCreator create_band = create_class_module<EqBand>;

std::vector<float> noise(int frames, unsigned seed)
{
    std::vector<float> x(frames);
    for (float& v : x)
    {
        seed = seed * 1103515245u + 12345u;
        v = float((seed >> 8) & 0xffff) / 32768.0f - 1.0f;
    }
    return x;
}

// The one-pole low-pass y = y1 + w (x - y1) at its angle w.
Biquad one_pole(double hz, double rate)
{
    const double w = 2 * pi * hz / rate;
    return {w, 0, 0, 1, w - 1, 0};
}

// The first-order high-pass with w/2 in place of the tangent.
Biquad first_order_high_pass(double hz, double rate)
{
    const double w = pi * hz / rate;
    return {1, -1, 0, 1 + w, w - 1, 0};
}

TEST(EqBand, DefaultsAreFlat)
{
    RecordModule band(create_band, "44100 1024 b");
    ASSERT_TRUE(band.made());
    const std::vector<float> x = noise(1024, 7);
    band.feed(1, x);
    band.process(1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_NEAR(band.out(1)[n], x[n], 1e-5f) << n;
}

// Each response at a frequency where its formula gives a known gain: the peak G at its frequency, the
// shelves G on their side and 1 on the other, a second-order pass Q at its corner. Higher orders spread Q
// over their sections so that the product at the corner is Q again.
TEST(EqBand, ResponsesAtKnownFrequencies)
{
    struct Case
    {
        const char* settings;
        double hz;
        double expected;
    };
    const double g12 = std::pow(10.0, 12 * 0.05);
    const double g6 = std::pow(10.0, -6 * 0.05);
    const double q3 = std::pow(3.0, 1.1892069578170776);
    const Case cases[] = {
        {"dbgain 12\ntype 1\n", 1000, g12},
        {"dbgain -6\ntype 1\nq 3\n", 1000, g6},
        {"dbgain 12\ntype 0\n", 0, g12},
        {"dbgain 12\ntype 0\n", 22050, 1},
        {"dbgain 12\ntype 0\norder 0\n", 0, g12},
        {"dbgain 12\ntype 0\norder 0\n", 22050, 1},
        {"dbgain 12\ntype 2\n", 22050, g12},
        {"dbgain 12\ntype 2\n", 0, 1},
        {"dbgain -6\ntype 2\norder 0\n", 22050, g6},
        {"type 3\nq 3\n", 1000, 3},
        {"type 3\norder 3\nq 3\n", 1000, 3},
        {"type 3\norder 4\nq 3\n", 1000, 3},
        {"type 3\norder 5\nq 3\n", 1000, 3},
        {"type 5\nq 2\n", 1000, 2},
        {"type 5\norder 5\nq 2\n", 1000, 2},
        {"type 4\nq 2\n", 1000, 2},
        {"type 4\norder 3\nq 2\n", 1000, 2},
        {"type 4\norder 5\nq 2\n", 1000, 2},
        // The odd orders start with a first-order section; the rest of the band is a pass of Q^1.189.
        {"type 3\norder 2\nq 3\n", 1000, q3 * std::abs(one_pole(1000, 44100).at(1000, 44100))},
        {"type 5\norder 2\nq 3\n", 1000, q3 * std::abs(first_order_high_pass(1000, 44100).at(1000, 44100))},
        {"type 3\norder 0\n", 1000, std::abs(one_pole(1000, 44100).at(1000, 44100))},
    };
    for (const Case& c : cases)
    {
        RecordModule band(create_band, "44100 1024 b", 8192);
        band.load(std::string(c.settings) + "}\n");
        const double tolerance = 2e-3 * c.expected;
        EXPECT_NEAR(measured_gain(band, c.hz, 44100), c.expected, tolerance) << c.settings << " at " << c.hz;
    }
}

// Above 7000 Hz the odd low-pass orders keep their one-pole at 7000 Hz while the other sections follow.
TEST(EqBand, OnePoleStaysAtSevenKilohertz)
{
    RecordModule band(create_band, "44100 1024 b", 8192);
    band.load("type 3\norder 0\nfreq_coarse 12000\n}\n");
    EXPECT_NEAR(measured_gain(band, 3000, 44100), std::abs(one_pole(7000, 44100).at(3000, 44100)), 1e-3);
}

TEST(EqBand, BandpassOrdersShareTheirSections)
{
    const std::vector<float> x = noise(1024, 3);
    for (const auto& pair : {std::pair<int, int>{0, 1}, {2, 3}})
    {
        RecordModule a(create_band, "44100 1024 a");
        RecordModule b(create_band, "44100 1024 b");
        a.load("type 4\nq 2\norder " + std::to_string(pair.first) + "\n}\n");
        b.load("type 4\nq 2\norder " + std::to_string(pair.second) + "\n}\n");
        a.feed(1, x);
        b.feed(1, x);
        a.process(1024);
        b.process(1024);
        for (int n = 0; n < 1024; ++n)
            ASSERT_EQ(a.out(1)[n], b.out(1)[n]) << pair.first << " " << n;
    }
}

// The pass types hold their angle at 0.9*pi; the shelves and the peak keep theirs below half the rate, so
// a corner past it leaves every type stable and finite.
TEST(EqBand, CornersPastHalfTheRateStayStable)
{
    for (int type = 0; type < 6; ++type)
    {
        RecordModule band(create_band, "22050 1024 b");
        band.load("dbgain 18\nfreq_coarse 18000\nfreq_fine 1.03\nq 19\ntype " + std::to_string(type) +
                  "\n}\n");
        band.feed(1, noise(1024, 11));
        for (int block = 0; block < 20; ++block)
        {
            band.process(1024);
            for (int n = 0; n < 1024; ++n)
                ASSERT_LT(std::fabs(band.out(1)[n]), 100.0f) << type;
        }
    }
}

// A loaded frequency outside the control's range is taken at the nearest end of it.
TEST(EqBand, LoadedFrequencyOutsideItsRangeIsClamped)
{
    RecordModule clamped(create_band, "44100 1024 a", 8192);
    RecordModule lowest(create_band, "44100 1024 b", 8192);
    clamped.load("dbgain 12\nfreq_coarse -50\n}\n");
    lowest.load("dbgain 12\nfreq_coarse 10\n}\n");
    const double expected = measured_gain(lowest, 500, 44100);
    EXPECT_NEAR(measured_gain(clamped, 500, 44100), expected, 1e-9);
    RecordModule not_a_number(create_band, "44100 1024 c", 8192);
    not_a_number.load("q nan\nfreq_coarse inf\n}\n");
    EXPECT_TRUE(std::isfinite(measured_gain(not_a_number, 500, 44100)));
}

// A live Q change glides and keeps the history; the same change loaded jumps and clears it.
TEST(EqBand, MessagesGlideLoadsSnap)
{
    RecordModule live(create_band, "44100 1024 a");
    RecordModule loaded(create_band, "44100 1024 b");
    RecordModule fresh(create_band, "44100 1024 c");
    for (RecordModule* m : {&live, &loaded})
    {
        m->load("dbgain 12\n}\n");
        m->fill(1, 0.5f);
        m->process(256);
    }
    live.setValue(4, 5.0f);
    loaded.load("q 5\n}\n");
    fresh.load("dbgain 12\nq 5\n}\n");
    const std::vector<float> x = noise(64, 5);
    for (RecordModule* m : {&live, &loaded, &fresh})
    {
        m->feed(1, x);
        m->process(64);
    }
    // Loaded: the new design on a cleared history, as a band made with it.
    for (int n = 0; n < 64; ++n)
        ASSERT_EQ(loaded.out(1)[n], fresh.out(1)[n]) << n;
    EXPECT_GT(std::fabs(live.out(1)[0] - fresh.out(1)[0]), 1e-3f);
}

// A new type or order clears the history even when its design is the same.
TEST(EqBand, TypeAndOrderMessagesClearTheHistory)
{
    RecordModule band(create_band, "44100 1024 a");
    RecordModule fresh(create_band, "44100 1024 b");
    band.load("type 3\n}\n");
    fresh.load("type 3\n}\n");
    band.fill(1, 0.7f);
    band.process(512);
    band.setPosition(6, 2);
    band.setPosition(6, 1);
    const std::vector<float> x = noise(64, 9);
    band.feed(1, x);
    fresh.feed(1, x);
    band.process(64);
    fresh.process(64);
    for (int n = 0; n < 64; ++n)
        ASSERT_EQ(band.out(1)[n], fresh.out(1)[n]) << n;
}

TEST(EqBand, OffPassesBitForBitAndResumes)
{
    RecordModule band(create_band, "44100 1024 a");
    RecordModule reference(create_band, "44100 1024 b");
    for (RecordModule* m : {&band, &reference})
        m->load("type 3\nfreq_coarse 300\n}\n");
    const std::vector<float> x = noise(256, 13);
    band.feed(1, x);
    reference.feed(1, x);
    band.process(128);
    reference.process(128);
    band.setPosition(65535, 0);
    const std::vector<float> y = noise(256, 17);
    band.feed(1, y);
    band.process(256);
    for (int n = 0; n < 256; ++n)
        ASSERT_EQ(band.out(1)[n], y[n]);
    band.setPosition(65535, 1);
    band.feed(1, std::vector<float>(x.begin() + 128, x.end()));
    reference.feed(1, std::vector<float>(x.begin() + 128, x.end()));
    band.process(128);
    reference.process(128);
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ(band.out(1)[n], reference.out(1)[n]) << n;
}

TEST(EqBand, FrequencyTextFollowsTheBand)
{
    RecordModule band(create_band, "44100 1024 a");
    band.exportRecord();
    t_message answer;
    ASSERT_TRUE(band.get(7, answer));
    ASSERT_EQ(answer.kind, message_text_object);
    EXPECT_EQ(*answer.value.text_object, "1000 Hz");
    band.setValue(2, 10.0f);
    band.setValue(3, 0.97f);
    ASSERT_TRUE(band.get(7, answer));
    EXPECT_EQ(*answer.value.text_object, "9 Hz");
    EXPECT_FALSE(band.sink.under(7).empty());
}

TEST(EqBand, PatchTextRoundTrips)
{
    RecordModule band(create_band, "44100 1024 a");
    band.load("dbgain -7\nfreq_coarse 2500\nfreq_fine 1.01\nq 3\ntype 5\norder 4\n}\n");
    const std::string text = band.saved("");
    EXPECT_EQ(text.find("on_off"), 1u);
    EXPECT_NE(text.find("dbgain -7"), std::string::npos);
    EXPECT_NE(text.find("type 5"), std::string::npos);
    EXPECT_EQ(saved_after_round_trip(band, create_band, "44100 1024 b"), band.saved());
}

// Controls moved by messages block after block keep the output finite and bounded.
TEST(EqBand, StaysStableWhileControlsMove)
{
    RecordModule band(create_band, "44100 256 a", 256);
    band.load("type 3\norder 5\n}\n");
    for (int block = 0; block < 400; ++block)
    {
        band.feed(1, noise(256, 100 + block));
        band.setPosition(2, (block * 7) % 128);
        band.setPosition(4, (block * 13) % 128);
        band.setPosition(1, (block * 5) % 128);
        if (block % 50 == 0)
            band.setPosition(5, (block / 50) % 6);
        band.process(256);
        for (int n = 0; n < 256; ++n)
            ASSERT_TRUE(std::isfinite(band.out(1)[n]) && std::fabs(band.out(1)[n]) < 1e4f) << block;
    }
}
} // namespace
