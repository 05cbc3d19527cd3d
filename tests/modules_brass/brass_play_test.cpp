#include "brass_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
const int played_notes[] = {40, 48, 55, 60, 64, 67};

// The largest magnitude from `from` on; infinite when any value is not finite.
float peak(const std::vector<float>& x, size_t from = 0)
{
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        p = std::isfinite(x[i]) ? std::max(p, std::fabs(x[i])) : INFINITY;
    return p;
}
} // namespace

TEST(BrassPlay, RetunedNotesSoundNearTheirPitch)
{
    BrassHarness h;
    ASSERT_TRUE(voice_and_retune(h));
    for (int note : played_notes)
    {
        h.noteOn(note, 0.8f);
        std::vector<float> out, fund;
        h.run(44100 * 3 / 4, &out, &fund);
        const double heard = measured_frequency(fund, 11025, out.size(), 44100.0);
        EXPECT_LT(std::fabs(cents(heard, note_hz(note))), 25.0) << note << ": " << heard << " Hz";
        EXPECT_GT(rms(out, 11025, out.size()), 1e-3) << note;
        h.noteOff();
        h.run(4410);
    }
}

// As created, with only the weak-reed retuning run: every note is given back the default lip (649.2283 Hz)
// and the gain of the editor defaults, and each bore is retuned on its own impedance, so the notes below the
// lip frequency sound near their equal-tempered pitch.
TEST(BrassPlay, TheCreatedInstrumentRetunedForAWeakReedPlaysInTune)
{
    BrassHarness h;
    ASSERT_TRUE(retune_for_weak_reed(h));
    for (int note : {40, 48, 60, 64, 67})
    {
        h.noteOn(note, 0.8f);
        std::vector<float> out, fund;
        h.run(44100 * 3 / 4, &out, &fund);
        const double heard = measured_frequency(fund, 11025, out.size(), 44100.0);
        EXPECT_LT(std::fabs(cents(heard, note_hz(note))), 50.0) << note << ": " << heard << " Hz";
        EXPECT_GT(rms(out, 11025, out.size()), 1e-3) << note;
        h.noteOff();
        h.run(4410);
    }
}

// The upper notes of the same instrument, up to the last note its weak-reed retuning reaches (the note
// nearest the lip frequency at retuning, 2205 Hz, plus one). Each bore from the overblow note up is tuned
// on its second resonance, but the lips stay at the table's 649 Hz: above it the model plays the bore's
// first resonance, a third of the note (a tube closed at the lips), and the top notes hold no steady pitch.
// The frequencies are those of the bore, lip and flow equations played the same way outside the module.
TEST(BrassPlay, TheUpperNotesOfTheWeakReedInstrumentPlayTheirModelsRegister)
{
    BrassHarness h;
    ASSERT_TRUE(retune_for_weak_reed(h));
    const double model_hz[] = {456.06, 483.10, 512.14, 533.59, 551.92, 210.65, 221.34, 233.10, 246.15,
                               260.31, 276.06, 293.79, 306.30, 323.42, 343.15, 364.24, 377.71, 402.73,
                               422.69, 438.65, 462.08, 479.67, 497.19, 515.40, 529.85};
    for (int note = 70; note <= 98; ++note)
    {
        SCOPED_TRACE(note);
        h.noteOn(note, 0.8f);
        std::vector<float> out, fund;
        h.run(44100 * 6 / 10, &out, &fund);
        h.noteOff();
        h.run(4410);
        const float level = peak(out, 13230);
        if (note <= 94)
        {
            const double heard = measured_frequency(fund, 13230, fund.size(), 44100.0);
            EXPECT_LT(std::fabs(cents(heard, model_hz[note - 70])), 10.0) << heard << " Hz";
            EXPECT_GT(level, 1e-3f);
        }
        else
            EXPECT_LT(level, 3e-3f);
    }
}

