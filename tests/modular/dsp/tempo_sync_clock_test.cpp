/*
 * Checks a clock whose phase climbs from 0 towards 1 and wraps, driven either by a tempo in beats
 * per minute or by the spacing of incoming sync pulses. The tests bring a clock up with init,
 * choose a tempo, division or sync mode, then read its public fields or call tick with the sync
 * and retrigger inputs. Some write fields directly to reach states that would otherwise take many
 * samples.
 */
#include "modular/dsp/tempo_sync_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace
{
// The clock comes back with a restart still pending, so the first tick of a free-running clock
// returns the restart phase, not an advanced one.
TempoSyncClock made_at(float rate)
{
    TempoSyncClock clock{};
    clock.init(rate);
    return clock;
}
} // namespace

TEST(TempoSyncClock, InitStartsFreeRunningAt120WithARestartPending)
{
    TempoSyncClock clock{};
    clock.phase = 0.7f;
    clock.synced = 1;
    clock.init(44100.0f);
    EXPECT_EQ(clock.sampleRate, 44100.0f);
    EXPECT_EQ(clock.tempoWhole, 120);
    EXPECT_EQ(clock.tempoTenths, 0);
    EXPECT_EQ(clock.tempo, 120.0f);
    EXPECT_EQ(clock.divisionLength, 1.0f);
    EXPECT_EQ(clock.phase, 0.0f);
    EXPECT_EQ(clock.restartPhase, 0.0f);
    EXPECT_EQ(clock.restartPending, 1);
    EXPECT_EQ(clock.synced, 0);
    EXPECT_EQ(clock.firstSyncPulsePending, 0);
    EXPECT_EQ(clock.retriggerEnabled, 0);
    EXPECT_EQ(clock.samplesSinceSyncPulse, 0);
    EXPECT_EQ(clock.increment, 2.0f / 44100.0f);
}

TEST(TempoSyncClock, IncrementFollowsTempoUpToHalfASampleRate)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The increment is tempo / 60 / rate, held to at most 0.5: 3000000 / 60 / 44100 is about 1.13
    // and becomes 0.5. The stored tempo has no such ceiling, while negative and NaN tempos become
    // 0. A rate of 0 must give 0, not a division by zero.
    const struct
    {
        float rate;
        float bpm;
        float tempo;
        float increment;
    } cases[] = {
        {44100.0f, 120.0f, 120.0f, 2.0f / 44100.0f},
        {48000.0f, 60.0f, 60.0f, 1.0f / 48000.0f},
        {44100.0f, 3000000.0f, 3000000.0f, 0.5f},
        {44100.0f, inf, inf, 0.5f},
        {44100.0f, 0.0f, 0.0f, 0.0f},
        {44100.0f, -5.0f, 0.0f, 0.0f},
        {44100.0f, nan, 0.0f, 0.0f},
        {0.0f, 120.0f, 120.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bpm);
        TempoSyncClock clock = made_at(c.rate);
        clock.setTempo(c.bpm);
        EXPECT_EQ(clock.tempo, c.tempo);
        EXPECT_EQ(clock.increment, c.increment);
    }
}

TEST(TempoSyncClock, TempoSplitsIntoWholePartAndRoundedTenths)
{
    // Rounding the tenths can carry: 120.97 has 9.7 tenths, which round to 10 and give 121 and 0,
    // while 120.94 gives 120 and 9. A whole part beyond int32_t stops at its largest value.
    const struct
    {
        float bpm;
        int32_t whole;
        int32_t tenths;
    } cases[] = {{120.97f, 121, 0}, {120.94f, 120, 9}, {99.5f, 99, 5},
                 {0.04f, 0, 0},     {-5.0f, 0, 0},     {1e20f, std::numeric_limits<int32_t>::max(), 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bpm);
        TempoSyncClock clock = made_at(44100.0f);
        clock.setTempo(c.bpm);
        EXPECT_EQ(clock.tempoWhole, c.whole);
        EXPECT_EQ(clock.tempoTenths, c.tenths);
        EXPECT_EQ(clock.tempo, c.bpm > 0.0f ? c.bpm : 0.0f);
    }
}

