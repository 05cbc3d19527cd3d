/*
 * Checks the struck resonator bank against responses computed independently in double precision,
 * and checks the objects built on it: string, beam, marimba, membrane and plate. Most sound cases
 * make a module from a creation line, excite it through strike, and compare the result with a
 * recursion from mode_for or look for peaks in its spectrum. Others cover messages, patch text,
 * refused creation lines and the mapping of positions to model points. The last group drives the
 * banks with extreme values, long silence and noise, and asks only that the output stays finite,
 * bounded and free of denormals.
 */
#include "modules/modal/multi_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modal_test_support.h"
#include "modular/records/message.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modular/dsp/modal_model.h"
#include "modules/modal/modal_objects.h"
#include "full_scale_noise.h"
#include "record_module_fixture.h"
#include "ringing_reach.h"

using namespace modal_test;

namespace
{
constexpr double multi_mode_rate = 44100.0;
constexpr double fundamental = 261.62;
// One mode: a string sampled at one point, struck and heard there, decay 10 (damping 40 /s).
const char multi_mode_single_mode_line[] = "44100 1024 1 261.62 10 0 1 0.5 0.5 s";
// The mode's angle per sample, about 0.0373 rad.
const double single_frequency = 2.0 * pi * fundamental / multi_mode_rate;
// The damping is four times the creation line's decay: 4 * 10 = 40 per second, here spread over
// the samples of one second.
const double single_per_sample = 40.0 / multi_mode_rate;
// A single mode on a single point has the shape sin(pi / 2) = 1, and struck and heard there its
// gain is 1 * 1 / 3.
const double single_gain = 1.0 / 3.0;

// Runs `frames` samples with the force as given (0 after it) and the other inputs held.
std::vector<float> strike(RecordModule& m, int frames, const std::vector<float>& force, float damper = 1.0f,
                          float pitch = 0.0f)
{
    std::vector<float> heard;
    int done = 0;
    while (done < frames)
    {
        // A run need not be a multiple of the block; the last piece is simply shorter. The bank
        // keeps ringing between calls, so a second call continues the first.
        const int n = std::min(frames - done, m.block());
        for (int i = 0; i < n; ++i)
        {
            // A damper input of 1 leaves the bank open and 0 lowers the damper onto it, so the
            // default of 1 lets a strike ring.
            m.in(1)[i] = damper;
            m.in(2)[i] = done + i < static_cast<int>(force.size()) ? force[done + i] : 0.0f;
            m.in(3)[i] = pitch;
        }
        m.process(n);
        heard.insert(heard.end(), m.out(1), m.out(1) + n);
        done += n;
    }
    return heard;
}

// Single precision coefficients drift the phase of a low mode by about 1e-3 of the peak in 2000 samples.
void expect_response(const std::vector<float>& heard, const std::vector<double>& expected, double tolerance)
{
    ASSERT_EQ(heard.size(), expected.size());
    double peak = 0.0;
    for (double v : expected)
        peak = std::max(peak, std::fabs(v));
    // The tolerance is a share of the expected peak. An expected response of pure silence would
    // make it zero and prove nothing, so that is ruled out first.
    ASSERT_GT(peak, 0.0);
    for (size_t n = 0; n < heard.size(); ++n)
        ASSERT_NEAR(heard[n], expected[n], tolerance * peak) << "sample " << n;
}

// The high-pass at the single mode's frequency over force[from..], its coefficients gliding from 0, 0, 0,
// 0.1, 0, 0 in 30 steps and its own history at rest, the force's history that of the samples before.
std::vector<double> high_passed_force(const std::vector<float>& force, size_t from)
{
    const double w = single_frequency;
    const double c = std::cos(w), s = std::sin(w);
    // The order is b0, b1, b2, a0, a1, a2 of a second-order high-pass. The a0 term is not divided
    // out beforehand, so each output sample below is divided by the current value[3].
    const double target[6] = {(1 + c) * 0.5, -1 - c, (1 + c) * 0.5, 1 + s * 0.5, -2 * c, 1 - s * 0.5};
    // The glide starts a0 at 0.1 and not at 0, because the very first sample already divides by
    // it. The other terms start at 0, so that first output is 0.
    double value[6] = {0, 0, 0, 0.1, 0, 0};
    double step[6];
    for (int k = 0; k < 6; ++k)
        step[k] = (target[k] - value[k]) / 30.0;
    // Takes the force's last two samples before the start when there are any. The filter's own
    // outputs u1 and u2 start at rest even when from is in the middle of the force.
    double x1 = from >= 1 ? force[from - 1] : 0.0, x2 = from >= 2 ? force[from - 2] : 0.0, u1 = 0, u2 = 0;
    std::vector<double> u;
    for (size_t n = from; n < force.size(); ++n)
    {
        const double x = force[n];
        u.push_back((value[0] * x + value[1] * x1 + value[2] * x2 - value[4] * u1 - value[5] * u2) /
                    value[3]);
        // The coefficients move after the sample has used them. After 30 samples they are set to
        // the target itself, so rounding in the 30 added steps does not remain.
        for (int k = 0; k < 6; ++k)
            value[k] = n - from + 1 >= 30 ? target[k] : value[k] + step[k];
        x2 = x1, x1 = x, u2 = u1, u1 = u.back();
    }
    return u;
}

// A sine of 0.3 rad/sample, about 2.1 kHz, with an extra 1 on every seventh sample. Nearly all of
// it lies above the single mode at 261.62 Hz, so the high-pass has plenty to let through.
std::vector<float> test_force(size_t length)
{
    std::vector<float> force(length);
    for (size_t n = 0; n < length; ++n)
        force[n] = static_cast<float>(std::sin(0.3 * n) + (n % 7 == 0 ? 1.0 : 0.0));
    return force;
}
} // namespace

