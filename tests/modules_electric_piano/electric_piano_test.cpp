/*
 * Plays an electric piano voice through its module record and compares the sound with figures
 * worked out separately from the design's formulas. Most tests set parameters first, silence the
 * modes they do not want, press a key with hold_key and, where the release matters, lift it with
 * let_go. The voice keeps ringing between those calls, so their order is part of each test.
 * Pitches are then read from spectra, and decay rates from the level in two windows, set against
 * the pole radius the formulas predict. The last tests cover extreme settings, patch text and the
 * absence of allocations and locks.
 */
#include "modular/midi/midi_router.h"
#include "modular/records/parameter_list.h"
#include "modules/electric_piano/electric_piano.h"
#include "params/direct_parameters.h"
#include "piano_signals.h"
#include "realtime_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Per-sample amplitude factor of a two-pole mode of natural angle theta0 and damping w, as the resonator
// design gives it: pole radius sqrt(b2), with the angle widened by the damping after the key came up.
double pole_radius(double theta0, double w, bool widened)
{
    const double theta = widened ? std::sqrt(theta0 * theta0 + w * w) : theta0;
    // For small angles sin(theta) / theta is close to 1 and ln of the result is close to -w, so w
    // reads as the decay per sample. The angle must not be 0, and wd must stay between -1 and 1
    // for the root to be real.
    const double wd = w * std::sin(theta) / theta;
    return std::sqrt((1.0 - wd) / (1.0 + wd));
}

// ln of the RMS ratio of two windows `gap` frames apart, per frame: the measured ln(pole radius).
double measured_log_radius(const std::vector<float>& x, size_t from, size_t window, size_t gap)
{
    // A ring of pole radius r shrinks by r^gap between the windows, so dividing the logarithm by
    // gap gives ln r whatever the starting level. The caller must keep from + gap + window within
    // x, and both windows must hold sound.
    const double first = rms(x, from, from + window);
    const double second = rms(x, from + gap, from + gap + window);
    return std::log(second / first) / static_cast<double>(gap);
}

DirectParameter* parameter(const RecordModule& piano, int id)
{
    // The result is null both for an unknown id and for a parameter of another class. The table
    // test checks for that; the later tests dereference the pointer directly, relying on ids that
    // the table has already covered.
    t_parameter_entry* entry = module_find_parameter_by_id(piano.record(), id);
    return entry != nullptr ? dynamic_cast<DirectParameter*>(entry->parameter) : nullptr;
}
} // namespace

TEST(ElectricPiano, CreationGivesFivePortsInOneOutOnChannelOne)
{
    RecordModule piano(create_electric_piano, voice_line);
    ASSERT_TRUE(piano.made());
    EXPECT_EQ(piano.record()->input_count, 5);
    EXPECT_EQ(piano.record()->output_count, 1);
    EXPECT_EQ(std::string(piano.record()->type_name), "electric_piano");
    EXPECT_EQ(std::string(piano.record()->name), "ep");
    EXPECT_EQ(piano.record()->get_capability(piano.record(), midi_in), 1);
    EXPECT_EQ(piano.record()->get_capability(piano.record(), midi_out), 0);
    // A zero rate, a negative one and a word in place of the number must each leave the creator
    // without a record.
    for (const char* refused : {"0 512 ep", "-44100 512 ep", "fast 512 ep"})
    {
        RecordModule none(create_electric_piano, refused);
        EXPECT_FALSE(none.made()) << refused;
    }
}

