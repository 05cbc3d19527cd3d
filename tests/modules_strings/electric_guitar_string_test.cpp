/*
 * Drives the electric guitar string as a record: creation lines, messages, load texts and input
 * signals go in, and answers, saved text and both outputs are compared with values worked out
 * here. RecordModule wraps the record, and its sink gathers the ids the record reports. The audio
 * tests pluck or hold a note and then run on with the inputs as last filled, so the order of fill
 * and run decides what is heard. Pitch and bend inputs count in octaves, so one semitone is 1/12.
 */
#include "modules/strings/electric_guitar_string.h"

#include "modular/records/parameter_list.h"
#include "modules/strings/guitar_string_model.h"
#include "string_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// The first field is the sample rate. The third tunes the string in semitones from 261.625 Hz: 0
// gives that pitch and -20 about 82.4 Hz.
const char* const line = "44100 1024 0 e";




// b0 of the open-string loop filter of polarisation p at the defaults: gain g d/(d + 1).
double open_loop_gain(double f0, double rate)
{
    // At 261.625 Hz and 44100 the half period of 84.28 samples is cut to n = 84, so g is about
    // 0.9999. With m = 54.85, d comes to about 372, and the function returns about 0.997.
    const double n = std::floor(rate / (2.0 * f0));
    const double g = std::exp(-0.05 * n / rate);
    const double m = (10000.0 - 1000.0) * (10000.0 - 1000.0) * 6.648199e-7 + 1.0;
    const double d = 10000.0 * 2.0 * 3.141592653589793 * (0.018203883 * f0) / rate * m;
    return g * d / (d + 1.0);
}
} // namespace

TEST(ElectricGuitarString, CreationGivesEightInputsAndTheOpenString)
{
    RecordModule string(create_electric_guitar_string, line);
    ASSERT_TRUE(string.made());
    EXPECT_STREQ(string.record()->type_name, "electric_guitar_string");
    EXPECT_EQ(string.record()->input_count, 8);
    EXPECT_EQ(string.record()->output_count, 2);
    EXPECT_FLOAT_EQ(model(string)->f0, 261.625f);
    std::vector<int> listed;
    for (t_parameter_entry* e = string.record()->parameters->head; e != nullptr; e = e->next)
        listed.push_back(e->parameter->getId());
    // The order counts as well as the ids: a search by name walks this list from the head and
    // stops at the first match.
    const std::vector<int> expected = {100, 101, 1,  2,  3,  64, 55, 70, 34, 4,  36, 37, 5,  6,
                                       7,   8,   9,  10, 18, 22, 23, 30, 40, 41, 45, 42, 43, 44,
                                       39,  46,  47, 50, 56, 57, 66, 67, 68, 71, 72, 73};
    EXPECT_EQ(listed, expected);
    // A lookup by the shared name finds the plectrum corner, which stands first.
    for (t_parameter_entry* e = string.record()->parameters->head; e != nullptr; e = e->next)
        if (std::string(e->parameter->getName()) == "ham_frequency")
        {
            EXPECT_EQ(e->parameter->getId(), 47);
            break;
        }
    // At 384000 Hz a string 20 semitones down has a period of about 4660 samples, and creation
    // answers null for it.
    EXPECT_EQ(create_electric_guitar_string("384000 1024 -20 e"), nullptr);
}

TEST(ElectricGuitarString, MessagesAreNotInverted)
{
    struct Case
    {
        int id;
        float sent;
        int answered;
    };
    // Message 39 stops at its highest position, so 5 reads back as 2, and a fractional position is
    // cut, not rounded: 63.7 reads back as 63.
    const Case cases[] = {{6, 0.0f, 0},  {5, 127.0f, 127}, {1, 10.0f, 10},   {39, 0.0f, 0},
                          {39, 5.0f, 2}, {56, 63.7f, 63},  {73, 127.0f, 127}};
    for (const Case& c : cases)
    {
        RecordModule string(create_electric_guitar_string, line);
        string.setPosition(c.id, c.sent);
        EXPECT_EQ(answer(string, c.id), c.answered) << c.id;
    }
    RecordModule string(create_electric_guitar_string, line);
    string.setPosition(6, 0);
    // Position 0 stores the low end of the range, 1000. An inverted message would store the top
    // end here.
    EXPECT_NE(string.saved().find("   Gamma_s1                    1000\n"), std::string::npos);
}

