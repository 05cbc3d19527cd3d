#include "modules/analog_voice/zv_vco.h"

#include "modular/records/connection.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modular/records/signal_pool.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_voice/zv_vco_sinc.h"
#include "modules/analog_voice/zv_vco_state.h"
#include "rendering_fingerprint.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int pool_block = 1024;
constexpr float zv_vco_rate = 44100.0f;
constexpr float middle_c = 261.6256f;

// Keeps every report an exported oscillator makes.
class RecordingWriter : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override { reports.push_back(message); }
    std::vector<int> ids() const
    {
        std::vector<int> result;
        for (const t_message& report : reports)
            result.push_back(report.parameter_id);
        return result;
    }
    std::vector<t_message> reports;
};

// An oscillator fed from a source record whose four outputs drive its gate, FM1, FM2 and PWM inputs.
class VcoTest : public ::testing::Test
{
protected:
    void SetUp() override { build("44100 1024 osc"); }
    void TearDown() override { release(); }

    void build(const char* line)
    {
        root = new_container_module("0 0 root");
        pool = signal_pool_new(pool_block);
        source = static_cast<t_module*>(calloc(1, sizeof(t_module)));
        module_init(source, 0, 4);
        module_append_child(root, source);
        vco = create_zv_vco(line);
        ASSERT_NE(vco, nullptr);
        module_append_child(root, vco);
        for (int port = 1; port <= 4; ++port)
            module_connect(source, port, vco, port);
        module_tree_build_buffer_tables(pool, root);
    }

    void release()
    {
        module_free_tree(root);
        signal_pool_free(pool);
    }

    t_zv_vco* state() const { return zv_vco_of(vco); }

    void send(int id, float value, int kind = message_int)
    {
        t_message message{};
        message.kind = kind;
        message.parameter_id = id;
        if (kind == message_int)
            message.value.integer = static_cast<int>(value);
        else
            message.value.real = value;
        vco->set_parameter(vco, &message);
    }

    t_message ask(int id) const
    {
        t_message answer{};
        EXPECT_EQ(vco->get_parameter(vco, id, &answer), 0);
        return answer;
    }

    int ask_int(int id) const { return ask(id).value.integer; }

    void hold_inputs(float gate, float fm1, float fm2, float pwm)
    {
        const float levels[4] = {gate, fm1, fm2, pwm};
        for (int port = 1; port <= 4; ++port)
            std::fill_n(module_get_output_buffer(source, port), pool_block, levels[port - 1]);
    }

    // Runs `frames` samples in blocks of `block` and keeps the output.
    std::vector<float> run(int frames, int block = 256)
    {
        std::vector<float> heard;
        for (int done = 0; done < frames; done += block)
        {
            const int now = std::min(block, frames - done);
            vco->process(vco, now);
            const float* out = module_get_output_buffer(vco, 1);
            heard.insert(heard.end(), out, out + now);
        }
        return heard;
    }

    std::string save() const
    {
        std::ostringstream out;
        vco->save(vco, out, "  ");
        return out.str();
    }

    void load(const std::string& body)
    {
        std::istringstream in(body + "}\n");
        vco->load(vco, in);
    }

    t_module* root = nullptr;
    SignalBufferPool* pool = nullptr;
    t_module* source = nullptr;
    t_module* vco = nullptr;
};

// Upward crossings of the signal's mean, interpolated between samples; cycles per second.
float measure_frequency(const std::vector<float>& samples)
{
    double mean = 0.0;
    for (float x : samples)
        mean += x;
    mean /= static_cast<double>(samples.size());
    std::vector<double> crossings;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < mean && samples[i] >= mean)
            crossings.push_back(static_cast<double>(i - 1) +
                                (mean - samples[i - 1]) / (samples[i] - samples[i - 1]));
    if (crossings.size() < 2)
        return 0.0f;
    return static_cast<float>((crossings.size() - 1) / (crossings.back() - crossings.front()) * zv_vco_rate);
}

// How well the signal, with its mean removed, matches itself `lag` samples later (1 = perfectly).
double match_at(const std::vector<float>& samples, int lag)
{
    double mean = 0.0;
    for (float x : samples)
        mean += x;
    mean /= static_cast<double>(samples.size());
    double product = 0.0, energy_a = 0.0, energy_b = 0.0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < samples.size(); ++i)
    {
        const double a = samples[i] - mean;
        const double b = samples[i + lag] - mean;
        product += a * b;
        energy_a += a * a;
        energy_b += b * b;
    }
    return product / std::sqrt(energy_a * energy_b + 1e-30);
}

// The lag in [shortest, longest] at which the signal best matches itself.
int best_lag(const std::vector<float>& samples, int shortest, int longest)
{
    int best = shortest;
    for (int lag = shortest; lag <= longest; ++lag)
        if (match_at(samples, lag) > match_at(samples, best))
            best = lag;
    return best;
}

// Share of the samples above the midpoint of the signal's range.
float duty_cycle(const std::vector<float>& samples)
{
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    const float middle = (*low + *high) / 2.0f;
    const auto above = std::count_if(samples.begin(), samples.end(), [&](float x) { return x > middle; });
    return static_cast<float>(above) / static_cast<float>(samples.size());
}

std::vector<float> tail(const std::vector<float>& samples, size_t count)
{
    return std::vector<float>(samples.end() - static_cast<long>(count), samples.end());
}

// The share of the energy between `low` and `high` that lies away from the harmonics of f0, in dB. The
// samples (a power of two of them) are windowed with a four-term Blackman-Harris window, whose leakage stays
// below -92 dB outside four bins either side of each line; a bin counts as harmonic within six bins of a
// multiple of f0.
double non_harmonic_db(const std::vector<float>& samples, double sample_rate, double f0, double low,
                       double high)
{
    const size_t n = samples.size();
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n);
        const double window =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        spectrum[i] = window * samples[i];
    }
    fft(spectrum);
    const double bin_width = sample_rate / static_cast<double>(n);
    double total = 0.0;
    double away = 0.0;
    for (size_t bin = 0; bin <= n / 2 && static_cast<double>(bin) * bin_width < high; ++bin)
    {
        if (static_cast<double>(bin) * bin_width < low)
            continue;
        const double power = std::norm(spectrum[bin]);
        const double harmonic = std::round(static_cast<double>(bin) * bin_width / f0);
        total += power;
        if (std::fabs(static_cast<double>(bin) * bin_width - harmonic * f0) > 6.0 * bin_width)
            away += power;
    }
    return 10.0 * std::log10(away / total + 1e-30);
}