TEST(MultiMode, AStruckModeRingsAsTheBilinearResonator)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    EXPECT_STREQ(m.record()->type_name, "multi_mode");
    // The force is one sample of 1, so what is heard is the impulse response itself and can be set
    // against the recursion fed with an impulse.
    const std::vector<float> heard = strike(m, 2000, {1.0f});
    const Mode mode = mode_for(single_frequency, single_per_sample, single_gain, 1.0, 1.0);
    expect_response(heard, mode_response(mode, impulse(2000)), 1e-2);
}

TEST(MultiMode, TheLoweredDamperDampsFiveHundredTimesHarder)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    // The damper stays low: a damping message brings the first coefficients.
    m.setPosition(3, 0);
    const std::vector<float> heard = strike(m, 2000, {1.0f}, 0.0f);
    // Position 0 of the decay message means a damping of 1024 per second in place of the line's
    // 40, and the lowered damper multiplies that by 500.
    const Mode mode = mode_for(single_frequency, 1024.0 / multi_mode_rate, single_gain, 1.0, 500.0);
    expect_response(heard, mode_response(mode, impulse(2000)), 1e-2);
}

TEST(MultiMode, OneVoltOfPitchRaisesEveryModeAnOctave)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    const std::vector<float> heard = strike(m, 2000, {1.0f}, 1.0f, 1.0f);
    // One volt doubles the frequency, so the pitch factor is 2. It also enters the mode's gain,
    // which is why it is passed to mode_for and not just multiplied into the frequency.
    const Mode mode = mode_for(single_frequency, single_per_sample, single_gain, 2.0, 1.0);
    expect_response(heard, mode_response(mode, impulse(2000)), 1e-2);
}

// A fresh bank works out its coefficients at its first sample, as a damping message would have them: with
// the damper low and nothing else asking for an update, a strike rings at the creation line's decay, damped
// by the lowered damper.
TEST(MultiMode, AFreshBankRingsWithoutWaitingForAnUpdate)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    const std::vector<float> heard = strike(m, 2000, {1.0f}, 0.0f);
    // Uses the creation line's 40 per second, unlike the case above with its damping message, and
    // the same factor of 500.
    const Mode mode = mode_for(single_frequency, single_per_sample, single_gain, 1.0, 500.0);
    expect_response(heard, mode_response(mode, impulse(2000)), 1e-2);
}

// A pitch change waits for the count of 20 samples since the last update, then retunes.
TEST(MultiMode, PitchChangesRetuneAfterTheUpdateCount)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line, 64);
    ASSERT_TRUE(m.made());
    // Runs 64 silent samples at the old pitch, more than the 20 an update waits for. As nothing
    // rings yet, the expected response needs no trace of the old tuning.
    strike(m, 64, {}, 1.0f, 0.0f);
    // The count ran out long ago: the new pitch takes effect at once.
    const std::vector<float> heard = strike(m, 1000, {1.0f}, 1.0f, 1.0f);
    const Mode mode = mode_for(single_frequency, single_per_sample, single_gain, 2.0, 1.0);
    expect_response(heard, mode_response(mode, impulse(1000)), 1e-2);
}

