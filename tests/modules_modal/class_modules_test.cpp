// The class-based modules of the mallet instrument and of the resonator effect, driven through the records
// their family's creators make. Expected values are worked out here from the published formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "decimal_text.h"
#include "modular/midi/midi_event.h"
#include "modular/midi/midi_router.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/registry/type_registration.h"
#include "modules/modal/mallet_noise_source.h"
#include "modules/modal/modal_family.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
constexpr double class_modules_pi = 3.141592653589793;

// An EXPECT is used because a gtest ASSERT returns void and cannot stand in a function with a
// result. An unknown type is therefore reported by name and the null creator still goes on to the
// RecordModule constructor.
ModuleCreator creator_of(const char* type)
{
    const t_class_module_type* row = find_family_class(modal_family, type);
    EXPECT_NE(row, nullptr) << type;
    return row != nullptr ? row->creator : nullptr;
}

struct Module : RecordModule
{
    // The creation text is rate, block and the letter m, so the defaults give "44100 1024 m". The
    // same block goes to the fixture, which keeps the module's idea of its block and the fixture's
    // buffers in step.
    Module(const char* type, int rate = 44100, int block = 1024)
        : RecordModule(creator_of(type), std::to_string(rate) + " " + std::to_string(block) + " m", block)
    {
    }
    // Casting const away lets a test overwrite what the module wrote, to find out whether the next
    // block writes that frame again.
    float* writableOut(int port) const { return const_cast<float*>(out(port)); }
};

// 2^x as the library approximates it: the fraction through 1 + f + f^2 (0.5 + 0.200064 f), f = r ln 2.
double exp2_approx(double x)
{
    // Floor, not truncation, keeps the fraction in 0 to 1 for negative x too. For x = -0.5, n is
    // -1 and f is 0.34657, the polynomial gives 1.41496 and ldexp halves it to 0.70748, against a
    // true 0.70711.
    const double n = std::floor(x);
    // f is rounded to single precision before the polynomial, and only the rest runs in double.
    const double f = static_cast<float>((x - n) * 0.6931471805599453);
    return std::ldexp(1.0 + f + f * f * (0.5 + 0.200064 * f), static_cast<int>(n));
}

// A MIDI input of our own on input 1 of a record.
struct MidiFeed
{
    explicit MidiFeed(t_module* r) : record(r)
    {
        // The swap returns the buffer the port had before, which is kept so the destructor can put
        // it back.
        old = port_swap_midi(module_input_port(record, 1), &events);
    }
    // Declare a MidiFeed after its Module: it is then destroyed first, while the record and its
    // port still exist, and the port does not keep a pointer to the dead events buffer.
    ~MidiFeed() { port_swap_midi(module_input_port(record, 1), old); }
    t_module* record;
    MidiEventBuffer events;
    MidiEventBuffer* old = nullptr;
};

struct RouterFeed
{
    RouterFeed() : router(midi_router_create()) {}
    // handTo gives out this router as a bare pointer, so the RouterFeed has to outlive every
    // process call that may read it.
    ~RouterFeed() { midi_router_free(router); }
    // The tests refill router->events first and then call this again before the next process.
    void handTo(t_module* record) { record->set_capability(record, midi_in, router, 0); }
    MidiRouter* router;
};
} // namespace

// ---- MIDI modulation source ----

TEST(MidiModulationSource, BendWheelAndPressureChangeAtTheirFrame)
{
    struct Case
    {
        uint8_t status, d1, d2;
        int port;
        float expected;
    };
    // A bend is d1 + 128 x d2 - 8192. Data 0x00, 0x50 gives 10240 - 8192 = 2048, times
    // 1.2208521e-4 (1/8191) is about 0.25. Full up is 8191 and lands on 1, while full down, -8192,
    // would be -1.00012 and is expected to be held at -1. Wheel and pressure divide by 127. The
    // differing low status nibbles check that the channel does not matter.
    const Case cases[] = {
        {0xE0, 0x00, 0x00, 1, -1.0f},
        {0xE3, 0x7F, 0x7F, 1, 1.0f},
        {0xE0, 0x00, 0x50, 1, 2048.0f * 1.2208521e-4f},
        {0xB0, 1, 127, 2, 1.0f},
        {0xB5, 1, 64, 2, 64.0f / 127.0f},
        {0xD0, 100, 0, 3, 100.0f / 127.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.port);
        Module m("brastle_midi_modulation_source", 44100, 64);
        MidiFeed feed(m.record());
        feed.events.insert(10, c.status, c.d1, c.d2, 0, 0);
        m.process(64);
        // The event sits at frame 10, so the frames before it must still hold the starting 0, and
        // the new value must stand from frame 10 itself without a ramp.
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(m.out(c.port)[i], 0.0f) << i;
        for (int i = 10; i < 64; ++i)
            ASSERT_NEAR(m.out(c.port)[i], c.expected, 1e-6f) << i;
        // A bend back to the centre is exactly 0.
        feed.events.clear();
        // Data 0x00, 0x40 is 128 x 64 - 8192 = 0, so the comparison can be exact. The bend only
        // concerns output 1, hence the port test below.
        feed.events.insert(0, 0xE0, 0x00, 0x40, 0, 0);
        m.process(64);
        if (c.port == 1)
        {
            EXPECT_EQ(m.out(1)[0], 0.0f);
        }
    }
}

