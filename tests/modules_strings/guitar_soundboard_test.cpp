/*
 * Checks the guitar soundboard module against a reference model written in double precision. Body
 * feeds a fixed burst to the module in blocks, and expect_follows runs the same burst through
 * ReferenceBody and compares the two sample by sample. Both sides keep their delay lines between
 * calls, so a test that plays on must pass the running sample index and the same reference object.
 * Other tests look at tail energy, the compensation inlets, folding of the decay offset, the saved
 * text, extreme sampling rates, and allocations or locks while processing.
 */
#include "modules/strings/guitar_soundboard.h"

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
const double line_seconds[4] = {0.0020204082, 0.002201814, 0.0025646258, 0.0028820862};
// The rows have unit length and are perpendicular to each other, to about the printed precision:
// for the first, 0.0734 + 0.7240 + 0.1792 + 0.0233 = 1.0000. Mixing therefore neither adds nor
// removes energy, and how fast the loop dies is set by the gains and loss filters alone.
const double matrix[4][4] = {
    {-0.2709481, 0.8509021, -0.4233482, -0.1527386},
    {-0.274498, 0.2480485, 0.8269819, -0.4233482},
    {-0.4429248, 0.1351117, 0.2480485, 0.8509021},
    {-0.809355, -0.4429248, -0.274498, -0.2709481},
};
const double gains_in[4] = {0.8989268, 1.6471603, 0.2173119, 0.6569393};
const double gains_out[4] = {0.2198423, 0.4136011, 0.05511278, 0.1660305};

// Where a decay control's default value sits: the whole position its curve gives, rounded as controls round.
int position_of(double value)
{
    // With 399 = 800/2 - 1 the logarithm's argument reduces to value / 2, so this inverts
    // decay_at. Adding 0.4 before truncating means a fraction rounds up from 0.6: a value of 50
    // gives 68.23, hence position 68, and 30 gives 57.40, hence 57.
    const double n = (value - 2.0) / 798.0;
    return static_cast<int>(127.0 * std::log(1.0 + 399.0 * n) / std::log(400.0) + 0.4);
}

// A decay control's value at a MIDI position: 2 to 800 per second along an exponential curve.
double decay_at(double position)
{
    return 2.0 * std::pow(400.0, std::min(std::max(position, 0.0), 127.0) / 127.0);
}

