// The organ and the flute played from gate, pressure and pitch: the pitch they sound against the note's
// equal-tempered frequency, silence before a note, the onset, fingering changes and legato, the messages
// and queries, the patch text and its guards, and no allocation while playing or loading.
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/jet_pipe.h"
#include "modules/wave_guide/organ.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Has to agree with the rate in the line `Player` creates its module from, since `fundamental`
// turns lags into hertz with it.
constexpr float jet_pipes_rate = 44100.0f;

double note_frequency(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// The pitch voltage of a note: note = int(12*pitch + 60.5).
float pitch_of(int note)
{
    // Inverse of the rule above. Note 62 gives 2/12, and 12*(2/12) + 60.5 is 62.5; the spare half
    // keeps float rounding from dropping to the note below.
    return float(note - 60) / 12.0f;
}

// Fundamental by the first strong peak of the normalised autocorrelation, refined by a parabola.
double fundamental(const std::vector<float>& x, double lowest, double highest)
{
    const int n = int(x.size());
    // The highest frequency gives the shortest lag. Searching 0.6 to 1.6 times note 60's 261.63 Hz
    // covers lags 105 to 280; its period of 168.6 samples lies inside, while half and double the
    // period stay outside and cannot be taken for it.
    const int lag_min = int(jet_pipes_rate / highest);
    const int lag_max = int(jet_pipes_rate / lowest);
    // Two more entries than `lag_max`, because the parabola also reads the neighbour at `lag_max +
    // 1`. The input must be longer than that lag, or the division by `n - lag` fails.
    std::vector<double> r(size_t(lag_max + 2), 0.0);
    double mean = 0.0;
    for (float v : x)
        mean += v;
    // The mean is taken out because a constant offset would raise the correlation at every lag and
    // flatten the peak.
    mean /= n;
    for (int lag = lag_min - 1; lag <= lag_max + 1; ++lag)
    {
        double s = 0.0;
        for (int i = 0; i + lag < n; ++i)
            s += (x[size_t(i)] - mean) * (x[size_t(i + lag)] - mean);
        // Longer lags sum fewer products; dividing by their number keeps short lags from winning
        // on count alone.
        r[size_t(lag)] = s / (n - lag);
    }
    int best = lag_min;
    for (int lag = lag_min; lag <= lag_max; ++lag)
        if (r[size_t(lag)] > r[size_t(best)])
            best = lag;
    const double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
    // Vertex of the parabola through the three points, in samples from `best`. With 0.8, 1.0 and
    // 0.9 it is 0.5*(-0.1)/(-0.3), or 0.17 towards the larger neighbour. At note 84 the period is
    // only about 42 samples and one whole sample is about 41 cents, too coarse for the 25 cents
    // allowed.
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return jet_pipes_rate / (best + shift);
}

double cents(double f, double reference)
{
    // Positive means sharp. A semitone is 100, so the 25 allowed in these tests is a quarter of
    // one.
    return 1200.0 * std::log2(f / reference);
}

// One instrument that keeps its state between calls to `play`, so two calls in a row are a legato
// note change without a break in the gate.
struct Player
{
    RecordModule module;
    explicit Player(ModuleCreator creator, int block = 256) : module(creator, "44100 256 voice", block) {}

    // Holds gate 1, the pressure and the note for `frames` samples; answers the sound.
    std::vector<float> play(int note, float pressure, int frames, float gate = 1.0f)
    {
        module.fill(1, gate);
        module.fill(2, pressure);
        module.fill(3, pitch_of(note));
        return module.run(1, frames);
    }
    // Points into the live record: what a test reads through it after further playing is the new
    // state, not a copy. Organ and flute share this record type.
    t_flute_state* state() const { return reinterpret_cast<t_flute_state*>(module.record()); }
};

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    // Covers `from` up to but not including `to`; the range must not be empty, since its length is
    // the divisor.
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

bool all_finite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}
} // namespace

struct PitchCase
{
    ModuleCreator creator;
    const char* type;
    int note;
};