TEST(ElectricPiano, ParametersHaveTheirNamesDefaultsAndRanges)
{
    // Half the largest float, roughly, marks a side of the range that has no practical limit.
    constexpr float big = 1.7e38f;
    const struct
    {
        int id;
        const char* name;
        float value;
        float min;
        float max;
    } rows[] = {
        {1, "fork_release_time_param", 0.3f, -big, big},
        {2, "fork_tone_damping_param", 5.0f, -big, big},
        {3, "fork_tone_amp_param", 1.0f, 0.0f, big},
        {4, "fork_tine_damping_param", 50.0f, -big, big},
        {5, "fork_tine_amp_mod_param", 0.0f, -big, big},
        {6, "fork_tine_amp_param", 1.0f, 0.0f, big},
        {7, "fork_tine_balance_param", 0.0f, -1.0f, 1.0f},
        {8, "fork_noise_pitch_param", 500.0f, 0.001f, 22050.0f},
        {9, "fork_noise_damping_param", 1000.0f, -big, big},
        {10, "fork_noise_damp_freq_param", 0.0f, -big, big},
        {11, "fork_noise_amp_param", 1.0f, 0.0f, big},
        {12, "pick_up_symmetry_param", 1.0f, -big, big},
        {13, "pick_up_distance_param", 1.0f, -big, big},
        {14, "pick_up_amp_in_param", 0.5f, -big, big},
        {15, "pick_up_amp_out_param", 0.5f, -big, big},
        {16, "pick_up_amp_out_kbd_param", 0.0f, -big, big},
        {17, "pick_up_model_param", 0.0f, -big, big},
        {18, "mallet_stiffness_key_param", 0.0f, -big, big},
        {19, "mallet_stiffness_vel_param", 0.0f, -big, big},
        {20, "mallet_force_param", 0.5f, -big, big},
        {21, "mallet_force_key_param", 0.0f, -big, big},
        {22, "mallet_force_vel_param", 0.0f, -big, big},
        {23, "mallet_stiffness_param", 500.0f, 0.001f, 22050.0f},
        {24, "noise_damper_strength_param", 0.0f, 0.0f, big},
        {25, "noise_damper_balance_param", 0.0f, -1.0f, 1.0f},
        {26, "noise_damper_stiffness_param", 100.0f, 0.001f, 22050.0f},
    };
    RecordModule piano(create_electric_piano, voice_line);
    ASSERT_TRUE(piano.made());
    // The count and the walk below work together: 26 entries whose ids step up by one from 1 leave
    // no room for a gap or a duplicate.
    ASSERT_EQ(piano.record()->parameters->count, 26u);
    int expected_id = 1;
    for (t_parameter_entry* entry = piano.record()->parameters->head; entry != nullptr; entry = entry->next)
    {
        EXPECT_EQ(entry->parameter->getId(), expected_id++) << "registered in id order";
        EXPECT_EQ(entry->flags, 0u);
    }
    for (const auto& row : rows)
    {
        DirectParameter* p = parameter(piano, row.id);
        ASSERT_NE(p, nullptr) << row.id;
        EXPECT_STREQ(p->getName(), row.name);
        EXPECT_FLOAT_EQ(p->value, row.value) << row.name;
        EXPECT_FLOAT_EQ(p->min, row.min) << row.name;
        EXPECT_FLOAT_EQ(p->max, row.max) << row.name;
    }
}