bool zv_vco_is_clean(float x)
{
    return std::isfinite(x) && (x == 0.0f || std::fabs(x) >= FLT_MIN);
}

// The oscillator's own power of two: 2^n (1 + t + t^2 (0.5 + 0.200064 t)) with n = floor(x) and
// t = (x - n) ln 2, in float as the oscillator computes it.
float polynomial_exp2(float x)
{
    const float n = std::floor(x);
    const float t = (x - n) * 0.6931471805599453f;
    return std::ldexp(1.0f + t + t * t * (0.5f + 0.200064f * t), static_cast<int>(n));
}

// The period of the tuned note in samples: 2^(log2(rate) - octaves - 8.03136), log2(rate) taken as
// ln(rate) x 1.4426950408889634.
float tuned_period(float sample_rate, float octaves)
{
    const float log2_rate = static_cast<float>(std::log(sample_rate) * 1.4426950408889634);
    return polynomial_exp2(log2_rate - octaves - 8.03136f);
}

struct PeriodCase
{
    const char* what;
    std::vector<std::pair<int, int>> messages; // (id, MIDI value)
    float fm1;
    float fm2;
    float tuning;     // octaves from octave, semitone and fine controls
    float modulation; // octaves from the inputs
};

// 0 V plays middle C at zero tuning; every tuning control and both inputs move it by the octaves given.
const PeriodCase period_cases[] = {
    {"zero tuning", {}, 0.0f, 0.0f, 0.0f, 0.0f},
    {"fm1 depth 1 at +1 V", {{5, 64}}, 1.0f, 0.0f, 0.0f, 1.0f},
    {"fm1 depth 1 at -1 V", {{5, 64}}, -1.0f, 0.0f, 0.0f, -1.0f},
    {"fm1 depth 1 at a fifth", {{5, 64}}, 7.0f / 12.0f, 0.0f, 0.0f, 7.0f / 12.0f},
    {"fm1 without depth", {}, 1.0f, 0.0f, 0.0f, 0.0f},
    {"octave up", {{1, 4}}, 0.0f, 0.0f, 1.0f, 0.0f},
    {"octave three down", {{1, 0}}, 0.0f, 0.0f, -3.0f, 0.0f},
    {"octave clamped at six", {{1, 100}}, 0.0f, 0.0f, 3.0f, 0.0f},
    {"semitones up an octave", {{2, 24}}, 0.0f, 0.0f, 12.0f * 0.083333336f, 0.0f},
    {"semitones down five", {{2, 7}}, 0.0f, 0.0f, -5.0f * 0.083333336f, 0.0f},
    {"fine top", {{3, 127}}, 0.0f, 0.0f, 0.25f * (63.0f / 64.0f) * (63.0f / 64.0f), 0.0f},
    {"fine bottom", {{3, 0}}, 0.0f, 0.0f, -0.25f, 0.0f},
    {"fm2 depth 1 at +1 V", {{6, 64}}, 0.0f, 1.0f, 0.0f, 1.0f},
    {"fm2 inverted", {{6, 64}, {14, 1}}, 0.0f, 1.0f, 0.0f, -1.0f},
};

TEST_F(VcoTest, ThePeriodFollowsTuningAndModulation)
{
    for (const PeriodCase& c : period_cases)
    {
        SCOPED_TRACE(c.what);
        release();
        build("44100 1024 osc");
        send(4, 1); // sawtooth: its period is bounded only at 4 samples
        for (const auto& [id, value] : c.messages)
            send(id, static_cast<float>(value));
        hold_inputs(0.0f, c.fm1, c.fm2, 0.0f);
        run(100 * 41 + 200);
        const float expected = tuned_period(zv_vco_rate, c.tuning) / polynomial_exp2(c.modulation);
        EXPECT_NEAR(state()->period.current / expected, 1.0f, 1e-6f);
    }
}

struct BandCase
{
    const char* what;
    int wave;
    int sync;
    double top;   // Hz: the band measured runs from 20 Hz up to here
    double bound; // dB
};

// Sawtooth and pulse keep whatever is not a harmonic 55 dB down across the audible band at fundamentals
// of 1, 4 and 8 kHz, at either common rate. The band ends below the top octave's last few kHz, where the
// impulse's window reaches past the Nyquist frequency by design, and starts above the leaky integrator's
// slow drift. Hard sync only approximates its resets' impulses, and is held to its own bound below 18 kHz.
const BandCase band_cases[] = {
    {"sawtooth", 1, 0, 20000.0, -55.0},
    {"pulse", 2, 0, 20000.0, -55.0},
    {"synced sawtooth", 1, 1, 18000.0, -50.0},
    {"synced pulse", 2, 1, 18000.0, -50.0},
};

TEST_F(VcoTest, SawtoothAndPulseKeepAliasesOutOfTheAudibleBand)
{
    for (const BandCase& c : band_cases)
        for (const char* line : {"44100 1024 osc", "48000 1024 osc"})
            for (double frequency : {1000.0, 4000.0, 8000.0})
            {
                const float sample_rate = line[0] == '4' && line[1] == '4' ? 44100.0f : 48000.0f;
                SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(frequency) + " Hz, " + line);
                release();
                build(line);
                send(13, static_cast<float>(c.sync));
                send(4, static_cast<float>(c.wave));
                send(5, 64);  // one octave per volt
                send(7, 127); // a square
                send(18, 39); // a slave about 2.5 times the master
                hold_inputs(0.0f, static_cast<float>(std::log2(frequency / middle_c)), 0.0f, 0.0f);
                run(static_cast<int>(sample_rate / 2));
                const std::vector<float> heard = run(32768);
                // Synchronised, the waveform repeats with the master.
                const t_smooth_var& period = c.sync ? state()->master_period : state()->period;
                ASSERT_EQ(period.stepsLeft, 0);
                const double f0 = sample_rate / period.current;
                EXPECT_LT(non_harmonic_db(heard, sample_rate, f0, 20.0, c.top), c.bound);
            }
}

