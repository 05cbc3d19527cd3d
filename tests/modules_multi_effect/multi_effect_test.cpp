/*
 * Checks the effect slot from its controls inward: the memory it reserves, its off switch, how its
 * knobs scale and name an effect's parameters, and the sound of its reverbs. Each test that needs
 * a slot makes its own by type name, sets it through numbered parameters, and then either reads
 * the chosen effect's values back or runs audio through it. The input is computed from the frame
 * number, so separate runs can hear the same samples. The built-in types must be installed before
 * a slot can be made, which the fixture does once for the suite.
 */
#include "modules/multi_effect/multi_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"
#include "record_module_fixture.h"

namespace
{

constexpr int multi_effect_rate = 44100;
constexpr int multi_effect_block = 256;
constexpr int multi_effect_blocks = 12;

// Joins rate, block size and any extra arguments in the order a creator reads them; without extras
// the result is "44100 1024 me".
std::string multi_effect_creation(const char* text = nullptr)
{
    return std::to_string(multi_effect_rate) + " 1024 " + (text != nullptr ? std::string(text) + " " : "") + "me";
}

// A deterministic stereo test signal: different tones and a little noise on each side.
float multi_effect_sample(int side, int k)
{
    const float tone = std::sin(0.031f * static_cast<float>(k) * (side + 1));
    const unsigned noise =
        (static_cast<unsigned>(k) * 1103515245u + 12345u + static_cast<unsigned>(side)) >> 16;
    return 0.5f * tone + 0.1f * (static_cast<float>(noise & 0x7fff) / 32768.0f - 0.5f);
}

// Fills one input port from the absolute frame `start`. Passing b * multi_effect_block keeps the
// signal unbroken across blocks.
void feed(const RecordModule& module, int port, int side, int start, int frames)
{
    float* in = module.in(port);
    for (int k = 0; k < frames; ++k)
        in[k] = multi_effect_sample(side, start + k);
}

class MultiEffectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { install_built_in_types(); }

    // Reports a missing type or a failed creation as a test failure here, but cannot stop the
    // caller, so each test still checks for null.
    std::unique_ptr<RecordModule> makeSlot()
    {
        const t_class_module_type* row = find_class_module_type("multi_effect");
        EXPECT_NE(row, nullptr);
        if (row == nullptr || row->creator == nullptr)
            return nullptr;
        auto slot = std::make_unique<RecordModule>(row->creator, multi_effect_creation());
        EXPECT_TRUE(slot->made());
        return slot;
    }

    static MultiEffectModuleBase* object(const RecordModule& slot)
    {
        return class_module_object<MultiEffectModuleBase>(slot.record());
    }

    // The slot's two outputs over the test signal.
    static std::vector<float> runSlot(const RecordModule& slot)
    {
        // Each block adds 256 left samples and then 256 right ones, so 12 blocks give 6144 values.
        // Code that reads the result must walk it in that order.
        std::vector<float> heard;
        for (int b = 0; b < multi_effect_blocks; ++b)
        {
            feed(slot, 1, 0, b * multi_effect_block, multi_effect_block);
            feed(slot, 2, 1, b * multi_effect_block, multi_effect_block);
            slot.process(multi_effect_block);
            for (int side = 1; side <= 2; ++side)
                heard.insert(heard.end(), slot.out(side), slot.out(side) + multi_effect_block);
        }
        return heard;
    }
};

// The size doubles just above 24000, 48000 and 96000, and each limit still belongs to the smaller
// size: 48000 gives 2097152 floats and 48001 gives 4194304.
TEST_F(MultiEffectTest, DelayBlocksGrowWithTheSampleRate)
{
    const struct
    {
        int rate;
        int floats;
    } cases[] = {
        {8000, 1048576},  {24000, 1048576}, {24001, 2097152}, {44100, 2097152},  {48000, 2097152},
        {48001, 4194304}, {96000, 4194304}, {96001, 8388608}, {192000, 8388608},
    };
    for (const auto& c : cases)
        EXPECT_EQ(multi_effect_delay_block_size(c.rate), c.floats) << c.rate;
}

