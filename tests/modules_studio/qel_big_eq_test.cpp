// The six-band equaliser: band responses as the cookbook designs them, the fresh record's bands, the type
// and memory buttons with what they report, each record's own manual memory, ramps and jumps, and the
// guards on values set directly and on bands above half the rate.
#include "modules/studio/qel_big_eq.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const char* const qel_big_eq_line = "44100 1024 eq";

// Every band off: the sections a test switches on are the only ones heard.
const std::string all_off = "flt1_on 0 flt2_on 0 flt3_on 0 flt4_on 0 flt5_on 0 flt6_on 0 }";

// Each band owns a block of 20 ids, band 1 from 10 and band 6 from 110. Within it, offset 0 is the
// gain, 1 the frequency, 2 the Q, 4 the on switch and 6 the type; 10 to 14 are the buttons for
// types 1 to 5, so band 2's button for type 4 is 20 * 2 - 10 + 13 = 43. Past the bands come 130,
// the main gain, 140 to 145, the memory buttons, and 150, the memory number.
int id_of(int band, int offset)
{
    return 20 * band - 10 + offset;
}
} // namespace

TEST(QelBigEq, EachResponseTypeMatchesItsDesign)
{
    struct Case
    {
        int type;
        float gain_db, frequency, q;
    };
    const Case cases[] = {{1, 9.0f, 300.0f, 0.7f},   {2, 0.0f, 200.0f, 1.5f},  {3, -12.0f, 1000.0f, 2.0f},
                          {3, 15.0f, 5000.0f, 0.5f}, {4, 0.0f, 3000.0f, 0.9f}, {5, -6.0f, 8000.0f, 1.0f}};
    for (const Case& c : cases)
    {
        RecordModule eq(create_qel_big_eq, qel_big_eq_line);
        eq.load(all_off);
        // A load changes only the keys it names, so this one adds band 3 on top of the bands just
        // switched off.
        eq.load("flt3_on 1 flt3_type " + std::to_string(c.type) + " flt3_gain " + std::to_string(c.gain_db) +
                " flt3_freq " + std::to_string(c.frequency) + " flt3_Q " + std::to_string(c.q) + " }");
        const std::vector<float> h = impulse_response(eq, 16384);
        for (double at : {50.0, 300.0, 1000.0, 3000.0, 8000.0, 15000.0})
            EXPECT_NEAR(to_db(response_gain(h, at, 44100.0)),
                        to_db(section_gain(c.type, c.gain_db, c.frequency, c.q, 44100.0, at)), 0.05)
                << "type " << c.type << " at " << at;
    }
}

TEST(QelBigEq, AFreshRecordHasAHighPassAndALowPassActive)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    struct Expected
    {
        int band;
        float on, type, frequency, q;
    };
    for (const Expected& e : {Expected{1, 1, 2, 50.0f, 0.8f}, Expected{2, 0, 3, 1000.0f, 0.7f},
                              Expected{5, 0, 3, 1000.0f, 0.7f}, Expected{6, 1, 4, 18000.0f, 0.7f}})
    {
        EXPECT_EQ(parameter_value(eq.record(), id_of(e.band, 4)), e.on) << e.band;
        EXPECT_EQ(parameter_value(eq.record(), id_of(e.band, 6)), e.type) << e.band;
        EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(e.band, 1)), e.frequency) << e.band;
        EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(e.band, 2)), e.q) << e.band;
    }
    const std::vector<float> h = impulse_response(eq, 16384);
    // The two active bands run in series, so their gains multiply; the bands that are off must add
    // nothing.
    for (double at : {20.0, 50.0, 1000.0, 12000.0, 18000.0})
        EXPECT_NEAR(to_db(response_gain(h, at, 44100.0)),
                    to_db(section_gain(2, 0, 50, 0.8, 44100, at) * section_gain(4, 0, 18000, 0.7, 44100, at)),
                    0.05)
            << at;
}

