/*
 * Plays the tone wheel module through a record and checks what it sounds, answers, reports and
 * saves. A small wrapper makes and seeds the module, holds a key, throws away the settling samples
 * and hands back a steady stretch. A zero-crossing counter turns that stretch into a frequency,
 * which is compared with middle C times a footage ratio within 0.2 percent. The input ports have
 * to be filled before a run, which reads what they hold.
 */
#include "modules/strings/tone_wheel.h"

#include "modular/records/message.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double tone_wheel_rate = 44100.0;
constexpr double middle_c = 261.62;

enum
{
    tone_wheel_gate_in = 1,
    tone_wheel_pitch_in = 2,
};

// Frequency from the first and last rising zero crossings, placed between samples.
double measured_frequency(const std::vector<float>& x)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // A straight line between the two samples places the crossing: -0.1 at index 4 and 0.3
            // at index 5 give 4 + 0.25 = 4.25. The divisor cannot be 0, since the first sample is
            // below 0 and the second is not.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    // N crossings enclose N - 1 periods. Fewer than two answer 0, which also avoids dividing by
    // last - first = 0.
    return crossings > 1 ? (crossings - 1) * tone_wheel_rate / (last - first) : 0.0;
}

struct Wheel
{
    RecordModule module{create_tone_wheel, "44100 1024 w"};
    explicit Wheel(uint32_t seed = 7) { tone_wheel_seed(module.record(), seed); }

    // Holds the key down long enough for the contacts to settle, then answers `frames` steady samples.
    std::vector<float> steady(float pitch, int frames) const
    {
        module.fill(tone_wheel_gate_in, 1.0f);
        module.fill(tone_wheel_pitch_in, pitch);
        // These 2048 samples are thrown away: they cover the key delay of up to 1023 frames and
        // leave about 1000 more for the rise.
        module.run(1, 2048);
        return module.run(1, frames);
    }
    int answer(int id) const
    {
        t_message reply;
        EXPECT_TRUE(module.get(id, reply)) << id;
        return reply.value.integer;
    }
};

// Also rejects denormal numbers: a nonzero sample below the smallest normal float fails, while an
// exact 0 passes.
bool finite_and_bounded(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v) || std::fabs(v) > 1.0f ||
            (v != 0.0f && std::fabs(v) < std::numeric_limits<float>::min()))
            return false;
    return true;
}
} // namespace

TEST(ToneWheel, FootagesSetThePitchFromMiddleC)
{
    struct Case
    {
        int button;
        double ratio;
    };
    for (const Case& c :
         {Case{12, 1.0}, Case{10, 0.5}, Case{11, 1.5}, Case{13, 2.0}, Case{14, 3.0}, Case{18, 8.0}})
    {
        Wheel wheel;
        ASSERT_TRUE(wheel.module.made());
        wheel.module.setPosition(c.button, 1);
        const double f = measured_frequency(wheel.steady(0.0f, 44100));
        EXPECT_NEAR(f, middle_c * c.ratio, middle_c * c.ratio * 2e-3) << c.button;
    }
    Wheel up;
    EXPECT_NEAR(measured_frequency(up.steady(1.0f, 44100)), 2.0 * middle_c, 2.0 * middle_c * 2e-3);
    // Parameter 5 scales the pitch input: at 0.5, two octaves in count as one, so the same doubled
    // frequency is expected as before.
    up.module.setPosition(5, 0.5f);
    EXPECT_NEAR(measured_frequency(up.steady(2.0f, 44100)), 2.0 * middle_c, 2.0 * middle_c * 2e-3);
}

TEST(ToneWheel, KeyPressWaitsThenRisesAndReleaseFallsSilent)
{
    Wheel wheel(11);
    wheel.module.fill(tone_wheel_pitch_in, 0.0f);
    wheel.module.fill(tone_wheel_gate_in, 0.0f);
    EXPECT_EQ(wheel.module.run(1, 64), std::vector<float>(64, 0.0f));
    wheel.module.fill(tone_wheel_gate_in, 1.0f);
    const std::vector<float> press = wheel.module.run(1, 4096);
    size_t first = 0;
    while (first < press.size() && press[first] == 0.0f)
        ++first;
    // At most 1023 frames of delay plus the frame that starts it.
    EXPECT_LE(first, 1025u);
    EXPECT_TRUE(finite_and_bounded(press));
    wheel.module.fill(tone_wheel_gate_in, 0.0f);
    const std::vector<float> release = wheel.module.run(1, 4096);
    // The release may take up to 3072 samples; from there on the output has to be exactly 0, not
    // merely quiet.
    EXPECT_EQ(std::vector<float>(release.end() - 1024, release.end()), std::vector<float>(1024, 0.0f));
}

