/*
 * Compares electric piano voices sample by sample: one is left alone as the reference while its
 * twin gets a parameter change in mid-note or before a key. This relies on equal voices giving
 * equal output, so both must run the same number of frames before they are compared. The tests
 * cover the fade between the two pickup models, the output gain latched at key down and silence
 * before the first key.
 */
#include "modules/electric_piano/electric_piano.h"
#include "piano_signals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int ramp = 441; // sr / 100 frames

// A voice holding a note at pitch 0; with `model_one` the pickup is model 1 from the start.
struct HeldVoice
{
    explicit HeldVoice(bool model_one = false) : piano(create_electric_piano, voice_line)
    {
        if (model_one)
        {
            piano.setValue(model_id, 1.0f);
            // Resetting after the value is set and before the key goes down starts the note on
            // model 1, with no fade from model 0.
            piano.record()->reset(piano.record());
        }
        piano.setValue(tine_damping_id, 5.0f);
        // The 4096 frames are discarded, so frame 0 in the tests lies inside a sounding note.
        // Later run calls continue it.
        hold_key(piano, 0.0f, 4096, 0.5f);
    }
    RecordModule piano;
};

// Both vectors and the gain use the same frame index, and `to` is exclusive. The tolerance follows
// the reference, with 1e-9 left where it is 0. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expect_scaled(const std::vector<float>& heard, const std::vector<float>& reference, size_t from,
                   size_t to, double (*gain)(size_t))
{
    for (size_t n = from; n < to; ++n)
    {
        const double expected = gain(n) * reference[n];
        ASSERT_NEAR(heard[n], expected, 1e-4 * std::fabs(reference[n]) + 1e-9) << "frame " << n;
    }
}
} // namespace

TEST(ElectricPianoPickup, AModelChangeFadesOutSwitchesAndFadesIn)
{
    HeldVoice reference_0;
    HeldVoice reference_1(true);
    HeldVoice switched;
    switched.piano.setValue(model_id, 1.0f);
    const std::vector<float> old_model = reference_0.piano.run(1, 1500);
    const std::vector<float> new_model = reference_1.piano.run(1, 1500);
    const std::vector<float> heard = switched.piano.run(1, 1500);
    ASSERT_TRUE(clean_samples(heard));
    // A silent reference would let the scaled comparisons pass without testing the fade.
    ASSERT_GT(rms(old_model, 0, ramp), 0.0);
    ASSERT_GT(rms(new_model, 0, 1500), 0.0);
    // Frame n of the fade-out carries 1 - n/441 of the old model, the switch frame nothing, frame 441 + j of
    // the fade-in j/441 of the new model, latched again by the new model's rule and with its states cleared.
    expect_scaled(heard, old_model, 0, ramp, [](size_t n) { return 1.0 - static_cast<double>(n) / ramp; });
    EXPECT_EQ(heard[ramp], 0.0f);
    // The first frame checked, 442, has gain 1/441 and the last, 881, has 440/441.
    expect_scaled(heard, new_model, ramp + 1, 2 * ramp,
                  [](size_t n) { return static_cast<double>(n - ramp) / ramp; });
    // From frame 882 the gain is 1, so the samples must match exactly. That also shows that the
    // model sounding earlier left no trace in the strings' motion.
    for (size_t n = 2 * ramp; n < heard.size(); ++n)
        ASSERT_EQ(heard[n], new_model[n]) << "frame " << n;
}

TEST(ElectricPianoPickup, AskingBackForTheSoundingModelRestoresFullGainAtOnce)
{
    HeldVoice reference;
    HeldVoice switched;
    switched.piano.setValue(model_id, 1.0f);
    const std::vector<float> first = switched.piano.run(1, 100);
    const std::vector<float> first_reference = reference.piano.run(1, 100);
    // By frame 99 the fade-out has reached 1 - 99/441, about 0.78, so the request is known to have
    // begun.
    EXPECT_LT(std::fabs(first[99]), std::fabs(first_reference[99]));
    switched.piano.setValue(model_id, 0.0f);
    const std::vector<float> heard = switched.piano.run(1, 2000);
    const std::vector<float> expected = reference.piano.run(1, 2000);
    // Equality from the first frame rules out a ramp back up from 0.78.
    for (size_t n = 0; n < heard.size(); ++n)
        ASSERT_EQ(heard[n], expected[n]) << "frame " << n;
}

TEST(ElectricPianoPickup, ARequestDuringTheFadeInStartsAFadeOutFromFullGain)
{
    HeldVoice reference_1(true);
    HeldVoice switched;
    switched.piano.setValue(model_id, 1.0f);
    // The switch falls at frame 441, so 500 frames end in the fade-in, at a gain of 58/441. The
    // reference runs as far to stay aligned.
    switched.piano.run(1, 500);
    reference_1.piano.run(1, 500);
    switched.piano.setValue(model_id, 0.0f);
    const std::vector<float> heard = switched.piano.run(1, ramp);
    const std::vector<float> new_model = reference_1.piano.run(1, ramp);
    // Frame 0 is expected at gain 1, not at the 59/441 the fade-in would have reached.
    expect_scaled(heard, new_model, 0, ramp, [](size_t n) { return 1.0 - static_cast<double>(n) / ramp; });
}

