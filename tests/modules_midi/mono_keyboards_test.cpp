/*
 * Plays MIDI into the two single-voice keyboards and compares the recorded gate, pitch and
 * velocity samples with exact positions and values. `buildKeyboard` puts one keyboard into the
 * synth graph, the note helpers send events for the next block, and `run` processes that block and
 * appends its samples to the recording. Event frames therefore restart with each block, while
 * sample indexes keep counting from the graph's first block. Settings are checked through the
 * module's own get, save and load functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "modular/records/message.h"
#include "module_graph_fixture.h"
#include "modules/midi/mono_keyboards.h"

namespace
{
constexpr int mono_keyboards_gate = 1;
constexpr int mono_keyboards_pitch = 2;
constexpr int mono_keyboards_velocity = 3;
// One twelfth: the pitch output counts octaves with key 60 at 0, so key 64 reads 4/12.
constexpr float mono_keyboards_semitone = 0.083333336f;
} // namespace

class MonoKeyboardTest : public ModuleGraphTest
{
protected:
    void buildKeyboard(bool withVelocity, const char* text = "1 0")
    {
        build(withVelocity ? create_vkeyboard : create_keyboard, text, withVelocity ? 3 : 2);
    }
    void noteOn(uint32_t frame, int key, int vel = 100) { send(frame, 0x90, key, vel); }
    void noteOff(uint32_t frame, int key) { send(frame, 0x80, key, 0); }
    int answer(int id)
    {
        // `get_parameter` returns 0 for an id it knows and fills in the message; an unknown id
        // returns 1.
        t_message message{};
        EXPECT_EQ(module->get_parameter(module, id, &message), 0);
        EXPECT_EQ(message.kind, message_int);
        return message.value.integer;
    }
};

TEST_F(MonoKeyboardTest, HighNotePriorityWithGapsWhenTheKeyChanges)
{
    buildKeyboard(true);
    noteOn(0, 60, 64);
    noteOn(100, 64, 127);
    noteOff(200, 64);
    run(400);
    const std::vector<float>& g = samples(mono_keyboards_gate);
    const std::vector<float>& p = samples(mono_keyboards_pitch);
    // The gate stays down for 16 samples from the event at frame 0, while pitch and velocity
    // already hold the new note's values at sample 0.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(g[i], 0.0f) << i;
    EXPECT_EQ(g[16], 1.0f);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(samples(mono_keyboards_velocity)[0], 0.5f);
    EXPECT_EQ(g[99], 1.0f);
    EXPECT_EQ(g[100], 0.0f);
    EXPECT_EQ(g[115], 0.0f);
    EXPECT_EQ(g[116], 1.0f);
    EXPECT_FLOAT_EQ(p[100], 4 * mono_keyboards_semitone);
    EXPECT_FLOAT_EQ(samples(mono_keyboards_velocity)[100], 127 * 0.0078125f);
    // Back to 60, with another gap.
    EXPECT_EQ(g[200], 0.0f);
    EXPECT_EQ(g[215], 0.0f);
    EXPECT_EQ(g[216], 1.0f);
    EXPECT_EQ(p[200], 0.0f);
}

// The 16-sample gap belongs to a change of key. Key 62 is still the current key after its release,
// so the gate rises on sample 80 itself.
TEST_F(MonoKeyboardTest, PressingTheLastKeyAgainHasNoGap)
{
    buildKeyboard(false);
    noteOn(0, 62);
    noteOff(50, 62);
    noteOn(80, 62);
    run(200);
    EXPECT_EQ(samples(mono_keyboards_gate)[60], 0.0f);
    EXPECT_EQ(samples(mono_keyboards_gate)[80], 1.0f);
    EXPECT_FLOAT_EQ(samples(mono_keyboards_pitch)[80], 2 * mono_keyboards_semitone);
}

TEST_F(MonoKeyboardTest, KeyZeroAndAFifthKeyAreNotHeld)
{
    buildKeyboard(false);
    noteOn(0, 0);
    run(64);
    EXPECT_EQ(samples(mono_keyboards_gate).back(), 0.0f);
    noteOn(0, 50);
    noteOn(0, 51);
    noteOn(0, 52);
    noteOn(0, 53);
    noteOn(0, 70); // a fifth key: ignored
    run(64);
    // The highest of the four held keys is 53, and 53 - 60 = -7 semitones.
    EXPECT_FLOAT_EQ(samples(mono_keyboards_pitch).back(), -7 * mono_keyboards_semitone);
    noteOff(0, 70);
    run(64);
    EXPECT_FLOAT_EQ(samples(mono_keyboards_pitch).back(), -7 * mono_keyboards_semitone);
}

TEST_F(MonoKeyboardTest, BendRampsAlongFiveHundredSamples)
{
    buildKeyboard(false, "2 0");
    send(0, 0xE0, 0x7F, 0x7F);
    run(600);
    const std::vector<float>& p = samples(mono_keyboards_pitch);
    // The 14-bit bend 16383 lies 8191 above the centre 8192; 8191/8192 times the range of 2 gives
    // 1.99976.
    const float full = 8191 * 0.00012207031f * 2.0f;
    // The first sample already holds one step of 500, so index 249 is step 250, the halfway point,
    // and index 499 is the last.
    EXPECT_NEAR(p[0], full / 500, 1e-6f);
    EXPECT_NEAR(p[249], full / 2, 1e-4f);
    EXPECT_FLOAT_EQ(p[499], full);
    EXPECT_FLOAT_EQ(p[599], full);
    EXPECT_NEAR(full, 2.0f, 0.001f);
}

TEST_F(MonoKeyboardTest, AllNotesOffClearsKeysButKeepsTheCurrentKey)
{
    buildKeyboard(false);
    noteOn(0, 60);
    run(64);
    send(10, 0xB0, 123, 0);
    run(64);
    EXPECT_EQ(samples(mono_keyboards_gate).back(), 0.0f);
    noteOn(5, 60);
    // Two blocks of 64 came before, so frame 5 of this one is recorded at 128 + 5.
    run(64);
    // The same key again: no gap.
    EXPECT_EQ(samples(mono_keyboards_gate)[128 + 5], 1.0f);
}

TEST_F(MonoKeyboardTest, ParametersInMidiUnits)
{
    buildKeyboard(true);
    setParameter(2, 127);
    setParameter(3, 127);
    setParameter(4, 32);
    run(16);
    EXPECT_EQ(answer(2), 127);
    EXPECT_EQ(answer(3), 127);
    EXPECT_EQ(answer(4), 32);
    t_message message{};
    EXPECT_EQ(module->get_parameter(module, 9, &message), 1);

    std::ostringstream text;
    module->save(module, text, "  ");
    // Position 64 is a stretch of 1, and 127 gives 1 + 0.02 * 63/64 = 1.01969; the curve is
    // position/64, so 32 gives 0.5.
    EXPECT_EQ(text.str(), "   stretch           1.01969\n"
                          "   error             0.02\n"
                          "   velocity_curve    0.5\n");

    std::istringstream back("stretch 1 error 0 velocity_curve 2 unknown 5 }");
    module->load(module, back);
    EXPECT_EQ(answer(2), 64);
    EXPECT_EQ(answer(3), 0);
    // A curve of 2 reads back as 128, one above the highest MIDI position.
    EXPECT_EQ(answer(4), 128);
}

// A pair with a word longer than 127 characters is passed over, not cut and read.
TEST_F(MonoKeyboardTest, LoadPassesOverLongWordsAndHoldsValues)
{
    buildKeyboard(true);
    // 203 characters long; cut at 127 it would read as 0 and move the stretch off its position of
    // 64.
    const std::string tiny = "0." + std::string(200, '0') + "1";
    std::istringstream back("stretch " + tiny + " " + std::string(130, 'e') +
                            " 5 error 7 velocity_curve -3 }");
    module->load(module, back);
    EXPECT_EQ(answer(2), 64);
    EXPECT_EQ(answer(3), 127);
    EXPECT_EQ(answer(4), 0);
}

// A name with no value before the block's end ends the block: the text after it is not read as settings.
TEST_F(MonoKeyboardTest, LoadStopsAtTheEndOfABlockWhoseLastNameHasNoValue)
{
    buildKeyboard(true);
    setParameter(4, 32);
    std::istringstream back("velocity_curve } velocity_curve 2 }");
    module->load(module, back);
    EXPECT_EQ(answer(4), 32);
    std::string rest;
    std::getline(back, rest);
    // The brace itself has been consumed, so the stream stands just behind it, ready for whatever
    // reads next.
    EXPECT_EQ(rest, " velocity_curve 2 }");
}

TEST_F(MonoKeyboardTest, TheCurveShapesVelocity)
{
    buildKeyboard(true);
    setParameter(4, 127);
    noteOn(0, 60, 64);
    run(32);
    // The exponent is 127/64 = 1.984, so velocity 64 comes out as 0.5 to that power, about 0.253,
    // instead of 0.5.
    EXPECT_FLOAT_EQ(samples(mono_keyboards_velocity)[0], static_cast<float>(std::pow(0.5, 127 * 0.015625)));
}

TEST_F(MonoKeyboardTest, KeyboardHasTwoOutputsAndVkeyboardThree)
{
    buildKeyboard(false);
    EXPECT_EQ(module->output_count, 2);
    EXPECT_STREQ(module->type_name, "keyboard");
    // `build` overwrites `synth` without deleting the old graph, so that has to happen first.
    delete synth;
    buildKeyboard(true);
    EXPECT_EQ(module->output_count, 3);
    EXPECT_STREQ(module->type_name, "vkeyboard");
}
