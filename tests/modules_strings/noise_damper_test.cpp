/*
 * Checks the noise damper record by moving its gates and summing its output. A press or a release
 * sets off a decaying burst of filtered noise, so single samples are hard to predict, but the sum
 * over a run long enough for the burst to die away is not: burst_sum works it out and play
 * measures it. Gate and filter state carries over from one play to the next, so the calls in a
 * test form one key history and their order matters. The other tests cover messages, a sustain
 * pedal reached through a MIDI router, extreme numbers and the state text.
 */
#include "modules/strings/noise_damper.h"

#include "modular/midi/midi_router.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
enum
{
    key_in = 1,
    hold_in = 2,
    noise_damper_pitch_in = 3,
};

constexpr double noise_damper_rate = 44100.0;

int noise_damper_answer(const RecordModule& d, int id)
{
    t_message reply{};
    EXPECT_TRUE(d.get(id, reply)) << id;
    return reply.value.integer;
}

double sum(const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += v;
    return s;
}

// Two one-pole stages of pole 1/(w + 1) fed b = sqrt(w)/(w + 1) times P add up to P/w; the noise's mean
// is one half, so a whole burst sums to about P/(2w).
double burst_sum(double strength, double hz)
{
    // For strength 1 at 20 Hz, w is 0.00285 and the sum is about 175.5.
    return 0.5 * strength / (6.283185307179586 * hz / noise_damper_rate);
}

struct Damper
{
    explicit Damper(const char* line = "44100 1024 20 1 d") : d(create_noise_damper, line, 1024)
    {
        // A fixed seed repeats the same noise, so the 5 percent margins around burst_sum give the
        // same verdict each time the tests run.
        noise_damper_seed(d.record(), 7);
        d.fill(key_in, 0.0f);
        d.fill(hold_in, 0.0f);
        d.fill(noise_damper_pitch_in, 0.0f);
        d.fill(4, 0.0f);
    }
    // Gates held at these levels for `frames` samples; the output's sum.
    double play(float key, float hold, int frames = 32768)
    {
        // At 20 Hz a stage decays over about 351 samples, so the default 32768 frames leave
        // practically nothing of a burst for the next call.
        d.fill(key_in, key);
        d.fill(hold_in, hold);
        return sum(d.run(1, frames));
    }
    RecordModule d;
};
} // namespace

TEST(NoiseDamper, StiffnessStrengthAndBalanceMessagesReadBack)
{
    Damper n;
    struct Case
    {
        int id;
        int position;
    };
    const Case cases[] = {{1, 0}, {1, 13}, {1, 64}, {2, 0}, {2, 53}, {2, 107}, {3, 0}, {3, 64}, {3, 127}};
    for (const Case& c : cases)
    {
        n.d.setPosition(c.id, c.position);
        EXPECT_EQ(noise_damper_answer(n.d, c.id), c.position) << c.id;
    }
    t_message reply{};
    EXPECT_FALSE(n.d.get(4, reply));
}

TEST(NoiseDamper, PressAndReleaseBurstsFollowStrengthBalanceAndPitch)
{
    struct Case
    {
        int balance;
        float pitch;
        double press;
        double release;
    };
    const double half = 64.0 / 127.0;
    // Balance shares out the strength: position 64 gives the release 64/127 of it, about 88.4, and
    // the press the other 63/127, about 87.0.
    const Case cases[] = {
        {0, 0.0f, burst_sum(1.0, 20.0), 0.0},
        {127, 0.0f, 0.0, burst_sum(1.0, 20.0)},
        {64, 0.0f, burst_sum(1.0 - half, 20.0), burst_sum(half, 20.0)},
        // An octave up halves the time scale and so the burst.
        {0, 1.0f, burst_sum(1.0, 40.0), 0.0},
    };
    for (const Case& c : cases)
    {
        Damper n;
        n.d.setPosition(3, c.balance);
        n.d.fill(noise_damper_pitch_in, c.pitch);
        // Gates that are low from the start make no edge. The 1e-9 in the next two checks leaves a
        // margin where the expected burst is 0.
        EXPECT_NEAR(n.play(0.0f, 0.0f), 0.0, 1e-12);
        EXPECT_NEAR(n.play(1.0f, 0.0f), c.press, 0.05 * c.press + 1e-9) << c.balance << " " << c.pitch;
        EXPECT_NEAR(n.play(0.0f, 0.0f), c.release, 0.05 * c.release + 1e-9) << c.balance << " " << c.pitch;
    }
}