TEST(BrassPlay, PitchCorrectionBringsEachNoteWithinAFewCents)
{
    BrassHarness h;
    ASSERT_TRUE(voice_and_retune(h));
    h.set(brass_correct_pitch, 1);
    for (int note : played_notes)
    {
        h.noteOn(note, 0.8f);
        std::vector<float> fund;
        h.run(44100 * 2);
        h.run(44100 / 2, nullptr, &fund);
        const double heard = measured_frequency(fund, 0, fund.size(), 44100.0);
        EXPECT_LT(std::fabs(cents(heard, note_hz(note))), 3.0) << note << ": " << heard << " Hz";
        EXPECT_EQ(h.state()->pitch_verdict, '{') << note;
        h.noteOff();
        h.run(4410);
    }
}

// The created instrument retuned for a weak reed plays flat; the correction raises the flow offset, and
// past a value that depends on the note the flow integrator's mode at half the sample rate grows by itself
// (it reached the outputs' guard at +/-1000 before). Each note is held 2.5 s, through its automatic release.
TEST(BrassPlay, PitchCorrectionBringsWeakReedNotesCloserAtTheirOwnLevel)
{
    BrassHarness plain, corrected;
    ASSERT_TRUE(retune_for_weak_reed(plain));
    ASSERT_TRUE(retune_for_weak_reed(corrected));
    corrected.set(brass_correct_pitch, 1);
    for (int note : {55, 60, 67})
    {
        SCOPED_TRACE(note);
        std::vector<float> out[2], fund[2];
        BrassHarness* players[2] = {&plain, &corrected};
        for (int k = 0; k < 2; ++k)
        {
            players[k]->noteOn(note, 0.8f);
            players[k]->run(44100 * 5 / 2, &out[k], &fund[k]);
            players[k]->noteOff();
            players[k]->run(4410);
        }
        // A note the offset brings up to pitch also sounds louder (by up to a half at 67).
        EXPECT_LE(peak(out[1]), 1.6f * peak(out[0]));
        EXPECT_LE(peak(fund[1]), 1.6f * peak(fund[0]));
        // The end of the sustain, before the automatic release at 1 s.
        const double before = cents(measured_frequency(fund[0], 30870, 44100, 44100.0), note_hz(note));
        const double after = cents(measured_frequency(fund[1], 30870, 44100, 44100.0), note_hz(note));
        EXPECT_LT(std::fabs(after), std::fabs(before) - 1.0) << before << " " << after;
    }
}

// The guard against that mode damps it at every crossing once it swings past ten times its growing level,
// and steps the search back only where it runs away even so. At the offsets that bring 55, 60 and 67 to their
// pitch the mode is held, and the notes hold their correction within a cent; the flow integrator stays at a
// playing level (it reached 1e3 unguarded). The route's 73 at 48 kHz and velocity 0.4 outgrows even that
// damping: its search steps back 1.5 to 1.8 s into the note, and the note stays within full scale, its flow
// integrator at a playing level.
TEST(BrassPlay, PitchCorrectionGoesBackOnlyWhereTheFlowRunsAway)
{
    const struct
    {
        int note;
        double from; // the second into the note from which it holds its correction
    } cases[] = {{55, 0.5}, {60, 0.3}, {67, 0.25}};
    for (int block : {16, 256})
    {
        BrassHarness h("44100 " + std::to_string(block) + " horn", block);
        ASSERT_TRUE(retune_for_weak_reed(h));
        h.set(brass_correct_pitch, 1);
        for (const auto& c : cases)
        {
            SCOPED_TRACE("note " + std::to_string(c.note) + ", blocks of " + std::to_string(block));
            h.noteOn(c.note, 0.8f);
            std::vector<float> fund;
            double flow = 0.0;
            for (int done = 0; done < 44100; done += block)
            {
                h.run(block, nullptr, &fund);
                flow = std::max(flow, std::fabs(h.state()->flow_integrator));
            }
            EXPECT_TRUE(std::isinf(h.state()->search_high_limit) && std::isinf(h.state()->search_low_limit));
            EXPECT_LT(flow, 0.2);
            for (double t = c.from; t < 0.99; t += 0.05)
            {
                const double heard = measured_frequency(fund, static_cast<size_t>(t * 44100),
                                                        static_cast<size_t>((t + 0.05) * 44100), 44100.0);
                EXPECT_LT(std::fabs(cents(heard, note_hz(c.note))), 1.5) << t << " s";
            }
            h.noteOff();
            h.run(4410);
        }
    }
    for (int block : {16, 1024})
    {
        SCOPED_TRACE("73 at 48 kHz, blocks of " + std::to_string(block));
        BrassHarness h("48000 " + std::to_string(block) + " horn", block);
        ASSERT_TRUE(retune_for_weak_reed(h));
        h.set(brass_sustain_time_auto, 5000.0f);
        h.set(brass_correct_pitch, 1);
        h.noteOn(73, 0.4f);
        std::vector<float> out, fund;
        double flow = 0.0, stepped_at = 0.0;
        for (int done = 0; done < 48000 * 2; done += block)
        {
            h.run(block, &out, &fund);
            flow = std::max(flow, std::fabs(h.state()->flow_integrator));
            if (stepped_at == 0.0 && !std::isinf(h.state()->search_high_limit))
                stepped_at = (done + block) / 48000.0;
        }
        EXPECT_GT(stepped_at, 1.5);
        EXPECT_LT(stepped_at, 1.8);
        EXPECT_LT(flow, 0.2);
        EXPECT_LT(peak(out), 0.99f);
        EXPECT_LT(peak(fund), 0.99f);
        EXPECT_EQ(h.state()->bore_restarts, 0);
    }
}