TEST(MultiMode, AStruckStringSoundsItsHarmonicsButThoseWithANodeAtTheStrike)
{
    // 11 modes, struck and heard at 0.2 of the length: point 1 of 11, a node of the sixth harmonic.
    RecordModule m(create_struck_string, "44100 1024 1 261.62 1 0 11 0.2 0.2 s");
    ASSERT_TRUE(m.made());
    // With 16384 samples a bin is about 2.7 Hz wide, so the 4 Hz allowed below is more than one
    // bin.
    const size_t size = 16384;
    const std::vector<float> heard = strike(m, static_cast<int>(size), {1.0f});
    expect_clean(heard);
    const std::vector<double> spectrum = magnitudes(heard, size);
    const double floor = largest(spectrum) * 1e-3;
    for (int h = 1; h <= 11; ++h)
    {
        const bool peak = has_peak(spectrum, size, multi_mode_rate, h * fundamental, 4.0, floor);
        // At point 1 of 11 the shape of harmonic h is sin(2 h pi / 12). For h = 6 that is sin(pi)
        // = 0, so the sixth is neither struck nor heard, while the other ten are not zero.
        EXPECT_EQ(peak, h != 6) << "harmonic " << h;
    }
}

TEST(MultiMode, AStruckBarRingsAtTheFreeBarRatios)
{
    RecordModule m(create_struck_beam, "44100 1024 1.2 261.62 1 8 0.1 0.1 b");
    ASSERT_TRUE(m.made());
    const size_t size = 32768;
    const std::vector<float> heard = strike(m, static_cast<int>(size), {1.0f});
    const std::vector<double> spectrum = magnitudes(heard, size);
    const double floor = largest(spectrum) * 1e-4;
    // The roots of a bar free at both ends; from the fourth on, (n + 1/2) pi is close enough.
    // Frequencies go with the square of the root: 7.853 / 4.73 squared is 2.756, which puts the
    // second mode at about 721 Hz.
    const double roots[] = {4.73, 7.853, 10.996, 4.5 * pi, 5.5 * pi};
    for (double root : roots)
    {
        const double hz = fundamental * (root / 4.73) * (root / 4.73);
        EXPECT_TRUE(has_peak(spectrum, size, multi_mode_rate, hz, 4.0, floor)) << hz << " Hz";
    }
}

TEST(MultiMode, ModesPitchedAboveNineTenthsOfNyquistFallSilent)
{
    // Harmonics of 2000 Hz: 10 of them lie below 0.9 pi; one octave up, only 4.
    for (float pitch : {0.0f, 1.0f})
    {
        RecordModule m(create_struck_string, "44100 1024 1 2000 1 0 11 0.1 0.1 s");
        ASSERT_TRUE(m.made());
        const size_t size = 8192;
        const std::vector<float> heard = strike(m, static_cast<int>(size), {1.0f}, 1.0f, pitch);
        const std::vector<double> spectrum = magnitudes(heard, size);
        const double floor = largest(spectrum) * 1e-3;
        const double base = 2000.0 * (pitch > 0.0f ? 2.0 : 1.0);
        // Nine tenths of Nyquist is 19845 Hz. Nine multiples of 2000 Hz fit below it, the last at
        // 18000, and four multiples of 4000 Hz, the last at 16000.
        const int audible = pitch > 0.0f ? 4 : 9;
        // Also looks at harmonics between that limit and Nyquist, such as 20000 Hz, because these
        // must be silent and not merely quieter. The strike at the first point excites all eleven,
        // so a missing peak cannot come from a node.
        for (int h = 1; h <= 11 && h * base < multi_mode_rate / 2; ++h)
            EXPECT_EQ(has_peak(spectrum, size, multi_mode_rate, h * base, 8.0, floor), h <= audible)
                << "harmonic " << h << " at pitch " << pitch;
    }
}