// Direct form I second-order section.
struct Section2
{
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value is moved before the newer one overwrites it; the other order would make
        // both delays hold the same sample.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

struct Section1
{
    double b0 = 0, b1 = 0, a1 = 0, x1 = 0, y1 = 0;
    double run(double x)
    {
        const double y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x, y1 = y;
        return y;
    }
};

// The body as its description gives it: four lines of whole-sample delays, each loss a gain times three
// shelving sections in cascade, the fixed mixing, a high-pass on the plate, two resonant body modes.
struct ReferenceBody
{
    ReferenceBody(double sr, double s, double plate_decay, double plate_tone, double body_decay)
    {
        for (int n = 0; n < 4; ++n)
        {
            // The product is formed in single precision because the floor depends on it. For the
            // first line at 44100 and size 1.1, double arithmetic gives 81.0000015 and so 81,
            // while the length test expects 80.
            length[n] = static_cast<int>(
                std::floor(static_cast<float>(line_seconds[n] * sr) * (1.0f / static_cast<float>(s))));
            line[n].assign(static_cast<size_t>(length[n]), 0.0);
            // The loss per pass grows with the line's length, so lines of different length decay
            // at the same rate per second. At 30 per second, 89 samples give exp(-89 * 30 / 44100)
            // = 0.941.
            d[n] = std::exp(-length[n] * plate_decay / sr);
            const double corners[3] = {200.0, 2000.0, 10000.0};
            double e[3];
            for (int k = 0; k < 3; ++k)
                e[k] = std::exp(-length[n] * plate_tone * corners[k] / sr);
            const double g1 = e[0];
            // A section with gain g passes 1 at zero frequency, g at its corner and g squared far
            // above it. By the second corner the first section already contributes about g1
            // squared, so that is divided out to leave e[1] as the total there; the third gain
            // divides out both earlier sections in the same way.
            const double g2 = e[1] / (g1 * g1);
            const double g[3] = {g1, g2, e[2] / (g1 * g1 * g2 * g2)};
            for (int k = 0; k < 3; ++k)
            {
                // The tangent compensates for the frequency warping of the bilinear transform, so
                // that the gain g falls exactly on the corner.
                const double t = std::tan(M_PI * corners[k] / sr);
                const double r = 1.0 / (g[k] * t + 1.0);
                loss[n][k].b0 = (g[k] + t) * g[k] * r;
                loss[n][k].b1 = (t - g[k]) * g[k] * r;
                loss[n][k].a1 = (g[k] * t - 1.0) * r;
            }
        }
        const double w = 2.0 * M_PI * 200.0 * s / sr;
        const double alpha = 1.4 * std::sin(w);
        hp.b0 = hp.b2 = (1.0 + std::cos(w)) / (2.0 * (1.0 + alpha));
        hp.b1 = -2.0 * hp.b0;
        hp.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
        hp.a2 = (1.0 - alpha) / (1.0 + alpha);
        const double t = 0.8 * sr / (2.0 * length[0]);
        const double hz[2] = {187.0 * s, 97.0 * s};
        for (int k = 0; k < 2; ++k)
        {
            const double sigma = 0.04 * hz[k] + body_decay;
            const double wn = std::sqrt(sigma * sigma + std::pow(2.0 * M_PI * hz[k], 2.0));
            const double theta = wn / sr;
            const double a = sigma * std::sin(theta) / wn;
            // b1 stays zero and b2 mirrors b0, which puts zeros at zero frequency and at half the
            // sampling rate: each mode is a band-pass.
            mode[k].b0 = t * std::sin(theta) / (2.0 * wn * (1.0 + a));
            mode[k].b2 = -mode[k].b0;
            mode[k].a1 = -2.0 * std::cos(theta) / (1.0 + a);
            mode[k].a2 = (1.0 - a) / (1.0 + a);
        }
    }

    double run(double x, double compensation = 0.0)
    {
        double y[4];
        for (int n = 0; n < 4; ++n)
        {
            // The slot read here was written length[n] samples ago and is overwritten further
            // down, so one index serves both ends of the delay. All four outputs must be ready
            // before any line is written, since each new input mixes all of them.
            double v = d[n] * line[n][static_cast<size_t>(position[n])];
            for (Section1& s : loss[n])
                v = s.run(v);
            y[n] = v;
        }
        double plate = 0.0;
        for (int n = 0; n < 4; ++n)
        {
            double u = gains_in[n] * x;
            for (int j = 0; j < 4; ++j)
                u += matrix[n][j] * y[j];
            line[n][static_cast<size_t>(position[n])] = u;
            position[n] = (position[n] + 1) % length[n];
            plate += gains_out[n] * u;
        }
        return 0.125 * (hp.run(plate) - compensation) + 0.5 * (mode[0].run(x) + mode[1].run(x));
    }

