/*
 * Tests the fork resonator by striking it through its gate, force and pitch inputs and measuring
 * the period and level of its output. Most audio tests first silence the tine and noise modes, so
 * that one decaying tone at a known frequency is left to measure. Other tests send messages or
 * load texts and compare the answers, the saved text and the reported ids. Most cases build their
 * own record, because a record keeps its ringing and its settings from one run to the next.
 */
#include "modular/records/record_helpers.h"
#include "modular/registry/type_registry.h"
#include "modules/strings/fork.h"
#include "modules/strings/registration.h"
#include "string_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
enum
{
    // The values are the input port numbers, counted from 1, that fill and in take.
    gate_in = 1,
    force_in = 2,
    pitch_in = 3,
};

const std::string fork_line = "44100 256 tine";
constexpr double sr = 44100.0;
constexpr double fork_pi = 3.141592653589793;
// The tone mode of a one-mode string of length 0.1911169 m, tension 100, density 0.01: pi sqrt(T/rho) / L.
const double tone_hz = std::sqrt(100.0 / 0.01) / 0.1911169 / 2.0;

// Only the tone mode sounds.
void tone_only(const RecordModule& fork)
{
    // The amplitudes are factors, so 0 removes the other two modes and leaves the tone at its
    // default of 1.
    fork.load("amplitude_tine 0 amplitude_noise 0 }");
}

// Key down at `pitch` with a force step on the first frame, then `frames` samples.
std::vector<float> strike(const RecordModule& fork, float pitch, int frames)
{
    fork.fill(gate_in, 1.0f);
    fork.fill(pitch_in, pitch);
    fork.fill(force_in, 1.0f);
    // The inputs keep their values after the return: the force stays at 1 until a caller fills it
    // again, so the edge at the first frame is the one strike.
    return fork.run(1, frames);
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    // The range includes from and leaves out to. It must not be empty, since the sum is divided by
    // its length.
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

std::string default_text()
{
    // The lines stand in the order the record writes them. The three spaces are the two given to
    // saved plus one the record puts in itself.
    return "   release_time     1\n"
           "   damping_tone     40\n"
           "   amplitude_tone   1\n"
           "   damping_tine     40\n"
           "   damp_freq_tine   0\n"
           "   amplitude_tine   1\n"
           "   tine_balance     0.5\n"
           "   noise_pitch      0\n"
           "   damping_noise    40\n"
           "   damp_freq_noise  0\n"
           "   amplitude_noise  1\n"
           "   old_new      0\n";
}
} // namespace

TEST(Fork, CreationGivesThreeInputsOneOutputAndAllChannels)
{
    RecordModule fork(create_fork, fork_line);
    ASSERT_TRUE(fork.made());
    EXPECT_EQ(fork.record()->input_count, 3);
    EXPECT_EQ(fork.record()->output_count, 1);
    EXPECT_EQ(fork.record()->get_capability(fork.record(), 0), 17);
    EXPECT_EQ(fork.record()->get_capability(fork.record(), 1), 0);
    // A sample rate of 0 makes creation fail.
    RecordModule refused(create_fork, "0 256 tine");
    EXPECT_FALSE(refused.made());
}

TEST(Fork, ToneModeFollowsThePitchOverTheRange)
{
    for (float pitch : {-2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f})
    {
        RecordModule fork(create_fork, fork_line);
        tone_only(fork);
        const std::vector<float> x = strike(fork, pitch, 16384);
        ASSERT_TRUE(clean_samples(x));
        // The pitch input counts octaves: -2 expects about 65.4 Hz and 3 about 2093 Hz.
        const double expected = tone_hz * std::pow(2.0, pitch);
        const double period = sr / expected;
        // At pitch 3 the period is only 21 samples, so the 2 added to the upper limit gives the
        // search some room: it runs from 16 to 27.
        const double measured = sr / strongest_period(x, 64, 4096, static_cast<int>(period * 0.8),
                                                      static_cast<int>(period * 1.2) + 2);
        // The power-of-two approximation is within 1.4 cents.
        EXPECT_NEAR(cents(measured, expected), 0.0, 3.0) << pitch;
    }
}

TEST(Fork, KeyUpDampsFasterWithShorterReleaseAndStaysSilentAfter)
{
    auto tail = [](float release_position)
    {
        RecordModule fork(create_fork, fork_line);
        tone_only(fork);
        fork.setPosition(37, static_cast<int>(release_position));
        strike(fork, 0.0f, 2048);
        // Only the gate drops here. The force stays at 1, so what follows is the release of the
        // ringing tone and not a new strike.
        fork.fill(gate_in, 0.0f);
        const std::vector<float> x = fork.run(1, 44100);
        EXPECT_TRUE(clean_samples(x));
        return x;
    };
    const std::vector<float> short_release = tail(0.0f);
    const std::vector<float> long_release = tail(127.0f);
    // The window covers 0.1 to 0.2 s after the key goes up. By its start the short release has
    // already fallen by a factor of e^(-26.4).
    EXPECT_LT(rms(short_release, 4410, 8820), 0.1 * rms(long_release, 4410, 8820));
    // Release time 2 * 10^(-1) = 0.2 s: the tone's level falls as e^(-52.80333 t / 0.2).
    EXPECT_LT(rms(short_release, 22050, 44100), 1e-6);
}

