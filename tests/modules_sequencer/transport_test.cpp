/*
 * Drives the sequencer's transport, its slave, the start/stop sender and the repeating gate as
 * records, block by block, and checks their outputs, answers and saved text. The transport tests
 * share a fixture that makes a fresh clock record and replaces the tap stopwatch with a time set
 * by hand. Messages go in through setPosition and setValue; a test then reads the record's state
 * or runs a block and looks at output 1 for the clock, 2 for the run gate and 3 for the reset
 * pulse.
 */
#include "modules/sequencer/transport.h"

#include "modular/graph/sync_input_port.h"
#include "modular/records/class_module_bridge.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The transport's stopwatch in the tests: seconds set by hand.
double fake_now = 0.0;
// Stamps are whole milliseconds, fine enough for the steps used here, the smallest being 0.1 s.
void fake_start(int64_t* stamp)
{
    *stamp = static_cast<int64_t>(std::llround(fake_now * 1000.0));
}
double fake_elapsed(const int64_t* stamp)
{
    return fake_now - static_cast<double>(*stamp) / 1000.0;
}

class Transport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The time is a global shared by the tests, so it goes back to 100 s before each one.
        fake_now = 100.0;
        transport_set_tap_clock(fake_start, fake_elapsed);
        clock = std::make_unique<RecordModule>(create_transport, "44100 1024 Clock", 1024);
        // A fatal failure in SetUp keeps the test body from running on a record that was not made.
        ASSERT_TRUE(clock->made());
    }
    void TearDown() override { transport_set_tap_clock(nullptr, nullptr); }

    // The cast holds only while the record stands at the very start of t_transport.
    t_transport* state() const { return reinterpret_cast<t_transport*>(clock->record()); }
    int answer(int id) const
    {
        t_message message{};
        EXPECT_TRUE(clock->get(id, message)) << id;
        return message.value.integer;
    }
    float tapped() const
    {
        t_message message{};
        EXPECT_TRUE(clock->get(transport_tapped_tempo, message));
        EXPECT_EQ(message.kind, message_float);
        return message.value.real;
    }
    void offerPort(CSyncInputPort* port) const
    {
        clock->record()->set_capability(clock->record(), host_sync, port);
    }
    // Press and release fall on the same fake instant, so the hold lasts no time and only the gap
    // since the previous tap counts.
    void tap(float seconds_later)
    {
        fake_now += seconds_later;
        clock->setPosition(transport_tap, 1);
        clock->setPosition(transport_tap, 0);
    }

    std::unique_ptr<RecordModule> clock;
};

TEST_F(Transport, ClockRisesEveryHalfPeriodAt240CyclesPerBeat)
{
    const std::vector<float> heard = clock->run(1, 96);
    // Half a period is 30 * 44100 / (240 * 120) = 45.9375 frames: the clock goes high at frame 45
    // and low again at 91, the whole part of 91.875.
    for (int frame = 0; frame < 96; ++frame)
        EXPECT_EQ(heard[frame], frame >= 45 && frame <= 90 ? 1.0f : 0.0f) << frame;

    // 240 cycles per beat at 120 beats per minute: 480 rising edges in 44100 frames.
    const std::vector<float> second = clock->run(1, 44100);
    int rises = 0;
    // This run continues the phase left after 96 frames, and a rise on its very first frame has no
    // predecessor to compare with, hence the tolerance of one.
    for (size_t k = 1; k < second.size(); ++k)
        rises += second[k] == 1.0f && second[k - 1] == 0.0f ? 1 : 0;
    EXPECT_NEAR(rises, 480, 1);
}

TEST_F(Transport, CoarseAndFineTempoReadBackAsTheirParts)
{
    // Tempo is coarse + 1 plus fine tenths: 119 and 5 give 120.5.
    clock->setPosition(transport_tempo_coarse, 119);
    clock->setPosition(transport_tempo_fine, 5);
    EXPECT_FLOAT_EQ(state()->tempo, 120.5f);
    EXPECT_EQ(answer(transport_tempo_coarse), 119);
    EXPECT_EQ(answer(transport_tempo_fine), 5);
    EXPECT_FLOAT_EQ(state()->half_period, 30.0f * 44100.0f / (240.0f * 120.5f));

    // 120.96 rounds to 121.0 in tenths, so the carry must reach the coarse part: 121 reads back as
    // position 120 with fine 0.
    clock->setValue(transport_direct_tempo, 120.96f);
    EXPECT_EQ(answer(transport_tempo_coarse), 120);
    EXPECT_EQ(answer(transport_tempo_fine), 0);
}