// Between its resets the sawtooth's integrator follows y[n+1] = leak * y[n] + 1/P, so its per-sample rise
// shrinks by leak^k over k samples: 0.9995 for the plain sawtooth, 0.999995 for the synchronised one.
TEST_F(VcoTest, EachSawtoothRampBendsByItsOwnLeak)
{
    struct LeakCase
    {
        const char* what;
        int sync;
        double leak;
    };
    const LeakCase leak_cases[] = {{"sawtooth", 0, 0.9995}, {"synced sawtooth", 1, 0.999995}};
    constexpr int span = 400;
    for (const LeakCase& c : leak_cases)
    {
        SCOPED_TRACE(c.what);
        release();
        build("44100 1024 osc");
        send(13, static_cast<float>(c.sync));
        send(4, 1);
        send(5, 64);  // one octave per volt
        send(18, 39); // a slave about 2.5 times the master
        hold_inputs(0.0f, -5.0f, 0.0f, 0.0f); // about 8 Hz: ramps of thousands of samples
        run(44100);
        const std::vector<float> heard = run(4 * 44100);
        // A reset is a fall within a few samples; the rise is about 1/P per sample.
        std::vector<size_t> resets;
        for (size_t n = 1; n < heard.size(); ++n)
            if (heard[n] - heard[n - 1] < -0.01f && (resets.empty() || n - resets.back() > 64))
                resets.push_back(n);
        int ramps = 0;
        for (size_t r = 0; r + 1 < resets.size(); ++r)
        {
            const size_t start = resets[r] + 40;
            if (start + span + 41 >= resets[r + 1])
                continue;
            const double early = double(heard[start + 1]) - double(heard[start]);
            const double late = double(heard[start + span + 1]) - double(heard[start + span]);
            EXPECT_NEAR(late / early, std::pow(c.leak, span), 0.01) << "ramp at " << start;
            ++ramps;
        }
        EXPECT_GE(ramps, 4);
    }
}

