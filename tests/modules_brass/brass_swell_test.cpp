// A corrected note keeps its level once its attack is over: no sudden climb. Each note is held 3 s in a fresh
// module ("sustain_time_auto" 5000, the correction on), as the script author's page plays its grid; its
// radiated output is taken 10 ms at a time, and no stretch from 0.25 s on may lie more than 10 dB above the
// quietest of the 100 ms before it while lying more than 6 dB above the note's own level. The note's own
// level is what three quarters of its stretches from 0.25 s on reach: a swell that lasts to the note's end
// would move a median up to itself.
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
enum class SwellVoicing
{
    route,
    closer,
};

struct Climb
{
    double db = 0.0;    // the largest climb within 100 ms to above the note's level + 6 dB
    double at = 0.0;    // where it ends, in seconds
    double to = -400.0; // to what level, dB of full scale
    double level = 0.0; // the note's own level
};

const char* voicing_name(SwellVoicing voicing)
{
    return voicing == SwellVoicing::closer ? "closer" : "route";
}

// The largest climb that ends `from` seconds into the note or later.
Climb climb_of(const std::vector<float>& out, int rate, double from = 0.25)
{
    const size_t w = static_cast<size_t>(rate / 100);
    std::vector<double> db;
    for (size_t i = 0; i + w <= out.size(); i += w)
        db.push_back(20.0 * std::log10(std::max(rms(out, i, i + w), 1e-12)));
    const size_t first = 25, span = 10; // 0.25 s, 100 ms
    std::vector<double> tail(db.begin() + first, db.end());
    std::nth_element(tail.begin(), tail.begin() + tail.size() / 4, tail.end());
    Climb c;
    c.level = tail[tail.size() / 4];
    for (size_t k = std::max(first, static_cast<size_t>(from * 100.0 + 0.5)); k < db.size(); ++k)
    {
        const double low = *std::min_element(db.begin() + (k - span), db.begin() + k);
        if (db[k] > c.level + 6.0 && db[k] - low > c.db)
        {
            c.db = db[k] - low;
            c.at = k * 0.01;
            c.to = db[k];
        }
    }
    return c;
}

struct Held
{
    std::vector<float> out;
    bool finite = true; // every sample of both outputs a number within full scale
};

Held play_held(SwellVoicing voicing, int rate, int block, float velocity, int note)
{
    BrassHarness h(std::to_string(rate) + " " + std::to_string(block) + " horn", block);
    if (voicing == SwellVoicing::closer)
        EXPECT_TRUE(voice_and_retune(h));
    else
    {
        EXPECT_TRUE(retune_for_weak_reed(h));
        h.set(brass_sustain_time_auto, 5000.0f);
    }
    h.set(brass_correct_pitch, 1.0f);
    Held held;
    std::vector<float> fundamental;
    h.noteOn(note, velocity);
    h.run(rate * 3, &held.out, &fundamental);
    for (const std::vector<float>* x : {&held.out, &fundamental})
        held.finite =
            held.finite && std::all_of(x->begin(), x->end(),
                                       [](float s) { return std::isfinite(s) && std::fabs(s) <= 1.0f; });
    return held;
}

std::string described(const Climb& c)
{
    char text[96];
    std::snprintf(text, sizeof text, "+%.1f dB at %.2f s to %.1f dB (the note's level %.1f dB)", c.db, c.at,
                  c.to, c.level);
    return text;
}

int count_from_environment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}
} // namespace

// The two quiet notes that swelled under the correction, at every block size: the closer voicing's 72 at
// 48 kHz and the route's 72 at 96 kHz, velocity 0.3. Their offset set the flow's swing at half the sample
// rate growing; held at a playing level, it sounded 16 to 21 dB above the note about 1.4 to 1.6 s in.
TEST(BrassSwell, TheQuietSeventyTwosClimbNoFurtherThanTheirAttackAtEveryBlockSize)
{
    const struct
    {
        SwellVoicing voicing;
        int rate;
    } notes[] = {{SwellVoicing::closer, 48000}, {SwellVoicing::route, 96000}};
    for (const auto& n : notes)
        for (int block : {16, 32, 64, 128, 256, 512, 1024})
        {
            SCOPED_TRACE(std::string(voicing_name(n.voicing)) + " 72 at " + std::to_string(n.rate) +
                         ", blocks of " + std::to_string(block));
            const Held held = play_held(n.voicing, n.rate, block, 0.3f, 72);
            const Climb c = climb_of(held.out, n.rate);
            EXPECT_TRUE(held.finite);
            EXPECT_LE(c.db, 10.0) << described(c);
        }
}

// The page's grid at blocks of 64: notes 36 to 74 of both voicings, 44.1, 48 and 96 kHz, velocities 0.3 to
// 1.0, each note in a fresh module (1,872 notes). CI plays every 47th of them and the seven besides the two
// above that swelled 12 to 22 dB, all 72 or 73 at velocity 0.3 to 0.5; TW3_SWELL_EVERY=1 plays them all. The
// route's 73 at velocity 0.4 and 44.1 or 96 kHz is loud at first and then pulled to the breath noise by the
// correction from about 1.6 s: its own attack, 0.5 to 0.7 s in, then counts as a climb above the level it
// ends at. Nothing climbs later in it.
TEST(BrassSwell, TheGridsNotesClimbNoFurtherThanTheirAttack)
{
    const int every = count_from_environment("TW3_SWELL_EVERY", 47);
    int index = 0, played = 0, climbed = 0;
    for (SwellVoicing voicing : {SwellVoicing::route, SwellVoicing::closer})
        for (int rate : {44100, 48000, 96000})
            for (int tenth = 3; tenth <= 10; ++tenth)
                for (int note = 36; note <= 74; ++note)
                {
                    const bool swelled =
                        note == 73 &&
                        ((voicing == SwellVoicing::route && (tenth == 4 || (tenth == 5 && rate != 48000))) ||
                         (voicing == SwellVoicing::closer && tenth == 4 && rate != 44100));
                    if (index++ % every != 0 && !swelled)
                        continue;
                    SCOPED_TRACE(std::string(voicing_name(voicing)) + " " + std::to_string(note) + " at " +
                                 std::to_string(rate) + ", velocity " + std::to_string(tenth / 10.0));
                    const Held held = play_held(voicing, rate, 64, tenth / 10.0f, note);
                    const Climb c = climb_of(held.out, rate);
                    ++played;
                    EXPECT_TRUE(held.finite);
                    const bool fades = voicing == SwellVoicing::route && note == 73 && tenth == 4 &&
                                       (rate == 44100 || rate == 96000);
                    if (c.db > 10.0)
                        ++climbed;
                    if (fades)
                        EXPECT_LE(climb_of(held.out, rate, 0.75).db, 10.0) << described(c);
                    else
                        EXPECT_LE(c.db, 10.0) << described(c);
                }
    std::printf("%d of %d notes climb more than 10 dB within 100 ms\n", climbed, played);
}
