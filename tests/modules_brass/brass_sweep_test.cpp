/*
 * Pushes a brass module to the ends of its parameter ranges and to extreme sample rates, then
 * reads its state to see that the delay taps still fall inside the delay lines. The sweep gives
 * one set of retuned tables to a fresh harness for each parameter value, so no setting carries
 * over. The rate test lets settings pile up on one harness per rate.
 */
#include "brass_harness.h"

#include "modular/records/parameter_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A failed ASSERT leaves only this helper, and the calling test goes on. Where a tap is checked
// with + 1, the sample after it must fit too.
void expect_taps_inside(const t_brass* b, int id, float value)
{
    for (int n = 0; n < brass_notes; ++n)
    {
        ASSERT_GE(b->tables.note_delay[n], 0) << id << " " << value;
        ASSERT_LE(b->tables.note_delay[n], brass_longest_delay) << id << " " << value;
        ASSERT_LE(b->tables.reg_delay[n], brass_longest_delay) << id << " " << value;
        ASSERT_LE(b->tables.bore.emb_delay[3] + 1, brass_line_size - 1) << id << " " << value;
    }
    ASSERT_LE(b->Da + 1, brass_line_size - 1) << id << " " << value;
    ASSERT_LE(b->prev_Da + 1, brass_line_size - 1) << id << " " << value;
    ASSERT_LE(b->Dm, brass_line_size - 1) << id << " " << value;
    ASSERT_LE(b->lip_delay_glide.current + 1, brass_line_size - 1) << id << " " << value;
}

// Denormal floats have an exponent of 0 and a mantissa that is not.
bool denormal(float x)
{
    // NaN compares false against the bound, so callers need a separate isfinite check.
    return x != 0.0f && std::fabs(x) < 1.17549435e-38f;
}
} // namespace

// Every scalar parameter at its bottom, its middle and its top, on a retuned instrument whose notes have
// real bore delays: the outputs stay finite and the taps inside the lines.
TEST(BrassSweep, EveryParameterAcrossItsRangeKeepsTheOutputFiniteAndTheTapsInside)
{
    t_brass_tables retuned{};
    {
        BrassHarness prototype;
        prototype.set(brass_strong_reed, 0.0f);
        prototype.set(brass_tune_instrument, 1.0f);
        ASSERT_TRUE(brass_finish_retuning(prototype.record()));
        prototype.run(prototype.block());
        retuned = prototype.state()->tables;
    }
    BrassHarness probe;
    const std::vector<BrassScalar> list = brass_scalars(probe.record());
    // Pins the count: an empty list would pass the loop unnoticed, and a new scalar parameter
    // changes this number.
    ASSERT_EQ(list.size(), 87u);
    for (const BrassScalar& s : list)
        for (float value : {s.min, 0.5f * (s.min + s.max), s.max})
        {
            BrassHarness h("44100 128 sweep", 128);
            h.state()->tables = retuned;
            h.set(s.id, value);
            std::vector<float> out, fund;
            h.noteOn(45, 1.0f);
            h.hold(vibrato_in, 0.5f);
            h.hold(wheel_in, 0.7f);
            h.hold(breath_in, 0.8f);
            h.hold(bend_in, 0.3f);
            // The four runs append to out, so a failing index tells the phase: below 2048 the
            // first note, below 3072 the upward one, below 4096 the leap down, then the release.
            h.run(2048, &out, &fund);
            h.noteOn(80, 0.3f); // legato upward, then a leap down
            h.run(1024, &out, &fund);
            h.noteOn(50, 0.6f);
            h.input(gate_in)[0] = 0.0f;
            h.run(1024, &out, &fund);
            h.noteOff();
            h.run(1024, &out, &fund);
            expect_taps_inside(h.state(), s.id, value);
            for (size_t i = 0; i < out.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(out[i]) && std::isfinite(fund[i]))
                    << s.id << " " << value << " at " << i;
                ASSERT_FALSE(denormal(out[i]) || denormal(fund[i])) << s.id << " " << value << " at " << i;
            }
        }
}

TEST(BrassSweep, ExtremeRatesAndCorrectionsKeepTheTapsInside)
{
    for (const char* line : {"4000 64 low", "192000 64 high", "768000 64 top"})
    {
        BrassHarness h(line);
        for (float f : {0.0f, 1.0f, 4000.0f})
        {
            h.set(brass_reed_frequency, f);
            for (float phase : {0.0f, 360.0f})
            {
                h.set(brass_reed_phase_lag, phase);
                for (float mode : {0.0f, 1.0f})
                    h.set(brass_mode, mode);
                // No block runs between the sets and this check, so it judges the taps as the sets
                // leave them, with mode at 1.
                expect_taps_inside(h.state(), brass_reed_frequency, f);
            }
        }
        // A correction that grew with each switch to 1 and had no bound would push a tap out
        // within these 10000 rounds.
        for (int k = 0; k < 10000; ++k)
        {
            h.set(brass_length_correction_plus, 1.0f);
            h.set(brass_length_correction_plus, 0.0f);
        }
        expect_taps_inside(h.state(), brass_length_correction_plus, 1.0f);
        // The note plays with what the loops left: frequency 4000, phase lag 360 and mode 1.
        h.noteOn(60, 1.0f);
        std::vector<float> out;
        h.run(4096, &out);
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x)) << line;
    }
}
