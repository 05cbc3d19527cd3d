/*
 * Plays the coupled two-object resonator through its inputs and judges the sound by its spectrum,
 * and in places reads the record's internal values directly. A typical test loads patch lines,
 * strikes the module with a held damper on input 1 and a force impulse on input 2, and looks for
 * energy at the frequencies that the object's mode ratios predict. Other tests cover topologies,
 * choice buttons, parameter glides, the release, patch text, and allocation or locking while
 * running. Values read from the record are checked after a process call, which is where loaded
 * settings and messages take effect.
 */
#include "modules/resonator_objects/qel_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "decimal_text.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
// Has to equal the rate written in the creation line below, since the spectrum and the expected
// factors are computed from it.
constexpr double rate = 44100.0;
constexpr double qel_resonator_pi = 3.141592653589793;
// The pitch in Hz at frequency 0. The frequency parameters count octaves from here, so -1 gives
// 130.81 Hz and 4 gives sixteen times the base.
constexpr double base = 261.62;
const char line[] = "44100 1024 q";

// Strikes with the damper rising on sample 0 and an impulse of force a little later, then runs `blocks`.
std::vector<float> struck(RecordModule& m, int blocks, int port = 1)
{
    // The damper stays high through every block, so no release happens. Each block is copied out
    // before the next process call, and 16 blocks make 16384 samples or about 0.37 s.
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < 1024; ++i)
        {
            m.in(1)[i] = 1.0f;
            m.in(2)[i] = b == 0 && i == 20 ? 1.0f : 0.0f;
        }
        m.process(1024);
        out.insert(out.end(), m.out(port), m.out(port) + 1024);
    }
    return out;
}

// Fourier sum at one freely chosen frequency under a Hann window, which keeps strong partials from
// leaking into distant ones. The result is not normalised, so levels compare only within the same
// signal, which needs at least two samples. Over 16384 samples a partial spreads about 5 Hz to
// either side.
double magnitude_at(const std::vector<float>& x, double hz)
{
    std::complex<double> sum = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2 * qel_resonator_pi * i / (n - 1));
        sum += window * x[i] * std::polar(1.0, -2 * qel_resonator_pi * hz * i / rate);
    }
    return std::abs(sum);
}

// The strongest frequency within +-4 % of `hz`.
double peak_near(const std::vector<float>& x, double hz)
{
    // Scans in steps of 0.05 % of hz, so the 2e-3 tolerance of the callers is four steps wide.
    // With no partial in range it still returns the strongest point, possibly at an edge, which
    // then misses that tolerance.
    double best = hz, level = -1;
    for (double f = hz * 0.96; f <= hz * 1.04; f += hz * 0.0005)
    {
        const double a = magnitude_at(x, f);
        if (a > level)
            level = a, best = f;
    }
    return best;
}

// Appends the brace line that closes a module's patch text.
std::string lines(const std::string& body)
{
    return body + "}\n";
}

struct ShapeCase
{
    const char* name;
    int code;
    std::vector<double> ratios;
};

double rect(int p, int q, bool plate)
{
    // With side ratio 1.3 the plate's (2, 1) mode is 5.69 / 2.69 = 2.1152 and the membrane's its
    // square root, 1.4544.
    const double c = 1.3, s = (p * p + q * q * c * c) / (1 + c * c);
    return plate ? s : std::sqrt(s);
}
} // namespace

// Each object rings at the ratios of its shape above 261.62 Hz.
TEST(QelResonator, EveryObjectRingsAtItsModeFrequencies)
{
    const double beam2 = 7.853 * 7.853 / (4.73 * 4.73), marimba2 = 9.413 * 9.413 / (4.73 * 4.73);
    const ShapeCase cases[] = {
        {"string", 50, {1, 2, 3}},
        {"beam", 51, {1, beam2}},
        {"marimba", 52, {1, marimba2}},
        {"circular membrane",
         53,
         {1, 3.831705970207512 / 2.404825557695773, 5.135622301840683 / 2.404825557695773}},
        {"membrane", 54, {1, rect(2, 1, false), rect(1, 2, false)}},
        {"plate", 55, {1, rect(2, 1, true), rect(1, 2, true)}},
    };
    for (const ShapeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordModule m(create_qel_resonator, line);
        ASSERT_TRUE(m.made());
        // One octave down, the string is sought at 130.81, 261.62 and 392.43 Hz, and the beam's
        // second mode at 130.81 * 2.7564 = 360.6 Hz.
        m.load(lines("type_a " + std::to_string(c.code) + "\nfrequency_a -1\ndecay_a 3\ntone_a 0\n"));
        const std::vector<float> out = struck(m, 16);
        for (double r : c.ratios)
        {
            const double hz = base / 2 * r;
            EXPECT_NEAR(peak_near(out, hz) / hz, 1.0, 2e-3) << r;
        }
    }
}

