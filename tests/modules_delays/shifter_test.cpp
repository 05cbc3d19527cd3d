// The pitch shifter: the ratio its settings give, heard as the output's frequency, the window from the
// pitch input, its texts, and the guards on windows and ratios no sweep can follow.
#include "modules/delays/shifter.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Measures the pitch shifter by ear, so to speak: a sine at middle C goes in, upward zero
// crossings of the output are counted after a second of settling, and the frequency found is
// compared with the one the settings should give. Settings add up in octaves, so expected values
// are powers of two over their sum. Other tests read the settings back as answers and saved text,
// or feed extreme values and ask only for a finite, bounded output.
const double shifter_rate = 44100.0;
// Middle C on the pitch input (0): 2^8.03133 Hz, a window of about 168.6 samples.
const double middle_c = std::pow(2.0, 8.03133);

// The output's frequency, from its upward zero crossings over `frames` frames after a settling second.
double output_frequency(const RecordModule& shifter, double input_frequency, int frames)
{
    // Inputs 2 to 4 are cleared here, so a caller can't use this function to measure modulation.
    shifter.fill(2, 0.0f);
    shifter.fill(3, 0.0f);
    shifter.fill(4, 0.0f);
    long frame = 0;
    std::vector<float> heard;
    for (int done = 0; done < 44100 + frames; done += shifter.block())
    {
        for (int i = 0; i < shifter.block(); ++i, ++frame)
            shifter.in(1)[i] = static_cast<float>(std::sin(2.0 * M_PI * input_frequency * frame / shifter_rate));
        shifter.process(shifter.block());
        // Only blocks that start after the first second are kept, so the start-up never reaches
        // the count.
        if (done >= 44100)
            heard.insert(heard.end(), shifter.out(1), shifter.out(1) + shifter.block());
    }
    int first = -1;
    int last = -1;
    int crossings = 0;
    for (size_t i = 1; i < heard.size(); ++i)
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
        {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++crossings;
        }
    // A number of crossings spans one period fewer: 11 crossings from frame 100 to 1100 are 10
    // periods in 1000 samples, 441 Hz. At least two crossings are needed, or the distance is zero.
    return (crossings - 1) * shifter_rate / (last - first);
}

int shifter_answer(const RecordModule& shifter, int id)
{
    t_message message{};
    EXPECT_TRUE(shifter.get(id, message));
    return message.value.integer;
}
} // namespace

TEST(Shifter, SettingsTransposeByTheirOctaves)
{
    struct Case
    {
        int id;
        int position;
        double octaves; // from the setting's formula
    };
    // About 1.75 octaves, a ratio near 3.37.
    const double coarse_100 = (0.00011326262 * 100 + 0.030055411) * 100 - 2.3874702;
    // Position 100 is 36 steps above the centre of 64. The power law gives about 1.42 semitones,
    // and the division by 12 turns them into 0.118 octaves.
    const double fine_100 = std::pow(36 * 0.036375, 1.3) / 12;
    for (const Case& c : {Case{3, 2, 0.0}, Case{3, 3, 1.0}, Case{3, 1, -1.0}, Case{1, 100, coarse_100},
                          Case{2, 100, fine_100}})
    {
        RecordModule shifter(create_shifter, "44100 1024 p");
        ASSERT_TRUE(shifter.made());
        shifter.setPosition(3, 2);
        shifter.setPosition(1, 64); // about 0 octaves
        // Sent last, so that it replaces the neutral value when the case sets range or coarse
        // itself.
        shifter.setPosition(c.id, c.position);
        // Coarse at 64 is about zero octaves; the case's own setting replaces it or adds to it.
        const double coarse_64 = (0.00011326262 * 64 + 0.030055411) * 64 - 2.3874702;
        // When the case moves coarse, the value for 64 is no longer in force and must not be
        // added.
        const double expected = middle_c * std::pow(2.0, c.octaves + (c.id == 1 ? 0.0 : coarse_64));
        // The cheap exponential is good to about a thousandth.
        EXPECT_NEAR(output_frequency(shifter, middle_c, 44100) / expected, 1.0, 0.003)
            << c.id << " " << c.position;
    }
}

