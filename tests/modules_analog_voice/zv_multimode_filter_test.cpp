/*
 * Drives the filter module through its record interface and holds the audio it renders against
 * independent references: closed-form section gains, a per-sample model in double precision,
 * stored fingerprints and saved patch text. FilterRig carries nearly every test: settings go in as
 * messages, run() fills the input buffers from functions of a running sample clock, calls process
 * block by block and collects the output. Settings are normally followed by a reset, because
 * without one they glide to their new values. Master and slave tests run two rigs in step, the
 * master first in each block.
 */
#include "modules/analog_voice/zv_multimode_filter.h"

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/registry/type_registry.h"
#include "rendering_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The test signals and measurements use this rate even for a record created at another one, so
// only the default rig has frequencies in true Hz.
constexpr float rate = 44100.0f;
constexpr int block = 64;
// Length of each port buffer in a rig, and so the largest block size that may be passed to
// FilterRig::run.
constexpr int max_block = 1024;
constexpr double two_pi = 6.283185307179586;

// Parameter ids as they travel in messages. The switch that inverts a modulation depth has the id
// after its depth, so lfo_q + 1 addresses the inverter of lfo_q.
enum : int
{
    zv_multimode_filter_on_off = 65535,
    cutoff = 2,
    resonance = 3,
    kbd_cutoff = 4,
    kbd_cutoff_inv = 5,
    env_cutoff = 8,
    lfo_cutoff = 6,
    kbd_q = 10,
    lfo_q = 12,
    filter_type = 16,
    resp = 17,
    drive = 18,
    slave_mode = 19,
};

// Input port indices, which also index FilterRig::inputs. A seventh input at index 6 has no name
// here, and the output follows at index 7.
enum : int
{
    audio = 0,
    kbd_cutoff_in = 1,
    lfo_cutoff_in = 2,
    env_cutoff_in = 3,
    kbd_q_in = 4,
    lfo_q_in = 5,
};

// The amplitude at one frequency of a stretch of output that began at sample `start`.
double amplitude(const std::vector<float>& out, long start, double frequency)
{
    // Correlates the output with a rotating unit vector. Parts at other frequencies cancel only
    // when the stretch holds whole cycles, so callers choose the length to fit the frequency.
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
        sum += static_cast<double>(out[i]) *
               std::polar(1.0, -two_pi * frequency * (start + static_cast<long>(i)) / rate);
    // A real sine of amplitude A leaves A/2 at the positive frequency, hence the factor two. The
    // start index merely turns the phase of the sum, which std::abs drops.
    return 2.0 * std::abs(sum) / static_cast<double>(out.size());
}

// One filter record with its own port buffers; each input is a function of the running sample index.
class FilterRig
{
public:
    explicit FilterRig(const char* line = "44100 64 filter") : record(create_zv_multimode_filter(line))
    {
        // The record keeps raw pointers into these vectors, so they must not be resized or
        // replaced without filling the buffer table again.
        buffers.assign(8, std::vector<float>(max_block, 0.0f));
        // Creation answers null for an unusable line. The rig then has no buffer table, and a test
        // must check the record before it sends messages or runs.
        if (record == nullptr)
            return;
        record->buffer_table = new t_port_buffers[8];
        for (int port = 0; port < 8; ++port)
            record->buffer_table[port] = {buffers[port].data(), nullptr};
    }
    ~FilterRig() { module_free_tree(record); }
    // A copy would free the same record twice, and its table would still point into the first
    // rig's buffers.
    FilterRig(const FilterRig&) = delete;
    FilterRig& operator=(const FilterRig&) = delete;

    // The kind decides which member of the message carries the number: message_int fills the
    // integer, other kinds fill the float.
    void message(int kind, int id, float value)
    {
        t_message m{};
        m.kind = kind;
        m.parameter_id = id;
        if (kind == message_int)
            m.value.integer = static_cast<int>(value);
        else
            m.value.real = value;
        record->set_parameter(record, &m);
    }
    // Sends a knob position or switch index, whereas value() below sends the quantity itself. For
    // cutoff, position 64 is the middle of the knob and value 5000 is 5000 Hz. The detour through
    // float is exact for such small integers.
    void position(int id, int midi) { message(message_int, id, static_cast<float>(midi)); }
    void value(int id, float v) { message(message_direct_value, id, v); }
    void reset() { record->reset(record); }

    // The level stays on that input until another function replaces it, across later runs and
    // resets.
    void hold(int input, float level)
    {
        inputs[input] = [level](long) { return level; };
    }
    // The phase comes from the absolute sample index, so the sine continues without a break from
    // one run() to the next.
    void sine(double frequency, double amplitude = 1.0)
    {
        inputs[audio] = [frequency, amplitude](long n)
        { return static_cast<float>(amplitude * std::sin(two_pi * frequency * n / rate)); };
    }

    // Runs `frames` samples in blocks of `size` and appends the output to `out` when given.
    void run(long frames, std::vector<float>* out = nullptr, int size = block)
    {
        for (long done = 0; done < frames; done += size)
        {
            // The last block is cut to what remains: 300 frames in blocks of 64 make four full
            // blocks and one of 44.
            const int n = static_cast<int>(std::min<long>(size, frames - done));
            // Every input is rewritten for every block, and one without a function gets zeros, so
            // nothing from an earlier block or signal lingers.
            for (int input = 0; input < 7; ++input)
                for (int i = 0; i < n; ++i)
                    buffers[input][i] = inputs[input] ? inputs[input](clock + i) : 0.0f;
            record->process(record, n);
            // Moves on only after the whole block, since the input functions above were given
            // clock + i for sample i.
            clock += n;
            if (out != nullptr)
                out->insert(out->end(), buffers[7].begin(), buffers[7].begin() + n);
        }
    }

    // Settles on a sine and answers the output's amplitude at that frequency over whole cycles.
    double gain_at(double frequency, double settle_seconds = 0.3, long cycles = 0)
    {
        // With an input of amplitude 1 the measured amplitude is the gain itself. The sine stays
        // on the audio input afterwards, so a later run() continues with it.
        sine(frequency);
        run(static_cast<long>(settle_seconds * rate));
        // Without a count it measures about 0.2 s but no fewer than 20 cycles: 200 cycles at 1000
        // Hz, 20 at 100 Hz.
        if (cycles == 0)
            cycles = std::max(20L, static_cast<long>(frequency * 0.2));
        std::vector<float> out;
        // Taken after settling, because run() has moved the clock by then.
        const long start = clock;
        // Whole cycles converted to the nearest sample count: 200 cycles of 1000 Hz are 8820
        // samples.
        run(std::lround(cycles * rate / frequency), &out);
        return amplitude(out, start, frequency);
    }

    t_module* record;
    std::vector<std::vector<float>> buffers;
    std::function<float(long)> inputs[7];
    // Never rewound, not even by reset(), so input signals carry on where they were.
    long clock = 0;
};

