/*
 * Runs three step sequencers (control voltage, single gate and dual gate) and checks which step
 * plays, when it starts and what each output holds. Order is read from the lamp reports sent to
 * the sink, timing from the frames of the output ports. Most tests use an external clock, so a
 * step has a fixed length and onsets can be given as exact frame numbers. A runner keeps its place
 * between play calls, so later expectations depend on how many frames ran before.
 */
#include "modules/sequencer/pattern_sequencer.h"

#include "sequencer_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
constexpr int pattern_sequencer_frames_per_step = 120; // external clock: a tick every two frames

class CvSequencer : public ::testing::Test
{
protected:
    CvSequencer() : seq(create_sequencer_cv) {}

    // Step k holds value 8k, so output 4 tells the steps apart.
    void distinctSteps()
    {
        // The values stay 8 apart up to 120, so each change of step is visible as a change of
        // voltage, from -1 V at step 0 to 0.875 V at step 15.
        for (int k = 0; k < 16; ++k)
            seq.setPosition(cv_values + k, 8 * k);
    }

    SequencerRunner seq;
};

TEST_F(CvSequencer, InternalClockPlaysASixteenthNotePerStepAtTheTempo)
{
    // The coarse position is one below the tempo: 119 means 120 beats per minute, a sixteenth of
    // 5512.5 frames.
    struct Case
    {
        int coarse;
        double frames_per_step;
    } cases[] = {{119, 15.0 * 44100 / 120}, {89, 15.0 * 44100 / 90}, {179, 15.0 * 44100 / 180}};
    for (const Case& c : cases)
    {
        SequencerRunner fresh(create_sequencer_cv);
        for (int k = 0; k < 16; ++k)
            fresh.setPosition(cv_values + k, 8 * k);
        fresh.setPosition(sequencer_tempo_coarse, c.coarse);
        fresh.start();
        const std::vector<float> cv = fresh.play(static_cast<int>(c.frames_per_step * 40), 4);
        std::vector<long> onsets;
        // A new step is recognised by a changed voltage, which works only because no two steps
        // share a value.
        for (size_t k = 1; k < cv.size(); ++k)
            if (cv[k] != cv[k - 1])
                onsets.push_back(static_cast<long>(k));
        ASSERT_GE(onsets.size(), 33u) << c.coarse;
        // Thirty-three onsets span 32 steps. Averaging over them removes the rounding of single
        // onsets to whole frames, so the bound can be 0.2 of a frame.
        const double average = static_cast<double>(onsets[32] - onsets[0]) / 32.0;
        EXPECT_NEAR(average, c.frames_per_step, 0.2) << c.coarse;
        // A step is 60 clock periods, each within one frame of its nominal length.
        const double period = 2.0 * 30.0 * 44100 / (240.0 * (c.coarse + 1));
        for (size_t k = 1; k < 33; ++k)
            EXPECT_NEAR(onsets[k] - onsets[k - 1], c.frames_per_step, 1.0 + period / 60.0) << c.coarse;
    }
    // Output 1 is the clock itself: 240 periods per beat.
    SequencerRunner plain(create_sequencer_cv);
    // This sequencer is never started, so the clock output runs while stopped. Half a second at
    // the default tempo is one beat, hence 240 rises.
    const std::vector<long> rises = SequencerRunner::rises(plain.play(22050, 1));
    EXPECT_EQ(rises.size(), 240u);
}

TEST_F(CvSequencer, FirstPassBeginsAtStepOneAndLaterPassesAtZero)
{
    seq.useExternalClock();
    seq.start();
    // The first pass has 15 steps and the second 16, so 31 steps cover exactly both.
    seq.play(pattern_sequencer_frames_per_step * 31, 4);
    EXPECT_EQ(seq.shownSteps(cv_lamps), joined({step_range(1, 15), step_range(0, 15)}));
}