TEST_F(VcoTest, AFreshOscillatorStartsAtTheTunedPeriod)
{
    EXPECT_NEAR(state()->base_period.current / tuned_period(zv_vco_rate, 0.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(state()->base_period.current, 168.56f, 0.1f);
    EXPECT_EQ(state()->period.current, state()->base_period.current);
    EXPECT_NEAR(state()->master_period.current, 168.56f, 0.1f);
    EXPECT_NEAR(state()->pulse_samples.current, 0.2f * state()->period.current, 1e-4f);
}

TEST_F(VcoTest, EveryWaveformPlaysMiddleCAtZeroVolts)
{
    for (int wave : {0, 1, 2, 4})
    {
        SCOPED_TRACE(wave);
        release();
        build("44100 1024 osc");
        send(4, static_cast<float>(wave));
        send(7, 127); // a square, so both half cycles are long
        hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
        const std::vector<float> heard = run(3 * 44100);
        const float expected = zv_vco_rate / tuned_period(zv_vco_rate, 0.0f);
        EXPECT_NEAR(measure_frequency(tail(heard, 2 * 44100)), expected, expected * 1e-5f);
    }
}

// The sawtooth rises and drops by one, the pulse jumps by one (each with the ringing of its band limit),
// the sine peaks at 0.7.
TEST_F(VcoTest, WaveformsHaveTheirShapesAndLevels)
{
    struct Case
    {
        int wave;
        float low_swing;
        float high_swing;
        float rising_share;
    } cases[] = {{0, 1.39f, 1.41f, 0.45f}, {1, 1.0f, 1.35f, 0.9f}, {2, 1.0f, 1.35f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wave);
        release();
        build("44100 1024 osc");
        send(4, static_cast<float>(c.wave));
        send(7, 127);
        hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
        const std::vector<float> heard = tail(run(20000), 4096);
        const auto [low, high] = std::minmax_element(heard.begin(), heard.end());
        EXPECT_GE(*high - *low, c.low_swing);
        EXPECT_LE(*high - *low, c.high_swing);
        int rising = 0;
        for (size_t i = 1; i < heard.size(); ++i)
            rising += heard[i] > heard[i - 1];
        EXPECT_GE(static_cast<float>(rising) / static_cast<float>(heard.size()), c.rising_share);
    }
}

TEST_F(VcoTest, TheKeyboardPitchPlaysInTuneAtDepthSixtyFour)
{
    send(4, 0);
    send(5, 64);
    hold_inputs(0.0f, 1.0f, 0.0f, 0.0f);
    const std::vector<float> heard = run(2 * 44100);
    const float expected = zv_vco_rate / (tuned_period(zv_vco_rate, 0.0f) / polynomial_exp2(1.0f));
    EXPECT_NEAR(measure_frequency(tail(heard, 44100)), expected, expected * 1e-5f);
}

TEST_F(VcoTest, ASampleRateChangeRetunes)
{
    vco->set_sampling_rate(vco, 48000);
    EXPECT_NEAR(state()->base_period.current / tuned_period(48000.0f, 0.0f), 1.0f, 1e-6f);
    send(4, 1);
    hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
    run(200);
    EXPECT_NEAR(state()->period.current / tuned_period(48000.0f, 0.0f), 1.0f, 1e-6f);
}

TEST_F(VcoTest, ResetSnapsThePeriodsToTheTuning)
{
    send(1, 5);
    vco->reset(vco);
    EXPECT_NEAR(state()->base_period.current / tuned_period(zv_vco_rate, 2.0f), 1.0f, 1e-6f);
    EXPECT_EQ(state()->period.current, state()->base_period.current);
    EXPECT_EQ(state()->base_period.stepsLeft, 0);
}

// Whatever an oscillator played before (a gate, modulation, blocks of any length), after a reset it plays
// as a fresh one of the same settings, sample for sample: the reset leaves nothing of what sounded before.
TEST_F(VcoTest, AfterAResetItPlaysAsAFreshOscillator)
{
    struct Case
    {
        int wave;
        int sync;
    } cases[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {4, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("wave " + std::to_string(c.wave) + ", sync " + std::to_string(c.sync));
        const auto configure = [&]
        {
            send(4, static_cast<float>(c.wave));
            send(13, static_cast<float>(c.sync));
            send(5, 64);
        };
        release();
        build("44100 1024 osc");
        configure();
        hold_inputs(1.0f, 0.25f, 0.0f, 0.0f);
        const std::vector<float> expected = run(3000, 64);
        release();
        build("44100 1024 osc");
        configure();
        hold_inputs(1.0f, 0.7f, 0.3f, 0.4f);
        run(1237, 97);
        hold_inputs(0.0f, -0.4f, 0.0f, 0.0f);
        run(301, 43);
        vco->reset(vco);
        hold_inputs(1.0f, 0.25f, 0.0f, 0.0f);
        const std::vector<float> heard = run(3000, 64);
        size_t first = 0;
        while (first < heard.size() && heard[first] == expected[first])
            ++first;
        EXPECT_EQ(first, heard.size()) << "the first sample that differs";
    }
}

TEST_F(VcoTest, HardSyncKeepsTheMastersPitchWhateverTheRatio)
{
    for (int wave : {1, 2})
    {
        SCOPED_TRACE(wave);
        release();
        build("44100 1024 osc");
        send(13, 1);
        send(4, static_cast<float>(wave));
        send(18, 39); // ratio 20^(39/127), about 2.5
        hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
        const std::vector<float> heard = run(44100);
        EXPECT_NEAR(state()->sync_ratio.current, 2.509f, 0.01f);
        EXPECT_NEAR(state()->period.current, state()->master_period.current / 2.509f, 0.1f);
        const int lag = best_lag(tail(heard, 4096), 20, 250);
        EXPECT_NEAR(lag, zv_vco_rate / middle_c, 1.5f);
    }
}

TEST_F(VcoTest, TheSlaveNeverRunsSlowerThanItsMaster)
{
    send(13, 1);
    send(4, 2);
    send(6, 64);
    hold_inputs(0.0f, 0.0f, -2.0f, 0.0f); // FM2 pulls the slave two octaves down
    run(2000);
    EXPECT_EQ(state()->period.current, state()->master_period.current);
}

struct DutyCase
{
    int width;
    int pwm_depth;
    int pwm_invert;
    float pwm_input;
    float duty;
};

// Width (v + 10)/274 of the period, widened or narrowed by 0.8 x depth x input.
const DutyCase duty_cases[] = {
    {127, 0, 0, 0.0f, 0.5f},
    {54, 0, 0, 0.0f, 64.0f / 274.0f},
    {54, 127, 0, 0.5f, 1.4f * 64.0f / 274.0f},
    {54, 127, 1, 0.5f, 0.6f * 64.0f / 274.0f},
    {54, 127, 0, -0.5f, 0.6f * 64.0f / 274.0f},
    {127, 127, 0, 2.0f, 1.0f - 2.0f / 168.6f}, // limited two samples inside the period
};

TEST_F(VcoTest, PulseWidthAndItsModulationSetTheDutyCycle)
{
    for (const DutyCase& c : duty_cases)
    {
        SCOPED_TRACE(c.width * 1000 + c.pwm_depth * 10 + c.pwm_invert);
        release();
        build("44100 1024 osc");
        send(4, 2);
        send(7, static_cast<float>(c.width));
        send(8, static_cast<float>(c.pwm_depth));
        send(15, static_cast<float>(c.pwm_invert));
        hold_inputs(0.0f, 0.0f, 0.0f, c.pwm_input);
        const std::vector<float> heard = run(110 * 41 + 16860);
        EXPECT_NEAR(duty_cycle(tail(heard, 16860)), c.duty, 0.01f);
    }
}

TEST_F(VcoTest, TheSubOctaveHalvesTheRepetitionRate)
{
    for (int wave : {0, 1, 2})
    {
        SCOPED_TRACE(wave);
        release();
        build("44100 1024 osc");
        send(4, static_cast<float>(wave));
        hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
        const std::vector<float> plain = tail(run(16384), 8192);
        EXPECT_GT(match_at(plain, 169), 0.95);
        send(17, 127);
        const std::vector<float> with_sub = tail(run(16384), 8192);
        EXPECT_GT(match_at(with_sub, 337), 0.95);
        EXPECT_LT(match_at(with_sub, 169), 0.5);
    }
}

TEST_F(VcoTest, ASubAmountAtItsFloorAddsNothing)
{
    send(4, 2);
    send(17, 0);
    EXPECT_EQ(state()->converters->sub_amount.value(), 0.01f);
    for (const t_vco_impulse& slot : state()->ring.slots)
        EXPECT_EQ(slot.height, slot.base_height);
    send(17, 127);
    EXPECT_NEAR(state()->ring.slots[0].height, 2.0f, 1e-6f);
    EXPECT_NEAR(state()->ring.slots[2].height, 0.0f, 1e-6f);
    EXPECT_EQ(state()->ring.slots[1].height, -1.0f);
}

TEST_F(VcoTest, TheSubAndTheSyncRatioShareOneControl)
{
    send(12, 64);
    EXPECT_EQ(ask_int(17), 64);
    EXPECT_EQ(ask_int(18), 64);
    send(17, 10);
    EXPECT_EQ(ask_int(17), 10);
    EXPECT_EQ(ask_int(18), 64);
    send(18, 90);
    EXPECT_EQ(ask_int(17), 10);
    EXPECT_EQ(ask_int(18), 90);
    EXPECT_EQ(ask_int(12), 10);
}

// The envelope's offset in octaves as the next control tick sees it.
float envelope_octaves(const t_zv_vco* vco)
{
    return std::log2(vco->base_period.current / vco->period.target);
}

TEST_F(VcoTest, TheGateStartsAPitchEnvelopeThatReturnsToTheNote)
{
    send(4, 1);
    send(22, 1.0f, message_direct_value);
    send(11, 64); // about 0.325 s
    const int ticks = static_cast<int>(state()->converters->pitch_env_time.value() * zv_vco_rate * 0.025f);
    EXPECT_EQ(ticks, 358);
    hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
    run(500);
    EXPECT_NEAR(envelope_octaves(state()), 0.0f, 1e-3f);
    hold_inputs(1.0f, 0.0f, 0.0f, 0.0f);
    run(41);
    EXPECT_NEAR(envelope_octaves(state()), 1.0f, 0.01f);
    EXPECT_EQ(state()->env_count, ticks - 1);
    run((ticks / 2 - 1) * 41);
    EXPECT_NEAR(envelope_octaves(state()), 0.5f, 0.01f);
    run(ticks * 41);
    EXPECT_NEAR(envelope_octaves(state()), 0.0f, 1e-3f);
    EXPECT_EQ(state()->env_count, 0);
}

TEST_F(VcoTest, TheEnvelopeSignAndItsAbsenceAreHonoured)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> messages;
        std::string patch;
        float octaves;
    } cases[] = {
        {"inverted", {{10, 127}, {16, 1}}, "", -6.0f},
        {"amount at zero is off", {{10, 0}}, "", 0.0f},
        {"too short to count", {{10, 127}}, "pitch_env_time 0.0001\npitch_env_amount 6\n", 0.0f},
        {"negative time from a patch", {}, "pitch_env_time -5\npitch_env_amount 2\n", 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        release();
        build("44100 1024 osc");
        send(4, 1);
        for (const auto& [id, value] : c.messages)
            send(id, static_cast<float>(value));
        if (!c.patch.empty())
            load(c.patch + "wave_type 1\n");
        hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
        run(200);
        hold_inputs(1.0f, 0.0f, 0.0f, 0.0f);
        run(41);
        EXPECT_NEAR(envelope_octaves(state()), c.octaves, 0.05f);
    }
}

TEST_F(VcoTest, DirectIdsTakeOnlyDirectMessages)
{
    for (int kind : {message_int, message_float})
        for (int id = 19; id <= 22; ++id)
            send(id, 3.0f, kind);
    EXPECT_EQ(state()->fm1_depth, 0.0f);
    EXPECT_EQ(state()->fm2_depth, 0.0f);
    EXPECT_EQ(state()->pwm_depth, 0.0f);
    EXPECT_FALSE(state()->env_enabled);

    send(19, 1.5f, message_direct_value);
    send(20, -0.5f, message_direct_value);
    send(21, -0.25f, message_direct_value);
    send(22, -2.0f, message_direct_value);
    EXPECT_EQ(ask(19).kind, message_direct_value);
    EXPECT_EQ(ask(19).value.real, 1.5f);
    EXPECT_EQ(ask(20).value.real, -0.5f);
    EXPECT_EQ(ask(21).value.real, -0.25f);
    EXPECT_EQ(ask(22).value.real, -2.0f);
    EXPECT_EQ(ask_int(14), 1);
    EXPECT_EQ(ask_int(15), 1);
    EXPECT_EQ(ask_int(16), 1);
}

TEST_F(VcoTest, MessagesAnswerWithTheValuesTheyWereSent)
{
    const std::pair<int, int> sent[] = {{1, 5}, {2, 19}, {3, 0},   {3, 40}, {3, 64}, {3, 100},  {3, 127},
                                        {4, 1}, {5, 64}, {5, 127}, {6, 33}, {7, 0},  {7, 54},   {7, 127},
                                        {8, 0}, {8, 90}, {10, 77}, {11, 5}, {13, 1}, {65535, 0}};
    for (const auto& [id, value] : sent)
    {
        SCOPED_TRACE(id * 1000 + value);
        send(id, static_cast<float>(value));
        EXPECT_EQ(ask(id).kind, message_int);
        EXPECT_EQ(ask_int(id), value);
    }
    EXPECT_EQ(ask_int(9),
              static_cast<int>(std::exp2(2.0f + 0.25f * (63.0f / 64.0f) * (63.0f / 64.0f) + 7.0f / 12.0f)));
    EXPECT_EQ(ask_int(4711), 0);
}

TEST_F(VcoTest, WaveTypesBeyondFourLeaveTheGeneratorAlone)
{
    send(4, 1);
    hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
    run(300);
    const auto process = vco->process;
    const float phase = state()->saw_phase;
    send(4, 5);
    EXPECT_EQ(vco->process, process);
    EXPECT_EQ(state()->saw_phase, phase);
    EXPECT_EQ(ask_int(4), 5);

    send(4, 2);
    run(300);
    const int current = state()->ring.current;
    const float integrator = state()->integrator;
    send(4, 4);
    EXPECT_EQ(vco->process, process_vco_synced_pulse);
    EXPECT_EQ(state()->ring.current, current);
    EXPECT_EQ(state()->integrator, integrator);
}

TEST_F(VcoTest, AnOscillatorThatIsOffClearsItsOutputOnceAndWaits)
{
    hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
    run(256);
    send(65535, 0);
    float* out = module_get_output_buffer(vco, 1);
    std::fill_n(out, pool_block, 5.0f);
    vco->process(vco, 256);
    EXPECT_TRUE(std::all_of(out, out + 256, [](float x) { return x == 0.0f; }));
    std::fill_n(out, 256, 5.0f);
    vco->process(vco, 256);
    EXPECT_EQ(out[0], 5.0f);
    vco->process(vco, 512); // a longer block is cleared again
    EXPECT_TRUE(std::all_of(out, out + 512, [](float x) { return x == 0.0f; }));
    send(65535, 1);
    vco->process(vco, 256);
    EXPECT_TRUE(std::any_of(out, out + 256, [](float x) { return x != 0.0f; }));
}

TEST_F(VcoTest, NoiseStaysWithinItsRange)
{
    send(4, 3);
    const std::vector<float> heard = run(8192);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float x) { return x >= -0.9f && x <= 0.9f; }));
    const auto [low, high] = std::minmax_element(heard.begin(), heard.end());
    EXPECT_LT(*low, -0.8f);
    EXPECT_GT(*high, 0.8f);
}