TEST(TempoSyncClock, CoarseAndFineSetTheirPartAndAnswerItClamped)
{
    TempoSyncClock clock = made_at(44100.0f);
    EXPECT_EQ(clock.setTempoFine(5), 5);
    EXPECT_FLOAT_EQ(clock.tempo, 120.5f);
    EXPECT_EQ(clock.setTempoCoarse(90), 90);
    EXPECT_FLOAT_EQ(clock.tempo, 90.5f);
    EXPECT_FLOAT_EQ(clock.increment, 90.5f / 60.0f / 44100.0f);
    EXPECT_EQ(clock.setTempoFine(15), 9);
    // The fine part must be 0 as well before the coarse part drops to 0, or the tempo below would
    // not be exactly 0.
    EXPECT_EQ(clock.setTempoFine(-1), 0);
    EXPECT_EQ(clock.setTempoCoarse(-3), 0);
    EXPECT_EQ(clock.tempo, 0.0f);
    EXPECT_EQ(clock.increment, 0.0f);
}

TEST(TempoSyncClock, WhileSyncedTheTempoLeavesTheIncrementAlone)
{
    TempoSyncClock clock = made_at(44100.0f);
    clock.setExternalSync(true);
    const float before = clock.increment;
    clock.setTempo(200.0f);
    EXPECT_EQ(clock.tempo, 200.0f);
    EXPECT_EQ(clock.increment, before);
}

TEST(TempoSyncClock, OnlyTheFirstSwitchToSyncWaitsForAFirstPulse)
{
    TempoSyncClock clock = made_at(44100.0f);
    clock.samplesSinceSyncPulse = 77;
    clock.setExternalSync(true);
    EXPECT_EQ(clock.firstSyncPulsePending, 1);
    EXPECT_EQ(clock.samplesSinceSyncPulse, 0);
    // Acts as if the first pulse had arrived and 12 samples had passed; switching sync on again
    // must not discard that measurement.
    clock.firstSyncPulsePending = 0;
    clock.samplesSinceSyncPulse = 12;
    clock.setExternalSync(true);
    EXPECT_EQ(clock.firstSyncPulsePending, 0);
    EXPECT_EQ(clock.samplesSinceSyncPulse, 12);
    clock.setExternalSync(false);
    EXPECT_EQ(clock.synced, 0);
}

TEST(TempoSyncClock, DivisionSelectsSyncOrReturnsToTheFreeTempo)
{
    TempoSyncClock clock = made_at(44100.0f);
    clock.selectDivision(8, 100.0f); // "4": four bars
    EXPECT_EQ(clock.synced, 1);
    EXPECT_EQ(clock.divisionLength, 4.0f);
    clock.selectDivision(24, 100.0f); // "1/8t"
    EXPECT_FLOAT_EQ(clock.divisionLength, 1.0f / 12.0f);
    // Index 0 is Off, and 25 and -1 lie outside the table; each returns to free running at the
    // tempo passed in: 100, 125 and 99. Division 20 is selected anew on each pass because a clock
    // that is already free ignores the tempo.
    for (int leaving : {0, 25, -1})
    {
        clock.selectDivision(20, 100.0f);
        clock.selectDivision(leaving, 100.0f + leaving);
        EXPECT_EQ(clock.synced, 0) << leaving;
        EXPECT_EQ(clock.tempo, 100.0f + leaving);
    }
    clock.selectDivision(0, 33.0f); // already free: nothing changes
    EXPECT_EQ(clock.tempo, 99.0f);
}

TEST(TempoSyncClock, PulseSpacingSetsOneCyclePerDivision)
{
    TempoSyncClock clock = made_at(44100.0f);
    clock.selectDivision(20, 120.0f); // "1/4": one beat, 60 pulses
    const float freeIncrement = clock.increment;
    const int spacing = 10;
    clock.tick(1.0f, 0.0f); // first pulse: only starts the measurement
    EXPECT_EQ(clock.increment, freeIncrement);
    for (int i = 1; i < spacing; ++i)
        clock.tick(0.0f, 0.0f);
    EXPECT_EQ(clock.samplesSinceSyncPulse, spacing - 1);
    clock.tick(1.0f, 0.0f);
    // Nine low ticks and the pulse's own tick make 10 samples per pulse; times 60 pulses, one
    // cycle takes 600 samples.
    EXPECT_EQ(clock.increment, 1.0f / 600.0f);
    EXPECT_EQ(clock.samplesSinceSyncPulse, 0);
    clock.tick(1.0f, 0.0f); // held high: no new pulse
    EXPECT_EQ(clock.increment, 1.0f / 600.0f);
    EXPECT_EQ(clock.samplesSinceSyncPulse, 1);
}