TEST(NoiseDamper, HoldGateSilencesThePressAndBothGatesFallingGiveOneRelease)
{
    Damper n;
    n.d.setPosition(3, 127);
    n.play(0.0f, 1.0f);
    // A key pressed while held gives no press burst.
    EXPECT_NEAR(n.play(1.0f, 1.0f), 0.0, 1e-9);
    // Balance 127 puts the whole strength in the release, so both gates falling in one frame must
    // sum to a single burst of about 175.5.
    EXPECT_NEAR(n.play(0.0f, 0.0f), burst_sum(1.0, 20.0), 0.05 * burst_sum(1.0, 20.0));
    // Disarmed: the hold gate alone does not release again.
    n.play(0.0f, 1.0f);
    EXPECT_NEAR(n.play(0.0f, 0.0f), 0.0, 1e-9);
}

TEST(NoiseDamper, SustainPedalSilencesBothBurstsAndSurvivesAReset)
{
    MidiRouter* router = midi_router_create();
    ASSERT_NE(router, nullptr);
    const MidiEvent down{0, 0xB0, 64, 127, 0, 0};
    // The pedal goes down before the damper is connected, so its state has to come from the
    // router.
    midi_router_dispatch(router, &down, nullptr);
    Damper n;
    t_module* record = n.d.record();
    EXPECT_EQ(record->get_capability(record, midi_in), 17);
    EXPECT_EQ(record->set_capability(record, midi_in, router, 0), 1);
    EXPECT_EQ(record->get_capability(record, midi_in), 1);
    EXPECT_EQ(record->get_capability(record, audio_in), 0);
    record->reset(record);
    // Balance 64 gives both bursts some strength, so the silence in the next two plays is the
    // pedal's doing.
    n.d.setPosition(3, 64);
    EXPECT_NEAR(n.play(1.0f, 0.0f), 0.0, 1e-9);
    EXPECT_NEAR(n.play(0.0f, 0.0f), 0.0, 1e-9);
    // Still armed: with the pedal up, the next edge with both gates low releases.
    const MidiEvent up{0, 0xB0, 64, 0, 0, 0};
    midi_router_dispatch(router, &up, nullptr);
    EXPECT_NEAR(n.play(0.0f, 1.0f), 0.0, 1e-9);
    const double expected = burst_sum(64.0 / 127.0, 20.0);
    EXPECT_NEAR(n.play(0.0f, 0.0f), expected, 0.05 * expected);
    midi_router_free(router);
}

TEST(NoiseDamper, OutputStaysFiniteAndOutOfDenormalsWhateverTheInputs)
{
    Damper n;
    // This position must not move the cutoff from the default line's 20 Hz: log2(80) = 6.32 gives
    // 30.18, read back as 30.
    n.d.setPosition(1, 1e30f);
    n.d.setPosition(2, std::nanf(""));
    // 20 Hz: (log2(80) - 4) 13.
    EXPECT_EQ(noise_damper_answer(n.d, 1), 30);
    for (int round = 0; round < 6; ++round)
    {
        n.d.fill(noise_damper_pitch_in, round < 3 ? 1e9f : -1e9f);
        n.d.fill(key_in, static_cast<float>(round % 2));
        for (float v : n.d.run(1, 44100))
            ASSERT_TRUE(std::isfinite(v) && (v == 0.0f || std::fabs(v) >= 1.17549435e-38f));
    }
}

TEST(NoiseDamper, ANegativeLoadedCutoffStaysStable)
{
    Damper n;
    // Used as it stands, -50 Hz would make w = -0.0071 and the pole 1.0072, which grows by about
    // 10^137 over 44100 samples.
    n.d.load("cutoff -50 }\n");
    n.d.record()->reset(n.d.record());
    for (int round = 0; round < 4; ++round)
    {
        n.d.fill(key_in, static_cast<float>(round % 2));
        for (float v : n.d.run(1, 44100))
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e3f);
    }
}

TEST(NoiseDamper, StateTextRoundTripsAndLoadReports)
{
    Damper n("44100 1024 300 0.5 d");
    n.d.setPosition(3, 127);
    const std::string text = n.d.saved();
    EXPECT_EQ(text, "   cutoff       300\n   strength     0.5\n   balance      1\n");
    // The receiving record starts from other values, so only the text can bring back 300, 0.5 and
    // 1.
    EXPECT_EQ(saved_after_round_trip(n.d, create_noise_damper, "44100 1024 100 1 e"), text);
    Damper m;
    m.d.sink.clear();
    // The unknown key is passed over, and all three ids are reported although only the strength
    // was named. The press then gets the whole 0.25, about 43.9, because the balance starts at 0.
    m.d.load("strength 0.25 other 2 }\n");
    EXPECT_EQ(m.d.sink.ids(), (std::vector<int>{1, 3, 2}));
    EXPECT_NEAR(m.play(1.0f, 0.0f), burst_sum(0.25, 20.0), 0.05 * burst_sum(0.25, 20.0));
}