TEST(QelBigEq, BandsOffOrFlatPassTheInputExactly)
{
    // Two ways to be neutral: switched off, or still on, as bands 1 and 6 are in a new record, but
    // with type 0. The comparison below is exact, so a neutral band may not add even a rounding
    // error.
    for (const std::string& settings : {all_off, std::string("flt1_type 0 flt6_type 0 }")})
    {
        RecordModule eq(create_qel_big_eq, qel_big_eq_line);
        eq.load(settings);
        std::vector<float> input(1024);
        for (int i = 0; i < 1024; ++i)
            input[i] = std::sin(0.3f * i) * 0.7f;
        eq.feed(1, input);
        eq.process(1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(eq.out(1)[i], input[i]) << settings << " " << i;
    }
}

TEST(QelBigEq, MainGainRampsOverFourHundredTicksWhenMessagedAndJumpsWhenLoaded)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    eq.load(all_off);
    eq.fill(1, 1.0f);
    // Ticks fall on every tenth sample, so the last one in this block is at 1020 and the next at
    // 1030, six samples into the following run.
    eq.run(1, 1024);
    eq.setPosition(130, 127); // 18 dB
    const std::vector<float> heard = eq.run(1, 4100);
    // The ticks run on from the last call, at samples 6, 16, ...; after tick n the gain is 18·n/400 dB.
    EXPECT_EQ(heard[5], 1.0f);
    EXPECT_NEAR(heard[6], std::pow(10.0, 18.0 / 400 / 20), 1e-5);
    // Tick 200 comes at sample 6 + 199 * 10 = 1996, so here the gain is 9 dB, about 2.82; tick 400
    // at 3996 completes the 18 dB, about 7.94.
    EXPECT_NEAR(heard[1999], std::pow(10.0, 18.0 * 200 / 400 / 20), 1e-4);
    EXPECT_NEAR(heard[3999], std::pow(10.0, 18.0 / 20), 1e-4);
    eq.load("main_gain -6 }");
    // One sample is enough, because a load snaps the gain to -6 dB, about 0.50, instead of ramping
    // down from 18 dB.
    EXPECT_NEAR(eq.run(1, 1)[0], std::pow(10.0, -6.0 / 20), 1e-5);
}

TEST(QelBigEq, TypeButtonsSelectAResponseAndReportTheButtonThatWasLit)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    eq.setPosition(id_of(2, 13), 1); // band 2's "lp": type 4
    EXPECT_EQ(parameter_value(eq.record(), id_of(2, 6)), 4.0f);
    ASSERT_EQ(eq.sink.reports.size(), 1u);
    EXPECT_EQ(eq.sink.reports[0].id, id_of(2, 12)); // the "pd" that was lit goes dark
    EXPECT_EQ(eq.sink.reports[0].integer, 0);

    // The lit button pressed again: the editor sends 0; the type stays and the button is relit.
    eq.sink.clear();
    eq.setPosition(id_of(2, 13), 0);
    EXPECT_EQ(parameter_value(eq.record(), id_of(2, 6)), 4.0f);
    ASSERT_EQ(eq.sink.reports.size(), 1u);
    EXPECT_EQ(eq.sink.reports[0].id, id_of(2, 13));
    EXPECT_EQ(eq.sink.reports[0].integer, 1);

    // A band of type 0 has no lit button: id 0 goes dark.
    eq.load("flt4_type 0 }");
    eq.sink.clear();
    eq.setPosition(id_of(4, 10), 1.0f);
    EXPECT_EQ(parameter_value(eq.record(), id_of(4, 6)), 1.0f);
    ASSERT_EQ(eq.sink.reports.size(), 1u);
    // A button's offset is 9 plus its type, which for type 0 would give 79, outside this band's
    // buttons 80 to 84; the report carries 0 instead.
    EXPECT_EQ(eq.sink.reports[0].id, 0);
}

TEST(QelBigEq, TypeAndMemoryAnswersArePlainNumbersAfterTheirButtons)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    t_message answer;
    ASSERT_TRUE(eq.get(id_of(1, 6), answer));
    EXPECT_EQ(answer.kind, message_int);
    EXPECT_EQ(answer.value.integer, 2);
    // Asking for the type has a side effect: the states of all five buttons are reported, with 1
    // for 21, the button of type 2.
    EXPECT_EQ(eq.sink.ids(), (std::vector<int>{20, 21, 22, 23, 24}));
    EXPECT_EQ(eq.sink.under(21)[0].integer, 1);
    EXPECT_EQ(eq.sink.under(20)[0].integer, 0);

    eq.sink.clear();
    eq.load("main_mem 3 }");
    ASSERT_TRUE(eq.get(150, answer));
    EXPECT_EQ(answer.kind, message_int);
    EXPECT_EQ(answer.value.integer, 3);
    EXPECT_EQ(eq.sink.ids(), (std::vector<int>{140, 141, 142, 143, 144, 145}));
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(eq.sink.under(140 + j)[0].integer, j == 3 ? 1 : 0);

    // Other parameters answer their MIDI position; an id with no parameter is not answered.
    ASSERT_TRUE(eq.get(130, answer));
    EXPECT_EQ(answer.kind, message_float);
    EXPECT_FLOAT_EQ(answer.value.real, 64.0f);
    EXPECT_FALSE(eq.get(17, answer));
    EXPECT_FALSE(eq.get(999, answer));
}