// Pitch counts octaves from the mode's base frequency, so each expected value is the base times
// 2^pitch: -2 gives a quarter of it, 0.5 gives sqrt(2) times it. The second tine mode lies at
// 2.8169 times the first.
TEST(ElectricPiano, ToneAndTineModesFollowThePitchOverTheRange)
{
    const struct
    {
        const char* modes;
        float pitch;
        double hz;
    } cases[] = {
        {"tone", -2.0f, tone_omega / (2.0 * pi) / 4.0},
        {"tone", -1.0f, tone_omega / (2.0 * pi) / 2.0},
        {"tone", 0.0f, tone_omega / (2.0 * pi)},
        {"tone", 0.5f, tone_omega / (2.0 * pi) * std::sqrt(2.0)},
        {"tone", 1.0f, tone_omega / (2.0 * pi) * 2.0},
        {"tone", 2.0f, tone_omega / (2.0 * pi) * 4.0},
        {"tone", 3.0f, tone_omega / (2.0 * pi) * 8.0},
        {"tone", 4.0f, tone_omega / (2.0 * pi) * 16.0},
        {"tine 1", 0.0f, tine_omega / (2.0 * pi)},
        {"tine 1", -1.0f, tine_omega / (2.0 * pi) / 2.0},
        {"tine 2", -1.0f, tine_omega * 2.8169 / (2.0 * pi) / 2.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.modes) + " at " + std::to_string(c.pitch));
        RecordModule piano(create_electric_piano, voice_line);
        ASSERT_TRUE(piano.made());
        piano.setValue(noise_amp_id, 0.0f);
        piano.setValue(amp_in_id, 0.01f);
        const std::string modes = c.modes;
        if (modes != "tone")
        {
            // With the tone off, balance -1 leaves the first tine mode and +1 the second. The
            // stiffness setting counts octaves at full velocity, so 4 lifts the hammer's 500 Hz to
            // 8000 Hz and the strike has more energy where the tines ring.
            piano.setValue(tone_amp_id, 0.0f);
            piano.setValue(tine_damping_id, 2.0f);
            piano.setValue(tine_balance_id, modes == "tine 1" ? -1.0f : 1.0f);
            piano.setValue(stiffness_vel_id, 4.0f);
        }
        else
            piano.setValue(tine_amp_id, 0.0f);
        const std::vector<float> x = hold_key(piano, c.pitch, 16384, 1.0f);
        ASSERT_TRUE(clean_samples(x));
        // The analysis starts after the hammer's delay. A silent run makes first_sound return the
        // full length, so the check below also stops that case before the window reads past the
        // end.
        const size_t start = first_sound(x);
        ASSERT_LT(start + 8192, x.size());
        // The power of two is approximated to within 1.4 cents.
        EXPECT_NEAR(cents(peak_frequency(x, start, 8192, c.hz), c.hz), 0.0, 2.5);
    }
}

TEST(ElectricPiano, ModesAboveTheirLimitFallSilent)
{
    // Tone mode at 0.9 pi: w_tone 2^p = 2.8274 rad per sample, p = 6.25; tine 2 at 0.95 pi: p = 1.95.
    const double tone_limit_pitch = std::log2(0.9 * pi * sr / tone_omega);
    const double tine2_limit_pitch = std::log2(0.95 * pi * sr / (tine_omega * 2.8169));
    const struct
    {
        bool tone;
        double limit;
    } cases[] = {{true, tone_limit_pitch}, {false, tine2_limit_pitch}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.limit);
        // Each call builds a new voice, so no ring carries over from one pitch to the next. The
        // check inside is an EXPECT because a fatal ASSERT returns without a value, which a lambda
        // returning a level cannot do.
        auto level = [&c](double pitch)
        {
            RecordModule piano(create_electric_piano, voice_line);
            piano.setValue(noise_amp_id, 0.0f);
            if (c.tone)
                piano.setValue(tine_amp_id, 0.0f);
            else
            {
                piano.setValue(tone_amp_id, 0.0f);
                piano.setValue(tine_balance_id, 1.0f);
            }
            piano.setValue(stiffness_vel_id, 5.0f);
            const std::vector<float> x = hold_key(piano, static_cast<float>(pitch), 2048, 1.0f);
            EXPECT_TRUE(clean_samples(x));
            return rms(x, 0, x.size());
        };
        // A twentieth of an octave is a factor of 1.035, so the tone is tried at about 0.87 pi and
        // 0.93 pi, either side of its limit at 0.9 pi.
        const double below = level(c.limit - 0.05);
        const double above = level(c.limit + 0.05);
        EXPECT_GT(below, 0.0);
        // Above its limit the mode is off; tine 1 keeps cos(pi/2) of the tine gain, about 1e-6.
        EXPECT_LT(above, below * 1e-4);
    }
}

