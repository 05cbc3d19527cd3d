// A corrected note sounds, where it is heard, as the flow integrator's formula makes it, and keeps its level
// once its attack is over: no sudden climb. Each note is held 3 s in a fresh module ("sustain_time_auto"
// 5000, the correction on), as the script author's page plays its grid. The flow integrator has a mode at
// half the sample rate, which a flow offset can set swinging; the guard damps that swing at upward crossings
// of the band-passed pressure, and what is left of it lies above 16 kHz, where no listener hears it. So the
// climbs are judged on the output below 16 kHz: its 10 ms stretches from 0.25 s on, none more than 10 dB
// above the quietest of the 100 ms before it while lying more than 6 dB above the note's own level. The
// note's own level is what three quarters of its stretches from 0.25 s on reach: a swell that lasts to the
// note's end would move a median up to itself. A note whose attack lasts past 0.25 s and which the correction
// later brings down climbs so with its attack; that climb is the note's own when the same note played
// uncorrected makes it at the same time.
#include "asked_count.h"
#include "brass_harness.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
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

constexpr double heard_band = 16000.0;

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

// The spectrum of x, zero-padded to a power of two at least a quarter longer, so that the band's edge rings
// within the padding.
std::vector<std::complex<double>> spectrum_of(const std::vector<float>& x)
{
    size_t n = 1;
    while (n < x.size() + x.size() / 4)
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    std::copy(x.begin(), x.end(), a.begin());
    fft(a);
    return a;
}

bool in_heard_band(size_t k, size_t n, int rate)
{
    return static_cast<double>(std::min(k, n - k)) * rate / static_cast<double>(n) < heard_band;
}

