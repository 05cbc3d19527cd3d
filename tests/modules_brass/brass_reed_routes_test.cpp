// The weak-reed instrument is the same whatever order a script reaches it in: "strong_reed" 0 with a
// retuning last run under it, whether the strong reed retuned or played first, notes were played between,
// the reed was switched back and forth, the pitch correction was on for a while, or a patch was loaded
// before or after an earlier retuning (its "strong_reed" line a switch like any other).
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// What the equations give the created instrument with "strong_reed" 0 and the weak-reed retuning run: every
// lip at the note table's 649.2283 Hz, every note gain 0.8749 sqrt(0.157402/0.0231) 0.01/(0.007^2 2205.2283)
// = 0.211352 (the editors' lip, as creation computes it), the other note tables at their defaults, and
// notes 0..98 retuned (the note nearest the reed frequency 2205.2283 Hz, plus one) in five passes. The
// figures come from the bore geometry, the five passes, the lip filter, the envelope and the flow and bore
// equations written out anew from their formulas and played as below: notes 36, 39, ..., 81 in rising order
// at velocity 0.8, each held 0.75 s and followed by 0.1 s of silence, the frequency of the band-passed
// pressure (output 2) from its upward zero crossings after 0.25 s. Below the lip the notes sound 9 to 64
// cents flat; from note 75 up the lip lies under the note and the bore's lowest resonance sounds instead.
struct t_expected
{
    int note;
    double hz;
};
const t_expected weak_reed[] = {
    {36, 64.965},  {39, 77.155},  {42, 92.013},  {45, 108.636}, {48, 129.171}, {51, 152.756},
    {54, 181.297}, {57, 213.775}, {60, 256.568}, {63, 305.252}, {66, 356.570}, {69, 431.433},
    {72, 512.132}, {75, 210.667}, {78, 246.153}, {81, 293.791},
};

// The equations are deterministic but for the breath noise, whose values depend on how many samples were
// played before. Played with other noise values, in falling order or after other notes, the figures above
// move by 0.1 cent at most, and the zero crossings of 0.5 s of sound measure well within that. A cent
// leaves ten times that room; the lips at the notes under tables tuned for the weak reed miss by 346 cents
// and more, and notes the retuning left out or the valves still map by 97 cents and more.
constexpr double tolerance_cents = 1.0;

constexpr double held_seconds = 0.75;
constexpr int silence_samples = 4410;
constexpr int measured_from = 11025;

enum t_step
{
    strong_reed_off,
    strong_reed_on,
    tune,
    play_a_note,
    correct_pitch_on,
    correct_pitch_off,
    load_own_patch,
    load_weak_reed_patch,
};

void play(BrassHarness& h, int note, std::vector<float>* fundamental)
{
    h.noteOn(note, 0.8f);
    h.run(static_cast<int>(44100 * held_seconds), nullptr, fundamental);
    h.noteOff();
    h.run(silence_samples);
}

void take(BrassHarness& h, t_step step)
{
    switch (step)
    {
    case strong_reed_off:
        h.set(brass_strong_reed, 0.0f);
        break;
    case strong_reed_on:
        h.set(brass_strong_reed, 1.0f);
        break;
    case tune:
        // The action answers a change to 1; the retuning is finished and taken between blocks, as a host's
        // call that waits for it does.
        h.set(brass_tune_instrument, 0.0f);
        h.set(brass_tune_instrument, 1.0f);
        ASSERT_TRUE(brass_finish_retuning(h.record()));
        h.run(h.block());
        break;
    case play_a_note:
        play(h, 60, nullptr);
        break;
    case correct_pitch_on:
        h.set(brass_correct_pitch, 1.0f);
        break;
    case correct_pitch_off:
        h.set(brass_correct_pitch, 0.0f);
        break;
    case load_own_patch:
    {
        BrassHarness fresh;
        load_text(h.record(), saved_text(fresh.record()));
        break;
    }
    case load_weak_reed_patch:
    {
        BrassHarness weak;
        weak.set(brass_strong_reed, 0.0f);
        load_text(h.record(), saved_text(weak.record()));
        break;
    }
    }
}

struct t_route
{
    const char* name;
    std::vector<t_step> steps;
    bool falling;
};

// The frequency each note of the table sounds at after the route's steps.
std::vector<double> played(const t_route& route)
{
    BrassHarness h;
    for (t_step step : route.steps)
        take(h, step);
    std::vector<double> heard(std::size(weak_reed), 0.0);
    for (size_t k = 0; k < heard.size(); ++k)
    {
        const size_t i = route.falling ? heard.size() - 1 - k : k;
        std::vector<float> fundamental;
        play(h, weak_reed[i].note, &fundamental);
        heard[i] = measured_frequency(fundamental, measured_from, fundamental.size(), 44100.0);
    }
    return heard;
}
} // namespace

