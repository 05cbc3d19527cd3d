/*
 * Checks how a change sent to the module reaches its per-note tables, its lip filter coefficients
 * and its playing state. Each case builds a fresh BrassHarness, sends values with set and then
 * reads the state directly; audio is run only where a note, a filter or a retuning result needs
 * it. Before any note is played the current note is 60, so entry 60 shows a write to the current
 * note, and other entries show whether the write spread. Expected numbers are worked out here from
 * the formulas instead of being copied from the state.
 */
#include "brass_harness.h"

#include "modular/records/patch_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

TEST(BrassChanges, EditorsWriteTheCurrentNoteAllNotesOrNone)
{
    struct Case
    {
        bool coarse;
        bool full_range;
        // Heights expected after 0.3 is sent: 0.15 is the height of an entry the editor left
        // alone.
        float at_60;
        float at_10;
    };
    // The coarse switch wins over the full range: with both on, neither entry moves. With both off
    // only note 60 takes 0.3.
    const Case cases[] = {
        {false, false, 0.3f, 0.15f},
        {false, true, 0.3f, 0.3f},
        {true, false, 0.15f, 0.15f},
        {true, true, 0.15f, 0.15f},
    };
    for (const Case& c : cases)
    {
        BrassHarness h;
        h.set(brass_coarse, c.coarse);
        h.set(brass_full_range, c.full_range);
        // Both flags are cleared first, so a 1 read afterwards can only come from the height being
        // written.
        h.state()->tuning_done[10] = 0;
        h.state()->tuning_done[60] = 0;
        h.set(brass_reed_H, 0.3f);
        EXPECT_FLOAT_EQ(h.state()->reed_height[60], c.at_60);
        EXPECT_FLOAT_EQ(h.state()->reed_height[10], c.at_10);
        // A written entry marks its note untuned.
        EXPECT_EQ(h.state()->tuning_done[60], c.coarse ? 0 : 1);
        EXPECT_EQ(h.state()->tuning_done[10], c.full_range && !c.coarse ? 1 : 0);
    }
}

// At 6000 samples per second Nyquist is 3000 Hz, so 3500 goes to the table and the gain computed
// from it, while the running filter keeps its frequency and delay.
TEST(BrassChanges, AReedFrequencyAboveNyquistWritesTheTableButKeepsTheLip)
{
    BrassHarness h("6000 64 horn");
    t_brass* b = h.state();
    // Read before the change, because the test is that these two stay exactly as they were.
    const int da = b->Da;
    const double omega = b->lip_omega;
    h.set(brass_reed_frequency, 3500.0f);
    EXPECT_FLOAT_EQ(b->reed_freq[60], 3500.0f);
    EXPECT_EQ(b->lip_omega, omega);
    EXPECT_EQ(b->Da, da);
    // The gain is still worked out from the refused 3500: 0.8749 * sqrt(0.15 / 0.0231) is about
    // 2.229, times 0.01 / (0.007^2 * 3500), about 0.0583, gives about 0.130.
    const double zeta = 0.8749 * std::sqrt(0.15 / 0.0231) * 0.01 / (0.007f * 0.007f * 3500.0);
    EXPECT_NEAR(b->note_zeta[60], zeta, 1e-4 * zeta);
    // Inside the range the lip follows, and its delay glides to the new value.
    h.set(brass_reed_frequency, 1000.0f);
    EXPECT_NEAR(b->lip_omega, 2.0 * M_PI * 1000.0, 1e-6);
    // No block has run since the change, so this is the value the change itself left.
    EXPECT_EQ(b->phase_fade, 0.0);
}