TEST(ElectricPiano, HammerStrikesAPitchDependentNumberOfSamplesAfterTheGate)
{
    // The delays follow 111 / 2^pitch with the fraction dropped: pitch 1 gives 55.5 and so 55,
    // pitch 2 gives 27.75 and so 27, and at pitch 7 the quotient is below 1, so the strike falls
    // in the gate's own frame.
    const struct
    {
        float pitch;
        size_t delay;
    } cases[] = {
        {0.0f, 111}, {1.0f, 55}, {-1.0f, 222}, {2.0f, 27}, {0.5f, 78}, {6.7f, 1}, {7.0f, 0}, {8.0f, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pitch);
        RecordModule piano(create_electric_piano, voice_line);
        // The noise mode stays on: above a pitch of 6.25 it is the only one left.
        piano.setValue(tine_amp_id, 0.0f);
        piano.fill(pitch_in, c.pitch);
        piano.fill(velocity_in, 0.0f);
        std::vector<float> gate(512, 0.0f);
        // The gate rises at frame 10 rather than at the block's start, which shows that the delay
        // is counted from the edge itself.
        std::fill(gate.begin() + 10, gate.end(), 1.0f);
        piano.feed(gate_in, gate);
        const std::vector<float> x = piano.run(1, 512);
        // Before the strike nothing drives the resonators.
        EXPECT_EQ(first_sound(x), 10 + c.delay);
    }
}

TEST(ElectricPiano, AGateThatFallsDuringTheDelayStillEndsInAStrike)
{
    RecordModule piano(create_electric_piano, voice_line);
    piano.setValue(tine_amp_id, 0.0f);
    piano.setValue(noise_amp_id, 0.0f);
    piano.fill(pitch_in, 0.0f);
    std::vector<float> gate(512, 0.0f);
    std::fill(gate.begin(), gate.begin() + 50, 1.0f);
    piano.feed(gate_in, gate);
    const std::vector<float> x = piano.run(1, 512);
    // At pitch 0 the strike is due at frame 111, while the gate falls at frame 50. Sound starting
    // exactly at 111 shows that the early key-up neither cancels the pending strike nor moves it.
    EXPECT_EQ(first_sound(x), 111u);
}

TEST(ElectricPiano, HarderStrikesAreBrighterByTheHammerFiltersResponse)
{
    // The hammer's force is an impulse through two one-pole stages at 1/(W+1) with gain sqrt(W)/(W+1) and
    // two unity-gain stages at 1/(27W+1); W = 2 pi 500 Hz / sr * 2^(3 v). The mode amplitudes scale with
    // that response at their frequencies, and the rest of the path is the same for every velocity.
    auto hammer_gain = [](double v, double hz)
    {
        const double w = 2.0 * pi * 500.0 / sr * std::pow(2.0, 3.0 * v);
        const double omega = 2.0 * pi * hz / sr;
        auto one_pole = [omega](double gain, double pole)
        { return gain / std::abs(std::complex<double>(1.0, 0.0) - pole * std::polar(1.0, -omega)); };
        // At zero frequency each of the first stages has gain 1/sqrt(W), so the pair gives 1/W and
        // a stiffer hammer is weaker in the bass. The 27W stages have gain 1 there. Squaring
        // accounts for the two equal stages of each kind.
        const double first = one_pole(std::sqrt(w) / (w + 1.0), 1.0 / (w + 1.0));
        const double second = one_pole(27.0 * w / (27.0 * w + 1.0), 1.0 / (27.0 * w + 1.0));
        return first * first * second * second;
    };
    const double tone_hz = tone_omega / (2.0 * pi);
    const double tine_hz = tine_omega / (2.0 * pi);
    auto brightness = [&](float velocity_input)
    {
        RecordModule piano(create_electric_piano, voice_line);
        piano.setValue(noise_amp_id, 0.0f);
        piano.setValue(tine_balance_id, -1.0f);
        piano.setValue(amp_in_id, 0.01f);
        piano.setValue(stiffness_vel_id, 3.0f);
        const std::vector<float> x = hold_key(piano, 0.0f, 8192, velocity_input);
        EXPECT_TRUE(clean_samples(x));
        const size_t start = first_sound(x);
        // Taking tine over tone removes whatever scales both modes alike, such as the overall
        // loudness of the strike.
        return magnitude_at(x, start, 4096, tine_hz) / magnitude_at(x, start, 4096, tone_hz);
    };
    const double soft_v = 0.2;
    const double hard_v = 1.0;
    // Dividing the hard ratio by the soft one also cancels each mode's own fixed gain, leaving
    // only the hammer filter's change. Its frequency is 500 * 2^0.6, about 758 Hz, for the soft
    // strike and 4000 Hz for the hard one.
    const double expected = (hammer_gain(hard_v, tine_hz) / hammer_gain(hard_v, tone_hz)) /
                            (hammer_gain(soft_v, tine_hz) / hammer_gain(soft_v, tone_hz));
    // The velocity input runs from -1 to 1 where the formula's v runs from 0 to 1, hence 2v - 1: v
    // = 0.2 is sent as -0.6 and v = 1 as 1.
    const double measured = brightness(static_cast<float>(2.0 * hard_v - 1.0)) /
                            brightness(static_cast<float>(2.0 * soft_v - 1.0));
    // The prediction itself must differ clearly between the strikes: a factor of 3 is about 9.5
    // dB, well beyond the 1 dB tolerance, so a voice that ignored velocity could not pass.
    ASSERT_GT(expected, 3.0);
    EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(expected), 1.0);
}