TEST(QelBigEq, AMemoryButtonRecallsItsCurveAndReportsEveryRecalledValue)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    eq.setPosition(142, 1);
    // Memory 2 as its table holds it.
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(4, 0)), 6.38f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(4, 1)), 4355.0f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(4, 2)), 1.09f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(6, 0)), 7.23f);
    EXPECT_EQ(parameter_value(eq.record(), id_of(3, 4)), 0.0f);
    EXPECT_EQ(parameter_value(eq.record(), id_of(5, 6)), 3.0f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), 130), 2.98f);
    EXPECT_EQ(parameter_value(eq.record(), 150), 2.0f);
    // The manual button goes dark, then each band's switch, type, gain, frequency and Q, then the main gain.
    std::vector<int> expected = {140};
    // Ten reports for a band: the switch, five buttons, and the type with its gain, frequency and
    // Q. With the first button and the main gain that makes 62, and their order is checked too.
    for (int band = 1; band <= 6; ++band)
    {
        expected.push_back(id_of(band, 4));
        for (int j = 0; j < 5; ++j)
            expected.push_back(id_of(band, 10 + j)); // the type's answer lights its buttons first
        for (int offset : {6, 0, 1, 2})
            expected.push_back(id_of(band, offset));
    }
    expected.push_back(130);
    EXPECT_EQ(eq.sink.ids(), expected);
    // The recalled curve jumps in at the next call.
    const std::vector<float> h = impulse_response(eq, 16384);
    double expected_gain = std::pow(10.0, 2.98 / 20);
    const double at = 4355.0;
    for (int k = 0; k < 6; ++k)
    {
        // Band 3 is switched off in this memory, so its 0 here merely makes the loop pass over it.
        static const int types[] = {2, 3, 0, 3, 3, 5};
        static const double gains[] = {0, -4.11, 0, 6.38, -4.68, 7.23};
        static const double frequencies[] = {36, 748, 1000, 4355, 7834, 14093};
        static const double qs[] = {0.813, 0.7, 0.7, 1.09, 0.955, 0.925};
        if (types[k] != 0)
            expected_gain *= section_gain(types[k], gains[k], frequencies[k], qs[k], 44100, at);
    }
    EXPECT_NEAR(to_db(response_gain(h, at, 44100)), to_db(expected_gain), 0.05);
}

TEST(QelBigEq, LeavingTheManualMemoryKeepsItsSettingsAndEditsOnCurvesAreDropped)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    // The record starts on the manual memory, so these are manual settings. Choosing another
    // memory has to store them first, since the recall overwrites the values in use.
    eq.load("flt3_on 1 flt3_gain 7.5 flt3_freq 2500 }");
    eq.setPosition(142, 1);
    // An edit on a fixed memory lives only in the values in use; the memory's own curve stays as
    // it is.
    eq.setValue(id_of(4, 0), -3.0f); // an edit made on memory 2
    eq.setPosition(145, 1);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(4, 0)), 0.0f); // memory 5's band 4
    eq.setPosition(140, 1);
    EXPECT_EQ(parameter_value(eq.record(), id_of(3, 4)), 1.0f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(3, 0)), 7.5f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(3, 1)), 2500.0f);
    EXPECT_EQ(parameter_value(eq.record(), id_of(1, 6)), 2.0f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(1, 1)), 50.0f);
    EXPECT_EQ(parameter_value(eq.record(), 150), 0.0f);
    // Back on memory 2 the edit is gone.
    eq.setPosition(142, 1);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(4, 0)), 6.38f);
}

TEST(QelBigEq, EachRecordKeepsItsOwnManualMemory)
{
    RecordModule first(create_qel_big_eq, qel_big_eq_line);
    RecordModule second(create_qel_big_eq, qel_big_eq_line);
    // The 12 dB goes into the first record's manual store when that record leaves memory 0. A
    // store shared between records would hand it to the second one on its return.
    first.load("flt2_on 1 flt2_gain 12 }");
    first.setPosition(141, 1);
    second.setPosition(141, 1);
    second.setPosition(140, 1);
    // The second record gets back its own creation settings, not the first record's manual setting.
    EXPECT_EQ(parameter_value(second.record(), id_of(2, 4)), 0.0f);
    EXPECT_FLOAT_EQ(parameter_value(second.record(), id_of(2, 0)), 0.0f);
    first.setPosition(140, 1);
    EXPECT_FLOAT_EQ(parameter_value(first.record(), id_of(2, 0)), 12.0f);
}