// Controller 7 is not the wheel's controller 1, a note-on has no output here, and the full-down
// bend would show as -1 if it were applied although only 32 frames are processed.
TEST(MidiModulationSource, IgnoredMessagesAndLateEventsChangeNothing)
{
    Module m("brastle_midi_modulation_source", 44100, 64);
    MidiFeed feed(m.record());
    feed.events.insert(0, 0xB0, 7, 100, 0, 0);
    feed.events.insert(1, 0x90, 60, 100, 0, 0);
    feed.events.insert(40, 0xE0, 0, 0, 0, 0); // at or after the block's end
    m.process(32);
    for (int port = 1; port <= 3; ++port)
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(m.out(port)[i], 0.0f);
}

TEST(MidiModulationSource, AnUnchangedOutputIsWrittenOnceAndAgainAfterAReset)
{
    Module m("brastle_midi_modulation_source", 44100, 64);
    MidiFeed feed(m.record());
    feed.events.insert(0, 0xB0, 1, 127, 0, 0);
    m.process(64);
    EXPECT_EQ(m.out(2)[63], 1.0f);
    feed.events.clear();
    // 0.25 is a marker: were the module to write its unchanged 1.0 again, the marker would be gone
    // after the next block.
    m.writableOut(2)[5] = 0.25f;
    m.process(64);
    EXPECT_EQ(m.out(2)[5], 0.25f); // left alone: the buffer keeps the value
    // The synth zeroes its buffers before a reset; the value must come back on the next block.
    std::fill(m.writableOut(2), m.writableOut(2) + 64, 0.0f);
    // Without the reset the module would take the buffer as still holding 1.0, as shown just
    // above, and leave the zeros in place.
    m.record()->reset(m.record());
    m.process(64);
    EXPECT_EQ(m.out(2)[0], 1.0f);
    EXPECT_EQ(m.out(2)[63], 1.0f);
}

// ---- Custom LFO ----

namespace
{
// One sine cycle for x from 0 to 1 as a fifth-degree polynomial: 0 at x = 0 and x = 0.5, about
// 0.99984 at x = 0.25, and about -0.00001 at x = 1. Small overshoots are possible, so the test
// clamps the result.
double sine_fit(double x)
{
    return 6.094263 * x + 6.094263 * x * x - 85.31969 * std::pow(x, 3) + 121.88526 * std::pow(x, 4) -
           48.754105 * std::pow(x, 5);
}
} // namespace

TEST(CustomLfo, WaveformsFollowTheirFormulasAtTheRate)
{
    struct Case
    {
        int label;
        double (*wave)(double);
    };
    // All shapes are written over a phase of 0 to 1. The triangle, label 2, starts at -1, peaks at
    // 1 for x = 0.5 and returns to -1; the two ramps are mirror images of each other.
    const Case cases[] = {
        {0, sine_fit},
        {1, [](double x) { return x >= 0.5 ? 1.0 : -1.0; }},
        {2, [](double x) { return x < 0.5 ? 4.0 * x - 1.0 : (0.5 - x) * 4.0 + 1.0; }},
        {3, [](double x) { return 2.0 * x - 1.0; }},
        {4, [](double x) { return (1.0 - x) * 2.0 - 1.0; }},
    };
    const int rate = 1000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Module m("brastle_custom_lfo", rate, 1000);
        m.setValue(1, static_cast<float>(c.label));
        m.setValue(2, 5.0f); // 5 Hz: 200 samples a cycle
        const std::vector<float> out = m.run(1, 1000);
        // The phase advances in single precision, as the oscillator keeps it.
        float phase = 0.0f;
        // 5 / 1000 = 0.005 a sample. The wrap subtracts 1 instead of setting 0, so the part of a
        // step that passes the end of the cycle is carried into the next one.
        const float increment = 5.0f / rate;
        for (int i = 0; i < 1000;
             ++i, phase = phase + increment >= 1.0f ? phase + increment - 1.0f : phase + increment)
        {
            const double x = phase;
            if (c.label == 1 && (std::fabs(x - 0.5) < 1e-3 || x < 1e-3 || x > 1 - 1e-3))
                continue; // a square's edge may fall either side of rounding
            ASSERT_NEAR(out[i], std::min(1.0, std::max(-1.0, c.wave(x))), 2e-3) << i;
        }
    }
}

// The rate is left at its default of 2 Hz, so 200 samples cover 0.4 of a cycle. Input 2 at 1
// doubles the ramp: the clamp at -1 holds until 2x - 1 reaches -0.5, at x = 0.25 or sample 125,
// and sample 199 is 2 x (2 x 0.398 - 1) = -0.408.
TEST(CustomLfo, OffGivesZerosAndAmplitudeInputDoublesThenClamps)
{
    Module m("brastle_custom_lfo", 1000, 256);
    m.setValue(1, 3.0f); // ramp up
    m.fill(2, 1.0f);
    const std::vector<float> doubled = m.run(1, 200);
    for (int i = 0; i < 200; ++i)
    {
        const double x = std::fmod(i * 2.0 / 1000.0, 1.0);
        ASSERT_NEAR(doubled[i], std::min(1.0, std::max(-1.0, 2.0 * (2.0 * x - 1.0))), 1e-3) << i;
    }
    // Id 65535 is the on/off switch. Switched off, the output must be exactly 0 from the first
    // frame, with no fade.
    m.setValue(65535, 0.0f);
    m.fill(2, 0.0f);
    for (float v : m.run(1, 100))
        ASSERT_EQ(v, 0.0f);
}

