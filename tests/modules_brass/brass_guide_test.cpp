// The figures docs/brass.md gives a script author, played as the page plays them: velocity 0.8, each note
// held and followed by 0.1 s of silence, its pitch taken from the upward zero crossings of the band-passed
// pressure (output 2) against the equal-tempered note. The page rounds to whole cents; the breath noise
// moves a steady note by 0.1 cent with what was played before, and the bounds below leave the rounding.
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
constexpr double guide_rate = 44100.0;

// The note's pitch from `from` to `to` seconds into it, in cents from the note.
double guide_cents(const std::vector<float>& fundamental, double from, double to, int note)
{
    return cents(measured_frequency(fundamental, static_cast<size_t>(from * guide_rate),
                                    static_cast<size_t>(to * guide_rate), guide_rate),
                 note_hz(note));
}

// Plays `note` for `seconds` and 0.1 s of silence; its output and band-passed pressure while held.
void guide_play(BrassHarness& h, int note, double seconds, std::vector<float>* out,
                std::vector<float>& fundamental)
{
    h.noteOn(note, 0.8f);
    h.run(static_cast<int>(guide_rate * seconds), out, &fundamental);
    h.noteOff();
    h.run(static_cast<int>(guide_rate / 10));
}

// The page's usual measure: each note held 0.75 s, its pitch from 0.25 s to the end.
double guide_steady_cents(BrassHarness& h, int note, std::vector<float>* out = nullptr)
{
    std::vector<float> fundamental;
    guide_play(h, note, 0.75, out, fundamental);
    return guide_cents(fundamental, 0.25, 0.75, note);
}

struct GuideSpan
{
    int first;
    int last;
    double lowest;
    double highest;
};

// Every note of the spans, played rising and falling, lies within its span's bounds.
void expect_spans(BrassHarness& rising, BrassHarness& falling, const std::vector<GuideSpan>& spans)
{
    for (BrassHarness* h : {&rising, &falling})
    {
        const bool up = h == &rising;
        for (size_t k = 0; k < spans.size(); ++k)
        {
            const GuideSpan& span = spans[up ? k : spans.size() - 1 - k];
            for (int i = 0; i <= span.last - span.first; ++i)
            {
                const int note = up ? span.first + i : span.last - i;
                const double heard = guide_steady_cents(*h, note);
                EXPECT_GE(heard, span.lowest) << note << (up ? " rising" : " falling");
                EXPECT_LE(heard, span.highest) << note << (up ? " rising" : " falling");
            }
        }
    }
}
} // namespace

// The table of the instrument the route gives: the notes named, 36 to 72 flat by 1 to 64 cents, 75 to 94 the
// bore's lowest resonance 19 to 22 semitones low, 95 to 98 hardly sounding, and from 99 up the tables a
// fresh module has.
TEST(BrassGuide, TheRoutesInstrumentSoundsAsItsTableSays)
{
    BrassHarness h;
    ASSERT_TRUE(retune_for_weak_reed(h));
    const struct
    {
        int note;
        double cents;
    } named[] = {{36, -12}, {48, -22}, {60, -34}, {66, -64}, {72, -37}, {73, -66}, {74, -109}};
    std::vector<double> heard(99, 0.0);
    std::vector<float> quiet[4];
    for (int note = 36; note <= 98; ++note)
    {
        std::vector<float> out;
        heard[note] = guide_steady_cents(h, note, &out);
        if (note >= 95)
            quiet[note - 95].assign(out.begin() + static_cast<std::ptrdiff_t>(guide_rate / 4), out.end());
    }
    for (const auto& row : named)
        EXPECT_NEAR(heard[row.note], row.cents, 0.6) << row.note;
    for (int note = 36; note <= 72; ++note)
    {
        EXPECT_LE(heard[note], -0.5) << note;
        EXPECT_GE(heard[note], -64.5) << note;
    }
    for (int note = 75; note <= 94; ++note)
    {
        EXPECT_LE(heard[note], -1850.0) << note;
        EXPECT_GE(heard[note], -2250.0) << note;
    }
    for (int note = 95; note <= 98; ++note)
    {
        float peak = 0.0f;
        for (float sample : quiet[note - 95])
            peak = std::max(peak, std::fabs(sample));
        EXPECT_LT(peak, 3e-3f) << note;
    }
    BrassHarness fresh;
    const t_brass_tables& retuned = h.state()->tables;
    const t_brass_tables& created = fresh.state()->tables;
    EXPECT_NE(retuned.note_delay[98], created.note_delay[98]);
    for (int note = 99; note < brass_notes; ++note)
    {
        EXPECT_EQ(retuned.note_delay[note], created.note_delay[note]) << note;
        EXPECT_EQ(retuned.reg_delay[note], created.reg_delay[note]) << note;
    }
}

