// The stereo chorus and the flanger: the delay their read heads settle at for a modulation value, the head's
// slew, their texts, and the guards on feedback and on wild modulation.
#include "modules/delays/modulated_delays.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// At 1024 Hz, 403/4096 s is exactly 100.75 samples: a nominal delay D of 100.25.
const char* const flanger_line = "1024 1024 0.098388671875 0 0 1 f";
// Same numbers as the flanger's line, so both modules share the nominal delay of 100.25. 403/4096
// and the rate of 1024 are exact in binary, which keeps rounding out of the expected values.
const char* const chorus_line = "1024 1024 0.098388671875 0 0 1 c";

// The delay the head settles at for a wanted position p: floor(p) + step/64 + 0.5.
double settled_delay(double p)
{
    // For p = 100.25 this gives 100 + 16/64 + 0.5 = 100.75. It must be floor and not truncation: p
    // = -0.5 gives whole -1 and step 32, a delay of 0.
    const double whole = std::floor(p);
    return whole + std::floor(64.0 * (p - whole)) / 64.0 + 0.5;
}

// The centre of an impulse's response on output `port` (the interpolation keeps first moments exact).
double impulse_centre(const RecordModule& module, int in_port, int out_port)
{
    module.fill(in_port, 0.0f);
    // The head moves one sample per frame, so 1024 frames are ample for the delays used here. The
    // modulation input has to be filled by the caller beforehand, since the head settles for the
    // value it finds there.
    module.run(out_port, 1024); // the head settles
    module.in(in_port)[0] = 1.0f;
    // Only this one block is measured, so the whole response has to fall inside it.
    module.process(module.block());
    module.in(in_port)[0] = 0.0f;
    double sum = 0.0;
    double moment = 0.0;
    for (int i = 0; i < module.block(); ++i)
    {
        sum += module.out(out_port)[i];
        moment += i * static_cast<double>(module.out(out_port)[i]);
    }
    // Dividing by the sum takes the level out: equal samples at frames 100 and 101 give 100.5,
    // whatever their size.
    return moment / sum;
}

int modulated_delays_answer(const RecordModule& module, int id)
{
    t_message message{};
    EXPECT_TRUE(module.get(id, message));
    return message.value.integer;
}