    int length[4];
    int position[4] = {0, 0, 0, 0};
    std::vector<double> line[4];
    double d[4];
    Section1 loss[4][3];
    Section2 hp;
    Section2 mode[2];
};

// A short burst of a fixed rough signal, then silence.
float burst(int n)
{
    // The remainder runs from 0 to 100, so samples lie between -1 and 1: n = 0 gives -1, and n = 1
    // gives (41 - 50) * 0.02 = -0.18. From index 256 on the signal is zero, which lets a test ask
    // for pure silence by starting late.
    return n < 256 ? static_cast<float>(((n * 7919) % 101) - 50) * 0.02f : 0.0f;
}

struct Body
{
    explicit Body(const char* line = "44100 1024 b") : b(create_guitar_soundboard, line)
    {
        for (int port = 1; port <= 7; ++port)
            b.fill(port, 0.0f);
    }
    // Runs `count` samples of the burst (from sample `from` on) and answers the output.
    std::vector<float> play(int count, int from = 0)
    {
        std::vector<float> heard;
        for (int start = 0; start < count; start += 1024)
        {
            // Blocks never exceed the 1024 samples named in the creation lines; the last one may
            // be shorter.
            const int n = std::min(1024, count - start);
            for (int i = 0; i < n; ++i)
                b.in(1)[i] = burst(from + start + i);
            b.process(n);
            heard.insert(heard.end(), b.out(1), b.out(1) + n);
        }
        return heard;
    }
    int answer(int id)
    {
        t_message reply{};
        EXPECT_TRUE(b.get(id, reply)) << id;
        return reply.value.integer;
    }
    RecordModule b;
};

// Sample by sample within a small share of `scale` (by default the expected signal's own peak).
void expect_follows(const std::vector<float>& heard, ReferenceBody& reference, int from = 0,
                    double scale = 0.0)
{
    double peak = 0.0;
    std::vector<double> expected;
    for (size_t n = 0; n < heard.size(); ++n)
    {
        expected.push_back(reference.run(burst(from + static_cast<int>(n))));
        peak = std::max(peak, std::fabs(expected.back()));
    }
    // A silent reference would make the relative tolerance meaningless, so it fails here first.
    ASSERT_GT(peak, 1e-9);
    // Callers that compare only a tail pass their own scale, because the tail's small peak would
    // make the tolerance needlessly tight.
    if (scale == 0.0)
        scale = peak;
    for (size_t n = 0; n < heard.size(); ++n)
        ASSERT_NEAR(heard[n], expected[n], 2e-4 * scale) << "sample " << n;
}
} // namespace

TEST(GuitarSoundboard, LineLengthsFollowRateAndSize)
{
    struct Case
    {
        double sr;
        double s;
        int lengths[4];
    };
    const Case cases[] = {{44100.0, 1.0, {89, 97, 113, 127}}, {44100.0, 1.1, {80, 88, 102, 115}}};
    for (const Case& c : cases)
    {
        ReferenceBody r(c.sr, c.s, 30.0, 0.06, 50.0);
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(r.length[n], c.lengths[n]) << c.s;
    }
}

TEST(GuitarSoundboard, ResponseFollowsSizeAndDecaysByMessage)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> messages;
        double sr;
        double s;
        double plate_decay;
        double plate_tone;
        double body_decay;
    };
    const double default_plate = 30.0;
    const double default_body = 50.0;
    // Each decay message m stands for position 127 - m. Sending 120 gives position 7, about 2.78
    // per second; sending 100 with the +32 offset gives 27 + 32 = 59, about 32.3 per second. In
    // the last case the untouched body default sits at 68 and moves to 100, about 224 per second.
    const Case cases[] = {
        {"defaults", {}, 44100.0, 1.0, default_plate, 0.06, default_body},
        {"extra large", {{1, 4}}, 44100.0, 1.1, default_plate, 0.06, default_body},
        {"size 7 acts as 4", {{1, 7}}, 44100.0, 1.1, default_plate, 0.06, default_body},
        {"extra small at 48 kHz", {{1, 0}}, 48000.0, 0.8, default_plate, 0.06, default_body},
        // Message values count down the positions: larger values decay more slowly.
        {"slow plate", {{5, 120}}, 44100.0, 1.0, decay_at(7), 0.06, default_body},
        {"fast body", {{3, 10}}, 44100.0, 1.0, default_plate, 0.06, decay_at(117)},
        {"bright plate", {{4, 127}}, 44100.0, 1.0, default_plate, 0.02, default_body},
        // An offset of +32 positions (message 0) shifts both decays.
        {"offset", {{5, 100}, {3, 100}, {20, 0}}, 44100.0, 1.0, decay_at(27 + 32), 0.06, decay_at(27 + 32)},
        // Past the top the decay stops at position 127.
        {"offset at the top",
         {{5, 10}, {20, 0}},
         44100.0,
         1.0,
         800.0,
         0.06,
         decay_at(position_of(50.0) + 32)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string line = std::to_string(static_cast<int>(c.sr)) + " 1024 b";
        Body b(line.c_str());
        for (const auto& m : c.messages)
            b.b.setPosition(m.first, m.second);
        ReferenceBody r(c.sr, c.s, c.plate_decay, c.plate_tone, c.body_decay);
        expect_follows(b.play(6000), r);
    }
}

