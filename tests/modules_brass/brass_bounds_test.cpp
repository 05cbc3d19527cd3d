// Every voice of the script author's page stays within full scale, and the pitch correction never makes a
// note burst: both voicings, both reeds over the weak reed's bores, every velocity, three rates. The notes
// are a spread over 36 to 98 played in turn in one module, each held 1 s (the runaways the correction
// could start showed within a second); a note corrected is compared with the same note played uncorrected.
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const int spread[] = {36, 48, 53, 60, 67, 72, 78, 84, 91, 98};
constexpr double held = 1.0;

enum class Voicing
{
    route,
    route_strong_reed,
    closer,
};

struct BoundsRow
{
    Voicing voicing;
    float velocity;
    int rate;
};

std::string row_name(const testing::TestParamInfo<BoundsRow>& info)
{
    const char* names[] = {"route", "route_strong_reed", "closer"};
    return std::string(names[static_cast<int>(info.param.voicing)]) + "_velocity" +
           std::to_string(static_cast<int>(info.param.velocity * 10)) + "_" + std::to_string(info.param.rate);
}

struct Heard
{
    std::vector<float> out, fundamental;
};

// The notes of the spread as one module with the row's voicing plays them.
std::vector<Heard> play_spread(const BoundsRow& row, bool correct)
{
    BrassHarness h(std::to_string(row.rate) + " 64 horn");
    if (row.voicing == Voicing::closer)
        EXPECT_TRUE(voice_and_retune(h));
    else
    {
        EXPECT_TRUE(retune_for_weak_reed(h));
        h.set(brass_sustain_time_auto, 5000.0f);
    }
    if (row.voicing == Voicing::route_strong_reed)
        h.set(brass_strong_reed, 1.0f);
    h.set(brass_correct_pitch, correct ? 1.0f : 0.0f);
    std::vector<Heard> heard;
    for (int note : spread)
    {
        heard.emplace_back();
        h.noteOn(note, row.velocity);
        h.run(static_cast<int>(row.rate * held), &heard.back().out, &heard.back().fundamental);
        h.noteOff();
        h.run(row.rate / 10, &heard.back().out, &heard.back().fundamental);
    }
    return heard;
}

// The loudest 5 ms of a note from `from` samples on, as an RMS.
double loudest(const std::vector<float>& x, size_t from, int rate)
{
    const size_t w = static_cast<size_t>(rate / 200);
    double most = 0.0;
    for (size_t i = from; i + w <= x.size(); i += w)
        most = std::max(most, rms(x, i, i + w));
    return most;
}

class BrassBounds : public testing::TestWithParam<BoundsRow>
{
};
} // namespace

// No sample beyond full scale or not finite, either way; the correction never makes a note more than 6 dB
// louder in any 5 ms after its attack than the model plays it uncorrected anywhere (below -60 dB full scale
// the breath noise alone moves by that much); and where the model holds a correction (note 60 of the route at
// velocities 0.5 and 0.8) the note holds it at every rate.
TEST_P(BrassBounds, NoVoiceLeavesFullScaleAndTheCorrectionMakesNoBurst)
{
    const BoundsRow row = GetParam();
    const std::vector<Heard> plain = play_spread(row, false);
    const std::vector<Heard> corrected = play_spread(row, true);
    ASSERT_EQ(plain.size(), corrected.size());
    for (size_t k = 0; k < plain.size(); ++k)
    {
        const int note = spread[k];
        SCOPED_TRACE("note " + std::to_string(note));
        for (const Heard* heard : {&plain[k], &corrected[k]})
        {
            for (const std::vector<float>* x : {&heard->out, &heard->fundamental})
            {
                const bool bounded = std::all_of(
                    x->begin(), x->end(), [](float s) { return std::isfinite(s) && std::fabs(s) <= 1.0f; });
                EXPECT_TRUE(bounded) << (heard == &plain[k] ? "uncorrected" : "corrected");
            }
        }
        const double model = loudest(plain[k].out, 0, row.rate);
        const double after_attack = loudest(corrected[k].out, static_cast<size_t>(row.rate / 4), row.rate);
        if (after_attack > 1e-3)
        {
            EXPECT_LE(20.0 * std::log10(after_attack / model), 6.0);
        }
        if (note == 60 && row.voicing == Voicing::route && (row.velocity == 0.5f || row.velocity == 0.8f))
        {
            const double hz =
                measured_frequency(corrected[k].fundamental, static_cast<size_t>(row.rate * 0.5),
                                   static_cast<size_t>(row.rate * held), row.rate);
            EXPECT_LT(std::fabs(cents(hz, note_hz(note))), 1.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PageVoicings, BrassBounds,
    testing::ValuesIn(
        []
        {
            std::vector<BoundsRow> rows;
            for (Voicing voicing : {Voicing::route, Voicing::route_strong_reed, Voicing::closer})
                for (float velocity : {0.3f, 0.5f, 0.8f, 1.0f})
                    for (int rate : {44100, 48000, 96000})
                        rows.push_back({voicing, velocity, rate});
            return rows;
        }()),
    row_name);
