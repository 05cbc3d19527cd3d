#include "brass_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
t_brass_inputs default_inputs(double fs)
{
    BrassHarness h("44100 64 horn");
    t_brass_inputs in;
    brass_collect_inputs(h.state(), in);
    in.fs = fs;
    return in;
}

bool finite_note(const t_brass_bore& bore, int n)
{
    bool ok = std::isfinite(bore.ae[n]) && std::isfinite(bore.be[n]) && std::isfinite(bore.bore_length[n]);
    for (int k = 0; k < 6; ++k)
        ok = ok && std::isfinite(bore.ac[n][k]) && std::isfinite(bore.bc[n][k]) &&
             std::isfinite(bore.acD[n][k]) && std::isfinite(bore.bcD[n][k]);
    return ok;
}
} // namespace

TEST(BrassBore, WithoutAMouthpieceTheNotesAreQuarterWaves)
{
    const t_brass_inputs in = default_inputs(44100.0);
    t_brass_bore bore{};
    brass_compute_bore_geometry(in, bore);
    EXPECT_EQ(bore.cone_apex_distance, 1e10);
    EXPECT_EQ(bore.emb_p[0], 1.0);
    EXPECT_EQ(bore.emb_u[0], 1.0);
    for (int k = 1; k < 5; ++k)
        EXPECT_EQ(bore.emb_p[k] + bore.emb_u[k], 0.0);
    for (int n : {20, 68, 69, 100})
    {
        const double fn = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        const double quarter = 85.0 / fn * (n >= 69 ? 3.0 : 1.0);
        EXPECT_NEAR(bore.bore_length[n], quarter, 1e-9 * quarter) << n;
        // Below the overblow note both delays are one; above, the register path is about a third.
        if (n < 69)
            EXPECT_EQ(bore.register_delay[n], bore.bore_delay[n]);
        else
            EXPECT_NEAR(bore.register_delay[n], bore.bore_delay[n] / 3.0, 1.0);
        // The two-way travel time, less the delay of the loss filter.
        const double travel = quarter * 44100.0 / 170.0;
        EXPECT_LE(bore.bore_delay[n], travel + 1.0) << n;
        EXPECT_GT(bore.bore_delay[n], 0.9 * travel) << n;
        EXPECT_NEAR(bore.be[n], 1.0 - bore.ae[n], 1e-15);
    }
}

TEST(BrassBore, DelaysStayInsideTheLinesAtEveryRate)
{
    for (double fs : {4000.0, 44100.0, 96000.0, 192000.0, 768000.0})
    {
        t_brass_inputs in = default_inputs(fs);
        t_brass_bore bore{};
        brass_compute_bore_geometry(in, bore);
        for (int n = 0; n < brass_notes; ++n)
        {
            EXPECT_GE(bore.bore_delay[n], 1);
            EXPECT_LE(bore.bore_delay[n], 8186);
            EXPECT_LE(bore.register_delay[n], 8186);
            EXPECT_GE(bore.bore_length[n], 170.0 / fs * (1 - 1e-12));
            EXPECT_TRUE(finite_note(bore, n)) << fs << " " << n;
        }
        if (fs == 192000.0)
        {
            EXPECT_EQ(bore.bore_delay[0], 8186);
        }
        // A retuning that asks for a bore far too long keeps it within the lines too.
        brass_bore_response(in, bore, 1e6, 10);
        EXPECT_LE(bore.bore_delay[10], 8186);
        brass_bore_response(in, bore, -1.0, 11);
        EXPECT_GE(bore.bore_delay[11], 1);
    }
}

TEST(BrassBore, AClosedEndNegatesTheReflection)
{
    t_brass_inputs in = default_inputs(44100.0);
    t_brass_bore open{}, closed{};
    brass_compute_bore_geometry(in, open);
    in.end_sign = -1.0;
    brass_compute_bore_geometry(in, closed);
    for (int n : {30, 60, 90})
        for (int k = 0; k < 5; ++k)
        {
            EXPECT_DOUBLE_EQ(closed.bcD[n][k], -open.bcD[n][k]);
            EXPECT_DOUBLE_EQ(closed.acD[n][k], -open.acD[n][k]);
            EXPECT_DOUBLE_EQ(closed.bc[n][k], open.bc[n][k]);
        }
}

