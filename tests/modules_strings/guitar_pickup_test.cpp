/*
 * Compares the guitar pickup with a reference model in double precision: the two input waves are
 * tapped at delays set by the pickup positions, weighted, and sent through a resonant low-pass for
 * each coil. Most tests send in one impulse and compare the output sample by sample with that
 * model. The rest cover gliding messages, the off state, low sample rates, the state text, and
 * allocations and locks while processing. Port 1 takes the leaving wave and port 2 the arriving
 * one, which reaches a single coil without delay.
 */
#include "modules/strings/guitar_pickup.h"

#include "record_module_fixture.h"
#include "tests/support/realtime_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int frames = 600;
// Weight of each pickup when both sound. It lies close to sqrt(0.5) = 0.7071068 but is not equal
// to it, and the gap of 1e-4 would show against the 2e-5 tolerance of the comparisons.
constexpr double both = 0.7072136;

// The coil's resonant low-pass: the audio cookbook design, run in double.
std::vector<double> coil_response(double hz, double q, double sr, int count)
{
    const double w = 2.0 * M_PI * hz / sr;
    // A higher q gives a smaller alpha and so a longer ring. At 5000 Hz, q 0.9 and 44100 alpha is
    // about 0.363, and the first sample of the response, b0, about 0.089.
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w)) / (2.0 * a0);
    const double a1 = -2.0 * std::cos(w) / a0;
    const double a2 = (1.0 - alpha) / a0;
    std::vector<double> h(static_cast<size_t>(count));
    double w1 = 0.0, w2 = 0.0;
    for (int n = 0; n < count; ++n)
    {
        const double x = n == 0 ? 1.0 : 0.0;
        const double v = x - a1 * w1 - a2 * w2;
        // One pair of past values, w1 and w2, serves both halves of the filter. They may shift
        // only after this line has used them.
        h[static_cast<size_t>(n)] = b0 * (v + 2.0 * w1 + w2);
        w2 = w1;
        w1 = v;
    }
    return h;
}

// Half the string's period in samples at the creation line's pitch.
float half_period(float semitones = 0.0f)
{
    return static_cast<float>(rate) / (2.0f * 261.625f * std::pow(2.0f, semitones / 12.0f));
}

int taps_at(float x)
{
    // The wave travels to the bridge and back, hence the factor 2, and the delay is cut to whole
    // samples: at 0.1 it is 16.86 and becomes 16.
    return static_cast<int>(2.0f * x * half_period());
}

// One impulse into `port` at sample 0 of a fresh block of silence.
std::vector<float> impulse_response(RecordModule& p, int port)
{
    p.fill(1, 0.0f);
    p.fill(2, 0.0f);
    // The impulse stays in the input buffer after the call, so a caller that runs on must clear
    // the port first. The record's own ringing isn't reset either and would add to the response.
    p.in(port)[0] = 1.0f;
    p.process(frames);
    return p.output(1, frames);
}

struct Tap
{
    int delay;
    double weight;
    int pickup; // 0 neck, 1 bridge
};

void expect_sum_of_taps(const std::vector<float>& heard, const std::vector<Tap>& taps, double hz1, double hz2)
{
    // The Q is fixed at the default 0.9, so the settings of the cases must leave Q1 and Q2 alone.
    const std::vector<double> h[2] = {coil_response(hz1, 0.9, rate, frames),
                                      coil_response(hz2, 0.9, rate, frames)};
    for (int n = 0; n < frames; ++n)
    {
        double expected = 0.0;
        // The pickup is linear, so its answer to one impulse is the sum of the coil responses,
        // each delayed and weighted by its tap. A tap adds nothing before its delay.
        for (const Tap& t : taps)
            if (n >= t.delay)
                expected += t.weight * h[t.pickup][static_cast<size_t>(n - t.delay)];
        ASSERT_NEAR(heard[static_cast<size_t>(n)], expected, 2e-5) << "sample " << n;
    }
}
} // namespace