TEST(ToneWheel, MessagesReadBackAndRangesOutsideTheFootagesAreIgnored)
{
    Wheel wheel;
    EXPECT_EQ(wheel.answer(2), 12);
    wheel.module.setPosition(2, 3);
    EXPECT_EQ(wheel.answer(2), 3);
    for (int button = 10; button <= 18; ++button)
        EXPECT_EQ(wheel.answer(button), 0) << button;
    // 10 and 12 are valid as button ids but not as values for parameter 2, so they leave the
    // answer at 3 too.
    for (int bad : {0, 10, 12, -1, 1000})
    {
        wheel.module.setPosition(2, bad);
        EXPECT_EQ(wheel.answer(2), 3) << bad;
    }
    EXPECT_NEAR(measured_frequency(wheel.steady(0.0f, 44100)), middle_c, middle_c * 2e-3);
    wheel.module.setPosition(15, 1);
    EXPECT_EQ(wheel.answer(15), 1);
    EXPECT_EQ(wheel.answer(2), 15);
    for (int c : {0, 20, 63, 64, 65, 100, 127})
    {
        wheel.module.setPosition(1, c);
        EXPECT_NEAR(wheel.answer(1), c, 1) << c;
    }
    wheel.module.setPosition(1, 64);
    EXPECT_EQ(wheel.answer(1), 64);
    wheel.module.setValue(5, 3.0f);
    wheel.module.setPosition(5, 3);
    wheel.module.setPosition(6, 100);
    EXPECT_EQ(wheel.answer(5), 1);
    EXPECT_EQ(wheel.answer(6), 1);
    t_message reply;
    EXPECT_FALSE(wheel.module.get(7, reply));
    EXPECT_FALSE(wheel.module.get(19, reply));
}

TEST(ToneWheel, FootageButtonsReportTheLampsWhenExported)
{
    Wheel wheel;
    RecordingReportSink sink;
    wheel.module.record()->sink = &sink;
    wheel.module.setPosition(13, 1);
    EXPECT_TRUE(sink.reports.empty());
    wheel.module.exportRecord();
    // Two presses of 14 leave exactly two reports: first 13, the range selected until then, and
    // then 14.
    wheel.module.setPosition(14, 1);
    wheel.module.setPosition(14, 1);
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports[0].id, 13);
    EXPECT_EQ(sink.reports[1].id, 14);
    // The sink is declared after the wheel and so destroyed before it; the record must let go of
    // the pointer first.
    wheel.module.record()->sink = nullptr;
}

TEST(ToneWheel, StateTextRoundTripsAndLoadedRangesShareTheirRatios)
{
    Wheel wheel;
    wheel.module.setPosition(1, 90);
    wheel.module.setPosition(3, 2);
    wheel.module.setPosition(4, 3);
    wheel.module.setPosition(16, 1);
    wheel.module.setValue(6, 0.0f);
    const std::string text = wheel.module.saved("  ");
    EXPECT_NE(text.find("   range_id        16\n"), std::string::npos) << text;
    Wheel copy;
    copy.module.load(text + "}\n");
    EXPECT_EQ(copy.module.saved("  "), text);

    Wheel fifth;
    // A loaded range may be a button's number, unlike the 10 and 12 sent to parameter 2 above: 5
    // and 14 both sound at three times middle C, 784.86 Hz.
    fifth.module.load(" range_id 5\n}\n");
    Wheel button;
    button.module.load(" range_id 14\n}\n");
    EXPECT_NEAR(measured_frequency(fifth.steady(0.0f, 44100)), 3.0 * middle_c, 3.0 * middle_c * 2e-3);
    EXPECT_NEAR(measured_frequency(button.steady(0.0f, 44100)), 3.0 * middle_c, 3.0 * middle_c * 2e-3);
    for (const char* bad :
         {" range_id 0\n}\n", " range_id 19\n}\n", " range_id 99999\n}\n", " range_id -4\n}\n"})
    {
        fifth.module.load(bad);
        EXPECT_EQ(fifth.answer(2), 5) << bad;
    }
    EXPECT_NEAR(measured_frequency(fifth.steady(0.0f, 44100)), 3.0 * middle_c, 3.0 * middle_c * 2e-3);
}

TEST(ToneWheel, HugeOrNonFinitePitchKeepsTheLookupInsideTheTable)
{
    // 2^200 exceeds the largest float, near 2^128, so a pitch of 200 octaves overflows a float
    // frequency just as infinity does.
    for (float pitch : {1e30f, 200.0f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(), -1e30f})
    {
        Wheel wheel;
        const std::vector<float> y = wheel.steady(pitch, 4096);
        EXPECT_TRUE(finite_and_bounded(y)) << pitch;
    }
}
