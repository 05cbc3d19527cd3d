/*
 * Checks the soundboard module sample by sample against a slow double-precision model built here
 * from its formulas. A Settings value describes the room; ReferenceRoom derives lengths and
 * coefficients from it and gives one stereo sample per run() call, while Room drives the real
 * module through its ports in blocks. soundboard_expect_follows feeds both the same burst, and
 * both keep their state between calls, so a test can send a message midway and go on comparing.
 * Later tests cover the state text, extreme loaded values, long-run stability and allocation while
 * processing.
 */
#include "modules/strings/soundboard.h"

#include "modular/records/record_helpers.h"
#include "record_module_fixture.h"
#include "tests/support/realtime_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// One row per kind, one column per loop, in samples at 44100 Hz and room size 1. The kind indexes
// the rows unchecked, so it must be 0 to 3.
const int loop_table[4][4] = {
    {239, 288, 334, 412}, {105, 126, 238, 441}, {55, 81, 107, 152}, {287, 345, 386, 507}};
// Shared by the four kinds. Each entry is below every loop length in its column (44 against 55 at
// the closest), so some plain delay remains after the all-pass.
const int all_pass_table[4] = {44, 48, 61, 71};

bool is_prime(int n)
{
    if (n < 2)
        return false;
    // A divisor above the root would pair with one below it, so the search can stop there; 2 and 3
    // skip the loop and count as prime.
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

// The largest prime at or below the table length scaled to the rate and room size (0 and 1 as they are).
int scaled_length(int table, float k, float sr)
{
    // The constant is 1/44100, so at that rate only the room size scales: 0.7 * 288 = 201.6 is cut
    // to 201 and then steps down to the prime 199.
    int n = static_cast<int>(2.2675737e-5f * k * sr * static_cast<float>(table));
    while (n > 1 && !is_prime(n))
        --n;
    return n;
}

// The defaults are those of a new module: the case without messages compares against a plain
// Settings{}. The rate, decay and cutoff are used as divisors and must not be 0.
struct Settings
{
    float sr = 44100.0f;
    float k = 0.7f;
    int kind = 0;
    // Seconds in which a loop loses 60 dB at low frequencies, apart from what the low cut takes.
    double decay = 0.2;
    double low_cut = 50.0;
    // Share of the decay time left at the highest frequencies, above 0 and at most 1: with 0.25
    // they die away four times as fast.
    double cutoff = 0.25;
    double diffusion = -0.4;
    double width = 0.0;
};

// The four loops as their description gives them: an all-pass of La samples, a plain delay for the rest of
// the loop length, then the low cut and the damping, fed back with the input.
struct ReferenceRoom
{
    explicit ReferenceRoom(const Settings& s) : settings(s)
    {
        e = 1.0 / (s.low_cut * 6.2 / s.sr + 1.0);
        l = s.diffusion * std::sqrt(static_cast<double>(s.k));
        sine = std::sin(1.570795 * s.width);
        for (int n = 0; n < 4; ++n)
        {
            loop[n] = scaled_length(loop_table[s.kind][n], s.k, s.sr);
            all_pass[n] = scaled_length(all_pass_table[n], s.k, s.sr);
            // Gain of one trip round the loop. For 167 samples, 0.2 s and 44100 Hz it is
            // 10^(-501/8820), about 0.877.
            g[n] = std::pow(10.0, -3.0 * loop[n] / (s.decay * s.sr));
            // The damping has gain g at 0 Hz and g * p at half the rate, which is g^(1/cutoff).
            // With cutoff 0.25 the exponent here is 3, giving g^4 at the top.
            const double p = std::pow(g[n], (1.0 - s.cutoff) / s.cutoff);
            const double m = (1.0 - p) / (1.0 + p);
            b[n] = -m;
            a[n] = (1.0 - m) * g[n];
        }
    }

    static double at(const std::vector<double>& v, long k)
    {
        // Samples from before the start read as silence, so the histories need no initial filling.
        return k >= 0 && k < static_cast<long>(v.size()) ? v[static_cast<size_t>(k)] : 0.0;
    }

    // Left and right for input x with the given dry and wet gains.
    std::pair<double, double> run(double x, double dry, double wet)
    {
        // The m and ap histories grow by one entry per call, so their common size is the index of
        // the current sample.
        const long now = static_cast<long>(m[0].size());
        for (int n = 0; n < 4; ++n)
        {
            // Read before this sample is pushed; f[n] in the next line is still the loop's output
            // of the previous sample.
            const double j = at(m[n], now - all_pass[n]);
            const double mn = f[n] + x + l * j;
            m[n].push_back(mn);
            ap[n].push_back(-l * mn + j);
            // The all-pass already took part of the loop length, so only the rest is delayed here:
            // 167 - 29 = 138 samples for the first loop of a new module.
            const double t = at(ap[n], now - (loop[n] - all_pass[n]));
            h[n] = e * (h[n] + t - previous[n]);
            previous[n] = t;
            f[n] = a[n] * h[n] - b[n] * f[n];
        }
        // Loops 0 and 2 lean left, 1 and 3 right. At width 0 this term vanishes and both sides are
        // equal; at width 1 left gets 2 * (f0 + f2) and right 2 * (f1 + f3).
        const double v = (f[2] + f[0] - f[1] - f[3]) * sine;
        const double w = f[0] + f[1] + f[2] + f[3];
        return {(v + w) * wet + dry * x, (w - v) * wet + dry * x};
    }

    Settings settings;
    int loop[4];
    int all_pass[4];
    double g[4], a[4], b[4], e, l, sine;
    double f[4] = {}, h[4] = {}, previous[4] = {};
    std::vector<double> m[4], ap[4];
};

float soundboard_burst(int n)
{
    // A repeatable noise-like burst: 7919 and 97 share no factor, so the steps run through all
    // values from -0.96 to 0.96. Sample 0 is -0.96, and from sample 200 on there is silence.
    return n < 200 ? static_cast<float>(((n * 7919) % 97) - 48) * 0.02f : 0.0f;
}

struct Room
{
    explicit Room(const char* line = "44100 1024 r") : r(create_soundboard, line) { r.fill(1, 0.0f); }
    // Left and right outputs for `count` samples of the burst from sample `from` on.
    void play(int count, std::vector<float>& left, std::vector<float>& right, int from = 0)
    {
        left.clear();
        right.clear();
        // The last block may be shorter: 3000 samples go in as 1024, 1024 and 952. The module
        // keeps its state, so successive calls play on without a break.
        for (int start = 0; start < count; start += 1024)
        {
            const int n = std::min(1024, count - start);
            for (int i = 0; i < n; ++i)
                r.in(1)[i] = soundboard_burst(from + start + i);
            r.process(n);
            left.insert(left.end(), r.out(1), r.out(1) + n);
            right.insert(right.end(), r.out(2), r.out(2) + n);
        }
    }
    int answer(int id)
    {
        t_message reply{};
        EXPECT_TRUE(r.get(id, reply)) << id;
        return reply.value.integer;
    }
    RecordModule r;
};

// Cosine and sine of the default mix angle, a quarter of pi; the wet side is scaled by 0.35 on
// top.
const double default_dry = std::cos(0.7853982);
const double default_wet = 0.35 * std::sin(0.7853982);

void soundboard_expect_follows(Room& room, ReferenceRoom& reference, int count, int from = 0, double dry = default_dry,
                    double wet = default_wet)
{
    std::vector<float> left, right;
    room.play(count, left, right, from);
    // The tolerance hangs on the loudest expected sample of this run, so the reference has to
    // finish before the first comparison.
    double peak = 0.0;
    std::vector<std::pair<double, double>> expected;
    for (int n = 0; n < count; ++n)
    {
        // The reference advances by as many samples as the module did, which keeps the two in step
        // for a following call.
        expected.push_back(reference.run(soundboard_burst(from + n), dry, wet));
        peak = std::max({peak, std::fabs(expected.back().first), std::fabs(expected.back().second)});
    }
    for (int n = 0; n < count; ++n)
    {
        ASSERT_NEAR(left[static_cast<size_t>(n)], expected[static_cast<size_t>(n)].first, 1e-4 * peak + 1e-9)
            << "left " << n;
        ASSERT_NEAR(right[static_cast<size_t>(n)], expected[static_cast<size_t>(n)].second,
                    1e-4 * peak + 1e-9)
            << "right " << n;
    }
}

double exponential(double lowest, double highest, int position)
{
    return lowest * std::pow(highest / lowest, position / 127.0);
}
} // namespace

