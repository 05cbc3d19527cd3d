/*
 * Strikes two modal resonators, vn_resonator and vn_reso_brastle, through their ports and checks
 * what rings. A test loads settings text, drives damper, force and gate, then compares the output
 * spectrum or the record's inner mode values with numbers worked out here. Frequencies are
 * measured with a windowed single-frequency transform, so expected pitches do not come from the
 * resonator's own arithmetic. Other tests cover messages, saved text, the on/off switch and
 * freedom from allocation while processing. Tests that run over the kinds table hold both types to
 * the same expectations, except where the types differ by design.
 */
#include "modules/resonator_objects/vn_resonator.h"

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
constexpr double vn_resonator_rate = 44100.0;
constexpr double vn_resonator_pi = 3.141592653589793;
// In angular terms this is 2 pi x 261.62 = 1643.807, the number several tests use directly. A
// frequency setting of -1 halves it to 130.81 Hz.
constexpr double vn_resonator_base = 261.62;
const char vn_line[] = "44100 1024 0 v";
const char brastle_line[] = "44100 1024 0 b";

struct Kind
{
    const char* name;
    ModuleCreator creator;
    const char* line;
};

const Kind kinds[] = {{"vn_resonator", create_vn_resonator, vn_line},
                      {"vn_reso_brastle", create_vn_reso_brastle, brastle_line}};

// Damper up, a gate rising on sample 0 and a unit force a little later; then `blocks` blocks of ringing.
std::vector<float> vn_resonator_struck(RecordModule& m, int blocks, int port = 1)
{
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        // The inputs are rewritten for each block, so the force is one sample in the first block
        // only. The gate stays high throughout, so it can rise only on the first sample, and only
        // if it was low before.
        for (int i = 0; i < 1024; ++i)
        {
            m.in(1)[i] = 1.0f;
            m.in(2)[i] = b == 0 && i == 20 ? 1.0f : 0.0f;
            m.in(6)[i] = 1.0f;
        }
        m.process(1024);
        out.insert(out.end(), m.out(port), m.out(port) + 1024);
    }
    return out;
}

// Correlates the signal with a complex tone at hz under a Hann window, which keeps strong
// neighbouring partials from leaking into the result. The sum is not normalised, so it is useful
// for comparing levels within signals of equal length, not as an amplitude. It needs at least two
// samples because the window divides by n - 1.
double vn_resonator_magnitude_at(const std::vector<float>& x, double hz)
{
    std::complex<double> sum = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2 * vn_resonator_pi * i / (n - 1));
        sum += window * x[i] * std::polar(1.0, -2 * vn_resonator_pi * hz * i / vn_resonator_rate);
    }
    return std::abs(sum);
}

double vn_resonator_peak_near(const std::vector<float>& x, double hz)
{
    // Level starts below any magnitude, so even a silent signal moves best to the first candidate,
    // 4 % below hz, and fails the callers' tolerance.
    double best = hz, level = -1;
    // The scan covers 4 % either side in steps of 0.05 %, so the 0.2 % tolerance used by the tests
    // is four steps wide.
    for (double f = hz * 0.96; f <= hz * 1.04; f += hz * 0.0005)
    {
        const double a = vn_resonator_magnitude_at(x, f);
        if (a > level)
            level = a, best = f;
    }
    return best;
}

std::string vn_resonator_lines(const std::string& body)
{
    // The closing brace line ends the settings block that load() is given.
    return body + "}\n";
}

// A saved line: the indent, a blank, the name in a field of 28 (29 for "decay0_damped"), the value.
std::string saved_line(const std::string& name, const std::string& value)
{
    // For "quality" this gives one blank, seven letters and 21 blanks of padding, 29 characters in
    // all, so a search for the line also checks its column layout.
    std::string field = " " + name;
    field.resize(name == "decay0_damped" ? 30 : 29, ' ');
    return "  " + field + value + "\n";
}

