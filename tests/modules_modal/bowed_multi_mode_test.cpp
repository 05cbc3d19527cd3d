/*
 * Plays modal objects with a bow and checks the sound, the control messages and the saved patch
 * text. RecordModule wraps a record made by one of the creators; setPosition sends it control
 * messages, and the bow helper then fills the velocity, force and pitch inputs block by block and
 * collects the output. The object's motion carries over from one block to the next, so tests that
 * need it at rest, or compare two runs sample by sample, start from fresh modules. Expected values
 * come from the friction law, from the spectrum, or from a second module that differs in one
 * respect.
 */
#include "modules/modal/bowed_multi_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modal_test_support.h"
#include "modular/records/message.h"
#include "record_module_fixture.h"

using namespace modal_test;

namespace
{
constexpr double rate = 44100.0;
const char single_mode_line[] = "44100 1024 1 261.62 10 0 1 0.5 0.5 s";
const char string_line[] = "44100 1024 1 261.62 2 0 11 0.13 0.13 s";
// Factor from the velocity input to the bow's speed with its control at position 64, about 0.3556.
// The force factor below comes to 300 in the same way.
const double velocity_scale = 64 * 0.0055555557;
const double force_at_64 = 64 * 4.6875;

// Runs `frames` samples with the bow inputs and pitch held.
std::vector<float> bow(RecordModule& m, int frames, float velocity, float force, float pitch = 0.0f)
{
    std::vector<float> heard;
    int done = 0;
    while (done < frames)
    {
        // The last block is cut to what remains, so a call can ask for a single sample.
        const int n = std::min(frames - done, m.block());
        std::fill(m.in(1), m.in(1) + n, velocity);
        std::fill(m.in(2), m.in(2) + n, force);
        std::fill(m.in(3), m.in(3) + n, pitch);
        m.process(n);
        heard.insert(heard.end(), m.out(1), m.out(1) + n);
        done += n;
    }
    return heard;
}

double friction_share(double dv)
{
    return 0.08 * dv / (dv * dv + 0.0016);
}

// Covers samples from up to but not including to; the range must not be empty, since its length is
// the divisor.
double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += static_cast<double>(x[n]) * x[n];
    return std::sqrt(sum / static_cast<double>(to - from));
}
} // namespace

TEST(BowedMultiMode, WithoutBowForceOnlyTheOffsetsReachTheModes)
{
    RecordModule m(create_bowed_string, string_line);
    ASSERT_TRUE(m.made());
    EXPECT_STREQ(m.record()->type_name, "bowed_multi_mode");
    m.setPosition(8, 64);
    m.setPosition(7, 64);
    m.setPosition(4, 32);
    // The bow moves at full input velocity but without force. The limit is tiny and not zero
    // because small offsets still reach the modes.
    const std::vector<float> heard = bow(m, 4096, 1.0f, 0.0f);
    for (float v : heard)
        ASSERT_LT(std::fabs(v), 1e-15f);
}

// The first sample: the object is at rest, so the force is the friction law at dv = velocity * bow velocity.
TEST(BowedMultiMode, TheFrictionLawPeaksAtARelativeVelocityOfFourHundredths)
{
    const Mode mode = mode_for(2.0 * pi * 261.62 / rate, 40.0 / rate, 1.0 / 3.0, 1.0, 1.0, rate);
    // The values lie on both sides of the peak at 0.04, so the rising and the falling part of the
    // curve are both tested.
    for (double dv : {0.005, 0.02, 0.04, 0.08, 0.5, 3.0})
    {
        // A new module for each dv: once a sample has run the object moves, and the relative
        // velocity would no longer equal the bow's.
        RecordModule m(create_bowed_string, single_mode_line);
        ASSERT_TRUE(m.made());
        m.setPosition(7, 64);
        m.setPosition(8, 64);
        // A damp_freq message brings the first coefficients.
        m.setPosition(4, 32);
        // Dividing by the scale makes the bow's speed come out as dv; for 0.04 the input is
        // 0.1125.
        const std::vector<float> heard = bow(m, 1, static_cast<float>(dv / velocity_scale), 0.5f);
        // Equals mode.b * 150 * friction_share(dv), with 150 being the force factor of 300 times
        // the input of 0.5.
        const double expected = mode.b * dv * (force_at_64 * 0.5 * 0.08 / (dv * dv + 0.0016));
        EXPECT_NEAR(heard[0], expected, 1e-4 * std::fabs(expected)) << dv;
        EXPECT_LE(friction_share(dv), friction_share(0.04) + 1e-12);
    }
    EXPECT_DOUBLE_EQ(friction_share(0.04), 1.0);
    EXPECT_NEAR(friction_share(4.0), 0.08 / 4.0, 1e-4);
}

