/*
 * Drives a multi-segment envelope through editing its segment list, starting segments, running
 * them sample by sample under a gate, and changing times or levels while a segment is under way.
 * Many tests use run(), which reads the value between handleGate() and advance(), so element n
 * shows the state after n advances, and the envelope carries its state into the next call. A ramp
 * of N samples takes N steps and one more advance that sets the exact target and starts what
 * follows, which is why checks often look at both index N and N + 1.
 */
#include "modular/dsp/segment_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The owner's per-sample order: gate, read, advance.
std::vector<float> run(SegmentEnvelope& envelope, bool gate, int samples, float modulation = 0.0f)
{
    std::vector<float> out;
    for (int i = 0; i < samples; ++i)
    {
        envelope.handleGate(gate, modulation);
        out.push_back(envelope.current);
        envelope.advance(gate, modulation);
    }
    return out;
}

// Attack to 1 in 250 samples, decay to the sustain level 0.5 in 125, release to 0 in 250 (at 1000 Hz).
SegmentEnvelope adsr(int curve)
{
    SegmentEnvelope envelope(1000.0f);
    envelope.addSegment(1.0f, 0.25f, curve, false);
    envelope.addSegment(0.5f, 0.125f, curve, true);
    envelope.addSegment(0.0f, 0.25f, curve, false);
    return envelope;
}
} // namespace

TEST(SegmentEnvelopeList, AddRefusesNegativeTimesAndMarksOnlyTheFirstSustain)
{
    SegmentEnvelope envelope;
    EXPECT_EQ(envelope.addSegment(1.0f, -1.0f, 0, false), 0);
    // Every comparison with NaN is false, so a check for times below zero alone would let it
    // through.
    EXPECT_EQ(envelope.addSegment(1.0f, std::numeric_limits<float>::quiet_NaN(), 0, false), 0);
    EXPECT_EQ(envelope.segmentCount(), 0);
    EXPECT_EQ(envelope.addSegment(0.3f, 0.0f, 1, true), 1);
    // The second request for a sustain is still added, which the result 1 shows, but its mark is
    // dropped, so only one segment is the sustain.
    EXPECT_EQ(envelope.addSegment(0.6f, 0.5f, 0, true), 1);
    EXPECT_EQ(envelope.sustainIndex, 0);
    EXPECT_EQ(envelope.segmentAt(0)->sustain, 1);
    EXPECT_EQ(envelope.segmentAt(1)->sustain, 0);
    EXPECT_EQ(envelope.segmentAt(1)->levelModulationDepth, 0.0f);
    EXPECT_EQ(envelope.segmentAt(2), nullptr);
    EXPECT_EQ(envelope.segmentAt(-1), nullptr);
}

TEST(SegmentEnvelopeList, LoopOutsideTheListIsDropped)
{
    const struct
    {
        // The end is exclusive and may equal the count: 1, 3 is stored for three segments, while
        // 0, 4 is not. One bad bound drops both, so -2, 3 stores -1, -1.
        int start, end, storedStart, storedEnd;
    } cases[] = {{-1, -1, -1, -1}, {-2, 3, -1, -1}, {0, 4, -1, -1}, {1, 3, 1, 3}, {0, 2, 0, 2}};
    for (const auto& c : cases)
    {
        SegmentEnvelope envelope = adsr(0);
        envelope.setLoop(c.start, c.end);
        EXPECT_EQ(envelope.loopStart, c.storedStart) << c.start << "," << c.end;
        EXPECT_EQ(envelope.loopEnd, c.storedEnd) << c.start << "," << c.end;
    }
}

TEST(SegmentEnvelopeList, RemovingFixesTheSustainIndex)
{
    SegmentEnvelope envelope = adsr(0);
    EXPECT_EQ(envelope.removeSegment(3), 0);
    EXPECT_EQ(envelope.removeSegment(-1), 0);
    // Removing behind the sustain leaves its index at 1, removing in front of it shifts it to 0,
    // and removing the sustain itself leaves -1, meaning none.
    EXPECT_EQ(envelope.removeSegment(2), 1);
    EXPECT_EQ(envelope.sustainIndex, 1);
    EXPECT_EQ(envelope.removeSegment(0), 1);
    EXPECT_EQ(envelope.sustainIndex, 0);
    EXPECT_EQ(envelope.segmentAt(0)->level, 0.5f);
    EXPECT_EQ(envelope.removeSegment(0), 1);
    EXPECT_EQ(envelope.sustainIndex, -1);
    EXPECT_EQ(envelope.segmentCount(), 0);
}