TEST(BrassChanges, TheLipFilterFollowsItsTwoForms)
{
    BrassHarness h;
    t_brass* b = h.state();
    // The float literals widen to the single-precision values, so the formulas below start from
    // the same rounding as stored floats.
    const double s = 44100.0, k = 1.0, q = 0.228268f, phi = 100.0;
    const double w = 2.0 * M_PI * 2205.2283f;
    // "mode" 0: the second-order form.
    {
        // The undamped frequency whose damped ringing falls at w: with damping ratio q/2, w = m *
        // sqrt(1 - q^2/4). Here 2205.23 Hz becomes about 2219.73 Hz.
        const double m = w * 2.0 / std::sqrt(4.0 - q * q);
        // Central differences of x''/m^2 + q x'/m + x = k p give (a + g) x[n+1] = (2a - 1) x[n] +
        // (g - a) x[n-1] + k p, which is why all three coefficients are divided by n = g + a.
        const double g = s * q / (2.0 * m), a = s * s / (m * m), n = g + a;
        EXPECT_EQ(b->Da, 3);
        // The phase of 100 degrees as whole samples at m: a period is about 19.87 samples, 100/360
        // of it is 5.52, and rounding gives 6.
        EXPECT_EQ(b->Dm, static_cast<int>(std::floor(M_PI / 180.0 * s * phi / m + 0.5)));
        EXPECT_NEAR(b->aa1, (2.0 * a - 1.0) / n, 1e-9);
        EXPECT_NEAR(b->aa2, (g - a) / n, 1e-9);
        EXPECT_NEAR(b->ba1, k / n, 1e-9);
    }
    // "mode" 1: the delay form, whose lip delay glides over Da + N samples.
    h.set(brass_mode, 1.0f);
    {
        const double qp = q * 0.8105694691387021;
        const double m = w * 2.0 / std::sqrt(4.0 - qp * qp);
        // Half a period in samples, rounded, with an exact half going down because of the small
        // term subtracted. Here 9.956 gives 10.
        const int d = static_cast<int>(std::floor(0.5 - 1.0 / 99998.0 + M_PI * s / m));
        EXPECT_EQ(b->Da, d);
        EXPECT_EQ(b->Dm, static_cast<int>(std::floor(phi / 180.0 * d + 0.5)));
        // What is left of the ringing after half a period. The signs of a, -r and a * r are those
        // of the product (1 - a z^-1)(1 + r z^-D): the inverted echo after half a period keeps the
        // resonance going.
        const double r = std::exp(-qp * M_PI / 2.0);
        const double a = 1.0 - 0.5 * qp * m / s;
        EXPECT_NEAR(b->aa1, a, 1e-9);
        EXPECT_NEAR(b->aaD, -r, 1e-9);
        EXPECT_NEAR(b->aaDm1, a * r, 1e-9);
        EXPECT_NEAR(b->ba1, 2.0 / M_PI * k * m / s, 1e-9);
        EXPECT_EQ(b->lip_delay_glide.target, d);
        // The glide starts from the delay of 3 left by the other form and takes 3 + 441 samples,
        // so each step is 7 / 444, about 0.0158.
        EXPECT_NEAR(b->lip_delay_glide.step, (d - 3.0) / (3 + 441), 1e-12);
    }
}

TEST(BrassChanges, FrequencyShiftActsOnlyWithTheStrongReed)
{
    BrassHarness h;
    t_brass* b = h.state();
    h.set(brass_strong_reed, 0.0f);
    const float before = b->reed_freq[60];
    h.set(brass_frequency_shift, 20.0f);
    EXPECT_EQ(b->freq_shift[60], 0.0f);
    EXPECT_EQ(b->reed_freq[60], before);
    h.set(brass_strong_reed, 1.0f);
    // A value other than the 20 sent under the weak reed, so the entry read next must come from
    // this message.
    h.set(brass_frequency_shift, 21.0f);
    EXPECT_FLOAT_EQ(b->freq_shift[60], 21.0f);
    // The shift is subtracted from the note's own frequency, 261.63 - 21 = 240.63 Hz, and only for
    // the current note: 61 stays at 277.18 Hz.
    EXPECT_NEAR(b->reed_freq[60], 440.0 * std::pow(2.0, -9.0 / 12.0) - 21.0, 0.01);
    EXPECT_NEAR(b->reed_freq[61], 440.0 * std::pow(2.0, -8.0 / 12.0), 0.01);
}