// The first half second is left out of the pitch measurement, so the onset can't skew it. The
// loudness check comes along because the autocorrelation of near silence would still answer some
// frequency.
TEST(JetPipes, NotesSoundAtTheirEqualTemperedFrequency)
{
    const PitchCase cases[] = {
        {create_organ, "organ", 48},           {create_organ, "organ", 55},
        {create_organ, "organ", 60},           {create_organ, "organ", 67},
        {create_organ, "organ", 72},           {create_organ, "organ", 79},
        {create_flute_resonator, "flute", 60}, {create_flute_resonator, "flute", 64},
        {create_flute_resonator, "flute", 67}, {create_flute_resonator, "flute", 69},
        {create_flute_resonator, "flute", 72}, {create_flute_resonator, "flute", 76},
        {create_flute_resonator, "flute", 84},
    };
    for (const PitchCase& c : cases)
    {
        Player player(c.creator);
        const std::vector<float> y = player.play(c.note, 1.0f, int(jet_pipes_rate));
        ASSERT_TRUE(all_finite(y)) << c.type << " " << c.note;
        const std::vector<float> tail(y.begin() + int(jet_pipes_rate / 2), y.end());
        EXPECT_GT(rms(y, y.size() / 2, y.size()), 0.05) << c.type << " " << c.note;
        const double f0 = note_frequency(c.note);
        EXPECT_NEAR(cents(fundamental(tail, 0.6 * f0, 1.6 * f0), f0), 0.0, 25.0) << c.type << " " << c.note;
    }
}

TEST(JetPipes, ANoteBuildsUpAndHolds)
{
    for (ModuleCreator creator : {create_organ, create_flute_resonator})
    {
        Player player(creator);
        // Half a second at 44100 Hz: the windows below are the first 6 ms, 100 to 200 ms, and 400
        // to 500 ms. The last one catches a tone that starts well and then dies away.
        const std::vector<float> y = player.play(60, 1.0f, int(jet_pipes_rate / 2));
        // The tone builds up within the first 100 ms and holds.
        EXPECT_LT(rms(y, 0, 256), rms(y, 4410, 8820));
        EXPECT_GT(rms(y, 4410, 8820), 0.05);
        EXPECT_GT(rms(y, 17640, 22050), 0.05);
    }
}

TEST(JetPipes, NotesWithoutAPipeOrFingeringStaySilent)
{
    // Organ notes below 36 and above 96, flute notes outside 60..91, and pitches that give no note at all.
    const PitchCase cases[] = {{create_organ, "organ", 30},           {create_organ, "organ", 100},
                               {create_flute_resonator, "flute", 50}, {create_flute_resonator, "flute", 95},
                               {create_organ, "organ", -20},          {create_flute_resonator, "flute", 200}};
    for (const PitchCase& c : cases)
    {
        Player player(c.creator);
        const std::vector<float> quiet = player.play(c.note, 1.0f, 8192);
        // The jet velocity is checked besides the sound, so a note without a pipe must leave the
        // jet itself at rest and not merely be muted.
        EXPECT_LT(player.state()->model.v, 0.001f) << c.type << " " << c.note;
        EXPECT_LT(rms(quiet, 0, quiet.size()), 0.005) << c.type << " " << c.note;
        // Notes -20 and 200 fall outside 1 to 128, so no note is selected and the network stays in
        // its initial configuration, 0. The other cases are valid note numbers, for which this is
        // not claimed.
        if (c.note < 1 || c.note > 128)
        {
            EXPECT_EQ(player.state()->pipe->network.current_configuration, 0) << c.type << " " << c.note;
        }
    }
}

TEST(Organ, NoteChangeSoundsTheNewPipeFromRest)
{
    Player organ(create_organ);
    organ.play(60, 1.0f, 8192);
    // Stays valid across the note change, so the checks after the second `play` read the same
    // record with the new pipe in it.
    const t_flute_state* s = organ.state();
    EXPECT_EQ(s->pipe->network.current_configuration, 60);
    EXPECT_EQ(s->model.pressure_scale, 34.66999f);
    EXPECT_EQ(s->model.output_gain, 0.01f);
    EXPECT_STREQ(s->sounding->element->name, "tube_60");
    EXPECT_FLOAT_EQ(s->sounding->element->length, 0.59f);
    EXPECT_FLOAT_EQ(s->sounding->element->left_radius, 0.00877f);
    const std::vector<float> y = organ.play(72, 1.0f, int(jet_pipes_rate));
    EXPECT_STREQ(s->sounding->element->name, "tube_72");
    // A new note writes its own pipe's mouth geometry into the settings, replacing what the note
    // before had there.
    EXPECT_EQ(s->s.flue_labium_dist, 0.003142f);
    EXPECT_EQ(s->s.jet_width, 0.015126f);
    const std::vector<float> tail(y.begin() + int(jet_pipes_rate / 2), y.end());
    // The window holds note 72's 523.25 Hz but neither the octave below, 261.6 Hz, nor the one
    // above.
    EXPECT_NEAR(cents(fundamental(tail, 300.0, 800.0), note_frequency(72)), 0.0, 25.0);
}