// Ratios of the first modes from the eigenvalues and the aspect ratio 1.5, written out here.
double bar(double lambda)
{
    // A bar's mode frequencies go with the square of the eigenvalue, and 22.3729 is 4.73 squared,
    // the first mode's. So bar(7.853) = 61.67 / 22.3729 = 2.756.
    return lambda * lambda / 22.3729;
}
// Frequency ratio of mode (p, q) on a rectangle, scaled so that mode (1, 1) gives 1. Mode (2, 1)
// gives s = (4 + 2.25) / 3.25 = 1.923. A plate's frequency follows s itself and a membrane's its
// square root, 1.387.
double vn_resonator_rect(int p, int q, bool plate)
{
    const double c = 1.5, s = (p * p + q * q * c * c) / (1 + c * c);
    return plate ? s : std::sqrt(s);
}

struct ObjectCase
{
    int type;
    // Expected frequencies of modes 0, 1, 2 and so on, as multiples of the nominal pitch, in the
    // order in which the record stores them.
    std::vector<double> ratios;
};

const std::vector<ObjectCase>& object_cases()
{
    // Type 8 takes its ratios from the manual_f settings. They are loaded as 3, 1.5, 2.5, 2 and
    // expected in rising order, so this row also checks the sorting.
    static const std::vector<ObjectCase> cases = {
        {0, {1, 2, 3, 4}},
        {3, {1, 2, 3}},
        {1, {1, bar(7.853), bar(10.996), bar(4.5 * vn_resonator_pi)}},
        {2, {1, bar(9.413), bar(15.45)}},
        {4, {1, vn_resonator_rect(2, 1, false), vn_resonator_rect(1, 2, false), vn_resonator_rect(3, 1, false)}},
        {5, {1, vn_resonator_rect(2, 1, true), vn_resonator_rect(1, 2, true), vn_resonator_rect(3, 1, true)}},
        {8, {1.5, 2, 2.5, 3}},
    };
    return cases;
}

std::string object_setup(int type)
{
    // With strike point 0.6 and listening point 0.23, none of a string's first four modes has a
    // node at either place, so each of them can be heard.
    return "type " + std::to_string(type) +
           "\nfrequency -1\nexci_x 0.6\nlist_l_x 0.23\nmanual_f1 3\nmanual_f2 1.5\nmanual_f3 2.5\nmanual_f4 "
           "2\n";
}
} // namespace

// Every modal object: the stored mode frequencies are 2 pi 261.62 x 2^p x ratio, and the output rings there.
TEST(VnResonators, EveryObjectRingsAtItsModeFrequencies)
{
    for (const Kind& k : kinds)
        for (const ObjectCase& c : object_cases())
        {
            SCOPED_TRACE(std::string(k.name) + " type " + std::to_string(c.type));
            RecordModule m(k.creator, k.line);
            ASSERT_TRUE(m.made());
            m.load(vn_resonator_lines(object_setup(c.type)));
            const std::vector<float> out = vn_resonator_struck(m, 16);
            for (size_t i = 0; i < c.ratios.size(); ++i)
            {
                // The frequency setting of -1 is the division by two: ratio 1 means 821.9 rad/s
                // here and 130.81 Hz below.
                const double omega = 2 * vn_resonator_pi * vn_resonator_base / 2 * c.ratios[i];
                // The stored frequency is held to a much tighter bound than the heard one, because
                // the spectrum is limited by the scan step and the length of the ringing.
                EXPECT_NEAR(vn_resonator_mode_omega(m.record(), static_cast<int>(i)) / omega, 1.0, 2e-5) << i;
                const double hz = vn_resonator_base / 2 * c.ratios[i];
                EXPECT_NEAR(vn_resonator_peak_near(out, hz) / hz, 1.0, 2e-3) << i;
            }
            // A NaN in the output would make each comparison in the peak search false and leave it
            // at its starting value, which looks like a perfect match. Finiteness therefore needs
            // its own check.
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
        }
}