// A steady bow drives the string into a self-sustained, periodic oscillation at its fundamental: every
// spectral peak is a harmonic (bowed and heard near the end, the low ones are quiet).
TEST(BowedMultiMode, ASteadyBowSustainsTheFundamental)
{
    RecordModule m(create_bowed_string, string_line);
    ASSERT_TRUE(m.made());
    m.setPosition(7, 64);
    m.setPosition(8, 64);
    m.setPosition(4, 32);
    const size_t size = 16384;
    const std::vector<float> heard = bow(m, static_cast<int>(3 * size), 1.0f, 1.0f);
    expect_clean(heard);
    // The spectrum is taken from the last third, after the onset has had time to settle.
    const std::vector<float> late(heard.end() - size, heard.end());
    // Still sounding after a second of bowing with a decay of 8 /s, and as strong as early on.
    EXPECT_GT(rms(heard, 2 * size, 3 * size), 0.5 * rms(heard, size / 4, size));
    EXPECT_GT(rms(heard, 2 * size, 3 * size), 1e-6);
    const std::vector<double> spectrum = magnitudes(late, size);
    const double floor = largest(spectrum) * 1e-2;
    for (int h = 1; h <= 11; ++h)
        EXPECT_TRUE(has_peak(spectrum, size, rate, h * 261.62, 4.0, floor)) << "harmonic " << h;
    // Starts at 2 to leave out the bins around zero frequency, and stops early enough for k + 1 to
    // exist.
    for (size_t k = 2; k + 1 < spectrum.size(); ++k)
    {
        // Only local maxima of at least a tenth of the largest magnitude count as peaks; the rest
        // is skipped.
        if (spectrum[k] < spectrum[k - 1] || spectrum[k] < spectrum[k + 1] ||
            spectrum[k] < 0.1 * largest(spectrum))
            continue;
        const double harmonic = bin_hz(k, size, rate) / 261.62;
        // Bins are 44100 / 16384 = 2.69 Hz wide, and 0.02 of the fundamental is 5.2 Hz, so a peak
        // may be nearly two bins off.
        EXPECT_NEAR(harmonic, std::round(harmonic), 0.02) << bin_hz(k, size, rate) << " Hz";
    }
}

TEST(BowedMultiMode, TheFrictionNoiseFollowsTheRecordsOwnSeed)
{
    RecordModule a(create_bowed_string, string_line);
    RecordModule b(create_bowed_string, string_line);
    RecordModule c(create_bowed_string, string_line);
    ASSERT_TRUE(a.made() && b.made() && c.made());
    bowed_multi_mode_seed(a.record(), 7);
    bowed_multi_mode_seed(b.record(), 7);
    bowed_multi_mode_seed(c.record(), 8);
    for (RecordModule* m : {&a, &b, &c})
    {
        m->setPosition(7, 40);
        m->setPosition(8, 64);
        // A fresh record saves its noise as 0, so the noise has to be turned up before the seed
        // can make a difference.
        m->setPosition(9, 20);
        m->setPosition(4, 32);
    }
    const std::vector<float> first = bow(a, 2048, 1.0f, 1.0f);
    // The first module has finished its run before the second begins, so equal output shows that
    // the two do not draw from one shared generator.
    EXPECT_EQ(first, bow(b, 2048, 1.0f, 1.0f));
    EXPECT_NE(first, bow(c, 2048, 1.0f, 1.0f));
}