TEST(TempoSyncClock, PhaseWrapsAndRestartsOnRetrigger)
{
    TempoSyncClock clock = made_at(4.0f);
    clock.setTempo(60.0f);                   // 0.25 per sample
    EXPECT_EQ(clock.tick(0.0f, 0.0f), 0.0f); // the restart pending from init
    EXPECT_EQ(clock.tick(0.0f, 0.0f), 0.25f);
    clock.phase = 0.875f;
    EXPECT_EQ(clock.tick(0.0f, 0.0f), 0.125f);
    clock.restartPhase = 0.5f;
    EXPECT_EQ(clock.tick(0.0f, 1.0f), 0.375f); // retrigger not enabled
    clock.retriggerEnabled = 1;
    // The previous tick already had this input high, so the remembered value is cleared to make
    // the next high a rising edge. The restart replaces that sample's advance: 0.5, not 0.5 +
    // 0.25.
    clock.lastRetriggerInput = 0.0f;
    EXPECT_EQ(clock.tick(0.0f, 1.0f), 0.5f);
    EXPECT_EQ(clock.tick(0.0f, 1.0f), 0.75f); // still high: no new restart
}

TEST(TempoSyncClock, PulseCountSaturatesWhenThePulsesStop)
{
    TempoSyncClock clock = made_at(44100.0f);
    clock.setExternalSync(true);
    // One below the limit, so the second tick would overflow the signed counter if it did not stop
    // there.
    clock.samplesSinceSyncPulse = std::numeric_limits<int32_t>::max() - 1;
    clock.tick(0.0f, 0.0f);
    clock.tick(0.0f, 0.0f);
    EXPECT_EQ(clock.samplesSinceSyncPulse, std::numeric_limits<int32_t>::max());
    clock.firstSyncPulsePending = 0;
    clock.tick(1.0f, 0.0f);
    // Even one pulse per cycle at this spacing would give 1 / 2^31, about 4.7e-10, so the
    // increment must be tiny yet still positive.
    EXPECT_GT(clock.increment, 0.0f);
    EXPECT_LT(clock.increment, 1e-9f);
}

// Skipped in blocks, a free-running clock stands on the very phase its ticks would give, at any tempo and
// across many cycles; a synced one refuses and stays put.
TEST(TempoSyncClock, SkippedTicksLandOnThePhaseTheTicksGive)
{
    for (float bpm : {120.0f, 35.0f, 333.3f, 1150.0f, 0.0f})
    {
        TempoSyncClock ticked = made_at(44100.0f);
        TempoSyncClock skipped = made_at(44100.0f);
        ticked.setTempo(bpm);
        skipped.setTempo(bpm);
        // The blocks continue from one another, so a rounding difference would carry on into later
        // ones. The first block of 1 only uses up the pending restart and leaves the phase at 0.
        // Multiplying the increment by the count can round differently from repeated addition,
        // which the exact comparison would catch.
        for (int block : {1, 511, 512, 4096, 44100, 300000})
        {
            for (int k = 0; k < block; ++k)
                ticked.tick(0.0f, 0.0f);
            ASSERT_TRUE(skipped.skipTicks(block));
            ASSERT_EQ(skipped.phase, ticked.phase) << bpm << " after a block of " << block;
            EXPECT_EQ(skipped.restartPending, 0);
        }
    }
    TempoSyncClock synced = made_at(44100.0f);
    synced.selectDivision(5, 120.0f);
    const float phase = synced.phase;
    EXPECT_FALSE(synced.skipTicks(1000));
    EXPECT_EQ(synced.phase, phase);
}
