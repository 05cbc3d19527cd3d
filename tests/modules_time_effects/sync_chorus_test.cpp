#include "modules/time_effects/sync_chorus.h"

#include "effect_signals.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr int clock_source = 1;
constexpr int tempo_coarse = 2;
constexpr int tempo_fine = 3;
constexpr int sync_chorus_steps = 4;
constexpr int alt_tempo = 10;
constexpr int sync_chorus_delay = 16;
constexpr int sync_chorus_mix = 17;
constexpr int spread = 18;
constexpr int mode = 19;
constexpr int sync_chorus_depth = 20;
constexpr int sync_chorus_feedback = 21;

std::string sync_chorus_line(int rate)
{
    return std::to_string(rate) + " 1024 chorus";
}

int sync_chorus_answer(const RecordModule& chorus, int id)
{
    t_message message{};
    EXPECT_TRUE(chorus.get(id, message)) << id;
    EXPECT_EQ(message.kind, message_int);
    return message.value.integer;
}

std::vector<float> sync_chorus_impulse(int frames)
{
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    return x;
}

size_t peak(const std::vector<float>& samples)
{
    size_t best = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > std::fabs(samples[best]))
            best = i;
    return best;
}
} // namespace

TEST(SyncChorus, CreationLineMakesAStereoRecordOrNone)
{
    RecordModule chorus(create_zv_sync_chorus, "44100 1024 ch");
    ASSERT_TRUE(chorus.made());
    EXPECT_STREQ(chorus.record()->type_name, "zv_sync_chorus");
    EXPECT_STREQ(chorus.record()->name, "ch");
    EXPECT_EQ(chorus.record()->input_count, 3);
    EXPECT_EQ(chorus.record()->output_count, 2);
    for (const char* bad : {"", "rate 1024 ch", "44100", "-1 1024 ch", "44100 x ch"})
        EXPECT_EQ(create_zv_sync_chorus(bad), nullptr) << bad;
}

// Creation runs the full tempo update: steps 7 (24 beats) picks the external clock.
TEST(SyncChorus, DefaultsAnswerAsCreated)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    EXPECT_EQ(sync_chorus_answer(chorus, clock_source), 1);
    EXPECT_EQ(sync_chorus_answer(chorus, tempo_coarse), 119);
    EXPECT_EQ(sync_chorus_answer(chorus, tempo_fine), 0);
    EXPECT_EQ(sync_chorus_answer(chorus, sync_chorus_steps), 7);
    // 120 bpm set as a value on 2..240 exponential: int(127 ln(60) / ln(120) + 0.4) = int(109.0).
    EXPECT_EQ(sync_chorus_answer(chorus, alt_tempo), 109);
    // 0.04 s on 0.001..0.15 exponential: 127 ln(40) / ln(150) = 93.3.
    EXPECT_EQ(sync_chorus_answer(chorus, sync_chorus_delay), 93);
    EXPECT_EQ(sync_chorus_answer(chorus, sync_chorus_mix), 0);
    EXPECT_EQ(sync_chorus_answer(chorus, mode), 0);
    t_message unknown{};
    EXPECT_FALSE(chorus.get(99, unknown));
    EXPECT_EQ(chorus.saved(""), "clock_source_param   1\n"
                                "tempo_coarse_param   120\n"
                                "tempo_fine_param     0\n"
                                "steps_param          7\n"
                                "delay                0.04\n"
                                "mix                  0\n"
                                "spread               0.5\n"
                                "depth                0.0005\n"
                                "feedback             0.01\n"
                                "mode                 0\n");
}