TEST(BowedMultiMode, MessagesReadBackToTheirPositions)
{
    RecordModule m(create_bowed_string, string_line);
    ASSERT_TRUE(m.made());
    struct Case
    {
        int id;
        // Allows for controls whose position comes back one step off after conversion to the
        // stored value and back.
        int tolerance;
    };
    for (const Case& c : {Case{1, 0}, Case{3, 0}, Case{4, 0}, Case{6, 1}, Case{7, 0}, Case{8, 0}, Case{9, 0},
                          Case{10, 0}, Case{32, 1}})
        for (int position : {0, 1, 20, 64, 100, 127})
        {
            m.setPosition(c.id, position);
            t_message answer;
            ASSERT_TRUE(m.get(c.id, answer));
            EXPECT_NEAR(answer.value.integer, position, c.tolerance) << "id " << c.id;
        }
    t_message answer;
    // An id the record does not know is reported as false.
    EXPECT_FALSE(m.get(33, answer));
}

TEST(BowedMultiMode, PatchTextHasItsNineLinesAndRoundTrips)
{
    RecordModule m(create_bowed_string, string_line);
    ASSERT_TRUE(m.made());
    // The comparison is exact, so the order of the lines, the column padding and the default
    // values are all fixed by it.
    EXPECT_EQ(m.saved(""), " damping      8\n"
                           " damp_freq    0\n"
                           " amp_freq     0\n"
                           " amplitude    1\n"
                           " modulation   1\n"
                           " freq_dev     0.2\n"
                           " force        0\n"
                           " velocity     0\n"
                           " noise        0\n");
    // Gives each id a different position, from 18 to 49, so two fields swapped while saving or
    // loading would show.
    for (int id : {1, 3, 4, 6, 7, 8, 9, 10, 32})
        m.setPosition(id, 17 + id);
    EXPECT_EQ(saved_after_round_trip(m, create_bowed_string, string_line), m.saved());
    m.exportRecord();
    // Emptied after the export so that the ids checked below come from load alone. Loading a
    // single field still sends eight messages in a fixed order; id 32 is not among them.
    m.sink.clear();
    m.load("amp_freq 0.5 }");
    EXPECT_NE(m.saved().find(" amp_freq     0.5\n"), std::string::npos);
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{3, 4, 10, 1, 6, 7, 8, 9}));
}

TEST(BowedMultiMode, TheSingleSampleSlotLeavesTheOutputAlone)
{
    RecordModule m(create_bowed_string, string_line);
    ASSERT_TRUE(m.made());
    float* out = module_get_output_buffer(m.record(), 1);
    // A marker value, so that any write by tick to the output would be noticed.
    out[0] = 7.0f;
    m.record()->tick(m.record());
    EXPECT_EQ(out[0], 7.0f);
}

TEST(BowedMultiMode, ABareCreationLineIsRefusedWithAReason)
{
    testing::internal::CaptureStderr();
    // The general creator refuses this line; the message has to name the module and point to
    // creators for particular objects, such as bowed_plate.
    EXPECT_EQ(create_bowed_multi_mode("44100 1024 11 0x7ffd1234 3 3 0 m bowed_string"), nullptr);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("bowed_multi_mode"), std::string::npos);
    EXPECT_NE(error.find("bowed_plate"), std::string::npos);
}