TEST(BrassChanges, ResetInstrumentNeedsAMessage)
{
    BrassHarness h;
    t_brass* b = h.state();
    // A patch line with the same value must not trigger the reset; the gain of 1 after loading
    // shows it did not.
    std::istringstream patch("reset_instrument 1\n}\n");
    module_default_load(h.record(), patch);
    EXPECT_FLOAT_EQ(brass_value(b, brass_reed_gain), 1.0f);
    // Note 5 is not the current note, so the checks on it below show that the reset writes beyond
    // the current entry.
    b->tuning_done[5] = 0;
    RecordingReportSink sink;
    // Attached after the patch load, so the recorded ids come from the reset message alone.
    h.record()->sink = &sink;
    h.set(brass_reset_instrument, 1.0f);
    EXPECT_FLOAT_EQ(brass_value(b, brass_reed_gain), 2.0f);
    EXPECT_FLOAT_EQ(brass_value(b, brass_tube_radius), 0.002098f);
    EXPECT_FLOAT_EQ(b->reed_freq[5], 3149.6062f);
    EXPECT_FLOAT_EQ(b->reed_deph[5], 45.0f);
    EXPECT_EQ(b->tuning_done[5], 1);
    const std::vector<int> order = {brass_tube_losses_gain,
                                    brass_loss_embouchure,
                                    brass_embouchure_gain,
                                    brass_reed_gain,
                                    brass_cup_radius,
                                    brass_embouchure_radius,
                                    brass_embouchure_length,
                                    brass_tube_radius,
                                    brass_tube_theta_degree,
                                    brass_reed_viscosity,
                                    brass_reed_flow_inertia,
                                    brass_reed_opening,
                                    brass_z_cor};
    EXPECT_EQ(sink.ids(), order);
    // The sink is declared after the harness and so is destroyed first; the record must not keep
    // pointing to it.
    h.record()->sink = nullptr;
}

// Only the presses with 1 count, not the releases with 0: one plus and two minus give 1 - 1 - 1 =
// -1. The delay starts from 0, so it follows the correction up to 1 but stops at 0 on the way
// down.
TEST(BrassChanges, LengthCorrectionMovesTheCurrentDelayWithinTheLine)
{
    BrassHarness h;
    t_brass* b = h.state();
    h.set(brass_length_correction_plus, 1.0f);
    EXPECT_EQ(b->length_correction[60], 1);
    EXPECT_EQ(b->tables.note_delay[60], 1);
    h.set(brass_length_correction_plus, 0.0f);
    h.set(brass_length_correction_minus, 1.0f);
    h.set(brass_length_correction_minus, 0.0f);
    h.set(brass_length_correction_minus, 1.0f);
    EXPECT_EQ(b->length_correction[60], -1);
    EXPECT_EQ(b->tables.note_delay[60], 0); // never a tap ahead of the write position
}

TEST(BrassChanges, GuardsEveryDivisionThePartsAllow)
{
    struct Case
    {
        int id;
        float value;
    };
    const Case cases[] = {
        {brass_reed_frequency, 0.0f}, {brass_tr_filter_Q, 0.0f},        {brass_sustain_time, 0.0f},
        {brass_reed_H, 0.0f},         {brass_reed_opening, 0.0f},       {brass_reed_W, 0.0f},
        {brass_cup_radius, 0.0f},     {brass_gamma_min_selector, 1.1f},
    };
    for (const Case& c : cases)
    {
        BrassHarness h;
        // Switched on so that a Q of 0 reaches a filter in use.
        h.set(brass_transient_filter, 1.0f);
        // Lets the editors write every note, which is why the gains of all notes are checked at
        // the end.
        h.set(brass_full_range, 1.0f);
        h.set(c.id, c.value);
        // Idle blocks with the value in place come before the note, and the release is run too, so
        // each phase of playing meets it.
        h.run(64 * 4);
        h.noteOn(60, 0.9f);
        std::vector<float> out, fund;
        h.run(4410, &out, &fund);
        h.noteOff();
        h.run(4410, &out, &fund);
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x)) << c.id;
        for (float x : fund)
            ASSERT_TRUE(std::isfinite(x)) << c.id;
        for (int n = 0; n < brass_notes; ++n)
            ASSERT_TRUE(std::isfinite(h.state()->note_zeta[n])) << c.id;
    }
}