// The magnitude of a textbook second-order section with centre w0 and quality q at frequency f.
double section_gain(int type, double w0, double q, double f)
{
    // w0 is in radians per sample, so callers convert a frequency f with two_pi * f / rate.
    const double s = std::sin(w0);
    const double k = std::cos(w0);
    const double alpha = s / (2.0 * q);
    // Rows are indexed by the filter type: low-pass, band-pass, notch, high-pass. At the centre
    // frequency with q 4 the notch gives 0 and the other three give 4. Types 4 and 5 have no row
    // and must not be passed.
    const double b[4][3] = {{(1 - k) / 2, 1 - k, (1 - k) / 2},
                            {s / 2, 0, -s / 2},
                            {1, -2 * k, 1},
                            {(1 + k) / 2, -(1 + k), (1 + k) / 2}};
    // This is the delay of one sample at frequency f, so its powers weight the coefficients for
    // one and two samples ago.
    const std::complex<double> z = std::polar(1.0, -two_pi * f / rate);
    const std::complex<double> num = b[type][0] + b[type][1] * z + b[type][2] * z * z;
    const std::complex<double> den = (1 + alpha) + (-2 * k) * z + (1 - alpha) * z * z;
    return std::abs(num / den);
}

// Cutoff and resonance set as values, then snapped by a reset.
void configure(FilterRig& rig, int type, int response, float cutoff_hz, float q)
{
    // Type and response are plain indices and go as positions, while cutoff and resonance go as
    // real quantities in Hz and Q.
    rig.position(filter_type, type);
    rig.position(resp, response);
    rig.value(cutoff, cutoff_hz);
    rig.value(resonance, q);
    // Has to come last: changes sent after the reset would glide instead of snapping. The reset
    // also restarts the fade-in from silence, which the settling time in gain_at covers.
    rig.reset();
}

// Allows 2% plus a fixed 0.003. An expected gain of 4 may be off by 0.083, and the fixed part
// leaves a margin where the expected gain is zero, as in the middle of a notch.
void expect_gain(FilterRig& rig, double frequency, double expected)
{
    const double measured = rig.gain_at(frequency);
    EXPECT_NEAR(measured, expected, 0.02 * expected + 0.003) << "at " << frequency << " Hz";
}

// A response of 0 means one section and 1 means two in series.
struct ResponseCase
{
    int type;
    int response;
    double frequency;
};

// Each case gets a fresh rig, so no filter state or setting carries over from the case before.
TEST(ZvMultimodeFilter, PlainResponsesMatchTheirSectionsAtKnownFrequencies)
{
    const ResponseCase cases[] = {
        {0, 0, 100},  {0, 0, 1000}, {0, 0, 4000},  {0, 1, 1000}, {0, 1, 3000}, {1, 0, 300},
        {1, 0, 1000}, {1, 1, 1000}, {1, 1, 2000},  {2, 0, 1000}, {2, 0, 1500}, {2, 1, 700},
        {3, 0, 250},  {3, 0, 1000}, {3, 0, 10000}, {3, 1, 1000}, {3, 1, 500},
    };
    const double w0 = two_pi * 1000.0 / rate;
    for (const ResponseCase& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " resp " + std::to_string(c.response));
        FilterRig rig;
        configure(rig, c.type, c.response, 1000.0f, 4.0f);
        // Two sections in series; low- and high-pass share the resonance between them.
        const bool shared = c.response == 1 && (c.type == 0 || c.type == 3);
        // With q 4, two sections of sqrt(4) = 2 peak together at 2 * 2 = 4, the same as a single
        // section. A band-pass keeps 4 in both sections and reaches 16.
        const double q = shared ? 2.0 : 4.0;
        const double one = section_gain(c.type, w0, q, c.frequency);
        expect_gain(rig, c.frequency, c.response == 1 ? one * one : one);
    }
}

TEST(ZvMultimodeFilter, CutoffAboveTheTopSitsAtNineTenthsOfNyquist)
{
    FilterRig rig;
    // 22000 Hz lies above the limit of 0.9 * 22050 = 19845 Hz, which is 0.45 * two_pi radians per
    // sample. The expected gains are computed from that limit and not from the value that was set.
    configure(rig, 0, 0, 22000.0f, 2.0f);
    expect_gain(rig, 15000, section_gain(0, 0.45 * two_pi, 2.0, 15000));
    expect_gain(rig, 5000, section_gain(0, 0.45 * two_pi, 2.0, 5000));
}

// An invert_id of 0 means the inverter is left alone. The factors apply to the base setting of 800
// Hz and a resonance of 3.
struct TrackingCase
{
    int depth_id;
    int invert_id;
    int input;
    float depth;
    float volts;
    double cutoff_factor;
    double q_factor;
};

TEST(ZvMultimodeFilter, ModulationInputsMoveCutoffAndResonanceInOctaves)
{
    // The shift in octaves is depth times volts, negated by the inverter. Depth 0.5 at -2 V gives
    // -1 octave and a factor of 0.5; depth 4 at 0.5 V gives 2 octaves and a factor of 4.
    const TrackingCase cases[] = {
        {kbd_cutoff, 0, kbd_cutoff_in, 1.0f, 1.0f, 2.0, 1.0},
        {kbd_cutoff, kbd_cutoff_inv, kbd_cutoff_in, 1.0f, 1.0f, 0.5, 1.0},
        {kbd_cutoff, 0, kbd_cutoff_in, 0.5f, -2.0f, 0.5, 1.0},
        {env_cutoff, 0, env_cutoff_in, 4.0f, 0.5f, 4.0, 1.0},
        {kbd_q, 0, kbd_q_in, 1.0f, 1.0f, 1.0, 2.0},
        {lfo_q, lfo_q + 1, 5, 1.0f, 1.0f, 1.0, 0.5},
    };
    for (const TrackingCase& c : cases)
    {
        SCOPED_TRACE("depth id " + std::to_string(c.depth_id));
        FilterRig rig;
        configure(rig, 0, 0, 800.0f, 3.0f);
        rig.value(c.depth_id, c.depth);
        if (c.invert_id != 0)
            rig.position(c.invert_id, 1);
        // Depth and level change after the reset, so the filter still has to move to the new
        // setting; the settling time in gain_at leaves room for that.
        rig.hold(c.input, c.volts);
        const double centre = 800.0 * c.cutoff_factor;
        const double w0 = two_pi * centre / rate;
        const double q = 3.0 * c.q_factor;
        // The gain at the centre equals q, so it pins the resonance; the second point, three times
        // higher, pins the slope above the cutoff.
        expect_gain(rig, centre, section_gain(0, w0, q, centre));
        expect_gain(rig, centre * 3, section_gain(0, w0, q, centre * 3));
    }
}

