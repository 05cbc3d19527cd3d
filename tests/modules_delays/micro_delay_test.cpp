// The micro delay made through the class bridge: its lengths from MIDI positions, the jump at the next block,
// and values beyond what its ring holds.
#include "modular/records/class_module_bridge.h"
#include "modules/delays/micro_delay.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
int impulse_delay(const RecordModule& delay)
{
    delay.fill(1, 0.0f);
    delay.in(1)[0] = 1.0f;
    delay.process(delay.block());
    for (int i = 0; i < delay.block(); ++i)
        if (delay.out(1)[i] == 1.0f)
            return i;
    return -1;
}
} // namespace

TEST(MicroDelay, LengthsFollowTheLinearMidiRange)
{
    struct Case
    {
        int position;
        int samples; // int(position / 127 * 0.005 * 44100); 64 is the centre, exactly 2.5 ms
    };
    RecordModule delay(create_class_module<MicroDelay>, "44100 1024 m", 512);
    ASSERT_TRUE(delay.made());
    EXPECT_EQ(impulse_delay(delay), 88); // the default 2 ms
    for (const Case& c : {Case{127, 220}, Case{0, 0}, Case{64, 110}})
    {
        delay.setPosition(1, c.position);
        EXPECT_EQ(impulse_delay(delay), c.samples) << c.position;
    }
    EXPECT_EQ(delay.saved(""), " delay 0.0025\n");
}

TEST(MicroDelay, ValuesBeyondTheRingAreHeldToIt)
{
    RecordModule delay(create_class_module<MicroDelay>, "44100 1024 m", 512);
    for (const char* body : {"delay 1e30 }", "delay -4 }", "delay nan }"})
    {
        delay.load(body);
        delay.fill(1, 1.0f);
        for (float sample : delay.run(1, 8192))
            ASSERT_TRUE(std::isfinite(sample)) << body;
    }
    delay.load("delay -4 }");
    EXPECT_EQ(impulse_delay(delay), 0);
}