TEST(Soundboard, LoopLengthsArePrimesScaledByRoomSizeAndKind)
{
    struct Case
    {
        float k;
        int kind;
        int loops[4];
        int all_passes[4];
    };
    const Case cases[] = {
        {0.7f, 0, {167, 199, 233, 283}, {29, 31, 41, 47}},
        {2.0f, 0, {467, 571, 661, 823}, {83, 89, 113, 139}},
    };
    for (const Case& c : cases)
    {
        Settings s;
        s.k = c.k;
        s.kind = c.kind;
        ReferenceRoom r(s);
        for (int n = 0; n < 4; ++n)
        {
            EXPECT_EQ(r.loop[n], c.loops[n]) << c.k;
            EXPECT_EQ(r.all_pass[n], c.all_passes[n]) << c.k;
        }
    }
}

TEST(Soundboard, ResponseFollowsTheLoopsForMessagesOfEveryKind)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> messages;
        Settings settings;
        int band;
    };
    auto with = [](auto change)
    {
        Settings s;
        change(s);
        return s;
    };
    // Each row sends its messages before the first sample and names the settings they should
    // amount to; the last column is the position that message 1 is then answered with.
    const Case cases[] = {
        {"new module", {}, Settings{}, 1},
        {"largest room", {{1, 4}}, with([](Settings& s) { s.k = 2.0f; }), 4},
        {"smallest room", {{1, 0}}, with([](Settings& s) { s.k = 0.3f; }), 0},
        {"kind 5 acts as 3", {{8, 5}}, with([](Settings& s) { s.kind = 3; }), 1},
        {"kind 2", {{8, 2}}, with([](Settings& s) { s.kind = 2; }), 1},
        {"decay", {{2, 100}}, with([](Settings& s) { s.decay = exponential(0.04, 0.6, 100); }), 1},
        {"low cut", {{3, 90}}, with([](Settings& s) { s.low_cut = exponential(20.0, 700.0, 90); }), 1},
        // The damping message counts down the cutoff's positions.
        {"damping", {{4, 100}}, with([](Settings& s) { s.cutoff = exponential(0.05, 0.7, 27); }), 1},
        {"diffusion", {{5, 127}}, with([](Settings& s) { s.diffusion = -0.95; }), 1},
        {"full width", {{9, 127}}, with([](Settings& s) { s.width = 1.0; }), 1},
        {"48 kHz", {}, with([](Settings& s) { s.sr = 48000.0f; }), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string line = std::to_string(static_cast<int>(c.settings.sr)) + " 1024 r";
        Room room(line.c_str());
        for (const auto& m : c.messages)
            room.r.setPosition(m.first, m.second);
        ReferenceRoom reference(c.settings);
        soundboard_expect_follows(room, reference, 5000);
        EXPECT_EQ(room.answer(1), c.band);
    }
}