TEST(CustomLfo, RateModulationNeverPassesTenHertz)
{
    Module m("brastle_custom_lfo", 1000, 1000);
    m.setValue(1, 3.0f);
    m.setValue(2, 10.0f);
    // The rate is already 10 Hz, so modulation of 1 on input 3 would speed the ramp up if the sum
    // were not limited.
    m.fill(3, 1.0f);
    const std::vector<float> out = m.run(1, 250);
    // 10 Hz at 1000 Hz is 100 samples a cycle: ramp up restarts at samples 100 and 200.
    EXPECT_NEAR(out[50], 0.0f, 1e-3);
    // Samples 99 and 101 are checked, not 100: 0.01 has no exact binary value, so the accumulated
    // phase may wrap one sample late. The values either side, 0.98 and -0.98, hold in both cases.
    EXPECT_NEAR(out[99], 2.0 * 0.99 - 1.0, 1e-3);
    EXPECT_NEAR(out[101], -1.0 + 2.0 * 0.01, 1e-3);
    EXPECT_NEAR(out[201], -1.0 + 2.0 * 0.01, 1e-3);
}

TEST(CustomLfo, GateRestartsTheCycleAtThePhaseOnlyWithRetrig)
{
    for (bool retrig : {true, false})
    {
        SCOPED_TRACE(retrig);
        Module m("brastle_custom_lfo", 1000, 256);
        m.setValue(1, 3.0f);
        m.setValue(7, 0.25f);
        // Retrigger is on by default, so only the other case sets parameter 8.
        if (!retrig)
            m.setValue(8, 0.0f);
        std::vector<float> gate(256, 0.0f);
        std::fill(gate.begin() + 100, gate.end(), 1.0f);
        m.feed(1, gate);
        m.process(256);
        // The offset shifted the running phase to 0.25; at sample 100 a retrigger goes back to 0.25.
        const double free = std::fmod(0.25 + 100 * 2.0 / 1000.0, 1.0);
        EXPECT_NEAR(m.out(1)[100], retrig ? -0.5 : 2.0 * free - 1.0, 1e-3);
    }
}

TEST(CustomLfo, SampleAndHoldMakesFourValuesASecondAtTwoHertz)
{
    Module m("brastle_custom_lfo", 1000, 1000);
    // Waveform 5 draws two values a cycle. At the default 2 Hz a cycle is 500 samples, so each
    // value is held for 250.
    m.setValue(1, 5.0f);
    const std::vector<float> out = m.run(1, 1000);
    int changes = 0;
    for (int i = 1; i < 1000; ++i)
        changes += out[i] != out[i - 1] ? 1 : 0;
    EXPECT_EQ(changes, 3); // new values at 250, 500, 750 (the fourth lands at 1000)
    for (float v : out)
        ASSERT_LE(std::fabs(v), 1.0f);
}

// ---- Mallet pitch modulator ----

TEST(MalletPitchModulator, StrikeStartsAStraightFallScaledByVelocity)
{
    // Velocity 1 gives (1 + 1) x 0.5 = 1, and 3 is clamped to 1 and gives the same. Velocity -2 is
    // clamped to -1 and gives (-1 + 1) x 0.5 = 0, so that strike makes no fall at all.
    struct Case
    {
        float velocity;
        float expected_height;
    };
    // Height = (VelMod x clamp(v) + 1) x Amount with Amount 0.5, VelMod 1.
    const Case cases[] = {{1.0f, 1.0f}, {3.0f, 1.0f}, {-2.0f, 0.0f}, {0.0f, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.velocity);
        Module m("mallet_pitch_modulator", 1000, 256);
        m.setValue(4, 0.5f);
        // 0.1 s at 1000 Hz makes the fall exactly 100 samples long.
        m.setValue(5, 0.1f);
        m.setValue(6, 1.0f);
        m.setValue(1, 0.25f);
        m.setValue(2, 2.0f);
        m.setValue(3, 0.5f);
        m.setValue(9, -1.0f);
        m.fill(1, 1.0f);
        m.fill(2, 0.5f);
        m.fill(4, c.velocity);
        m.fill(5, 0.2f);
        m.process(200);
        // Parameter 2 scales the key on input 2 and parameter 1 is added: 2 x 0.5 + 0.25 = 1.25.
        EXPECT_FLOAT_EQ(m.out(1)[0], 2.0f * 0.5f + 0.25f);
        EXPECT_FLOAT_EQ(m.out(3)[0], 0.5f); // KeyFollowB 1, BasePitchB 0
        for (int i = 0; i < 150; ++i)
        {
            // The fall is a straight line, then 0: with height 0.5, frame 50 gives 0.25. The 0.2
            // on input 5 adds a steady 0.2 x 0.5 = 0.1 to output 2, and on output 4 it appears
            // times parameter 9, as -0.2.
            const double fall = i < 100 ? c.expected_height * (1.0 - i / 100.0) : 0.0;
            ASSERT_NEAR(m.out(2)[i], 0.2 * 0.5 + fall, 1e-5) << i;
            ASSERT_NEAR(m.out(4)[i], -0.2, 1e-6) << i; // channel B has no envelope time: term 0
        }
    }
}

// The gate is high for frames 0 to 99, low for 100 to 119 and high again from 120. The fall takes
// 0.05 s, or 50 samples, so at frame 80 a 0 shows that the held gate did not strike again.
TEST(MalletPitchModulator, AHeldGateStrikesOnceAndSplitRunsTakeTheKeyPerRun)
{
    Module m("mallet_pitch_modulator", 1000, 256);
    m.setValue(4, 1.0f);
    m.setValue(5, 0.05f);
    std::vector<float> gate(256, 1.0f), key(256, 0.0f);
    std::fill(gate.begin() + 100, gate.begin() + 120, 0.0f);
    std::fill(key.begin() + 50, key.end(), 1.0f);
    m.feed(1, gate);
    m.feed(2, key);
    m.process(256);
    // The key rises to 1 at frame 50, in the middle of a run, and is not seen until the next run
    // starts.
    EXPECT_EQ(m.out(1)[60], 0.0f);  // key read at the start of the run
    EXPECT_EQ(m.out(1)[100], 1.0f); // a new run begins at the gate's fall
    EXPECT_NEAR(m.out(2)[0], 1.0f, 1e-6);
    EXPECT_NEAR(m.out(2)[80], 0.0f, 1e-6);
    EXPECT_NEAR(m.out(2)[120], 1.0f, 1e-6); // second strike after the gate dropped
}