TEST(Flute, FingeringChangesCrossFadeTheChimneys)
{
    Player flute(create_flute_resonator);
    const t_resonator& network = flute.state()->pipe->network;
    // Stops the test if it fails, because the loops below index nodes up to 11.
    ASSERT_EQ(network.node_count, 12);
    // Sound travels 343.54/44100 = 0.00779 m per sample, so a section of 0.25 m holds 32 whole
    // samples and its list 2*32 + 2 = 66 cells.
    EXPECT_EQ(network.elements[0].list->count, 2 * int(0.25f / (343.54f / jet_pipes_rate)) + 2);
    flute.play(72, 1.0f, 4096);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(network.nodes[k].g_open, 1.0f) << k;
    // 72 -> 73 closes chimneys 1 to 11 over 128 updates of 4 samples.
    flute.play(73, 1.0f, 256);
    // After 256 samples only 64 of the 128 updates have run, so the gain must lie strictly between
    // its ends. The next 512 samples are more than the rest of the fade needs, and it must then
    // land on exactly 1.
    EXPECT_GT(network.nodes[0].g_closed, 0.0f);
    EXPECT_LT(network.nodes[0].g_closed, 1.0f);
    flute.play(73, 1.0f, 512);
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ(network.nodes[k].g_closed, 1.0f) << k;
    EXPECT_EQ(network.nodes[11].g_open, 1.0f);
    EXPECT_EQ(flute.state()->model.pressure_scale, 79.5f);
}

TEST(Flute, LegatoKeepsTheJetRunningAcrossNotes)
{
    Player flute(create_flute_resonator);
    flute.play(60, 1.0f, int(jet_pipes_rate / 2));
    const float velocity = flute.state()->model.v;
    // Makes sure the jet is really running; the comparison after the note change would prove
    // little with a velocity near 0.
    ASSERT_GT(velocity, 1.0f);
    // The first sample of the next note keeps the jet velocity (an organ would restart from rest).
    flute.module.fill(3, pitch_of(62));
    // Only the pitch was refilled: gate and pressure still hold the values from `play`, which is
    // what makes this legato.
    const std::vector<float> y = flute.module.run(1, int(jet_pipes_rate));
    EXPECT_NEAR(flute.state()->model.v, velocity, velocity * 0.5f);
    EXPECT_GT(rms(y, 0, 1024), 0.05);
    const std::vector<float> tail(y.begin() + int(jet_pipes_rate / 2), y.end());
    // Note 62 is 293.66 Hz; both of its octaves lie outside 200 to 450 Hz.
    EXPECT_NEAR(cents(fundamental(tail, 200.0, 450.0), note_frequency(62)), 0.0, 25.0);
    // Tone (7) sets delta_d and A_d until the next note takes its own.
    flute.module.setPosition(7, 63);
    // Read before the next note, which replaces it. Position 63 gives a `delta_d` of
    // 0.01*0.007874*64, about 0.00504.
    const float tone_drive = flute.state()->model.A_d;
    EXPECT_FLOAT_EQ(flute.state()->s.delta_d, float(0.01 * 0.007874 * 64));
    flute.play(64, 1.0f, 256);
    EXPECT_NE(flute.state()->model.A_d, tone_drive);
    // The table starts at note 1, so note 64 is entry 63. The drive must equal the stored one
    // exactly, with nothing of the tone message left in it.
    EXPECT_EQ(flute.state()->model.A_d, flute.state()->controls[63].A_d);
}

struct MessageCase
{
    int id;
    int position;
    float t_flute_settings::*field;
    double expected;
};