TEST(BrassBore, EveryGeometryGivesFiniteTables)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial)
    {
        t_brass_inputs in = default_inputs(trial % 2 ? 44100.0 : 96000.0);
        in.r0 = 0.001 + 0.049 * unit(random);
        in.gr = 0.1 + 9.9 * unit(random);
        in.l1 = trial % 5 == 0 ? 0.0 : 0.1 * unit(random);
        in.r1 = 0.001 + 0.049 * unit(random);
        in.rb = trial % 7 == 0 ? 0.0 : 0.05 * unit(random);
        in.g1 = 0.1 + 9.9 * unit(random);
        in.ka = unit(random);
        in.gz = 0.1 + 9.9 * unit(random);
        in.ap = unit(random);
        in.rr = 0.1 * unit(random);
        in.nob = static_cast<int>(127 * unit(random));
        in.tube_angle = trial % 3 == 0 ? 0.0 : 5.0 * unit(random) * 0.017453292519943278;
        in.embouchure_angle = trial % 4 == 0 ? 0.0 : 20.0 * unit(random) * 0.017453292519943278;
        in.end_sign = trial % 2 ? 1.0 : -1.0;
        in.radiation_switch = trial % 3 == 1 ? -1.0 : 1.0;
        in.localized = trial % 2;
        t_brass_bore bore{};
        brass_compute_bore_geometry(in, bore);
        ASSERT_TRUE(std::isfinite(bore.emb_y)) << trial;
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(std::isfinite(bore.emb_p[k]) && std::isfinite(bore.emb_u[k])) << trial;
        for (int n = 0; n < brass_notes; ++n)
        {
            ASSERT_TRUE(finite_note(bore, n)) << trial << " " << n;
            ASSERT_LE(bore.bore_delay[n], 8186);
        }
    }
}

TEST(BrassBore, StrongReedMapsNotesOntoThePistonTubes)
{
    BrassHarness h;
    t_brass* b = h.state();
    const t_brass_bore before = b->tables.bore;
    h.set(brass_tune_instrument, 1.0f);
    // Handed out to the work's runner at the next block's start.
    EXPECT_FALSE(brass_retuning_pending(h.record()));
    h.run(h.block());
    ASSERT_TRUE(brass_retuning_pending(h.record()));
    ASSERT_TRUE(brass_run_retuning(h.record()));
    EXPECT_FALSE(brass_run_retuning(h.record()));
    // Nothing changes until the block holding the frame the new tables are due at, half a second of the
    // record's samples after the request.
    const int due = 22050;
    h.run(due / h.block() * h.block() - h.block());
    EXPECT_EQ(b->note_corresp_table[60], 60);
    h.run(h.block());
    const int base = 35, pistons = 7;
    int mapped = 0;
    for (int n = 0; n < brass_notes; ++n)
    {
        const int m = b->note_corresp_table[n];
        ASSERT_GE(m, 0);
        ASSERT_LE(m, 127);
        if (n < 20 || n > 90)
            EXPECT_EQ(m, n);
        else if (m != n)
        {
            EXPECT_GT(m, base - pistons);
            EXPECT_LE(m, base);
            ++mapped;
        }
    }
    EXPECT_GT(mapped, 40);
    // Only the piston tubes were retuned; the synthesis delays stay as they were.
    EXPECT_NE(b->tables.bore.bore_length[base], before.bore_length[base]);
    EXPECT_EQ(b->tables.bore.bore_length[base + 1], before.bore_length[base + 1]);
    EXPECT_EQ(b->tables.note_delay[base], 0);
}