TEST(ElectricGuitarString, CommandsActForAnyKindAndReport)
{
    RecordModule string(create_electric_guitar_string, line);
    string.load("Gamma_offset 10 }");
    const float gamma_position = model(string)->p.gamma[0].getMidiValueFloat();
    // The offset counts in positions on the scale 1000 * 20^(position / 127). The default 10000
    // sits at position 97.6, so an offset of 10 moves the value in effect to about 12660.
    const double shifted = 1000.0 * std::pow(20.0, (gamma_position + 10.0) / 127.0);
    EXPECT_NEAR(model(string)->eff.gamma[0], shifted, shifted * 1e-4);
    string.sink.clear();
    t_message command{};
    command.kind = message_direct_value;
    // Command 93 moves the offset into the gamma positions and sets the offset back to 0, so the
    // value in effect stays the same. The message's value is left at zero, and the command acts
    // all the same.
    command.parameter_id = 93;
    string.send(command);
    EXPECT_EQ(string.sink.ids(), (std::vector<int>{6, 9, 1, 7, 10, 2, 50, 3}));
    EXPECT_EQ(answer(string, 6), static_cast<int>(gamma_position) + 10);
    EXPECT_EQ(answer(string, 9), static_cast<int>(gamma_position) + 10);
    EXPECT_EQ(answer(string, 1), 64) << "an offset of 0 sits in the middle of its range";
    EXPECT_NEAR(model(string)->p.gamma_offset.value(), 0.0f, 1e-6f);
    EXPECT_NEAR(model(string)->eff.gamma[0], shifted, shifted * 1e-4);
}

TEST(ElectricGuitarString, DefaultStateTextEndsWithThePalmCornerDepth)
{
    RecordModule string(create_electric_guitar_string, line);
    const std::string text = string.saved();
    const char* const expected_lines[][2] = {{"Gamma_s1", "10000"},        {"Gamma_s1_real", "10000"},
                                             {"inharmonicity_s1", "0.02"}, {"plectrum_protrusion", "0.0005"},
                                             {"plectrum_speed", "0.08"},   {"plectrum_position", "0.21"},
                                             {"plectrum_damping", "0.1"}};
    for (const auto& l : expected_lines)
        EXPECT_NE(text.find(state_line(l[0], l[1])), std::string::npos) << l[0];
    const std::string last = state_line("pm_frequency_mod", "0", 27);
    ASSERT_GE(text.size(), last.size());
    // Comparing the tail of the text, not just searching it, proves that nothing follows the palm
    // corner's line.
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 55u);
    EXPECT_EQ(text.find("dry_wet_balance"), std::string::npos);
    EXPECT_EQ(saved_after_round_trip(string, create_electric_guitar_string, line), text);
}

TEST(ElectricGuitarString, LoadingReportsItsListAndReadsTheSecondCornerKey)
{
    RecordModule string(create_electric_guitar_string, line);
    string.exportRecord();
    // Drops whatever the export sent, so the ids compared below come from the load alone.
    string.sink.clear();
    string.load("plectrum_frequency 8000 pm_frequency_mod 0.5 dry_wet_balance 1 }");
    EXPECT_EQ(string.sink.ids(),
              (std::vector<int>{1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,  6,
                                7,  8,  9,  10, 18, 22, 23, 30, 40, 41, 42,  43,  47,  39, 46,
                                50, 56, 57, 45, 44, 66, 67, 68, 69, 71, 72,  73,  19}));
    // Each of the two corner keys must reach its own parameter: plectrum_frequency goes to
    // soft_hard and pm_frequency_mod to last.
    EXPECT_FLOAT_EQ(model(string)->p.soft_hard.value(), 8000.0f);
    EXPECT_FLOAT_EQ(model(string)->p.last.value(), 0.5f);
}