TEST(JetPipes, MessagesSetTheirSettingsAndQueriesAnswerThem)
{
    // Organ ranges: vortex 2.5, noise 120, jet width 0.04, tone 10, labium span 0.002.
    const MessageCase cases[] = {
        {1, 100, &t_flute_settings::vortex_ampli, 2.5 * 0.007874 * 100},
        {2, 64, &t_flute_settings::noise_ampli, 120 * 0.007874 * 64},
        {3, 50, &t_flute_settings::canal_length, 0.15 * 0.007874 * 51 + 0.01},
        {4, 96, &t_flute_settings::labium_position, 0.002 * 32 * 0.015625},
        {7, 40, &t_flute_settings::delta_d, 0.01 * 0.007874 * 41},
        {9, 30, &t_flute_settings::jet_width, 0.039 * 0.007874 * 30 + 0.001},
        {11, 20, &t_flute_settings::jet_ampli_cst, 10 * 0.007874 * 21},
        {12, 80, &t_flute_settings::flue_labium_dist, 0.008 * 0.007874 * 80 + 0.001},
    };
    for (const MessageCase& c : cases)
    {
        Player organ(create_organ);
        organ.module.setPosition(c.id, c.position);
        const float value = organ.state()->s.*c.field;
        EXPECT_FLOAT_EQ(value, float(c.expected)) << c.id;
        t_message answer{};
        ASSERT_TRUE(organ.module.get(c.id, answer)) << c.id;
        // Within one of the position sent (the answer truncates).
        EXPECT_NEAR(answer.value.integer, c.id == 4 ? c.position - 1 : c.position, 1) << c.id;
    }
    Player organ(create_organ);
    const float width = organ.state()->s.jet_width;
    // Position 0 is ignored for the jet width, although the formula would give 0.001; the width
    // stays exactly as it was.
    organ.module.setPosition(9, 0);
    EXPECT_EQ(organ.state()->s.jet_width, width);
}

TEST(JetPipes, PatchTextRoundTripsAndLoadsWithinBounds)
{
    Player flute(create_flute_resonator);
    const std::string text = flute.module.saved("");
    // Searching backwards from position 0 can only match at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(text.rfind(" canal_length 0.065512\n canal_height 0.001\n delta_d 0.004\n", 0), 0u) << text;
    EXPECT_NE(text.find(" delta_jet_filter 0\n"), std::string::npos);
    flute.module.setPosition(1, 90);
    flute.module.setPosition(4, 10);
    const std::string changed = flute.module.saved("");
    Player copy(create_flute_resonator);
    // Comes before the load so that the values the load reports are collected in the sink, whose
    // order is compared below.
    copy.module.exportRecord();
    copy.module.load(changed + "}\n");
    EXPECT_EQ(copy.module.saved(""), changed);
    const std::vector<int> reported = {1, 2, 3, 4, 7, 11, 13, 14, 12, 9};
    EXPECT_EQ(copy.module.sink.ids(), reported);

    struct LoadCase
    {
        const char* line;
        float t_flute_settings::*field;
        float expected;
    };
    // The flute's canal height is 0.001 at creation, so its labium offset stops at 2*0.001 either
    // way, half of what the organ's height allows. A flue distance of 0 keeps the creation value.
    const LoadCase loads[] = {
        {"flue_labium_dist 0.02", &t_flute_settings::flue_labium_dist, 0.009f},
        {"flue_labium_dist 0", &t_flute_settings::flue_labium_dist, 0.003961f},
        {"labium_position 1", &t_flute_settings::labium_position, 0.002f},
        {"labium_position -1", &t_flute_settings::labium_position, -0.002f},
    };
    for (const LoadCase& l : loads)
    {
        Player p(create_flute_resonator);
        p.module.load(std::string(l.line) + " }\n");
        EXPECT_FLOAT_EQ(p.state()->s.*l.field, l.expected) << l.line;
    }
    // Loaded convection, b constant and canal height keep the jet ring and the tables in their storage
    // and the instrument playing.
    for (const char* line : {"convection_factor 0.0001", "convection_factor -3", "b_constant 0.00001",
                             "canal_height 100", "canal_height -1", "b_constant 1e30"})
    {
        Player p(create_flute_resonator);
        p.module.load(std::string(line) + " }\n");
        const t_jet_model& m = p.state()->model;
        // The ring in use may change with a load, but it has to fit the storage it already has.
        // With convection held at 0.1, the flute's jet delay grows from 436 samples to
        // floor(0.003961*44100/0.1) = 1746. A larger ring than the vector would be read past its
        // end.
        EXPECT_GE(m.ring_size, 3) << line;
        EXPECT_LE(size_t(m.ring_size), m.ring.size()) << line;
        EXPECT_GE(m.n, 1) << line;
        EXPECT_TRUE(all_finite(p.play(72, 1.0f, 8192))) << line;
    }
}

