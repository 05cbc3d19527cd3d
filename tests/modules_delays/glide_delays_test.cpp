// The static and synced delays: their lengths, the one-second glide and where it ends, the pulse
// measurement, and the guards on their step values.
#include "modular/dsp/tempo_sync.h"
#include "modules/delays/glide_delays.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The step value's length as the formula gives it, in single precision in its own order.
int static_length(float rate, int k)
{
    return static_cast<int>(((0.0003100006f * rate) * static_cast<float>(k)) * static_cast<float>(k));
}

// Where the glide from `from` toward `to` stands after `frames` frames of the one-pole step 2π/rate.
double glide_end(double from, double to, double rate, int frames)
{
    return to + (from - to) * std::pow(1.0 - 2.0 * M_PI / rate, frames);
}

// Frames between an impulse on `port` and its echo on the output, searched over `frames` frames.
int measured_delay(const RecordModule& delay, int port, int frames)
{
    delay.fill(port, 0.0f);
    delay.in(port)[0] = 1.0f;
    int found = -1;
    int frame = 0;
    while (frame < frames)
    {
        const int n = std::min(delay.block(), frames - frame);
        delay.process(n);
        for (int i = 0; i < n && found < 0; ++i)
            if (delay.out(1)[i] > 0.5f)
                found = frame + i;
        delay.in(port)[0] = 0.0f;
        frame += n;
    }
    return found;
}

int glide_delays_answer(const RecordModule& delay, int id)
{
    t_message message{};
    EXPECT_TRUE(delay.get(id, message));
    return message.value.integer;
}
} // namespace

TEST(StaticDelay, StepValuesGiveTheSquareLawLengths)
{
    EXPECT_EQ(static_length(44100.0f, 64), 55996);
    EXPECT_NEAR(static_length(44100.0f, 127), 5.0 * 44100.0, 5.0);
    RecordModule delay(create_static_delay, "44100 1024 s");
    ASSERT_TRUE(delay.made());
    delay.setPosition(1, 64);
    EXPECT_EQ(glide_delays_answer(delay, 1), 64);
    delay.fill(1, 0.0f);
    delay.run(1, 44100); // the glide's second
    const int expected = static_cast<int>(glide_end(0.0, static_length(44100.0f, 64), 44100.0, 44100));
    EXPECT_NEAR(measured_delay(delay, 1, 60000), expected, 1);
}

TEST(StaticDelay, GlideEndsAFractionOfAPercentShortAndKeepsThatDistance)
{
    RecordModule delay(create_static_delay, "44100 1024 s");
    delay.setPosition(1, 127);
    delay.fill(1, 0.0f);
    delay.run(1, 44100);
    const double full = static_length(44100.0f, 127);
    const double end = glide_end(0.0, full, 44100.0, 44100);
    // e^(-2π) of the change is left: about 0.19 % short of five seconds.
    EXPECT_NEAR((full - end) / full, 0.0019, 0.0001);
    const int heard = measured_delay(delay, 1, 225000);
    EXPECT_NEAR(heard, end, 2.0);
    // Long after the glide the distance stays where the glide left it.
    EXPECT_NEAR(measured_delay(delay, 1, 225000), heard, 0);
}

TEST(StaticDelay, LoadsTheOldBareNumberFormAndNamedLines)
{
    RecordModule bare(create_static_delay, "44100 1024 s");
    bare.load("64 }");
    EXPECT_EQ(glide_delays_answer(bare, 1), 64);
    RecordModule named(create_static_delay, "44100 1024 s");
    named.load("time_param 64 }");
    EXPECT_EQ(glide_delays_answer(named, 1), 64);
    EXPECT_EQ(named.saved(""), "time_param   64\n");
    EXPECT_EQ(bare.saved(), named.saved());
}

