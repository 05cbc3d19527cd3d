#include "brass_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Runs one block whose gate input is given sample by sample.
void gate_block(BrassHarness& h, const std::vector<float>& gate)
{
    std::vector<float>& g = h.input(gate_in);
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = i < gate.size() ? gate[i] : gate.back();
    h.run(h.block());
}
} // namespace

TEST(BrassControl, GateEdgesNeedAStepAboveOneHalf)
{
    struct Case
    {
        std::vector<float> gate;
        bool sounding;
        char state;
    };
    const Case cases[] = {
        {{0.0f, 0.5f}, false, 'Z'},       // exactly 0.5 is no edge
        {{0.0f, 0.51f}, true, 'W'},       // a rise
        {{0.0f, 1.0f, 0.0f}, false, 'Z'}, // up and down: one attack and one release
    };
    for (const Case& c : cases)
    {
        BrassHarness h;
        h.hold(pressure_in, 0.8f);
        gate_block(h, c.gate);
        EXPECT_EQ(h.state()->note_sounding != 0, c.sounding);
        EXPECT_EQ(h.state()->envelope_state, c.state);
    }
}

TEST(BrassControl, PitchOutsideTheNotesKeepsTheNoteButStartsTheBreath)
{
    for (float pitch : {-5.0f, 6.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        BrassHarness h;
        h.hold(pitch_in, pitch);
        h.hold(pressure_in, 0.8f);
        h.hold(gate_in, 1.0f);
        h.run(h.block());
        EXPECT_EQ(h.state()->current_note, 60) << pitch;
        EXPECT_EQ(h.state()->note_sounding, 1) << pitch;
        EXPECT_GT(h.state()->breath_gamma, 0.0) << pitch;
    }
    BrassHarness h;
    h.noteOn(72, 0.8f);
    h.run(h.block());
    EXPECT_EQ(h.state()->current_note, 72);
    EXPECT_EQ(h.state()->previous_note, 60);
}

TEST(BrassControl, VelocityIsClampedBeforeItIndexesTheTables)
{
    struct Case
    {
        float velocity;
        int index;
    };
    const Case cases[] = {{-3.0f, 0}, {0.0f, 0}, {0.5f, 63}, {1.0f, 127}, {40.0f, 127}};
    for (const Case& c : cases)
    {
        BrassHarness h;
        h.run(64 * 4); // long enough after creation for an attack, not a legato
        h.noteOn(60, c.velocity);
        h.run(h.block());
        EXPECT_EQ(h.state()->velocity_index, c.index) << c.velocity;
        const double gamma = 0.25 + (1.1 - 0.25) * c.index / 127.0;
        EXPECT_NEAR(h.state()->velocity_target, gamma, 1e-6) << c.velocity;
    }
}

TEST(BrassControl, ANoteSoonAfterAReleaseGlidesInsteadOfAttacking)
{
    BrassHarness h("44100 16 horn", 16);
    h.set(brass_release_time, 1.0f); // 44 samples
    h.run(64 * 4);
    h.noteOn(60, 0.8f);
    h.run(4410);
    EXPECT_EQ(h.state()->legato, 0);
    h.noteOff();
    h.run(48); // released, 20 or fewer samples of silence
    EXPECT_LE(h.state()->silence_count, 20);
    h.noteOn(62, 0.4f);
    h.run(h.block());
    EXPECT_EQ(h.state()->legato, 1);
    EXPECT_NEAR(h.state()->envelope_target, 0.25 + 0.85 * 50 / 127.0, 1e-6);
}

TEST(BrassControl, ALargeDownwardLeapReleasesThenAttacksAgain)
{
    BrassHarness h;
    h.run(64 * 4);
    h.noteOn(72, 0.8f);
    h.run(4410);
    // Legato to a note more than seven semitones lower: gate falls and rises within one block.
    std::vector<float>& gate = h.input(gate_in);
    std::fill(gate.begin(), gate.end(), 1.0f);
    gate[0] = 0.0f;
    h.hold(pitch_in, (60 - 60) / 12.0f);
    h.run(h.block());
    EXPECT_EQ(h.state()->interval, -12);
    EXPECT_EQ(h.state()->reattack_pending, 1);
    EXPECT_EQ(h.state()->envelope_state, 'Z');
    h.hold(gate_in, 1.0f);
    h.run(44100 / 10); // "legato_intepolation_time" is 30 ms
    EXPECT_EQ(h.state()->reattack_pending, 0);
    EXPECT_NE(h.state()->envelope_state, 'Z');
}

TEST(BrassControl, BreathControllerScalesTheNotesTopGamma)
{
    BrassHarness h;
    h.set(brass_breath, 1.0f);
    h.noteOn(60, 0.0f);
    for (float breath : {0.5f, 1.0f, 3.0f, -1.0f, 0.0f})
    {
        h.hold(breath_in, breath);
        h.run(4410);
        // Each sample moves the breath 1/N of the way left (N the 10 ms interpolation length).
        const double expected = 1.1 * std::min(std::max(breath, 0.0f), 1.0f);
        EXPECT_NEAR(h.state()->breath_gamma, expected, 1e-4) << breath;
    }
}

TEST(BrassControl, WheelTakesOverOnlyOnceItCrossesTheAttackVelocity)
{
    BrassHarness h;
    h.set(brass_mod_wheel, 1.0f);
    h.run(64 * 4);
    h.noteOn(60, 0.5f); // velocity index 63
    h.hold(wheel_in, 0.0f);
    h.run(4410);
    const double held = h.state()->velocity_target;
    h.hold(wheel_in, 0.2f); // below the attack's index: the breath stays
    h.run(4410);
    h.hold(wheel_in, 0.3f);
    h.run(4410);
    EXPECT_EQ(h.state()->velocity_target, held);
    h.hold(wheel_in, 0.6f); // crossed
    h.run(4410);
    h.hold(wheel_in, 0.9f);
    h.run(4410);
    EXPECT_EQ(h.state()->velocity_index, 114);
    EXPECT_NEAR(h.state()->breath_gamma, 0.25 + 0.85 * 114 / 127.0, 1e-6);
}

TEST(BrassControl, ReportsTheEditorsAtANoteAndFourMetersAfterEachBlock)
{
    BrassHarness h;
    RecordingReportSink sink;
    h.record()->sink = &sink;
    h.noteOn(64, 0.8f);
    h.run(h.block());
    const std::vector<int> expected = {
        brass_note_selector,
        brass_gamma_selector,
        brass_gamma_min_selector,
        brass_gamma_max_selector,
        brass_frequency_shift,
        brass_reed_frequency,
        brass_reed_phase_lag,
        brass_reed_quality_factor,
        brass_reed_mu,
        brass_reed_H,
        brass_reed_W,
        brass_vel_ref,
        brass_gamma_ref,
        brass_tuning_done_led,
        brass_gamma_meter,
        brass_U_a,
        brass_pitch_detected,
        brass_zeta,
    };
    EXPECT_EQ(sink.ids(), expected);
    // Without a sink nothing is reported and nothing breaks.
    h.record()->sink = nullptr;
    h.noteOff();
    h.run(h.block());
    h.set(brass_tube_radius, 0.008f);
}

TEST(BrassControl, NoteOnLoadsTheNotesVoicingIntoTheEditors)
{
    BrassHarness h;
    t_brass* b = h.state();
    b->reed_height[50] = 0.3f;
    b->gamma_max[50] = 1.5f;
    b->note_corresp_table[52] = 50;
    h.noteOn(52, 0.8f);
    h.run(h.block());
    EXPECT_EQ(b->current_note, 50);
    EXPECT_FLOAT_EQ(brass_value(b, brass_reed_H), 0.3f);
    EXPECT_FLOAT_EQ(brass_value(b, brass_gamma_max_selector), 1.5f);
    EXPECT_NEAR(b->expected_period, 1.0 / (440.0 * std::pow(2.0, (50 - 69) / 12.0)), 1e-6);
}

// The breath noise follows the breath and the lip as they stand at each sample: its level is
// (2 pi f_lip)^2 0.0016666666 v H mu 0.00036 gain, with the lip editors as the note-on set them (under the
// strong reed the note's own frequency, H 0.15, mu 0.0231: the note's table entries).
TEST(BrassControl, BreathNoiseFollowsTheBreathTheLipAndItsGain)
{
    BrassHarness h;
    t_brass* b = h.state();
    auto level = [&](double gain)
    {
        const double w = 2.0 * M_PI * 440.0 * std::pow(2.0, (60 - 69) / 12.0);
        return w * w * 0.0016666666004392862 * b->breath_gamma * 0.15 * 0.0231 * 0.0003600000143051148 * gain;
    };
    h.noteOn(60, 0.8f);
    h.run(44100 / 4);
    ASSERT_EQ(b->envelope_state, 'Y');
    // The note-on set "reed_H" to the note's height (0.15) inside the block that started it.
    EXPECT_NEAR(b->noise_level, level(1.0), 1e-6 * level(1.0));
    h.set(brass_noise_gain, 3.0f);
    h.run(h.block());
    EXPECT_NEAR(b->noise_level, level(3.0), 1e-6 * level(3.0));
    // A release moves the breath, and the level with it, sample by sample.
    h.noteOff();
    h.run(h.block() * 2);
    EXPECT_LT(b->breath_gamma, 0.75);
    EXPECT_GT(b->breath_gamma, 0.0);
    EXPECT_NEAR(b->noise_level, level(3.0), 0.05 * level(3.0));
}

// A sample of a controller input that is no number reads as 0 and changes nothing else: a voice fed NaN on
// its vibrato input once a block plays exactly as one fed 0 there, through an attack, a legato leap, a
// release into silence and a new attack, with and without the hole's crossfade.
TEST(BrassControl, ANonFiniteVibratoSampleActsAsZeroAndChangesNothingElse)
{
    struct Case
    {
        const char* name;
        float hole_closing_ms;
    };
    const Case cases[] = {{"no crossfade", 0.0f}, {"hole crossfade", 200.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BrassHarness zero, nan;
        ASSERT_TRUE(voice_and_retune(zero));
        ASSERT_TRUE(voice_and_retune(nan));
        std::vector<float> out[2], fund[2];
        BrassHarness* voices[2] = {&zero, &nan};
        for (int v = 0; v < 2; ++v)
        {
            BrassHarness& h = *voices[v];
            h.set(brass_hole_closing_time, c.hole_closing_ms);
            // Attack, a legato leap up a fifth (a one-sample dip of the gate), release, silence, attack.
            const struct
            {
                int note;
                float gate;
                int samples;
                bool dip;
            } steps[] = {{60, 1.0f, 44100 / 2, false},
                         {67, 1.0f, 44100 / 2, true},
                         {67, 0.0f, 44100 / 2, false},
                         {64, 1.0f, 44100 / 4, false}};
            int t = 0;
            for (const auto& s : steps)
            {
                h.noteOn(s.note, 0.8f);
                h.hold(gate_in, s.gate);
                for (int done = 0; done < s.samples; done += h.block(), t += h.block())
                {
                    for (int i = 0; i < h.block(); ++i)
                        h.input(vibrato_in)[i] = 0.1f * static_cast<float>(std::sin(1e-3 * (t + i)));
                    h.input(vibrato_in)[5] = v == 0 ? 0.0f : std::numeric_limits<float>::quiet_NaN();
                    h.input(gate_in)[3] = s.dip && done == 0 ? 0.0f : s.gate;
                    h.run(h.block(), &out[v], &fund[v]);
                }
            }
        }
        ASSERT_GT(rms(out[0], 0, 44100), 1e-3);
        ASSERT_EQ(out[0].size(), out[1].size());
        size_t differing = 0;
        for (size_t i = 0; i < out[0].size(); ++i)
            differing += out[0][i] != out[1][i] || fund[0][i] != fund[1][i];
        EXPECT_EQ(differing, 0u);
    }
}