const char* const fresh_patch = "   on_off                1\n"
                                "   semitones             0\n"
                                "   fine                  0\n"
                                "   octave                0\n"
                                "   wave_type             2\n"
                                "   freq_mod1             0\n"
                                "   freq_mod2             0\n"
                                "   pulse_width           0.2\n"
                                "   pulse_width_mod       0\n"
                                "   sub_amount            0.01\n"
                                "   pitch_env_amount      0.01\n"
                                "   pitch_env_time        0.3\n"
                                "   sync_on               0\n"
                                "   freq_mod2_inv         0\n"
                                "   pulse_width_mod_inv   0\n"
                                "   pitch_env_amount_inv  0\n";

TEST_F(VcoTest, AFreshOscillatorSavesSixteenPaddedLines)
{
    EXPECT_EQ(save(), fresh_patch);
}

TEST_F(VcoTest, PatchTextRoundTrips)
{
    const std::pair<int, int> sent[] = {{1, 4},  {2, 17}, {3, 90}, {4, 1},   {5, 64},
                                        {6, 20}, {7, 80}, {8, 50}, {10, 90}, {11, 30},
                                        {13, 1}, {14, 1}, {15, 1}, {16, 1},  {17, 70}};
    for (const auto& [id, value] : sent)
        send(id, static_cast<float>(value));
    const std::string text = save();
    std::vector<int> answers;
    for (int id = 1; id <= 17; ++id)
        answers.push_back(ask_int(id));

    release();
    build("44100 1024 copy");
    load(text);
    EXPECT_EQ(save(), text);
    for (int id = 1; id <= 17; ++id)
    {
        SCOPED_TRACE(id);
        if (id != 12 && id != 17)
        {
            EXPECT_EQ(ask_int(id), answers[id - 1]);
        }
    }
    EXPECT_EQ(ask_int(17), 70);
    EXPECT_EQ(ask_int(18), 70); // the ratio follows the loaded sub amount
    EXPECT_TRUE(state()->env_enabled);
    EXPECT_NE(vco->process, process_vco_synced_pulse); // a synchronised sawtooth
}