TEST(StaticDelay, StepValuesAreHeldToTheTable)
{
    RecordModule delay(create_static_delay, "44100 1024 s");
    delay.load("time_param 100000 }");
    EXPECT_EQ(glide_delays_answer(delay, 1), 127);
    delay.load("-5 }");
    delay.setPosition(1, -40);
    EXPECT_EQ(glide_delays_answer(delay, 1), 0);
    delay.fill(1, 1.0f);
    for (float sample : delay.run(1, 50000))
        ASSERT_TRUE(std::isfinite(sample));
}

TEST(StaticDelay, RefusesRatesAboveTheLargestRing)
{
    EXPECT_FALSE(RecordModule(create_static_delay, "192001 1024 s").made());
    EXPECT_TRUE(RecordModule(create_static_delay, "192000 1024 s").made());
}

namespace
{
// Pulses of one frame every `period` frames on the sync input, none from frame `last` on.
void pulse_every(const RecordModule& delay, int period, int& phase, int last = 1 << 30)
{
    for (int i = 0; i < delay.block(); ++i, ++phase)
        delay.in(1)[i] = phase % period == 0 && phase < last ? 1.0f : 0.0f;
}
} // namespace

TEST(SyncDelay, SixtyTwoPulsePeriodsTimesTheFactorSetTheLength)
{
    RecordModule delay(create_sync_delay, "44100 1024 y");
    ASSERT_TRUE(delay.made());
    EXPECT_EQ(glide_delays_answer(delay, 1), 7);
    delay.setPosition(1, 20); // "1/4", factor 1
    delay.fill(2, 0.0f);
    int phase = 1;
    // Two measurements (124 pulses), then no pulses while the second glide runs its second.
    for (int frame = 0; frame < 12400 + 44100 + 2048; frame += delay.block())
    {
        pulse_every(delay, 100, phase, 12401);
        delay.process(delay.block());
    }
    ASSERT_FALSE(delay.sink.under(2).empty());
    EXPECT_EQ(delay.sink.under(2).back().integer, 1);
    delay.fill(1, 0.0f);
    // The first measurement's glide ran 62 periods before the second one took over.
    const double end = glide_end(glide_end(0.0, 6200.0, 44100.0, 6200), 6200.0, 44100.0, 44100);
    EXPECT_NEAR(measured_delay(delay, 2, 8000), std::floor(end), 1.0);
}

TEST(SyncDelay, MeasurementsBeyondFiveSecondsAreHeldAndReported)
{
    RecordModule delay(create_sync_delay, "8000 1024 y");
    delay.setPosition(1, 8); // "4", factor 16: 62 periods of 100 frames are 99200 frames > 40000
    delay.fill(2, 0.0f);
    int phase = 1;
    for (int frame = 0; frame < 6300; frame += delay.block())
    {
        pulse_every(delay, 100, phase);
        delay.process(delay.block());
    }
    ASSERT_FALSE(delay.sink.under(2).empty());
    EXPECT_EQ(delay.sink.under(2).back().integer, 0);
}

TEST(SyncDelay, StepIndicesAreHeldToTheTempoTable)
{
    RecordModule delay(create_sync_delay, "44100 1024 y");
    delay.setPosition(1, 90);
    EXPECT_EQ(glide_delays_answer(delay, 1), tempo_sync_division_count - 1);
    delay.load("steps_param -3 }");
    EXPECT_EQ(glide_delays_answer(delay, 1), 0);
    delay.load("12 }");
    EXPECT_EQ(delay.saved(""), "steps_param 12\n");
    delay.fill(1, 1.0f);
    delay.fill(2, 1.0f);
    for (float sample : delay.run(1, 4096))
        ASSERT_TRUE(std::isfinite(sample));
}

TEST(SyncDelay, TickReportsTheRangeFlagEveryFrame)
{
    RecordModule delay(create_sync_delay, "44100 1024 y");
    delay.fill(1, 0.0f);
    delay.fill(2, 0.5f);
    for (int frame = 0; frame < 3; ++frame)
        delay.record()->tick(delay.record());
    EXPECT_EQ(delay.sink.under(2).size(), 3u);
    delay.process(512);
    EXPECT_EQ(delay.sink.under(2).size(), 4u);
}