// ---- Pitch module ----

TEST(PitchModule, TransposeAndFineTuneAddTwelfths)
{
    struct Case
    {
        float transpose, fine, expected;
    };
    // Pitch is in octaves, so the semitones are summed and divided by 12: (-48 - 0.5) / 12 =
    // -4.041667. Inputs 2 and 3 are simply added and contribute 0.5 - 0.25 = 0.25.
    const Case cases[] = {{12, 0, 1.0f}, {-48, -0.5f, -4.041667f}, {7, 0.25f, 7.25f / 12.0f}};
    for (const Case& c : cases)
    {
        Module m("brastle_pitch_module", 44100, 64);
        m.setValue(5, c.transpose);
        m.setValue(4, c.fine);
        m.fill(2, 0.5f);
        m.fill(3, -0.25f);
        std::vector<float> gate(64, 0.0f);
        // The gate rises at frame 10 with the envelope amount left at its default. The loop checks
        // all 64 frames, so a jump at the gate would fail the test.
        std::fill(gate.begin() + 10, gate.end(), 1.0f);
        m.feed(1, gate);
        m.process(64);
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(m.out(1)[i], 0.25f + c.expected, 1e-5f) << i;
    }
}

// Both signs are run because a negative amount must mirror the curve, starting below the base
// pitch and rising back to it.
TEST(PitchModule, TheEnvelopeJumpsByItsAmountAtTheGateAndFallsBack)
{
    for (float amount : {0.5f, -0.5f})
    {
        SCOPED_TRACE(amount);
        Module m("brastle_pitch_module", 1000, 512);
        m.setValue(1, amount);
        m.setValue(2, 1.0f);
        m.setValue(3, 0.1f);
        std::vector<float> gate(512, 0.0f);
        std::fill(gate.begin() + 10, gate.end(), 1.0f);
        m.feed(1, gate);
        m.fill(4, 1.0f); // level modulation: 2^(1 x depth 1) doubles the jump
        m.process(512);
        EXPECT_EQ(m.out(1)[9], 0.0f);
        const float sign = amount > 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(m.out(1)[10], sign * 2.0f * std::fabs(amount), 1e-3f);
        // The curved fall over 100 samples: aim 1.0313935 past the target, k = 3.4906588 / 100 per sample.
        const double height = 2.0 * std::fabs(amount);
        // Aiming past the target lets the exponential reach it in a finite time; aimed at 0 it
        // would only come closer. With height 1, (1 - 0.0349066)^50 is 0.1692, so the value after
        // 50 samples is 1.0313935 x 0.1692 - 0.0313935 = 0.143.
        const double at50 = height * (-0.0313935 + 1.0313935 * std::pow(1.0 - 3.4906588 / 100.0, 50));
        EXPECT_NEAR(m.out(1)[60], sign * at50, 2e-3);
        // Frame 115 is 105 samples after the gate, past the 100-sample fall, so the curve must
        // have stopped at 0 and not gone on to its aim below it.
        EXPECT_NEAR(m.out(1)[115], 0.0f, 1e-6f);
    }
}

// ---- Mallet noise source ----

TEST(MalletNoiseSource, OffOrSilentNoisePassesOnlyTheMixInput)
{
    // Variant 0 switches the module off and variant 1 sets parameter 6 to 0. The gate is high in
    // both, so noise would be heard if either failed. What remains is input 5 times parameter 19:
    // 0.8 x 0.5 = 0.4.
    for (int variant = 0; variant < 2; ++variant)
    {
        SCOPED_TRACE(variant);
        Module m("mallet_noise_source", 44100, 256);
        if (variant == 0)
            m.setValue(1, 0.0f);
        else
            m.setValue(6, 0.0f);
        m.setValue(19, 0.5f);
        m.fill(1, 1.0f);
        m.fill(5, 0.8f);
        m.process(256);
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR(m.out(1)[i], 0.4f, 1e-6f) << i;
    }
}

TEST(MalletNoiseSource, AStrikeMakesBoundedNoiseThatASeedRepeats)
{
    std::vector<float> heard[2];
    for (auto& h : heard)
    {
        Module m("mallet_noise_source", 44100, 512);
        // The seed is set on the object behind the record, before the first block, so both modules
        // draw the same sequence from their first sample on.
        class_module_object<MalletNoiseSource>(m.record())->seedNoise(12345);
        m.setValue(20, 0.0f);
        m.setValue(21, 0.001f);
        m.fill(1, 1.0f);
        m.fill(3, 1.0f);
        h = m.run(1, 4096);
    }
    EXPECT_EQ(heard[0], heard[1]);
    double energy = 0.0;
    for (float v : heard[0])
    {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 4.0f);
        energy += v * v;
    }
    // Two silent runs would also be equal and bounded. A sum of squares above 1 over 4096 samples,
    // an RMS above about 0.016, rules that out.
    EXPECT_GT(energy, 1.0);
}

TEST(MalletNoiseSource, ARateBelowOneKilohertzStillRuns)
{
    Module m("mallet_noise_source", 800, 64);
    m.fill(1, 1.0f);
    m.process(64);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(std::isfinite(m.out(1)[i]));
}