TEST(ElectricPiano, KeyDownDampingFollowsTheSquareRootOfTheFrequencyRatio)
{
    // Tone damping rate d: W = d / sr * sqrt(2^p) * ln 2, so the level halves every 1 / (d sqrt(2^p)) s.
    for (float pitch : {0.0f, 2.0f})
    {
        SCOPED_TRACE(pitch);
        RecordModule piano(create_electric_piano, voice_line);
        tone_only(piano);
        piano.setValue(tone_damping_id, 4.0f);
        const std::vector<float> x = hold_key(piano, pitch, 30000);
        const double y = std::pow(2.0, pitch);
        // The last factor is ln 2. With d = 4 the level halves 4 times a second at pitch 0 and 8
        // times at pitch 2, where sqrt(2^2) = 2.
        const double w = 4.0 / sr * std::sqrt(y) * 0.6931472;
        const double expected = std::log(pole_radius(tone_omega / sr * y, w, false));
        // The first window starts 2000 frames in, past the strike, and the second ends at frame
        // 12868 with the key still held, so only key-down damping is measured.
        EXPECT_NEAR(measured_log_radius(x, 2000, 2048, 8820) / expected, 1.0, 0.03);
    }
}

TEST(ElectricPiano, ReleaseDampsEachModeByItsReleaseRate)
{
    const struct
    {
        const char* mode;
        float release_time;
        float pitch;
        double factor;
    } cases[] = {
        {"tone", 0.3f, 0.0f, 52.80333},     {"tone", 1.0f, 0.0f, 52.80333},
        {"tone", 2.0f, 0.0f, 52.80333},     {"tone", 0.3f, 2.0f, 52.80333},
        {"tine 1", 1.0f, 0.0f, 107.65269},  {"tine 1", 3.0f, -1.0f, 107.65269},
        {"tine 2", 3.0f, -1.0f, 150.71376},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " release " + std::to_string(c.release_time) + " pitch " +
                     std::to_string(c.pitch));
        RecordModule piano(create_electric_piano, voice_line);
        tone_only(piano);
        double theta0 = tone_omega / sr;
        const std::string mode = c.mode;
        if (mode != "tone")
        {
            // The tine cases swap the amplitudes back after tone_only. Their key-down damping is
            // set low so that the mode is still ringing when the key comes up 4096 frames later.
            piano.setValue(tone_amp_id, 0.0f);
            piano.setValue(tine_amp_id, 1.0f);
            piano.setValue(tine_balance_id, mode == "tine 1" ? -1.0f : 1.0f);
            piano.setValue(tine_damping_id, 1.0f);
            piano.setValue(stiffness_vel_id, 4.0f);
            theta0 = tine_omega / sr * (mode == "tine 1" ? 1.0 : 2.8169);
        }
        piano.setValue(release_time_id, c.release_time);
        hold_key(piano, c.pitch, 4096, 1.0f);
        const std::vector<float> x = let_go(piano, 20000);
        ASSERT_TRUE(clean_samples(x));
        const double y = std::pow(2.0, c.pitch);
        // The rate is inversely proportional to the release time: at pitch 0 the tone's rate is
        // 52.8 per second for a time of 1 and 26.4 for 2. Two octaves up, the square root doubles
        // it.
        const double w = std::sqrt(y) * c.factor / (sr * c.release_time);
        const double expected = std::log(pole_radius(theta0 * y, w, true));
        // Two time constants separate the windows, so the level drops by about e^2 = 7.4, enough
        // to measure while the second window still has signal. The cap of 4000 ends that window at
        // frame 5224 at the latest, inside the 20000 recorded.
        const size_t gap = static_cast<size_t>(std::min(4000.0, 2.0 / -expected));
        EXPECT_NEAR(measured_log_radius(x, 200, 1024, gap) / expected, 1.0, 0.03);
    }
}