TEST(Shifter, ModulationInputsAddOctaves)
{
    RecordModule shifter(create_shifter, "44100 1024 p");
    shifter.setPosition(3, 2);
    shifter.setPosition(1, 64);
    shifter.setPosition(5, 32); // half an octave per unit
    EXPECT_EQ(shifter_answer(shifter, 5), 32);
    shifter.fill(3, 1.0f);
    std::vector<float> heard;
    // With input 3 at 1 the ratio is 2^(0.5 + coarse): output_frequency clears input 3, so feed by hand.
    long frame = 0;
    int crossings = 0;
    int first = -1;
    int last = -1;
    // It is only updated once the settling second is over. Starting at 0, which is not below zero,
    // it can't make the first sample heard count as a crossing.
    float previous = 0.0f;
    for (int done = 0; done < 2 * 44100; done += shifter.block())
    {
        for (int i = 0; i < shifter.block(); ++i, ++frame)
            shifter.in(1)[i] = static_cast<float>(std::sin(2.0 * M_PI * middle_c * frame / shifter_rate));
        shifter.process(shifter.block());
        for (int i = 0; done >= 44100 && i < shifter.block(); ++i)
        {
            const float now = shifter.out(1)[i];
            if (previous < 0.0f && now >= 0.0f)
            {
                last = done + i;
                first = first < 0 ? last : first;
                ++crossings;
            }
            previous = now;
        }
    }
    const double coarse_64 = (0.00011326262 * 64 + 0.030055411) * 64 - 2.3874702;
    // Half an octave up from middle C is a ratio of 1.414, about 370 Hz.
    EXPECT_NEAR((crossings - 1) * shifter_rate / (last - first) / (middle_c * std::pow(2.0, 0.5 + coarse_64)), 1.0,
                0.003);
}

TEST(Shifter, AnswersGiveTheirPositionsBack)
{
    RecordModule shifter(create_shifter, "44100 1024 p");
    shifter.exportRecord();
    for (int id : {1, 2, 3, 5, 6})
        for (int position : {0, 2, 40, 64, 90, 127})
        {
            // Range has few positions, so of this list only 0 and 2 are tried for it.
            if (id == 3 && position > 5)
                continue;
            shifter.setPosition(id, position);
            // Coarse has to be solved back from its quadratic formula and may land one position
            // off; the others must return exactly.
            EXPECT_NEAR(shifter_answer(shifter, id), position, id == 1 ? 1 : 0) << id << " " << position;
        }
    EXPECT_FALSE(shifter.sink.under(9).empty());
    shifter.setPosition(1, 64);
    shifter.setPosition(2, 64);
    shifter.setPosition(3, 2);
    // With all three settings neutral, 9 answers the frequency in whole hertz for middle C, about
    // 261.
    EXPECT_NEAR(shifter_answer(shifter, 9), static_cast<int>(middle_c), 1);
    t_message unknown{};
    EXPECT_FALSE(shifter.get(4, unknown));
}

TEST(Shifter, TextsRoundTripAndReportAfterALoad)
{
    RecordModule shifter(create_shifter, "44100 1024 p");
    shifter.exportRecord();
    shifter.load("coarse 0.5 fine -0.25 range 1 modulation1 2 modulation2 0.5 }");
    EXPECT_EQ(shifter.sink.ids(), (std::vector<int>{1, 2, 3, 5, 6, 9}));
    // The text holds range in octaves, where 1 is one octave up, while as a position that is 3.
    // The sum is 0.5 - 0.25 + 1 = 1.25 octaves, about 622 Hz.
    EXPECT_EQ(shifter_answer(shifter, 9), static_cast<int>(std::pow(2.0, 1.25 + 8.03133)));
    EXPECT_EQ(shifter.saved(""), " coarse       0.5\n fine         -0.25\n range        1\n"
                                 " modulation1  2\n modulation2  0.5\n");
    EXPECT_EQ(saved_after_round_trip(shifter, create_shifter, "44100 1024 q"), shifter.saved());
}

TEST(Shifter, WindowsAndRatiosBeyondWhatASweepFollowsStayFinite)
{
    struct Case
    {
        const char* body;
        float pitch;
    };
    for (const Case& c :
         {Case{"range 100000 }", 0.0f}, Case{"range -100000 }", 0.0f}, Case{"range 0 }", -50.0f},
          Case{"range 0 }", 200.0f}, Case{"range 3 }", NAN}, Case{"coarse 1e30 }", 1.0f}})
    {
        // Each case gets a fresh module, so a value that spoils the state in one can't show up in
        // the next.
        RecordModule shifter(create_shifter, "44100 1024 p");
        shifter.load(c.body);
        shifter.fill(1, 0.5f);
        shifter.fill(2, c.pitch);
        shifter.fill(3, 0.0f);
        shifter.fill(4, 0.0f);
        // Two to the power 100000 overflows and its inverse falls to zero, so the ratio must be
        // bounded before a sweep uses it. The input is only 0.5, so the limit of 10 also catches
        // output that is finite but has run away.
        for (float sample : shifter.run(1, 8192))
            ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) < 10.0f) << c.body << " " << c.pitch;
    }
}