TEST_F(Transport, ATempoOfZeroOrBelowStillGivesAFiniteClock)
{
    // The half period divides by the tempo, so 0 would make it infinite and -30 negative if the
    // tempo were used as it stands.
    for (float tempo : {0.0f, -30.0f})
    {
        clock->setValue(transport_direct_tempo, tempo);
        EXPECT_TRUE(std::isfinite(state()->half_period)) << tempo;
        EXPECT_GT(state()->half_period, 0.0f) << tempo;
        for (float sample : clock->run(1, 256))
            EXPECT_TRUE(sample == 0.0f || sample == 1.0f);
    }
}

TEST_F(Transport, StopAndResetDropsTheRunGateAndPulsesTheNextBlock)
{
    clock->setPosition(transport_run, 1);
    EXPECT_EQ(clock->run(2, 16)[15], 1.0f);
    clock->setPosition(transport_stop_and_reset, 1);
    const std::vector<float> reset = clock->run(3, 16);
    // Reads the run gate of the block that run(3, 16) has just processed; no further block is
    // played, which would lose the pulse.
    EXPECT_EQ(clock->output(2, 16), std::vector<float>(16, 0.0f));
    EXPECT_EQ(reset[0], 1.0f);
    EXPECT_EQ(std::vector<float>(reset.begin() + 1, reset.end()), std::vector<float>(15, 0.0f));
    EXPECT_EQ(clock->run(3, 16)[0], 0.0f);
}

TEST_F(Transport, SyncFollowsTheHostsTempoAndTransport)
{
    QelSyncInputPort port;
    port.current.tempo = 140.0f;
    port.current.playing = false;
    offerPort(&port);
    clock->setPosition(transport_sync, 1);
    // The host's tempo is taken over while a block is processed, so the state shows 140 only after
    // this run.
    clock->run(1, 64);
    EXPECT_FLOAT_EQ(state()->tempo, 140.0f);
    EXPECT_EQ(answer(transport_sync), 1);

    // The host starts: the run gate rises and the block opens with a reset pulse.
    port.current.playing = true;
    EXPECT_EQ(clock->run(3, 64)[0], 1.0f);
    EXPECT_EQ(clock->output(2, 64)[0], 1.0f);

    // A tempo message lasts only until the next block copies the host's tempo back.
    clock->setPosition(transport_tempo_coarse, 89);
    EXPECT_FLOAT_EQ(state()->tempo, 90.0f);
    clock->run(1, 64);
    EXPECT_FLOAT_EQ(state()->tempo, 140.0f);

    // Off through 4 keeps the host's tempo; off through 9 returns to the tempo last set by message.
    clock->setPosition(transport_sync, 0);
    EXPECT_FLOAT_EQ(state()->tempo, 140.0f);
    clock->setPosition(transport_sync, 1);
    clock->run(1, 64);
    // The 90 set by message outlived the blocks that put 140 in the tempo field, so the last
    // message's tempo is kept apart from the running one.
    clock->setPosition(transport_sync_restoring, 0);
    EXPECT_FLOAT_EQ(state()->tempo, 90.0f);
}

TEST_F(Transport, SyncAskedForBeforeThePortStaysARequestAndSavesAsOne)
{
    clock->setPosition(transport_sync, 1);
    // Without a port nothing can be followed yet, but the answer and the saved text already report
    // sync as on.
    EXPECT_EQ(state()->sync_active, 0);
    EXPECT_EQ(answer(transport_sync), 1);
    EXPECT_EQ(clock->saved(""), " tempo       120\n sync_on_off 1\n");

    RecordModule copy(create_transport, "44100 1024 Copy");
    // The saved text ends without the closing brace that ends a loaded block, so it is added here.
    copy.load(clock->saved("") + "}\n");
    t_transport* loaded = reinterpret_cast<t_transport*>(copy.record());
    EXPECT_EQ(loaded->sync_requested, 1);
    EXPECT_EQ(loaded->sync_active, 0);

    QelSyncInputPort port;
    copy.record()->set_capability(copy.record(), host_sync, &port);
    // The port's arrival turns the waiting request into active sync and uses the request up.
    EXPECT_EQ(loaded->sync_active, 1);
    EXPECT_EQ(loaded->sync_requested, 0);
}