TEST_F(MultiEffectTest, SlotHoldsDelayBlocksForItsRate)
{
    auto slot = makeSlot();
    ASSERT_NE(slot, nullptr);
    MultiEffectImp* imp = object(*slot)->imp();
    ASSERT_NE(imp, nullptr);
    // 44100 lies between 24001 and 48000, hence the second size of the table above. There is one
    // block for each channel.
    EXPECT_EQ(imp->delayBlockSize(), 2097152);
    EXPECT_NE(imp->delayBlock(0), nullptr);
    EXPECT_NE(imp->delayBlock(1), nullptr);
}

TEST_F(MultiEffectTest, OffPassesTheInputUnchanged)
{
    auto slot = makeSlot();
    ASSERT_NE(slot, nullptr);
    for (int effect : {0, 12, 22})
    {
        slot->setValue(1, static_cast<float>(effect));
        // Parameter 65535 is the slot's on switch. The choice is made while the slot is on, then
        // the slot is turned off, so an effect is selected and has to be bypassed.
        slot->setValue(65535, 0.0f);
        for (int b = 0; b < 3; ++b)
        {
            feed(*slot, 1, 0, b * multi_effect_block, multi_effect_block);
            feed(*slot, 2, 1, b * multi_effect_block, multi_effect_block);
            slot->process(multi_effect_block);
            for (int k = 0; k < multi_effect_block; ++k)
            {
                // Exact equality on purpose: switched off, the slot must copy its input, and even
                // a gain of 1 with rounding would fail here.
                ASSERT_EQ(slot->out(1)[k], multi_effect_sample(0, b * multi_effect_block + k)) << effect;
                ASSERT_EQ(slot->out(2)[k], multi_effect_sample(1, b * multi_effect_block + k)) << effect;
            }
        }
        // Turned on again so the next effect in the list is chosen under the same conditions as
        // the first.
        slot->setValue(65535, 1.0f);
    }
}

// Captures the float messages a record receives.
struct t_capture
{
    // Must stay the first member: capture_set gets a pointer to this header and casts it back to
    // the whole struct.
    t_module header;
    // Points to the test's own vector, which has to outlive the capture.
    std::vector<std::pair<int, float>>* seen;
};

// Stands in for a record's parameter handler and notes the id and the float value. It does not
// look at the message kind, so it suits float messages only.
int capture_set(t_module* record, t_message* message)
{
    reinterpret_cast<t_capture*>(record)->seen->push_back({message->parameter_id, message->value.real});
    return 0;
}

// The knob runs from 0 to 2 with the preset value at 1. The lower half scales from 0 up to the
// base, and the upper half goes from the base to 127: knob 1.5 on base 40 gives 40 + 0.5 * 87 =
// 83.5.
TEST_F(MultiEffectTest, KnobsScaleAroundThePresetValue)
{
    std::vector<std::pair<int, float>> seen;
    t_capture capture{};
    capture.header.set_parameter = capture_set;
    capture.seen = &seen;
    const struct
    {
        float knob;
        float base;
        float sent;
    } cases[] = {
        {0.0f, 40.0f, 0.0f},  {1.0f, 40.0f, 40.0f}, {2.0f, 40.0f, 127.0f}, {0.5f, 40.0f, 20.0f},
        {1.5f, 40.0f, 83.5f}, {0.0f, 127.0f, 0.0f}, {2.0f, 0.0f, 127.0f},  {1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        seen.clear();
        sendScaledEffectParameter(&capture.header, 7, c.knob, c.base);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, 7);
        EXPECT_FLOAT_EQ(seen[0].second, c.sent) << c.knob << " " << c.base;
    }
    seen.clear();
    // Neither an id of 0 nor a null record may send anything, so a knob without a target is
    // harmless.
    sendScaledEffectParameter(&capture.header, 0, 2.0f, 40.0f);
    sendScaledEffectParameter(nullptr, 3, 2.0f, 40.0f);
    EXPECT_TRUE(seen.empty());
}

