// A corrected note holds the pitch it reached for as long as it is held, wherever the model holds it: the
// guard against the flow's swing at half the sample rate steps the correction back only where that swing
// runs away. Every note in a fresh module, held 3 s ("sustain_time_auto" 5000, blocks of 64), its pitch from
// the crossings of output 2 over 1.0 to 1.5 s compared with 2.0 to 2.5 s, over a spread of the notes 36 to
// 74 (every sixth, every third above 60, where the flow's swing grows), both voicings of the script author's
// page, three velocities and three rates.
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
struct HoldRow
{
    bool closer;
    int rate;
    float velocity;
};

std::string hold_name(const testing::TestParamInfo<HoldRow>& info)
{
    return std::string(info.param.closer ? "closer" : "route") + "_velocity" +
           std::to_string(static_cast<int>(info.param.velocity * 10 + 0.5f)) + "_" +
           std::to_string(info.param.rate);
}

struct Held
{
    double early, late; // cents over 1.0-1.5 s and 2.0-2.5 s
    float loudest;      // output 2 from 1 s on
    bool bounded;
};

Held hold_note(const HoldRow& row, int note)
{
    BrassHarness h(std::to_string(row.rate) + " 64 horn");
    if (row.closer)
        EXPECT_TRUE(voice_and_retune(h));
    else
    {
        EXPECT_TRUE(retune_for_weak_reed(h));
        h.set(brass_sustain_time_auto, 5000.0f);
    }
    h.set(brass_correct_pitch, 1.0f);
    std::vector<float> out, fundamental;
    h.noteOn(note, row.velocity);
    h.run(row.rate * 3, &out, &fundamental);
    const auto at = [&](double from, double to)
    {
        return cents(measured_frequency(fundamental, static_cast<size_t>(from * row.rate),
                                        static_cast<size_t>(to * row.rate), row.rate),
                     note_hz(note));
    };
    Held held{at(1.0, 1.5), at(2.0, 2.5), 0.0f, true};
    for (size_t i = static_cast<size_t>(row.rate); i < fundamental.size(); ++i)
        held.loudest = std::max(held.loudest, std::fabs(fundamental[i]));
    for (const std::vector<float>* x : {&out, &fundamental})
        held.bounded =
            held.bounded && std::all_of(x->begin(), x->end(),
                                        [](float s) { return std::isfinite(s) && std::fabs(s) <= 1.0f; });
    return held;
}

class BrassHold : public testing::TestWithParam<HoldRow>
{
};
} // namespace

// Where the model holds, the two stretches lie within 5 cents of each other. Notes whose band-passed pressure
// stays below 0.02 do not sound (their crossings are the breath noise's) and hold no pitch to compare. The
// one note of the spread whose flow runs away late, where the correction brings it (the closer voicing's 72
// at 48 kHz and velocity 0.3, 1.5 s into the note), steps back to between 15 and 21 cents flat and stays
// there.
TEST_P(BrassHold, ACorrectedNoteKeepsItsPitchWhereTheModelHoldsIt)
{
    const HoldRow row = GetParam();
    for (int note : {36, 42, 48, 54, 60, 63, 66, 69, 72})
    {
        SCOPED_TRACE("note " + std::to_string(note));
        const Held held = hold_note(row, note);
        EXPECT_TRUE(held.bounded);
        if (held.loudest < 0.02f)
            continue;
        if (row.closer && row.rate == 48000 && row.velocity == 0.3f && note == 72)
        {
            EXPECT_GE(held.late, -21.0);
            EXPECT_LE(held.late, -15.0);
            continue;
        }
        EXPECT_NEAR(held.late, held.early, 5.0) << held.early << " then " << held.late;
    }
}

INSTANTIATE_TEST_SUITE_P(PageVoicings, BrassHold,
                         testing::ValuesIn(
                             []
                             {
                                 std::vector<HoldRow> rows;
                                 for (bool closer : {false, true})
                                     for (float velocity : {0.3f, 0.5f, 0.8f})
                                         for (int rate : {44100, 48000, 96000})
                                             rows.push_back({closer, rate, velocity});
                                 return rows;
                             }()),
                         hold_name);

// The notes reported to step back after holding for a second or more, where the guard misfired on a swing its
// damping held: each now keeps the pitch it reached, within 1 cent of the note from 1 s on.
TEST(BrassHold, TheNotesThatSteppedBackLateHoldTheirPitch)
{
    const struct
    {
        HoldRow row;
        int note;
    } reported[] = {{{false, 48000, 0.3f}, 67},
                    {{false, 96000, 0.5f}, 69},
                    {{false, 44100, 0.3f}, 65},
                    {{true, 44100, 0.5f}, 70},
                    {{false, 96000, 0.8f}, 64}};
    for (const auto& c : reported)
    {
        SCOPED_TRACE(std::to_string(c.note) + (c.row.closer ? " closer " : " route ") +
                     std::to_string(c.row.rate) + " velocity " + std::to_string(c.row.velocity));
        const Held held = hold_note(c.row, c.note);
        EXPECT_LT(std::fabs(held.early), 1.0);
        EXPECT_LT(std::fabs(held.late), 1.0);
    }
}