TEST(QelResonator, FreePartialsFollowTheirRatiosInTheirOrder)
{
    RecordModule m(create_qel_resonator, line);
    // Quality 3 makes room for four free partials. The third is given lower than the second on
    // purpose of order: sorting would put 1.5 at index 1, where the last check expects 2.5.
    m.load(lines("type_a 58\nquality_a 3\nfrequency_a -1\nmanual_f1_a 1\nmanual_f2_a 2.5\nmanual_f3_a 1.5\n"
                 "manual_f4_a 3.25\n"));
    const std::vector<float> out = struck(m, 16);
    EXPECT_EQ(qel_resonator_active_modes(m.record(), 0), 4);
    for (double r : {1.0, 2.5, 1.5, 3.25})
        EXPECT_NEAR(peak_near(out, base / 2 * r) / (base / 2 * r), 1.0, 2e-3) << r;
    EXPECT_DOUBLE_EQ(qel_resonator_mode_ratio(m.record(), 0, 1), 2.5);
}

// Modes above 0.95 pi radians per sample are dropped: at frequency 4 the fundamental is 16 x 261.62 Hz.
TEST(QelResonator, HighPitchesKeepOnlyTheModesBelowTheLimit)
{
    // The string's modes are whole multiples, so the count is the limit divided by the
    // fundamental, rounded down. Frequency 4 gives 20947.5 / 4185.9 = 5 modes and frequency 2
    // gives 20. At frequency 0 the limit would admit 80, so all 71 modes of quality 3 stay.
    const struct
    {
        float frequency;
        int active;
    } cases[] = {{0, 71},
                 {4, static_cast<int>(0.95 * qel_resonator_pi / (2 * qel_resonator_pi * 16 * base / rate))},
                 {2, static_cast<int>(0.95 * qel_resonator_pi / (2 * qel_resonator_pi * 4 * base / rate))}};
    for (const auto& c : cases)
    {
        RecordModule m(create_qel_resonator, line);
        m.load(lines("quality_a 3\nfrequency_a " + decimal_text(c.frequency) + "\n"));
        struck(m, 1);
        EXPECT_EQ(qel_resonator_active_modes(m.record(), 0), c.active) << c.frequency;
    }
}

TEST(QelResonator, TopologiesRouteTheObjects)
{
    // A at 130.81 Hz, B at 369.99 Hz: no harmonic of one lies near the other's.
    const std::string setup = "frequency_a -1\nfrequency_b 0.5\ndecay_a 3\ndecay_b 3\n";
    const double fa = base / 2, fb = base * std::sqrt(2.0);
    // 310 sounds A alone, 311 B alone, and 312 and 313 both. 400 is none of the four topologies
    // and must give exact silence.
    const struct
    {
        int topology;
        bool hears_a;
        bool hears_b;
    } cases[] = {
        {310, true, false}, {311, false, true}, {312, true, true}, {313, true, true}, {400, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.topology);
        RecordModule m(create_qel_resonator, line);
        m.load(lines(setup + "topologie " + std::to_string(c.topology) + "\n"));
        const std::vector<float> out = struck(m, 8);
        const std::vector<float> right = std::vector<float>(m.out(2), m.out(2) + 1024);
        // Output 2 is compared with output 1 over the last block only, the one still held in the
        // module's buffers.
        EXPECT_EQ(std::vector<float>(out.end() - 1024, out.end()), right);
        double energy = 0;
        for (float v : out)
        {
            ASSERT_TRUE(std::isfinite(v));
            energy += v * v;
        }
        if (!c.hears_a && !c.hears_b)
        {
            EXPECT_EQ(energy, 0.0);
            continue;
        }
        const double a = magnitude_at(out, fa), b = magnitude_at(out, fb);
        // 450 Hz lies between the partials of both strings (392 and 523 Hz for A, 370 and 740 Hz
        // for B), so it measures leakage. An object counts as heard at more than 20 times that
        // level.
        const double floor = magnitude_at(out, 450.0);
        EXPECT_EQ(a > 20 * floor, c.hears_a) << a << " " << floor;
        EXPECT_EQ(b > 20 * floor, c.hears_b) << b << " " << floor;
    }
}