// A flow offset sent by hand beyond the note's stable range makes the same mode grow: the note keeps its
// level instead of running up to the outputs' guard, and the next note sounds as it did before.
TEST(BrassPlay, AFlowOffsetBeyondTheStableRangeKeepsTheNoteAtItsLevel)
{
    BrassHarness h;
    ASSERT_TRUE(retune_for_weak_reed(h));
    std::vector<float> first, offset, next;
    h.noteOn(60, 0.8f);
    h.run(44100 * 3 / 10, &first);
    h.set(brass_U_a, 0.1f);
    h.run(44100 * 19 / 10, &offset);
    const float level = peak(first, 4410);
    EXPECT_LE(peak(offset), 1.5f * level);
    h.noteOff();
    h.run(4410);
    h.noteOn(60, 0.8f);
    h.run(44100 / 2, &next);
    EXPECT_NEAR(peak(next, 4410), level, 0.2f * level);
}

TEST(BrassPlay, AutomaticReleaseEndsAHeldNote)
{
    BrassHarness h;
    h.set(brass_sustain_time_auto, 500.0f);
    h.noteOn(60, 0.8f);
    h.run(44100 / 4);
    EXPECT_EQ(h.state()->envelope_state, 'Y');
    h.run(44100 / 2);
    EXPECT_EQ(h.state()->envelope_state, 'Z');
    EXPECT_GT(h.state()->breath_gamma, 0.0);
    // "release_time_auto" is 1000 ms.
    h.run(44100);
    EXPECT_EQ(h.state()->breath_gamma, 0.0);
}

// A flow offset above 0 makes the flow integrator grow without limit: the bore restarts from rest long
// before its outputs leave a bounded level (they reached 2.5e6 before), and the next note sounds.
TEST(BrassPlay, APositiveBendKeepsTheOutputsBoundedAndTheNextNotePlays)
{
    const auto note = [](BrassHarness& h, float bend, std::vector<float>& out, std::vector<float>& fund)
    {
        h.noteOn(72, 1.0f);
        h.hold(bend_in, bend);
        h.run(8192, &out, &fund);
        h.noteOff();
        h.hold(bend_in, 0.0f);
        h.run(4096, &out, &fund);
    };
    for (int rate : {8000, 44100})
        for (float bend : {0.2f, 1.0f})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, bend " + std::to_string(bend));
            BrassHarness h(std::to_string(rate) + " 64 horn");
            std::vector<float> out, fund;
            note(h, bend, out, fund);
            EXPECT_LE(peak(out), 1e4f);
            EXPECT_LE(peak(fund), 1e4f);
            std::vector<float> later, later_fund;
            note(h, 0.0f, later, later_fund);
            EXPECT_LE(peak(later), 1e4f);
            EXPECT_GT(peak(later), 1e-3f);
        }
}