TEST_F(VcoTest, LoadingSkipsUnknownNamesAndReadsLeadingNumbers)
{
    load("mystery 12\noctave 2.9\nfine 0.125abc\nwave_type x\nsemitones\n");
    EXPECT_EQ(state()->octave, 2);
    EXPECT_EQ(state()->fine, 0.125f);
    EXPECT_EQ(state()->wave_type, 0);
    EXPECT_EQ(state()->semitones, 0);
}

TEST_F(VcoTest, ExportedOscillatorsReportRetuningAndLoads)
{
    RecordingWriter writer;
    module_set_exported(vco, 1);
    vco->sink = &writer;
    send(2, 14);
    EXPECT_EQ(writer.ids(), std::vector<int>({9}));
    writer.reports.clear();
    load("octave 1\n");
    EXPECT_EQ(writer.ids(), std::vector<int>({65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11, 13, 14, 15, 16}));
    EXPECT_EQ(writer.reports[1].value.integer, 4);
    vco->sink = nullptr;
}

struct ExtremeCase
{
    int wave;
    int sync;
    float fm1;
    float fm2;
    float pwm;
};

TEST_F(VcoTest, OutputsStayFiniteAndNormalAtAnyBlockSize)
{
    const ExtremeCase cases[] = {
        {0, 0, 40.0f, 0.0f, 0.0f},  {0, 0, -40.0f, 0.0f, 0.0f}, {1, 0, 40.0f, 0.0f, 0.0f},
        {1, 0, -40.0f, 9.0f, 0.0f}, {2, 0, 40.0f, 0.0f, 5.0f},  {2, 0, -40.0f, 0.0f, -5.0f},
        {2, 1, 40.0f, 9.0f, 5.0f},  {1, 1, 40.0f, -9.0f, 0.0f}, {4, 0, 12.0f, 12.0f, 3.0f},
        {2, 1, 1.0f, -40.0f, 1.0f}, {1, 1, 1.0f, 40.0f, 0.0f},
    };
    for (const ExtremeCase& c : cases)
        for (int block : {1, 7, 64, 1024})
        {
            SCOPED_TRACE(c.wave * 100 + c.sync * 10 + block);
            release();
            build("44100 1024 osc");
            send(13, static_cast<float>(c.sync));
            send(4, static_cast<float>(c.wave));
            send(5, 127);
            send(6, 127);
            send(8, 127);
            send(12, 127);
            send(2, 1000000);
            send(22, 40.0f, message_direct_value);
            hold_inputs(1.0f, c.fm1, c.fm2, c.pwm);
            const std::vector<float> heard = run(6000, block);
            EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), zv_vco_is_clean));
        }
}

struct RenderCase
{
    int wave;
    int sync;
    RenderingFingerprint expected;
};