// With no clock pulses the phase stays at 0, where the sine is 0: the taps sit at the base delay, a
// forward tap D + 1 and a mirrored tap D + 2 samples behind the input, D = int(delay x rate).
TEST(SyncChorus, ImpulseArrivesAfterTheBaseDelay)
{
    struct Case
    {
        int rate;
        int mode;
        int left_delay;
        int right_delay;
    };
    for (const Case& c : {Case{44100, 2, 442, 442}, Case{96000, 2, 961, 961}, Case{44100, 0, 442, 443},
                          Case{96000, 0, 961, 962}})
    {
        SCOPED_TRACE(std::to_string(c.rate) + " mode " + std::to_string(c.mode));
        RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(c.rate));
        chorus.load("delay 0.01 mix 1 spread 0.5 depth 0.0001 feedback 0.01 mode " + std::to_string(c.mode) +
                    " }");
        chorus.feed(2, sync_chorus_impulse(1024));
        chorus.feed(3, sync_chorus_impulse(1024));
        chorus.process(1024);
        const std::vector<float> left = chorus.output(1, 1024);
        const std::vector<float> right = chorus.output(2, 1024);
        if (c.mode == 2)
        {
            EXPECT_EQ(peak(left), size_t(c.left_delay));
            EXPECT_FLOAT_EQ(left[c.left_delay], 1.0f);
            EXPECT_EQ(peak(right), size_t(c.right_delay));
        }
        else
        {
            // Spread 0.5: both channels hear the mean of the forward and the mirrored tap.
            EXPECT_FLOAT_EQ(left[c.left_delay], 0.5f);
            EXPECT_FLOAT_EQ(left[c.right_delay], 0.5f);
            EXPECT_EQ(left, right);
        }
        expect_clean(left);
    }
}

// Spread 1 swaps the taps between the channels; mix 0.5 keeps half the dry signal.
TEST(SyncChorus, SpreadOneSwapsTheChannels)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.load("delay 0.01 mix 0.5 spread 1 depth 0.0001 feedback 0.01 mode 0 }");
    chorus.feed(2, sync_chorus_impulse(1024));
    chorus.fill(3, 0.0f);
    chorus.process(1024);
    EXPECT_FLOAT_EQ(chorus.out(1)[0], 0.5f);
    EXPECT_FLOAT_EQ(chorus.out(1)[442], 0.0f);
    EXPECT_FLOAT_EQ(chorus.out(2)[442], 0.5f);
}

// The loop feeds the previous sample's tap back: in mode 2 the second echo arrives D + 2 samples after the
// first at the feedback's level, and in the two-voice chorus feedback is ignored.
TEST(SyncChorus, FeedbackRecirculatesExceptInTheTwoVoiceChorus)
{
    RecordModule in_step(create_zv_sync_chorus, sync_chorus_line(44100));
    in_step.load("delay 0.005 mix 1 depth 0.0001 feedback 0.5 mode 2 }");
    in_step.feed(2, sync_chorus_impulse(1024));
    in_step.process(1024);
    // D = int(0.005 x 44100) = 220.
    EXPECT_FLOAT_EQ(in_step.out(1)[221], 1.0f);
    EXPECT_NEAR(in_step.out(1)[443], 0.5f, 1e-6f);

    RecordModule voices(create_zv_sync_chorus, sync_chorus_line(44100));
    voices.load("delay 0.005 mix 1 depth 0.0001 feedback 0.999 mode 1 }");
    voices.feed(2, sync_chorus_impulse(1024));
    voices.process(1024);
    // The second voice reads int(0.42 x 220.5) = 92 samples closer, at the quadrature phase 0.25 where the
    // sine is 0.99984: its tap lags 220 - 92 + 1 + 0.99984 x 4.41 = 133.41 samples, spread over the four
    // Lagrange weights, which sum to 1. Spread 0.5 with a silent right line halves the left taps.
    EXPECT_FLOAT_EQ(voices.out(1)[221], 0.5f);
    float second = 0.0f;
    for (int i = 128; i < 140; ++i)
        second += voices.out(1)[i];
    EXPECT_NEAR(second, 0.5f, 1e-5f);
    EXPECT_GT(voices.out(1)[133], 0.25f);
    EXPECT_FLOAT_EQ(voices.out(1)[442], 0.0f);
}

// The spacings of the LFO's cycles, seen through a ramp in the two-voice chorus (no feedback): with spread 1
// the left output is the right line's two mirrored taps, whose summed lag repeats once a cycle. Pulses every
// `pulse_spacing` samples feed the clock input when it is above 0. The first two cycles settle.
std::vector<int> cycle_lengths(RecordModule& chorus, double period, int pulse_spacing)
{
    const int frames = static_cast<int>(period * 6);
    std::vector<float> lag;
    for (int done = 0; done < frames; done += 1024)
    {
        std::vector<float> ramp(1024);
        std::vector<float> pulses(1024);
        for (int i = 0; i < 1024; ++i)
        {
            ramp[i] = static_cast<float>(done + i) * 0.001f;
            pulses[i] = pulse_spacing > 0 && (done + i) % pulse_spacing == 0 ? 1.0f : 0.0f;
        }
        chorus.feed(1, pulses);
        chorus.feed(3, ramp);
        chorus.process(1024);
        for (int i = 0; i < 1024; ++i)
            lag.push_back((2.0f * ramp[i] - chorus.out(1)[i]) / 0.001f);
    }
    const size_t settled = static_cast<size_t>(2 * period);
    float low = lag[settled];
    float high = lag[settled];
    for (size_t i = settled; i < lag.size(); ++i)
    {
        low = std::min(low, lag[i]);
        high = std::max(high, lag[i]);
    }
    EXPECT_GT(high - low, 50.0f);
    const float middle = 0.5f * (low + high);
    int last = -1;
    std::vector<int> lengths;
    for (size_t i = settled; i < lag.size(); ++i)
        if (lag[i - 1] < middle && lag[i] >= middle)
        {
            if (last >= 0)
                lengths.push_back(static_cast<int>(i) - last);
            last = static_cast<int>(i);
        }
    return lengths;
}