TEST(ElectricPiano, KeyUpWithVelocityAtTheBottomOrAMovedPitchChokes)
{
    const struct
    {
        const char* how;
        float velocity;
        float pitch_at_release;
    } cases[] = {
        {"velocity input at -1", -1.0f, 0.0f},
        {"pitch moved in the release frame", 0.0f, 0.25f},
    };
    const double w = 586.7036 / sr;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        RecordModule piano(create_electric_piano, voice_line);
        tone_only(piano);
        // A release time of 5 would damp the tone at 52.80333 / 5 = 10.6 per second. The choke's
        // rate of 586.7 is over fifty times that, so the measurement cannot mistake an ordinary
        // release for a choke.
        piano.setValue(release_time_id, 5.0f);
        hold_key(piano, 0.0f, 4096, c.velocity);
        // The pitch is changed before let_go so that it arrives together with the falling gate. In
        // the velocity case it writes the held pitch again, leaving velocity as the only cause.
        piano.fill(pitch_in, c.pitch_at_release);
        const std::vector<float> x = let_go(piano, 4096);
        ASSERT_TRUE(clean_samples(x));
        // Choke damping uses the pitch of the last recompute, here 0.
        const double expected = std::log(pole_radius(tone_omega / sr, w, true));
        EXPECT_NEAR(measured_log_radius(x, 50, 200, 400) / expected, 1.0, 0.05);
    }
}

TEST(ElectricPiano, KeyUpWithTheSustainPedalDownChokes)
{
    MidiRouter* router = midi_router_create();
    RecordModule piano(create_electric_piano, voice_line);
    ASSERT_EQ(piano.record()->set_capability(piano.record(), midi_in, router), 1);
    EXPECT_EQ(piano.record()->get_capability(piano.record(), midi_in), 1);
    tone_only(piano);
    piano.setValue(release_time_id, 5.0f);
    hold_key(piano, 0.0f, 4096);
    // Status 0xB0 is a control change on the first MIDI channel, controller 64 is the sustain
    // pedal and 127 means fully down. It is sent after the strike and before let_go, so the pedal
    // is already down when the key comes up.
    const MidiEvent pedal{0, 0xB0, 64, 127, 0, 0};
    midi_router_dispatch(router, &pedal, nullptr);
    const std::vector<float> x = let_go(piano, 4096);
    const double expected = std::log(pole_radius(tone_omega / sr, 586.7036 / sr, true));
    EXPECT_NEAR(measured_log_radius(x, 50, 200, 400) / expected, 1.0, 0.05);
    // The record lives until the end of the test, longer than the router, so it must let go of the
    // router before that is freed.
    piano.record()->set_capability(piano.record(), midi_in, nullptr);
    midi_router_free(router);
}