TEST(BrassChanges, TuningSwitchSetsTheRunConfigurationAndRestoresPlaying)
{
    BrassHarness h;
    t_brass* b = h.state();
    // Set beforehand so that there is something to give back: tuning forces it to 0, and leaving
    // must return it to 1.
    h.set(brass_transient_filter, 1.0f);
    h.set(brass_tuning_switch, 1.0f);
    EXPECT_EQ(b->tuning_on, 1);
    EXPECT_EQ(b->measure_on, 1);
    EXPECT_EQ(b->transient_on, 0);
    h.set(brass_correct_pitch, 1.0f);
    EXPECT_EQ(brass_int(b, brass_correct_pitch), 0); // taken back while tuning
    h.set(brass_tuning_switch, 0.0f);
    EXPECT_EQ(b->tuning_on, 0);
    EXPECT_EQ(b->tuning_state, 'n');
    EXPECT_EQ(b->transient_on, 1);
    EXPECT_EQ(b->envelope_state, 'Z');
    EXPECT_EQ(b->zeta_glide_mode, 'm');
    EXPECT_EQ(b->searched, brass_moves_U_a);
}

// Switching the strong reed off gives every lip back its weak-reed frequency, with the gains a fresh module
// has for it (those of the editors' lip: 0.8749 sqrt(H/mu) W/(r^2 f) with H 0.157402, mu 0.0231, W 0.01,
// r 0.007, f 2205.2283), unless something those gains came from was changed meanwhile: then the note
// tables give them, as that change gives them to the lips in use.
TEST(BrassChanges, SwitchingTheStrongReedOffGivesTheWeakReedItsVoicingBack)
{
    // The gain goes with the square root of the height and inversely with the frequency and the
    // squared radius.
    const auto gain = [](double h, double mu, double w, double r, double f)
    { return 0.8749 * std::sqrt(h / mu) * w / (r * r * f); };
    struct Case
    {
        const char* meanwhile;
        // 0 sends nothing, -1 plays a note instead, and a positive id is the parameter sent while
        // the strong reed is on.
        int id;
        float value;
        double lip;
        double zeta;
    };
    // The kept gain does not belong to the lip frequency of 649.2283: it is about 0.211, from
    // 2205.2283 and a height of 0.157402. After a change the tables' own 0.15 and 649.2283 apply,
    // which at the old radius would give about 0.701.
    const Case cases[] = {
        {"nothing", 0, 0.0f, 649.2283, gain(0.157402f, 0.0231f, 0.01f, 0.007f, 2205.2283f)},
        {"a note", -1, 0.0f, 649.2283, gain(0.157402f, 0.0231f, 0.01f, 0.007f, 2205.2283f)},
        {"the bore radius", brass_tube_radius, 0.009f, 649.2283,
         gain(0.15f, 0.0231f, 0.01f, 0.009f, 649.2283f)},
        {"every lip's height", brass_reed_H, 0.3f, 649.2283, gain(0.3f, 0.0231f, 0.01f, 0.007f, 649.2283f)},
        {"the built-in instrument", brass_reset_instrument, 1.0f, 3149.6062,
         gain(0.15f, 0.025f, 0.01f, 0.002098f, 3149.6062f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.meanwhile);
        BrassHarness h;
        t_brass* b = h.state();
        // Without this the height row would reach only the current note, and notes 0, 48 and 127
        // would not match.
        h.set(brass_full_range, 1.0f);
        if (c.id < 0)
        {
            // Playing and releasing a note must not count as a change to the voicing, so this row
            // expects the same gain as the first.
            h.noteOn(48, 0.8f);
            h.run(4410);
            h.noteOff();
            h.run(4410);
        }
        else if (c.id > 0)
            h.set(c.id, c.value);
        h.set(brass_strong_reed, 0.0f);
        for (int n : {0, 48, 60, 127})
        {
            EXPECT_FLOAT_EQ(b->reed_freq[n], static_cast<float>(c.lip)) << n;
            EXPECT_NEAR(b->note_zeta[n], c.zeta, 1e-6 * c.zeta) << n;
            EXPECT_NEAR(b->zeta_tuning[n][0], c.zeta, 1e-6 * c.zeta) << n;
            EXPECT_EQ(b->note_corresp_table[n], n);
        }
        // Back on, the lips are at the notes again.
        h.set(brass_strong_reed, 1.0f);
        EXPECT_FLOAT_EQ(b->reed_freq[60], static_cast<float>(440.0 * std::pow(2.0, -9.0 / 12.0)));
    }
}

// A bore radius or friction scale reaches the weak reed's gains the same way whether it comes while the weak
// reed plays or while the strong reed keeps its voicing aside, by a message or by a patch line (a patch
// saved with "strong_reed" 0, which itself switches the weak reed on): a value equal to the one in place
// leaves the gains a fresh module has, and one that moves gives every note the note tables' gains.
TEST(BrassChanges, TheWeakReedsGainsAreTheSameWhicheverReedARadiusOrFrictionScaleCameUnder)
{
    const auto gain = [](double h, double mu, double w, double r, double f)
    { return 0.8749 * std::sqrt(h / mu) * w / (r * r * f); };
    const double fresh = gain(0.157402f, 0.0231f, 0.01f, 0.007f, 2205.2283f);
    struct Case
    {
        const char* value;
        int id;
        float to;
        double zeta;
    };
    // The friction scale has no place in the gain formula. Moving it still takes the gain from
    // about 0.211 to about 0.701, because the gains are then worked out from the note tables.
    const Case cases[] = {
        {"the bore radius it has", brass_tube_radius, 0.007f, fresh},
        {"another bore radius", brass_tube_radius, 0.009f, gain(0.15f, 0.0231f, 0.01f, 0.009f, 649.2283f)},
        {"the friction scale it has", brass_psi, 0.0f, fresh},
        {"another friction scale", brass_psi, 5.0f, gain(0.15f, 0.0231f, 0.01f, 0.007f, 649.2283f)},
    };
    for (const Case& c : cases)
        for (bool by_patch : {false, true})
            for (bool weak_first : {false, true})
            {
                SCOPED_TRACE(std::string(c.value) + (by_patch ? ", a patch line" : ", a message") +
                             (weak_first ? ", the weak reed on first" : ", the weak reed on after"));
                BrassHarness h;
                if (weak_first)
                    h.set(brass_strong_reed, 0.0f);
                if (by_patch)
                {
                    // The second instrument is saved under the weak reed, so loading its text
                    // changes the reed along with the value under test.
                    BrassHarness saved;
                    saved.set(brass_strong_reed, 0.0f);
                    saved.set(c.id, c.to);
                    load_text(h.record(), saved_text(saved.record()));
                }
                else
                    h.set(c.id, c.to);
                // After a patch the weak reed is already on, and sending the switch again must
                // leave the gains as they are.
                if (!weak_first)
                    h.set(brass_strong_reed, 0.0f);
                for (int n : {0, 48, 60, 127})
                    EXPECT_NEAR(h.state()->note_zeta[n], c.zeta, 1e-6 * c.zeta) << n;
            }
}

// The valve map a strong-reed retuning writes is the strong reed's: the weak reed plays every note on its
// own bore, and switching back brings the valves back, also when the retuning ends after the switch.
TEST(BrassChanges, EachReedPlaysItsOwnNoteMap)
{
    for (bool late : {false, true})
    {
        SCOPED_TRACE(late ? "retuning taken after the switch" : "retuning taken before the switch");
        BrassHarness h;
        t_brass* b = h.state();
        // Asked for while the strong reed is on, so the map belongs to that reed even when the
        // result arrives after the switch.
        h.set(brass_tune_instrument, 1.0f);
        if (!late)
        {
            ASSERT_TRUE(brass_finish_retuning(h.record()));
            h.run(h.block());
            // Makes sure the valves really moved the note; with an unchanged map the checks after
            // the switch would prove nothing.
            ASSERT_NE(b->note_corresp_table[60], 60);
        }
        // In the late case there is no map to remember yet, so -1 only fills the place and is
        // never compared.
        const int valve = late ? -1 : b->note_corresp_table[60];
        h.set(brass_strong_reed, 0.0f);
        if (late)
        {
            ASSERT_TRUE(brass_finish_retuning(h.record()));
            h.run(h.block());
        }
        for (int n = 0; n < brass_notes; ++n)
            ASSERT_EQ(b->note_corresp_table[n], n);
        h.set(brass_strong_reed, 1.0f);
        // The seven piston tubes are notes 29 to 35, so the lower bound of 28 is exclusive.
        EXPECT_GT(b->note_corresp_table[60], 35 - 7);
        EXPECT_LE(b->note_corresp_table[60], 35);
        if (!late)
        {
            EXPECT_EQ(b->note_corresp_table[60], valve);
        }
    }
}