TEST(Fork, KeyDownDampingGrowsWithPitch)
{
    auto decay_ratio = [](float pitch)
    {
        RecordModule fork(create_fork, fork_line);
        tone_only(fork);
        fork.load("damping_tone 10 }");
        const std::vector<float> x = strike(fork, pitch, 8820);
        // For an exponential decay, two windows of equal length compare as the decay over one
        // window. Here that is the factor for 0.1 s, whatever the strength of the strike.
        return rms(x, 4410, 8820) / rms(x, 0, 4410);
    };
    // A damping rate of 10 halves the level every 0.1 s at Y = 1, twice as fast an octave up.
    EXPECT_NEAR(decay_ratio(0.0f), 0.5, 0.015);
    EXPECT_NEAR(decay_ratio(1.0f), 0.25, 0.0075);
}

TEST(Fork, MessagesReadBackAsTheirPositions)
{
    struct Case
    {
        int id;
        std::vector<int> positions;
    };
    const Case cases[] = {
        {1, {0, 40, 64, 126}},  {3, {0, 40, 64, 126}},  {11, {0, 40, 64, 127}}, {13, {0, 40, 64, 126}},
        {14, {0, 32, 64, 127}}, {21, {0, 40, 64, 127}}, {23, {0, 40, 64, 126}}, {24, {0, 32, 64, 127}},
        {37, {0, 40, 64, 127}}, {17, {0, 64, 127}},     {20, {0, 64, 127}},
    };
    for (const Case& c : cases)
        for (int position : c.positions)
        {
            // A fresh record for each position keeps an earlier message from supplying the answer.
            RecordModule fork(create_fork, fork_line);
            EXPECT_EQ(fork.setPosition(c.id, position), 0);
            EXPECT_EQ(answer(fork, c.id), position) << c.id;
        }
}

TEST(Fork, MessagesStoreTheirFormulasValues)
{
    struct Case
    {
        int id;
        int position;
        const char* key;
        double value;
    };
    // Level messages go through decibels: id 1 at 64 gives 96 * 0.4375 - 50 = -8 dB, stored as
    // 0.398. Damping messages are exponential: id 23 at 28 gives 1024 / e, about 376.7, while at
    // position 0 id 3 gives about 10.6 and id 13 about 104.1.
    const Case cases[] = {
        {1, 64, "amplitude_tone", std::pow(10.0, ((32.0 + 64.0) * 0.4375 - 50.0) * 0.05)},
        {3, 0, "damping_tone", 1024.0 * std::exp(-64.0 / 14.0)},
        {11, 100, "amplitude_tine", std::pow(10.0, (43.75 - 50.0) * 0.05)},
        {13, 0, "damping_tine", 1024.0 * std::exp(-32.0 / 14.0)},
        {14, 32, "damp_freq_tine", 0.0},
        {21, 64, "amplitude_noise", std::pow(10.0, (28.0 - 50.0) * 0.05)},
        {23, 28, "damping_noise", 1024.0 * std::exp(-1.0)},
        {24, 64, "damp_freq_noise", 1.0},
        {37, 0, "release_time", 0.2},
        {40, 127, "old_new", 1.0},
    };
    for (const Case& c : cases)
    {
        RecordModule fork(create_fork, fork_line);
        fork.setPosition(c.id, c.position);
        const std::string text = fork.saved("");
        // The spaces on both sides make the whole key match, so a key that is part of a longer
        // word is passed over.
        const size_t at = text.find(std::string(" ") + c.key + " ");
        ASSERT_NE(at, std::string::npos) << c.key;
        const size_t value = at + 1 + std::string(c.key).size();
        const double stored = record_text_float(text.substr(value, text.find('\n', value) - value));
        // The relative part of the tolerance vanishes for an expected 0, as with damp_freq_tine,
        // so a small absolute part is added.
        EXPECT_NEAR(stored, c.value, std::fabs(c.value) * 1e-4 + 1e-6) << c.key;
    }
}

TEST(Fork, StateTextOfANewRecordAndItsReload)
{
    RecordModule fork(create_fork, fork_line);
    EXPECT_EQ(fork.saved("  "), default_text());
    RecordModule other(create_fork, fork_line);
    other.setPosition(1, 64);
    other.setPosition(17, 127);
    const std::string changed = other.saved("");
    fork.exportRecord();
    fork.sink.clear();
    // The saved text has no closing brace of its own, and the load needs one to end the list.
    fork.load(changed + "}");
    EXPECT_EQ(fork.saved(""), changed);
    // The ids come back in the order of the lines in the state text, from release_time to old_new,
    // including the parameters whose values did not change.
    EXPECT_EQ(fork.sink.ids(), (std::vector<int>{37, 3, 1, 13, 14, 11, 17, 20, 23, 24, 21, 40}));
}