TEST(ElectricPiano, DamperKnocksAtKeyDownAndKeyUpByItsBalance)
{
    // The hammer is silenced; only the felt damper drives the resonators.
    const struct
    {
        float balance;
        bool damper_before;
        bool down_knock;
        bool up_knock;
    } cases[] = {
        {-1.0f, false, true, false},
        {1.0f, false, false, true},
        {0.0f, false, true, true},
        {-1.0f, true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.balance) + (c.damper_before ? " damper high" : ""));
        RecordModule piano(create_electric_piano, voice_line);
        piano.setValue(force_id, 0.0f);
        piano.setValue(damper_strength_id, 1.0f);
        piano.setValue(damper_balance_id, c.balance);
        piano.setValue(release_time_id, 0.05f);
        // Short rings, so that the key-down knock has died away before the key comes up.
        piano.setValue(tone_damping_id, 200.0f);
        piano.setValue(tine_damping_id, 200.0f);
        piano.fill(damper_in, c.damper_before ? 1.0f : 0.0f);
        piano.fill(gate_in, 0.0f);
        // A stretch with the gate low lets the voice see the damper input's level before the key
        // goes down.
        piano.run(1, 512);
        const std::vector<float> down = hold_key(piano, 0.0f, 2048, 1.0f);
        piano.fill(damper_in, 0.0f);
        // The key stays down while the first knock dies away. At a damping of 200 the tone's level
        // halves every 5 ms at pitch 0, so what let_go records afterwards is the key-up knock
        // alone.
        piano.run(1, 8192);
        const std::vector<float> up = let_go(piano, 2048);
        ASSERT_TRUE(clean_samples(down));
        ASSERT_TRUE(clean_samples(up));
        const double loud = 1e-6;
        // Each side is a yes or no: a level above 1e-6 counts as a knock, so a faint residue still
        // counts as silence.
        EXPECT_EQ(rms(down, 0, 1024) > loud, c.down_knock);
        EXPECT_EQ(rms(up, 0, 1024) > loud, c.up_knock);
    }
}

TEST(ElectricPiano, ResetSilencesTheVoiceAndKeepsItsParameters)
{
    RecordModule piano(create_electric_piano, voice_line);
    piano.setValue(release_time_id, 0.7f);
    hold_key(piano, 0.0f, 2048, 1.0f);
    piano.record()->reset(piano.record());
    // With the gate low no new strike is due, so any sound after the reset would have to be a ring
    // that the reset left behind. A result equal to the length means that no sample sounded.
    piano.fill(gate_in, 0.0f);
    const std::vector<float> x = piano.run(1, 1024);
    EXPECT_EQ(first_sound(x), x.size());
    EXPECT_FLOAT_EQ(parameter(piano, release_time_id)->value, 0.7f);
}

TEST(ElectricPiano, DistanceZeroAndNegativeTimesStayFiniteAndNeverGrow)
{
    const struct
    {
        int id;
        float value;
    } cases[] = {
        {distance_id, 0.0f},       {release_time_id, 0.0f},   {release_time_id, -1.0f},
        {tone_damping_id, -50.0f}, {tine_damping_id, -50.0f}, {noise_damping_id, -5000.0f},
        {tone_damping_id, 0.0f},
    };
    for (int model : {0, 1})
        for (const auto& c : cases)
        {
            SCOPED_TRACE("model " + std::to_string(model) + ", id " + std::to_string(c.id) + " = " +
                         std::to_string(c.value));
            RecordModule piano(create_electric_piano, voice_line);
            piano.setValue(model_id, static_cast<float>(model));
            piano.record()->reset(piano.record());
            piano.setValue(c.id, c.value);
            const std::vector<float> held = hold_key(piano, 0.0f, 44100, 1.0f);
            const std::vector<float> after = let_go(piano, 44100);
            ASSERT_TRUE(clean_samples(held));
            ASSERT_TRUE(clean_samples(after));
            // The voice must sound at all, or silence would satisfy the comparisons below.
            EXPECT_GT(rms(held, 0, 4410), 0.0);
            // The tail may equal the start, since a damping of 0 lets the tone ring on
            // undiminished; the one percent allows for windows that cut the wave at different
            // phases.
            EXPECT_LE(rms(held, 40000, 44100), rms(held, 0, 4410) * 1.01);
            EXPECT_LE(rms(after, 40000, 44100), rms(held, 0, 4410));
        }
}