TEST(Soundboard, NoWidthGivesTwoEqualOutletsAndTheDefaultMixIsEqualPower)
{
    Room room;
    std::vector<float> left, right;
    room.play(3000, left, right);
    EXPECT_EQ(left, right);
    // The loops are silent for the first sample: only the dry share is heard.
    EXPECT_NEAR(left[0], default_dry * soundboard_burst(0), 1e-7);
    EXPECT_NEAR(default_dry, 0.7071, 1e-4);
    EXPECT_NEAR(default_wet, 0.2475, 1e-4);
}

TEST(Soundboard, ARoomSizeInsideTheSameBandKeepsTheTail)
{
    Room room;
    ReferenceRoom reference{Settings{}};
    // Starts the loops ringing. The second call begins at burst sample 2000, where the input is
    // silent, so it compares nothing but the tail; lines cleared by the message would show at
    // once.
    soundboard_expect_follows(room, reference, 2000);
    // 1.2 gives position 54, size 0.425: still the band of 0.7.
    room.r.setPosition(1, 1.2f);
    soundboard_expect_follows(room, reference, 2000, 2000);
    EXPECT_EQ(room.answer(1), 1);
}

TEST(Soundboard, BypassPassesTheInputAndSwitchingOnStartsFromSilentLines)
{
    Room room;
    std::vector<float> left, right;
    // Leaves the loops ringing, so that a leftover tail would show against the fresh reference
    // further down.
    room.play(1000, left, right);
    room.r.setPosition(7, 0);
    EXPECT_EQ(room.answer(7), 0);
    room.play(300, left, right);
    for (int n = 0; n < 300; ++n)
    {
        ASSERT_EQ(left[static_cast<size_t>(n)], soundboard_burst(n));
        ASSERT_EQ(right[static_cast<size_t>(n)], soundboard_burst(n));
    }
    room.r.setPosition(7, 1);
    EXPECT_EQ(room.answer(7), 1);
    ReferenceRoom fresh{Settings{}};
    soundboard_expect_follows(room, fresh, 3000);
}