TEST(BrassReedRoutes, EveryOrderOfReedTuneAndNotesPlaysWhatTheWeakReedsEquationsGive)
{
    const t_route routes[] = {
        {"strong_reed 0, tune", {strong_reed_off, tune}, false},
        {"the same, notes played falling", {strong_reed_off, tune}, true},
        {"tune, strong_reed 0, tune", {tune, strong_reed_off, tune}, false},
        {"a note, strong_reed 0, tune", {play_a_note, strong_reed_off, tune}, false},
        {"strong_reed 0, a note, tune", {strong_reed_off, play_a_note, tune}, false},
        {"strong_reed 0, tune, strong_reed 1, tune, a note, strong_reed 0, tune",
         {strong_reed_off, tune, strong_reed_on, tune, play_a_note, strong_reed_off, tune},
         false},
        {"strong_reed 0, tune, strong_reed 1, a note, strong_reed 0",
         {strong_reed_off, tune, strong_reed_on, play_a_note, strong_reed_off},
         false},
        {"correct_pitch 1, strong_reed 0, tune, a note, correct_pitch 0",
         {correct_pitch_on, strong_reed_off, tune, play_a_note, correct_pitch_off},
         false},
        {"own patch loaded, strong_reed 0, tune", {load_own_patch, strong_reed_off, tune}, false},
        {"a weak-reed patch loaded, tune", {load_weak_reed_patch, tune}, false},
        {"strong_reed 0, own patch loaded, strong_reed 0, tune",
         {strong_reed_off, load_own_patch, strong_reed_off, tune},
         false},
        {"strong_reed 0, tune, own patch loaded, strong_reed 0, tune",
         {strong_reed_off, tune, load_own_patch, strong_reed_off, tune},
         false},
        {"strong_reed 0, tune, a weak-reed patch loaded, tune",
         {strong_reed_off, tune, load_weak_reed_patch, tune},
         false},
    };
    for (const t_route& route : routes)
    {
        SCOPED_TRACE(route.name);
        const std::vector<double> heard = played(route);
        for (size_t i = 0; i < heard.size(); ++i)
            EXPECT_NEAR(cents(heard[i], weak_reed[i].hz), 0.0, tolerance_cents)
                << "note " << weak_reed[i].note << ": " << heard[i] << " Hz, the equations give "
                << weak_reed[i].hz << " Hz";
    }
}

// The correction moves the flow offset of each sustained note whose pitch lies within a semitone of the
// note, so each such note comes closer than the equations leave it; the notes that sound the bore's lowest
// resonance lie far outside and keep their pitch.
TEST(BrassReedRoutes, PitchCorrectionBringsTheWeakReedsNotesWithinASemitoneCloser)
{
    const std::vector<double> heard = played({"", {correct_pitch_on, strong_reed_off, tune}, false});
    for (size_t i = 0; i < heard.size(); ++i)
    {
        const double plain = cents(weak_reed[i].hz, note_hz(weak_reed[i].note));
        const double corrected = cents(heard[i], note_hz(weak_reed[i].note));
        SCOPED_TRACE(weak_reed[i].note);
        if (std::fabs(plain) < 100.0)
            EXPECT_LT(std::fabs(corrected), std::fabs(plain) - tolerance_cents) << corrected;
        else
            EXPECT_NEAR(corrected, plain, tolerance_cents);
    }
}

// With the lip's part in the bore's impedance ("z_cor"), the weak-reed retuning takes the lip a setting made
// (at creation the editor's 2205.2283 Hz), not the one the last note played: a note played before gives
// the same tables.
TEST(BrassReedRoutes, TheWeakReedRetuningTakesTheLipASettingMade)
{
    BrassHarness direct, after_a_note;
    for (BrassHarness* h : {&direct, &after_a_note})
    {
        h->set(brass_z_cor, 0.3f);
        if (h == &after_a_note)
            take(*h, play_a_note);
        take(*h, strong_reed_off);
        take(*h, tune);
    }
    const t_brass_tables& a = direct.state()->tables;
    const t_brass_tables& b = after_a_note.state()->tables;
    for (int n = 0; n < brass_notes; ++n)
    {
        EXPECT_EQ(a.note_delay[n], b.note_delay[n]) << n;
        EXPECT_EQ(a.reg_delay[n], b.reg_delay[n]) << n;
        EXPECT_EQ(a.bore.bore_length[n], b.bore.bore_length[n]) << n;
    }
}
