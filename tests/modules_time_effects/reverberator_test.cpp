/*
 * Checks the reverberator from outside: its prime delay lengths, its creation, the sound it makes,
 * its messages and its saved text. Each test builds a module from a creation line, sets it by
 * message positions or by a loaded text block, feeds inputs 1 and 2 and then compares output
 * samples, answers or saved text. Order matters in the sound tests: a module keeps its tail
 * between calls, so a burst goes in first, the inputs are then silenced, and only later blocks are
 * judged.
 */
#include "modules/time_effects/reverberator.h"

#include "effect_signals.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Message ids, not positions in the saved text. The bypass id answers inverted: 1 while the saved
// line reads bypass 0 and the effect is heard, 0 once it is switched off.
constexpr int size = 1;
constexpr int decay = 2;
constexpr int cutoff = 4;
constexpr int mix = 6;
constexpr int reverb_bypass = 7;

std::string reverberator_line(int rate)
{
    return std::to_string(rate) + " 1024 reverb";
}

// A refused id fails the expectation but does not stop the test, so the id is printed to tell
// which query it was.
int reverberator_answer(const RecordModule& reverb, int id)
{
    t_message message{};
    EXPECT_TRUE(reverb.get(id, message)) << id;
    return message.value.integer;
}

// Needs at least one frame, since the first sample is written without a check.
std::vector<float> impulse(int frames)
{
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    return x;
}
} // namespace

TEST(Reverberator, PrimeLengthsFollowRateAndRatio)
{
    const int at_44k[] = {257, 337, 631, 883, 1327, 1867, 2579, 3061, 3643, 4337};
    const int at_48k[] = {277, 367, 683, 953, 1439, 2029, 2803, 3331, 3967, 4703};
    const int double_room[] = {2647, 3733, 5153, 6131, 7283, 8669};
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(reverb_prime_delay_length(i, 1.0f, 44100.0f), at_44k[i]) << i;
        EXPECT_EQ(reverb_prime_delay_length(i, 1.0f, 48000.0f), at_48k[i]) << i;
    }
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(reverb_prime_delay_length(i, 2.0f, 44100.0f), double_room[i - 4]) << i;
    // 4 is lowered to 3; 0 to 3 stay.
    EXPECT_EQ(reverb_prime_delay_length(0, 4.0f / 257.0f / (2.2675737e-5f * 44100.0f), 44100.0f), 3);
}

TEST(Reverberator, CreationSettlesInTheSecondRoom)
{
    RecordModule reverb(create_reverberator, reverberator_line(44100));
    ASSERT_TRUE(reverb.made());
    EXPECT_STREQ(reverb.record()->type_name, "reverberator");
    EXPECT_EQ(reverb.record()->input_count, 2);
    EXPECT_EQ(reverb.record()->output_count, 2);
    EXPECT_EQ(reverberator_answer(reverb, size), 1);
    // The mix runs to pi/2, so the default pi/4 is position 63.5 of 127 and is answered as 64.
    EXPECT_EQ(reverberator_answer(reverb, mix), 64);
    EXPECT_EQ(reverberator_answer(reverb, reverb_bypass), 1);
    t_message message{};
    EXPECT_FALSE(reverb.get(8, message));
    EXPECT_EQ(reverb.saved(""), " decay            1\n"
                                " cutoff           0.25\n"
                                " diffusion        -0.4\n"
                                " size             0.377953\n"
                                " size_ratio       1\n"
                                " low_freq_cutoff  50\n"
                                " mix              0.785398\n"
                                " bypass           0\n");
    // An empty line, a rate that is no number and a rate of 0 must each give null instead of a
    // module.
    for (const char* bad : {"", "x 1024 r", "0 1024 r"})
        EXPECT_EQ(create_reverberator(bad), nullptr) << bad;
}