// Modes at or above 5/12 of the rate are dropped with the residual path; quality picks the mode count.
TEST(VnResonators, ModeCountsAndTheTopLimit)
{
    // Qualities outside 0 to 3, here 7 and -1, give the same 30 modes as quality 2. At frequency 0
    // the 70th harmonic lies at 70 x 1643.807 = 115066 rad/s, just under the limit of 115454, so
    // quality 3 loses no mode. Two octaves up only 17 fit, and the residual path goes with the
    // dropped ones.
    const struct
    {
        int quality;
        float frequency;
        int in_use;
        bool residual;
    } cases[] = {
        {0, 0, 4, true},
        {1, 0, 16, true},
        {2, 0, 30, true},
        {3, 0, 70, true},
        {7, 0, 30, true},
        {-1, 0, 30, true},
        // 2 pi 261.62 x 4 x i < 2.6179938 x 44100 up to i = 17.
        {2, 2, static_cast<int>(2.6179938 * vn_resonator_rate / (1643.807 * 4)), false},
    };
    for (const Kind& k : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(k.name) + " quality " + std::to_string(c.quality));
            RecordModule m(k.creator, k.line);
            m.load(vn_resonator_lines("frequency " + decimal_text(c.frequency) + "\nquality " + std::to_string(c.quality) +
                         "\n"));
            vn_resonator_struck(m, 1);
            EXPECT_EQ(vn_resonator_modes_in_use(m.record()), c.in_use);
            EXPECT_EQ(vn_resonator_residual_active(m.record()), c.residual);
        }
}

// Mono: output 2 repeats output 1. Stereo: output 2 is the right listening point; at x = 0.5 the string's
// second mode has a node, at 0.25 an antinode.
TEST(VnResonators, MonoAndStereoRouting)
{
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.name);
        for (int stereo = 0; stereo <= 1; ++stereo)
        {
            RecordModule m(k.creator, k.line);
            m.load(vn_resonator_lines("frequency -1\nexci_x 0.6\nlist_l_x 0.5\nlist_r_x 0.25\nmono_stereo " +
                         std::to_string(stereo) + "\n"));
            const std::vector<float> left = vn_resonator_struck(m, 8, 1);
            // The output buffer holds just the latest block, so the right channel is compared with
            // the last 1024 samples of the collected left one.
            const std::vector<float> right(m.out(2), m.out(2) + 1024);
            const std::vector<float> last_left(left.end() - 1024, left.end());
            if (stereo == 0)
            {
                EXPECT_EQ(right, last_left);
                continue;
            }
            EXPECT_NE(right, last_left);
            // The strike helper collects one port per run, so the full right channel needs a
            // second record with the same settings.
            RecordModule r(k.creator, k.line);
            r.load(vn_resonator_lines("frequency -1\nexci_x 0.6\nlist_l_x 0.5\nlist_r_x 0.25\nmono_stereo 1\n"));
            const std::vector<float> heard_right = vn_resonator_struck(r, 8, 2);
            // At frequency -1 the first mode is at 130.81 Hz, which puts the second at the base
            // pitch itself.
            const double second = vn_resonator_base;
            EXPECT_LT(vn_resonator_magnitude_at(left, second), 1e-3 * vn_resonator_magnitude_at(heard_right, second));
            // Shows that the strike at 0.6 does excite the second mode. Without this, a mode that
            // never sounded would also pass the node check on the left.
            EXPECT_GT(vn_resonator_magnitude_at(heard_right, second), 0.1 * vn_resonator_magnitude_at(heard_right, vn_resonator_base / 2));
        }
    }
}

TEST(VnResonators, InvertedListeningPointsTradeMessageIds)
{
    RecordModule m(create_vn_resonator, "44100 1024 1 v");
    ASSERT_TRUE(m.made());
    // With the third creation argument at 1, id 30 reaches the right point and id 32 the left.
    // Position 0 is saved as 0.01, and the untouched left point of 0.5 reads back as 64.
    m.setPosition(30, 0);
    const std::string text = m.saved();
    EXPECT_NE(text.find(saved_line("list_r_x", "0.01")), std::string::npos) << text;
    EXPECT_NE(text.find(saved_line("list_l_x", "0.5")), std::string::npos) << text;
    t_message answer{};
    ASSERT_TRUE(m.get(30, answer));
    EXPECT_EQ(answer.value.integer, 0);
    ASSERT_TRUE(m.get(32, answer));
    EXPECT_EQ(answer.value.integer, 64);
    // A float message's position is truncated: 12.7 acts as 12.
    m.setPosition(32, 12.7f);
    ASSERT_TRUE(m.get(32, answer));
    EXPECT_EQ(answer.value.integer, 12);
}