// The pitch correction on the same instrument, 50 ms at a time, at blocks of 16 to 1024 frames, each note
// held 1 s and followed by 0.1 s of silence (both made up to whole blocks), the first note one block after
// the retuning. 60 comes from -34 cents (0.05 to 0.1 s; -41 when it starts 16 frames after the retuning, at
// blocks of 16) to within 1.1 cents by 0.25 s and 0.75 cents from 0.3 s, whether played first or after 67
// (then from -31, or -34.3 where the silence made up to whole blocks of 256 and more lets 67 die away
// further); 55 comes within a cent by 0.5 s when played first, within 0.1 by 0.4 s when played after 67 and
// 60, and stays; 67 comes from -45 (-53.4 at blocks of 16) within 0.35 cents by 0.25 s and stays. Played 0.95
// s with 0.3 s between, the module starts 55 from rest, and 55 after 67 and 60 goes as when played first: 5
// to 10 cents sharp at 0.3 s.
TEST(BrassGuide, PitchCorrectionMovesInTheStepsThePageGives)
{
    BrassHarness plain;
    ASSERT_TRUE(retune_for_weak_reed(plain));
    const double uncorrected[] = {guide_steady_cents(plain, 55), guide_steady_cents(plain, 60),
                                  guide_steady_cents(plain, 67)};
    EXPECT_NEAR(uncorrected[0], -31.0, 0.6);
    EXPECT_NEAR(uncorrected[1], -34.0, 0.6);
    EXPECT_NEAR(uncorrected[2], -45.0, 0.6);

    const auto windows = [](const std::vector<float>& fundamental, int note, double from, double to)
    {
        std::vector<double> heard;
        for (double t = from; t < to - 1e-9; t += 0.05)
            heard.push_back(guide_cents(fundamental, t, t + 0.05, note));
        return heard;
    };
    for (int block : {16, 32, 64, 128, 256, 512, 1024})
        for (bool first : {true, false})
        {
            SCOPED_TRACE("blocks of " + std::to_string(block) + (first ? ", each note first" : ", 67 60 55"));
            const auto corrected = [block]
            {
                auto h = std::make_unique<BrassHarness>("44100 " + std::to_string(block) + " horn", block);
                const bool retuned = retune_for_weak_reed(*h);
                h->set(brass_correct_pitch, 1.0f);
                return retuned ? std::move(h) : nullptr;
            };
            std::unique_ptr<BrassHarness> sequence = corrected();
            ASSERT_TRUE(sequence);
            const int notes[] = {55, 60, 67};
            std::vector<float> played[3];
            for (int k : {2, 1, 0})
            {
                std::unique_ptr<BrassHarness> own = first ? corrected() : nullptr;
                ASSERT_TRUE(own || !first);
                guide_play(first ? *own : *sequence, notes[k], 1.0, nullptr, played[k]);
            }
            // The first 50 ms measured: where each note starts from.
            const double sixty_from = first ? (block == 16 ? -41.0 : -34.0) : (block >= 256 ? -34.3 : -31.0);
            EXPECT_NEAR(guide_cents(played[1], 0.05, 0.1, 60), sixty_from, 0.3);
            EXPECT_NEAR(guide_cents(played[2], 0.05, 0.1, 67), block == 16 ? -53.4 : -45.0, 0.3);
            for (double c : windows(played[1], 60, 0.25, 0.3))
                EXPECT_LT(std::fabs(c), 1.2);
            for (double c : windows(played[1], 60, 0.3, 0.95))
                EXPECT_LT(std::fabs(c), 0.8);
            for (double c : windows(played[0], 55, first ? 0.5 : 0.4, 0.95))
                EXPECT_NEAR(c, 0.0, first ? 1.0 : 0.2);
            for (double c : windows(played[2], 67, 0.25, 0.95))
                EXPECT_LT(std::fabs(c), 0.4);
        }
    for (int block : {16, 1024})
    {
        SCOPED_TRACE("blocks of " + std::to_string(block) + ", held 0.95 s, 0.3 s between");
        BrassHarness h("44100 " + std::to_string(block) + " horn", block);
        ASSERT_TRUE(retune_for_weak_reed(h));
        h.set(brass_correct_pitch, 1.0f);
        std::vector<float> fundamental;
        for (int note : {67, 60, 55})
        {
            fundamental.clear();
            h.noteOn(note, 0.8f);
            h.run(static_cast<int>(guide_rate * 0.95), nullptr, &fundamental);
            h.noteOff();
            h.run(static_cast<int>(guide_rate * 0.3));
        }
        EXPECT_NEAR(guide_cents(fundamental, 0.1, 0.15, 55), -31.4, 1.0);
        EXPECT_NEAR(guide_cents(fundamental, 0.25, 0.3, 55), -11.6, 2.0);
        const double sharp = guide_cents(fundamental, 0.3, 0.35, 55);
        EXPECT_GE(sharp, 5.0);
        EXPECT_LE(sharp, 10.0);
        for (double c : windows(fundamental, 55, 0.4, 0.5))
            EXPECT_LT(std::fabs(c), 2.0);
        for (double c : windows(fundamental, 55, 0.5, 0.95))
            EXPECT_LT(std::fabs(c), 0.2);
    }
}