// B alone leaves A frozen; going back to A clears both objects' states, so A starts silent.
TEST(QelResonator, ATopologyChangeClearsTheModes)
{
    RecordModule m(create_qel_resonator, line);
    m.load(lines("decay_a 30\ndecay_b 30\n"));
    struck(m, 2);
    // Proves that A is still ringing before the switch, without which the silence checked at the
    // end would show nothing.
    EXPECT_NE(m.out(1)[1023], 0.0f);
    m.load(lines("decay_a 30\ndecay_b 30\ntopologie 311\n"));
    for (int i = 0; i < 1024; ++i)
        m.in(2)[i] = 0.0f;
    // A block runs under 311 before 310 is loaded, so the module really passes through the other
    // topology.
    m.process(1024);
    m.load(lines("decay_a 30\ndecay_b 30\ntopologie 310\n"));
    m.process(1024);
    // Only the force filter's dying tail drives the cleared modes.
    for (int i = 0; i < 1024; ++i)
        EXPECT_LT(std::fabs(m.out(1)[i]), 1e-6f) << i;
}

TEST(QelResonator, ChoiceButtonsReportAndSelect)
{
    RecordModule m(create_qel_resonator, line);
    m.process(64);
    // Pressing one type button reports the previously lit one, 50, as off. The new button is not
    // reported.
    m.setPosition(54, 127);
    ASSERT_EQ(m.sink.reports.size(), 1u);
    EXPECT_EQ(m.sink.reports[0].id, 50);
    EXPECT_EQ(m.sink.reports[0].integer, 0);
    m.process(64);
    // The new shape is in force after the next block: index 1 now holds the membrane's (2, 1)
    // ratio.
    EXPECT_EQ(qel_resonator_mode_ratio(m.record(), 0, 1), rect(2, 1, false));
    m.sink.clear();
    // Letting go of the chosen button does not deselect it. It is reported as on again, so its
    // light stays lit.
    m.setPosition(54, 0);
    ASSERT_EQ(m.sink.reports.size(), 1u);
    EXPECT_EQ(m.sink.reports[0].id, 54);
    EXPECT_EQ(m.sink.reports[0].integer, 1);
    m.sink.clear();
    // Pressing the button that is already chosen changes nothing and reports nothing.
    m.setPosition(54, 127);
    EXPECT_TRUE(m.sink.reports.empty());
    m.setPosition(313, 127);
    m.process(64);
    EXPECT_EQ(qel_resonator_topology(m.record()), 313);
    m.sink.clear();
    t_message answer{};
    // Asking for the topology group reports the state of its four buttons to the sink, with 1 on
    // the chosen one.
    ASSERT_TRUE(m.get(300, answer));
    EXPECT_EQ(answer.value.integer, 127);
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{310, 311, 312, 313}));
    EXPECT_EQ(m.sink.under(313)[0].integer, 1);
    EXPECT_EQ(m.sink.under(310)[0].integer, 0);
    m.sink.clear();
    // The type group answers with the chosen code itself and reports nine buttons, as many as
    // there are codes from 50 to 58.
    ASSERT_TRUE(m.get(60, answer));
    EXPECT_EQ(answer.value.integer, 54);
    EXPECT_EQ(m.sink.ids().size(), 9u);
}

// A message glides over 400 control ticks (4000 samples); a loaded value applies at once.
TEST(QelResonator, ParameterMessagesRampAndLoadsSnap)
{
    RecordModule m(create_qel_resonator, line);
    m.process(1024);
    // The fundamental in radians per sample: 2 pi * 261.62 = 1643.807, divided by the rate, is
    // about 0.0373.
    const double v0 = 1643.807 / rate;
    EXPECT_NEAR(qel_resonator_frequency_factor(m.record(), 0), v0, v0 * 1e-4);
    m.setPosition(1, 127); // frequency_a = 4
    m.process(1024);
    m.process(1024);
    // After 2048 of 4000 samples the glide is about half done. Gliding the octaves would give
    // about 2^2.05 = 4.1 times v0 and gliding the factor itself about 8.7 times, and the bounds
    // admit either.
    const double half = qel_resonator_frequency_factor(m.record(), 0);
    EXPECT_GT(half, v0 * 3.5);
    EXPECT_LT(half, v0 * 12);
    // Two more blocks bring the total to 4096 samples, just past the end of the glide.
    m.process(1024);
    m.process(1024);
    EXPECT_NEAR(qel_resonator_frequency_factor(m.record(), 0), v0 * 16, v0 * 16 * 1e-3);
    m.load(lines("frequency_a 1\n"));
    // Sixteen samples are far too few for a glide of 4000, so reaching twice v0 here shows that
    // the load skipped it.
    m.process(16);
    EXPECT_NEAR(qel_resonator_frequency_factor(m.record(), 0), v0 * 2, v0 * 2 * 1e-3);
}