TEST_F(CvSequencer, StepVoltageIsValueOver64MinusOne)
{
    seq.useExternalClock();
    const int values[] = {0, 64, 127, 32};
    // Values go to steps 1 to 4 because the first pass skips step 0. The expected voltages are -1,
    // 0, 0.984375 and -0.5.
    for (int k = 0; k < 4; ++k)
        seq.setPosition(cv_values + 1 + k, values[k]);
    seq.start();
    const std::vector<float> cv = seq.play(pattern_sequencer_frames_per_step * 4 + 4, 4);
    // Reads two frames after the onset, when the new step's voltage is on the output.
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(cv[pattern_sequencer_frames_per_step * k + 2], values[k] / 64.0f - 1.0f) << k;
    seq.stop();
    const std::vector<float> stopped = seq.play(pattern_sequencer_frames_per_step, 4);
    // A stopped sequencer gives 0 V, which differs from the -1 V of a step set to 0.
    EXPECT_EQ(stopped.back(), 0.0f);
}

TEST_F(CvSequencer, EachPlayModePlaysItsOrder)
{
    // Button 115 shortens the loop to steps 0 to 3. Backward starts at 14, one step in, just as
    // forward starts at 1. The pendulum plays both end steps twice, so its turn reads 3, 3 and 0,
    // 0.
    struct Case
    {
        int mode;
        int loop_button; // 0 leaves the whole pattern
        std::vector<int> expected;
    } cases[] = {
        {play_forward, 0, joined({step_range(1, 15), step_range(0, 15)})},
        {play_backward, 0, joined({step_range(14, 0), step_range(15, 0)})},
        {play_pendulum, 115, {1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2}},
        {play_forward, 115, {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}},
    };
    for (const Case& c : cases)
    {
        SequencerRunner fresh(create_sequencer_cv);
        fresh.useExternalClock();
        fresh.setPosition(sequencer_play_mode, c.mode);
        // Pressed before the start, the loop applies from the first pass. While running, it would
        // wait for the end of the pass.
        if (c.loop_button != 0)
            fresh.setPosition(c.loop_button, 1);
        fresh.sink.clear();
        fresh.start();
        fresh.play(pattern_sequencer_frames_per_step * static_cast<int>(c.expected.size()), 4);
        EXPECT_EQ(fresh.shownSteps(cv_lamps), c.expected) << c.mode;
    }
}

TEST_F(CvSequencer, RandomOrderRepeatsOneDrawPerPass)
{
    seq.useExternalClock();
    seq.setPosition(sequencer_play_mode, play_random_order);
    seq.setPosition(sequencer_loop_buttons + 7, 1);
    seq.start();
    // With a loop of eight, the first pass has seven steps and the next four have eight, 39 in
    // all.
    seq.play(pattern_sequencer_frames_per_step * (7 + 8 * 4), 4);
    const std::vector<int> steps = seq.shownSteps(cv_lamps);
    ASSERT_EQ(steps.size(), 7u + 8 * 4);
    for (int step : steps)
        EXPECT_TRUE(step >= 0 && step <= 7) << step;
    // After the shorter first pass, every pass plays the drawn order's first entry twice, then entries 1..6.
    const std::vector<int> pass(steps.begin() + 7, steps.begin() + 15);
    EXPECT_EQ(pass[0], pass[1]);
    // The draw is not known in advance, so the later passes are compared with the second one and
    // not with fixed numbers.
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(std::vector<int>(steps.begin() + 7 + 8 * k, steps.begin() + 15 + 8 * k), pass);

    // Asking for a new order draws again at the next pass, still within the loop.
    seq.setPosition(sequencer_new_random_order, 1);
    seq.sink.clear();
    // Only the range is checked after a new draw, since a random order may happen to equal the old
    // one.
    seq.play(pattern_sequencer_frames_per_step * 16, 4);
    for (int step : seq.shownSteps(cv_lamps))
        EXPECT_TRUE(step >= 0 && step <= 7) << step;
}

TEST_F(CvSequencer, RandomStepsPlaySeventeenStepsPerPass)
{
    seq.useExternalClock();
    seq.setPosition(sequencer_play_mode, play_random_steps);
    // Stopping after one pass makes its length countable, although 40 steps' worth of frames are
    // played.
    seq.setPosition(sequencer_once, 1);
    seq.start();
    seq.play(pattern_sequencer_frames_per_step * 40, 4);
    // The first run is thrown away because a first pass is shorter. The second start plays a full
    // pass, which is the one counted.
    seq.sink.clear();
    seq.start();
    seq.play(pattern_sequencer_frames_per_step * 40, 4);
    const std::vector<int> steps = seq.shownSteps(cv_lamps);
    EXPECT_EQ(steps.size(), 17u);
    std::map<int, int> seen;
    for (int step : steps)
    {
        EXPECT_TRUE(step >= 0 && step <= 15) << step;
        seen[step] += 1;
    }
    // Asks only for more than one distinct step, because random draws may repeat and need not
    // reach all sixteen.
    EXPECT_GT(seen.size(), 1u);
}