TEST(MultiMode, TheHighPassAddsTheForceAboveTheModesOnlyWhenAskedFor)
{
    RecordModule plain(create_struck_string, multi_mode_single_mode_line);
    RecordModule with(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(plain.made() && with.made());
    // Position 64 is a level of 1: the difference below is compared with the filtered force
    // without any scaling.
    with.setPosition(9, 64);
    t_message answer;
    ASSERT_TRUE(with.get(9, answer));
    EXPECT_EQ(answer.value.integer, 64);
    const std::vector<float> force = test_force(600);
    const std::vector<float> a = strike(plain, 600, force);
    const std::vector<float> b = strike(with, 600, force);
    // Both banks get the same force, so subtracting the plain one cancels the modes and leaves
    // only what the high-pass adds.
    const std::vector<double> u = high_passed_force(force, 0);
    for (size_t n = 0; n < force.size(); ++n)
        ASSERT_NEAR(b[n] - a[n], u[n], 1e-3 * std::max(1.0, std::fabs(u[n]))) << "sample " << n;
}

// Off, the high-pass neither glides nor runs: switched on later it starts where it was made.
TEST(MultiMode, AnOffHighPassLeavesItsHistoryUntouched)
{
    RecordModule plain(create_struck_string, multi_mode_single_mode_line);
    RecordModule late(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(plain.made() && late.made());
    const std::vector<float> force = test_force(500);
    const std::vector<float> first(force.begin(), force.begin() + 300);
    const std::vector<float> then(force.begin() + 300, force.end());
    // Before the message the two must agree bit for bit, since an unused high-pass adds nothing at
    // all.
    EXPECT_EQ(strike(plain, 300, first), strike(late, 300, first));
    late.setPosition(9, 64);
    const std::vector<float> a = strike(plain, 200, then);
    const std::vector<float> b = strike(late, 200, then);
    // Starts at sample 300 with the glide still at its beginning. The force samples 298 and 299 do
    // count, so the bank remembers its input even while the high-pass is off.
    const std::vector<double> u = high_passed_force(force, 300);
    for (size_t n = 0; n < u.size(); ++n)
        ASSERT_NEAR(b[n] - a[n], u[n], 1e-3 * std::max(1.0, std::fabs(u[n]))) << "sample " << n;
}

TEST(MultiMode, TheSingleSampleSlotRingsImpulseInvariantModes)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    const int frames = 500;
    std::vector<float> heard;
    // The tick slot handles one frame per call and uses index 0 of each port, so the inputs are
    // written anew before each call.
    for (int n = 0; n < frames; ++n)
    {
        m.in(1)[0] = 1.0f;
        m.in(2)[0] = n == 0 ? 1.0f : 0.0f;
        m.in(3)[0] = 0.0f;
        m.record()->tick(m.record());
        heard.push_back(m.out(1)[0]);
    }
    // The radius falls as a power of 2, not of e: for 40 per second at 44100 it is about 0.99937
    // per sample. This form takes the force directly and not its difference over two samples, so
    // tick and process give different waveforms for the same strike.
    const double r = std::exp2(-single_per_sample);
    const double numerator = std::sin(single_frequency) * r * single_gain;
    std::vector<double> expected(frames);
    double y1 = 0, y2 = 0;
    for (int n = 0; n < frames; ++n)
    {
        expected[n] =
            numerator * (n == 0 ? 1.0 : 0.0) + 2.0 * std::cos(single_frequency) * r * y1 - r * r * y2;
        y2 = y1;
        y1 = expected[n];
    }
    expect_response(heard, expected, 1e-2);
}

TEST(MultiMode, ANewSampleRateScalesTheModesPerSample)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    // Changes the rate before the first sample. Both the angle and the damping per sample have to
    // shrink by 44100 / 48000; scaling only one would give the wrong pitch or the wrong decay.
    m.record()->set_sampling_rate(m.record(), 48000);
    const std::vector<float> heard = strike(m, 2000, {1.0f});
    const double ratio = 44100.0 / 48000.0;
    EXPECT_DOUBLE_EQ(ratio, 0.91875);
    const Mode mode = mode_for(single_frequency * ratio, single_per_sample * ratio, single_gain, 1.0, 1.0);
    expect_response(heard, mode_response(mode, impulse(2000)), 1e-2);
}

TEST(MultiMode, MessagesReadBackToTheirPositions)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    struct Case
    {
        int id;
        int tolerance;
    };
    // The depth curves truncate without rounding: a position may read back one lower.
    for (const Case& c : {Case{1, 0}, Case{3, 0}, Case{4, 0}, Case{6, 1}, Case{7, 1}, Case{8, 0}, Case{9, 0}})
        for (int position : {0, 1, 20, 64, 100, 127})
        {
            m.setPosition(c.id, position);
            t_message answer;
            ASSERT_TRUE(m.get(c.id, answer));
            EXPECT_EQ(answer.kind, message_int);
            EXPECT_NEAR(answer.value.integer, position, c.tolerance) << "id " << c.id;
        }
    t_message answer;
    // Id 2 has no value to read back: get reports failure and the answer's number is 0.
    EXPECT_FALSE(m.get(2, answer));
    EXPECT_EQ(answer.value.integer, 0);
}