TEST(ZvMultimodeFilter, KnobChangesGlideOverTwoHundredRecomputations)
{
    FilterRig rig;
    configure(rig, 0, 0, 1000.0f, 4.0f);
    // No reset follows, so the cutoff travels to 2000 Hz over 200 recomputations of 31 samples,
    // 6200 samples in all.
    rig.value(cutoff, 2000.0f);
    // Halfway through the glide the peak sits between the old and the new cutoff.
    rig.sine(1500.0);
    // Runs 2800 samples. The measurement that follows takes 20 cycles of 1500 Hz, 588 samples, and
    // so is centred on sample 3094, close to the halfway point at 3100.
    rig.run(100 * 31 - 300);
    // At 1500 Hz a filter resting at 1000 Hz gives a gain of about 0.8 and one resting at 2000 Hz
    // about 2, so a gain above 3 shows the peak passing through. The settling time must be 0 here,
    // or the glide would be over.
    EXPECT_GT(rig.gain_at(1500.0, 0.0, 20), 3.0);
    expect_gain(rig, 2000.0, 4.0);
}

// Leaves the level on the audio input. A low-pass has unity gain at zero frequency, so once
// settled the output equals the level and any fade shows up directly.
std::vector<float> run_dc(FilterRig& rig, long frames, float level)
{
    std::vector<float> out;
    rig.hold(audio, level);
    rig.run(frames, &out);
    return out;
}

TEST(ZvMultimodeFilter, OutputFadesInFromSilenceAfterCreationAndReset)
{
    FilterRig rig;
    std::vector<float> out = run_dc(rig, 2000, 1.0f);
    EXPECT_LT(std::fabs(out[0]), 1e-6f);
    // The input fade takes 110 samples, so at sample 50 it is less than half open.
    EXPECT_LT(out[50], 0.6f);
    EXPECT_NEAR(out[1999], 1.0f, 1e-3f);
    rig.reset();
    out = run_dc(rig, 2000, 1.0f);
    EXPECT_LT(std::fabs(out[0]), 1e-6f);
    EXPECT_NEAR(out[1999], 1.0f, 1e-3f);
}

TEST(ZvMultimodeFilter, AModulationJumpFadesOutSnapsAndFadesBackIn)
{
    FilterRig rig;
    configure(rig, 0, 0, 1000.0f, 1.0f);
    // Set while the envelope input is still zero, so the depth alone moves nothing and the long
    // run ends in a steady state.
    rig.value(env_cutoff, 1.0f);
    run_dc(rig, 4000, 1.0f);
    // With a depth of one octave per volt this moves the cutoff a whole octave within one sample,
    // which counts as a jump.
    rig.hold(env_cutoff_in, 1.0f);
    const std::vector<float> out = run_dc(rig, 1500, 1.0f);
    // The checks below follow the time course: half faded out at 55, silent shortly before 220,
    // half open again at 275 and settled by the end. The new cutoff does not alter the steady
    // level, so only the fades are visible.
    const int fade = static_cast<int>(rate * 0.0025f); // 110 samples
    const int hold = static_cast<int>(rate * 0.005f);  // 220 samples without recomputation
    EXPECT_GT(out[fade / 2], 0.3f);
    EXPECT_LT(std::fabs(out[hold - 10]), 0.02f);
    EXPECT_LT(out[hold + fade / 2], 0.6f);
    EXPECT_NEAR(out[1499], 1.0f, 1e-3f);
}

TEST(ZvMultimodeFilter, AModulationThatKeepsJumpingKeepsTheInputFadedOut)
{
    FilterRig rig;
    rig.value(kbd_cutoff, 1.0f);
    // Alternates by half an octave on every sample, so each sample brings a new jump before the
    // fade from the last one can finish.
    rig.inputs[kbd_cutoff_in] = [](long n) { return n % 2 == 0 ? 0.0f : 0.5f; };
    const std::vector<float> out = run_dc(rig, 3000, 1.0f);
    // The first 500 samples are left out so that whatever came through at the start can ring out.
    for (int i = 500; i < 3000; ++i)
        ASSERT_LT(std::fabs(out[i]), 1e-3f) << i;
}

TEST(ZvMultimodeFilter, SwitchedOffPassesTheInputUntouchedWithoutDrive)
{
    FilterRig rig;
    // Drive is switched on so that the test would notice if the bypass still went through the
    // shaper.
    rig.position(drive, 3);
    rig.position(zv_multimode_filter_on_off, 0);
    // Runs from -6.5 to 9.5, well past the shaper's knee. The values are exact in float, which
    // permits the comparison for equality, and the first sample already has to match, so no fade
    // may apply.
    rig.inputs[audio] = [](long n) { return static_cast<float>(n % 17) - 6.5f; };
    std::vector<float> out;
    rig.run(300, &out);
    for (long n = 0; n < 300; ++n)
        ASSERT_EQ(out[n], static_cast<float>(n % 17) - 6.5f);
}

// The shaper on its own terms: a knee at 1 with slope 1, tending to the limit.
double shaped(double x, double gain, double a, double b)
{
    // The gain comes before the knee, so a higher drive reaches the curved part at a lower input
    // level.
    x *= gain;
    // With gain 2 and a limit of 2, an input of 1.5 becomes x = 3, the base is 1 + 2/3, its cube
    // about 4.63, and the result 2 - 1/4.63 = 1.78. The limits must differ from 1, or the inner
    // division is by zero.
    if (x > 1)
        return a - (a - 1) / std::pow(1 + (x - 1) / (3 * (a - 1)), 3);
    // The base is negative here and stays so when cubed, so the quotient is added back to -b: at x
    // = -1 the result is exactly -1, joining the straight part.
    if (x < -1)
        return -b - (b - 1) / std::pow(-1 + (x + 1) / (3 * (b - 1)), 3);
    return x;
}

TEST(ZvMultimodeFilter, DriveShapesSaturateTowardsTheirLimits)
{
    struct Shape
    {
        double gain, a, b;
    };
    // Drive position d uses entry d - 1, as position 0 applies no shape. The first three have
    // equal limits on both sides; the last three have a lower limit for positive levels.
    const Shape shapes[] = {{1, 8, 8}, {std::sqrt(2.0), 4, 4}, {2, 2, 2},
                            {1, 4, 8}, {std::sqrt(2.0), 2, 8}, {2, 1.3, 8}};
    const float levels[] = {0.4f, -0.9f, 1.5f, -1.5f, 3.0f, -3.0f, 50.0f, -50.0f, 1e6f, -1e6f};
    for (int d = 1; d <= 6; ++d)
        for (float level : levels)
        {
            // A low-pass at the top passes a steady level unchanged into the drive stage.
            FilterRig rig;
            configure(rig, 0, 0, 22000.0f, 1.0f);
            rig.position(drive, d);
            // 600 samples outlast the fade-in of 110, so the last sample is the steady level after
            // shaping.
            const float out = run_dc(rig, 600, level).back();
            const Shape& s = shapes[d - 1];
            // The tolerance grows with the level and reaches 1000 for an input of 1e6. For such
            // levels the two limit checks below are what holds the result.
            EXPECT_NEAR(out, shaped(level, s.gain, s.a, s.b), 1e-3 * std::fabs(level) + 1e-4)
                << "drive " << d << " level " << level;
            EXPECT_LE(out, s.a);
            EXPECT_GE(out, -s.b);
        }
}