TEST(BrassBore, RetuningRunsOnAnotherThreadWhileTheInstrumentPlays)
{
    BrassHarness h;
    h.set(brass_strong_reed, 0.0f);
    h.noteOn(60, 0.8f);
    h.run(4410);
    h.set(brass_tune_instrument, 1.0f);
    h.run(h.block());
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            brass_run_retuning(h.record());
            done = true;
        });
    std::vector<float> out;
    int blocks = 0;
    while (!done && blocks < 100000)
    {
        h.run(h.block(), &out);
        ++blocks;
    }
    worker.join();
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
    // Taken at its frame, or at the first block after the work ended where that was later.
    h.run(22050);
    EXPECT_EQ(h.state()->job.load(), brass_job_idle);
    EXPECT_GT(h.state()->tables.note_delay[60], 40);
    EXPECT_EQ(h.state()->tube_D[60], h.state()->tables.note_delay[60]);
    // A request made while the work runs is kept and asked again once the result is taken.
    h.set(brass_tune_instrument, 0.0f);
    h.set(brass_tune_instrument, 1.0f);
    h.run(h.block());
    std::thread again([&] { brass_run_retuning(h.record()); });
    h.set(brass_tune_instrument, 0.0f);
    h.set(brass_tune_instrument, 1.0f);
    again.join();
    EXPECT_EQ(h.state()->waiting_count, 1);
    h.run(22050);
    EXPECT_EQ(h.state()->job.load(), brass_job_requested);
    EXPECT_EQ(h.state()->waiting_count, 0);
}

// The weak-reed retuning stretches the lowest bores past what the lines hold: their lengths grow as the
// retuning asks and only the delays stop at the longest the lines allow (8192 less the four taps behind).
TEST(BrassBore, TheLowestNotesRetuneToTheLongestDelay)
{
    BrassHarness h;
    ASSERT_TRUE(retune_for_weak_reed(h));
    const t_brass* b = h.state();
    const double longest = 8186.0 * 170.0 / 44100.0;
    for (int n = 0; n < 12; ++n)
    {
        EXPECT_EQ(b->tables.note_delay[n], 8186) << n;
        EXPECT_EQ(b->tube_D[n], 8186) << n;
        EXPECT_GT(b->tables.bore.bore_length[n], longest) << n;
    }
}

