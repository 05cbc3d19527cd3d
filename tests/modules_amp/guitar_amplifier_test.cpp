#include "modules/amp/guitar_amplifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "impulse_response.h"
#include "modular/records/class_module_bridge.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
const ModuleCreator create_amplifier = create_class_module<GuitarAmplifierModule>;

std::vector<float> noise(int frames, unsigned seed, float amplitude)
{
    std::vector<float> x(frames);
    for (float& v : x)
    {
        seed = seed * 1103515245u + 12345u;
        v = amplitude * (float((seed >> 8) & 0xffff) / 32768.0f - 1.0f);
    }
    return x;
}

// The level of a 1 kHz tone at the output once the offsets' transients have gone.
double tone_level(const std::string& settings, double amplitude)
{
    RecordModule amp(create_amplifier, "44100 1024 g", 16384);
    amp.load(settings + "}\n");
    amp.feed(1, sine(16384, 1000, 44100, amplitude));
    amp.process(16384);
    return std::abs(tone_of(amp.out(1) + 8192, 8192, 1000, 44100)) * 2 / 8192;
}

TEST(GuitarAmplifier, OffPassesBitForBit)
{
    RecordModule amp(create_amplifier, "44100 1024 g");
    ASSERT_TRUE(amp.made());
    amp.setPosition(65535, 0);
    const std::vector<float> x = noise(1024, 3, 0.9f);
    amp.feed(1, x);
    amp.process(1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ(amp.out(1)[n], x[n]);
}

// Silence in: the tubes' offsets give a short transient (about 0.035 in channel 1, 0.5 in channel 2) that
// the DC blockers take away within a second.
TEST(GuitarAmplifier, OffsetTransientDiesAway)
{
    struct Case
    {
        int channel;
        double low, high;
    };
    for (const Case& c : {Case{0, 0.02, 0.05}, Case{1, 0.3, 0.7}})
    {
        RecordModule amp(create_amplifier, "44100 1024 g");
        amp.load("Channel " + std::to_string(c.channel) + "\n}\n");
        amp.fill(1, 0.0f);
        const std::vector<float> heard = amp.run(1, 44100 + 1024);
        float peak = 0.0f;
        for (int n = 0; n < 20; ++n)
            peak = std::max(peak, std::fabs(heard[n]));
        EXPECT_GT(peak, c.low) << c.channel;
        EXPECT_LT(peak, c.high) << c.channel;
        for (size_t n = 44100; n < heard.size(); ++n)
            ASSERT_LT(std::fabs(heard[n]), 2e-3f) << c.channel << " " << n;
    }
}

// For a quiet tone the tubes are nearly straight, so each gain in decibels shows in the output level.
TEST(GuitarAmplifier, GainStaging)
{
    struct Case
    {
        const char* base;
        const char* changed;
        double ratio;
    };
    const Case cases[] = {
        {"Channel1Bite 0\nChannel1Punch 0\n", "Channel1Bite 0\nChannel1Punch 0\nChannel1Drive 6\n", 1.9953},
        {"Channel1Bite 0\nChannel1Punch 0\n", "Channel1Bite 0\nChannel1Punch 0\nChannel1Level -20\n", 0.1},
        {"Channel 1\n", "Channel 1\nChannel2Level -20\n", 0.1},
        {"Channel 1\nChannel2Drive 0\n", "Channel 1\nChannel2Drive 6\n", 1.9953},
    };
    for (const Case& c : cases)
    {
        const double base = tone_level(c.base, 1e-4);
        const double changed = tone_level(c.changed, 1e-4);
        EXPECT_NEAR(changed / base, c.ratio, 0.03 * c.ratio) << c.changed;
    }
}

// The equaliser and the tone controls act where their designs put them: the punch peak at 700 Hz, growl
// shelves at 125 and 3200 Hz (growl never cuts the treble), the shared shelves at 125 and 3200 Hz.
TEST(GuitarAmplifier, ToneControlsShapeTheResponse)
{
    struct Case
    {
        const char* base;
        const char* changed;
        double hz;
        double low_db, high_db;
    };
    const Case cases[] = {
        {"Channel1Bite 0\nChannel1Punch 0\n", "Channel1Bite 0\nChannel1Punch 12\n", 700, 11.0, 12.5},
        {"Channel 1\n", "Channel 1\nChannel2Growl -12\n", 40, -12.5, -9.0},
        {"Channel 1\n", "Channel 1\nChannel2Growl -12\n", 12000, -0.5, 0.5},
        {"Channel 1\n", "Channel 1\nChannel2Growl 12\n", 12000, 9.0, 12.5},
        {"Channel1Bite 0\n", "Channel1Bite 0\nEqLow 12\n", 40, 9.0, 12.5},
        {"Channel1Bite 0\n", "Channel1Bite 0\nEqHigh -12\n", 15000, -12.5, -8.0},
    };
    for (const Case& c : cases)
    {
        auto level = [&c](const std::string& settings)
        {
            RecordModule amp(create_amplifier, "44100 1024 g", 32768);
            amp.load(settings + "}\n");
            amp.feed(1, sine(32768, c.hz, 44100, 1e-5));
            amp.process(32768);
            return std::abs(tone_of(amp.out(1) + 16384, 16384, c.hz, 44100));
        };
        const double db = 20 * std::log10(level(c.changed) / level(c.base));
        EXPECT_GT(db, c.low_db) << c.changed << " at " << c.hz;
        EXPECT_LT(db, c.high_db) << c.changed << " at " << c.hz;
    }
}

// A drive message glides: the sample right after it still uses the old gain. Loaded, it acts at once.
TEST(GuitarAmplifier, DriveMessagesGlideLoadsJump)
{
    RecordModule live(create_amplifier, "44100 1024 a");
    RecordModule loaded(create_amplifier, "44100 1024 b");
    RecordModule still(create_amplifier, "44100 1024 c");
    const std::vector<float> x = noise(1024, 21, 0.1f);
    for (RecordModule* m : {&live, &loaded, &still})
    {
        m->feed(1, x);
        m->process(1024);
    }
    live.setValue(3, 6.0f);
    loaded.load("Channel1Drive 6\n}\n");
    for (RecordModule* m : {&live, &loaded, &still})
        m->process(1024);
    // The first sample still has the old gain; the glide then moves away slowly, the load at once.
    EXPECT_EQ(live.out(1)[0], still.out(1)[0]);
    double glided = 0, jumped = 0;
    for (int n = 0; n < 8; ++n)
    {
        glided += std::fabs(live.out(1)[n] - still.out(1)[n]);
        jumped += std::fabs(loaded.out(1)[n] - still.out(1)[n]);
    }
    EXPECT_GT(jumped, 4 * glided);
}

// Each channel runs its own chain: the same input gives different outputs, and switching by message makes
// the module sound like one made on the other channel once the shared stages have settled.
TEST(GuitarAmplifier, ChannelSwitching)
{
    RecordModule one(create_amplifier, "44100 4096 a", 4096);
    RecordModule two(create_amplifier, "44100 4096 b", 4096);
    RecordModule switched(create_amplifier, "44100 4096 c", 4096);
    two.load("Channel 1\n}\n");
    for (int block = 0; block < 4; ++block)
    {
        const std::vector<float> x = sine(4096, 220, 44100, 0.3);
        for (RecordModule* m : {&one, &two, &switched})
        {
            m->feed(1, x);
            m->process(4096);
        }
        if (block == 0)
            switched.setPosition(1, 1);
    }
    double apart = 0, together = 0;
    for (int n = 0; n < 4096; ++n)
    {
        apart = std::max(apart, double(std::fabs(one.out(1)[n] - two.out(1)[n])));
        together = std::max(together, double(std::fabs(switched.out(1)[n] - two.out(1)[n])));
    }
    EXPECT_GT(apart, 0.05);
    EXPECT_LT(together, 1e-3);
}

// Loaded values past their ranges are taken at the ranges' ends.
TEST(GuitarAmplifier, LoadedValuesOutsideTheirRangesAreClamped)
{
    RecordModule wild(create_amplifier, "44100 1024 a");
    RecordModule ends(create_amplifier, "44100 1024 b");
    wild.load("Channel1Drive 500\nChannel1Punch -99\nEqLow 1e9\nEqHigh -1e9\n}\n");
    ends.load("Channel1Drive 30\nChannel1Punch -12\nEqLow 18\nEqHigh -18\n}\n");
    const std::vector<float> x = noise(1024, 5, 0.5f);
    for (RecordModule* m : {&wild, &ends})
    {
        m->feed(1, x);
        m->process(1024);
    }
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ(wild.out(1)[n], ends.out(1)[n]) << n;
}

// Every control moved by messages while a loud signal plays keeps the output finite and bounded.
TEST(GuitarAmplifier, StaysStableWhileControlsMove)
{
    RecordModule amp(create_amplifier, "44100 256 g", 256);
    for (int block = 0; block < 400; ++block)
    {
        amp.feed(1, noise(256, 50 + block, 1.0f));
        amp.setPosition(1 + block % 10, (block * 41) % 128);
        amp.process(256);
        for (int n = 0; n < 256; ++n)
            ASSERT_TRUE(std::isfinite(amp.out(1)[n]) && std::fabs(amp.out(1)[n]) < 4.0f) << block;
    }
}

TEST(GuitarAmplifier, EmptyBlockChangesNothing)
{
    RecordModule a(create_amplifier, "44100 1024 a");
    RecordModule b(create_amplifier, "44100 1024 b");
    const std::vector<float> x = noise(1024, 8, 0.3f);
    a.feed(1, x);
    b.feed(1, x);
    a.process(0);
    a.process(1024);
    b.process(1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ(a.out(1)[n], b.out(1)[n]);
}

TEST(GuitarAmplifier, PatchTextRoundTrips)
{
    RecordModule amp(create_amplifier, "44100 1024 a");
    amp.load("Channel 1\nChannel1Bite 0\nChannel1Drive 12\nChannel2Growl -5\nEqHigh 7\n}\n");
    const std::string text = amp.saved("");
    EXPECT_EQ(text.find(" OnOff 1\n Channel 1\n Channel1Bite 0\n Channel1Drive 12\n Channel1Punch -10\n"), 0u)
        << text;
    EXPECT_EQ(saved_after_round_trip(amp, create_amplifier, "44100 1024 b"), amp.saved());
}

TEST(GuitarAmplifier, MessagesAndBlocksAllocateNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    RecordModule amp(create_amplifier, "44100 1024 g");
    amp.feed(1, noise(1024, 1, 0.5f));
    amp.process(1024);
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 20; ++block)
    {
        amp.setPosition(1 + block % 10, (block * 29) % 128);
        amp.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}
} // namespace