TEST(ZvMultimodeFilter, AsymmetricDriveShapesTreatThePolaritiesDifferently)
{
    // For drive 4 at 20 the positive side gives about 3.9 and the negative side about 7.0 in size,
    // well beyond the margin of 0.5.
    for (int d = 4; d <= 6; ++d)
    {
        FilterRig up;
        configure(up, 0, 0, 22000.0f, 1.0f);
        up.position(drive, d);
        FilterRig down;
        configure(down, 0, 0, 22000.0f, 1.0f);
        down.position(drive, d);
        EXPECT_LT(run_dc(up, 600, 20.0f).back() + 0.5f, -run_dc(down, 600, -20.0f).back()) << d;
    }
}

// Slave and master share one input; the slave follows through the capability.
class MasterSlave : public ::testing::Test
{
protected:
    // In slave mode the cutoff position is an offset from the master's cutoff: 64 means equal and
    // 127 two octaves higher.
    void link(int slave_position)
    {
        configure(master, 0, 0, 700.0f, 3.0f);
        // Far from the master's 700 Hz, so a slave that kept its own cutoff would not pass for one
        // that follows.
        configure(slave, 0, 0, 5000.0f, 3.0f);
        slave.position(cutoff, slave_position);
        slave.position(slave_mode, 1);
        slave.reset();
        // The capability takes two pointers: the memory directly behind the master's base record,
        // and the record itself. The master must therefore outlive its use by the slave.
        slave.record->set_capability(slave.record, master_filter, master.record + 1, master.record);
    }
    // The amplitude over the last 40 cycles of the slave's output.
    static double tail_gain(const std::vector<float>& out, double frequency)
    {
        // At 2800 Hz this is 630 samples, and the output passed in must be at least that long.
        const long frames = std::lround(40 * rate / frequency);
        const long start = static_cast<long>(out.size()) - frames;
        return amplitude(std::vector<float>(out.begin() + start, out.end()), start, frequency);
    }

    // Declared before the slave and so destroyed after it, which keeps the linked pointers valid
    // for as long as the slave exists.
    FilterRig master;
    FilterRig slave;
};

TEST_F(MasterSlave, CapabilityIsAnsweredOnlyForTheMasterLink)
{
    EXPECT_EQ(master.record->get_capability(master.record, master_filter), 1);
    EXPECT_EQ(master.record->get_capability(master.record, midi_in), 0);
    // Neither rig has been through link(), so this is the answer with slave mode switched off.
    EXPECT_EQ(master.record->set_capability(master.record, master_filter, slave.record + 1, slave.record), 0);
}

TEST_F(MasterSlave, AtTheCentrePositionTheSlaveFollowsTheMasterExactly)
{
    link(64);
    master.value(env_cutoff, 1.0f);
    // A slow swing of half an octave either way, about 12600 samples per cycle, so the two filters
    // have a moving cutoff to agree on.
    master.inputs[env_cutoff_in] = [](long n) { return 0.5f * static_cast<float>(std::sin(n * 0.0005)); };
    master.sine(440.0);
    slave.sine(440.0);
    std::vector<float> master_out;
    std::vector<float> slave_out;
    // The two advance block by block with the master first, so that its cutoff movements for a
    // block exist before the slave renders the same block.
    for (int b = 0; b < 200; ++b)
    {
        // A knob change halfway through makes the slave follow the glide as well as the
        // modulation.
        if (b == 100)
            master.value(cutoff, 1500.0f);
        master.run(block, &master_out);
        slave.run(block, &slave_out);
    }
    // Compares every sample for exact equality. This can hold because both rigs have the same
    // resonance, input and block sequence.
    EXPECT_EQ(master_out, slave_out);
}

// Blocks of the engine's longest size hold the most recomputations; at every rate the slave finds each of
// the master's, so at the centre position it still follows exactly. A history too short for a block would
// hand the slave the master's last entry for the rest of it.
TEST(ZvMultimodeFilter, ASlaveFollowsItsMasterExactlyThroughTheLongestBlocksAtEveryRate)
{
    // The input signals still assume 44100 Hz. That does no harm here, since the two outputs are
    // compared only with each other.
    for (const char* line : {"44100 1024 f", "48000 1024 f", "96000 1024 f", "8000 1024 f", "1000 1024 f"})
    {
        FilterRig master(line);
        FilterRig slave(line);
        ASSERT_NE(slave.record, nullptr) << line;
        configure(master, 0, 0, 700.0f, 3.0f);
        configure(slave, 0, 0, 5000.0f, 3.0f);
        slave.position(cutoff, 64);
        slave.position(slave_mode, 1);
        slave.reset();
        slave.record->set_capability(slave.record, master_filter, master.record + 1, master.record);
        master.value(env_cutoff, 1.0f);
        // One cycle takes about 2094 samples, roughly two blocks, so the cutoff keeps moving
        // inside a block and a wrong entry from the master changes the output.
        master.inputs[env_cutoff_in] = [](long n) { return 0.5f * static_cast<float>(std::sin(n * 0.003)); };
        master.sine(440.0);
        slave.sine(440.0);
        std::vector<float> master_out;
        std::vector<float> slave_out;
        for (int b = 0; b < 12; ++b)
        {
            master.run(max_block, &master_out, max_block);
            slave.run(max_block, &slave_out, max_block);
        }
        EXPECT_EQ(master_out, slave_out) << line;
    }
}

TEST_F(MasterSlave, AtTheTopPositionTheSlaveSitsTwoOctavesAbove)
{
    // Two octaves above 700 Hz is 2800 Hz. A test tone there meets the slave's peak, where the
    // gain equals its resonance of 3.
    link(127);
    master.sine(2800.0);
    slave.sine(2800.0);
    std::vector<float> out;
    for (int b = 0; b < 400; ++b)
    {
        master.run(block);
        slave.run(block, &out);
    }
    EXPECT_NEAR(tail_gain(out, 2800.0), 3.0, 0.06);
}

