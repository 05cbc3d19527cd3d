/*
 * Plays a step sequencer with pitch, gate, velocity, slide and offset per step, and checks its
 * outputs frame by frame. Tests set steps by message, start the runner on an external clock and
 * read the ports of the same run. The first pass begins at step 1, so parameters meant to sound at
 * frame 0 are set on index 1 and those for frame 120 on index 2.
 */
#include "modules/sequencer/multi_sequencer.h"

#include "sequencer_runner.h"

#include <gtest/gtest.h>

namespace
{
// A step is 60 clock ticks and a tick two frames, so half a step, or 30 ticks, is 60 frames.
constexpr int frames_per_step = 120;

int answer(const RecordModule& seq, int id)
{
    t_message message{};
    EXPECT_TRUE(seq.get(id, message)) << id;
    return message.value.integer;
}

// Packs note and fine into seven bits each, with display above them: (60, 70, 1) gives 60 + 8960 +
// 16384 = 25404.
int pitch_word(int note, int fine, int display)
{
    return note + 128 * fine + 16384 * display;
}

TEST(MultiSequencer, PitchIsOneVoltPerOctaveFromNote60WithFineInCents)
{
    struct Case
    {
        int note;
        int fine;
        float volts;
    } cases[] = {{72, 63, 1.0f}, {60, 0, -0.0525f}, {60, 127, 0.0533333f}, {48, 63, -1.0f}};
    // Fine 63 is the centre and one unit is a cent, so fine 0 gives -63 / 1200 = -0.0525 V and
    // fine 127 gives 64 / 1200 = 0.0533 V.
    for (const Case& c : cases)
    {
        SequencerRunner seq(create_multi_sequencer);
        seq.useExternalClock();
        seq.setPosition(multi_pitches + 1, pitch_word(c.note, c.fine, 0));
        seq.setPosition(multi_gates + 1, 1);
        seq.setPosition(multi_velocities + 1, 100);
        seq.start();
        const std::vector<float> pitch = seq.play(10, 5);
        EXPECT_NEAR(pitch[2], c.volts, 2e-6f) << c.note << " " << c.fine;
        EXPECT_NEAR(seq.output(6, 10)[2], 100.0f / 127.0f, 1e-6f);
        EXPECT_EQ(seq.output(4, 10)[2], 1.0f);
    }
}

TEST(MultiSequencer, StepParametersReadBackAsSet)
{
    SequencerRunner seq(create_multi_sequencer);
    const int word = pitch_word(60, 70, 1);
    seq.setPosition(multi_pitches + 3, word);
    EXPECT_EQ(answer(seq, multi_pitches + 3), word);
    seq.setPosition(multi_offsets + 3, 64);
    EXPECT_EQ(answer(seq, multi_offsets + 3), 64);
    seq.setPosition(multi_velocities + 3, 99);
    EXPECT_EQ(answer(seq, multi_velocities + 3), 99);
    EXPECT_EQ(answer(seq, multi_velocities + 4), 99); // the creation velocity
    seq.setPosition(multi_slides + 3, 1);
    EXPECT_EQ(answer(seq, multi_slides + 3), 1);
}

TEST(MultiSequencer, OffsetDelaysTheOnsetAndSwingCanPushItOutOfTheStep)
{
    SequencerRunner seq(create_multi_sequencer);
    seq.useExternalClock();
    seq.setPosition(multi_gates + 2, 1);
    seq.setPosition(multi_offsets + 2, 64); // 30 ticks into step 2 (even: no swing)
    seq.setPosition(multi_gates + 3, 1);
    seq.setPosition(multi_offsets + 3, 64); // odd: 30 + 30 = tick 60, never reached
    seq.setPosition(sequencer_swing, 127);
    seq.start();
    const std::vector<float> gate = seq.play(frames_per_step * 4, 4);
    // Step 2 starts at frame 120 and its offset adds 60 frames, so the only rise is at 180.
    EXPECT_EQ(SequencerRunner::rises(gate), std::vector<long>{frames_per_step * 1 + 30 * 2});
}

TEST(MultiSequencer, ASlidNoteJoinsTheNextOnsetWithoutALowFrame)
{
    SequencerRunner seq(create_multi_sequencer);
    seq.useExternalClock();
    for (int step : {1, 2})
        seq.setPosition(multi_gates + step, 1);
    seq.setPosition(multi_slides + 1, 1);
    seq.setPosition(multi_pitches + 2, pitch_word(67, 63, 0));
    seq.start();
    const std::vector<float> gate = seq.play(frames_per_step * 3, 4);
    EXPECT_EQ(SequencerRunner::rises(gate), std::vector<long>{0});
    // The slid note holds through its whole step and into step 2, whose own gate lasts 30 ticks:
    // 120 + 60 = 180 frames without a gap.
    EXPECT_EQ(std::vector<float>(gate.begin(), gate.begin() + frames_per_step + 60),
              std::vector<float>(frames_per_step + 60, 1.0f));
    EXPECT_EQ(gate[frames_per_step + 62], 0.0f);
    EXPECT_EQ(seq.output(7, frames_per_step * 3)[10], 1.0f);
    EXPECT_NEAR(seq.output(5, frames_per_step * 3)[frames_per_step + 2], 7.0f / 12.0f, 1e-5f);
}

TEST(MultiSequencer, StoppedOutputsAreSilent)
{
    SequencerRunner seq(create_multi_sequencer);
    seq.useExternalClock();
    seq.setPosition(multi_gates + 1, 1);
    seq.start();
    seq.play(20, 4);
    seq.stop();
    // A few frames are played because the stop waits for a rising clock edge. Only the last one is
    // checked.
    seq.play(4, 4);
    for (int port : {2, 4, 5, 6, 7})
        EXPECT_EQ(seq.output(port, 4)[3], 0.0f) << port;
}

TEST(MultiSequencer, GateButtonsShowInvertedWhileTheirStepPlays)
{
    SequencerRunner seq(create_multi_sequencer);
    seq.useExternalClock();
    seq.setPosition(multi_gates + 1, 1);
    // Setting up may already have produced reports, so the list is emptied to leave those of the
    // playing steps.
    seq.sink.clear();
    seq.start();
    seq.play(frames_per_step * 2, 4);
    std::vector<int> shown;
    for (const RecordedReport& report : seq.sink.under(multi_gates + 1))
        shown.push_back(report.integer);
    // Gate 1 is on, so it shows 0 while its step plays and then 1 again. Gate 2 is off and does
    // the reverse.
    EXPECT_EQ(shown, (std::vector<int>{0, 1}));
    std::vector<int> other;
    for (const RecordedReport& report : seq.sink.under(multi_gates + 2))
        other.push_back(report.integer);
    EXPECT_EQ(other, (std::vector<int>{1, 0}));
}
} // namespace