// Before the lines answer (2579 samples at 44.1 kHz) the wet signal is the two early taps, E1 and E2 frames
// late: left 0.88 wet (t1L + 0.2 t2L), right wet (t2R + 0.2 t1R), wet = 0.25 sin(pi/4); dry cos(pi/4).
TEST(Reverberator, EarlyTapsArriveAfterTheirPrimeLengths)
{
    struct Case
    {
        int rate;
        int e1;
        int e2;
    };
    // About 0.1768, so the left channel expects 0.1556 at E1 and 0.0311 at E2, the right 0.0354
    // and 0.1768.
    const float wet = 0.25f * std::sin(0.785398f);
    for (const Case& c : {Case{44100, 1327, 1867}, Case{96000, 2887, 4057}})
    {
        SCOPED_TRACE(c.rate);
        RecordModule reverb(create_reverberator, reverberator_line(c.rate));
        reverb.feed(1, impulse(1024));
        reverb.feed(2, impulse(1024));
        std::vector<float> left;
        std::vector<float> right;
        // Whole blocks until E2 is covered: 2048 frames at 44.1 kHz and 4096 at 96 kHz, both short
        // of the first line's answer.
        for (int done = 0; done < c.e2 + 10; done += 1024)
        {
            reverb.process(1024);
            left.insert(left.end(), reverb.out(1), reverb.out(1) + 1024);
            right.insert(right.end(), reverb.out(2), reverb.out(2) + 1024);
            // Without this the impulse would be fed again with every block and add taps of its
            // own.
            reverb.fill(1, 0.0f);
            reverb.fill(2, 0.0f);
        }
        EXPECT_NEAR(left[0], std::cos(0.785398f), 1e-6f);
        EXPECT_NEAR(left[c.e1], 0.88f * wet, 1e-6f);
        EXPECT_NEAR(right[c.e1], 0.2f * wet, 1e-6f);
        EXPECT_NEAR(left[c.e2], 0.88f * 0.2f * wet, 1e-6f);
        EXPECT_NEAR(right[c.e2], wet, 1e-6f);
        // The neighbours of a tap must be silent: each early tap is a single sample, not spread by
        // interpolation.
        EXPECT_NEAR(left[c.e1 - 1], 0.0f, 1e-9f);
        EXPECT_NEAR(left[c.e1 + 1], 0.0f, 1e-9f);
    }
}

// Switched off, the output fades to dry over int(0.1 rate) samples; the block after copies the inputs.
TEST(Reverberator, BypassFadesThenCopies)
{
    RecordModule reverb(create_reverberator, reverberator_line(44100));
    // The two sides differ so that swapped channels would show in the copy.
    reverb.fill(1, 0.3f);
    reverb.fill(2, -0.2f);
    reverb.run(1, 8192);
    reverb.setPosition(reverb_bypass, 0);
    EXPECT_EQ(reverberator_answer(reverb, reverb_bypass), 0);
    // 4410 is 4 x 1024 + 314, so the fade ends inside a block. The further blocks reach the plain
    // copy, where exact equality can be asked.
    reverb.run(1, 4410);
    reverb.process(1024);
    reverb.process(1024);
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_EQ(reverb.out(1)[i], 0.3f);
        ASSERT_EQ(reverb.out(2)[i], -0.2f);
    }
    // Back on, the old tail is gone: with silence in, only the loops' denormal guard is heard.
    reverb.setPosition(reverb_bypass, 1);
    EXPECT_EQ(reverberator_answer(reverb, reverb_bypass), 1);
    reverb.fill(1, 0.0f);
    reverb.fill(2, 0.0f);
    const std::vector<float> quiet = reverb.run(1, 44100);
    expect_clean(quiet);
    for (float x : quiet)
        ASSERT_NEAR(x, 0.0f, 1e-20f);
}

// A new room band resets the lengths and clears the rings (in pieces, the wet part silent meanwhile); the
// same band again changes nothing.
TEST(Reverberator, RoomSizeStepsChangeTheRatio)
{
    RecordModule reverb(create_reverberator, reverberator_line(44100));
    reverb.fill(1, 0.5f);
    reverb.run(1, 8192);
    const std::string before = reverb.saved("");
    // This message takes the room number itself, not a 0 to 127 position; room 1 is the one set at
    // creation.
    reverb.setPosition(size, 1);
    EXPECT_EQ(reverb.saved(""), before);
    reverb.setPosition(size, 2);
    EXPECT_EQ(reverberator_answer(reverb, size), 2);
    EXPECT_NE(reverb.saved("").find(" size_ratio       1.5\n"), std::string::npos);
    reverb.fill(1, 0.0f);
    // Exactly zero, not merely near it: the input is silent and the old tail must not leak out
    // while the rings are being cleared. The longer run afterwards covers the return of the wet
    // part.
    const std::vector<float> after = reverb.run(1, 1024 * 10);
    for (float x : after)
        ASSERT_EQ(x, 0.0f);
    expect_clean(reverb.run(1, 44100));
}

TEST(Reverberator, StateTextRoundTripsAndReportsInOrder)
{
    const std::string body = " decay            1.60371\n"
                             " cutoff           0.187834\n"
                             " diffusion        -0.390787\n"
                             " size             0.629921\n"
                             " size_ratio       1.5\n"
                             " low_freq_cutoff  61.0036\n"
                             " mix              0.346317\n"
                             " bypass           0\n";
    RecordModule reverb(create_reverberator, reverberator_line(44100));
    // Exported before the load, so that the load's reports reach the sink.
    reverb.exportRecord();
    reverb.load(body + "}\n");
    EXPECT_EQ(reverb.saved(""), body);
    EXPECT_EQ(reverberator_answer(reverb, size), 2);
    // Reports follow the order of the saved lines, not of the ids: decay 2, cutoff 4, later size
    // 1, mix 6 and bypass 7. Eight lines give seven reports.
    EXPECT_EQ(reverb.sink.ids(), (std::vector<int>{2, 4, 5, 1, 3, 6, 7}));
    EXPECT_EQ(saved_after_round_trip(reverb, create_reverberator, reverberator_line(44100)), reverb.saved());
    RecordModule copy(create_reverberator, reverberator_line(44100));
    copy.readPatch(reverb.patch());
    EXPECT_EQ(copy.saved(), reverb.saved());
}