TEST(VnResonators, PatchTextNamesRoundTripAndSkipTheFixedCoordinates)
{
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.name);
        RecordModule m(k.creator, k.line);
        // The y coordinates and the unknown name must be accepted when read but must not return
        // when saved. Loading has to go on past them, since names that follow list_l_y are checked
        // below.
        m.load(vn_resonator_lines("decay0 2\ngamma -0.5\nlist_l_y 0.9\nexci_y 0.1\nquality 3\ntype 5\nratio 2.5\n"
                     "mono_stereo 1\nmanual_f3 12.5\nmodule_on_off 0\nunknown 4\n"));
        const std::string text = m.saved();
        int count = 0;
        for (char ch : text)
            count += ch == '\n';
        // Counts every line of the saved text, so a parameter added or lost shows up even if it is
        // not in the list below.
        EXPECT_EQ(count, 28);
        const std::pair<const char*, const char*> expected[] = {
            {"frequency", "0"},    {"decay0", "2"},       {"gamma", "-0.5"}, {"decay0_damped", "0.2"},
            {"mono_stereo", "1"},  {"quality", "3"},      {"type", "5"},     {"ratio", "2.5"},
            {"manual_f3", "12.5"}, {"module_on_off", "0"}};
        for (const auto& [name, value] : expected)
            EXPECT_NE(text.find(saved_line(name, value)), std::string::npos) << name << "\n" << text;
        EXPECT_EQ(text.find("list_l_y"), std::string::npos);
        EXPECT_EQ(text.find("unknown"), std::string::npos);
        EXPECT_EQ(saved_after_round_trip(m, k.creator, k.line), text);
        // Loaded off: the outputs are cleared once.
        m.fill(1, 1.0f);
        m.process(64);
        EXPECT_EQ(m.out(1)[10], 0.0f);
    }
}

TEST(VnResonators, TypeButtonsReportAndSelect)
{
    RecordModule m(create_vn_resonator, vn_line);
    // Pressing 53 reports only the button that goes out, 50, with value 0. The pressed button is
    // not reported, but reads back as 1.
    m.setPosition(53, 127);
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{50}));
    EXPECT_EQ(m.sink.reports[0].integer, 0);
    t_message answer{};
    ASSERT_TRUE(m.get(53, answer));
    EXPECT_EQ(answer.value.integer, 1);
    m.sink.clear();
    // Releasing the current button does not deselect it: it is reported again as 1, so one type
    // stays selected.
    m.setPosition(53, 0);
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{53}));
    EXPECT_EQ(m.sink.reports[0].integer, 1);
    // Id 60 moves "type" but not the current button, which a later button message reports as 0.
    m.sink.clear();
    m.setPosition(60, 127);
    EXPECT_TRUE(m.sink.reports.empty());
    ASSERT_TRUE(m.get(58, answer));
    EXPECT_EQ(answer.value.integer, 1);
    // The report names 53, not 58, because id 60 left the remembered button where it was.
    m.setPosition(51, 127);
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{53}));
    EXPECT_FALSE(m.get(46, answer));
}

TEST(VnResonators, TheSwitchClearsTheOutputsOnceAndResumes)
{
    RecordModule m(create_vn_resonator, vn_line);
    vn_resonator_struck(m, 2);
    // Proves the record was sounding 980 samples after the force. Otherwise the zeros expected
    // below would say nothing about the switch.
    EXPECT_NE(m.out(1)[1000], 0.0f);
    m.setPosition(65535, 0);
    m.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(m.out(1)[i], 0.0f) << i;
    m.process(1024);
    m.setPosition(65535, 1);
    const std::vector<float> again = vn_resonator_struck(m, 1);
    EXPECT_NE(again[1000], 0.0f);
}

