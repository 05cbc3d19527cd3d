// A corrected note keeps its level once its attack is over: no sudden climb. Each note is held 3 s in a fresh
// module ("sustain_time_auto" 5000, the correction on), as the script author's page plays its grid; its
// radiated output is taken 10 ms at a time, and no stretch from 0.25 s on may lie more than 10 dB above the
// quietest of the 100 ms before it while lying more than 6 dB above the note's own level. The note's own
// level is what three quarters of its stretches from 0.25 s on reach: a swell that lasts to the note's end
// would move a median up to itself. A note whose attack lasts past 0.25 s and which the correction later
// brings down climbs so with its attack; that climb is the note's own when the same note played uncorrected
// makes it at the same time.
#include "asked_count.h"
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

// The level of each 10 ms of a note, in dB of full scale.
std::vector<double> levels_of(const std::vector<float>& out, int rate)
{
    const size_t w = static_cast<size_t>(rate / 100);
    std::vector<double> db;
    for (size_t i = 0; i + w <= out.size(); i += w)
        db.push_back(20.0 * std::log10(std::max(rms(out, i, i + w), 1e-12)));
    return db;
}

Climb climb_of(const std::vector<float>& out, int rate)
{
    const std::vector<double> db = levels_of(out, rate);
    const size_t first = 25, span = 10; // 0.25 s, 100 ms
    std::vector<double> tail(db.begin() + first, db.end());
    std::nth_element(tail.begin(), tail.begin() + tail.size() / 4, tail.end());
    Climb c;
    c.level = tail[tail.size() / 4];
    for (size_t k = first; k < db.size(); ++k)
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

Held play_held(SwellVoicing voicing, int rate, int block, float velocity, int note, bool corrected = true)
{
    BrassHarness h(std::to_string(rate) + " " + std::to_string(block) + " horn", block);
    if (voicing == SwellVoicing::closer)
        EXPECT_TRUE(voice_and_retune(h));
    else
    {
        EXPECT_TRUE(retune_for_weak_reed(h));
        h.set(brass_sustain_time_auto, 5000.0f);
    }
    h.set(brass_correct_pitch, corrected ? 1.0f : 0.0f);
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

// The largest climb within 100 ms that ends within 30 ms of `at`, whatever the level it reaches.
double climb_near(const std::vector<float>& out, int rate, double at)
{
    const std::vector<double> db = levels_of(out, rate);
    const long centre = std::lround(at * 100.0);
    double most = 0.0;
    for (long k = std::max(centre - 3, 10L); k <= centre + 3 && k < static_cast<long>(db.size()); ++k)
        most = std::max(most, db[k] - *std::min_element(db.begin() + (k - 10), db.begin() + k));
    return most;
}

// The note's climb under the correction, and whether it is the note's own: the same note uncorrected climbs
// within 1.5 dB as far at the same time (a second render, only for a note that climbs).
struct Verdict
{
    Climb climb;
    bool finite = true;
    bool own = false;
};

Verdict judge(SwellVoicing voicing, int rate, int block, float velocity, int note)
{
    const Held held = play_held(voicing, rate, block, velocity, note);
    Verdict v{climb_of(held.out, rate), held.finite, false};
    if (v.climb.db > 10.0)
        v.own = climb_near(play_held(voicing, rate, block, velocity, note, false).out, rate, v.climb.at) >=
                v.climb.db - 1.5;
    return v;
}

std::string described(const Climb& c)
{
    char text[96];
    std::snprintf(text, sizeof text, "+%.1f dB at %.2f s to %.1f dB (the note's level %.1f dB)", c.db, c.at,
                  c.to, c.level);
    return text;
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
            const Verdict v = judge(n.voicing, n.rate, block, 0.3f, 72);
            EXPECT_TRUE(v.finite);
            EXPECT_LE(v.climb.db, 10.0) << described(v.climb);
        }
}

// The page's grid at blocks of 64: notes 36 to 74 of both voicings, 44.1, 48 and 96 kHz, velocities 0.3 to
// 1.0, each note in a fresh module (1,872 notes). CI plays every 47th of them and the seven besides the two
// above that swelled 12 to 22 dB, all 73 at velocity 0.4 or 0.5; TW3_SWELL_EVERY=1 plays them all, and
// TW3_SWELL_BLOCK another block size. A note that climbs with its own attack is counted and told.
TEST(BrassSwell, TheGridsNotesClimbNoFurtherThanTheirAttack)
{
    const int every = asked_count("TW3_SWELL_EVERY", 47);
    const int block = asked_count("TW3_SWELL_BLOCK", 64, 8192);
    int index = 0, played = 0, attacks = 0;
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
                    const std::string name = std::string(voicing_name(voicing)) + " " + std::to_string(note) +
                                             " at " + std::to_string(rate) + ", velocity " +
                                             std::to_string(tenth / 10.0).substr(0, 3) + ", blocks of " +
                                             std::to_string(block);
                    SCOPED_TRACE(name);
                    const Verdict v = judge(voicing, rate, block, tenth / 10.0f, note);
                    ++played;
                    EXPECT_TRUE(v.finite);
                    if (v.own)
                    {
                        ++attacks;
                        std::printf("%s: its attack, %s\n", name.c_str(), described(v.climb).c_str());
                    }
                    else
                        EXPECT_LE(v.climb.db, 10.0) << described(v.climb);
                }
    std::printf("%d notes played, %d climb with their own attack\n", played, attacks);
}