// The release ramps the decay in R = 88 steps of 11 samples to decay x decay0_damped: the first on the
// release sample, the last 957 samples later.
TEST(QelResonator, TheReleaseRampsTheDecay)
{
    // The decay falls from 2 to 2 * 0.1 = 0.2 in 88 equal steps of about -0.0205.
    const float step = (0.2f - 2.0f) / 88.0f;
    RecordModule m(create_qel_resonator, line);
    m.load(lines("decay_a 2\ndecay0_damped_a 0.1\n"));
    m.fill(1, 1.0f);
    m.process(100);
    EXPECT_EQ(qel_resonator_decay(m.record(), 0), 2.0f);
    m.fill(1, 0.0f);
    // This single sample is the falling edge and already carries the first step.
    m.process(1);
    EXPECT_NEAR(qel_resonator_decay(m.record(), 0), 2.0f + step, 1e-5);
    // Steps fall at offsets 0, 11, 22 and so on after the release. Offset 956 is now processed, so
    // 87 steps are done and the decay is about 0.2205. The next sample, offset 957, brings the
    // 88th.
    m.process(956);
    EXPECT_NEAR(qel_resonator_decay(m.record(), 0), 2.0f + 87 * step, 1e-4);
    m.process(1);
    EXPECT_NEAR(qel_resonator_decay(m.record(), 0), 0.2f, 1e-4);
    // Further samples must not carry the decay below its target.
    m.process(500);
    EXPECT_NEAR(qel_resonator_decay(m.record(), 0), 0.2f, 1e-4);
    // At 0.9 or above a release leaves the decay alone.
    RecordModule k(create_qel_resonator, line);
    k.load(lines("decay_a 2\ndecay0_damped_a 0.95\n"));
    k.fill(1, 1.0f);
    k.process(100);
    k.fill(1, 0.0f);
    k.process(1000);
    EXPECT_EQ(qel_resonator_decay(k.record(), 0), 2.0f);
}

TEST(QelResonator, PatchTextRoundTripsAllFortyOneLines)
{
    RecordModule m(create_qel_resonator, line);
    m.load(
        lines("topologie 312\ntype_b 255\nfrequency_b 1.5\ndecay_a 7\nexci_x_b 0.125\nmanual_f3_a 12.5\n"));
    const std::string text = m.saved();
    int count = 0;
    for (char ch : text)
        count += ch == '\n';
    EXPECT_EQ(count, 41);
    const std::vector<std::string> order = {"topologie 312",   "frequency_a", "manual_f4_a",
                                            "frequency_b 1.5", "type_b 255",  "manual_f4_b"};
    // Every search starts at the previous hit, so a name written too early in the text is not
    // found and fails the assertion.
    size_t at = 0;
    for (const std::string& name : order)
    {
        const size_t found = text.find(name, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_NE(text.find("frequency_b 1.5"), std::string::npos);
    EXPECT_EQ(saved_after_round_trip(m, create_qel_resonator, line), text);
}

TEST(QelResonator, TubesRingAtTheirQuarterAndHalfWaves)
{
    // Code 56 rings like a quarter-wave tube, with no partial at twice the fundamental. Code 57
    // has the even multiples too, so its silent spot is taken halfway, at 1.5 times.
    const struct
    {
        int code;
        double fundamental;
        double absent;
    } cases[] = {{56, base, 2 * base}, {57, base, 1.5 * base}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        RecordModule m(create_qel_resonator, line);
        m.load(lines("type_a " + std::to_string(c.code) + "\ndecay_a 2\n"));
        const std::vector<float> out = struck(m, 16);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_GT(magnitude_at(out, peak_near(out, c.fundamental)), 5 * magnitude_at(out, c.absent));
    }
}

TEST(QelResonator, ProcessingAndMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    RecordModule m(create_qel_resonator, line);
    // Each input toggles every 100 samples, with odd and even ports in opposite phase, so the
    // blocks contain both strikes and releases.
    for (int port = 1; port <= 10; ++port)
        for (int i = 0; i < 1024; ++i)
            m.in(port)[i] = (i / 100 + port) % 2 ? 1.0f : 0.0f;
    // The fixture's sink records into a growing list; a synth's sink is fixed storage.
    m.record()->sink = nullptr;
    RealtimeProbe probe;
    // Counting starts only after the module is built and its text loaded, so allocations made by
    // that setup do not count.
    probe.start();
    // The ids mix glided parameters with type and topology buttons, so mode tables are also
    // rebuilt while the probe counts. Positions shift by 37 from block to block.
    const int ids[] = {1, 3, 10, 20, 22, 34, 40, 45, 54, 58, 253, 257, 313, 312, 201, 245, 60};
    for (int block = 0; block < 16; ++block)
    {
        for (int id : ids)
            m.setPosition(id, (block * 37 + id * 11) % 128);
        m.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
}