TEST_F(CvSequencer, OnceStopsAfterTheLastStepAndTheNextStartBeginsAtZero)
{
    seq.useExternalClock();
    seq.setPosition(sequencer_once, 1);
    seq.start();
    const std::vector<float> running = seq.play(pattern_sequencer_frames_per_step * 20, 2);
    EXPECT_EQ(seq.shownSteps(cv_lamps), step_range(1, 15));
    // Output 2 shows whether the sequencer runs, and here it has fallen by itself without a stop
    // message.
    EXPECT_EQ(running.back(), 0.0f);
    // This must be a fatal check, because back() on an empty list is undefined.
    ASSERT_FALSE(seq.sink.under(sequencer_play_pause).empty());
    EXPECT_EQ(seq.sink.under(sequencer_play_pause).back().integer, 0);
    seq.sink.clear();
    seq.start();
    seq.play(pattern_sequencer_frames_per_step * 3, 4);
    EXPECT_EQ(seq.shownSteps(cv_lamps), step_range(0, 2));
}

TEST_F(CvSequencer, StartAndStopTakeEffectAtTheNextRisingClockEdge)
{
    seq.useExternalClock();
    seq.play(3, 2); // the next rising edge is frame 4
    seq.start();
    const std::vector<float> run = seq.play(4, 2);
    EXPECT_EQ(run, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f}));
    // An even number of frames keeps the phase: 107 have now passed, so the stop also arrives in a
    // low frame and acts one frame later, at 108.
    seq.play(100, 2);
    seq.stop();
    EXPECT_EQ(seq.play(4, 2), (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));

    // A start pulse on input 2 that falls before the next edge still starts, and the fall is not seen.
    ASSERT_EQ(seq.elapsed % 2, 1); // the clock is low in the next frame
    seq.startLevel = 1.0f;
    seq.play(1, 2);
    seq.startLevel = 0.0f;
    const std::vector<float> pulsed = seq.play(6, 2);
    EXPECT_EQ(pulsed.back(), 1.0f);
    EXPECT_EQ(seq.play(200, 2).back(), 1.0f);
}

TEST_F(CvSequencer, StopMessageResetsInTheNextFrameOnlyForOne)
{
    seq.useExternalClock();
    seq.start();
    seq.play(500, 4);
    // A position of 0.5 is not taken as a stop, and the run output stays high for another 200
    // frames.
    seq.setPosition(sequencer_stop, 0.5f);
    EXPECT_EQ(seq.play(200, 2).back(), 1.0f);
    seq.setPosition(sequencer_stop, 1);
    const std::vector<float> reset = seq.play(4, 3);
    // Output 3 carries the reset as a pulse of exactly one frame.
    EXPECT_EQ(reset[0], 1.0f);
    EXPECT_EQ(reset[1], 0.0f);
    EXPECT_EQ(seq.play(4, 2).back(), 0.0f);
}

TEST_F(CvSequencer, ResetInputWorksWhileStopped)
{
    // No start is sent, so the pulse must pass to output 3 without a running pattern, and output 2
    // must stay low.
    seq.resetAt = 10;
    const std::vector<float> reset = seq.play(20, 3);
    EXPECT_EQ(SequencerRunner::rises(reset), std::vector<long>{10});
    EXPECT_EQ(std::count(reset.begin(), reset.end(), 1.0f), 1);
    EXPECT_EQ(seq.output(2, 20), std::vector<float>(20, 0.0f));
}

TEST_F(CvSequencer, LoopButtonWhileRunningWaitsForThePassEnd)
{
    seq.useExternalClock();
    seq.start();
    seq.play(pattern_sequencer_frames_per_step * 3, 4); // steps 1, 2, 3
    seq.setPosition(sequencer_loop_buttons + 5, 1);
    // The first twelve steps finish the old pass, 4 to 15, and the next twelve are two passes of
    // the new loop, 0 to 5.
    seq.play(pattern_sequencer_frames_per_step * 12 + pattern_sequencer_frames_per_step * 12, 4);
    EXPECT_EQ(seq.shownSteps(cv_lamps), joined({step_range(1, 15), step_range(0, 5), step_range(0, 5)}));
}