TEST(SegmentEnvelopeList, SelectingMovesTheSustainMark)
{
    SegmentEnvelope envelope = adsr(0);
    envelope.selectSegment(2);
    EXPECT_EQ(envelope.sustainIndex, 2);
    EXPECT_EQ(envelope.segmentAt(1)->sustain, 0);
    EXPECT_EQ(envelope.segmentAt(2)->sustain, 1);
    envelope.selectSegment(3);
    EXPECT_EQ(envelope.sustainIndex, 2);
    EXPECT_EQ(envelope.segmentAt(2)->sustain, 1);
    envelope.selectSegment(-1);
    EXPECT_EQ(envelope.sustainIndex, -1);
    EXPECT_EQ(envelope.segmentAt(2)->sustain, 0);
}

TEST(SegmentEnvelopeList, SettersIgnoreIndicesOutsideTheList)
{
    SegmentEnvelope envelope = adsr(0);
    for (int index : {-1, 3, 1000})
    {
        envelope.setSegmentCurve(index, 1);
        envelope.setSegmentTime(index, 9.0f);
        envelope.setSegmentLevel(index, 9.0f);
        envelope.setSegmentTimeModulation(index, 9.0f);
        envelope.setSegmentLevelModulation(index, 9.0f);
    }
    envelope.setSegmentCurve(0, 1);
    envelope.setSegmentTimeModulation(1, 2.0f);
    envelope.setSegmentLevelModulation(2, 3.0f);
    EXPECT_EQ(envelope.segmentAt(0)->curve, 1);
    EXPECT_EQ(envelope.segmentAt(1)->timeModulationDepth, 2.0f);
    EXPECT_EQ(envelope.segmentAt(2)->levelModulationDepth, 3.0f);
}

TEST(SegmentEnvelopeStart, ZeroTimeJumpsAndModulationScalesLevelAndTime)
{
    SegmentEnvelope envelope(1000.0f);
    envelope.addSegment(0.8f, 0.0f, 0, false);
    envelope.segmentAt(0)->start(envelope, 0.0f, 0.0f);
    EXPECT_EQ(envelope.current, 0.8f);
    EXPECT_EQ(envelope.samplesRemaining, 0);
    EXPECT_EQ(envelope.duration, 0.0f);

    envelope.addSegment(1.0f, 0.25f, 0, false);
    envelope.setSegmentLevelModulation(1, 1.0f);
    envelope.setSegmentTimeModulation(1, 2.0f);
    // Level 1 with depth 1 and input 1 gives a target of 2. Depth 2 times input 0.5 is 1, which
    // halves 0.25 s to 0.125 s, or 125 samples at 1000 Hz.
    envelope.segmentAt(1)->start(envelope, 1.0f, 0.5f);
    EXPECT_EQ(envelope.target, 2.0f);
    EXPECT_EQ(envelope.samplesRemaining, 125);
    EXPECT_EQ(envelope.duration, 0.125f);
    EXPECT_EQ(envelope.lastLevelInput, 1.0f);
    EXPECT_EQ(envelope.lastTimeInput, 0.5f);

    envelope.addSegment(1.0f, 1e30f, 1, false); // longer than any count: saturates
    envelope.segmentAt(2)->start(envelope, 0.0f, 0.0f);
    // The product of 1e30 and 1000 fits a float but not an int32_t, and converting it unclamped
    // would be undefined behaviour.
    EXPECT_EQ(envelope.samplesRemaining, std::numeric_limits<int32_t>::max());
}