TEST(GuitarPickup, CombTapsAndWeightsFollowTypeSwitchPositionsAndTrim)
{
    // A trim of -6 dB as a factor, about 0.501.
    const double f = std::pow(10.0, -0.3);
    struct Case
    {
        const char* settings;
        int port;
        std::vector<Tap> taps;
    };
    const int neck = taps_at(0.25f);
    const int bridge = taps_at(0.1f);
    // Checks the helper with a known number: 2 * 0.25 * 84.28 = 42.14, cut to 42. The second
    // humbucker coil, at 0.266, lands on 44.
    ASSERT_EQ(neck, 42);
    const Case cases[] = {
        // Single coil at the neck: the leaving wave from 2x half periods back, the arriving wave now.
        {"position1 0.25 }\n", 1, {{neck, 1.0, 0}}},
        {"position1 0.25 }\n", 2, {{0, 1.0, 0}}},
        // Humbucker: two coils 0.016 either side.
        {"type 1 position1 0.25 }\n", 1, {{neck, 1.0, 0}, {taps_at(0.25f + 0.016f), 1.0, 0}}},
        {"type 1 position1 0.25 }\n", 2, {{static_cast<int>(0.032f * half_period()), 1.0, 0}, {0, 1.0, 0}}},
        // Bridge alone, scaled by the trim.
        {"switch 2 position2 0.1 trim2 -6 }\n", 1, {{bridge, f, 1}}},
        // Both: equal weights, the bridge also trimmed, each through its own coil.
        {"switch 1 position1 0.25 position2 0.1 trim2 -6 frequency2 3000 }\n",
         1,
         {{neck, both, 0}, {bridge, both * f, 1}}},
        {"switch 1 position1 0.25 position2 0.1 }\n", 2, {{0, both, 0}, {0, both, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings);
        RecordModule p(create_guitar_pickup, "44100 1024 0 g");
        ASSERT_TRUE(p.made());
        p.load(c.settings);
        const double hz2 =
            std::string(c.settings).find("frequency2 3000") != std::string::npos ? 3000.0 : 5000.0;
        expect_sum_of_taps(impulse_response(p, c.port), c.taps, 5000.0, hz2);
    }
}

TEST(GuitarPickup, ResonanceFollowsFrequencyAndQ)
{
    struct Case
    {
        const char* settings;
        double hz;
        double q;
    };
    const Case cases[] = {
        {"frequency1 2000 Q1 0.5 }\n", 2000.0, 0.5},
        {"frequency1 8000 Q1 2 }\n", 8000.0, 2.0},
        {"frequency1 3500 Q1 1.25 }\n", 3500.0, 1.25},
    };
    for (const Case& c : cases)
    {
        RecordModule p(create_guitar_pickup, "44100 1024 0 g");
        p.load(c.settings);
        // By default one coil at the neck hears port 2 at once and at full weight, so the output
        // is the bare coil response.
        const std::vector<float> heard = impulse_response(p, 2);
        const std::vector<double> h = coil_response(c.hz, c.q, rate, frames);
        for (int n = 0; n < frames; ++n)
            ASSERT_NEAR(heard[static_cast<size_t>(n)], h[static_cast<size_t>(n)], 2e-5) << c.settings << n;
    }
}

TEST(GuitarPickup, AMessageGlidesOver4000SamplesWhileALoadActsAtTheNextUpdate)
{
    RecordModule p(create_guitar_pickup, "44100 1000 0 g", 1000);
    p.fill(1, 0.0f);
    p.fill(2, 0.0f);
    p.run(1, 2000);
    // Position 0 of frequency1 is its lowest value, 2000 Hz.
    p.setPosition(17, 0);
    const std::vector<double> target = coil_response(2000.0, 0.9, rate, frames);
    // The largest difference at any one sample, so a mismatch in a few samples isn't averaged
    // away.
    auto distance = [&](const std::vector<float>& heard)
    {
        double d = 0.0;
        for (int n = 0; n < frames; ++n)
            d = std::max(d, std::fabs(heard[static_cast<size_t>(n)] - target[static_cast<size_t>(n)]));
        return d;
    };
    // Halfway the coil still rings higher than its target.
    p.run(1, 2000);
    EXPECT_GT(distance(impulse_response(p, 2)), 1e-3);
    // 400 steps of 10 samples after the message it has landed (and the impulse above has died away).
    p.fill(2, 0.0f);
    // Together with the 2000 samples and the 600 of the impulse, these 1410 make 4010 since the
    // message, one step past the end of the glide. Clearing the port first keeps the old impulse
    // from sounding again.
    p.run(1, 2000 - frames + 10);
    EXPECT_LT(distance(impulse_response(p, 2)), 2e-5);

    RecordModule loaded(create_guitar_pickup, "44100 1000 0 g", 1000);
    loaded.fill(1, 0.0f);
    loaded.fill(2, 0.0f);
    // 2003 is not a multiple of the 10-sample step, so the load arrives between two steps. The
    // impulse right after it must already meet the target.
    loaded.run(1, 2003);
    loaded.load("frequency1 2000 }\n");
    EXPECT_LT(distance(impulse_response(loaded, 2)), 2e-5);
}

TEST(GuitarPickup, OffPassesTheLeavingWaveAndIgnoresTheOther)
{
    RecordModule p(create_guitar_pickup, "44100 1024 0 g");
    // The second wave is held at 5, so the least leak of it into the output would break the exact
    // comparison below.
    p.setPosition(65535, 0);
    for (int n = 0; n < 64; ++n)
    {
        p.in(1)[n] = 0.01f * static_cast<float>(n);
        p.in(2)[n] = 5.0f;
    }
    p.process(64);
    for (int n = 0; n < 64; ++n)
        EXPECT_EQ(p.out(1)[n], 0.01f * static_cast<float>(n));
}

TEST(GuitarPickup, ResonanceStaysBelowNyquistAtLowRates)
{
    // At 8 kHz the highest resonance would sit at Nyquist; it is held at 0.45 of the rate.
    RecordModule p(create_guitar_pickup, "8000 1024 0 g");
    p.load("frequency1 8000 Q1 2 }\n");
    p.fill(1, 0.0f);
    p.fill(2, 0.0f);
    p.in(2)[0] = 1.0f;
    p.process(frames);
    // The load asks for 8000 Hz, and the limit is 0.45 * 8000 = 3600 Hz. At Nyquist itself the
    // sine in alpha would be 0 and the resonance would never decay.
    const std::vector<double> held = coil_response(0.45 * 8000.0, 2.0, 8000.0, frames);
    for (int n = 0; n < frames; ++n)
        ASSERT_NEAR(p.out(1)[n], held[static_cast<size_t>(n)], 2e-5) << n;
    for (int round = 0; round < 20; ++round)
    {
        // Since 7919 leaves 2 when divided by 13, the signal repeats every 13 samples as runs of
        // high and low three or four samples long. The round shifts its start, so the blocks don't
        // join up evenly.
        for (int n = 0; n < 1024; ++n)
            p.in(1)[n] = p.in(2)[n] = (n * 7919 + round) % 13 < 6 ? 1.0f : -1.0f;
        p.process(1024);
        for (int n = 0; n < 1024; ++n)
            ASSERT_TRUE(std::isfinite(p.out(1)[n]) && std::fabs(p.out(1)[n]) < 100.0f);
    }
}

TEST(GuitarPickup, StateTextHoldsTheElevenParametersAndRoundTrips)
{
    // The tuning of -5 doesn't appear in the state text, which is why the round trip below can use
    // a line with another tuning and name and still give the same text.
    RecordModule p(create_guitar_pickup, "44100 1024 -5 g");
    const std::string defaults = p.saved("");
    EXPECT_EQ(defaults, " on_off 1\n type 0\n switch 0\n frequency1 5000\n Q1 0.9\n position1 0.063\n"
                        " volume1 1\n frequency2 5000\n Q2 0.9\n position2 0.23\n trim2 0\n");
    // id 35 addresses trim2: its top position is +10 dB.
    p.setPosition(35, 127);
    p.setPosition(40, 2);
    p.setPosition(1, 1);
    p.setPosition(16, 100);
    t_message reply{};
    ASSERT_TRUE(p.get(35, reply));
    EXPECT_EQ(reply.value.real, 127.0f);
    const std::string text = p.saved();
    EXPECT_NE(text.find(" trim2 10\n"), std::string::npos);
    EXPECT_EQ(saved_after_round_trip(p, create_guitar_pickup, "44100 1024 0 h"), text);
}

TEST(GuitarPickup, ProcessingAndMessagesAllocateNothing)
{
    RecordModule p(create_guitar_pickup, "44100 1024 0 g");
    p.fill(1, 0.5f);
    p.fill(2, -0.25f);
    // One block is processed before the probe starts, so that work done once at the start is not
    // counted.
    p.process(1024);
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 12; ++block)
    {
        // The position stays between 0 and 2. Message 40 gets 1, 0, 0, 0, 2, 2 over the odd
        // blocks, and the even ones move frequency1, so glides are under way while the probe
        // counts.
        p.setPosition(block % 2 == 0 ? 17 : 40, (block * 37) % 128 % 3);
        p.setPosition(1, block % 2);
        p.process(1024);
    }
    // The probe stops before the checks, so that nothing the test framework allocates is counted.
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
    for (int n = 0; n < 1024; ++n)
        ASSERT_TRUE(std::isfinite(p.out(1)[n]));
}
