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

// The pitch correction on the same instrument, 50 ms at a time, at blocks of 16 to 1024 frames. 60 comes
// within a cent or so by 0.25 s, then falls to -17 cents somewhere between 0.5 and 0.85 s and stays there,
// whether played first or after 67; 55 comes to -14 or -17 cents by 0.4 s, and falls back to -23 by 0.8 s
// when played first, staying at -17 when played after 67 and 60; 67 moves from -45 to -40.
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
    for (int block : {16, 64, 256, 1024})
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
            const std::vector<double> early60 = windows(played[1], 60, 0.25, 0.5);
            EXPECT_LT(*std::min_element(early60.begin(), early60.end(),
                                        [](double a, double b) { return std::fabs(a) < std::fabs(b); }),
                      1.5);
            const std::vector<double> all60 = windows(played[1], 60, 0.25, 0.95);
            const auto fell = std::find_if(all60.begin(), all60.end(), [](double c) { return c < -10.0; });
            const double fellAt = 0.25 + 0.05 * static_cast<double>(fell - all60.begin());
            EXPECT_GE(fellAt, 0.5);
            EXPECT_LE(fellAt, 0.85);
            for (double c : windows(played[1], 60, 0.85, 0.95))
                EXPECT_NEAR(c, -17.0, 1.0);
            if (first)
            {
                EXPECT_NEAR(guide_cents(played[0], 0.4, 0.45, 55), -15.0, 2.0);
                for (double c : windows(played[0], 55, 0.8, 0.95))
                    EXPECT_NEAR(c, -23.0, 1.5);
            }
            else
                for (double c : windows(played[0], 55, 0.4, 0.95))
                    EXPECT_NEAR(c, -17.0, 1.5);
            for (double c : windows(played[2], 67, 0.4, 0.95))
                EXPECT_NEAR(c, -40.0, 1.0);
        }
}

// The closer voicing: notes 36 to 72 between 38 cents flat and 18 sharp, 59 the farthest at -37.5, 19 of the
// 37 within 12 cents. With the correction, held, 26 come within 3 cents by 1.5 s and the others named stay
// 4 to 28 cents flat, as much at 2.5 s.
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

    const std::vector<int> stayFlat = {50, 51, 54, 57, 58, 59, 61, 69, 70, 71, 72};
    h.set(brass_correct_pitch, 1.0f);
    int within = 0;
    for (int note = 36; note <= 72; ++note)
    {
        SCOPED_TRACE(note);
        std::vector<float> fundamental;
        guide_play(h, note, 3.0, nullptr, fundamental);
        const bool flat = std::find(stayFlat.begin(), stayFlat.end(), note) != stayFlat.end();
        for (double from : {1.5, 2.5})
        {
            const double c = guide_cents(fundamental, from, from + 0.5, note);
            if (flat)
            {
                EXPECT_LE(c, -3.5) << from << " s";
                EXPECT_GE(c, -28.5) << from << " s";
            }
            else
                EXPECT_LT(std::fabs(c), 3.0) << from << " s";
        }
        within += flat ? 0 : 1;
    }
    EXPECT_EQ(within, 26);
}

// The strong reed over tables tuned for the weak one, rising and falling: 340 to 400 cents flat up to note
// 69, then further (70 about 400, 71 600 to 800, 72 1,400 to 2,000), and from 73 up to 98 1,830 to 1,990
// cents low.
TEST(BrassGuide, TheStrongReedOverTheWeakReedsTablesFallsAsThePageSays)
{
    BrassHarness rising, falling;
    for (BrassHarness* h : {&rising, &falling})
    {
        ASSERT_TRUE(retune_for_weak_reed(*h));
        h->set(brass_strong_reed, 1.0f);
    }
    expect_spans(rising, falling,
                 {{36, 69, -400.0, -340.0},
                  {70, 70, -430.0, -370.0},
                  {71, 71, -800.0, -600.0},
                  {72, 72, -2000.0, -1400.0},
                  {73, 98, -1990.0, -1830.0}});
}