TEST(SegmentEnvelopeRun, CurvedSecondArrivesOnItsLastSampleThenExactly)
{
    SegmentEnvelope envelope(44100.0f);
    envelope.addSegment(1.0f, 1.0f, 1, false);
    envelope.handleGate(true, 0.0f);
    ASSERT_EQ(envelope.samplesRemaining, 44100);
    float previous = envelope.current;
    for (int i = 0; i < 44100; ++i)
    {
        envelope.advance(true, 0.0f);
        ASSERT_GE(envelope.current, previous) << i;
        previous = envelope.current;
    }
    // Within about 1e-4 of the target after its 44100 steps, and never past it.
    EXPECT_NEAR(envelope.current, 1.0f, 2e-4f);
    EXPECT_LE(envelope.current, 1.0f);
    // The steps only come near the target; this extra advance sets it exactly and, with no segment
    // to follow, ends the run at index -1.
    envelope.advance(true, 0.0f);
    EXPECT_EQ(envelope.current, 1.0f);
    EXPECT_EQ(envelope.currentIndex, -1);
}

TEST(SegmentEnvelopeRun, AdsrMeetsEachTargetOnTimeAndHoldsTheSustain)
{
    for (int curve : {0, 1})
    {
        SCOPED_TRACE(curve);
        SegmentEnvelope envelope = adsr(curve);
        // A curve meets its target closely only over many samples; these are short.
        const float tolerance = curve ? 2e-3f : 1e-5f;
        // Attack steps fill indices 1 to 250 and index 251 is exactly 1; the decay then steps from
        // 252 to 376 and index 377 is exactly 0.5.
        const std::vector<float> held = run(envelope, true, 1000);
        EXPECT_EQ(held[0], 0.0f);
        EXPECT_NEAR(held[250], 1.0f, tolerance);
        EXPECT_EQ(held[251], 1.0f);
        EXPECT_LT(held[252], 1.0f);
        EXPECT_NEAR(held[251 + 125], 0.5f, tolerance);
        for (int i = 377; i < 1000; ++i)
            ASSERT_EQ(held[i], 0.5f) << i;
        EXPECT_EQ(envelope.currentIndex, 1);

        // The same envelope goes on, so the first call sees the gate fall, and index 0 still shows
        // the sustain level before the first release step.
        const std::vector<float> released = run(envelope, false, 300);
        EXPECT_EQ(released[0], 0.5f);
        EXPECT_LT(released[1], 0.5f);
        EXPECT_NEAR(released[250], 0.0f, tolerance);
        EXPECT_EQ(released[251], 0.0f);
        EXPECT_EQ(released[299], 0.0f);
        EXPECT_EQ(envelope.currentIndex, -1);
    }
}

TEST(SegmentEnvelopeRun, LinearSegmentsStepEvenly)
{
    SegmentEnvelope envelope = adsr(0);
    const std::vector<float> out = run(envelope, true, 260);
    for (int i = 0; i <= 250; ++i)
        ASSERT_NEAR(out[i], i / 250.0f, 1e-5f) << i;
}

TEST(SegmentEnvelopeRun, ShortCurvesStayBetweenStartAndTarget)
{
    for (float samples : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f})
        for (float target : {1.0f, -1.0f})
        {
            SegmentEnvelope envelope(1000.0f);
            envelope.addSegment(target, samples / 1000.0f, 1, false);
            for (float value : run(envelope, true, 10))
            {
                // Multiplying by the target folds the -1 case onto the +1 case, so one pair of
                // bounds covers both. Ten samples are just enough for the longest case, which
                // lands on index 9.
                EXPECT_GE(value * target, 0.0f) << samples;
                EXPECT_LE(value * target, 1.0f) << samples;
            }
        }
}

TEST(SegmentEnvelopeRun, LoopRepeatsWhileTheGateIsHeldAndReleasesFromTheLoopEnd)
{
    // At 1024 Hz, times that are fractions by powers of two give whole sample counts and steps
    // without rounding, which allows exact comparisons.
    SegmentEnvelope envelope(1024.0f);
    envelope.addSegment(1.0f, 1.0f / 64, 0, false);  // 16 samples
    envelope.addSegment(0.0f, 1.0f / 128, 0, false); // 8 samples
    envelope.addSegment(0.5f, 1.0f / 64, 0, false);  // release
    envelope.setLoop(0, 2);
    const std::vector<float> held = run(envelope, true, 100);
    // Each segment takes its samples plus the sample on which the next one starts: a period of 26.
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        EXPECT_EQ(held[cycle * 26 + 17], 1.0f) << cycle;
        EXPECT_EQ(held[cycle * 26 + 26], 0.0f) << cycle;
    }
    const std::vector<float> released = run(envelope, false, 40);
    EXPECT_EQ(envelope.currentIndex, -1);
    EXPECT_EQ(released.back(), 0.5f);
}