TEST(Fork, IgnoresRatesOfZeroAndBelow)
{
    for (float rate : {0.0f, -44100.0f})
    {
        RecordModule fork(create_fork, fork_line);
        tone_only(fork);
        // Value 0 sets the rate. A rate that is refused must leave the tuning as it was, so the
        // tone is still measured at its usual pitch.
        fork.setValue(0, rate);
        const std::vector<float> x = strike(fork, 0.0f, 8192);
        ASSERT_TRUE(clean_samples(x)) << rate;
        const double period = sr / tone_hz;
        const double measured = sr / strongest_period(x, 64, 4096, static_cast<int>(period * 0.8),
                                                      static_cast<int>(period * 1.2) + 2);
        EXPECT_NEAR(cents(measured, tone_hz), 0.0, 3.0) << rate;
    }
    RecordModule halved(create_fork, fork_line);
    tone_only(halved);
    halved.setValue(0, 22050.0f);
    const std::vector<float> x = strike(halved, 0.0f, 8192);
    const double period = sr / tone_hz;
    // The period in samples is expected to double, from about 168.6 to 337, so the search runs
    // from 269 to 406 and leaves the usual period out.
    const double measured = sr / strongest_period(x, 64, 4096, static_cast<int>(period * 1.6),
                                                  static_cast<int>(period * 2.4) + 2);
    EXPECT_NEAR(cents(measured, tone_hz / 2.0), 0.0, 3.0) << "the same coefficients at half the rate";
}

TEST(Fork, ZeroOrNegativeReleaseAndDampingNeverLetAModeGrow)
{
    // By the rule that a damping of 10 halves the level every 0.1 s, a damping of -50 used as it
    // stands would multiply it by 32 in that time.
    for (const char* body : {"release_time 0 }", "release_time -3 }",
                             "damping_tone -50 damping_tine -50 "
                             "damping_noise -50 }"})
    {
        RecordModule fork(create_fork, fork_line);
        fork.load(body);
        std::vector<float> x = strike(fork, 0.0f, 4410);
        fork.fill(gate_in, 0.0f);
        // The pitch changes together with the key going up, so the modes must also stay bounded
        // when both move while they ring.
        fork.fill(pitch_in, 0.5f);
        const std::vector<float> after = fork.run(1, 44100);
        x.insert(x.end(), after.begin(), after.end());
        ASSERT_TRUE(clean_samples(x)) << body;
        // The last 0.1 s is compared with the first. The small margin lets two silent windows
        // pass.
        EXPECT_LE(rms(x, x.size() - 4410, x.size()), rms(x, 0, 4410) + 1e-9) << body;
    }
}

// Every level at its top with full-scale noise on gate, force and pitch: the gate's edges recompute the
// modes at a new pitch every few frames under their own ringing, and the output stays clean and within a
// voice's reach.
TEST(Fork, LevelsAtTheirTopUnderNoisyInputsStayBounded)
{
    RecordModule fork(create_fork, "44100 1024 tine", 1024);
    for (int id : {1, 11, 21})
        fork.setPosition(id, 127);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    uint32_t seed = 12345u;
    std::vector<float> heard;
    for (int block = 0; block < 16; ++block)
    {
        for (int port : {gate_in, force_in, pitch_in})
            for (int i = 0; i < 1024; ++i)
            {
                // The unsigned product wraps at 2^32, as the generator needs. Read as a signed
                // number and divided by 2^31, it spans -1 to 1. All three ports draw from the one
                // sequence, so their signals differ.
                seed = seed * 1664525u + 1013904223u;
                fork.in(port)[i] = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
            }
        const std::vector<float> block_heard = fork.run(1, 1024);
        heard.insert(heard.end(), block_heard.begin(), block_heard.end());
    }
    ASSERT_TRUE(clean_samples(heard));
    float loudest = 0.0f;
    for (float v : heard)
        loudest = std::max(loudest, std::fabs(v));
    EXPECT_LE(loudest, 1e4f);
    // Without this lower limit a silent fork would pass as bounded.
    EXPECT_GT(loudest, 0.0f);
}

// The entry's texts, ports and flags are in the registry's reviewed dump; here the step registers the fork
// alone under Resonators with its creator.
TEST(Fork, ResonatorEntryHoldsItsCreator)
{
    CTypeRepository registry;
    register_string_resonator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Resonators");
    ASSERT_NE(category, nullptr);
    // The count is asserted before entry 0 is read, so an empty category ends the test here.
    ASSERT_EQ(category->getModuleTypeCount(), 1);
    const auto* type = category->getModuleType(0);
    EXPECT_STREQ(type->getName(), "fork");
    EXPECT_EQ(type->getCreator(), &create_fork);
}