// Each edge-built waveform under a vibrato on the first modulation input and a slow sweep on the second,
// with the sub (or the sync ratio) halfway: held to what the oscillator rendered before its inner loop was
// made cheaper.
TEST_F(VcoTest, ModulatedWaveformsRenderAsBefore)
{
    const RenderCase cases[] = {
        {1,
         0,
         {{0.292361583, 0.296181137, 0.291125429, 0.287863937, 0.293113544, 0.296861115, 0.302299456,
           0.285176487, 0.292749405, 0.300477649, 0.284927088, 0.294561171, 0.288627886, 0.301736004,
           0.289825581, 0.297546355},
          {0.030435605f,  0.155757546f,   0.358350337f, -0.295219004f, -0.0581197254f, 0.128411427f,
           0.254848242f,  0.337816298f,   0.413507611f, 0.57384342f,   -0.371934384f,  -0.0640000626f,
           0.337056875f,  -0.0786917359f, 0.419032186f, -0.196538061f, 0.22816813f,    -0.30827868f,
           0.0194606669f, 0.34151867f,    -0.38296622f, 0.0938154086f, -0.221416026f,  0.461172372f}}},
        {2,
         0,
         {{0.401011897, 0.397295427, 0.399827058, 0.418557881, 0.401045093, 0.401315407, 0.397401091,
           0.421593808, 0.397650154, 0.398382069, 0.417288343, 0.395197058, 0.412128066, 0.407036996,
           0.39636981, 0.40684985},
          {0.893533528f,  -0.205219552f, -0.205357626f, -0.205445766f, 0.731967032f,  0.734553754f,
           -0.104200803f, -0.10435015f,  -0.104501851f, -0.10467615f,  -0.104812779f, 0.894657791f,
           -0.206978932f, 0.828337193f,  -0.105390891f, 0.553607464f,  -0.20754014f,  -0.207619265f,
           0.792264819f,  -0.106087968f, -0.106180988f, -0.208213732f, -0.208241582f, -0.106616907f}}},
        // Recorded again when the synchronised sawtooth took the slow leak of the synchronised waveforms.
        {1,
         1,
         {{0.287888956, 0.287268196, 0.289438781, 0.287614978, 0.280564688, 0.283469531, 0.281976849,
           0.280066337, 0.284378718, 0.281628438, 0.28589484, 0.285102779, 0.290344211, 0.288935754,
           0.291679832, 0.291275454},
          {-0.319080114f, -0.333829999f, 0.152514935f, -0.127909333f, -0.335767925f, 0.344118476f,
           -0.362944305f, 0.272924155f, -0.146688133f, -0.569844961f, 0.627391338f, -0.182121679f,
           0.422683448f, 0.373246014f, 0.272154063f, 0.0399861336f, 0.322395623f, 0.205474481f,
           -0.172058865f, 0.366287649f, 0.119672753f, 0.167997301f, -0.470096469f, 0.3095783f}}},
        {2,
         1,
         {{0.34949591, 0.379111962, 0.381533405, 0.386274374, 0.375233704, 0.376804103, 0.376050164,
           0.371431843, 0.382048211, 0.380748959, 0.392624249, 0.39318405, 0.400355829, 0.399008871,
           0.394451578, 0.39446966},
          {-0.204927281f, -0.20464991f,  -0.205675647f, -0.204421654f, -0.21490562f,  0.883514524f,
           -0.137595952f, -0.160457999f, -0.203891248f, -0.305676341f, 0.922644675f,  -0.203421086f,
           0.712035418f,  0.814230025f,  -0.325647652f, -0.205724195f, 0.252055317f,  -0.176988482f,
           -0.20402436f,  0.811662495f,  -0.206869841f, -0.223595142f, -0.205340073f, 0.099893719f}}},
    };
    for (const RenderCase& c : cases)
    {
        SCOPED_TRACE("wave " + std::to_string(c.wave) + " sync " + std::to_string(c.sync));
        release();
        build("44100 1024 osc");
        send(13, static_cast<float>(c.sync));
        send(4, static_cast<float>(c.wave));
        send(5, 64);
        send(6, 64);
        send(12, 64);
        std::vector<float> heard;
        for (int done = 0; done < 16384; done += 256)
        {
            for (int i = 0; i < 256; ++i)
            {
                const double t = (done + i) / 44100.0;
                module_get_output_buffer(source, 1)[i] = 1.0f;
                module_get_output_buffer(source, 2)[i] =
                    static_cast<float>(0.05 * std::sin(2.0 * M_PI * 6.0 * t));
                module_get_output_buffer(source, 3)[i] = static_cast<float>(0.5 * t);
                module_get_output_buffer(source, 4)[i] = 0.0f;
            }
            const std::vector<float> block = run(256);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        expect_rendering("waveform", heard, c.expected);
    }
}

// The sawtooth takes its stretches without a sounding impulse at once, but only while it need not watch the
// gate for its pitch envelope: an oscillator whose envelope is on (under a gate that never rises) renders
// every sample one at a time, and both render the very same floats, under a steady pitch, a glide and a
// vibrato, at block sizes that cut the stretches anywhere. Switched to the synchronised pulse, which keeps
// the ring and times its edges from the current slot's position, they still agree.
TEST_F(VcoTest, SawtoothStretchesWithoutImpulsesRenderAsSampleBySample)
{
    const auto render = [this](bool watched)
    {
        release();
        build("44100 1024 osc");
        send(4, 1);
        send(5, 64);
        if (watched)
            send(10, 1);
        std::vector<float> heard;
        int done = 0;
        for (const int block : {256, 100, 37, 256, 1, 200, 256, 13, 256, 256, 64, 256})
            for (int repeat = 0; repeat < 6; ++repeat)
            {
                for (int i = 0; i < block; ++i)
                {
                    const double t = (done + i) / 44100.0;
                    // Steady, then a glide of half an octave, then a vibrato about it.
                    const double pitch = t < 0.05  ? -1.0
                                         : t < 0.1 ? -1.0 + 10.0 * (t - 0.05)
                                                   : -0.5 + 0.03 * std::sin(40.0 * t);
                    module_get_output_buffer(source, 1)[i] = 0.0f;
                    module_get_output_buffer(source, 2)[i] = static_cast<float>(pitch);
                    module_get_output_buffer(source, 3)[i] = 0.0f;
                    module_get_output_buffer(source, 4)[i] = 0.0f;
                }
                const std::vector<float> part = run(block, block);
                heard.insert(heard.end(), part.begin(), part.end());
                done += block;
            }
        send(4, 4);
        const std::vector<float> synced = run(4096);
        heard.insert(heard.end(), synced.begin(), synced.end());
        return heard;
    };
    const std::vector<float> watched = render(true);
    const std::vector<float> plain = render(false);
    ASSERT_EQ(watched.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k)
        ASSERT_EQ(plain[k], watched[k]) << "sample " << k;
}

// The synchronised pulse keeps the sawtooth's ring and times its next edge from the current slot's position,
// which counts every sample since the slot started, silent ones too.
TEST_F(VcoTest, TheSynchronisedPulseFindsTheSawtoothsPositionCounted)
{
    send(4, 1);
    hold_inputs(0.0f, 0.0f, 0.0f, 0.0f);
    run(1000);
    const int before = state()->ring.current;
    while (state()->ring.current == before)
        run(1, 1);
    // The start sample read the new slot once.
    float expected = state()->ring.slots[state()->ring.current].position;
    run(120);
    for (int k = 0; k < 120; ++k)
        expected += 1.0f;
    send(4, 4);
    EXPECT_EQ(state()->ring.slots[state()->ring.current].position, expected);
}

TEST_F(VcoTest, AbsurdMessagesAndPatchValuesLeaveTheOutputClean)
{
    send(3, NAN, message_float);
    send(2, INFINITY, message_float);
    send(11, 1.0e9f, message_float);
    EXPECT_EQ(state()->fine, 0.0f);
    EXPECT_EQ(state()->semitones, 0);
    EXPECT_EQ(ask_int(11), 127);
    load("semitones 2147483647\noctave -99999999999\nfine 1e300\npulse_width 1e30\nfreq_mod1 -1e30\n"
         "sub_amount 1e30\npitch_env_time 1e30\npitch_env_amount 1e30\nwave_type 2\n");
    hold_inputs(1.0f, 1.0f, 1.0f, 1.0f);
    const std::vector<float> heard = run(6000);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), zv_vco_is_clean));
}