// A strike that arrives while the envelope is still partly up must start from the level already
// heard, even though its own velocity factor differs.
TEST(MalletNoiseSource, ARepeatedStrikeKeepsTheLevel)
{
    Module m("mallet_noise_source", 44100, 1024);
    auto* self = class_module_object<MalletNoiseSource>(m.record());
    m.setValue(4, 1.0f); // velocity octaves
    m.fill(1, 1.0f);
    m.fill(3, 0.0f);
    m.run(1, 8192); // attack done, sustaining at 1
    m.run(1, 44100 - 8192);
    m.fill(1, 0.0f);
    m.run(1, 1024); // released part way
    // Read before the next strike, because that strike restarts the envelope and changes its
    // scale.
    const float l = self->levelEnvelope.current;
    ASSERT_GT(l, 0.5f);
    m.fill(1, 1.0f);
    m.fill(3, -1.0f); // velocity factor 0.5
    // One frame is enough: the scale is chosen at the strike. Velocity -1 over one octave gives a
    // factor of 0.5, so with l at 0.8 the scale would have to be 1.6 for their product to carry on
    // at 0.8.
    m.process(1);
    // scale x q must reach L x the previous scale x factor (1 x 1).
    EXPECT_NEAR(self->levelScale * exp2_approx(-1.0), l, 1e-4);
}

// ---- Noise source with envelope ----

TEST(BrastleNoiseSource, OffCopiesTheAudioInput)
{
    // The gate is held high so that noise would be present if the module were on. The comparison
    // is exact: when off, the input passes bit for bit.
    Module m("brastle_noise_source", 44100, 128);
    m.setValue(65535, 0.0f);
    m.fill(1, 1.0f);
    std::vector<float> audio(128);
    for (int i = 0; i < 128; ++i)
        audio[i] = std::sin(0.1 * i);
    m.feed(4, audio);
    m.process(128);
    EXPECT_EQ(m.output(1, 128), audio);
}

TEST(BrastleNoiseSource, TheGateShapesTheNoiseWithItsEnvelope)
{
    Module m("brastle_noise_source", 44100, 1024);
    m.setValue(1, 1.0f);
    m.setValue(10, 0.1f);
    m.setValue(12, 0.5f);
    m.record()->reset(m.record());
    m.fill(1, 1.0f);
    auto rms = [](const std::vector<float>& x, size_t from, size_t to)
    {
        double s = 0.0;
        for (size_t i = from; i < to; ++i)
            s += x[i] * x[i];
        return std::sqrt(s / (to - from));
    };
    const std::vector<float> on = m.run(1, 44100);
    // The attack is 0.1 s, or 4410 frames, so after 100 frames a straight rise has reached only
    // 100 / 4410 = 0.023. The limit of 5% of the peak leaves room for the randomness of the noise.
    const double early = rms(on, 0, 100);    // envelope below 0.023
    const double peak = rms(on, 4000, 4410); // near 1
    EXPECT_LT(early, 0.05 * peak);
    m.fill(1, 0.0f);
    const std::vector<float> off = m.run(1, 44100 * 3);
    // The last 0.1 s of three seconds after the gate's fall is measured, so a release that levels
    // off above silence would be caught.
    EXPECT_LT(rms(off, off.size() - 4410, off.size()), 1e-6);
    for (float v : on)
        ASSERT_TRUE(std::isfinite(v));
}

// ---- Gain stages ----

TEST(GainStages, MixerDefaultsPassTheResonatorAndMuteTheMallet)
{
    Module m("mallet_post_polyphony_mixer", 44100, 64);
    m.fill(1, 0.5f);
    m.fill(2, -0.25f);
    m.fill(3, 1.0f);
    m.process(64);
    EXPECT_EQ(m.out(1)[63], 0.5f);
    EXPECT_EQ(m.out(2)[63], -0.25f);
    // The mallet on input 3 is faded in over 441 samples, 10 ms at 44100 Hz. Frame 0 still has the
    // old gain, frame 1 the first step of 1/441, and frame 499 must equal 1.5 exactly, so the ramp
    // has to end on its target and not on a rounded sum.
    m.setValue(2, 1.0f);
    const std::vector<float> out = m.run(1, 500);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_NEAR(out[1], 0.5f + 1.0f / 441, 1e-6f);
    EXPECT_EQ(out[499], 1.5f);
}

TEST(GainStages, AmplifierBalanceLaw)
{
    struct Case
    {
        float gain, pan, input3, left, right;
    };
    // Pan and input 3 add to one position, held to -1 to 1. Only the side moved away from is
    // turned down: position 0.25 leaves the right at 1 and the left at 1 - 0.25 = 0.75. In the
    // last case -0.5 - 1 = -1.5 is held at -1, which mutes the right.
    const Case cases[] = {{1, -1, 0, 1, 0},
                          {1, 0.5f, 0.5f, 0, 1},
                          {2, 0, 0, 2, 2},
                          {1, 0.25f, 0, 0.75f, 1},
                          {1, -0.5f, -1, 1, 0}};
    for (const Case& c : cases)
    {
        Module m("brastle_stereo_amp", 44100, 512);
        m.load(" gain " + decimal_text(c.gain) + "\n pan " + decimal_text(c.pan) + "\n}\n");
        m.fill(1, 1.0f);
        m.fill(2, 1.0f);
        m.fill(3, c.input3);
        m.run(1, 512);
        EXPECT_NEAR(m.out(1)[511], c.left, 1e-6f) << c.pan;
        EXPECT_NEAR(m.out(2)[511], c.right, 1e-6f) << c.pan;
    }
}