TEST(SegmentEnvelopeRun, ZeroLengthSustainIsEnteredAndHeld)
{
    SegmentEnvelope envelope(1024.0f);
    envelope.addSegment(1.0f, 1.0f / 64, 0, false);
    envelope.addSegment(0.7f, 0.0f, 0, true);
    envelope.addSegment(0.0f, 1.0f / 64, 0, false);
    const std::vector<float> held = run(envelope, true, 60);
    // Sixteen steps of 1/16 reach 1 exactly. The next advance lands on that target and enters the
    // zero-length sustain at once, so index 17 already shows 0.7.
    EXPECT_EQ(held[16], 1.0f);
    EXPECT_EQ(held[17], 0.7f);
    EXPECT_EQ(held[59], 0.7f);
    EXPECT_EQ(envelope.currentIndex, 1);
}

TEST(SegmentEnvelopeRun, FreeRunPlaysEverySegmentAfterAShortGate)
{
    SegmentEnvelope envelope(1024.0f);
    envelope.addSegment(1.0f, 1.0f / 64, 0, false);
    envelope.addSegment(0.5f, 0.0f, 0, true);
    envelope.addSegment(0.0f, 1.0f / 64, 0, false);
    // Without this, the gate falling after one sample would cut the attack short; now its
    // remaining 15 steps still play.
    envelope.freeRun = 1;
    run(envelope, true, 1);
    const std::vector<float> after = run(envelope, false, 40);
    EXPECT_EQ(after[16], 1.0f);
    EXPECT_LT(after[20], 1.0f);
    EXPECT_GT(after[20], 0.5f); // the zero-length sustain is skipped
    EXPECT_EQ(after[34], 0.0f);
    EXPECT_EQ(envelope.currentIndex, -1);
}

TEST(SegmentEnvelopeRun, ReleaseWithoutALaterSegmentJumpsOrHolds)
{
    for (uint8_t hold : {0, 1})
    {
        SegmentEnvelope envelope(1024.0f);
        envelope.addSegment(0.0f, 1.0f / 64, 0, false);
        envelope.addSegment(1.0f, 1.0f / 64, 0, true);
        envelope.holdAtRelease = hold;
        const std::vector<float> held = run(envelope, true, 25);
        // Segment 0 uses 17 advances, so element 24 is 7 of 16 steps into segment 1, at about
        // 0.44, well short of its target when the gate falls.
        const float reached = held.back();
        ASSERT_GT(reached, 0.0f);
        ASSERT_LT(reached, 1.0f);
        const std::vector<float> released = run(envelope, false, 5);
        EXPECT_EQ(envelope.currentIndex, -1);
        // With hold set the value freezes at current, one step past reached, because run()
        // advances after its last read; otherwise it jumps to the target 1.
        for (float value : released)
            EXPECT_EQ(value, hold ? envelope.current : 1.0f) << int(hold);
    }
}

TEST(SegmentEnvelopeRun, RetriggerRampsToTheStartLevelBeforeTheAttack)
{
    SegmentEnvelope envelope = adsr(0);
    envelope.startRampEnabled = 1;
    envelope.startRampTime = 0.008f; // 8 samples
    run(envelope, true, 500);
    run(envelope, false, 1);
    const float from = envelope.current;
    // The ramp takes eight steps from about 0.498 to the start level 0 and lands exactly on index
    // 9; the attack's first step of 1/250 follows on index 10.
    const std::vector<float> again = run(envelope, true, 20);
    EXPECT_EQ(again[0], from);
    EXPECT_NEAR(again[4], from / 2, 1e-6f);
    EXPECT_NEAR(again[8], 0.0f, 1e-6f);
    EXPECT_EQ(again[9], 0.0f);
    EXPECT_NEAR(again[10], 1.0f / 250, 1e-6f);

    envelope.startRampTime = 0.0f; // no ramp: the retrigger jumps
    run(envelope, false, 1);
    EXPECT_EQ(run(envelope, true, 1)[0], 0.0f);
}