std::string saved_line(const RecordModule& module, const std::string& name)
{
    const std::string text = module.saved("");
    // The space after the name keeps " sample_fdelay" from matching " sample_fdelay_l". A name
    // that isn't there gives an empty string, and a last line without a newline is returned to its
    // end.
    const size_t at = text.find(name + " ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}
} // namespace

TEST(Flanger, StillModulationDelaysByTheNominalDelayAndAHalf)
{
    RecordModule flanger(create_flanger, flanger_line);
    ASSERT_TRUE(flanger.made());
    flanger.fill(2, 0.0f);
    EXPECT_NEAR(impulse_centre(flanger, 1, 1), settled_delay(100.25), 1e-4);
}

TEST(Flanger, ModulationScalesTheDelayByTheCubeLaw)
{
    struct Case
    {
        int position;
        float x;
    };
    for (const Case& c : {Case{64, 0.5f}, Case{64, -0.5f}, Case{127, 1.0f}, Case{100, -0.8f}})
    {
        RecordModule flanger(create_flanger, flanger_line);
        flanger.setPosition(3, c.position);
        flanger.fill(2, c.x);
        // Position 64 gives 0.5 cubed, 0.125. With x = 0.5 the wanted position is 100.25 * 1.0625
        // = 106.515625, which settles at 107.015625. One interpolation step is 1/64, about 0.0156,
        // so the tolerance of 1e-3 catches a head that is a single step off.
        const double modulation = std::pow(c.position / 128.0, 3.0);
        EXPECT_NEAR(impulse_centre(flanger, 1, 1), settled_delay(100.25 * (1.0 + modulation * c.x)), 1e-3)
            << c.position << " " << c.x;
    }
}

TEST(Flanger, HeadSlewsOneSampleOfDelayPerSample)
{
    RecordModule flanger(create_flanger, flanger_line);
    flanger.fill(1, 0.0f);
    flanger.fill(2, 0.0f);
    flanger.run(1, 16);
    EXPECT_EQ(saved_line(flanger, " sample_idelay"), " sample_idelay  100");
    flanger.load("delay 0.01025390625 }"); // 10.5 samples: D = 10
    // From 100 down to 10 takes 90 frames: after 89 the head stands at 11, and the one further
    // frame brings it to 10.
    flanger.run(1, 89);
    EXPECT_EQ(saved_line(flanger, " sample_idelay"), " sample_idelay  11");
    flanger.run(1, 1);
    EXPECT_EQ(saved_line(flanger, " sample_idelay"), " sample_idelay  10");
    // Zero seconds: D = -0.5, the head one sample ahead of the write position, step 32.
    flanger.load("delay 0 }");
    // The way from 10 to -1 takes 11 of these 64 frames.
    flanger.run(1, 64);
    EXPECT_EQ(saved_line(flanger, " sample_fdelay"), " sample_fdelay  -0.5");
    EXPECT_EQ(saved_line(flanger, " sample_idelay"), " sample_idelay  -1");
}

TEST(Flanger, MessagesAndAnswers)
{
    RecordModule flanger(create_flanger, "44100 1024 0.0038 0 0 0 f");
    flanger.exportRecord();
    flanger.setPosition(1, 127);
    EXPECT_EQ(modulated_delays_answer(flanger, 1), 127);
    // The answer under 5 is whole milliseconds, cut and not rounded: 4096.5 samples at 44100 Hz
    // are 92.89 ms, answered as 92.
    EXPECT_EQ(modulated_delays_answer(flanger, 5), static_cast<int>(1000.0f * (4096.0f + 0.5f) / 44100.0f));
    EXPECT_FALSE(flanger.sink.under(5).empty());
    flanger.setPosition(2, 64);
    flanger.setPosition(3, 64);
    flanger.setPosition(4, 127);
    EXPECT_EQ(modulated_delays_answer(flanger, 2), 64);
    EXPECT_EQ(modulated_delays_answer(flanger, 3), 64);
    EXPECT_EQ(modulated_delays_answer(flanger, 4), 127);
    t_message unknown{};
    EXPECT_FALSE(flanger.get(6, unknown));
    // No frame has been processed, so sample_idelay still holds the creation line's 0.0038 s,
    // 167.08 samples, while sample_fdelay already has the new target. Depth reaches exactly 1 at
    // position 127, while feedback and modulation at 64 follow 64/128 and its cube.
    EXPECT_EQ(flanger.saved(""), " delay          0.0928912\n sample_fdelay  4096\n sample_idelay  167\n"
                                 " feedback       0.5\n modulation     0.125\n depth          1\n");
}

TEST(Flanger, LoadedFeedbackStaysBelowALoopGainOfOne)
{
    RecordModule flanger(create_flanger, flanger_line);
    flanger.load("feedback 40 depth 1 }");
    flanger.fill(1, 1.0f);
    flanger.fill(2, 0.0f);
    // With a constant input of 1 and a loop gain g the sum settles near 1/(1 - g), so staying
    // under 200 needs g below about 0.995. At some 100 samples a pass there are about 1000 passes,
    // and a gain of exactly one would climb far past the limit.
    for (float sample : flanger.run(1, 100000))
        ASSERT_LT(std::fabs(sample), 200.0f);
}

TEST(StereoChorus, InvertedRightModulationMovesTheDelaysApart)
{
    RecordModule chorus(create_stereo_chorus, chorus_line);
    ASSERT_TRUE(chorus.made());
    chorus.setPosition(6, 64);
    chorus.setPosition(10, 1);
    chorus.fill(3, 0.5f);
    chorus.fill(2, 0.0f);
    // The left head settles for 106.515625 samples and the right one, with the sign turned, for
    // 93.984375.
    EXPECT_NEAR(impulse_centre(chorus, 1, 1), settled_delay(100.25 * (1.0 + 0.125 * 0.5)), 1e-3);
    chorus.fill(1, 0.0f);
    EXPECT_NEAR(impulse_centre(chorus, 2, 2), settled_delay(100.25 * (1.0 - 0.125 * 0.5)), 1e-3);
}

TEST(StereoChorus, CrossFeedbackCannotMakeTheLoopGrow)
{
    RecordModule chorus(create_stereo_chorus, chorus_line);
    for (int id : {3, 4, 5})
        chorus.setPosition(id, 127);
    // Equal signals on both sides make a side's own return and the crossed one add in phase, the
    // case in which a loop fed by both grows fastest.
    chorus.fill(1, 1.0f);
    chorus.fill(2, 1.0f);
    chorus.fill(3, 0.0f);
    for (float sample : chorus.run(1, 100000))
        ASSERT_LT(std::fabs(sample), 200.0f);
    // The settings themselves are kept as set.
    EXPECT_EQ(modulated_delays_answer(chorus, 5), 127);
}

TEST(StereoChorus, WildModulationKeepsEveryHeadInTheLine)
{
    RecordModule chorus(create_stereo_chorus, "44100 1024 0.09 0.5 1 0.5 c");
    chorus.load("modulation 1000 }");
    chorus.fill(1, 0.3f);
    chorus.fill(2, -0.3f);
    int frame = 0;
    for (int round = 0; round < 40; ++round)
    {
        // Odd rounds reach 1e30, which the loaded modulation of 1000 multiplies further, far
        // outside any integer position. Every seventh frame is NaN, so good and bad values meet
        // within a block.
        for (int i = 0; i < chorus.block(); ++i, ++frame)
            chorus.in(3)[i] = frame % 7 == 0 ? NAN : std::sin(frame * 0.05f) * (round % 2 ? 1e30f : 1.0f);
        chorus.process(chorus.block());
        for (int i = 0; i < chorus.block(); ++i)
            ASSERT_TRUE(std::isfinite(chorus.out(1)[i]) && std::isfinite(chorus.out(2)[i]));
    }
}

TEST(StereoChorus, TextsAndReportsAfterALoad)
{
    RecordModule chorus(create_stereo_chorus, chorus_line);
    chorus.exportRecord();
    chorus.load("delay_l 0.05 delay_r 0.02 feedback_l 0.25 feedback_c 0.5 inv 1 sample_fdelay_l 7 }");
    // One report per setting, with 5 ahead of 4: the order is not that of the ids.
    EXPECT_EQ(chorus.sink.ids(), (std::vector<int>{1, 2, 3, 5, 4, 6, 7, 8, 9, 10}));
    EXPECT_EQ(modulated_delays_answer(chorus, 8), 50);
    EXPECT_EQ(modulated_delays_answer(chorus, 9), 20);
    EXPECT_EQ(modulated_delays_answer(chorus, 10), 1);
    // The 7 given for sample_fdelay_l does not survive; the value follows from delay_l, as 0.05 *
    // 1024 - 0.5 = 50.7.
    EXPECT_EQ(saved_line(chorus, " sample_fdelay_l"), " sample_fdelay_l  50.7");
    EXPECT_EQ(saved_after_round_trip(chorus, create_stereo_chorus, chorus_line), chorus.saved());
    t_message unknown{};
    // 0 and 11 lie just outside the ids the chorus answers, 1 to 10.
    EXPECT_FALSE(chorus.get(0, unknown));
    EXPECT_FALSE(chorus.get(11, unknown));
}