TEST_F(CvSequencer, SmoothGlidesTowardTheNextStepInStorageOrder)
{
    seq.useExternalClock();
    distinctSteps();
    seq.setPosition(sequencer_loop_buttons + 7, 1);
    seq.setPosition(cv_smooth, 1);
    // One nominal step at 120 beats per minute is 5512 frames: longer than the external step, so follow the
    // glide's direction.
    seq.start();
    // Steps 1 to 6 take 720 frames, so step 7 begins at frame 720 and glides for the remaining
    // 100.
    const std::vector<float> cv = seq.play(pattern_sequencer_frames_per_step * 6 + 100, 4);
    const float at_onset_of_7 = cv[pattern_sequencer_frames_per_step * 6 + 2];
    EXPECT_NEAR(at_onset_of_7, 7 * 8 / 64.0f - 1.0f, 0.01f);
    // Step 7 is the loop's last, so step 0 plays next. Step 8 holds 0 V and step 0 holds -1 V
    // against the present -0.125 V, so a rise shows that the glide aims at the stored neighbour.
    EXPECT_GT(cv.back(), at_onset_of_7); // toward step 8's value, not step 0's
}

TEST_F(CvSequencer, ATempoOfZeroOrBelowDividesByNothing)
{
    // Coarse -1 with fine 0 gives a tempo of exactly zero, the case where a clock period would be
    // a division by zero. The -50 below makes it negative.
    seq.setPosition(sequencer_tempo_coarse, -1);
    seq.setPosition(sequencer_tempo_fine, 0);
    seq.start();
    for (float sample : seq.play(2048, 1))
        EXPECT_TRUE(sample == 0.0f || sample == 1.0f);
    seq.setPosition(sequencer_tempo_coarse, -50);
    const std::vector<float> cv = seq.play(2048, 4);
    for (float sample : cv)
        EXPECT_TRUE(std::isfinite(sample));
}

TEST_F(CvSequencer, PatternIndexesFromMessagesStayInTheSlots)
{
    // The values lie below the range, inside it, just above it and far above it. Each must read
    // back within 0 to 32.
    for (int pattern : {-5, 31, 40, 1 << 30})
    {
        seq.setPosition(sequencer_pattern, pattern);
        t_message answer{};
        ASSERT_TRUE(seq.get(sequencer_pattern, answer));
        EXPECT_GE(answer.value.integer, 0);
        EXPECT_LE(answer.value.integer, 32);
        // Writes through the index just set: one left out of range would reach outside the pattern
        // storage.
        seq.setPosition(cv_values + 3, 99); // edits the shown slot
    }
    seq.start();
    seq.play(2048, 4);
}

TEST_F(CvSequencer, SwingReadsBackThroughItsFloatFactor)
{
    for (int swing = 0; swing <= 127; ++swing)
    {
        seq.setPosition(sequencer_swing, swing);
        t_message answer{};
        ASSERT_TRUE(seq.get(sequencer_swing, answer));
        // Eight positions lose one when the factor is turned back into a whole number. They form
        // two chains of doublings, 9 to 72 and 13 to 104, because doubling a float changes only
        // its exponent and keeps the same rounding error.
        const bool one_lower = swing == 9 || swing == 13 || swing == 18 || swing == 26 || swing == 36 ||
                               swing == 52 || swing == 72 || swing == 104;
        EXPECT_EQ(answer.value.integer, one_lower ? swing - 1 : swing) << swing;
    }
}

TEST(SingleGateSequencer, SwingDelaysOddStepsByHalfAStepAndGatesJoin)
{
    SequencerRunner seq(create_sequencer_sg);
    seq.useExternalClock();
    for (int k = 0; k < 16; ++k)
        seq.setPosition(sg_gates + k, k < 4 ? 1 : 0);
    seq.setPosition(sequencer_swing, 127);
    seq.start();
    const std::vector<float> gate = seq.play(pattern_sequencer_frames_per_step * 16, 4);
    // Step 1 starts 30 ticks in; its gate ends in the tick where step 2's begins, so the two join without a
    // low frame. Step 3, odd again, starts 30 ticks in; step 0 of the next pass at frame 1800.
    EXPECT_EQ(SequencerRunner::rises(gate), (std::vector<long>{30 * 2, pattern_sequencer_frames_per_step * 2 + 30 * 2, 1800}));
    EXPECT_EQ(std::vector<float>(gate.begin() + 60, gate.begin() + 180), std::vector<float>(120, 1.0f));
    EXPECT_EQ(gate[180], 0.0f);
    // Step 3's gate starts 30 ticks late and lasts 30, so it fills its step to the last frame.
    // Step 4 has no gate, so the output drops right there.
    EXPECT_EQ(gate[pattern_sequencer_frames_per_step * 3 - 1], 1.0f);
    EXPECT_EQ(gate[pattern_sequencer_frames_per_step * 3], 0.0f);
}