// 67 right after 60, and after 55 and 60, held 1 s with 0.1 s between: at every block size from 16 to 1024
// it comes from -42 cents (0.05 to 0.1 s) to -15 (0.15 to 0.2 s) and holds at 0.0 to +0.4 from 0.2 s,
// without a step back.
TEST(BrassGuide, SixtySevenAfterSixtyHoldsAtEveryBlockSize)
{
    for (int block : {16, 32, 64, 128, 256, 512, 1024})
        for (bool after_55 : {false, true})
        {
            SCOPED_TRACE("blocks of " + std::to_string(block) + (after_55 ? ", 55 60 67" : ", 60 67"));
            BrassHarness h("44100 " + std::to_string(block) + " horn", block);
            ASSERT_TRUE(retune_for_weak_reed(h));
            h.set(brass_correct_pitch, 1.0f);
            std::vector<float> fundamental;
            if (after_55)
                guide_play(h, 55, 1.0, nullptr, fundamental);
            guide_play(h, 60, 1.0, nullptr, fundamental);
            fundamental.clear();
            guide_play(h, 67, 1.0, nullptr, fundamental);
            EXPECT_TRUE(std::isinf(h.state()->search_low_limit) && std::isinf(h.state()->search_high_limit));
            EXPECT_NEAR(guide_cents(fundamental, 0.05, 0.1, 67), -42.3, 0.3);
            EXPECT_NEAR(guide_cents(fundamental, 0.15, 0.2, 67), -15.3, 0.3);
            for (double t = 0.2; t < 0.95 - 1e-9; t += 0.05)
            {
                EXPECT_GE(guide_cents(fundamental, t, t + 0.05, 67), -0.2) << t << " s";
                EXPECT_LE(guide_cents(fundamental, t, t + 0.05, 67), 0.5) << t << " s";
            }
        }
}

// The route's 72 at velocity 0.3, held 3 s: too quiet for the step back to count, loud enough for the
// correction to move it from -70 cents to -33 at about -65 dB; left alone it holds at -77 and swells.
TEST(BrassGuide, TheRoutesQuietSeventyTwoMovesWithoutAStepBack)
{
    for (bool corrected : {true, false})
    {
        SCOPED_TRACE(corrected ? "corrected" : "uncorrected");
        BrassHarness h;
        ASSERT_TRUE(retune_for_weak_reed(h));
        h.set(brass_sustain_time_auto, 5000.0f);
        h.set(brass_correct_pitch, corrected ? 1.0f : 0.0f);
        std::vector<float> out, fundamental;
        h.noteOn(72, 0.3f);
        h.run(static_cast<int>(guide_rate * 3), &out, &fundamental);
        EXPECT_TRUE(std::isinf(h.state()->search_low_limit) && std::isinf(h.state()->search_high_limit));
        const auto level = [&](double from)
        {
            return 20.0 * std::log10(rms(out, static_cast<size_t>(from * guide_rate),
                                         static_cast<size_t>((from + 0.5) * guide_rate)));
        };
        EXPECT_NEAR(guide_cents(fundamental, 1.0, 1.5, 72), corrected ? -70.0 : -77.1, 1.0);
        EXPECT_NEAR(guide_cents(fundamental, 2.0, 2.5, 72), corrected ? -32.7 : -76.7, 1.0);
        if (corrected)
            for (double from : {1.0, 1.5, 2.0, 2.5})
            {
                EXPECT_LT(level(from), -62.0) << from << " s";
                EXPECT_GT(level(from), -67.0) << from << " s";
            }
        else
        {
            EXPECT_NEAR(level(1.0), -62.4, 1.0);
            EXPECT_NEAR(level(2.5), -35.6, 1.0);
        }
    }
}