TEST(ElectricGuitarString, PluckedNotesSoundTheirPitchAcrossTheNeck)
{
    const int cases[][2] = {{-20, 0}, {-20, 5}, {-20, 12}, {0, 0}, {0, 7}, {0, 12}, {4, 3}};
    for (const auto& c : cases)
    {
        RecordModule string(create_electric_guitar_string, "44100 1024 " + std::to_string(c[0]) + " e");
        // Tuning and fret add up in the pitch input: tuning -20 with fret 12 gives -8/12 of an
        // octave.
        const float pitch = static_cast<float>(c[0] + c[1]) / 12.0f;
        const std::vector<float> y = pluck(string, pitch, 16384, 2);
        ASSERT_TRUE(clean_samples(y));
        const double f = 261.625 * std::pow(2.0, pitch);
        const double period = 44100.0 / f;
        // The search covers 0.8 to 1.25 periods, which keeps out half and double the period, where
        // an octave error would lie. For 82.4 Hz the period is 535 samples and the range 428 to
        // 668.
        const double measured =
            strongest_period(y, 4000, 4096, static_cast<int>(period * 0.8), static_cast<int>(period * 1.25));
        EXPECT_NEAR(cents(44100.0 / measured, f), 0.0, 3.0) << c[0] << " " << c[1];
    }
}

TEST(ElectricGuitarString, TwoOutputsCarryTheWavesLeavingAndArrivingAtTheBridge)
{
    // Type 0 puts 2.5 into every rail at the plucking points, k = floor((h - Dloop/2) 0.21) = 17 samples from
    // the bridge; the force comes int(0.005 sr) - 1 = 219 samples after the edge.
    const double theta = 1.0 * 0.01745328;
    const double b0 = open_loop_gain(261.625, 44100.0);
    struct Case
    {
        int balance;
        double g1;
        double g2;
    };
    // The ends of the balance each pass one polarisation alone at a gain of sqrt(2), so a mix-up
    // of the two shows in the results.
    const Case cases[] = {{0, std::sqrt(2.0), 0.0}, {127, 0.0, std::sqrt(2.0)}};
    for (const Case& c : cases)
    {
        RecordModule string(create_electric_guitar_string, line);
        string.setPosition(18, c.balance);
        hold_note(string, 0.0f);
        // The note is held for 4096 samples before the force rises. The edge then falls on sample
        // 0 of the next block, and the indices below count from it.
        string.run(1, 4096);
        string.fill(right_hand_in, 1.0f);
        string.process(1024);
        // Both outputs are read from the same processed block. Another run between the two reads
        // would move the string on.
        const std::vector<float> leaving = string.output(1, 1024);
        const std::vector<float> arriving = string.output(2, 1024);
        // The delays add up to 219 + 17 = 236, so the arriving wave must still be near zero
        // through sample 235.
        for (int i = 0; i < 236; ++i)
            ASSERT_LT(std::fabs(arriving[i]), 0.01f) << i;
        // Arriving: g1 x1 + g2 x2, both 2.5. Leaving: the reflection -u and v after the loop filters.
        EXPECT_NEAR(arriving[236], (c.g1 + c.g2) * 2.5, 0.01) << c.balance;
        const double y = b0 * 2.5;
        // With b0 near 0.997, y is about 2.493, u about 2.536 and v about -2.449. The leaving wave
        // is therefore about -3.59 at balance 0 and -3.46 at balance 127, while the arriving one
        // is 3.54 at both.
        const double u = std::sin(theta) * y + std::cos(theta) * y;
        const double v = std::sin(theta) * y - std::cos(theta) * y;
        EXPECT_NEAR(leaving[236], c.g1 * -u + c.g2 * v, 0.01) << c.balance;
    }
}

TEST(ElectricGuitarString, PlectrumCornerShapesTheSpectrum)
{
    // The bare impulse of type 0 is brighter than any low-passed contact, and a lower corner is darker.
    double energy_high[4][2];
    for (int type = 0; type < 4; ++type)
        for (int corner = 0; corner < 2; ++corner)
        {
            RecordModule string(create_electric_guitar_string, line);
            // A new record already has type 0, so no message is sent for it. Positions 0 to 2 of
            // message 39 select types 1 to 3.
            if (type > 0)
                string.setPosition(39, type - 1);
            string.setPosition(47, corner == 0 ? 20 : 127);
            const std::vector<float> y = pluck(string, 0.0f, 8192, 2);
            ASSERT_TRUE(clean_samples(y));
            // Sample-to-sample differences weigh the upper spectrum.
            double high = 0.0;
            double all = 0.0;
            for (size_t i = 1; i < y.size(); ++i)
            {
                high += (y[i] - y[i - 1]) * (y[i] - y[i - 1]);
                all += y[i] * y[i];
            }
            ASSERT_GT(all, 0.0);
            // Dividing by the total energy takes loudness out of the comparison: doubling every
            // sample multiplies both sums by four.
            energy_high[type][corner] = high / all;
        }
    for (int type = 1; type < 4; ++type)
    {
        EXPECT_LT(energy_high[type][0], energy_high[type][1]) << type;
        // Type 0 is compared with the brightest setting of each other type, its upper corner, so
        // it also beats the lower one.
        EXPECT_GT(energy_high[0][0], energy_high[type][1]) << type;
    }
}