TEST_F(MasterSlave, WithoutSlaveModeOrWithANonFilterTargetTheOwnCutoffRules)
{
    link(64);
    // link() left the cutoff knob at its middle position, so the slave's own 5000 Hz must be set
    // again before it can be expected.
    slave.value(cutoff, 5000.0f);
    slave.reset();
    slave.position(slave_mode, 0);
    expect_gain(slave, 5000.0, 3.0);
    slave.position(slave_mode, 1);
    // Zeroed by hand as a bare record of another type. The extra 64 bytes give the pointer other +
    // 1, passed below, memory to point at.
    t_module* other = static_cast<t_module*>(calloc(1, sizeof(t_module) + 64));
    module_init(other, 1, 1);
    module_set_type_name(other, "zv_amp");
    slave.record->set_capability(slave.record, master_filter, other + 1, other);
    // Slave mode is on, yet the gain still peaks at 5000 Hz: a target whose type name is not the
    // filter's is not followed.
    expect_gain(slave, 5000.0, 3.0);
    // Freed only after the slave's last run, because the slave was given its address.
    module_free_tree(other);
}

// The first formant of a vowel row, with the cutoff knob's octave factor.
struct FormantCase
{
    int vowel_row;
    int cutoff_position;
    double frequency;
    double level;
};

TEST(ZvMultimodeFilter, VowelRowsPlaceTheFirstFormantAtItsAnchor)
{
    const double sharp = 8.0 * std::sqrt(45.0);
    // The cutoff knob scales the formants by 2^(position * 0.015748031 - 1): 0.5 at 0, about
    // 1.0055 at 64 and 2 at 127. That is why a 270 Hz formant is expected at 135 and 540 Hz at the
    // two ends.
    const double centre = std::pow(2.0, 64 * 0.015748031 - 1.0);
    const FormantCase cases[] = {
        {1, 64, 270 * centre, 0.63 * sharp},
        {71, 64, 570 * centre, 1.0 * sharp},
        {1, 0, 135, 0.63 * sharp},
        {1, 127, 540, 0.63 * sharp},
    };
    for (const FormantCase& c : cases)
    {
        SCOPED_TRACE("row " + std::to_string(c.vowel_row) + " cutoff " + std::to_string(c.cutoff_position));
        FilterRig rig;
        rig.position(filter_type, 4);
        rig.position(resp, 1);
        // With the vowel types the resonance knob picks the row in the vowel table and does not
        // set a Q.
        rig.position(resonance, c.vowel_row);
        rig.position(cutoff, c.cutoff_position);
        rig.reset();
        // Such a sharp peak rings for long, so it gets a full second to settle instead of the
        // default 0.3 s.
        const double peak = rig.gain_at(c.frequency, 1.0);
        EXPECT_NEAR(peak, c.level, 0.05 * c.level);
        // The level alone leaves the position open. Lower gains 1% to either side show that the
        // peak is where it is expected.
        EXPECT_GT(peak, rig.gain_at(c.frequency * 1.01, 1.0));
        EXPECT_GT(peak, rig.gain_at(c.frequency * 0.99, 1.0));
    }
}

TEST(ZvMultimodeFilter, PresenceModeLiftsTheUpperFormants)
{
    double gain[2];
    for (int presence = 0; presence < 2; ++presence)
    {
        FilterRig rig;
        // Type 4 is the plain vowel filter and type 5 the one with presence. All else is equal, so
        // the ratio of the two gains is the lift itself.
        rig.position(filter_type, 4 + presence);
        rig.position(resp, 0);
        rig.position(resonance, 1);
        rig.position(cutoff, 64);
        rig.reset();
        gain[presence] = rig.gain_at(3010 * std::pow(2.0, 64 * 0.015748031 - 1.0), 0.5);
    }
    EXPECT_GT(gain[1], 2.0 * gain[0]);
    EXPECT_LT(gain[1], 4.1 * gain[0]);
}

// Zero counts as clean. Subnormal values are rejected because many processors handle them far more
// slowly.
bool is_clean(float x)
{
    return std::isfinite(x) && std::fpclassify(x) != FP_SUBNORMAL;
}

TEST(ZvMultimodeFilter, ExtremeSettingsGiveNoNanInfOrDenormal)
{
    struct Extreme
    {
        // The two volts fields are total octaves: they are divided by 4 for the input and
        // multiplied again by the depth of 4, so 40 means 10 V and 40 octaves.
        float cutoff_hz, q, cutoff_volts, q_volts;
    };
    const Extreme extremes[] = {{30, 120, 0, 0},      {22000, 120, 0, 0}, {30, 0.1f, -40, -30},
                                {22000, 120, 40, 30}, {1000, 0, 0, 0},    {30, 120, 0, 40}};
    const int sizes[] = {1, 7, 64, 1024};
    int round = 0;
    for (int type = 0; type <= 5; ++type)
        for (int response = 0; response <= 1; ++response)
            for (const Extreme& e : extremes)
            {
                SCOPED_TRACE("type " + std::to_string(type) + " resp " + std::to_string(response) +
                             " cutoff " + std::to_string(e.cutoff_hz) + " q " + std::to_string(e.q));
                FilterRig rig;
                configure(rig, type, response, e.cutoff_hz, e.q);
                // The same round number picks the drive out of 7 and the block size out of 4. As 7
                // and 4 share no factor, 28 rounds cover every pair, and the loops make 72.
                rig.position(drive, round % 7);
                rig.value(kbd_cutoff, 4.0f);
                rig.value(kbd_q, 4.0f);
                rig.hold(kbd_cutoff_in, e.cutoff_volts / 4.0f);
                rig.hold(kbd_q_in, e.q_volts / 4.0f);
                // Seeding by round makes the noise the same on each run, so a failure can be
                // repeated.
                std::srand(round);
                rig.inputs[audio] = [](long) { return static_cast<float>(std::rand()) / RAND_MAX - 0.5f; };
                const int size = sizes[round++ % 4];
                std::vector<float> out;
                rig.run(8192, &out, size);
                // Three seconds of silence let the tails decay, which is when a recursive filter
                // would sink into subnormal values.
                rig.hold(audio, 0.0f);
                rig.run(3 * 44100, &out, size);
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_TRUE(is_clean(out[i])) << "sample " << i << " = " << out[i];
            }
}