TEST(MultiMode, PatchTextHasItsSixLinesAndRoundTrips)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    // The damping line shows 40, four times the creation line's decay of 10, so the text stores
    // the derived value and not the argument.
    EXPECT_EQ(m.saved(""), " damping      40\n"
                           " damp_freq    0\n"
                           " amp_freq    0\n"
                           " amplitude    1\n"
                           " modulation   1\n"
                           " freq_dev     0.2\n");
    // All six positions differ, so two lines exchanged in saving or loading would not compare
    // equal.
    m.setPosition(1, 50);
    m.setPosition(3, 30);
    m.setPosition(4, 70);
    m.setPosition(6, 90);
    m.setPosition(7, 10);
    m.setPosition(8, 100);
    EXPECT_EQ(saved_after_round_trip(m, create_struck_string, multi_mode_single_mode_line), m.saved());
}

TEST(MultiMode, LoadingResetsAmpFreqSetsEveryModeAndReportsItsParameters)
{
    RecordModule m(create_struck_string, "44100 1024 1 261.62 10 0 11 0.1 0.1 s");
    ASSERT_TRUE(m.made());
    // Moves amp_freq away from 0. The text loaded below does not name it, so only a reset during
    // loading can bring it back to 0.
    m.setPosition(8, 127);
    m.exportRecord();
    m.load("damping 100 modulation 2 unknown 5 }");
    EXPECT_NE(m.saved().find(" amp_freq    0\n"), std::string::npos);
    // The key unknown and its number are passed over, and damping before it still takes effect.
    EXPECT_NE(m.saved().find(" damping      100\n"), std::string::npos);
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{3, 4, 8, 1, 6}));
    // A loaded damping that would make the modes grow is held at 0.
    m.load("damping -5 }");
    EXPECT_NE(m.saved().find(" damping      0\n"), std::string::npos);
}

TEST(MultiMode, ControlsMovingWhileItRingsKeepTheOutputClean)
{
    RecordModule m(create_struck_beam, "44100 256 1.2 261.62 10 25 0.3 0.7 b", 256);
    ASSERT_TRUE(m.made());
    m.setPosition(9, 127);
    std::vector<float> heard;
    // A fixed start value makes the run the same each time, so a failure can be repeated. The low
    // 8 bits of the generator are dropped because in this kind of generator they repeat after
    // short periods.
    unsigned state = 12345;
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8 & 0xffff; };
    for (int block = 0; block < 400; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            // The damper changes over every seven blocks, the force is a lone 1 in about one
            // sample of 64, and the pitch swings through three octaves up and down.
            m.in(1)[i] = (block / 7) % 2 ? 1.0f : 0.0f;
            m.in(2)[i] = (next() % 64 == 0) ? 1.0f : 0.0f;
            m.in(3)[i] = static_cast<float>(3.0 * std::sin(block * 0.05 + i * 0.001));
        }
        const int id = 1 + static_cast<int>(next() % 9);
        // One message per block, with any id from 1 to 9 and any position from 0 to 127, arriving
        // while the modes are still ringing.
        m.setPosition(id, static_cast<int>(next() % 128));
        if (block % 50 == 0)
        {
            // Values far outside the position range and one that is not a number must not reach
            // the coefficients. The amplitude message comes last and sets the top position, so the
            // bank is loud when the result is judged.
            m.setPosition(3, 1e30f);
            m.setPosition(4, -1e30f);
            m.setPosition(6, std::nanf(""));
            m.setPosition(1, 127);
        }
        m.process(256);
        heard.insert(heard.end(), m.out(1), m.out(1) + 256);
    }
    expect_clean(heard);
    for (float v : heard)
        ASSERT_LT(std::fabs(v), 1e3f);
}

TEST(MultiMode, ABareCreationLineIsRefusedWithAReason)
{
    testing::internal::CaptureStderr();
    // A text line cannot hand over a modal model, so this creator refuses it, and its message must
    // point to the object types that build their own.
    EXPECT_EQ(create_multi_mode("44100 1024 11 0x7ffd1234 3 3 0 m string"), nullptr);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("multi_mode"), std::string::npos);
    EXPECT_NE(error.find("string, beam, marimba, membrane or plate"), std::string::npos);
}