TEST(BowedMultiMode, EveryObjectIsBowedIntoSound)
{
    const ModuleCreator creators[] = {create_bowed_beam, create_bowed_marimba, create_bowed_membrane,
                                      create_bowed_plate};
    const char* lines[] = {"44100 1024 1 261.62 10 11 0.2 0.2 b", "44100 1024 1 261.62 10 11 0.2 0.2 m",
                           "44100 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 m",
                           "44100 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 p"};
    // Creators and lines are paired by index, so both arrays must keep the same order.
    for (int k = 0; k < 4; ++k)
    {
        RecordModule m(creators[k], lines[k]);
        ASSERT_TRUE(m.made()) << lines[k];
        m.setPosition(7, 64);
        m.setPosition(8, 64);
        m.setPosition(4, 32);
        const std::vector<float> heard = bow(m, 8192, 1.0f, 1.0f);
        expect_clean(heard);
        // Measures only the second half, so a click at the onset does not pass for a sustained
        // sound.
        EXPECT_GT(rms(heard, 4096, 8192), 1e-8) << lines[k];
    }
}

// Bow force and velocity are all a fresh object needs to sound: it bows as one that was also sent its
// damp_freq at the value it already holds, which asks for the coefficients.
TEST(BowedMultiMode, AFreshObjectSoundsUnderTheBowWithoutAnUpdateMessage)
{
    const struct
    {
        ModuleCreator creator;
        const char* line;
    } objects[] = {
        {create_bowed_string, "44100 1024 1 261.62 10 0 11 0.2 0.2 s"},
        {create_bowed_beam, "44100 1024 1 261.62 10 11 0.2 0.2 b"},
        {create_bowed_marimba, "44100 1024 1 261.62 10 11 0.2 0.2 m"},
        {create_bowed_membrane, "44100 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 m"},
        {create_bowed_plate, "44100 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 p"},
    };
    for (const auto& object : objects)
    {
        SCOPED_TRACE(object.line);
        RecordModule fresh(object.creator, object.line);
        RecordModule updated(object.creator, object.line);
        ASSERT_TRUE(fresh.made() && updated.made());
        for (RecordModule* m : {&fresh, &updated})
        {
            // Equal seeds are needed for the sample-by-sample comparison, which would otherwise
            // fail on any difference in noise.
            bowed_multi_mode_seed(m->record(), 7);
            m->setPosition(7, 64);
            m->setPosition(8, 64);
        }
        // The only difference between the two modules; position 32 is the value damp_freq already
        // has.
        updated.setPosition(4, 32);
        const std::vector<float> heard = bow(fresh, 4096, 1.0f, 1.0f);
        // Rules out that the two modules agree merely because both are silent.
        EXPECT_GT(rms(heard, 2048, 4096), 1e-8);
        EXPECT_EQ(heard, bow(updated, 4096, 1.0f, 1.0f));
    }
}

TEST(BowedMultiMode, ControlsMovingWhileItIsBowedKeepTheOutputClean)
{
    RecordModule m(create_bowed_beam, "44100 256 1 261.62 10 11 0.2 0.7 b", 256);
    ASSERT_TRUE(m.made());
    std::vector<float> heard;
    unsigned state = 99;
    // The shift binds tighter than the mask, so this takes bits 8 to 23 of the new state. Unsigned
    // overflow wraps, which the generator relies on.
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8 & 0xffff; };
    for (int block = 0; block < 400; ++block)
    {
        // Ids run from 1 to 10, including 2 and 5, which the read-back test leaves out.
        const int id = 1 + static_cast<int>(next() % 10);
        m.setPosition(id, static_cast<int>(next() % 128));
        // Ten times in the run, three controls are forced to their top position together, which
        // random draws would rarely do.
        if (block % 40 == 0)
        {
            m.setPosition(9, 127);
            m.setPosition(7, 127);
            m.setPosition(1, 127);
        }
        // Velocity swings between -4 and 4, so the bow also reverses direction, while the force
        // stays between 0 and 4 and never turns negative.
        const float velocity = static_cast<float>(4.0 * std::sin(block * 0.1));
        const float force = static_cast<float>(2.0 + 2.0 * std::sin(block * 0.07));
        const std::vector<float> part =
            bow(m, 256, velocity, force, static_cast<float>(std::sin(block * 0.3)));
        // Joins the blocks so that the final check covers all 102400 samples, including the joins
        // where controls jump.
        heard.insert(heard.end(), part.begin(), part.end());
    }
    expect_clean(heard);
}