// Loaded values are held: the ratio keeps every line and both early taps inside their rings, the decay
// and damping keep the loop below unity gain.
// A block saved before the bypass line existed leaves the effect on; a block with no known line changes
// nothing.
TEST(Reverberator, BlocksWithoutTheBypassLineLeaveTheEffectOn)
{
    struct t_case
    {
        const char* text;
        int shown;
    };
    // Every case starts switched off, so an answer of 1 proves that the block turned the effect
    // on, and 0 for the unknown line that it was left alone.
    const t_case cases[] = {
        {"decay 0.4 }", 1},
        {"decay 0.4 bypass 1 }", 0},
        {"unknown 3 }", 0},
    };
    for (const t_case& c : cases)
    {
        RecordModule reverb(create_reverberator, reverberator_line(44100));
        reverb.setPosition(reverb_bypass, 0);
        ASSERT_EQ(reverberator_answer(reverb, reverb_bypass), 0);
        reverb.load(c.text);
        EXPECT_EQ(reverberator_answer(reverb, reverb_bypass), c.shown) << c.text;
    }
}

TEST(Reverberator, LoadedValuesAreHeldToUsableRanges)
{
    struct Case
    {
        int rate;
        const char* text;
        const char* expected;
    };
    // The upper limit shrinks as the rate grows, because the same ratio needs more samples: 15.1 x
    // 44100 / 192000 is about 3.47. Those two texts lack the newline and match as prefixes. A
    // ratio that is not a number lands on the lower end, 0.25.
    for (const Case& c : {Case{44100, "size_ratio 1000 }", " size_ratio       15.1"},
                          Case{44100, "size_ratio -3 }", " size_ratio       0.25\n"},
                          Case{44100, "size_ratio nan }", " size_ratio       0.25\n"},
                          Case{192000, "size_ratio 100 }", " size_ratio       3.4"},
                          Case{44100, "decay 0 cutoff 0 low_freq_cutoff -1 }", " decay            0.4\n"}})
    {
        SCOPED_TRACE(c.text);
        RecordModule reverb(create_reverberator, reverberator_line(c.rate));
        reverb.load(c.text);
        EXPECT_NE(reverb.saved("").find(c.expected), std::string::npos) << reverb.saved("");
        reverb.fill(1, 0.5f);
        reverb.fill(2, -0.5f);
        expect_clean(reverb.run(1, 8192));
        reverb.fill(1, 0.0f);
        reverb.fill(2, 0.0f);
        expect_clean(reverb.run(2, 44100 * 2));
    }
}

// Out-of-range message positions leave the loop defined.
TEST(Reverberator, AbsurdPositionsKeepTheOutputClean)
{
    RecordModule reverb(create_reverberator, reverberator_line(44100));
    for (int id = 1; id <= 7; ++id)
        reverb.setPosition(id, id % 2 ? 100000 : -100000);
    // Written as a subtraction because 2147483648 does not fit an int literal. These two extremes
    // replace what the loop set for cutoff and decay.
    reverb.setPosition(cutoff, -2147483647 - 1);
    reverb.setPosition(decay, 2147483647);
    reverb.fill(1, 0.5f);
    expect_clean(reverb.run(1, 44100));
}

// A silent input after a burst decays: the tail a few decay times later is far below its start.
TEST(Reverberator, TailDecaysWithoutDenormals)
{
    RecordModule reverb(create_reverberator, reverberator_line(44100));
    // A mix of pi/2 leaves practically no dry signal, so the energies below measure the tail
    // alone.
    reverb.load("decay 0.4 mix 1.5707964 }");
    reverb.fill(1, 0.5f);
    reverb.fill(2, 0.5f);
    reverb.run(1, 4096);
    reverb.fill(1, 0.0f);
    reverb.fill(2, 0.0f);
    auto energy = [](const std::vector<float>& x)
    {
        double sum = 0.0;
        for (float v : x)
            sum += double(v) * v;
        return sum;
    };
    // Both energies are taken over 4096 frames, so they compare directly. A ratio of 1e-6 in
    // energy is a factor of 1000 in amplitude, or 60 dB.
    const double early = energy(reverb.run(1, 4096));
    std::vector<float> rest = reverb.run(1, 44100 * 2);
    expect_clean(rest);
    const double late = energy(reverb.run(1, 4096));
    EXPECT_LT(late, early * 1e-6);
}