// A ±4-octave LFO at 100 Hz on a cutoff near the bottom sweeps every section far and fast, without ever
// changing by enough in one sample to count as a jump. No type or response may blow up, and none may be
// left silenced once the sweep stops.
TEST(ZvMultimodeFilter, FastCutoffModulationStaysBoundedAndAlive)
{
    for (int type = 0; type <= 5; ++type)
        for (int response = 0; response <= 1; ++response)
            for (float q : {1.0f, 120.0f})
            {
                SCOPED_TRACE("type " + std::to_string(type) + " resp " + std::to_string(response) + " q " +
                             std::to_string(q));
                FilterRig rig;
                configure(rig, type, response, 30.0f, q);
                rig.value(lfo_cutoff, 4.0f);
                // At 100 Hz and 4 octaves the steepest change is 4 * two_pi * 100 / 44100, about
                // 0.057 octaves per sample.
                rig.inputs[lfo_cutoff_in] = [](long n)
                { return static_cast<float>(std::sin(two_pi * 100.0 * n / rate)); };
                rig.inputs[audio] = [](long n) { return static_cast<float>(n % 100) / 50.0f - 1.0f; };
                std::vector<float> swept;
                rig.run(2 * 44100, &swept);
                for (size_t i = 0; i < swept.size(); ++i)
                {
                    ASSERT_TRUE(is_clean(swept[i])) << "sample " << i << " = " << swept[i];
                    // Two sections of Q 100 make at most 1e4 of this input; a runaway heads for infinity.
                    ASSERT_LT(std::fabs(swept[i]), 1e6f) << "sample " << i;
                }
                // Two seconds hold 200 whole LFO cycles, so the sweep ends at its zero crossing
                // and holding 0 adds no jump of its own.
                rig.hold(lfo_cutoff_in, 0.0f);
                // The tone must lie where the type passes something: near the cutoff of 30 Hz for
                // most, away from it for the notch, and among the formants for the vowel types.
                rig.sine(type >= 4 ? 700.0 : (type == 2 ? 1000.0 : 30.0), 0.5);
                rig.run(44100 / 2);
                std::vector<float> after;
                rig.run(4410, &after);
                double energy = 0.0;
                for (float x : after)
                    energy += static_cast<double>(x) * x;
                // The input sine has a mean square of 0.125, so this bound catches a filter left
                // silent without judging its exact gain.
                EXPECT_GT(energy / static_cast<double>(after.size()), 1e-6);
            }
}

struct ModulatedCase
{
    int type;
    int response;
    RenderingFingerprint expected;
};

// The modulated path as the voice drives it: a note's envelope sweeping the cutoff down again and again, a
// slow wobble of the resonance, under a sawtooth. Held to what the filter rendered before its modulated path
// was made cheaper.
TEST(ZvMultimodeFilter, ModulatedPathsRenderAsBefore)
{
    // The numbers belong to exactly the settings, signals and length used below; changing any of
    // these calls for new ones.
    const ModulatedCase cases[] = {
        {0,
         0,
         {{0.624781835, 0.725095816, 0.839553188, 0.843223228, 0.65134927, 0.696026237, 0.726482035,
           0.732729604, 0.592057785, 0.64667155, 0.706260968, 0.773750991, 0.636308817, 0.729666882,
           0.841522615, 0.840659147},
          {-1.30085826f,  -0.189043522f, 0.185491607f,  0.559287965f, 0.884669363f, 0.90839678f,
           -0.983279288f, -0.20757401f,  0.0514621101f, 0.304049939f, 0.569774091f, 0.808662057f,
           -0.505134344f, -0.519129753f, -0.158443183f, 0.192472577f, 0.569194257f, 0.865100801f,
           -0.191429436f, -0.494458258f, 0.0848395079f, 0.470448881f, 0.901535332f, 0.976894915f}}},
        {0,
         1,
         {{0.676422799, 0.890506808, 1.12983508, 1.17891203, 0.814193266, 0.78046842, 0.774358523,
           0.742381282, 0.594372119, 0.645568259, 0.722225593, 0.869350794, 0.732668151, 0.909199302,
           1.13817837, 1.16452778},
          {-0.456676573f, -0.587379754f, -0.221232742f, 0.0766364262f, 0.712987065f, 1.361601f,
           0.575459838f,  -0.924284458f, -0.487190962f, -0.156742722f, 0.222106174f, 0.586184323f,
           -0.851882517f, -0.726717412f, -0.439107597f, -0.16381143f,  0.176377475f, 0.692998469f,
           -1.58157361f,  -1.48194671f,  -1.03605723f,  -0.608263731f, 0.130310938f, 1.06653619f}}},
        {1,
         0,
         {{0.281184734, 0.467706219, 0.639246032, 0.639988194, 0.393678975, 0.425054753, 0.496986385,
           0.508469586, 0.296067248, 0.349671204, 0.470824277, 0.553493682, 0.37004415, 0.474200053,
           0.641747507, 0.637197829},
          {-0.0754661262f, -0.0559650622f, -0.0551392175f, 0.00317334384f, -0.146442473f, -0.185894892f,
           -0.667513072f,  0.118809342f,   0.0796286315f,  0.108007386f,   0.0761146471f, 0.0541917048f,
           -0.227597624f,  0.142502874f,   0.127769992f,   0.143077418f,   0.0977059603f, -0.0102992896f,
           0.332321703f,   0.453996062f,   0.320308626f,   0.298488885f,   0.0894359052f, -0.119899169f}}},
        {3,
         1,
         {{0.33262606, 0.622579137, 0.902936306, 0.940625792, 0.508276716, 0.486117603, 0.501030798,
           0.477169622, 0.263145116, 0.307322732, 0.4432366, 0.596701225, 0.437762271, 0.645500282,
           0.911957852, 0.926997471},
          {-0.137795061f, 0.333307683f,  0.433429748f,   0.455000877f,   0.72311008f,   0.722801089f,
           1.12382698f,   0.0644943118f, 0.120807149f,   0.0802215785f,  0.0893412307f, 0.0770234019f,
           0.41506508f,   -0.052253522f, -0.0132802501f, 0.00475800969f, 0.0848808587f, 0.226438642f,
           -0.128899097f, -0.641112924f, -0.276632547f,  -0.121607065f,  0.334070444f,  0.661197364f}}},
        {4,
         0,
         {{1.09221516, 1.73002226, 1.7532184, 3.73484238, 2.73320546, 1.76633739, 1.94728678, 2.24971869,
           1.45357979, 1.52633866, 1.62951525, 2.15610542, 1.71891581, 2.04576206, 2.14144236, 2.91527155},
          {0.922248125f, -1.66208243f, -0.616157949f, 2.82490778f, 2.22641754f,  4.03655958f,
           -3.13602233f, -3.24213648f, 1.9287504f,    1.95700192f, 0.164960697f, 1.28002453f,
           -2.00715995f, -1.50656009f, -0.62940073f,  1.05476296f, 0.558049917f, -0.602313459f,
           -3.7222805f,  1.27762616f,  2.9420805f,    2.44405699f, 2.82521629f,  2.2666626f}}},
    };
    for (const ModulatedCase& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " resp " + std::to_string(c.response));
        FilterRig rig;
        configure(rig, c.type, c.response, 400.0f, 3.0f);
        rig.value(env_cutoff, 4.0f);
        rig.value(lfo_q, 0.5f);
        // Drops from 1 to 0.08 over 5000 samples and then starts again. At a depth of 4 the cutoff
        // falls from 6400 Hz to about 500 Hz and leaps back up, so the fades around a jump are
        // part of the rendering.
        rig.inputs[env_cutoff_in] = [](long n) { return static_cast<float>(std::exp(-(n % 5000) / 2000.0)); };
        // Together with a depth of 0.5 this moves the resonance half an octave either way, from 3
        // to between about 2.1 and 4.2.
        rig.inputs[lfo_q_in] = [](long n) { return static_cast<float>(std::sin(two_pi * 3.0 * n / rate)); };
        rig.inputs[audio] = [](long n) { return static_cast<float>(n % 200) / 100.0f - 1.0f; };
        std::vector<float> out;
        rig.run(20000, &out);
        expect_rendering("modulated", out, c.expected);
    }
}