TEST(JetPipes, StillJetNoiseFilterHasNoPoleAtOne)
{
    // With velocity 0, K is 0 and d is 4, so the formulas would give a1 = -2 and a2 = 1, a double
    // pole at 1 whose output grows without limit. All three coefficients are therefore 0 for a
    // still jet.
    const t_jet_noise_coefficients still = jet_noise_coefficients(0.0f, 0.2f, 1.0f);
    EXPECT_EQ(still.b, 0.0f);
    EXPECT_EQ(still.a1, 0.0f);
    EXPECT_EQ(still.a2, 0.0f);
    // A moving jet gets the band-pass: K = v*omega_n, d = K^2 + 2K + 4.
    const double k = 10.0 * 0.2;
    // Here K is 2 and d is 12, which makes b = 4/12, a1 = 0 and a2 = 4/12.
    const double d = k * k + 2 * k + 4;
    const t_jet_noise_coefficients moving = jet_noise_coefficients(10.0f, 0.2f, 1.0f);
    EXPECT_FLOAT_EQ(moving.b, float(2 * k / d));
    EXPECT_FLOAT_EQ(moving.a1, float((2 * k * k - 8) / d));
    EXPECT_FLOAT_EQ(moving.a2, float((k * k - 2 * k + 4) / d));
}

// A line may name any rate above 0. Made at a few hertz, blown with full-scale noise and then steadily, each
// instrument stays finite and within 1e4 (before, the flute went to no number and the organ reached 35000).
TEST(JetPipes, LinesMadeAtVeryLowRatesPlayFiniteAndBounded)
{
    for (ModuleCreator creator : {create_flute_resonator, create_organ})
        for (const char* line : {"1 512 voice", "50 512 voice", "2000 512 voice"})
        {
            SCOPED_TRACE(line);
            RecordModule module(creator, line, 512);
            ASSERT_NE(module.record(), nullptr);
            module.fill(1, 1.0f);
            module.fill(3, pitch_of(60));
            uint32_t random = 1;
            float peak = 0.0f;
            for (int b = 0; b < 16; ++b)
            {
                for (int i = 0; i < 512; ++i)
                {
                    random = random * 1664525u + 1013904223u;
                    // The upper 24 bits divided by 2^23 run from 0 to just under 2, so the
                    // pressure covers -1 to 1. Blocks 0 to 7 are noise, 8 to 15 a steady 1.
                    module.in(2)[i] = b < 8 ? float(random >> 8) / 8388608.0f - 1.0f : 1.0f;
                }
                // `std::max` with NaN as its second argument answers the first and would hide it.
                // A sample that is not finite therefore sets the peak to infinity, which no later
                // sample can lower.
                for (float y : module.run(1, 512))
                    peak = std::isfinite(y) ? std::max(peak, std::fabs(y)) : INFINITY;
            }
            EXPECT_LE(peak, 1e4f);
        }
}

TEST(JetPipes, TablesAreSharedBetweenRecords)
{
    Player a(create_organ);
    Player b(create_organ);
    // Compares addresses, not contents: two records made alike must point at the same tables.
    EXPECT_EQ(a.state()->model.tanh_table, b.state()->model.tanh_table);
    EXPECT_EQ(a.state()->model.filter_table, b.state()->model.filter_table);
}

TEST(JetPipes, PlayingMessagesAndLoadingAllocateNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    for (ModuleCreator creator : {create_organ, create_flute_resonator})
    {
        Player p(creator);
        const std::string body = "convection_factor 0.3 b_constant 0.5 canal_height 0.0015 }\n";
        // Built before the probe starts, because making the string and the stream may allocate and
        // that is not the instrument's doing.
        std::istringstream in(body);
        RealtimeProbe probe;
        probe.start();
        p.module.fill(1, 1.0f);
        p.module.fill(2, 1.0f);
        for (int block = 0; block < 40; ++block)
        {
            // A new note in every block, running through 60 to 72, so pipe and fingering changes
            // are part of what is measured.
            p.module.fill(3, pitch_of(60 + block % 13));
            p.module.process(256);
            p.module.setPosition(2, block);
        }
        // Changes three settings that the jet ring and the profile tables depend on, so the refill
        // has to happen in storage already held. The block after it plays with the new values.
        p.state()->header.load(&p.state()->header, in);
        p.module.process(256);
        // Stopped before the checks, which may allocate themselves.
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        EXPECT_EQ(probe.locks(), 0u);
    }
}