TEST(MultiMode, TheModelTravelsAsAnArgumentAndItsPointsAreChecked)
{
    t_modal_model* model = make_string_modal_model(5, 1.0f, 100.0f, 0.01f, 1.0f, 0.0f);
    ASSERT_NE(model, nullptr);
    struct Case
    {
        const char* line;
        bool made;
    };
    // Points count from 0, so on a model of 5 the ends 0 and 4 are accepted while 5 and -1 are
    // refused. Counts of 0 and 51 and a line that stops early are refused too.
    for (const Case& c : {Case{"44100 1024 5 1 3 0 m string", true}, Case{"44100 1024 5 0 4 0 m", true},
                          Case{"44100 1024 5 5 3 0 m", false}, Case{"44100 1024 5 1 -1 0 m", false},
                          Case{"44100 1024 0 1 3 0 m", false}, Case{"44100 1024 51 1 3 0 m", false},
                          Case{"44100 1024 5 1", false}})
    {
        t_module* record = create_multi_mode_with_model(c.line, model);
        EXPECT_EQ(record != nullptr, c.made) << c.line;
        if (record != nullptr)
        {
            EXPECT_STREQ(record->name, "m");
            // Frees the record in each round while the model goes on to the next one. The model
            // stays the caller's, which frees it once after the loop.
            module_free_tree(record);
        }
    }
    EXPECT_EQ(create_multi_mode_with_model("44100 1024 5 1 3 0 m", nullptr), nullptr);
    free_modal_model(model);
}

TEST(MultiMode, ObjectLinesOutsideWhatTheObjectsCanBeAreRefused)
{
    const ModuleCreator creators[] = {create_struck_string, create_struck_beam, create_struck_marimba,
                                      create_struck_membrane, create_struck_plate};
    const char* good[] = {"44100 1024 1 261.62 10 0 11 0.2 0.2 s", "44100 1024 1.2 261.62 10 25 0.3 0.3 b",
                          "44100 1024 1 261.62 10 11 0.3 0.3 m",
                          "44100 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 m",
                          "44100 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 p"};
    // Each line breaks one rule for the creator at the same index: no modes, 51 modes, a frequency
    // of 0, a length of 0 and a negative decay.
    const char* bad[] = {"44100 1024 1 261.62 10 0 0 0.2 0.2 s", "44100 1024 1.2 261.62 10 51 0.3 0.3 b",
                         "44100 1024 1 0 10 11 0.3 0.3 m", "44100 1024 0 1 261.62 10 25 0.3 0.25 0.3 0.25 m",
                         "44100 1024 1.2 1 261.62 -1 25 0.3 0.25 0.3 0.25 p"};
    for (int k = 0; k < 5; ++k)
    {
        t_module* record = creators[k](good[k]);
        EXPECT_NE(record, nullptr) << good[k];
        module_free_tree(record);
        EXPECT_EQ(creators[k](bad[k]), nullptr) << bad[k];
        // A line that ends before the object's own numbers are complete is refused by every
        // creator.
        EXPECT_EQ(creators[k]("44100 1024 1"), nullptr);
    }
}