// Whole-number controls at the ends of the int range, by message or patch, answer without overflowing:
// the stored number and the answer are each held within the range.
TEST_F(VcoTest, TuningAtTheEndsOfTheIntRangeAnswersWithinIt)
{
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int highest = std::numeric_limits<int>::max();
    struct t_case
    {
        const char* loaded; // patch text, or null to send the message
        int id;
        float sent;
        int kind;
        int answer;
    };
    const t_case cases[] = {
        {"semitones 2147483647", 2, 0.0f, 0, highest},
        {"semitones -99999999999", 2, 0.0f, 0, lowest + 12},
        {"octave 2147483647", 1, 0.0f, 0, highest},
        {"octave -2147483648", 1, 0.0f, 0, lowest + 3},
        {nullptr, 2, -2147483648.0f, message_int, lowest + 12},
        {nullptr, 2, -1.0e30f, message_float, lowest + 12},
        {nullptr, 2, -1.0e30f, message_direct_value, lowest + 12},
        {nullptr, 2, 1.0e30f, message_float, highest},
    };
    for (const t_case& c : cases)
    {
        SCOPED_TRACE(c.loaded != nullptr ? c.loaded
                                         : std::to_string(c.sent) + " kind " + std::to_string(c.kind));
        release();
        build("44100 1024 osc");
        if (c.loaded != nullptr)
            load(c.loaded);
        else
            send(c.id, c.sent, c.kind);
        EXPECT_EQ(ask_int(c.id), c.answer);
        EXPECT_GE(ask_int(9), 0);
        hold_inputs(1.0f, 0.0f, 0.0f, 0.0f);
        const std::vector<float> heard = run(512);
        EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), zv_vco_is_clean));
    }
}

// A sine far above the sampling rate leaves a period below one sample behind. A narrow pulse that takes
// over starts its edges faster than they die away until the period has glided back, so every slot of the
// ring sounds at once.
TEST_F(VcoTest, ARingWhoseSlotsAllSoundIsStillReadOnce)
{
    send(5, 127);
    send(7, 0);
    send(4, 2);
    hold_inputs(0.0f, 10.0f, 0.0f, 0.0f);
    run(6000);
    send(4, 0);
    run(200);
    ASSERT_LT(state()->period.current, 1.0f);
    send(4, 2);
    int most_sounding = 0;
    std::vector<float> heard;
    for (int frame = 0; frame < 64; ++frame)
    {
        heard.push_back(run(1).front());
        const auto sounding = std::count_if(std::begin(state()->ring.slots), std::end(state()->ring.slots),
                                            [](const t_vco_impulse& slot) { return slot.active != 0; });
        most_sounding = std::max(most_sounding, static_cast<int>(sounding));
    }
    EXPECT_EQ(most_sounding, vco_impulse_count);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), zv_vco_is_clean));
}

TEST_F(VcoTest, ASilentIntegratorIsFlushedToZero)
{
    send(4, 2);
    state()->integrator = 1.0e-25f;
    send(7, 127);
    hold_inputs(0.0f, -40.0f, 0.0f, 0.0f); // no edge for a long while
    send(5, 127);
    run(64);
    EXPECT_EQ(state()->integrator, 0.0f);
}

TEST(VcoSinc, TheTableIsOneWindowedSincSharedByAll)
{
    const float* table = vco_sinc_table();
    EXPECT_EQ(table[416], 1.0f);
    for (int i = 0; i < vco_sinc_size; ++i)
        EXPECT_NEAR(table[i], table[vco_sinc_size - 1 - i], 1e-6f);
    EXPECT_NEAR(table[416 + 32], 0.0f, 1e-6f);
    EXPECT_NEAR(table[416 + 16], 2.0f / 3.14159265f * (1.0f + std::cos(0.5f * 0.23271057f)) / 2.0f, 1e-6f);
    EXPECT_LT(std::fabs(table[0]), 1e-6f);
    float between_samples = 0.0f;
    for (int i = 16; i < vco_sinc_size; i += 32)
        between_samples += table[i];
    EXPECT_NEAR(between_samples, 1.0f, 0.01f);

    t_module* first = create_zv_vco("44100 64 a");
    t_module* second = create_zv_vco("48000 64 b");
    EXPECT_EQ(zv_vco_of(first)->sinc, table);
    EXPECT_EQ(zv_vco_of(second)->sinc, table);
    module_free_tree(first);
    module_free_tree(second);
}

TEST(VcoCreation, ALineWithoutAUsableRateMakesNoModule)
{
    EXPECT_EQ(create_zv_vco(nullptr), nullptr);
    EXPECT_EQ(create_zv_vco("fast"), nullptr);
    EXPECT_EQ(create_zv_vco("0 1024 osc"), nullptr);
    EXPECT_EQ(create_zv_vco("-44100 1024 osc"), nullptr);
    EXPECT_EQ(create_zv_vco("nan 1024 osc"), nullptr);
    t_module* record = create_zv_vco("44100 1024 osc");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "zv_vco");
    EXPECT_STREQ(record->name, "osc");
    EXPECT_EQ(record->input_count, 4);
    EXPECT_EQ(record->output_count, 2);
    EXPECT_EQ(record->parameters->count, 0u);
    module_free_tree(record);
}

TEST(VcoRegistration, TheTypeJoinsTheGeneratorsOnceWithItsCreator)
{
    CTypeRepository registry;
    register_zv_vco_type(&registry);
    register_zv_vco_type(&registry);
    const QELCategoryUse* generators = registry.findCategory("Generators");
    ASSERT_NE(generators, nullptr);
    ASSERT_EQ(generators->getModuleTypeCount(), 1);
    const QELModuleTypeUse* type = registry.findModuleType("zv_vco");
    ASSERT_NE(type, nullptr);
    // Texts, ports and messages are in the registry's reviewed dump; here the entry and what it makes.
    t_module* record = type->create("44100 1024 made");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "zv_vco");
    module_free_tree(record);
}
} // namespace