TEST(QelBigEq, PressingTheSelectedMemoryAgainChangesNothing)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    eq.setPosition(143, 1);
    eq.sink.clear();
    eq.setPosition(143, 1);
    EXPECT_TRUE(eq.sink.reports.empty());
    // A 0 is what arrives when the lit button is pressed again; it must not clear the selection,
    // and the report of 1 relights the button.
    eq.setPosition(143, 0);
    ASSERT_EQ(eq.sink.reports.size(), 1u);
    EXPECT_EQ(eq.sink.reports[0].id, 143);
    EXPECT_EQ(eq.sink.reports[0].integer, 1);
}

TEST(QelBigEq, ValuesSetDirectlyAreHeldWithinTheirRanges)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    eq.setValue(id_of(2, 1), 1e9f);
    eq.setValue(id_of(2, 2), 0.0f);
    eq.setValue(id_of(2, 0), -400.0f);
    eq.setValue(id_of(2, 6), 42.0f);
    // Limits seen here: frequency 36 to 18000, Q from 0.1, gain -18 to 18 and type up to 5. The
    // load below is held to the same ones, so a Q of 0, by which a section design divides, gets in
    // by neither route.
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(2, 1)), 18000.0f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(2, 2)), 0.1f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(2, 0)), -18.0f);
    EXPECT_EQ(parameter_value(eq.record(), id_of(2, 6)), 5.0f);
    eq.load("flt2_Q -1 flt2_freq 0 main_gain 1e30 }");
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(2, 2)), 0.1f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), id_of(2, 1)), 36.0f);
    EXPECT_FLOAT_EQ(parameter_value(eq.record(), 130), 18.0f);
}

TEST(QelBigEq, BandsAboveHalfALowRateStayStable)
{
    RecordModule eq(create_qel_big_eq, "8000 1024 eq");
    for (int type = 1; type <= 5; ++type)
    {
        // Half the rate is 4000 here. Used as it stands, 15000 makes the angle 3.75π, whose sine
        // is about -0.71; a negative sine puts the poles outside the unit circle, and the output
        // grows without end. The frequency designed for has to stay below half the rate.
        eq.load("flt2_on 1 flt2_type " + std::to_string(type) + " flt2_freq 15000 flt2_Q 6 flt2_gain 18 }");
        for (int i = 0; i < 1024; ++i)
            eq.in(1)[i] = (i % 7) * 0.1f - 0.3f;
        for (float sample : eq.run(1, 8192))
            ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) < 100.0f) << type;
    }
}

TEST(QelBigEq, SilenceAfterSoundLeavesNoDenormalNumbers)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    // A narrow boost at 40 Hz rings on after its input stops, and a tail that shrinks without end
    // would reach denormal numbers, which are slow to compute. Six seconds of it are checked.
    eq.load("flt3_on 1 flt3_type 3 flt3_gain 18 flt3_freq 40 flt3_Q 6 }");
    eq.fill(1, 0.9f);
    eq.run(1, 1024);
    eq.fill(1, 0.0f);
    for (float sample : eq.run(1, 44100 * 6))
        ASSERT_TRUE(is_normal_or_zero(sample)) << sample;
}

TEST(QelBigEq, TheStateTextListsEveryParameterAndRoundTrips)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    // A memory is recalled first so that the text differs from a new record's. main_mem follows
    // the main gain, and loading it must not disturb the values listed before it.
    eq.setPosition(143, 1);
    const std::string text = eq.saved("");
    EXPECT_EQ(text.find(" flt1_gain "), 0u);
    EXPECT_LT(text.find("flt1_type "), text.find("flt1_on "));
    EXPECT_LT(text.find("flt6_on "), text.find("main_gain "));
    EXPECT_LT(text.find("main_gain "), text.find("main_mem 3"));
    EXPECT_EQ(saved_after_round_trip(eq, create_qel_big_eq, qel_big_eq_line), eq.saved());
}

TEST(QelBigEq, ChangingTheMemoryNumberClearsTheSections)
{
    RecordModule eq(create_qel_big_eq, qel_big_eq_line);
    eq.load(all_off);
    eq.load("flt2_on 1 flt2_type 4 flt2_freq 100 }");
    eq.fill(1, 1.0f);
    // A constant input settles a low-pass at gain 1, so a restart from cleared sections shows as a
    // drop from 1 to nearly 0.
    EXPECT_NEAR(eq.run(1, 8192).back(), 1.0f, 1e-3);
    // Setting the number directly recalls nothing, but the low-pass restarts from silence at the next tick.
    eq.setPosition(150, 4);
    // Ten samples in a row are sure to contain one tick, and the first output of a restarted 100
    // Hz low-pass is only about 0.00005.
    const std::vector<float> after = eq.run(1, 10);
    EXPECT_LT(*std::min_element(after.begin(), after.end()), 0.01f);
    EXPECT_EQ(parameter_value(eq.record(), id_of(2, 1)), 100.0f);
}