TEST(Soundboard, AMixMessageGlidesOver500Samples)
{
    Room room;
    ReferenceRoom reference{Settings{}};
    soundboard_expect_follows(room, reference, 1000);
    // Position 0: dry only.
    room.r.setPosition(6, 0);
    std::vector<float> left, right;
    room.play(600, left, right, 1000);
    double dry = default_dry;
    double wet = default_wet;
    for (int n = 0; n < 600; ++n)
    {
        // The first sample after the message still has the old gains; each step follows its
        // sample, so the 500th step leaves dry at 1 and wet at 0.
        const auto expected = reference.run(soundboard_burst(1000 + n), dry, wet);
        ASSERT_NEAR(left[static_cast<size_t>(n)], expected.first, 1e-5) << n;
        if (n < 500)
        {
            dry += (1.0 - default_dry) / 500.0;
            wet -= default_wet / 500.0;
        }
    }
    EXPECT_EQ(room.answer(6), 0);
}

TEST(Soundboard, AnswersFollowTheMessagesWithinPositions)
{
    Room room;
    struct Case
    {
        int id;
        int value;
        int answer;
    };
    // Kind 9 is answered as 3, the highest kind; the other values come back as sent. Ids 0 and 10,
    // on either side of the controls, get no answer.
    const Case cases[] = {{2, 90, 90},   {3, 12, 12}, {4, 100, 100}, {5, 64, 64},
                          {6, 127, 127}, {8, 9, 3},   {9, 40, 40}};
    for (const Case& c : cases)
    {
        room.r.setPosition(c.id, c.value);
        EXPECT_EQ(room.answer(c.id), c.answer) << c.id;
    }
    t_message reply{};
    EXPECT_FALSE(room.r.get(10, reply));
    EXPECT_FALSE(room.r.get(0, reply));
}