// The closer voicing: notes 36 to 72 between 38 cents flat and 18 sharp, 59 the farthest at -37.5, 19 of the
// 37 within 12 cents. With the correction, held 3 s with 0.1 s between, played from 36 up in one module every
// note is within a cent from 1 s on; so are 70 and 71, the two nearest the top, each in a fresh module.
TEST(BrassGuide, TheCloserVoicingSpreadsAsThePageSays)
{
    BrassHarness h;
    ASSERT_TRUE(voice_and_retune(h));
    std::vector<double> heard;
    for (int note = 36; note <= 72; ++note)
        heard.push_back(guide_steady_cents(h, note));
    const auto farthest = std::min_element(heard.begin(), heard.end());
    EXPECT_EQ(36 + (farthest - heard.begin()), 59);
    EXPECT_NEAR(*farthest, -37.5, 0.3);
    EXPECT_LE(*std::max_element(heard.begin(), heard.end()), 18.0);
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](double c) { return std::fabs(c) <= 12.0; }), 19);

    h.set(brass_correct_pitch, 1.0f);
    const auto held_in_tune = [](BrassHarness& module, int note)
    {
        SCOPED_TRACE(note);
        std::vector<float> fundamental;
        guide_play(module, note, 3.0, nullptr, fundamental);
        for (double from : {1.0, 1.5, 2.0, 2.5})
            EXPECT_LT(std::fabs(guide_cents(fundamental, from, from + (from < 1.2 ? 0.1 : 0.5), note)), 1.0)
                << from << " s";
    };
    for (int note = 36; note <= 72; ++note)
        held_in_tune(h, note);
    for (int note : {70, 71})
    {
        BrassHarness fresh;
        ASSERT_TRUE(voice_and_retune(fresh));
        fresh.set(brass_correct_pitch, 1.0f);
        held_in_tune(fresh, note);
    }
}

// The strongest component of the radiated sound below the note from 0.25 s to 0.75 s into it, in cents
// from the note, over 0.1 % steps from 50 Hz.
double guide_lowest_strong_cents(const std::vector<float>& out, int note)
{
    double best = 0.0, strongest = 0.0;
    for (double hz = 50.0; hz < note_hz(note); hz *= 1.001)
    {
        const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / guide_rate);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = static_cast<size_t>(guide_rate / 4); i < out.size(); ++i)
        {
            const double s0 = out[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > best)
        {
            best = power;
            strongest = hz;
        }
    }
    return cents(strongest, note_hz(note));
}