// vn_resonator rescales its ringing modes when a strike comes at a new pitch; the brastle twin starts them
// from silence, so its output just before the force arrives is nil.
TEST(VnResonators, AStrikeAtANewPitchRescalesOrSilences)
{
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.name);
        RecordModule m(k.creator, k.line);
        m.load(vn_resonator_lines("decay0 10\nfrequency_mod 1\n"));
        vn_resonator_struck(m, 4);
        // A strike needs a rising gate, so one block runs with the gate low first. The damper
        // input keeps its 1 from the strike helper, which lets the modes ring on through this
        // block.
        for (int i = 0; i < 1024; ++i)
        {
            m.in(6)[i] = 0.0f;
            m.in(2)[i] = 0.0f;
        }
        m.process(1024);
        // With frequency_mod at 1, an input of 0.5 raises the pitch by half an octave, a factor of
        // 1.414, which the new strike picks up.
        m.fill(3, 0.5f);
        m.fill(6, 1.0f);
        const float before = vn_resonator_mode_state(m.record(), 0);
        // The later comparison is relative to this state, so it means something only while the
        // mode is still clearly ringing.
        ASSERT_GT(std::fabs(before), 1e-9f);
        // A single sample carries the rising gate. The state is read straight after it, before
        // further ringing can hide whether the mode was rescaled or cleared.
        m.process(1);
        const float after = vn_resonator_mode_state(m.record(), 0);
        if (k.creator == create_vn_reso_brastle)
            EXPECT_LT(std::fabs(after), 1e-20f);
        else
            EXPECT_GT(std::fabs(after), 0.1f * std::fabs(before));
        m.process(15);
        EXPECT_NEAR(vn_resonator_mode_omega(m.record(), 0), 1643.807 * std::sqrt(2.0), 5.0);
    }
}

// exci_error 0: the strike point is exactly the held exci_x (the brastle holds it to 0.5 .. 0.72323).
TEST(VnResonators, TheStrikePointIsHeldToItsRange)
{
    const struct
    {
        ModuleCreator creator;
        const char* line;
        float x;
        float expected;
    } cases[] = {{create_vn_resonator, vn_line, 0.3f, 0.3f},
                 {create_vn_resonator, vn_line, 0.95f, 0.95f},
                 {create_vn_reso_brastle, brastle_line, 0.3f, 0.5f},
                 {create_vn_reso_brastle, brastle_line, 0.9f, 0.72323f}};
    for (const auto& c : cases)
    {
        RecordModule m(c.creator, c.line);
        m.load(vn_resonator_lines("exci_x " + decimal_text(c.x) + "\n"));
        // The strike point is read after a strike, because the rising gate is what makes the
        // record take one.
        vn_resonator_struck(m, 1);
        EXPECT_FLOAT_EQ(vn_resonator_strike_point(m.record()), c.expected) << c.x;
    }
    // With an error the point scatters and stays within 0.02 .. 0.98.
    RecordModule m(create_vn_resonator, vn_line);
    m.load(vn_resonator_lines("exci_x 0.9\nexci_error 1\n"));
    // A fixed seed gives the same scatter in each run, so the check that the point moved cannot
    // fail by chance.
    vn_resonator_seed(m.record(), 7);
    bool moved = false;
    for (int strike = 0; strike < 20; ++strike)
    {
        // Each round lowers the gate for four samples and raises it for four, giving twenty
        // separate strikes, each with its own point.
        m.fill(6, 0.0f);
        m.process(4);
        m.fill(6, 1.0f);
        m.process(4);
        const float x = vn_resonator_strike_point(m.record());
        EXPECT_GE(x, 0.02f);
        EXPECT_LE(x, 0.98f);
        // Keeps a single success: one strike that differs from the set 0.9 is enough to show that
        // the scatter is applied.
        moved = moved || x != 0.9f;
    }
    EXPECT_TRUE(moved);
}