TEST(GuitarSoundboard, PlateDecayRateTracksTheControl)
{
    // Two plates whose fixed decay rates differ by 100/s: the tail's energy ratio over 0.05 s is
    // e^(-2*100*0.05).
    auto tail_energy = [](int message, int from, int to)
    {
        Body b;
        b.b.setPosition(3, 0); // the body modes die within milliseconds
        b.b.setPosition(5, message);
        const std::vector<float> heard = b.play(to);
        double e = 0.0;
        for (int n = from; n < to; ++n)
            e += static_cast<double>(heard[static_cast<size_t>(n)]) * heard[static_cast<size_t>(n)];
        return e;
    };
    const int m1 = 127 - 64;
    const double pd1 = decay_at(64);
    const double pd2 = 100.0 + pd1;
    // Positions are whole, so the wanted rate is only approached. Position 64 gives 40.95 per
    // second; 140.95 lies at 90.2, and position 90 gives 139.64. The expected value below uses
    // that actual difference of 98.7.
    const int position2 = static_cast<int>(std::lround(127.0 * std::log(pd2 / 2.0) / std::log(400.0)));
    const double actual2 = decay_at(position2);
    const int m2 = 127 - position2;
    const int w = 2205;
    // Each tail's later window is divided by its earlier one, which cancels its level, and the
    // quotient of the two cancels much of the loss both plates share. With 2205 samples being 0.05
    // s, the logarithm should be near -2 * 98.7 * 0.05 = -9.87, within a tenth.
    const double ratio = (tail_energy(m2, 2 * w, 3 * w) / tail_energy(m2, w, 2 * w)) /
                         (tail_energy(m1, 2 * w, 3 * w) / tail_energy(m1, w, 2 * w));
    EXPECT_NEAR(std::log(ratio), -2.0 * (actual2 - pd1) * 0.05, 0.1 * 2.0 * (actual2 - pd1) * 0.05);
}

TEST(GuitarSoundboard, CompensationInletsAreSubtractedAtAnEighth)
{
    Body b;
    for (int port = 2; port <= 7; ++port)
    {
        b.b.fill(port, 0.0f);
        for (int n = 0; n < 64; ++n)
            b.b.in(port)[n] = 0.1f * static_cast<float>(port) + 0.001f * static_cast<float>(n);
    }
    b.b.process(64);
    for (int n = 0; n < 64; ++n)
    {
        // Inlet 1 is silent, so the compensation is all that can reach the output. At n = 0 the
        // inlets add up to 0.1 * (2 + ... + 7) = 2.7, giving -0.3375.
        double sum = 0.0;
        for (int port = 2; port <= 7; ++port)
            sum += 0.1f * static_cast<float>(port) + 0.001f * static_cast<float>(n);
        EXPECT_NEAR(b.b.out(1)[n], -0.125 * sum, 1e-6);
    }
}

TEST(GuitarSoundboard, ARepeatedSizeKeepsTheTail)
{
    Body b;
    ReferenceBody r(44100.0, 1.0, 30.0, 0.06, 50.0);
    expect_follows(b.play(3000), r);
    b.b.setPosition(1, 2);
    // The reference is not rebuilt, so a module that cleared its lines on the repeated size would
    // differ at once.
    expect_follows(b.play(3000, 3000), r, 3000, 0.1);
    // A new size starts from silent lines.
    b.b.setPosition(1, 3);
    // Starting at index 100000 feeds silence, so anything heard would be left over from the old
    // size.
    const std::vector<float> quiet = b.play(500, 100000);
    for (float v : quiet)
        ASSERT_NEAR(v, 0.0f, 1e-12f);
    EXPECT_EQ(b.answer(1), 3);
}