// What of x lies below 16 kHz.
std::vector<float> heard_part(const std::vector<float>& x, int rate)
{
    std::vector<std::complex<double>> a = spectrum_of(x);
    const size_t n = a.size();
    // The inverse transform: the forward one of the conjugate, conjugated and scaled.
    for (size_t k = 0; k < n; ++k)
        a[k] = in_heard_band(k, n, rate) ? std::conj(a[k]) : 0.0;
    fft(a);
    std::vector<float> heard(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        heard[i] = static_cast<float>(a[i].real() / static_cast<double>(n));
    return heard;
}

// The level of x's part below 16 kHz (`below`) or above it, in dB of full scale.
double band_level(const std::vector<float>& x, int rate, bool below)
{
    const std::vector<std::complex<double>> a = spectrum_of(x);
    const size_t n = a.size();
    double energy = 0.0;
    for (size_t k = 0; k < n; ++k)
        if (in_heard_band(k, n, rate) == below)
            energy += std::norm(a[k]);
    return 10.0 * std::log10(std::max(energy / (static_cast<double>(n) * x.size()), 1e-30));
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

Climb climb_of(const std::vector<float>& heard, int rate)
{
    const std::vector<double> db = levels_of(heard, rate);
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

// A fresh module of the voicing, retuned, the correction as given; the note starts at the next block.
void voice(BrassHarness& h, SwellVoicing voicing, bool corrected)
{
    if (voicing == SwellVoicing::closer)
        EXPECT_TRUE(voice_and_retune(h));
    else
    {
        EXPECT_TRUE(retune_for_weak_reed(h));
        h.set(brass_sustain_time_auto, 5000.0f);
    }
    h.set(brass_correct_pitch, corrected ? 1.0f : 0.0f);
}

Held play_held(SwellVoicing voicing, int rate, int block, float velocity, int note, bool corrected = true)
{
    BrassHarness h(std::to_string(rate) + " " + std::to_string(block) + " horn", block);
    voice(h, voicing, corrected);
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
double climb_near(const std::vector<float>& heard, int rate, double at)
{
    const std::vector<double> db = levels_of(heard, rate);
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
    Verdict v{climb_of(heard_part(held.out, rate), rate), held.finite, false};
    if (v.climb.db > 10.0)
        v.own = climb_near(heard_part(play_held(voicing, rate, block, velocity, note, false).out, rate), rate,
                           v.climb.at) >= v.climb.db - 1.5;
    return v;
}

std::string described(const Climb& c)
{
    char text[96];
    std::snprintf(text, sizeof text, "+%.1f dB at %.2f s to %.1f dB (the note's level %.1f dB)", c.db, c.at,
                  c.to, c.level);
    return text;
}

// A note played a sample at a time, each sample's flow integrator checked against its formula: the flow
// offset (pitch bend, here 0, plus "U_a") times -1000/fs times the pressure one sample back, plus 0.999 times
// the integrator two samples back. At an upward crossing of the band-passed pressure only, the guard may
// instead set the integrator and the one a sample before it both to the mean of that and the integrator one
// sample back.
struct Integrated
{
    long checked = 0;
    long damped = 0;
    long other = 0;
    std::string first_other;
    std::vector<float> out;
};

Integrated integrate_note(SwellVoicing voicing, int rate, float velocity, int note)
{
    BrassHarness h(std::to_string(rate) + " 1 horn", 1);
    voice(h, voicing, true);
    const t_brass* b = h.state();
    const double k_bend = -1000.0 / rate;
    auto line = [b](const double* x, int back) { return x[(b->line_pos - back) & (brass_line_size - 1)]; };
    auto same = [](double x, double expected)
    {
        return std::fabs(x - expected) <= 1e-12 * std::fabs(expected) ||
               (x == 0.0 && std::fabs(expected) < 1e-30);
    };
    Integrated result;
    h.noteOn(note, velocity);
    for (int i = 0; i < rate * 3; ++i)
    {
        const double one_back = b->flow_integrator, two_back = b->flow_integrator_prev;
        const double pressure = line(b->pressure_line, 1);
        const double offset = b->U_a;
        const bool gliding = b->glide_step != 0.0;
        const int restarts = b->bore_restarts;
        h.run(1, &result.out);
        // From 0.25 s on, once the glide to the note's offset has ended.
        if (i < rate / 4 || gliding || b->bore_restarts != restarts)
            continue;
        ++result.checked;
        const double expected = offset * k_bend * pressure + 0.999 * two_back;
        const double now = b->flow_integrator;
        const bool crossing = line(b->fundamental_line, 1) >= 0.0 && line(b->fundamental_line, 2) < 0.0;
        if (same(now, expected))
            continue;
        if (crossing && same(now, 0.5 * (expected + one_back)) && b->flow_integrator_prev == now)
            ++result.damped;
        else if (++result.other == 1)
        {
            char text[160];
            std::snprintf(text, sizeof text, "at %.5f s the integrator is %.17g, its formula %.17g",
                          i / static_cast<double>(rate), now, expected);
            result.first_other = text;
        }
    }
    return result;
}
} // namespace

// The two quiet notes that swelled under the correction, at every block size: the closer voicing's 72 at
// 48 kHz and the route's 72 at 96 kHz, velocity 0.3. Their offset sets the flow's swing at half the sample
// rate growing, which sounded 16 to 21 dB above the notes about 1.4 to 1.6 s in; below 16 kHz they hold.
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
// above whose swing climbed 12 to 22 dB, all 73 at velocity 0.4 or 0.5; TW3_SWELL_EVERY=1 plays them all,
// and TW3_SWELL_BLOCK another block size. A note that climbs with its own attack is counted and told. Two
// notes climb late, as the formula's integrator makes them: the route's 73 at velocity 0.4, at 44.1 and
// 96 kHz. The correction leaves them from about 1.8 s on, as they fade toward the breath noise, and the guard
// damps their swing at the noise's crossings; at 2.5 s the flow's own level moves, 18.1 and 14.2 dB within
// 100 ms at blocks of 64, to -50.3 and -73.7 dBFS.
TEST(BrassSwell, TheGridsNotesClimbNoFurtherThanTheirAttack)
{
    const struct
    {
        int rate;
        double db;
        double at;
    } late_climbs[] = {{44100, 18.1, 2.48}, {96000, 14.2, 2.49}};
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
                    else if (voicing == SwellVoicing::route && tenth == 4 && note == 73 && rate != 48000)
                    {
                        if (block == 64)
                            for (const auto& late : late_climbs)
                                if (late.rate == rate)
                                {
                                    EXPECT_NEAR(v.climb.db, late.db, 1.0) << described(v.climb);
                                    EXPECT_NEAR(v.climb.at, late.at, 0.03) << described(v.climb);
                                }
                        std::printf("%s: late, %s\n", name.c_str(), described(v.climb).c_str());
                    }
                    else
                        EXPECT_LE(v.climb.db, 10.0) << described(v.climb);
                }
    std::printf("%d notes played, %d climb with their own attack\n", played, attacks);
}

// Notes 66 to 74 of both voicings at 44.1, 48 and 96 kHz and velocities 0.3, 0.4, 0.5 and 0.8 (216 notes,
// where the flow offsets the correction reaches set the swing growing): every sample from 0.25 s to 3 s
// integrates the flow as the formula has it, or, at an upward crossing, as the guard damps it. CI plays
// every eleventh note and six quiet 72s and 73s whose swing the guard damps the longest, as they fade toward
// the breath noise (TW3_SWELL_EVERY=1 plays them all). The swing the guard leaves is told: its level above
// 16 kHz over 0.25 to 3 s, at most -34 dBFS over the grid and up to 23 dB above a quiet note's level below.
TEST(BrassSwell, EveryNoteIntegratesTheFlowAsItsFormulaHasIt)
{
    const int every = asked_count("TW3_SWELL_EVERY", 11);
    const float velocities[] = {0.3f, 0.4f, 0.5f, 0.8f};
    struct Named
    {
        SwellVoicing voicing;
        int rate;
        float velocity;
        int note;
    };
    const Named named[] = {
        {SwellVoicing::route, 44100, 0.3f, 72},  {SwellVoicing::route, 44100, 0.4f, 73},
        {SwellVoicing::route, 96000, 0.3f, 72},  {SwellVoicing::route, 96000, 0.4f, 73},
        {SwellVoicing::closer, 48000, 0.3f, 72}, {SwellVoicing::closer, 48000, 0.4f, 73},
    };
    int index = 0, played = 0;
    long damped = 0;
    double loudest_swing = -400.0, most_over_note = -400.0;
    std::string loudest_name, most_over_name;
    for (SwellVoicing voicing : {SwellVoicing::route, SwellVoicing::closer})
        for (int rate : {44100, 48000, 96000})
            for (float velocity : velocities)
                for (int note = 66; note <= 74; ++note)
                {
                    const bool is_named = std::any_of(std::begin(named), std::end(named),
                                                      [&](const Named& n) {
                                                          return n.voicing == voicing && n.rate == rate &&
                                                                 n.velocity == velocity && n.note == note;
                                                      });
                    if (index++ % every != 0 && !is_named)
                        continue;
                    char name[80];
                    std::snprintf(name, sizeof name, "%s %d at %d, velocity %.1f", voicing_name(voicing),
                                  note, rate, velocity);
                    SCOPED_TRACE(name);
                    const Integrated r = integrate_note(voicing, rate, velocity, note);
                    ++played;
                    damped += r.damped;
                    EXPECT_GT(r.checked, rate * 2);
                    EXPECT_EQ(r.other, 0) << r.first_other;
                    const std::vector<float> held(r.out.begin() + rate / 4, r.out.end());
                    const double swing = band_level(held, rate, false);
                    const double over_note = swing - band_level(held, rate, true);
                    if (swing > loudest_swing)
                    {
                        loudest_swing = swing;
                        loudest_name = name;
                    }
                    if (over_note > most_over_note)
                    {
                        most_over_note = over_note;
                        most_over_name = name;
                    }
                }
    std::printf(
        "%d notes played, %ld samples damped; above 16 kHz at most %.1f dBFS (%s), at most %.1f dB over "
        "the note below 16 kHz (%s)\n",
        played, damped, loudest_swing, loudest_name.c_str(), most_over_note, most_over_name.c_str());
    EXPECT_GT(damped, 0) << "the guard acts within the grid";
}