TEST(Soundboard, StateTextWritesItsKeysRoundTripsAndReports)
{
    Room room;
    room.r.setPosition(1, 4);
    room.r.setPosition(9, 127);
    room.r.setPosition(8, 2);
    // The key has the opposite sense of the message: 0 switches the room off and is saved as
    // bypass 1.
    room.r.setPosition(7, 0);
    const std::string text = room.r.saved("");
    EXPECT_EQ(
        text,
        " decay            0.2\n cutoff           0.25\n diffusion        -0.4\n size             1.13386\n"
        " size_ratio       2\n low_freq_cutoff  50\n mix              0.785398\n type             2\n"
        " stereo            1\n bypass           1\n");
    EXPECT_EQ(saved_after_round_trip(room.r, create_soundboard, "44100 1024 s"), room.r.saved());

    // Without a bypass key the room plays; the load reports every control in its order.
    Room loaded;
    loaded.r.exportRecord();
    // Emptied just before the load, so the ids checked below come from the load alone.
    loaded.r.sink.clear();
    loaded.r.load("size_ratio 2 type 3 mix 0 unknown 4 }\n");
    EXPECT_EQ(loaded.r.sink.ids(), (std::vector<int>{2, 4, 5, 1, 3, 6, 7, 8, 9}));
    Settings s;
    s.k = 2.0f;
    s.kind = 3;
    ReferenceRoom reference(s);
    // Dry 1 and wet 0 are expected from the very first sample, so a loaded mix applies at once,
    // unlike the glide after a mix message.
    soundboard_expect_follows(loaded, reference, 3000, 0, 1.0, 0.0);
}

TEST(Soundboard, ALoadedSizeRatioCannotReachPastTheLines)
{
    // Unbounded, a ratio of 1000 would ask for a loop of about 239000 samples, and 1e30 does not
    // even fit an int. Negative and zero ratios test the other end.
    for (const char* ratio : {"1000", "1e30", "-3", "0"})
    {
        SCOPED_TRACE(ratio);
        Room room;
        room.r.load(std::string("size_ratio ") + ratio + " }\n");
        room.r.setPosition(5, 127);
        std::vector<float> left, right;
        for (int round = 0; round < 4; ++round)
        {
            room.play(20000, left, right);
            for (size_t n = 0; n < left.size(); ++n)
                ASSERT_TRUE(std::isfinite(left[n]) && std::fabs(left[n]) < 100.0f && std::isfinite(right[n]));
        }
    }
}

TEST(Soundboard, StrongDiffusionInTheLargestRoomStaysStable)
{
    Room room;
    room.r.setPosition(1, 4);
    // Diffusion -0.95 times the root of size 2 is about -1.34. An all-pass with feedback beyond 1
    // in magnitude would grow without end, so this pair of settings is the hardest for stability.
    room.r.setPosition(5, 127);
    room.r.setPosition(2, 127);
    std::vector<float> left, right;
    room.play(40000, left, right);
    for (size_t n = 0; n < left.size(); ++n)
        ASSERT_TRUE(std::isfinite(left[n]) && std::fabs(left[n]) < 10.0f) << n;
    // Still a decaying tail, not a held one.
    auto loudest = [&](size_t from, size_t to)
    {
        float m = 0.0f;
        for (size_t n = from; n < to; ++n)
            m = std::max(m, std::fabs(left[n]));
        return m;
    };
    // The longest decay is 0.6 s, or 26460 samples for 60 dB. The windows lie 30000 samples apart,
    // so a drop of 20 dB leaves ample margin.
    EXPECT_LT(loudest(35000, 40000), 0.1f * loudest(5000, 10000));
}

TEST(Soundboard, ProcessingAndMessagesAllocateNothing)
{
    Room room;
    std::vector<float> left, right;
    room.play(1024, left, right);
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 12; ++block)
    {
        // Twelve blocks reach ids 1 to 9 and then 1 to 3 again, with scattered values such as 0,
        // 37, 74, 111 and 20. The module is processed directly because play() grows vectors, which
        // would count as allocations.
        room.r.setPosition(1 + block % 9, (block * 37) % 128);
        room.r.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}
