/*
 * Checks the string machine's helper modules through their records: the six-string mixer, the
 * stereo side-chain mixer, the tone modulation amount with its keyswitch tracking, and the slow
 * level follower. Inputs are held at constant levels, a block is processed, and single frames are
 * compared with values worked out by hand. The mixer is run both alone and with a time saver, a
 * block shared with the test that says which strings are awake. Gains move in ramps, so the frame
 * that is read matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "modular/graph/time_saver.h"
#include "modular/midi/midi_event.h"
#include "modular/records/class_module_bridge.h"
#include "modules/string_machine/dalvo_voice_modules.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
const ModuleCreator create_mixer = create_class_module<DalvoStringMixer>;
const ModuleCreator create_side_chain = create_class_module<DalvoStereoSideChainMixer>;
const ModuleCreator create_tone = create_class_module<DalvoPMToneModulationAmount>;
const ModuleCreator create_rms = create_class_module<DalvoSlowRms>;

TEST(DalvoStringMixer, WithoutATimeSaverItIsThePlainSumOfTheSixStrings)
{
    RecordModule m(create_mixer, "44100 1024 mix", 64);
    ASSERT_TRUE(m.made());
    // The levels 0.01 j^2 differ for each string, so a missing or doubled one changes the sum,
    // which is 0.91.
    for (int j = 1; j <= 6; ++j)
        m.fill(j, 0.01f * static_cast<float>(j * j));
    m.process(64);
    EXPECT_FLOAT_EQ(m.out(1)[10], 0.01f * (1 + 4 + 9 + 16 + 25 + 36));
    // String 3 at MIDI 127: the square curve gives 4.
    m.setPosition(3, 127);
    // The reset ends the gain's ramp, so frame 0 already has string 3 at 4 * 0.09 and the sum is
    // 1.18.
    m.record()->reset(m.record());
    m.process(64);
    EXPECT_FLOAT_EQ(m.out(1)[0], 0.01f * (1 + 4 + 4 * 9 + 16 + 25 + 36));
}

// -6 dB ramps the gain from 1 to 10^(-0.3) over rate/1000 samples, in both mixing modes.
TEST(DalvoStringMixer, OutputVolumeRampsOverAMillisecond)
{
    for (bool watched : {false, true})
    {
        SCOPED_TRACE(watched ? "time-saver mixing" : "plain mixing");
        RecordModule m(create_mixer, "44100 1024 mix", 64);
        t_poly_time_saver block;
        // The long delay and tiny threshold keep the five silent strings from falling asleep
        // within the block, so both modes mix the same signals.
        poly_time_saver_init(&block, 100000, 1e-9f);
        block.group_count = 6;
        for (int j = 0; j < 6; ++j)
            time_saver_wake(&block.groups[j]);
        if (watched)
        {
            ASSERT_EQ(m.record()->set_capability(m.record(), poly_cpu_time_saver, &block), 1);
        }
        for (int j = 1; j <= 6; ++j)
            m.fill(j, j == 1 ? 1.0f : 0.0f);
        m.setValue(7, -6.0f);
        m.process(64);
        const float target = static_cast<float>(std::pow(10.0, -0.3));
        // 44100 / 1000 cut to whole samples. The target is about 0.501, so halfway, at frame 22,
        // the gain is about 0.751.
        const int length = 44;
        EXPECT_FLOAT_EQ(m.out(1)[0], 1.0f);
        for (int i : {1, 10, 22, 43})
            EXPECT_NEAR(m.out(1)[i], 1.0f + (target - 1.0f) * static_cast<float>(i) / length, 1e-5f) << i;
        EXPECT_NEAR(m.out(1)[44], target, 1e-6f);
        EXPECT_NEAR(m.out(1)[63], target, 1e-6f);
    }
}

TEST(DalvoStringMixer, ASleepingBlockSilencesAndQuietStringsFallAsleep)
{
    RecordModule m(create_mixer, "44100 1024 mix", 64);
    t_poly_time_saver block;
    poly_time_saver_init(&block, 100, 0.001f);
    block.group_count = 6;
    ASSERT_EQ(m.record()->set_capability(m.record(), poly_cpu_time_saver, &block), 1);
    // The mixer takes the time saver but answers 0 to a capability it has no use for.
    ASSERT_EQ(m.record()->set_capability(m.record(), midi_in, nullptr), 0);
    for (int j = 1; j <= 6; ++j)
        m.fill(j, 0.5f);
    // After its init all groups are asleep, so full inputs still give exact silence.
    m.process(64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(m.out(1)[i], 0.0f);

    // Strings 1 and 2 awake: string 1 loud, string 2 silent; the quiet one sleeps after its delay.
    time_saver_wake(&block.groups[0]);
    time_saver_wake(&block.groups[1]);
    ASSERT_EQ(block.active_count, 2);
    m.fill(1, 0.5f);
    m.fill(2, 0.0f);
    m.process(64);
    EXPECT_FLOAT_EQ(m.out(1)[5], 0.5f);
    // The first block gives string 2 only 64 silent frames; the second brings it to 128, past the
    // delay of 100.
    m.process(64);
    EXPECT_FALSE(block.groups[1].awake);
    EXPECT_TRUE(block.groups[0].awake);
    EXPECT_EQ(block.active_count, 1);
    // A sleeping string is no longer mixed, whatever it carries.
    m.fill(2, 0.25f);
    m.process(64);
    // Mixing string 2 would give 0.75: a new signal on its input does not wake it, since waking is
    // left to whoever owns the block.
    EXPECT_FLOAT_EQ(m.out(1)[5], 0.5f);
}

TEST(DalvoSideChainMixer, GainReachesTheCreationMaximumAtTheTopPosition)
{
    // The 2 before the name is the largest gain, reached at position 127; the name check shows
    // that it was not read as part of the name.
    RecordModule m(create_side_chain, "44100 1024 2 sc", 128);
    ASSERT_TRUE(m.made());
    EXPECT_STREQ(m.record()->name, "sc");
    m.fill(1, 0.1f);
    m.fill(2, -0.2f);
    m.fill(3, 0.5f);
    m.fill(4, 0.25f);
    m.process(128);
    EXPECT_FLOAT_EQ(m.out(1)[0], 0.1f); // default gain 0
    m.setPosition(1, 127);
    m.process(128);
    EXPECT_FLOAT_EQ(m.out(1)[0], 0.1f); // the ramp starts from the old gain
    // The ramp is over by frame 100: 0.1 + 2 * 0.5 = 1.1 on the left, and -0.2 + 2 * 0.25 = 0.3 on
    // the right.
    EXPECT_FLOAT_EQ(m.out(1)[100], 0.1f + 2.0f * 0.5f);
    EXPECT_FLOAT_EQ(m.out(2)[100], -0.2f + 2.0f * 0.25f);
}

MidiEvent event(uint8_t status, uint8_t d1, uint8_t d2)
{
    MidiEvent e{};
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    return e;
}

TEST(DalvoToneModulation, KeyswitchTracking)
{
    struct t_case
    {
        MidiEvent e;
        int answer;
    };
    // One table serves all steps, so their order matters: each starts from the keys the earlier
    // ones left held. The answer is the key that changed, 24 when several changed at once, and -1
    // when none did.
    uint8_t table[24] = {};
    const t_case steps[] = {
        {event(0x97, 23, 100), 23},                            // note on, eighth channel
        {event(0x97, 23, 100), -1},                            // unchanged
        {event(0x96, 5, 90), -1},                              // seventh channel
        {event(0x97, 24, 90), -1},                             // above the keyswitch range
        {event(0x97, 5, 90), 5},    {event(0xB7, 123, 0), 24}, // clears 5 and 23 together
        {event(0xB7, 120, 0), -1},                             // nothing left to clear
        {event(0x97, 7, 1), 7},     {event(0xB7, 120, 0), 7},
        {event(0x97, 9, 64), 9},    {event(0x87, 9, 64), 9}, // note off
        {event(0xE7, 9, 64), -1},                            // pitch bend
    };
    for (const t_case& c : steps)
        EXPECT_EQ(track_keyswitch_notes(table, c.e), c.answer) << int(c.e.status) << " " << int(c.e.data1);
}

TEST(DalvoToneModulation, OutputsAreTheCentredInputsTimesTwiceTheAmount)
{
    RecordModule m(create_tone, "44100 1024 tm", 32);
    ASSERT_TRUE(m.made());
    m.setValue(1, 0.25f);
    for (int k = 2; k <= 7; ++k)
        m.fill(k, 0.5f + 0.1f * static_cast<float>(k));
    m.process(32);
    // Output k takes input k + 1: output 3 gets 0.9 from input 4, and (0.9 - 0.5) * 2 * 0.25 =
    // 0.2.
    for (int k = 1; k <= 6; ++k)
        EXPECT_NEAR(m.out(k)[3], 0.1f * static_cast<float>(k + 1) * 0.5f, 1e-6f) << k;
    // An input of 0.5 is the centre and must give exactly 0, whatever the amount.
    for (int k = 2; k <= 7; ++k)
        m.fill(k, 0.5f);
    m.process(32);
    for (int k = 1; k <= 6; ++k)
        EXPECT_EQ(m.out(k)[3], 0.0f);
}

TEST(DalvoSlowRms, HasItsPortAndStaysQuiet)
{
    RecordModule m(create_rms, "44100 1024 r", 64);
    ASSERT_TRUE(m.made());
    EXPECT_EQ(m.record()->input_count, 1);
    EXPECT_EQ(m.record()->output_count, 0);
    m.fill(1, -0.5f);
    RealtimeProbe probe;
    probe.start();
    // Twenty blocks of 64 make the 1280 steps of the formula below. The envelope has then reached
    // only about 0.0045 of its final 0.5, so the speed is tested and not just the end value.
    for (int b = 0; b < 20; ++b)
        m.process(64);
    probe.stop();
    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(probe.allocations(), 0u);
    }
    // With no outputs, the result can only be read from the object behind the record.
    DalvoSlowRms* object = class_module_object<DalvoSlowRms>(m.record());
    // y = |x| k - y (k - 1) converges to |x|.
    const double k = 0.31415927 / 44100.0;
    const double expected = 0.5 * (1.0 - std::pow(1.0 - k, 1280.0));
    EXPECT_NEAR(object->envelope, expected, 1e-6);
    m.record()->reset(m.record());
    EXPECT_EQ(object->envelope, 0.0f);
}
} // namespace