// With no start ramp enabled, a new gate begins the attack from the value the release had reached,
// about 0.48 after 10 of 250 steps, rather than from the start level.
TEST(SegmentEnvelopeRun, LegatoRetriggerContinuesFromTheCurrentValue)
{
    SegmentEnvelope envelope = adsr(0);
    run(envelope, true, 500);
    run(envelope, false, 10);
    const float from = envelope.current;
    const std::vector<float> again = run(envelope, true, 2);
    EXPECT_EQ(again[0], from);
    EXPECT_GT(again[1], from);
}

TEST(SegmentEnvelopeRetime, ShorterThanElapsedJumpsToTheTarget)
{
    SegmentEnvelope envelope(1000.0f);
    envelope.addSegment(1.0f, 0.1f, 0, false);
    run(envelope, true, 61);
    // Of 100 samples 61 have passed, more than the 50 of the new time, so nothing is left to
    // stretch.
    envelope.setSegmentTime(0, 0.05f);
    EXPECT_EQ(envelope.current, 1.0f);
    EXPECT_EQ(envelope.samplesRemaining, 0);
    EXPECT_FLOAT_EQ(envelope.duration, 0.05f);
}

TEST(SegmentEnvelopeRetime, LongerTimeStretchesTheRestFromTheCurrentValue)
{
    for (int curve : {0, 1})
    {
        SegmentEnvelope envelope(1024.0f);
        envelope.addSegment(1.0f, 0.125f, curve, false);
        run(envelope, true, 64); // half of its 128 steps
        const float from = envelope.current;
        envelope.setSegmentTime(0, 0.25f);
        // The new time is 256 samples; less the 64 already played, 192 remain.
        EXPECT_EQ(envelope.samplesRemaining, 192) << curve;
        EXPECT_EQ(envelope.current, from);
        const std::vector<float> rest = run(envelope, true, 194);
        EXPECT_NEAR(rest[192], 1.0f, curve ? 2e-3f : 1e-5f) << curve;
        EXPECT_EQ(rest[193], 1.0f) << curve;
    }
}

TEST(SegmentEnvelopeRetarget, NewLevelIsReachedInTheRemainingSamples)
{
    SegmentEnvelope envelope(1024.0f);
    envelope.addSegment(1.0f, 0.125f, 0, false);
    run(envelope, true, 64);
    ASSERT_EQ(envelope.samplesRemaining, 64);
    // The value is at 0.5 here, so the 64 samples left are spread over the way down to 0, and the
    // duration stays as it was.
    envelope.setSegmentLevel(0, 0.0f);
    const std::vector<float> rest = run(envelope, true, 66);
    EXPECT_NEAR(rest[64], 0.0f, 1e-6f);
    EXPECT_EQ(rest[65], 0.0f);
    EXPECT_EQ(envelope.duration, 0.125f);
}

TEST(SegmentEnvelopeReset, StopsTheRunButKeepsTheSettings)
{
    SegmentEnvelope envelope = adsr(1);
    envelope.setLoop(0, 2);
    envelope.startLevel = 0.25f;
    run(envelope, true, 100);
    // With gateWasOn back at 0, the gate in the last check counts as a fresh start, and the value
    // begins at the kept startLevel of 0.25.
    envelope.reset();
    EXPECT_EQ(envelope.current, 0.0f);
    EXPECT_EQ(envelope.target, 0.0f);
    EXPECT_EQ(envelope.samplesRemaining, 0);
    EXPECT_EQ(envelope.currentIndex, -1);
    EXPECT_EQ(envelope.straight, 1);
    EXPECT_EQ(envelope.gateWasOn, 0);
    EXPECT_EQ(envelope.segmentCount(), 3);
    EXPECT_EQ(envelope.sustainIndex, 1);
    EXPECT_EQ(envelope.loopEnd, 2);
    EXPECT_EQ(envelope.startLevel, 0.25f);
    EXPECT_EQ(run(envelope, true, 1)[0], 0.25f);
}

TEST(SegmentEnvelopeRun, EmptyEnvelopeStaysSilent)
{
    SegmentEnvelope envelope;
    for (float value : run(envelope, true, 3))
        EXPECT_EQ(value, 0.0f);
    for (float value : run(envelope, false, 3))
        EXPECT_EQ(value, 0.0f);
    envelope.setSampleRate(0.0f);
    EXPECT_EQ(envelope.sampleRate, 44100.0f);
}