// The strong reed over tables tuned for the weak one, rising and falling: 340 to 400 cents flat up to note
// 68, and from 69 up to 98 the bore's lowest resonance, 1,830 to 1,990 cents low. From 69 to 72 the
// band-passed pressure still crosses zero near the note, so their sound is taken from the radiated output:
// 1,950 to 2,000 cents low.
TEST(BrassGuide, TheStrongReedOverTheWeakReedsTablesFallsAsThePageSays)
{
    BrassHarness rising, falling;
    for (BrassHarness* h : {&rising, &falling})
    {
        ASSERT_TRUE(retune_for_weak_reed(*h));
        h->set(brass_strong_reed, 1.0f);
    }
    expect_spans(rising, falling, {{36, 68, -400.0, -340.0}, {73, 98, -1990.0, -1830.0}});
    for (int note : {69, 70, 71, 72, 71, 70, 69})
    {
        std::vector<float> out, fundamental;
        guide_play(rising, note, 0.75, &out, fundamental);
        const double heard = guide_lowest_strong_cents(out, note);
        EXPECT_GE(heard, -2000.0) << note;
        EXPECT_LE(heard, -1950.0) << note;
    }
    // Their output 2 crosses 348 to 1,985 cents below the note, by what was played before and when: 69 after
    // 67 the nearest (-358 at blocks of 16), 72 after 67 or 84 the farthest at blocks of 64; 72 after 84 a
    // crossing or more fewer over the half second at blocks of 16 and 32.
    for (const auto& [block, before, note, lowest, highest] :
         std::vector<std::tuple<int, int, int, double, double>>{{64, 67, 69, -350.0, -346.0},
                                                                {64, 67, 72, -1987.0, -1982.0},
                                                                {64, 84, 72, -1987.0, -1982.0},
                                                                {16, 67, 69, -360.0, -355.0},
                                                                {16, 84, 72, -1945.0, -1940.0},
                                                                {32, 84, 72, -1925.0, -1919.0}})
    {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        BrassHarness h("44100 " + std::to_string(block) + " horn", block);
        ASSERT_TRUE(retune_for_weak_reed(h));
        h.set(brass_strong_reed, 1.0f);
        std::vector<float> fundamental;
        guide_play(h, before, 0.75, nullptr, fundamental);
        fundamental.clear();
        guide_play(h, note, 0.75, nullptr, fundamental);
        const double crossing = guide_cents(fundamental, 0.25, 0.75, note);
        EXPECT_GE(crossing, lowest) << note << " after " << before;
        EXPECT_LE(crossing, highest) << note << " after " << before;
    }
}

// The median level of a note's 5 ms stretches from `from` to `to` seconds into it, in dB of full scale.
double guide_median_db(const std::vector<float>& out, double from, double to)
{
    std::vector<double> levels;
    const size_t w = static_cast<size_t>(guide_rate / 200);
    for (size_t i = static_cast<size_t>(from * guide_rate); i + w <= out.size() && i < to * guide_rate;
         i += w)
        levels.push_back(rms(out, i, i + w));
    if (levels.empty())
        return -400.0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return 20.0 * std::log10(std::max(levels[levels.size() / 2], 1e-20));
}

// Velocity 1.0 blows the lips shut: each note in a fresh module, held 3 s, is silent (about -104 dB) from
// 0.25 s on. Played in one module from 36 up, 42 to 46 sound at about -36 dB. With "sustain_time_auto" at
// its default of 1 s the automatic release lowers the breath and the notes sound between 1.0 and 1.75 s.
TEST(BrassGuide, VelocityOneSilencesTheNotesAsThePageSays)
{
    const auto play = [](BrassHarness& h, int note)
    {
        std::vector<float> out;
        h.noteOn(note, 1.0f);
        h.run(static_cast<int>(guide_rate * 3), &out);
        h.noteOff();
        h.run(static_cast<int>(guide_rate / 10));
        return out;
    };
    for (int note : {42, 44, 46, 60})
    {
        BrassHarness fresh;
        ASSERT_TRUE(retune_for_weak_reed(fresh));
        fresh.set(brass_sustain_time_auto, 5000.0f);
        EXPECT_LT(guide_median_db(play(fresh, note), 0.25, 3.0), -100.0) << note << " fresh";
        BrassHarness released;
        ASSERT_TRUE(retune_for_weak_reed(released));
        const std::vector<float> out = play(released, note);
        const double level = guide_median_db(out, 1.0, 1.75);
        EXPECT_GT(level, -48.5) << note << " released";
        EXPECT_LT(level, -36.0) << note << " released";
        // The whole stretch, louder than its median: -35.8 to -43.9 dB.
        const double whole = 20.0 * std::log10(rms(out, static_cast<size_t>(guide_rate),
                                                   static_cast<size_t>(1.75 * guide_rate)));
        EXPECT_GT(whole, -44.5) << note << " released";
        EXPECT_LT(whole, -35.3) << note << " released";
    }
    BrassHarness one;
    ASSERT_TRUE(retune_for_weak_reed(one));
    one.set(brass_sustain_time_auto, 5000.0f);
    for (int note = 36; note <= 48; ++note)
    {
        const double level = guide_median_db(play(one, note), 0.25, 1.0);
        if (note >= 42 && note <= 46)
            EXPECT_NEAR(level, -36.0, 2.0) << note << " in one module";
        else
            EXPECT_LT(level, -75.0) << note << " in one module";
    }
}