TEST(ElectricGuitarString, ChangingPalmCornerEverySampleKeepsThePalmMuteFromWriting)
{
    RecordModule free_string(create_electric_guitar_string, line, 1024, {});
    RecordModule palm(create_electric_guitar_string, line, 1024, {});
    std::vector<float> toggling(1024);
    for (size_t i = 0; i < toggling.size(); ++i)
        toggling[i] = (i % 2) ? 0.25f : -0.25f;
    // Both strings get the same pluck and run for the same number of samples, so the palm inputs
    // are the one difference between them.
    pluck(free_string, 0.0f, 1024, 2);
    pluck(palm, 0.0f, 1024, 2);
    palm.fill(palm_mute_in, 0.0f);
    palm.feed(palm_corner_in, toggling);
    const std::vector<float> a = free_string.run(2, 4096);
    const std::vector<float> b = palm.run(2, 4096);
    // Equality is exact: a single palm write into the string would change the samples.
    EXPECT_EQ(a, b);
    // A steady corner lets it write 16 samples on, and the note dies faster.
    palm.fill(palm_corner_in, 0.0f);
    const std::vector<float> c = palm.run(2, 16384);
    const std::vector<float> d = free_string.run(2, 16384);
    double muted = 0.0;
    double ringing = 0.0;
    // The first 8192 samples are left out, so the comparison is made after the mute has had time
    // to act.
    for (size_t i = 8192; i < c.size(); ++i)
    {
        muted += c[i] * c[i];
        ringing += d[i] * d[i];
    }
    EXPECT_LT(muted, ringing * 0.5);
}

TEST(ElectricGuitarString, BendFollowsTheExactRatio)
{
    RecordModule string(create_electric_guitar_string, line);
    pluck(string, 0.0f, 2048, 2);
    // The same ringing string goes from +2 to -3 semitones without a new pluck. The expected
    // pitches are about 293.7 Hz and 220 Hz.
    for (float bend : {2.0f / 12.0f, -3.0f / 12.0f})
    {
        string.fill(bend_in, bend);
        const std::vector<float> y = string.run(2, 16384);
        ASSERT_TRUE(clean_samples(y));
        const double f = 261.625 * std::pow(2.0, bend);
        const double period = 44100.0 / f;
        const double measured =
            strongest_period(y, 8192, 4096, static_cast<int>(period * 0.8), static_cast<int>(period * 1.25));
        EXPECT_NEAR(cents(44100.0 / measured, f), 0.0, 4.0) << bend;
    }
}

TEST(ElectricGuitarString, AllInputsAtZeroStayMutedAndClean)
{
    RecordModule string(create_electric_guitar_string, line);
    const std::vector<float> y = string.run(1, 16384);
    const std::vector<float> z = string.run(2, 16384);
    ASSERT_TRUE(clean_samples(y));
    ASSERT_TRUE(clean_samples(z));
    // The second run continues where the first ended, so index i is a different moment in y and z.
    // The sum still bounds both, since neither term is negative.
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_LT(std::fabs(y[i]) + std::fabs(z[i]), 1e-3f) << i;
    // Wild values on any input leave the outputs finite.
    for (float x : {std::nanf(""), std::numeric_limits<float>::infinity(), -1e30f})
        for (int port = 1; port <= 8; ++port)
        {
            // Every port and value gets a fresh record, so one case can't spoil the next. The
            // string already rings when the value arrives, because a NaN that entered a feedback
            // loop would stay there.
            RecordModule played(create_electric_guitar_string, line);
            pluck(played, 0.0f, 512, 2);
            played.fill(port, x);
            const std::vector<float> out = played.run(1, 4096);
            EXPECT_TRUE(clean_samples(out)) << port << " " << x;
        }
}