// Here the knob is the slot's parameter 3, which runs from -1 to 1 with the preset value at 0,
// unlike the 0 to 2 range of the scaling function.
TEST_F(MultiEffectTest, KnobEndsReachTheChosenEffect)
{
    auto slot = makeSlot();
    ASSERT_NE(slot, nullptr);
    MultiEffectImp* imp = object(*slot)->imp();
    ASSERT_NE(imp, nullptr);
    for (int effect : {0, 5, 9, 12, 13, 19, 22})
    {
        slot->setValue(1, static_cast<float>(effect));
        const int id = imp->knobId(0, effect);
        // Read before the knob moves, since it is the value that the centre position has to
        // restore.
        const float base = imp->baseValue(0, effect);
        slot->setValue(3, -1.0f);
        // The margin of 0.6 leaves room for a parameter that rounds to a whole number, which can
        // be off by half.
        EXPECT_NEAR(readEffectParameter(imp->effect(effect), id), 0.0f, 0.6f) << effect;
        slot->setValue(3, 1.0f);
        EXPECT_NEAR(readEffectParameter(imp->effect(effect), id), 127.0f, 0.6f) << effect;
        slot->setValue(3, 0.0f);
        EXPECT_NEAR(readEffectParameter(imp->effect(effect), id), base, 0.6f) << effect;
    }
}

TEST_F(MultiEffectTest, ChoiceRoutesTheSelectorAndNamesTheKnobs)
{
    auto slot = makeSlot();
    ASSERT_NE(slot, nullptr);
    MultiEffectModuleBase* me = object(*slot);
    slot->setValue(1, 15.0f);
    EXPECT_EQ(me->imp()->selected(), 15);
    // The choice has to reach the selector record too, not just the number the slot keeps for
    // itself.
    EXPECT_EQ(readEffectParameter(me->imp()->selector(), 1), 15.0f);
    EXPECT_EQ(me->knobName(0), "freq");
    slot->setValue(1, 5.0f);
    EXPECT_EQ(me->knobName(0), "wet");
    EXPECT_EQ(me->knobName(1), "feedback");
    EXPECT_EQ(me->knobName(2), "time");
    // The equaliser has no names of its own: the texts stay.
    slot->setValue(1, 18.0f);
    // The name is still the one the delay set, so this holds only because effect 5 was chosen just
    // before.
    EXPECT_EQ(me->knobName(2), "time");
    int count = 0;
    const t_multi_effect_entry* table = MultiEffectModuleBase::getEffectTable(count);
    ASSERT_EQ(count, 25);
    EXPECT_STREQ(table[15].label, "Auto Wah 2");
    EXPECT_STREQ(table[24].label, "Large Hall Reverb");
}

// Loads a preset body, then sends back the answers for the three driven ids as a choice does with the knobs
// at their centre, and resets.
void prepare_alone(const RecordModule& alone, const std::string& body, const int (&ids)[3])
{
    alone.load(body);
    // Reads and resends one id at a time, turning an integer answer into a float because
    // setPosition takes one.
    for (int id : ids)
    {
        t_message answer{};
        ASSERT_TRUE(alone.get(id, answer));
        alone.setPosition(id, answer.kind == message_int ? static_cast<float>(answer.value.integer)
                                                         : answer.value.real);
    }
    // The reset comes last, so the reverb starts from the values just sent.
    alone.record()->reset(alone.record());
}

// Effects 22 to 24 are the reverbs, matched with preset texts 0 to 2. The slot's whole run is
// recorded first and the lone reverb follows block by block, which works because the input depends
// only on the frame number.
TEST_F(MultiEffectTest, ReverbsSoundAsTheSameReverbMadeAlone)
{
    for (int which = 0; which < 3; ++which)
    {
        SCOPED_TRACE(which);
        auto slot = makeSlot();
        ASSERT_NE(slot, nullptr);
        slot->setValue(1, static_cast<float>(22 + which));
        RecordModule alone(create_reverberator, multi_effect_creation());
        prepare_alone(alone, reverberator_preset_text(which), {6, 2, 4});
        const std::vector<float> heard = runSlot(*slot);
        float loudest = 0.0f;
        for (float value : heard)
            loudest = std::max(loudest, std::fabs(value));
        EXPECT_GT(loudest, 0.05f);
        // Moves through the recording without restarting, in the order runSlot wrote it: a block
        // of left, then a block of right.
        size_t at = 0;
        for (int b = 0; b < multi_effect_blocks; ++b)
        {
            feed(alone, 1, 0, b * multi_effect_block, multi_effect_block);
            feed(alone, 2, 1, b * multi_effect_block, multi_effect_block);
            alone.process(multi_effect_block);
            for (int side = 1; side <= 2; ++side)
                for (int k = 0; k < multi_effect_block; ++k, ++at)
                    ASSERT_FLOAT_EQ(heard[at], alone.out(side)[k]) << b << " " << side << " " << k;
        }
    }
}

} // namespace