// Every setting at 127 multiplies up: force, tine and noise key tracking and the pickup's output tracking
// each reach their greatest gain together, and gate edges on every few frames strike and knock anew. With
// noise on every input the voice still plays within a voice's reach, through either pickup model.
TEST(ElectricPiano, EverySettingAtItsTopTogetherPlaysBoundedUnderNoise)
{
    for (int model : {0, 1})
    {
        SCOPED_TRACE("model " + std::to_string(model));
        RecordModule piano(create_electric_piano, voice_line);
        for (int id = 1; id <= 26; ++id)
            piano.setValue(id, 127.0f);
        // The loop above has also written 127 to the model parameter, so the wanted model is put
        // back before the reset.
        piano.setValue(model_id, static_cast<float>(model));
        piano.record()->reset(piano.record());
        // The seed restarts for each model, so both hear the same noise and every run repeats it.
        uint32_t seed = 12345u;
        float loudest = 0.0f;
        bool clean = true;
        for (int block = 0; block < 32; ++block)
        {
            for (int port = 1; port <= 5; ++port)
                for (int i = 0; i < 512; ++i)
                {
                    // Unsigned arithmetic wraps by definition, which the generator relies on. Read
                    // as signed and divided by 2^31, the value spans -1 to 1.
                    seed = seed * 1664525u + 1013904223u;
                    piano.in(port)[i] = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
                }
            const std::vector<float> heard = piano.run(1, 512);
            // Once false, the flag stays false. It is tracked apart from the peak because std::max
            // keeps its first argument when the second is NaN, so the peak alone would not reveal
            // one.
            clean = clean && clean_samples(heard);
            for (float v : heard)
                loudest = std::max(loudest, std::fabs(v));
        }
        EXPECT_TRUE(clean);
        EXPECT_LE(loudest, 1e4f);
        EXPECT_GT(loudest, 0.0f);
    }
}

TEST(ElectricPiano, PatchTextCarriesTheParametersByName)
{
    RecordModule piano(create_electric_piano, voice_line);
    piano.setValue(release_time_id, 0.75f);
    piano.setValue(model_id, 1.0f);
    const std::string text = piano.patch();
    // The first and last parameter names are looked for, one from each end of the list.
    EXPECT_NE(text.find("fork_release_time_param"), std::string::npos) << text;
    EXPECT_NE(text.find("noise_damper_stiffness_param"), std::string::npos) << text;
    RecordModule copy(create_electric_piano, voice_line);
    copy.readPatch(text);
    // A new voice starts with 0.3 and 0 here, so 0.75 and 1 can only have come from the text.
    EXPECT_FLOAT_EQ(parameter(copy, release_time_id)->value, 0.75f);
    EXPECT_FLOAT_EQ(parameter(copy, model_id)->value, 1.0f);
}

TEST(ElectricPiano, ProcessingAndMessagesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    RecordModule piano(create_electric_piano, voice_line);
    MidiRouter* router = midi_router_create();
    piano.record()->set_capability(piano.record(), midi_in, router);
    for (int port = 1; port <= 5; ++port)
        for (int i = 0; i < 512; ++i)
            piano.in(port)[i] = (i / 100 + port) % 2 ? 1.0f : 0.0f;
    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 16; ++block)
    {
        for (int id = 1; id <= 26; ++id)
            piano.setValue(id, static_cast<float>((block * 37 + id * 11) % 5));
        piano.process(512);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    // Locks are judged only where the probe can count them; the allocation check stands either
    // way.
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
    piano.record()->set_capability(piano.record(), midi_in, nullptr);
    midi_router_free(router);
}