TEST(ElectricPianoPickup, TheModelValueIsTruncatedBeforeItIsCompared)
{
    const struct
    {
        // 0.99 truncates to 0 and leaves model 0 sounding, and -3 does too. 1e30 does not fit an
        // int but must still cause a switch.
        float value;
        bool switches;
    } cases[] = {{0.99f, false}, {0.5f, false}, {-3.0f, false}, {1.0f, true}, {2.5f, true}, {1e30f, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        HeldVoice reference;
        HeldVoice asked;
        asked.piano.setValue(model_id, c.value);
        const std::vector<float> heard = asked.piano.run(1, 1000);
        const std::vector<float> expected = reference.piano.run(1, 1000);
        ASSERT_NE(expected[ramp], 0.0f);
        // Frame 441 is the switch frame, where the gain is 0. The check above ensures the
        // unswitched note is not 0 there by itself.
        EXPECT_EQ(heard[ramp] == 0.0f, c.switches);
        EXPECT_EQ(heard == expected, !c.switches);
    }
}

TEST(ElectricPianoPickup, OutputGainIsLatchedAtKeyDown)
{
    for (bool model_one : {false, true})
    {
        SCOPED_TRACE(model_one ? "model 1" : "model 0");
        HeldVoice reference(model_one);
        HeldVoice changed(model_one);
        changed.piano.setValue(amp_out_id, 1.0f);
        EXPECT_EQ(changed.piano.run(1, 2048), reference.piano.run(1, 2048)) << "no change during the note";
        // The gate must go low before hold_key can make a new key down. Both voices release for
        // equally long, so any remaining string motion matches.
        let_go(changed.piano, 2048);
        let_go(reference.piano, 2048);
        const std::vector<float> heard = hold_key(changed.piano, 0.0f, 2048, 0.5f);
        const std::vector<float> expected = hold_key(reference.piano, 0.0f, 2048, 0.5f);
        ASSERT_GT(rms(expected, 0, expected.size()), 0.0);
        for (size_t n = 0; n < heard.size(); ++n)
            ASSERT_FLOAT_EQ(heard[n], 2.0f * expected[n]) << "frame " << n;
    }
}

TEST(ElectricPianoPickup, OutputGainTracksTheKeyInOctavesOfGain)
{
    const struct
    {
        bool model_one;
        float tracking;
        float pitch;
        double ratio;
    } cases[] = {
        {false, 1.0f, 1.0f, 2.0}, {false, 1.0f, -1.0f, 0.5}, {false, -2.0f, 1.0f, 0.25},
        {true, 1.0f, 1.0f, 2.0},  {true, 0.5f, 2.0f, 2.0},   {false, 0.0f, 3.0f, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.tracking) + " at " + std::to_string(c.pitch));
        auto play = [&c](float tracking)
        {
            RecordModule piano(create_electric_piano, voice_line);
            if (c.model_one)
            {
                piano.setValue(model_id, 1.0f);
                piano.record()->reset(piano.record());
            }
            // Set before the key goes down, because the output gain is latched there.
            piano.setValue(amp_out_kbd_id, tracking);
            return hold_key(piano, c.pitch, 2048, 0.5f);
        };
        const std::vector<float> tracked = play(c.tracking);
        // Played at the same pitch with tracking 0, so only the gain differs between the two.
        const std::vector<float> plain = play(0.0f);
        ASSERT_GT(rms(plain, 0, plain.size()), 0.0);
        // The power of two is exact at whole octaves.
        for (size_t n = 0; n < plain.size(); ++n)
            ASSERT_FLOAT_EQ(tracked[n], static_cast<float>(c.ratio) * plain[n]) << "frame " << n;
    }
}

TEST(ElectricPianoPickup, NothingIsHeardBeforeTheFirstKeyDown)
{
    RecordModule piano(create_electric_piano, voice_line);
    std::vector<float> push(512, 0.0f);
    for (size_t i = 0; i < push.size(); i += 37)
        push[i] = 1.0f;
    piano.fill(gate_in, 0.0f);
    // Impulses every 37 frames drive the force input while the gate stays low, so the silence is
    // tested with an input that is not idle.
    piano.feed(force_in, push);
    const std::vector<float> x = piano.run(1, 512);
    EXPECT_EQ(first_sound(x), x.size());
}

TEST(ElectricPianoPickup, TheTwoModelsDifferInTone)
{
    HeldVoice model_0;
    HeldVoice model_1(true);
    const std::vector<float> a = model_0.piano.run(1, 2048);
    const std::vector<float> b = model_1.piano.run(1, 2048);
    ASSERT_TRUE(clean_samples(a));
    ASSERT_TRUE(clean_samples(b));
    EXPECT_GT(rms(a, 0, a.size()), 0.0);
    EXPECT_GT(rms(b, 0, b.size()), 0.0);
    // Key, velocity and damping are the same for both voices, which leaves the pickup model as the
    // cause of a difference.
    EXPECT_NE(a, b);
}