// A steady internal clock at tempo T: 144 clock periods of 60 x rate / (240 T) samples per LFO cycle,
// 36 x rate / T samples.
TEST(SyncChorus, InternalClockCycleLasts36RateOverTempo)
{
    for (int rate : {44100, 96000})
    {
        SCOPED_TRACE(rate);
        RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(rate));
        chorus.load("delay 0.04 mix 1 spread 1 depth 0.003 mode 1 steps_param 0 }");
        chorus.setPosition(tempo_coarse, 239); // 240 bpm
        EXPECT_EQ(sync_chorus_answer(chorus, clock_source), 0);
        const double period = 36.0 * rate / 240.0;
        const std::vector<int> lengths = cycle_lengths(chorus, period, 0);
        ASSERT_GE(lengths.size(), 2u);
        for (int length : lengths)
            EXPECT_NEAR(length, period, 3.0);
    }
}

// On the external clock a cycle spans int(60 x F[steps]) pulses: steps 8 (F = 16) gives 960.
TEST(SyncChorus, ExternalClockCycleSpansSixtyFactorPulses)
{
    for (int rate : {44100, 96000})
    {
        SCOPED_TRACE(rate);
        RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(rate));
        chorus.load("delay 0.04 mix 1 spread 1 depth 0.003 mode 1 steps_param 8 }");
        EXPECT_EQ(sync_chorus_answer(chorus, clock_source), 1);
        const std::vector<int> lengths = cycle_lengths(chorus, 960.0 * 12, 12);
        ASSERT_GE(lengths.size(), 2u);
        for (int length : lengths)
            EXPECT_NEAR(length, 960 * 12, 3.0);
    }
}

TEST(SyncChorus, StepsPickTheClockAndPulsesPerCycle)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.setPosition(sync_chorus_steps, 30);
    EXPECT_EQ(sync_chorus_answer(chorus, sync_chorus_steps), 24);
    EXPECT_EQ(sync_chorus_answer(chorus, clock_source), 1);
    chorus.setPosition(sync_chorus_steps, 0);
    EXPECT_EQ(sync_chorus_answer(chorus, clock_source), 0);
    chorus.setPosition(clock_source, 5);
    EXPECT_EQ(sync_chorus_answer(chorus, clock_source), 5);
}

TEST(SyncChorus, TempoMessagesMeetInAltTempo)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.setPosition(tempo_coarse, 0);
    EXPECT_EQ(sync_chorus_answer(chorus, tempo_coarse), 0);
    // alt_tempo at MIDI 127 is 240 bpm: coarse 240, fine 0.
    chorus.setPosition(alt_tempo, 127);
    EXPECT_EQ(sync_chorus_answer(chorus, tempo_coarse), 239);
    EXPECT_EQ(sync_chorus_answer(chorus, tempo_fine), 0);
    EXPECT_EQ(sync_chorus_answer(chorus, alt_tempo), 127);
    chorus.setPosition(tempo_fine, 5);
    EXPECT_EQ(sync_chorus_answer(chorus, tempo_fine), 5);
}

// Modes other than 0 and 2 run the two-voice chorus and keep their number.
TEST(SyncChorus, OddModesRunAsTheChorusAndKeepTheirNumber)
{
    RecordModule odd(create_zv_sync_chorus, sync_chorus_line(44100));
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    odd.setPosition(mode, 3);
    chorus.setPosition(mode, 1);
    EXPECT_EQ(sync_chorus_answer(odd, mode), 3);
    for (RecordModule* m : {&odd, &chorus})
    {
        m->feed(2, sync_chorus_impulse(1024));
        m->setPosition(sync_chorus_mix, 127);
        m->process(1024);
    }
    EXPECT_EQ(odd.output(1, 1024), chorus.output(1, 1024));
    EXPECT_NE(odd.saved().find("mode                 3"), std::string::npos);
}