// Past about 400 m of cylinder the upper fitting point loses so much more than the lower one that s^2 < d^2:
// the fit then takes the root as 0, M = s/d just below 1, rather than no pole at all.
TEST(BrassBore, TheLossFitOfAnyBoreLengthFollowsTheTwoPointFit)
{
    const t_brass_inputs in = default_inputs(44100.0);
    const struct
    {
        double length;
        bool real_root;
    } cases[] = {{0.5, true}, {10.0, true}, {300.0, true}, {450.0, false}, {1000.0, false}, {1800.0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        t_brass_bore bore{};
        brass_compute_bore_geometry(in, bore);
        brass_bore_response(in, bore, c.length, 0);
        const double h = c.length, fs = 44100.0;
        const double w1 = 170.0 * 3.14159265358979 / h, w2 = 3.0 * w1;
        const double kl = -340.0 * h * (2.0 * in.gr / (6269.290230959164 * in.r0)) * 0.00029465727652959385;
        const double m1 = std::exp(std::sqrt(2.0 * w1) * kl), m2 = std::exp(std::sqrt(2.0 * w2) * kl);
        const double c1 = std::cos(w1 / fs), c2 = std::cos(w2 / fs);
        const double s = m1 * c1 - m2 * c2, d = m1 - m2;
        ASSERT_EQ(s * s >= d * d, c.real_root);
        const double sp = c.real_root ? s - std::sqrt(s * s - d * d) : s;
        const double pole = sp / d, gain = std::sqrt(2.0 * m1 * m2 * (c1 - c2) * sp) / d;
        // Without a mouthpiece the retuned cylinder is (1 - M z^-1) over (1 - M z^-1) with -L and +L at D.
        EXPECT_NEAR(bore.ac[0][1], pole, 1e-9);
        EXPECT_NEAR(bore.bc[0][1], -pole, 1e-9);
        EXPECT_NEAR(bore.bcD[0][0], -gain, 1e-7 * gain);
        EXPECT_NEAR(bore.acD[0][0], -gain, 1e-7 * gain);
        EXPECT_LT(pole, 1.0);
    }
}

// The weak-reed retuning of the created instrument, worked through its five passes from the bore and
// note-table formulas: the lowest bores run past 400 m, where the loss fit takes its nearest real pole.
TEST(BrassBore, TheLowestRetunedBoresHaveTheLengthsOfTheFivePasses)
{
    BrassHarness h;
    ASSERT_TRUE(retune_for_weak_reed(h));
    const double lengths[] = {1817.9441, 1336.8998, 1066.5272};
    for (int n = 0; n < 3; ++n)
    {
        EXPECT_NEAR(h.state()->tables.bore.bore_length[n], lengths[n], 1e-3) << n;
        EXPECT_EQ(h.state()->tables.note_delay[n], 8186) << n;
    }
}

TEST(BrassBore, FundamentalBandPassStaysStableForTheTopNotes)
{
    for (float width : {1.0f, 1.2f, 2.0f})
    {
        BrassHarness h("44100 64 horn");
        h.set(brass_pitch_tracking_bp_width, width);
        const t_brass* b = h.state();
        for (int n = 100; n < brass_notes; ++n)
        {
            const double* a = b->fundamental_bp_a[n];
            const double* c = b->fundamental_bp_b[n];
            std::vector<double> x(5, 0.0), y(5, 0.0);
            double late = 0.0;
            for (int t = 0; t < 20000; ++t)
            {
                const double in = t == 0 ? 1.0 : 0.0;
                double out = c[0] * in;
                for (int k = 1; k <= 4; ++k)
                    out += c[k] * x[k - 1] - a[k] * y[k - 1];
                x.insert(x.begin(), in);
                x.pop_back();
                y.insert(y.begin(), out);
                y.pop_back();
                if (t > 19000)
                    late = std::max(late, std::fabs(out));
            }
            EXPECT_LT(late, 1e-6) << width << " " << n;
        }
    }
}

// Values sent far beyond their ranges are kept as sent, but the bore is built from them held to the
// declared ranges: a note position of INT_MIN overflowed the radiation pitch, a feedback of -1e30 blew up
// the mouthpiece filter.
TEST(BrassBore, ValuesBeyondTheirRangesBuildTheBoreAtTheDeclaredEnds)
{
    const struct
    {
        int kind;
        int id;
        int position;
        float sent;
        double held;
    } cases[] = {
        {message_int, brass_overblow_note, INT_MIN, 0.0f, 0.0},
        {message_int, brass_overblow_note, INT_MAX, 0.0f, 127.0},
        {message_direct_value, brass_loss_embouchure_rad, 0, -1e30f, 0.0},
        {message_direct_value, brass_loss_embouchure_rad, 0, 1e30f, 1.0},
        {message_direct_value, brass_tube_radius, 0, 1e30f, 0.05},
        {message_direct_value, brass_embouchure_length, 0, -1e30f, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id) + " at " + std::to_string(c.position) + " " +
                     std::to_string(c.sent));
        BrassHarness h;
        h.set(brass_embouchure_length, 0.05f);
        h.set(brass_cup_radius, 0.02f);
        t_message message{};
        message.kind = c.kind;
        message.parameter_id = c.id;
        if (c.kind == message_int)
            message.value.integer = c.position;
        else
            message.value.real = c.sent;
        h.record()->set_parameter(h.record(), &message);
        if (c.kind == message_direct_value)
        {
            EXPECT_EQ(brass_value(h.state(), c.id), c.sent) << "the stored value is kept";
        }
        t_brass_inputs in;
        brass_collect_inputs(h.state(), in);
        in.radiation_switch = -1.0;
        const double used = c.id == brass_overblow_note         ? in.nob
                            : c.id == brass_loss_embouchure_rad ? in.ka
                            : c.id == brass_tube_radius         ? in.r0
                                                                : in.l1;
        EXPECT_NEAR(used, c.held, 1e-6);
        t_brass_bore bore{};
        brass_compute_bore_geometry(in, bore);
        EXPECT_TRUE(std::isfinite(bore.emb_y) && std::fabs(bore.emb_y) <= 1.0);
        for (int n = 0; n < brass_notes; ++n)
            ASSERT_TRUE(finite_note(bore, n)) << n;
    }
}