// The filter written out as its per-sample definition, in double: a modulation sum every sample, a
// recomputation every 31, seven coefficient glides of 30 ticks (the last landing on the target), and each
// sample divided by the gliding a0. The sweep here never jumps, and the input fade opens over 110 samples.
class ExactSweptFilter
{
public:
    ExactSweptFilter(int type, int response, double cutoff_hz, double resonance)
        : type_(type), response_(response), omega_(2.0 * 3.1415927f * cutoff_hz / rate), resonance_(resonance)
    {
    }

    double process(double input, double cutoff_octaves)
    {
        // The counter starts at 0, so the first call recomputes, and so do samples 31, 62 and on.
        // A glide begun at sample 31 ticks after samples 31 to 60 and reaches its target for
        // sample 61, just before the next recomputation.
        if (--counter_ < 0)
        {
            recompute(cutoff_octaves);
            counter_ = 30;
        }
        // The tiny offset keeps the recursion from decaying towards zero, and is far too small to
        // matter in the comparison.
        const double x = fade_ * input + 1e-22;
        // Glides 0 to 2 are the feed-forward coefficients, 3 is a0, 4 and 5 are the feedback
        // coefficients and 6 is an overall gain that stays at 1.
        const double y = (g_[0].current * x + g_[1].current * x1_ + g_[2].current * x2_ -
                          g_[4].current * y1_ - g_[5].current * y2_) /
                             g_[3].current +
                         1e-22;
        double out = y;
        if (response_ == 1)
        {
            // The first section's output history doubles as the second one's input history, so y1_
            // and y2_ may be shifted only after this.
            const double z = (g_[0].current * g_[6].current * y + g_[1].current * y1_ + g_[2].current * y2_ -
                              g_[4].current * z1_ - g_[5].current * z2_) /
                                 g_[3].current +
                             1e-22;
            z2_ = z1_;
            z1_ = z;
            out = z;
        }
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        out *= g_[6].current;
        // Ticks after the sample has been computed, so a new target has no effect on the sample at
        // which it was set.
        for (Glide& glide : g_)
            glide.tick();
        // The first sample is multiplied by 0 and the 111th by 1. The last step assigns 1.0
        // outright, so rounding in the sum of 110 steps leaves no remainder.
        if (fade_steps_ > 0)
            fade_ = --fade_steps_ == 0 ? 1.0 : fade_ + 1.0 / 110.0;
        return out;
    }

private:
    struct Glide
    {
        double current = 0.0, target = 0.0, step = 0.0;
        int count = 0;
        // A new target starts from the current value, even in the middle of a glide. An unchanged
        // value sets no ticks at all.
        void to(double value)
        {
            target = value;
            count = value == current ? 0 : 30;
            step = (value - current) / 30.0;
        }
        void tick()
        {
            if (count > 0)
                current = --count == 0 ? target : current + step;
        }
    };

    // 2^x through the cubic the voice's exponential is defined by.
    static double exact_fastexp2(double x)
    {
        // Splits x into a whole part, applied exactly by ldexp, and a remainder in [0, 1) for the
        // cubic. For 1.5 the cubic gives about 1.41496 and the result is 2.8299, against a true
        // 2.8284. Using floor keeps the remainder positive for negative x too.
        const double whole = std::floor(x);
        const double t = (x - whole) * 0.6931471805599453;
        return std::ldexp(1.0 + t + t * t * (0.5 + 0.200064 * t), static_cast<int>(whole));
    }

    void recompute(double octaves)
    {
        const double q = response_ == 1 && (type_ == 0 || type_ == 3) ? std::sqrt(resonance_) : resonance_;
        // The lower bound corresponds to about 13 Hz at this rate. There is no upper bound: the
        // highest cutoff the cases reach is 2500 * 2^2.125, about 10900 Hz, which is below the
        // module's limit.
        const double w = std::max(exact_fastexp2(octaves) * omega_, 0.0018849556816844624);
        const double s = std::sin(w);
        const double k = std::cos(w);
        // Capping q at 100 keeps alpha, and with it the damping, from becoming vanishingly small.
        const double alpha = s / (2.0 * std::min(q, 100.0));
        const double b[4][3] = {{(1 - k) / 2, 1 - k, (1 - k) / 2},
                                {s / 2, 0, -s / 2},
                                {1, -2 * k, 1},
                                {(1 + k) / 2, -(1 + k), (1 + k) / 2}};
        const double next[7] = {b[type_][0], b[type_][1], b[type_][2], 1 + alpha, -2 * k, 1 - alpha, 1.0};
        for (int c = 0; c < 7; ++c)
        {
            g_[c].to(next[c]);
            // The first recomputation has no earlier coefficients to glide from, so it overwrites
            // the glide with one already at rest on its target.
            if (first_)
                g_[c] = Glide{next[c], next[c], 0.0, 0};
        }
        if (first_)
            fade_steps_ = 110;
        first_ = false;
    }

    int type_, response_;
    double omega_, resonance_;
    Glide g_[7];
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0, z1_ = 0, z2_ = 0;
    double fade_ = 0.0;
    int fade_steps_ = 0;
    int counter_ = 0;
    bool first_ = true;
};

struct ExactSweepCase
{
    int type;
    int response;
    double cutoff_hz;
    double resonance;
};