TEST(SingleGateSequencer, GateLastsHalfAStepWithoutSwing)
{
    SequencerRunner seq(create_sequencer_sg);
    seq.useExternalClock();
    seq.setPosition(sg_gates + 2, 1);
    seq.start();
    const std::vector<float> gate = seq.play(pattern_sequencer_frames_per_step * 4, 4);
    const std::vector<long> rises = SequencerRunner::rises(gate);
    ASSERT_EQ(rises.size(), 1u);
    EXPECT_EQ(rises[0], pattern_sequencer_frames_per_step * 1);
    long high = std::count(gate.begin(), gate.end(), 1.0f);
    // Half a step is 30 ticks or 60 frames, with two frames allowed for the tick in which the gate
    // ends.
    EXPECT_NEAR(high, 30 * 2, 2);
}

TEST(SingleGateSequencer, ClockSourceTwoHoldsTheClock)
{
    SequencerRunner seq(create_sequencer_sg);
    seq.externalClock = true;
    // For this type position 2 selects no clock at all: the external pulses are ignored, and the
    // start never finds the edge it waits for.
    seq.setPosition(sequencer_clock_source, 2);
    seq.start();
    EXPECT_EQ(seq.play(400, 2), std::vector<float>(400, 0.0f));

    SequencerRunner cv(create_sequencer_cv);
    cv.externalClock = true;
    cv.setPosition(sequencer_clock_source, 2);
    cv.start();
    EXPECT_EQ(cv.play(4, 2).back(), 1.0f); // the CV type takes 2 as external
}

TEST(DualGateSequencer, ShiftsMoveEachGatesOnsetAndALateOneNeverSounds)
{
    SequencerRunner again(create_sequencer_dg);
    again.useExternalClock();
    again.setPosition(dg_first_gates + 2, 1);
    again.setPosition(dg_second_gates + 2, 1);
    again.setPosition(dg_second_shifts + 2, 64);
    again.setPosition(dg_first_gates + 3, 1);
    again.setPosition(dg_first_shifts + 3, 127);
    // Step 3 is odd: its first gate's onset is int(59.53 + 30) = 89, a tick the step never reaches.
    again.setPosition(sequencer_swing, 127);
    again.start();
    const std::vector<float> gate1 = again.play(pattern_sequencer_frames_per_step * 4, 4);
    // Step 2's first gate has no shift and rises with its step at frame 120. Step 3's shift of 127
    // is worth 127 x 60 / 128 = 59.53 ticks, which together with the swing puts it past the step's
    // last tick, 59.
    EXPECT_EQ(SequencerRunner::rises(gate1), std::vector<long>{pattern_sequencer_frames_per_step * 1});
    t_message answer{};
    ASSERT_TRUE(again.get(dg_second_shifts + 2, answer));
    EXPECT_EQ(answer.value.integer, 64);
}

TEST(DualGateSequencer, SecondGateStartsAtItsShift)
{
    SequencerRunner seq(create_sequencer_dg);
    seq.useExternalClock();
    seq.setPosition(dg_second_gates + 2, 1);
    seq.setPosition(dg_second_shifts + 2, 64);
    seq.start();
    const std::vector<float> gate2 = seq.play(pattern_sequencer_frames_per_step * 4, 5);
    // Shift 64 is 64 x 60 / 128 = 30 ticks, so the second gate rises 60 frames after the step's
    // start at 120. The first gate is off, so output 5 does not depend on it.
    EXPECT_EQ(SequencerRunner::rises(gate2), std::vector<long>{pattern_sequencer_frames_per_step * 1 + 30 * 2});
}
} // namespace