TEST(SyncChorus, PresetTextsLoadAndSaveByteForByte)
{
    for (int k = 0; k < sync_chorus_preset_count; ++k)
    {
        SCOPED_TRACE(sync_chorus_preset_name(k));
        RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
        chorus.load(sync_chorus_preset_text(k));
        EXPECT_EQ(chorus.saved("") + "}\n", sync_chorus_preset_text(k));
        EXPECT_EQ(sync_chorus_answer(chorus, clock_source), 0);
        chorus.fill(2, 0.25f);
        chorus.fill(3, -0.25f);
        expect_clean(chorus.run(1, 44100));
    }
    EXPECT_STREQ(sync_chorus_preset_name(0), "ChorusMono");
    EXPECT_STREQ(sync_chorus_preset_name(4), "Vibrato");
    EXPECT_EQ(sync_chorus_preset_text(5), nullptr);
}

TEST(SyncChorus, StateRoundTripsThroughMessagesAndPatch)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.setPosition(sync_chorus_delay, 70);
    chorus.setPosition(sync_chorus_mix, 100.5f);
    chorus.setPosition(spread, 33);
    chorus.setPosition(sync_chorus_depth, 90);
    chorus.setPosition(sync_chorus_feedback, 120);
    chorus.setPosition(mode, 2);
    chorus.setPosition(tempo_fine, 7);
    chorus.setPosition(sync_chorus_steps, 12);
    EXPECT_EQ(saved_after_round_trip(chorus, create_zv_sync_chorus, sync_chorus_line(44100)), chorus.saved());
    const std::string patch = chorus.patch();
    RecordModule copy(create_zv_sync_chorus, sync_chorus_line(44100));
    copy.readPatch(patch);
    EXPECT_EQ(copy.saved(), chorus.saved());
}

TEST(SyncChorus, ExportedLoadReportsInItsOrder)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.load("mix 1 }");
    EXPECT_TRUE(chorus.sink.reports.empty());
    chorus.exportRecord();
    chorus.load("mix 1 }");
    EXPECT_EQ(chorus.sink.ids(), (std::vector<int>{1, 10, 2, 3, 4, 16, 17, 18, 20, 21, 19}));
}

// Loaded values stay within the parameters' ranges, so a patch cannot make the loop grow.
TEST(SyncChorus, LoadedValuesAreHeldToTheirRanges)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.load("delay 1e30 mix 7 spread -3 depth 9 feedback 5 }");
    const std::string saved = chorus.saved("");
    EXPECT_NE(saved.find("delay                0.15\n"), std::string::npos);
    EXPECT_NE(saved.find("mix                  1\n"), std::string::npos);
    EXPECT_NE(saved.find("spread               0.5\n"), std::string::npos);
    EXPECT_NE(saved.find("depth                0.05\n"), std::string::npos);
    EXPECT_NE(saved.find("feedback             0.999\n"), std::string::npos);
    chorus.load("feedback nonsense }");
    EXPECT_NE(chorus.saved("").find("feedback             0.01\n"), std::string::npos);
}

// Tempos of 0 or below, absurd coarse and fine values and out-of-range positions keep the clock, the
// delay and the output defined.
TEST(SyncChorus, AbsurdTemposAndPositionsKeepTheOutputClean)
{
    for (const char* text : {"tempo_coarse_param 0 tempo_fine_param -10 steps_param 0 }",
                             "tempo_coarse_param -5 tempo_fine_param 0 steps_param 0 }",
                             "tempo_coarse_param 2147483647 tempo_fine_param 2147483647 steps_param 0 }",
                             "tempo_coarse_param 1 tempo_fine_param -2147483648 steps_param 0 }"})
    {
        SCOPED_TRACE(text);
        RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
        chorus.load(text);
        chorus.setPosition(sync_chorus_delay, 100000);
        chorus.setPosition(sync_chorus_depth, 100000.0f);
        chorus.setPosition(sync_chorus_feedback, 100000);
        chorus.setPosition(sync_chorus_mix, 127);
        chorus.fill(2, 0.5f);
        chorus.fill(3, 0.5f);
        expect_clean(chorus.run(1, 20000));
        t_message message{};
        EXPECT_TRUE(chorus.get(alt_tempo, message));
    }
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.setPosition(tempo_coarse, 2147483647);
    chorus.setPosition(tempo_coarse, -2147483647 - 1);
    chorus.record()->set_sampling_rate(chorus.record(), 0);
    chorus.record()->set_sampling_rate(chorus.record(), -5);
    chorus.fill(2, 0.5f);
    expect_clean(chorus.run(1, 4096));
}