// An envelope-like sweep of two octaves up and down every 0.2 s and a keyboard offset under a sawtooth:
// what the module renders in blocks of 64 stays on the per-sample definition, from the fade-in on.
TEST(ZvMultimodeFilter, ASweptFilterFollowsThePerSampleDefinition)
{
    const ExactSweepCase cases[] = {
        {0, 1, 2000.0, 2.0}, {0, 0, 1500.0, 4.0}, {1, 0, 2500.0, 3.0},
        {3, 1, 1500.0, 1.5}, {2, 1, 2000.0, 0.7},
    };
    // Starts at 0 and peaks at 1 after 0.1 s, so at a depth of 2 it covers two octaves without any
    // sudden step.
    const auto sweep = [](long n)
    { return static_cast<float>(0.5 - 0.5 * std::cos(two_pi * 5.0 * n / rate)); };
    const auto saw = [](long n) { return static_cast<float>(n % 150) / 75.0f - 1.0f; };
    for (const ExactSweepCase& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " resp " + std::to_string(c.response));
        FilterRig rig;
        configure(rig, c.type, c.response, static_cast<float>(c.cutoff_hz), static_cast<float>(c.resonance));
        rig.value(env_cutoff, 2.0f);
        rig.value(kbd_cutoff, 0.5f);
        rig.inputs[env_cutoff_in] = sweep;
        rig.hold(kbd_cutoff_in, 0.25f);
        rig.inputs[audio] = saw;
        std::vector<float> out;
        // 30000 samples make 468 blocks of 64 and one of 48. As 64 is not a multiple of 31,
        // recomputations fall at shifting places within the blocks.
        rig.run(30000, &out);

        ExactSweptFilter exact(c.type, c.response, c.cutoff_hz, c.resonance);
        double worst = 0.0;
        double energy = 0.0;
        for (long n = 0; n < 30000; ++n)
        {
            // Depth times input summed over both modulations; the keyboard adds a constant 0.125
            // octaves.
            const double octaves = 2.0f * sweep(n) + 0.5f * 0.25f;
            const double expected = exact.process(saw(n), octaves);
            worst = std::max(worst, std::fabs(out[n] - expected));
            energy += expected * expected;
        }
        const double rms = std::sqrt(energy / 30000.0);
        // Makes sure there is a real signal to compare, as the bound below is relative to its RMS.
        ASSERT_GT(rms, 0.05);
        // Float rounding stays within a few 1e-4 of the RMS; a glide one tick early is off by 1e-3 or more.
        EXPECT_LT(worst, 1e-3 * rms);
    }
}

TEST(ZvMultimodeFilter, AnOverlongBlockStaysWithinTheHistories)
{
    FilterRig rig;
    // Replacing the vectors invalidates the pointers in the record's table, so they are set again
    // below before the call to process.
    rig.buffers.assign(8, std::vector<float>(40000, 0.5f));
    for (int port = 0; port < 8; ++port)
        rig.record->buffer_table[port] = {rig.buffers[port].data(), nullptr};
    // Called directly because run() would split the frames into blocks; here one call covers 40000
    // samples, far more than the longest block.
    rig.record->process(rig.record, 40000);
    EXPECT_TRUE(is_clean(rig.buffers[7][39999]));
}

TEST(ZvMultimodeFilter, RefusesALineWithoutAUsableSampleRate)
{
    // The rate is the first word of the line. Missing, zero, negative and not-a-number rates must
    // all give null instead of a record.
    EXPECT_EQ(create_zv_multimode_filter(nullptr), nullptr);
    EXPECT_EQ(create_zv_multimode_filter("0 64 f"), nullptr);
    EXPECT_EQ(create_zv_multimode_filter("nan 64 f"), nullptr);
    EXPECT_EQ(create_zv_multimode_filter("-44100 64 f"), nullptr);
    EXPECT_EQ(create_zv_multimode_filter("f"), nullptr);
}

std::string saved_text(t_module* record)
{
    std::ostringstream out;
    // The tab is the indentation put before each saved line, which is why the expected text begins
    // its lines with one.
    record->save(record, out, "\t");
    return out.str();
}

TEST(ZvMultimodeFilter, PatchTextListsTheNineteenParametersInOrder)
{
    FilterRig rig;
    // These are also the settings a rig starts with when a test skips configure(): a low-pass at
    // 1000 Hz with two sections. The switch comes first despite its high id, and the others follow
    // in id order from 2 to 19.
    EXPECT_EQ(saved_text(rig.record), "\t on_off 1\n\t cutoff 1000\n\t resonance 1\n\t kbd_cutoff 0\n"
                                      "\t kbd_cutoff_inv 0\n\t lfo_cutoff 0\n\t lfo_cutoff_inv 0\n"
                                      "\t env_cutoff 0\n\t env_cutoff_inv 0\n\t kbd_Q 0\n\t kbd_Q_inv 0\n"
                                      "\t lfo_Q 0\n\t lfo_Q_inv 0\n\t env_Q 0\n\t env_Q_inv 0\n\t type 0\n"
                                      "\t resp 1\n\t drive 0\n\t slave_mode 0\n");
}

TEST(ZvMultimodeFilter, PatchTextRoundTripsEverySetting)
{
    FilterRig source;
    // The settings differ from the defaults, so a value lost in saving or loading cannot pass
    // unnoticed.
    source.position(cutoff, 90);
    source.position(resonance, 33);
    source.value(kbd_cutoff, 1.25f);
    source.position(kbd_cutoff_inv, 1);
    source.value(env_cutoff, 9.0f);
    source.value(lfo_q, 0.75f);
    source.position(filter_type, 5);
    source.position(resp, 0);
    source.position(drive, 4);
    source.position(slave_mode, 1);
    source.position(zv_multimode_filter_on_off, 0);
    const std::string text = saved_text(source.record);

    FilterRig copy;
    // The saved text has no closing brace of its own, so one is added to end the block for load.
    std::istringstream in(text + "}\n");
    copy.record->load(copy.record, in);
    EXPECT_EQ(saved_text(copy.record), text);
    // Equal text proves only equal printed digits, so some settings are also read back through
    // get_parameter. The tolerance leaves room for rounding in the text.
    for (int id : {cutoff, resonance, filter_type, drive, zv_multimode_filter_on_off})
    {
        t_message a{};
        t_message b{};
        ASSERT_EQ(source.record->get_parameter(source.record, id, &a), 0);
        ASSERT_EQ(copy.record->get_parameter(copy.record, id, &b), 0);
        EXPECT_NEAR(a.value.real, b.value.real, 0.01f) << id;
    }
}

TEST(ZvMultimodeFilter, RegistersOnceInFiltersWithItsCreator)
{
    CTypeRepository registry;
    register_zv_multimode_filter_type(&registry);
    // The second registration must add nothing, which the count of one type in the category
    // checks.
    register_zv_multimode_filter_type(&registry);
    const QELCategoryUse* filters = registry.findCategory("Filters");
    ASSERT_NE(filters, nullptr);
    ASSERT_EQ(filters->getModuleTypeCount(), 1);
    const QELModuleTypeUse* type = registry.findModuleType("zv_multimode_filter");
    ASSERT_NE(type, nullptr);
    // Texts, ports and messages are in the registry's reviewed dump; here the entry and what it makes.
    t_module* record = type->create("44100 1024 vcf");
    ASSERT_NE(record, nullptr);
    // FilterRig relies on this layout: seven inputs in buffers 0 to 6 and the output in buffer 7.
    EXPECT_EQ(record->input_count, 7);
    EXPECT_EQ(record->output_count, 1);
    EXPECT_STREQ(record->type_name, "zv_multimode_filter");
    EXPECT_STREQ(record->name, "vcf");
    // No rig owns this record, so the test has to free it itself.
    module_free_tree(record);
}
} // namespace