TEST_F(Transport, TappedTempoAveragesTheLastThreeIntervals)
{
    tap(0.0);
    clock->run(1, 8);
    // A single tap has no interval before it, so nothing is sent.
    EXPECT_TRUE(clock->sink.under(transport_tapped_tempo).empty());

    tap(0.5);
    clock->run(1, 8);
    ASSERT_EQ(clock->sink.under(transport_tapped_tempo).size(), 1u);
    EXPECT_FLOAT_EQ(clock->sink.under(transport_tapped_tempo)[0].real, 120.0f);

    tap(0.25); // 240
    tap(1.0);  // 60
    // The tempos are averaged, not the intervals: (120 + 240 + 60) / 3 = 140, whereas the mean
    // interval of 0.583 s would give about 103.
    EXPECT_FLOAT_EQ(tapped(), (120.0f + 240.0f + 60.0f) / 3.0f);
    tap(0.5); // the oldest (120) drops out
    // Still 140, as the new 120 replaces an equal one; a mean over all four would be 135.
    EXPECT_FLOAT_EQ(tapped(), (240.0f + 60.0f + 120.0f) / 3.0f);

    // A pause of more than two seconds starts a new series.
    tap(2.5);
    // With one tap in the new series there is no tapped tempo, so the answer falls back to the
    // current tempo.
    EXPECT_FLOAT_EQ(tapped(), state()->tempo);
    tap(0.5);
    EXPECT_FLOAT_EQ(tapped(), 120.0f);
}

TEST_F(Transport, ATapReleasedLateStartsANewSeries)
{
    tap(0.0);
    tap(0.5);
    fake_now += 0.5;
    clock->setPosition(transport_tap, 1);
    fake_now += 1.5;
    clock->setPosition(transport_tap, 0);
    fake_now += 0.1;
    // This press comes 1.6 s after the last one, within the two seconds a series allows, so it is
    // the 1.5 s hold that ended the series; the count restarts at this tap.
    clock->setPosition(transport_tap, 1);
    EXPECT_EQ(state()->tap_count, 1);
}

TEST(TransportSlave, PassesItsSourcesOnAndIsSilentWithoutThem)
{
    RecordModule slave(create_transport_slave, "44100 1024 Slave");
    ASSERT_TRUE(slave.made());
    EXPECT_EQ(slave.run(1, 4), std::vector<float>(4, 0.0f));
    std::vector<float> clock(8, 1.0f), run(8, 0.5f), reset(8, 0.25f);
    // The sources go in the order clock, run, reset, and their three different levels would show a
    // swap. The slave is given bare pointers, so the vectors must live through process.
    slave.record()->set_capability(slave.record(), virtual_sync_input, clock.data(), run.data(),
                                   reset.data());
    slave.process(8);
    EXPECT_EQ(slave.output(1, 8), clock);
    EXPECT_EQ(slave.output(2, 8), run);
    EXPECT_EQ(slave.output(3, 8), reset);
}

TEST(StartStopSend, CopiesItsFirstInputToTheOfferedBuffer)
{
    RecordModule sender(create_start_stop_send, "44100 1024 Sender");
    ASSERT_TRUE(sender.made());
    sender.fill(1, 1.0f);
    // A block without a target buffer must pass too; the copy starts once one is offered.
    sender.process(8);
    std::vector<float> target(8, 0.0f);
    EXPECT_EQ(sender.record()->set_capability(sender.record(), start_stop_send, target.data()), 1);
    sender.process(8);
    EXPECT_EQ(target, std::vector<float>(8, 1.0f));
}

TEST(RepeatingGate, PulsesOnTheFirstFrameOfEveryBlockAndWritesOnlyWhatGrew)
{
    t_module* record = create_class_module<RepeatingGateSignal>("44100 1024 Gate");
    ASSERT_NE(record, nullptr);
    // The 7s mark frames the module has not written.
    std::vector<float> out(128, 7.0f);
    t_port_buffers table[1] = {{out.data(), nullptr}};
    record->buffer_table = table;
    record->process(record, 64);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(std::vector<float>(out.begin() + 1, out.begin() + 64), std::vector<float>(63, 0.0f));
    EXPECT_EQ(out[64], 7.0f);
    out[5] = 3.0f; // left alone while the block does not grow
    record->process(record, 64);
    EXPECT_EQ(out[5], 3.0f);
    // Growing from 64 to 128 frames clears only the new half; the first frame still holds its
    // pulse.
    record->process(record, 128);
    EXPECT_EQ(std::vector<float>(out.begin() + 64, out.end()), std::vector<float>(64, 0.0f));
    out[0] = 0.0f; // disturbed: the whole block is written again
    record->process(record, 16);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[5], 0.0f);
    // The table belongs to this test, so it is detached before the record is freed.
    record->buffer_table = nullptr;
    module_free_tree(record);
}
} // namespace
