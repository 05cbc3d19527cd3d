/*
 * Drives the brass module's tuning run through the test harness and checks its states from start
 * to end. A gate puts the run in state 'r', a found flow offset moves it on to 's', and its end
 * brings back 'n'. The first two tests let the module reach those states by playing; the next two
 * write a late state straight into the record and run one sample, so that a single transition is
 * seen alone. The last test plays no note and checks which notes become marked as untuned.
 */
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The voiced, retuned instrument of the playing tests, with the tuning procedure switched on.
void prepare(BrassHarness& h)
{
    // A fatal assertion leaves this helper but not the test that called it: after a failure here
    // the tuning switch stays unset and the test goes on.
    ASSERT_TRUE(voice_and_retune(h));
    h.set(brass_tuning_switch, 1.0f);
}
} // namespace

TEST(BrassTuning, ARunStartsAtTheNotesReferenceBreath)
{
    BrassHarness h;
    prepare(h);
    h.noteOn(60, 0.8f);
    h.run(h.block());
    const t_brass* b = h.state();
    EXPECT_EQ(b->tuning_state, 'r');
    EXPECT_EQ(b->U_a, 0.0);
    EXPECT_EQ(b->zeta, b->note_zeta[60]);
    EXPECT_NEAR(b->envelope_target, 0.75, 1e-6);
    EXPECT_GT(b->breath_gamma, 0.0);
    EXPECT_EQ(b->searched, brass_moves_U_a);
    EXPECT_EQ(b->glide_moves, brass_moves_zeta);
    EXPECT_EQ(brass_tuned_row(b), b->reed_baU[60].velocity);
    EXPECT_EQ(b->note_sounding, 1);
    EXPECT_EQ(b->noise_level, 0.0);
}

TEST(BrassTuning, TheFlowOffsetIsFoundThenTheBreathRises)
{
    BrassHarness h;
    prepare(h);
    h.noteOn(60, 0.8f);
    h.run(h.block());
    t_brass* b = h.state();
    int blocks = 0;
    // Integer division gives 44100 * 6 / 64 = 4134 blocks, so a search that does not settle fails
    // the assertion below instead of looping on.
    while (b->tuning_state == 'r' && blocks < 44100 * 6 / 64)
    {
        h.run(h.block());
        ++blocks;
    }
    ASSERT_EQ(b->tuning_state, 's');
    // Stored when the pitch was in tune, and the search moves on to zeta.
    EXPECT_FLOAT_EQ(b->baU_pitch[60], static_cast<float>(b->U_a));
    EXPECT_NE(b->U_a, 0.0);
    EXPECT_EQ(b->searched, brass_moves_zeta);
    EXPECT_EQ(brass_tuned_row(b), b->zeta_tuning[60].velocity);
    EXPECT_EQ(b->zeta_glide_mode, 'm');
    // One velocity step of 1/127 above the reference breath 0.75, about 0.7579.
    EXPECT_NEAR(b->envelope_target, 0.75 + 1.0 / 127.0, 1e-9);
    // A gate-off ends the run.
    h.noteOff();
    h.run(h.block());
    EXPECT_EQ(b->tuning_state, 'n');
}

TEST(BrassTuning, WhenTheNoteStopsTheBreathRangeAndReferenceAreStored)
{
    // With blocks of one sample, a state written by hand is seen after exactly one step of the
    // run.
    BrassHarness h("44100 1 one", 1);
    prepare(h);
    h.noteOn(60, 0.8f);
    h.run(1);
    t_brass* b = h.state();
    b->tuning_state = 't';
    b->loud = 0;
    b->breath_gamma = 0.5;
    b->zeta = 0.4;
    b->baU_pitch[60] = 0.25f;
    h.run(1);
    const double gmin = 0.5 - (1.1 - 0.5) * 0.016;
    EXPECT_NEAR(b->gamma_min[60], gmin, 1e-6);
    // Here gmin = 0.5 - 0.6 * 0.016 = 0.4904, so j = floor(127 * 0.2596 / 0.6096) = floor(54.08) =
    // 54.
    const int j = static_cast<int>(std::floor(127.0 * (0.75 - gmin) / (1.1 - gmin)));
    EXPECT_EQ(b->vel_ref_tuning[60], j);
    EXPECT_EQ(b->reed_baU[60][j], 0.25);
    EXPECT_EQ(b->zeta_tuning[60][j], b->note_zeta[60]);
    EXPECT_EQ(b->zeta_tuning[60][0], 0.4);
    EXPECT_EQ(b->zeta_tuning[60][1], 0.4);
    EXPECT_EQ(b->tuning_state, 'u');
    EXPECT_EQ(b->envelope_state, 'Z');
}

TEST(BrassTuning, TheLastVelocityEndsTheRunAndMarksTheNoteTuned)
{
    BrassHarness h("44100 1 one", 1);
    prepare(h);
    h.noteOn(60, 0.8f);
    h.run(1);
    t_brass* b = h.state();
    RecordingReportSink sink;
    h.record()->sink = &sink;
    b->tuning_state = 'x';
    b->velocity_index = 0;
    b->pitch_verdict = '{';
    b->U_a = 0.5;
    // In this array 1 stands for a note still to be tuned, so it is set first to let the clearing
    // show.
    b->tuning_done[60] = 1;
    h.run(1);
    EXPECT_EQ(b->reed_baU[60][0], 0.5);
    EXPECT_EQ(b->tuning_state, 'n');
    EXPECT_EQ(b->tuning_done[60], 0);
    EXPECT_EQ(brass_int(b, brass_tuning_done_led), 0);
    const std::vector<int> ids = sink.ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), brass_tuning_done_led), ids.end());
    // The sink is destroyed before the harness, so the record must let go of it here.
    h.record()->sink = nullptr;
}

TEST(BrassTuning, TuningResetAndSoundChangesMarkNotesUntuned)
{
    BrassHarness h;
    t_brass* b = h.state();
    std::fill(b->tuning_done, b->tuning_done + brass_notes, 0);
    h.set(brass_tuning_reset, 1.0f);
    EXPECT_EQ(std::count(b->tuning_done, b->tuning_done + brass_notes, 1), brass_notes);
    std::fill(b->tuning_done, b->tuning_done + brass_notes, 0);
    h.set(brass_overblow_note, 100.0f); // marks from the current note up
    EXPECT_EQ(b->tuning_done[59], 0);
    EXPECT_EQ(b->tuning_done[60], 1);
    EXPECT_EQ(b->tuning_done[127], 1);
}