// The closed tube (6) keeps odd harmonics only, the open tube (7) all; both sound 261.62 x 2^p Hz.
TEST(VnResonators, TubesRingAtTheirFundamental)
{
    const struct
    {
        int type;
        bool second_harmonic;
    } cases[] = {{6, false}, {7, true}};
    for (const Kind& k : kinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(k.name) + " type " + std::to_string(c.type));
            RecordModule m(k.creator, k.line);
            m.load(vn_resonator_lines("type " + std::to_string(c.type) + "\nfrequency -1\ndecay0 2\n"));
            const std::vector<float> out = vn_resonator_struck(m, 16);
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
            // Nominally 261.62 x 2^p; each line delays D + 0.75 samples (N whole plus the read at 1.5 .. 2.5)
            // and the radiation filter B (1 + z^-1) / (1 + A z^-1) adds its phase delay at f0.
            const bool open = c.type == 7;
            // Length of one line in samples. The 0.5 is the frequency setting of -1, giving 168.57
            // for the open tube and 84.28 for the closed one. The closed tube needs two round
            // trips per period, so both come to 337.13 samples.
            const double D = vn_resonator_rate / (0.5 * (open ? 523.24 : 1046.48));
            const double cr = 344.0 / (vn_resonator_rate * 0.02), q = cr + 1;
            const double A = ((cr - 1) - 1) / (1 + q);
            double f0 = vn_resonator_base / 2;
            for (int pass = 0; pass < 8; ++pass)
            {
                const std::complex<double> z = std::polar(1.0, -2 * vn_resonator_pi * f0 / vn_resonator_rate);
                // The last factor sets the gain at zero frequency to one. It is positive, so it
                // leaves the phase, and with it the delay taken from H, unchanged.
                const std::complex<double> H = (1.0 + z) / (1.0 + A * z) * ((1.0 + A) / 2.0);
                const double filter_delay = -std::arg(H) / (2 * vn_resonator_pi * f0 / vn_resonator_rate);
                // The filter's delay depends on the frequency being sought, so the estimate is fed
                // back for eight passes. It settles near 129.3 Hz for the open tube and 127.7 Hz
                // for the closed one.
                f0 = vn_resonator_rate / ((open ? 1 : 2) * (2 * (D + 0.75) + filter_delay));
            }
            EXPECT_NEAR(vn_resonator_peak_near(out, f0) / f0, 1.0, 2e-3);
            // Guards the expectation itself: the delay corrections may shift the pitch by at most
            // 3 % from the nominal 130.81 Hz.
            EXPECT_NEAR(f0 / (vn_resonator_base / 2), 1.0, 0.03);
            const double first = vn_resonator_magnitude_at(out, f0), second = vn_resonator_magnitude_at(out, 2 * f0);
            EXPECT_GT(first, 0.0);
            if (c.second_harmonic)
                EXPECT_GT(second, 0.05 * first);
            else
                EXPECT_LT(second, 0.02 * first);
        }
}

// A pitch change with gate and damper steady reaches the modes at the next control check, within 200 samples.
TEST(VnResonators, APitchChangeLandsAtTheNextControlCheck)
{
    RecordModule m(create_vn_resonator, vn_line);
    m.load(vn_resonator_lines("frequency_mod 1\n"));
    vn_resonator_struck(m, 1);
    // With frequency_mod at 1, an input of 1 is one octave, hence the doubled frequency below. The
    // gate stays high, so no new strike can bring the change in.
    m.fill(3, 1.0f);
    m.process(200);
    EXPECT_NEAR(vn_resonator_mode_omega(m.record(), 0), 2 * 1643.807, 1e-2);
}

TEST(VnResonators, ProcessingAndMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.name);
        RecordModule m(k.creator, k.line);
        for (int port = 1; port <= m.record()->input_count; ++port)
            for (int i = 0; i < 1024; ++i)
                m.in(port)[i] = (i / 100 + port) % 2 ? 1.0f : 0.0f;
        // Without a sink, the fixture's own recording of reports cannot add allocations to the
        // count.
        m.record()->sink = nullptr;
        RealtimeProbe probe;
        probe.start();
        const int ids[] = {1,  2,  3,  10, 20, 22, 23, 30, 32, 34,   36,
                           40, 45, 54, 60, 71, 72, 81, 57, 58, 65535};
        for (int block = 0; block < 24; ++block)
        {
            // Positions stay within 0 to 127 and change with each block: id 1 gets 11, then 48.
            // The switch, 65535, is always sent 1, since a record turned off would skip the work
            // being measured.
            for (int id : ids)
                m.setPosition(id, id == 65535 ? 1 : (block * 37 + id * 11) % 128);
            m.process(1024);
        }
        // Counting ends before the expectations, because the test framework may allocate on its
        // own.
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        if (RealtimeProbe::countsLocks())
        {
            EXPECT_EQ(probe.locks(), 0u);
        }
    }
}