// The 1e-22 written with each sample keeps a decaying loop out of denormal numbers.
TEST(SyncChorus, DecayingFeedbackStaysNormal)
{
    for (int m : {0, 2})
    {
        RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
        chorus.load("delay 0.001 mix 1 depth 0.0001 feedback 0.3 steps_param 0 mode " + std::to_string(m) +
                    " }");
        chorus.feed(2, sync_chorus_impulse(1024));
        chorus.feed(3, sync_chorus_impulse(1024));
        chorus.process(1024);
        chorus.fill(2, 0.0f);
        chorus.fill(3, 0.0f);
        expect_clean(chorus.run(1, 44100 * 3));
        expect_clean(chorus.run(2, 44100));
    }
}

// Reset clears the lines and restarts the positions: the next impulse arrives after the base delay again.
TEST(SyncChorus, ResetClearsTheLines)
{
    RecordModule chorus(create_zv_sync_chorus, sync_chorus_line(44100));
    chorus.load("delay 0.01 mix 1 depth 0.0001 feedback 0.9 mode 2 }");
    chorus.fill(2, 1.0f);
    chorus.process(1024);
    chorus.record()->reset(chorus.record());
    chorus.feed(2, sync_chorus_impulse(1024));
    chorus.process(1024);
    EXPECT_EQ(peak(chorus.output(1, 1024)), 442u);
    EXPECT_FLOAT_EQ(chorus.out(1)[100], 0.0f);
}

namespace
{
// `frames` of both sides of output 1 and 2, in blocks of 64, from a tone of 441 Hz on both inputs (a
// little louder on the right) and, for a chorus on the external clock, pulses every 12 samples; the count
// of the tone's and the pulses' frames starts with the call.
std::vector<float> chorus_with_tone(const RecordModule& chorus, int frames)
{
    std::vector<float> heard;
    for (int done = 0; done < frames; done += 64)
    {
        std::vector<float> tone(64), louder(64), pulses(64);
        for (int k = 0; k < 64; ++k)
        {
            tone[static_cast<size_t>(k)] = 0.5f * std::sin(0.0628318f * static_cast<float>(done + k));
            louder[static_cast<size_t>(k)] = 1.5f * tone[static_cast<size_t>(k)];
            pulses[static_cast<size_t>(k)] = (done + k) % 12 < 6 ? 1.0f : 0.0f;
        }
        chorus.feed(1, pulses);
        chorus.feed(2, tone);
        chorus.feed(3, louder);
        chorus.process(64);
        for (int port : {1, 2})
            heard.insert(heard.end(), chorus.out(port), chorus.out(port) + 64);
    }
    return heard;
}
} // namespace

// Whatever a chorus played before, after a reset it plays as a fresh one of the same settings, sample for
// sample: the lines, the clock and the sweep all start over, on the internal clock and the external one.
TEST(SyncChorus, AfterAResetItPlaysAsAFreshChorus)
{
    std::vector<std::string> settings;
    for (int k = 0; k < sync_chorus_preset_count; ++k)
        settings.emplace_back(sync_chorus_preset_text(k));
    settings.emplace_back("delay 0.01 mix 0.7 depth 0.003 feedback 0.5 mode 1 steps_param 2 }");
    for (const std::string& text : settings)
    {
        SCOPED_TRACE(text);
        RecordModule fresh(create_zv_sync_chorus, sync_chorus_line(44100));
        fresh.load(text);
        const std::vector<float> expected = chorus_with_tone(fresh, 44100);
        RecordModule played(create_zv_sync_chorus, sync_chorus_line(44100));
        played.load(text);
        chorus_with_tone(played, 5 * 64 + 31 * 64);
        played.fill(2, 0.3f);
        played.process(37);
        played.record()->reset(played.record());
        const std::vector<float> heard = chorus_with_tone(played, 44100);
        size_t first = 0;
        while (first < heard.size() && heard[first] == expected[first])
            ++first;
        EXPECT_EQ(first, heard.size()) << "the first sample that differs";
    }
}