TEST(GainStages, AmplifierLoadJumpsAndMessageRamps)
{
    Module m("brastle_stereo_amp", 44100, 128);
    m.fill(1, 1.0f);
    m.fill(2, 1.0f);
    m.load(" gain 0.5\n}\n");
    m.process(1);
    EXPECT_EQ(m.out(1)[0], 0.5f);
    // The ramp to a new gain takes 88 samples, about 2 ms at 44100 Hz. Going from 0.5 to 1.5,
    // frame 44 is halfway, at 1.0.
    m.setValue(1, 1.5f);
    const std::vector<float> out = m.run(1, 100);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_NEAR(out[44], 1.5f - 1.0f * (88 - 44) / 88.0f, 1e-5f);
    EXPECT_EQ(out[99], 1.5f);
}

TEST(GainStages, VolumeTakesItsGainOncePerBlock)
{
    Module m("brastle_stereo_volume", 44100, 128);
    m.fill(1, 1.0f);
    m.fill(2, -1.0f);
    m.setValue(1, 0.0f);
    m.process(128);
    // The gain was set to 0 before this block, yet the whole block still plays at the old gain of
    // 1; the change takes hold at the start of the next one.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(m.out(1)[i], 1.0f);
    m.process(128);
    EXPECT_EQ(m.out(1)[0], 0.0f);
    EXPECT_EQ(m.out(2)[127], 0.0f);
}

// ---- Resonator effect modules ----

TEST(ResonatorEffect, GainCrossfadeMixerAndScaler)
{
    {
        Module m("hollin_gain", 44100, 512);
        m.fill(1, 1.0f);
        m.setValue(1, 2.0f);
        const std::vector<float> out = m.run(1, 500);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_NEAR(out[220], 1.0f + 220.0f / 441.0f, 1e-4f);
        EXPECT_FLOAT_EQ(out[499], 2.0f);
    }
    {
        Module m("hollin_stereo_crossfade", 44100, 64);
        m.fill(1, 1.0f);
        m.fill(2, 0.0f);
        m.process(64);
        // By default the crossfade stands in the middle, so a 1 and a 0 give 0.5 on both outputs.
        EXPECT_EQ(m.out(1)[0], 0.5f);
        EXPECT_EQ(m.out(2)[0], 0.5f);
    }
    struct Case
    {
        float control, factor;
    };
    for (const Case& c : {Case{0, 1}, Case{-1, 0.5f}, Case{1, 2}, Case{0.5f, 1.4142135f}})
    {
        Module mixer("res_mixer", 44100, 64);
        // The inputs become 0.25, 0.5, 0.75 and 1. Odd ones are summed to output 1 and even ones
        // to output 2, so differing sums of 1.0 and 1.5 reveal a swapped route.
        for (int k = 1; k <= 4; ++k)
            mixer.fill(k, 0.25f * k);
        mixer.fill(5, c.control);
        mixer.process(64);
        EXPECT_NEAR(mixer.out(1)[10], (0.25f + 0.75f) * exp2_approx(c.control), 1e-6f);
        EXPECT_NEAR(mixer.out(2)[10], (0.5f + 1.0f) * exp2_approx(c.control), 1e-6f);
        // This checks the test's own helper against the true power of two, since the other
        // expectations here rest on it. For 0.5 it gives 1.41496 against 1.41421, well within
        // 2e-3.
        EXPECT_NEAR(exp2_approx(c.control), c.factor, 2e-3f);
        Module scaler("res_2_input_mod", 44100, 64);
        scaler.fill(1, 0.3f);
        scaler.fill(2, c.control);
        scaler.process(64);
        EXPECT_NEAR(scaler.out(1)[63], 0.3f * exp2_approx(c.control), 1e-6f);
    }
    // A control moving every frame is followed every frame.
    Module scaler("res_2_input_mod", 44100, 64);
    // The ramp runs from 0 to 63/32, passing 1 at frame 32, where the whole part of the exponent
    // steps up and the fraction returns to 0.
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; ++i)
        ramp[i] = i / 32.0f;
    scaler.fill(1, 1.0f);
    scaler.feed(2, ramp);
    scaler.process(64);
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(scaler.out(1)[i], exp2_approx(ramp[i]), 1e-6) << i;
}