TEST(MultiMode, PositionsBecomePointsOfTheObject)
{
    struct Case
    {
        float position;
        float length;
        int points;
        int point;
    };
    // The point is position / length * (points + 1) + 0.4, cut to a whole number, minus 1, then
    // held within the object. For 0.35 on 5 points that is 2.5, so 2, so point 1; for 0.25 it is
    // 1.9, so point 0. At 0.99 on 11 points the result of 11 is held at 10.
    const Case cases[] = {
        {0.2f, 1.0f, 11, 1},  {0.5f, 1.0f, 11, 5},  {0.0f, 1.0f, 11, 0},
        {-3.0f, 1.0f, 11, 0}, {5.0f, 1.0f, 11, 10}, {0.99f, 1.0f, 11, 10},
        {0.3f, 1.2f, 5, 0},   {0.25f, 1.0f, 5, 0},  {0.35f, 1.0f, 5, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modal_object_point(c.position, c.length, c.points), c.point)
            << c.position << " of " << c.length;
}

TEST(MultiMode, SurfacePositionsUseTheTruncatedGridSide)
{
    struct Case
    {
        int modes;
        int model_points;
        int excitation;
    };
    // x 0.9 of 1.2 m and y 0.5 of 1 m on a side of 5: points 3 and 2; 4 and 2 on a side of 6.
    for (const Case& c : {Case{30, 25, 3 * 5 + 2}, Case{31, 36, 3 * 5 + 2}, Case{36, 36, 4 * 6 + 2}})
    {
        t_modal_object_build build;
        // The fields are the two lengths, frequency, decay, mode count, then x and y of the strike
        // and x and y of the listening point. Listening at 0, 0 is held at the first point of the
        // grid.
        const std::string line = "44100 1024 1.2 1 261.62 10 " + std::to_string(c.modes) + " 0.9 0.5 0 0 p";
        ASSERT_TRUE(modal_object_build(modal_plate, line.c_str(), build));
        EXPECT_EQ(build.model->point_count, c.model_points);
        // A point's index is its x point times the side plus its y point. For 31 modes the model
        // has a side of 6, as the root 5.57 is rounded, but the index is worked out with the
        // truncated side 5, giving 17.
        EXPECT_EQ(build.excitation, c.excitation) << c.modes;
        EXPECT_EQ(build.listening, 0);
        // The build hands the model to its caller, so it has to be freed in each round.
        free_modal_model(build.model);
    }
}

TEST(MultiMode, EverySurfaceAndBarSoundsItsFundamental)
{
    const ModuleCreator creators[] = {create_struck_beam, create_struck_marimba, create_struck_membrane,
                                      create_struck_plate};
    const char* lines[] = {"44100 1024 1 440 5 11 0.1 0.1 b", "44100 1024 1 440 5 11 0.1 0.1 m",
                           "44100 1024 1.2 1 440 5 16 0.1 0.1 0.1 0.1 m",
                           "44100 1024 1.2 1 440 5 16 0.1 0.1 0.1 0.1 p"};
    // Each object is struck and heard near an edge or corner, at 0.1, and must show a peak within
    // 4 Hz of the 440 Hz asked for.
    for (int k = 0; k < 4; ++k)
    {
        RecordModule m(creators[k], lines[k]);
        ASSERT_TRUE(m.made()) << lines[k];
        const size_t size = 16384;
        const std::vector<float> heard = strike(m, static_cast<int>(size), {1.0f});
        expect_clean(heard);
        const std::vector<double> spectrum = magnitudes(heard, size);
        EXPECT_TRUE(has_peak(spectrum, size, multi_mode_rate, 440.0, 4.0, largest(spectrum) * 1e-3)) << lines[k];
    }
}

// Long silences after a strike: neither the block path with its high-pass nor the single-sample path decays
// into denormal numbers.
TEST(MultiMode, SilenceAfterAStrikeStaysOutOfDenormals)
{
    RecordModule block(create_struck_string, "44100 1024 1 261.62 1000 0 11 0.2 0.2 s");
    ASSERT_TRUE(block.made());
    block.setPosition(9, 127);
    // A decay of 1000 with the damper down takes the modes to nothing almost at once, so nearly
    // all of the four seconds is the silent tail where denormals would appear. The high-pass is
    // on, so its feedback is covered as well.
    expect_clean(strike(block, 44100 * 4, {1.0f}, 0.0f));
    RecordModule single(create_struck_string, "44100 1024 1 261.62 1000 0 11 0.2 0.2 s");
    ASSERT_TRUE(single.made());
    std::vector<float> heard;
    for (int n = 0; n < 44100 * 4; ++n)
    {
        single.in(1)[0] = 0.0f;
        single.in(2)[0] = n == 0 ? 1.0f : 0.0f;
        single.in(3)[0] = 0.0f;
        single.record()->tick(single.record());
        heard.push_back(single.out(1)[0]);
    }
    expect_clean(heard);
}

TEST(MultiMode, LoadedLevelsBeyondReasonAreHeldFinite)
{
    RecordModule m(create_struck_string, multi_mode_single_mode_line);
    ASSERT_TRUE(m.made());
    m.load("amplitude 1e38 damp_freq 1e30 damping 1e30 }");
    // The loaded values are held on the way in: the saved text shows the limits, 10000 for the
    // amplitude and 3 for damp_freq, not the numbers loaded.
    EXPECT_EQ(saved_value(m.saved(), "amplitude"), 1e4);
    EXPECT_EQ(saved_value(m.saved(), "damp_freq"), 3.0);
    std::vector<float> force(4096);
    for (size_t n = 0; n < force.size(); ++n)
        force[n] = 1e3f * static_cast<float>(std::sin(0.001 * n * n));
    expect_clean(strike(m, 4096, force));
}

// Every message at position 127 (the longest decay, the deepest pitch modulation, the top amplitude, force
// and velocity) and full-scale noise on every input, the pitch input included: the modes are repitched at
// every update while they hardly decay, and the ringing pumped up is held within four times the loudest a
// steady legal setting gives a bank (worked out from one mode's recursion), at the top amplitude (just
// under 2), going on at that level rather than dropping to rest. The next strike after a reset starts from
// rest.
TEST(ModalObjects, RepitchedRingingAtTheLongestDecayStaysBounded)
{
    const struct
    {
        const char* type;
        ModuleCreator creator;
        const char* line;
    } cases[] = {
        {"string", create_struck_string, "44100 1024 1 261.62 10 0 11 0.13 0.13 s"},
        {"beam", create_struck_beam, "44100 1024 1 261.62 10 11 0.13 0.13 s"},
        {"marimba", create_struck_marimba, "44100 1024 1 261.62 10 11 0.13 0.13 s"},
        {"membrane", create_struck_membrane, "44100 1024 1 1 261.62 10 16 0.3 0.4 0.3 0.4 s"},
        {"plate", create_struck_plate, "44100 1024 1 1 261.62 10 16 0.3 0.4 0.3 0.4 s"},
        {"bowed_string", create_bowed_string, "44100 1024 1 261.62 10 0 11 0.13 0.13 s"},
        {"bowed_beam", create_bowed_beam, "44100 1024 1 261.62 10 11 0.13 0.13 s"},
        {"bowed_marimba", create_bowed_marimba, "44100 1024 1 261.62 10 11 0.13 0.13 s"},
        {"bowed_membrane", create_bowed_membrane, "44100 1024 1 1 261.62 10 16 0.3 0.4 0.3 0.4 s"},
        {"bowed_plate", create_bowed_plate, "44100 1024 1 1 261.62 10 16 0.3 0.4 0.3 0.4 s"},
    };
    // The factor 4 is the margin over the loudest steady ringing, and the factor 2 stands for the
    // top amplitude.
    const float bound = static_cast<float>(4.0 * ringing_reach::loudest_mode_bank_ringing(192000.0) * 2.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        RecordModule m(c.creator, c.line);
        ASSERT_TRUE(m.made());
        // Goes past the ids a struck bank uses, so that the same loop also sets the bowed objects'
        // parameters to the top.
        for (int id = 1; id <= 32; ++id)
            m.setPosition(id, 127);
        // Each object gets a new generator with the same start value, so all of them meet the same
        // noise.
        FullScaleNoise noise(2463534242u);
        float peak = 0.0f;
        int zeroed = 0; // samples of a bank cut back to rest
        for (int done = 0; done < 16384; done += m.block())
        {
            for (int port = 1; port <= 3; ++port)
                for (int n = 0; n < m.block(); ++n)
                    m.in(port)[n] = noise.next();
            m.process(m.block());
            for (int n = 0; n < m.block(); ++n)
            {
                // A sample that is not finite becomes infinity, since fmax ignores a NaN and would
                // let it pass. Infinity stays the peak from then on and fails the bound.
                peak = std::isfinite(m.out(1)[n]) ? std::fmax(peak, std::fabs(m.out(1)[n]))
                                                  : std::numeric_limits<float>::infinity();
                // Under steady noise an exact 0 means the bank was set back to rest. Sample 0 is
                // left out, as a bank starting from rest may give 0 there.
                zeroed += done + n > 0 && m.out(1)[n] == 0.0f ? 1 : 0;
            }
        }
        EXPECT_LE(peak, bound);
        EXPECT_EQ(zeroed, 0);

        // The per-sample form of the struck objects, from rest, under the same noise.
        m.record()->reset(m.record());
        float tick_peak = 0.0f;
        for (int n = 0; n < 16384; ++n)
        {
            for (int port = 1; port <= 3; ++port)
                m.in(port)[0] = noise.next();
            m.record()->tick(m.record());
            tick_peak = std::isfinite(m.out(1)[0]) ? std::fmax(tick_peak, std::fabs(m.out(1)[0]))
                                                   : std::numeric_limits<float>::infinity();
        }
        EXPECT_LE(tick_peak, bound) << "per sample";

        m.record()->reset(m.record());
        // The tick loop wrote only the first frame of each port; the rest still holds noise from
        // the block loop. All of it is cleared, so whatever is heard next could only be ringing
        // that survived the reset.
        for (int port = 1; port <= 3; ++port)
            m.fill(port, 0.0f);
        for (const float level : m.run(1, 4096))
            ASSERT_TRUE(std::isfinite(level) && std::fabs(level) < 1e-3f) << level;
    }
}
