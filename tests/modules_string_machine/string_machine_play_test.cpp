#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "modular/records/module.h"
#include "modules/string_machine/string_machine.h"
#include "modules/string_machine/string_machine_model.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
constexpr float rate = 44100.0f;
const char* const line = "44100 1024 sm";

// Plays the machine sample block by block: gate, velocity, pitch and key pitch held at what is set, with an
// optional one-sample force pulse on the velocity inlet at the next sample.
struct Player
{
    RecordModule m{create_string_machine, line, 256};
    float gate = 0.0f;
    float velocity = 0.8f;
    float pitch = 0.0f;
    float key = 0.0f;
    bool pulse = false;

    std::vector<float> run(int frames)
    {
        std::vector<float> heard;
        while (frames > 0)
        {
            const int n = std::min(frames, m.block());
            m.fill(1, gate);
            m.fill(2, velocity);
            m.fill(3, pitch);
            m.fill(4, key);
            if (pulse)
            {
                m.in(2)[0] = 1.0f;
                pulse = false;
            }
            m.process(n);
            heard.insert(heard.end(), m.out(1), m.out(1) + n);
            frames -= n;
        }
        return heard;
    }
};

float rms(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

bool all_finite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// The fundamental period of x[from..from+count) near `expected` samples, from the normalised
// autocorrelation's peak with a parabolic refinement.
double period_near(const std::vector<float>& x, size_t from, size_t count, double expected)
{
    const int lo = static_cast<int>(expected * 0.85);
    const int hi = static_cast<int>(expected * 1.15) + 1;
    std::vector<double> c(static_cast<size_t>(hi + 2), 0.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag)
    {
        double s = 0.0, e0 = 0.0, e1 = 0.0;
        for (size_t i = from; i < from + count; ++i)
        {
            s += static_cast<double>(x[i]) * x[i + lag];
            e0 += static_cast<double>(x[i]) * x[i];
            e1 += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        c[static_cast<size_t>(lag)] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (c[static_cast<size_t>(lag)] > c[static_cast<size_t>(best)])
            best = lag;
    const double a = c[static_cast<size_t>(best - 1)], b = c[static_cast<size_t>(best)],
                 d = c[static_cast<size_t>(best + 1)];
    const double den = a - 2.0 * b + d;
    return best + (den != 0.0 ? 0.5 * (a - d) / den : 0.0);
}

const char* exciter_name(int code)
{
    static const char* const names[] = {"bow", "hammer", "pressed hammer", "plectrum", "force"};
    return names[code];
}

// A played note at pitch p (octaves from 261.62 Hz) sounds at 261.62 * 2^p for every exciter.
TEST(StringMachinePlay, EveryExciterSoundsThePlayedPitch)
{
    struct t_case
    {
        int exciter;
        float pitch;
    };
    const t_case cases[] = {{1, 0.0f},  {1, 1.0f}, {1, -1.0f}, {2, 0.0f}, {2, 0.5f}, {3, 0.0f},
                            {3, -0.5f}, {4, 0.0f}, {4, 1.0f},  {0, 0.0f}, {0, 1.0f}};
    for (const t_case& c : cases)
    {
        SCOPED_TRACE(std::string(exciter_name(c.exciter)) + " at " + std::to_string(c.pitch));
        Player p;
        p.m.setPosition(10, c.exciter);
        p.pitch = p.key = c.pitch;
        p.gate = 1.0f;
        if (c.exciter == 4)
        {
            p.velocity = 0.0f;
            p.pulse = true;
        }
        // A bow at rest on a still string needs force enough to catch it.
        if (c.exciter == 0)
            p.m.setPosition(56, 127);
        std::vector<float> heard = p.run(2000);
        // The pressed hammer holds the string while the gate is on; it is heard once it falls away.
        if (c.exciter == 2)
            p.gate = 0.0f;
        const std::vector<float> rest = p.run(10000);
        heard.insert(heard.end(), rest.begin(), rest.end());
        ASSERT_TRUE(all_finite(heard));
        const double expected_period = rate / (261.62 * std::pow(2.0, c.pitch));
        ASSERT_GT(rms(heard, 4000, 4000), 1e-5f);
        const double period = period_near(heard, 4000, 4000, expected_period);
        EXPECT_NEAR(period / expected_period, 1.0, 0.01);
    }
}

// Nothing sounds before the exciter's disturbance has travelled from the excitation point to the bridge,
// and the note sounds soon after.
TEST(StringMachinePlay, OnsetFollowsTheExcitationDistance)
{
    for (int exciter : {1, 2, 4})
    {
        SCOPED_TRACE(exciter_name(exciter));
        Player p;
        p.m.setPosition(10, exciter);
        if (exciter == 4)
            p.velocity = 0.0f;                      // the force inlet acts whatever the gate
        EXPECT_LT(rms(p.run(512), 0, 512), 1e-12f); // silent before the first note
        p.gate = 1.0f;
        if (exciter == 4)
        {
            p.velocity = 0.0f;
            p.pulse = true;
        }
        const std::vector<float> heard = p.run(2048);
        // At 0 octaves: D from the cutoff and dispersion phases, L = rate/523.24 - D/2, and the
        // excitation distance 2^(0.01 v) * 0.1429 * L with the default scalings.
        const double w0 = 1643.8055 / rate;
        const double wc = 5000.0 * 6.2832 / rate;
        const double a = (1.0 - 1.02) / 2.02;
        const double phi_ap = std::atan(a * std::sin(w0) / (a * std::cos(w0) + 1.0));
        const double d = (1.0 - 2.0 * phi_ap / w0) + std::atan(w0 / wc) / w0 + 1.5;
        const double length = rate / 523.24 - d / 2.0;
        const double v = exciter == 4 ? 0.0 : 0.8;
        const int ne = static_cast<int>(std::pow(2.0, 0.01 * v) * 0.1429 * length);
        size_t onset = heard.size();
        for (size_t i = 0; i < heard.size(); ++i)
            if (std::fabs(heard[i]) > 1e-7f)
            {
                onset = i;
                break;
            }
        EXPECT_GE(onset, static_cast<size_t>(ne - 1));
        EXPECT_LE(onset, static_cast<size_t>(ne + 60));
    }
}

// A held note loses 10^(-0.015) per period at 0 octaves (with decay scale 1); the release target multiplies
// the exponent by `string_decay_factor`.
TEST(StringMachinePlay, HeldNotesDecayByTheLossGainAndReleaseShortensIt)
{
    Player p;
    p.gate = 1.0f;
    const std::vector<float> held = p.run(30000);
    const double seconds = 8820.0 / rate;
    // The loss gain acts at both ends of the loop, twice per period.
    const double loop_db = 2.0 * 20.0 * 0.015 * 261.62 * seconds;
    const double measured_db = 20.0 * std::log10(rms(held, 8000, 2205) / rms(held, 8000 + 8820, 2205));
    EXPECT_GT(measured_db, loop_db * 0.95);
    EXPECT_LT(measured_db, loop_db + 4.0); // the loss filter adds a little at this pitch

    // Decay factor at MIDI 20 is 1000^(20/127); after release the loss is that much stronger.
    Player q;
    q.m.setPosition(2, 20);
    q.gate = 1.0f;
    q.run(8000);
    q.gate = 0.0f;
    const std::vector<float> released = q.run(4000);
    const double factor = std::pow(1000.0, 20.0 / 127.0);
    const double release_seconds = 882.0 / rate;
    const double release_db = 2.0 * 20.0 * 0.015 * factor * 261.62 * release_seconds;
    const double measured_release =
        20.0 * std::log10(rms(released, 1000, 441) / (rms(released, 1000 + 882, 441) + 1e-30f));
    EXPECT_GT(measured_release, release_db * 0.9);
    EXPECT_LT(measured_release, release_db * 1.5);
}

// The ungated damper rests on the string and mutes notes; the gated one lifts at note-on and mutes only
// after release.
// Long after a note has died away, held or released, with or without the damper, the output and the
// string hold no denormal numbers, whatever the exciter.
TEST(StringMachinePlay, ADecayedNoteLeavesNoDenormals)
{
    for (int exciter : {0, 1, 2, 3, 4})
        for (bool held : {true, false})
            for (int damper : {0, 1})
            {
                SCOPED_TRACE(std::string(exciter_name(exciter)) + (held ? ", held" : ", released") +
                             (damper ? ", damper" : ""));
                Player p;
                p.m.setPosition(10, exciter);
                p.m.setPosition(44, damper);
                p.gate = 1.0f;
                if (exciter == 4)
                {
                    p.velocity = 0.0f;
                    p.pulse = true;
                }
                p.run(20000);
                p.gate = held ? 1.0f : 0.0f;
                const std::vector<float> tail = p.run(140000);
                const auto denormal = [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; };
                EXPECT_EQ(std::count_if(tail.begin(), tail.end(), denormal), 0);
                const t_string_machine* s = machine_of(p.m.record());
                EXPECT_EQ(std::count_if(s->line_a, s->line_a + machine_line_size, denormal), 0);
                EXPECT_EQ(std::count_if(s->line_b, s->line_b + machine_line_size, denormal), 0);
            }
}

// The filters' delay D of a note on key pitch 0 (inharmonicity 0.02, cutoff 5000 Hz), in samples.
double filter_delay_at_middle_c()
{
    const double w0 = 1643.8055 / rate;
    const double wc = 5000.0 * 6.2832 / rate;
    const double a = (1.0 - 1.02) / (1.02 + 1.0);
    const double phi_ap = std::atan(a * std::sin(w0) / (a * std::cos(w0) + 1.0));
    return (1.0 - 2.0 * phi_ap / w0) + std::atan(w0 / wc) / w0 + 1.5;
}

// A held note follows the pitch inlet: the loop is 2N + D + X samples with X = 2 (sr / (2^p 523.24) - D/2 -
// N), so the period is sr / (261.62 * 2^p), except that an upward bend stops where X reaches -ne. Bending
// back to the key restores the key's pitch.
TEST(StringMachinePlay, HeldNotesFollowThePitchInlet)
{
    const double d = filter_delay_at_middle_c();
    const double length = rate / 523.24 - d / 2.0;
    const int n = static_cast<int>(length);
    const int ne = static_cast<int>(std::pow(2.0, 0.8 * 0.01) * 0.1429 * length); // velocity 0.8
    const double shortest = 2.0 * n + d - ne;
    const double bends[] = {-0.5, -0.2, 0.05, 0.25};
    for (double bend : bends)
    {
        SCOPED_TRACE("bend " + std::to_string(bend));
        Player p;
        p.gate = 1.0f;
        p.run(1000);
        p.pitch = static_cast<float>(bend);
        const std::vector<float> bent = p.run(6000);
        p.pitch = 0.0f;
        const std::vector<float> back = p.run(6000);
        ASSERT_TRUE(all_finite(bent));
        ASSERT_TRUE(all_finite(back));
        const double expected = std::max(rate / (261.62 * std::pow(2.0, bend)), shortest);
        EXPECT_NEAR(period_near(bent, 1500, 4000, expected) / expected, 1.0, 0.003);
        const double key = rate / 261.62;
        EXPECT_NEAR(period_near(back, 1500, 4000, key) / key, 1.0, 0.003);
    }
}

// Amplitude of the partial at f Hz in x[from..from+count), Hann-windowed.
double partial(const std::vector<float>& x, size_t from, size_t count, double f)
{
    const double pi = 3.141592653589793;
    double re = 0.0, im = 0.0, sum_w = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(count));
        const double phase = 2.0 * pi * f * static_cast<double>(i) / rate;
        re += w * x[from + i] * std::cos(phase);
        im += w * x[from + i] * std::sin(phase);
        sum_w += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / sum_w;
}

constexpr double middle_c = 261.62;
constexpr size_t window = 4096;

// Decay rate (1/s) of the partial at f between two windows `gap` samples apart.
double decay_rate(const std::vector<float>& x, size_t from, size_t gap, double f)
{
    return std::log(partial(x, from, window, f) / partial(x, from + gap, window, f)) * rate /
           static_cast<double>(gap);
}

// The damper resting on the string, small motions about its rest under its weight: the contact F = K t^2
// is a spring 2 sqrt(K M g), in series with the felt (80 N/m beside the damping R) and the damper's mass.
// Answers the real part of the impedance the string point sees at angular frequency w.
double resting_damper_resistance(double k, double mass, double r, double w)
{
    typedef std::complex<double> c;
    const c j(0.0, 1.0);
    const double contact = 2.0 * std::sqrt(k * mass * 9.81);
    const c admittance = j * w / contact + 1.0 / (r + 80.0 / (j * w)) + 1.0 / (j * w * mass);
    return (1.0 / admittance).real();
}

// The damper's distance from the far end for a note at middle C, as a fraction of the string, from the
// string's half-length and the damper's place on it.
double damper_fraction(double position)
{
    const double w0 = 1643.8055 / rate;
    const double wc = 5000.0 * 6.2832 / rate;
    const double a = (1.0 - 1.02) / (1.02 + 1.0); // inharmonicity 0.02
    const double phi_ap = std::atan(a * std::sin(w0) / (a * std::cos(w0) + 1.0));
    const double d = (1.0 - 2.0 * phi_ap / w0) + std::atan(w0 / wc) / w0 + 1.5;
    const double length = rate / 523.24 - d / 2.0;
    const int half = static_cast<int>(length) / 2;
    const int nd = std::max(std::min(static_cast<int>(position * length), half), 1);
    return nd / (rate / 523.24);
}

// A damper resting on a ringing string drains each partial at the rate its contact's resistance sets:
// alpha = Re(Zd) sin^2(n pi x) / (Z T), T the wave's one-way time along the string. At its default place
// (0.77, held to the middle) it leaves the even partials alone: they have a node under it.
TEST(StringMachinePlay, RestingDamperDrainsEachPartialByItsContact)
{
    struct t_case
    {
        float position;
        float mass;
        int harmonic;
    };
    const t_case cases[] = {
        {0.77f, 0.001f, 1}, {0.77f, 0.001f, 2}, {0.3f, 0.001f, 1}, {0.3f, 0.001f, 2}, {0.77f, 0.01f, 1}};
    for (const t_case& c : cases)
    {
        SCOPED_TRACE("position " + std::to_string(c.position) + ", mass " + std::to_string(c.mass) +
                     ", partial " + std::to_string(c.harmonic));
        const double f = middle_c * c.harmonic;
        Player open;
        open.m.setPosition(1, 127); // decay scale 100: the open string hardly decays
        open.gate = 1.0f;
        const std::vector<float> free_ring = open.run(16384);
        Player resting;
        resting.m.setPosition(1, 127);
        resting.m.setPosition(44, 1);
        resting.m.setPosition(45, 0);
        resting.m.setValue(100, c.position);
        resting.m.setValue(30, c.mass);
        resting.gate = 1.0f;
        const std::vector<float> damped = resting.run(16384);
        ASSERT_TRUE(all_finite(damped));

        const double pi = 3.141592653589793;
        const double s = std::sin(c.harmonic * pi * damper_fraction(c.position));
        const double expected = resting_damper_resistance(100000.0, c.mass, 0.1, 2.0 * pi * f) * s * s *
                                523.24; // Z = 1, T = 1/523.24 s
        const double extra = decay_rate(damped, 2048, 8192, f) - decay_rate(free_ring, 2048, 8192, f);
        EXPECT_NEAR(extra, expected, 0.2 * expected + 0.15);
    }
}

// Gated, the damper lifts at note-on, so the held note rings as the open string does; at release it is
// thrown back at the damper velocity. The default damper (1 g at 1 m/s, ten times the hammer's mass) strikes
// the string louder than the note, bounces off and only lands again under its weight: it does not mute. A
// heavy damper brought back slowly stays on the string and mutes it.
TEST(StringMachinePlay, DamperMutesByItsGating)
{
    const double f = middle_c;
    Player open;
    open.m.setPosition(1, 127);
    open.gate = 1.0f;
    const std::vector<float> free_ring = open.run(12288);

    struct t_case
    {
        float mass;
        float velocity;
        bool mutes;
    };
    const t_case cases[] = {{0.001f, 1.0f, false}, {0.5f, 0.01f, true}};
    for (const t_case& c : cases)
    {
        SCOPED_TRACE("mass " + std::to_string(c.mass) + ", velocity " + std::to_string(c.velocity));
        Player gated;
        gated.m.setPosition(1, 127);
        gated.m.setPosition(44, 1);
        gated.m.setValue(30, c.mass);
        gated.m.setValue(36, c.velocity);
        gated.gate = 1.0f;
        const std::vector<float> lifted = gated.run(12288);
        gated.gate = 0.0f;
        const std::vector<float> after = gated.run(12288);
        ASSERT_TRUE(all_finite(lifted));
        ASSERT_TRUE(all_finite(after));
        // Off the string, the held note loses no more than the open string does.
        EXPECT_NEAR(decay_rate(lifted, 4096, 4096, f), decay_rate(free_ring, 4096, 4096, f), 0.3);
        const double before = partial(lifted, 12288 - window, window, f);
        const double late = partial(after, 8192, window, f);
        if (c.mutes)
        {
            EXPECT_LT(late, 0.01 * before);
        }
        else
        {
            EXPECT_GT(partial(after, 0, window, f), before);
            EXPECT_GT(late, before);
        }
    }
}

// The gated damper's speed at the largest key tracking (16 octaves per octave) would reach 2^32 times its
// own at two octaves up and throw it through the string (peaks of 1e4 at one octave, 1e9 at two); the
// tracking is held to a factor of 16, so the note and its release stay at a string's level.
TEST(StringMachinePlay, TheDamperAtItsLargestKeyTrackingStaysBounded)
{
    for (float pitch : {1.0f, 2.0f})
    {
        SCOPED_TRACE(pitch);
        Player p;
        p.m.setPosition(44, 1);
        p.m.setPosition(37, 127);
        p.pitch = p.key = pitch;
        p.gate = 1.0f;
        std::vector<float> heard = p.run(8192);
        p.gate = 0.0f;
        const std::vector<float> released = p.run(8192);
        heard.insert(heard.end(), released.begin(), released.end());
        ASSERT_TRUE(all_finite(heard));
        float peak = 0.0f;
        for (float x : heard)
            peak = std::max(peak, std::fabs(x));
        EXPECT_LT(peak, 100.0f);
    }
}

TEST(StringMachinePlay, TerminationPlaysAFiniteNote)
{
    Player p;
    p.m.setPosition(63, 1);
    p.gate = 1.0f;
    const std::vector<float> heard = p.run(12000);
    ASSERT_TRUE(all_finite(heard));
    EXPECT_GT(rms(heard, 2000, 4000), 1e-5f);
    EXPECT_LT(*std::max_element(heard.begin(), heard.end()), 100.0f);
}

// A second note-on at the same pitch keeps the string ringing; one at another pitch rebuilds it at rest.
TEST(StringMachinePlay, LegatoKeepsTheStringAndANewPitchRebuildsIt)
{
    for (bool same : {true, false})
    {
        Player p;
        p.m.setPosition(11, 0); // no exciter: only the string's own state sounds
        p.m.setPosition(10, 4);
        p.velocity = 0.0f;
        p.gate = 1.0f;
        p.pulse = true;
        p.m.setPosition(11, 1);
        p.run(4000);
        p.m.setPosition(11, 0);
        p.gate = 0.0f;
        p.run(10);
        p.gate = 1.0f;
        p.pitch = p.key = same ? 0.0f : 0.5f;
        const std::vector<float> after = p.run(2000);
        if (same)
        {
            EXPECT_GT(rms(after, 200, 1000), 1e-4f);
        }
        else
        {
            EXPECT_LT(rms(after, 200, 1000), 1e-6f);
        }
    }
}

// A reset in a held note clears the string but keeps the note: a pressed hammer falls back on it and sounds.
TEST(StringMachinePlay, ResetDuringAHeldNoteKeepsTheNote)
{
    Player p;
    p.m.setPosition(10, 2);
    p.gate = 1.0f;
    p.run(4000);
    p.m.record()->reset(p.m.record());
    const std::vector<float> after = p.run(8000);
    ASSERT_TRUE(all_finite(after));
    EXPECT_GT(rms(after, 4000, 4000), 1e-5f);
}

// Pitch bends, wide downward ones included, and parameter messages while the note rings keep the output
// finite and bounded, and the processing allocates nothing.
TEST(StringMachinePlay, MovingControlsStayStableWithoutAllocating)
{
    for (int exciter = 0; exciter <= 4; ++exciter)
    {
        SCOPED_TRACE(exciter_name(exciter));
        Player p;
        p.m.setPosition(10, exciter);
        p.m.setPosition(44, 1);
        p.m.setPosition(63, exciter % 2);
        p.gate = 1.0f;
        p.run(1024);
        RealtimeProbe probe;
        size_t allocations = 0;
        float peak = 0.0f;
        bool finite = true;
        for (int step = 0; step < 40; ++step)
        {
            p.m.fill(1, step % 20 < 10 ? 1.0f : 0.0f);
            p.m.fill(3, static_cast<float>(std::sin(step * 0.7)) * 3.0f - (step % 7 == 0 ? 8.0f : 0.0f));
            probe.start();
            p.m.setPosition(8, (step * 13) % 128);
            p.m.setPosition(5, (step * 29) % 128);
            p.m.setPosition(90, (step * 17) % 128);
            p.m.process(256);
            probe.stop();
            allocations += probe.allocations();
            for (int i = 0; i < 256; ++i)
            {
                finite = finite && std::isfinite(p.m.out(1)[i]);
                peak = std::max(peak, std::fabs(p.m.out(1)[i]));
            }
        }
        EXPECT_TRUE(finite);
        EXPECT_LT(peak, 1000.0f);
        if (RealtimeProbe::countsAllocations())
        {
            EXPECT_EQ(allocations, 0u);
        }
    }
}

// Values a loaded patch may hold that the formulas would divide by: masses, stiffnesses and dampings of 0,
// negative dampings, a rate of 0, pitches far outside the lines.
TEST(StringMachinePlay, DegenerateLoadedValuesGiveFiniteOutput)
{
    const char* const blocks[] = {
        " hammer_mass 0\n hammer_damping -800\n}\n",
        " damper_on 1\n damper_gated 0\n damper_mass 0\n damper_stiffness 0\n damper_damping 0\n}\n",
        " termination_on 1\n finger_mass 0\n finger_stiffness 0\n anvil_stiffness 0\n}\n",
        " exxcitator_type 3\n plectrum_damping -0.00181406\n plectrum_stiffness 0\n}\n",
        " exxcitator_type 0\n bow_vc 0\n bow_force 0\n}\n",
        " string_decay_up 0\n string_decay_factor 0\n string_cutoff 0\n inharmonicity -1\n}\n",
        " exxcitator_type 0\n bow_vc -0.05\n bow_force 0.1\n}\n",
    };
    for (const char* block : blocks)
    {
        SCOPED_TRACE(block);
        Player p;
        p.m.load(block);
        p.m.record()->set_sampling_rate(p.m.record(), 0);
        p.gate = 1.0f;
        std::vector<float> heard = p.run(3000);
        p.pitch = p.key = -12.0f; // about 0.06 Hz: far longer than the lines
        p.gate = 0.0f;
        p.run(10);
        p.gate = 1.0f;
        const std::vector<float> low = p.run(3000);
        heard.insert(heard.end(), low.begin(), low.end());
        EXPECT_TRUE(all_finite(heard));
    }
}
} // namespace
// Every id at MIDI position 127 at once, then each exciter in turn, with full-scale noise on all four inlets
// for 2 s: the scalings at their top throw a hammer or pluck at thousands of metres a second and the
// filters ring at their extremes, yet the output stays within the 1e4 every module's output keeps to.
// Before, it reached millions.
TEST(StringMachinePlay, EveryControlAtItsTopUnderNoisyInletsStaysBounded)
{
    for (int exciter : {0, 1, 2, 3, 4})
    {
        SCOPED_TRACE(exciter);
        RecordModule m(create_string_machine, line, 1024);
        for (int id = 1; id <= 139; ++id)
            m.setPosition(id, 127);
        m.setPosition(10, exciter);
        uint32_t seed = 12345u;
        float peak = 0.0f;
        for (int block = 0; block < 2 * 44100 / 1024; ++block)
        {
            for (int port = 1; port <= 4; ++port)
                for (int i = 0; i < m.block(); ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    m.in(port)[i] = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
                }
            m.process(m.block());
            for (int i = 0; i < m.block(); ++i)
                peak = std::isfinite(m.out(1)[i]) ? std::max(peak, std::fabs(m.out(1)[i])) : INFINITY;
        }
        EXPECT_LE(peak, 1e4f);
    }
}