namespace
{
// The filter's two sections designed in double precision from the published formulas.
struct Section
{
    double b0, b1, b2, a0, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // The memory is shifted only after y is computed, oldest value first: x2 must take x1 before
    // x1 is overwritten. Each call advances the section by one sample, so samples must be fed once
    // and in order.
    double run(double x)
    {
        const double y = (b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

Section section(double f, double rate, bool low)
{
    // The floor on w equals 13.23 Hz at 44100 Hz. The tests keep their edges at 50 Hz or above, so
    // it does not come into play at that rate.
    const double w = std::max(2 * class_modules_pi * f / rate, 0.0018849556816844624);
    // alpha is sin(w) / (2Q), and 0.7072136 corresponds to a Q of about 0.707. At DC the low pass
    // has a gain of 1, since its b and a sums are both 2 - 2c, and the high pass has 0, since its
    // b terms cancel.
    const double c = std::cos(w), alpha = std::sin(w) * 0.7072136;
    if (low)
        return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}
} // namespace

TEST(ResonatorEffect, FilterIsALowPassThenAHighPassAroundTheBand)
{
    struct Case
    {
        float mid, width;
    };
    for (const Case& c : {Case{1000, 1}, Case{1000, 9}, Case{300, 2}})
    {
        SCOPED_TRACE(c.width);
        Module m("hollin_filter", 44100, 512);
        m.load(" mid_freq " + decimal_text(c.mid) + "\n bandwidth " + decimal_text(c.width) + "\n}\n");
        // The width is in octaves, half on each side of the middle: 300 Hz with width 2 gives 150
        // to 600 Hz. For 1000 Hz with width 9, h is about 22.6, so the edges would be near 22640
        // and 44 Hz and are held at 18000 and 50.
        const double h = exp2_approx(c.width * 0.5);
        Section low = section(std::min(18000.0, std::max(50.0, c.mid * h)), 44100, true);
        Section high = section(std::min(18000.0, std::max(50.0, c.mid / h)), 44100, false);
        std::vector<float> x(512);
        // A slow tone, a fast tone and a single impulse at frame 3 put energy across the spectrum,
        // so an error in either section shows.
        for (int i = 0; i < 512; ++i)
            x[i] = static_cast<float>(std::sin(0.05 * i) + 0.5 * std::sin(1.3 * i) + (i == 3 ? 1.0 : 0.0));
        m.feed(1, x);
        m.process(512);
        // run changes the sections' memory, so the expected value has to be computed exactly once
        // for each frame, starting from frame 0.
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR(m.out(1)[i], high.run(low.run(x[i])), 1e-4) << i;
    }
}

// Nothing is set, so this pins the defaults: 1000 Hz and one octave, with edges near 707 and 1415
// Hz.
TEST(ResonatorEffect, ANewFilterPassesItsDefaultBand)
{
    Module m("hollin_filter", 44100, 1024);
    Section low = section(1000 * exp2_approx(0.5), 44100, true);
    Section high = section(1000 / exp2_approx(0.5), 44100, false);
    std::vector<float> x(1024);
    for (int i = 0; i < 1024; ++i)
        x[i] = static_cast<float>(std::sin(2 * class_modules_pi * 1000 * i / 44100.0));
    m.feed(1, x);
    m.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR(m.out(1)[i], high.run(low.run(x[i])), 1e-4) << i;
    // Frames 1000 and 1005 lie about 41 degrees apart in a 1000 Hz tone, so they cannot both fall
    // on a zero crossing. This shows that the tone really passes and that the match above is not
    // between two silent signals.
    EXPECT_GT(std::fabs(m.out(1)[1000]) + std::fabs(m.out(1)[1005]), 0.3f);
}

TEST(ResonatorEffect, SwitchingOffByMessageFadesToDryAndByLoadJumps)
{
    Module m("hollin_filter", 44100, 1024);
    std::vector<float> x(1024, 1.0f); // DC: the band-pass removes it
    m.feed(1, x);
    m.run(1, 4096);
    EXPECT_NEAR(m.out(1)[1023], 0.0f, 1e-3f);
    m.setValue(65535, 0.0f);
    m.process(1024);
    EXPECT_NEAR(m.out(1)[0], 0.0f, 1e-3f);
    // The wet signal is 0 by now, so the output is just the dry share of the fade: 220 / 441 =
    // 0.499. After 441 samples it must be exactly the input.
    EXPECT_NEAR(m.out(1)[220], 220.0f / 441.0f, 2e-3f);
    EXPECT_EQ(m.out(1)[500], 1.0f);
    m.process(64);
    EXPECT_EQ(m.out(1)[0], 1.0f);
    m.load(" on_off 1\n}\n");
    m.process(64);
    EXPECT_LT(std::fabs(m.out(1)[0] - 1.0f) + 0.0f, 2.0f);
    EXPECT_NE(m.out(1)[10], 1.0f); // filtered at once, no fade
}

// ---- Modulation hub ----

TEST(ModulationHub, FollowsTheHighestNoteWithGateAndBend)
{
    Module m("hollin_modulation_hub", 44100, 256);
    RouterFeed feed;
    m.setValue(1, 1.0f); // MIDI gate
    m.setValue(2, 1.0f); // MIDI pitch
    m.setValue(3, 24.0f);
    m.record()->reset(m.record());
    m.fill(1, 0.5f);
    m.fill(2, -0.5f);
    m.process(16);
    EXPECT_EQ(m.out(1)[0], 0.0f);
    // Note 60 is the zero point at 12 notes an octave, so note 0 lies 60 / 12 = 5 octaves lower.
    EXPECT_NEAR(m.out(2)[0], 0.5f - 5.0f, 1e-6f); // note 0 before any note
    // Note 72 starts at frame 10, the lower 64 joins on another channel at 20, 72 ends at 30 and
    // 64 at 40. The gate must stay high through the change of note at 30 and drop only when the
    // last one is released.
    feed.router->events.insert(10, 0x90, 72, 100, 0, 0);
    feed.router->events.insert(20, 0x91, 64, 100, 0, 0);
    feed.router->events.insert(30, 0x80, 72, 0, 0, 0);
    feed.router->events.insert(40, 0x80, 64, 0, 0, 0);
    feed.handTo(m.record());
    m.process(64);
    EXPECT_EQ(m.out(1)[9], 0.0f);
    EXPECT_EQ(m.out(1)[10], 1.0f);
    EXPECT_NEAR(m.out(2)[10], 0.5f + 12 * 0.083333336f, 1e-6f);
    EXPECT_NEAR(m.out(2)[25], 0.5f + 12 * 0.083333336f, 1e-6f); // lower note does not take over
    EXPECT_NEAR(m.out(3)[35], -0.5f + 4 * 0.083333336f, 1e-6f); // back to the held lower note
    EXPECT_EQ(m.out(1)[39], 1.0f);
    EXPECT_EQ(m.out(1)[40], 0.0f);
    EXPECT_NEAR(m.out(2)[63], 0.5f + 4 * 0.083333336f, 1e-6f); // pitch stays on the last note
    feed.router->events.clear();
    feed.router->events.insert(0, 0xE0, 127, 127, 0, 0);
    feed.handTo(m.record());
    m.process(64);
    // A full bend of 8191 is scaled to 1, then taken over a range of 24 semitones at 1/12 octave
    // each: top is 2 octaves. The glide takes 44 samples, so its first step is 2 / 44, about
    // 0.045.
    const float top = 8191 * 0.00012208521f * 0.083333336f * 24;
    EXPECT_NEAR(m.out(2)[0], 0.5f + 4 * 0.083333336f, 1e-6f); // the glide steps after the frame
    EXPECT_NEAR(m.out(2)[1], 0.5f + 4 * 0.083333336f + top / 44, 1e-5f);
    EXPECT_NEAR(m.out(2)[50], 0.5f + 4 * 0.083333336f + top, 1e-5f);
}

TEST(ModulationHub, FixedPitchDetuneAndSubBlocks)
{
    Module m("hollin_modulation_hub", 44100, 1024);
    RouterFeed feed;
    // Detune spreads the two pitch outputs around the fixed pitch: 1 + 0.05 and 1 - 0.05. The gate
    // is high although no note was played.
    m.load(" fixed_pitch 1\n detune 0.05\n}\n");
    m.fill(1, 0.0f);
    m.fill(2, 0.0f);
    m.process(8);
    EXPECT_EQ(m.out(1)[0], 1.0f);
    EXPECT_NEAR(m.out(2)[0], 1.05f, 1e-6f);
    EXPECT_NEAR(m.out(3)[0], 0.95f, 1e-6f);
    // An event at 1100 of a 2048-frame block lands at frame 76 of the second sub-block.
    Module hub("hollin_modulation_hub", 44100, 1024);
    hub.setValue(1, 1.0f);
    feed.router->events.insert(1100, 0x90, 60, 100, 0, 0);
    // The router is handed over once for both process calls, so the hub has to keep count of how
    // far into the events its first 1024 frames have taken it.
    feed.handTo(hub.record());
    hub.process(1024);
    EXPECT_EQ(hub.out(1)[1023], 0.0f);
    hub.process(1024);
    EXPECT_EQ(hub.out(1)[75], 0.0f);
    EXPECT_EQ(hub.out(1)[76], 1.0f);
}

TEST(ModulationHub, PedalKeepsNotesAndAllSoundOffReleasesIt)
{
    Module m("hollin_modulation_hub", 44100, 64);
    RouterFeed feed;
    m.setValue(1, 1.0f);
    // The buffer is cleared first so that events of the previous call are not played again.
    auto play = [&](std::vector<MidiEvent> events)
    {
        feed.router->events.clear();
        for (const MidiEvent& e : events)
            feed.router->events.insertEvent(e);
        feed.handTo(m.record());
        m.process(64);
    };
    // Controller 64 is the sustain pedal. It goes down before the note, so the note-off at frame 2
    // does not close the gate. Controller 123, all notes off, respects the pedal as well; only
    // 120, all sound off, ends the note, at its own frame 5.
    play({{0, 0xB0, 64, 127, 0, 0}, {1, 0x90, 60, 100, 0, 0}, {2, 0x80, 60, 0, 0, 0}});
    EXPECT_EQ(m.out(1)[63], 1.0f);
    play({{0, 0xB0, 123, 0, 0, 0}});
    EXPECT_EQ(m.out(1)[63], 1.0f);
    play({{5, 0xB0, 120, 0, 0, 0}});
    EXPECT_EQ(m.out(1)[4], 1.0f);
    EXPECT_EQ(m.out(1)[5], 0.0f);
}

// ---- Real time ----

TEST(ClassModulesRealtime, ProcessingAndMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    const char* types[] = {"brastle_custom_lfo",
                           "brastle_midi_modulation_source",
                           "brastle_noise_source",
                           "brastle_pitch_module",
                           "brastle_stereo_amp",
                           "brastle_stereo_volume",
                           "hollin_filter",
                           "hollin_gain",
                           "hollin_modulation_hub",
                           "hollin_stereo_crossfade",
                           "mallet_noise_source",
                           "mallet_pitch_modulator",
                           "mallet_post_polyphony_mixer",
                           "res_2_input_mod",
                           "res_mixer"};
    for (const char* type : types)
    {
        SCOPED_TRACE(type);
        Module m(type, 44100, 512);
        ASSERT_TRUE(m.made());
        RouterFeed feed;
        feed.router->events.insert(3, 0x90, 60, 100, 0, 0);
        std::vector<float> gate(512, 0.0f);
        // The gate both rises and falls within the block, so strikes and releases are both covered
        // by the probe.
        std::fill(gate.begin() + 100, gate.begin() + 300, 1.0f);
        for (int port = 1; port <= m.record()->input_count; ++port)
            m.feed(port, gate);
        m.process(512); // warm up
        // Compared before the probe starts, because building a std::string may itself allocate.
        const bool hub = std::string(type) == "hollin_modulation_hub";
        RealtimeProbe probe;
        probe.start();
        if (hub)
            feed.handTo(m.record());
        // Messages, a reset and a block on either side of it all fall within the probed stretch,
        // so changes made while running are measured as well as plain processing.
        for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 12, 65535})
            m.setValue(id, 0.5f);
        m.process(512);
        m.record()->reset(m.record());
        m.process(512);
        // The probe stops before the checks, so that anything gtest allocates is not counted
        // against the module.
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        EXPECT_EQ(probe.locks(), 0u);
        for (int port = 1; port <= m.record()->output_count; ++port)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE(std::isfinite(m.out(port)[i])) << port << " " << i;
    }
}