TEST(GuitarSoundboard, ApplyOffsetFoldsItIntoTheDecaysWithoutChangingTheSound)
{
    Body folded;
    Body plain;
    for (Body* b : {&folded, &plain})
    {
        b->b.setPosition(5, 100);
        b->b.setPosition(3, 90);
        // Position 127 - 40 = 87: an offset of -32 + 64 * 87/127 positions.
        b->b.setPosition(20, 40);
        b->play(1000);
    }
    folded.b.exportRecord();
    folded.b.sink.clear();
    folded.b.setPosition(30, 1);
    EXPECT_EQ(folded.b.sink.ids(), (std::vector<int>{3, 5, 20}));
    const std::vector<float> a = folded.play(2000, 1000);
    const std::vector<float> b = plain.play(2000, 1000);
    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_EQ(a[n], b[n]) << n;
    const double offset = -32.0 + 64.0 * 87.0 / 127.0;
    EXPECT_NEAR(folded.answer(5), 127 - (27 + offset), 1.0);
    EXPECT_NEAR(folded.answer(3), 127 - (37 + offset), 1.0);
    // An offset of zero lies halfway between positions 63 and 64 and is answered as 64, although
    // the saved text holds exactly 0.
    EXPECT_EQ(folded.answer(20), 127 - 64);
    EXPECT_NE(folded.b.saved().find("decay_offset               0\n"), std::string::npos);
}

TEST(GuitarSoundboard, StateTextWritesItsKeysAndRoundTrips)
{
    Body b;
    b.b.setPosition(1, 4);
    b.b.setPosition(5, 100);
    b.b.setPosition(20, 0);
    const std::string text = b.b.saved("");
    const double pd = decay_at(27 + 32);
    EXPECT_EQ(text.substr(0, 28), " decay_offset               ");
    EXPECT_NE(text.find("\n decay_body0                4"), std::string::npos);
    EXPECT_NE(text.find("\n decay_plate0_real           "), std::string::npos);
    EXPECT_NE(text.find("\n size                       4\n"), std::string::npos);
    const size_t real = text.find("decay_plate0_real") + 28;
    EXPECT_NEAR(record_text_float(text.substr(real, text.find('\n', real) - real)), pd, 1e-3 * pd);
    EXPECT_EQ(saved_after_round_trip(b.b, create_guitar_soundboard, "44100 1024 c"), b.b.saved());

    // A plate tone above its top loads as the top; unknown and "_real" keys are skipped; the load reports.
    Body c;
    c.b.exportRecord();
    c.b.sink.clear();
    c.b.load("decay_plate 0.5 decay_plate0_real 3 other 1 size 0 }\n");
    EXPECT_EQ(c.b.sink.ids(), (std::vector<int>{20, 3, 5, 4, 1}));
    EXPECT_NE(c.b.saved("").find(" decay_plate                0.2\n"), std::string::npos);
    // The key decay_plate belongs to id 4, which counts down, so its top value is answered as 0.
    EXPECT_EQ(c.answer(4), 0);
    ReferenceBody r(44100.0, 0.8, 30.0, 0.2, 50.0);
    expect_follows(c.play(3000), r);
}

TEST(GuitarSoundboard, LongLinesAndLowRatesStayBoundedAndFinite)
{
    // At size 0 the longest line takes about 1441 samples at 400000 and the shortest only 5 at
    // 2000. Sending 127 to ids 4 and 5 selects their smallest losses, where a loop that gained
    // energy would show it soonest.
    for (const char* line : {"400000 1024 b", "8000 1024 b", "2000 1024 b"})
    {
        SCOPED_TRACE(line);
        Body b(line);
        b.b.setPosition(1, 0);
        b.b.setPosition(4, 127);
        b.b.setPosition(5, 127);
        for (float v : b.play(20000))
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f);
    }
}

TEST(GuitarSoundboard, ProcessingAndMessagesAllocateNothing)
{
    Body b;
    b.play(1024);
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 12; ++block)
    {
        // Blocks 0, 5 and 10 send size 0, the first of which changes the size and clears the
        // lines; the others move the body decay. The loop calls process directly because play
        // grows a vector, which the probe would count.
        b.b.setPosition(1 + (block % 5 == 0 ? 0 : 2), block % 5);
        b.b.setPosition(20, block * 11);
        b.b.setPosition(30, 1);
        b.b.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}
