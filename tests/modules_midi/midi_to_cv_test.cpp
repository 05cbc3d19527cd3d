/*
 * Drives the converters from MIDI events to control signals and checks single samples of their
 * outputs. Pitch is in octaves, 1/12 for each semitone with note 60 at 0, and the modulation
 * output carries bend and vibrato apart from the note. Event frames count from the build, so
 * events for later blocks need larger frames. The last test covers a separate pitch wheel source,
 * which is checked at the first sample of a block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/records/class_module_bridge.h"
#include "module_graph_fixture.h"
#include "modules/midi/midi_to_cv.h"

namespace
{
// Output numbers for samples(). The plain pitch has the note and its tuning, without bend or
// vibrato.
constexpr int gate = 1;
constexpr int pitch = 2;
constexpr int velocity = 3;
constexpr int plain_pitch = 4;
constexpr int modulation = 5;
constexpr float semitone = 0.0833333358f;
// sampleRate / 1000 at 44100 Hz.
constexpr int smoothing = 44;

float peak(const std::vector<float>& samples, size_t from)
{
    float best = 0.0f;
    for (size_t i = from; i < samples.size(); ++i)
        best = std::max(best, std::fabs(samples[i]));
    return best;
}
} // namespace

class MidiToCvTest : public ModuleGraphTest
{
protected:
    template <class C> void buildConverter()
    {
        build(create_class_module<C>, "", C::outputCount, true, false);
    }
    void on(uint32_t frame, int note, int vel = 127) { play(frame, 0x90, note, vel); }
    void off(uint32_t frame, int note) { play(frame, 0x80, note, 0); }
    void bend(uint32_t frame, int value) { play(frame, 0xE0, value & 0x7F, (value >> 7) & 0x7F); }
};

TEST_F(MidiToCvTest, LegatoNotesLeaveASixteenSampleGap)
{
    buildConverter<DirectMidiToCvBasicModule>();
    on(0, 60, 127);
    on(100, 64, 64);
    run(256);
    const std::vector<float>& g = samples(gate);
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_EQ(g[99], 1.0f);
    // The gate is low for samples 100 to 115, and the new pitch waits for the gap to end at 116.
    // The velocity changes halfway through, at 108.
    for (int i = 100; i <= 115; ++i)
        ASSERT_EQ(g[i], 0.0f) << i;
    EXPECT_EQ(g[116], 1.0f);
    EXPECT_EQ(samples(pitch)[115], 0.0f);
    EXPECT_FLOAT_EQ(samples(pitch)[116], 4 * semitone);
    EXPECT_FLOAT_EQ(samples(plain_pitch)[116], 4 * semitone);
    // Velocity comes out as (v - 64) / 63, so 127 gives 1 and 64 gives 0.
    EXPECT_FLOAT_EQ(samples(velocity)[107], 63 * 0.015873017f);
    EXPECT_EQ(samples(velocity)[108], 0.0f);
}

TEST_F(MidiToCvTest, ANoteEndingWhereTheNextStartsStillGaps)
{
    buildConverter<DirectMidiToCvBasicModule>();
    on(0, 60);
    off(50, 60);
    on(50, 62);
    off(200, 59); // not the current note: the gate stays
    run(256);
    EXPECT_EQ(samples(gate)[50], 0.0f);
    EXPECT_EQ(samples(gate)[65], 0.0f);
    EXPECT_EQ(samples(gate)[66], 1.0f);
    EXPECT_EQ(samples(gate)[255], 1.0f);
}

TEST_F(MidiToCvTest, PitchBendScaling)
{
    buildConverter<DirectMidiToCvBasicModule>();
    bend(10, 0);
    run(128);
    const std::vector<float>& mod = samples(modulation);
    EXPECT_EQ(mod[9], 0.0f);
    // The bend glides over 44 samples, so two samples before the end it is still on its way from 0
    // to -5/12.
    EXPECT_LT(mod[10 + smoothing - 2], 0.0f);
    EXPECT_GT(mod[10 + smoothing - 2], -5.0f / 12.0f);
    EXPECT_EQ(mod[10 + smoothing], 5.0f * semitone * -1.0f);
    EXPECT_EQ(samples(pitch)[127], 5.0f * semitone * -1.0f);
    EXPECT_EQ(samples(plain_pitch)[127], 0.0f);
    // Upward bends are divided by 8191 rather than 8192, so the highest wheel position reaches a
    // full 1.
    EXPECT_NEAR(midi_bend_position(0x7F, 0x7F), 1.0f, 1e-6f);
    EXPECT_EQ(midi_bend_position(0x00, 0x40), 0.0f);
}

TEST_F(MidiToCvTest, VibratoFromTheModulationWheel)
{
    buildConverter<DirectMidiToCvBasicModule>();
    setDirect(6, 10.0f); // 10 Hz
    on(0, 60);
    play(0, 0xB0, 1, 127);
    run(1024);
    run(1024);
    run(1024);
    run(1024);
    run(1024);
    // The five blocks hold 5120 samples, more than the 4410 of one 10 Hz cycle, so a full swing is
    // in the list.
    EXPECT_NEAR(peak(samples(modulation), 0), 0.05f, 0.0005f);
    EXPECT_EQ(samples(plain_pitch).back(), 0.0f);
}

TEST_F(MidiToCvTest, VibratoOffLeavesOnlyTheBend)
{
    buildConverter<DirectMidiToCvBasicModule>();
    setDirect(2, 0.0f);
    setDirect(6, 10.0f);
    setDirect(8, 0.1f);
    on(0, 60);
    play(0, 0xB0, 1, 127);
    bend(0, 12288);
    run(2048);
    // 12288 is 4096 above the centre, so the bend is 5/12 * 4096/8191, about 0.2084.
    const float bendVolts = 5.0f * semitone * 4096.0f * 0.00012208521f;
    EXPECT_FLOAT_EQ(samples(modulation).back(), bendVolts);
    EXPECT_FLOAT_EQ(samples(pitch).back(), bendVolts);
    EXPECT_FLOAT_EQ(samples(modulation)[1000], bendVolts);
}

TEST_F(MidiToCvTest, ATuningEventMovesTheSoundingNote)
{
    buildConverter<DirectMidiToCvBasicModule>();
    on(0, 67);
    float offset = 0.01f;
    int32_t bits = 0;
    // The event carries the tuning offset as the raw bits of a float in its integer value.
    std::memcpy(&bits, &offset, sizeof bits);
    play(40, 0xF0, 128, 67, 0, bits);
    play(50, 0xF0, 128, 50, 0, bits); // another note: remembered for later
    run(64);
    EXPECT_FLOAT_EQ(samples(plain_pitch)[39], 7 * semitone);
    EXPECT_FLOAT_EQ(samples(plain_pitch)[40], 7 * semitone + 0.01f);
    on(70, 50);
    run(128);
    EXPECT_FLOAT_EQ(samples(plain_pitch).back(), -10 * semitone + 0.01f);
}

TEST_F(MidiToCvTest, FrontParametersReachTheConverter)
{
    buildConverter<MidiToCvBasicModule>();
    EXPECT_EQ(class_module_object<MidiToCvBasicModule>(module)->vibratoOnOff.value, 0.0f);
    bend(0, 0);
    run(128);
    EXPECT_FLOAT_EQ(samples(pitch).back(), -5.0f * semitone);
    // 12 semitones: the bend already held moves to a whole octave down.
    setDirect(1, 12.0f);
    run(128);
    EXPECT_FLOAT_EQ(samples(pitch).back(), -12.0f * semitone);

    setDirect(2, 1.0f);        // vibrato on
    setDirect(6, 10.0f);       // 10 Hz
    setDirect(7, 0.16666667f); // wheel depth
    play(256, 0xB0, 1, 127);
    for (int block = 0; block < 5; ++block)
        run(1024);
    const std::vector<float>& mod = samples(modulation);
    float spread = 0.0f;
    // Adding 1 removes the bend of one octave down. The early samples are left out because the
    // bend was not there yet, which would pass for a larger swing.
    for (size_t i = 2000; i < mod.size(); ++i)
        spread = std::max(spread, std::fabs(mod[i] + 1.0f));
    EXPECT_NEAR(spread, 0.16666667f, 0.002f);
}

TEST_F(MidiToCvTest, OneSamplePitchWheelWritesTheFirstSample)
{
    build(create_class_module<OneSamplePitchWheelSource>, "", 1, true, false);
    setDirect(1, 12.0f);
    bend(5, 0);
    run(16);
    // The wheel moved at frame 5, after this block's first sample, so the change shows at the
    // start of the next block. The event at frame 32 below is in time for sample 32.
    EXPECT_EQ(samples(1)[0], 0.0f);
    run(16);
    EXPECT_EQ(samples(1)[16], -1.0f);
    bend(32, 16383);
    run(16);
    EXPECT_NEAR(samples(1)[32], 1.0f, 1e-6f);
}
