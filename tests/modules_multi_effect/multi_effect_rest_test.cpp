// The slot rests while it is mixed out and its tail has died: what its listener mixes from it stays the
// same, sample for sample, as from a slot that never rests.
#include "modules/multi_effect/multi_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "modules/catalogue/built_in_types.h"
#include "record_module_fixture.h"

namespace
{
constexpr int multi_effect_rest_block = 256;
constexpr int mixId = 9;

float tone(int side, int k)
{
    return 0.5f * std::sin(0.02f * static_cast<float>(k) * static_cast<float>(side + 1));
}

std::unique_ptr<RecordModule> make_slot()
{
    const t_class_module_type* row = find_class_module_type("multi_effect");
    if (row == nullptr || row->creator == nullptr)
        return nullptr;
    return std::make_unique<RecordModule>(row->creator, "44100 1024 me");
}

bool asleep(const RecordModule& slot)
{
    return class_module_object<MultiEffectModuleBase>(slot.record())->asleep();
}

// One stretch of the test: blocks of the tone or of silence, at a mix.
struct Stretch
{
    int blocks;
    bool sounding;
    float mix;
};

// Runs both slots through the stretches; the resting one is told the mix, the other is never told (so it
// never rests). Answers the crossfade dry + mix * (wet - dry) of each, and how many blocks the first slept.
void play(RecordModule& resting, RecordModule& awake, const std::vector<Stretch>& stretches,
          std::vector<float>& heardResting, std::vector<float>& heardAwake, int& sleptBlocks)
{
    int position = 0;
    sleptBlocks = 0;
    for (const Stretch& stretch : stretches)
    {
        resting.setValue(mixId, stretch.mix);
        for (int b = 0; b < stretch.blocks; ++b, position += multi_effect_rest_block)
        {
            for (RecordModule* slot : {&resting, &awake})
                for (int side = 0; side < 2; ++side)
                    for (int k = 0; k < multi_effect_rest_block; ++k)
                        slot->in(side + 1)[k] = stretch.sounding ? tone(side, position + k) : 0.0f;
            resting.process(multi_effect_rest_block);
            awake.process(multi_effect_rest_block);
            sleptBlocks += asleep(resting) ? 1 : 0;
            for (int side = 1; side <= 2; ++side)
                for (int k = 0; k < multi_effect_rest_block; ++k)
                {
                    const float dry = resting.in(side)[k];
                    heardResting.push_back(dry + stretch.mix * (resting.out(side)[k] - dry));
                    heardAwake.push_back(dry + stretch.mix * (awake.out(side)[k] - dry));
                }
        }
    }
}
} // namespace

// Two reverbs, the drive and the equaliser: state that rests to within the died tail. Sound, a long silence
// mixed out (the slot falls asleep once its tail has died), sound again mixed out (it wakes), then mixed in.
TEST(MultiEffectRest, MixedOutAndDiedItRestsAndNothingHeardChanges)
{
    install_built_in_types();
    const int oneSecond = 44100 / multi_effect_rest_block + 1;
    const std::vector<Stretch> stretches = {{4, false, 0.0f}, {8, true, 0.0f}, {15 * oneSecond, false, 0.0f},
                                            {8, true, 0.0f},  {4, true, 1.0f}, {8, false, 0.5f}};
    for (int effect : {12, 18, 22, 23})
    {
        auto resting = make_slot();
        auto awake = make_slot();
        ASSERT_TRUE(resting && resting->made() && awake && awake->made());
        for (RecordModule* slot : {resting.get(), awake.get()})
            slot->setValue(1, static_cast<float>(effect));
        std::vector<float> heardResting, heardAwake;
        int slept = 0;
        play(*resting, *awake, stretches, heardResting, heardAwake, slept);
        // Asleep from the start (a fresh effect holds nothing), and for most of the long silence.
        EXPECT_GT(slept, 4 + 2 * oneSecond) << effect;
        ASSERT_EQ(heardResting.size(), heardAwake.size());
        for (size_t k = 0; k < heardAwake.size(); ++k)
            ASSERT_NEAR(heardResting[k], heardAwake[k], 1e-6f) << effect << " at " << k;
    }
}

// Told nothing, a slot never rests; mixed in, it never rests either; a delay waits for its ring.
TEST(MultiEffectRest, ItRestsOnlyMixedOutAndWithNothingLeftToSay)
{
    install_built_in_types();
    auto slot = make_slot();
    ASSERT_TRUE(slot && slot->made());
    slot->process(multi_effect_rest_block);
    EXPECT_FALSE(asleep(*slot));
    slot->setValue(mixId, 0.25f);
    slot->process(multi_effect_rest_block);
    EXPECT_FALSE(asleep(*slot));
    slot->setValue(mixId, 0.0f);
    slot->process(multi_effect_rest_block);
    EXPECT_TRUE(asleep(*slot));
    // A sounding block wakes it for that very block.
    slot->fill(1, 0.5f);
    slot->process(multi_effect_rest_block);
    EXPECT_FALSE(asleep(*slot));
    // After sound, the ping-pong delay stays up while its ring may still hold an echo.
    slot->setValue(1, 5.0f);
    slot->process(multi_effect_rest_block);
    slot->fill(1, 0.0f);
    for (int b = 0; b < 4 * 44100 / multi_effect_rest_block; ++b)
        slot->process(multi_effect_rest_block);
    EXPECT_FALSE(asleep(*slot));
}

// The effects with a free-running LFO (choruses, flangers, vibrato, phaser, wahs, tremolos): while the slot
// rests its LFO moves on as if it ran, so sound mixed in at once after a long rest is what a slot that never
// rested plays.
TEST(MultiEffectRest, AnLfoMovesOnWhileItRests)
{
    install_built_in_types();
    const int oneSecond = 44100 / multi_effect_rest_block + 1;
    const std::vector<Stretch> stretches = {{8, true, 0.0f}, {4 * oneSecond, false, 0.0f}, {24, true, 1.0f}};
    for (int effect : {0, 1, 2, 3, 4, 8, 10, 11, 13, 14, 16})
    {
        auto resting = make_slot();
        auto awake = make_slot();
        ASSERT_TRUE(resting && resting->made() && awake && awake->made());
        for (RecordModule* slot : {resting.get(), awake.get()})
            slot->setValue(1, static_cast<float>(effect));
        std::vector<float> heardResting, heardAwake;
        int slept = 0;
        play(*resting, *awake, stretches, heardResting, heardAwake, slept);
        EXPECT_GT(slept, 2 * oneSecond) << effect;
        ASSERT_EQ(heardResting.size(), heardAwake.size());
        for (size_t k = 0; k < heardAwake.size(); ++k)
            ASSERT_NEAR(heardResting[k], heardAwake[k], 1e-6f) << effect << " at " << k;
    }
}

// An LFO locked to the slot's clock follows pulses that only running counts: mixed out and silent, a
// synced chorus or phaser never rests.
TEST(MultiEffectRest, AnLfoOnTheClockKeepsTheSlotAwake)
{
    install_built_in_types();
    for (int effect : {0, 8})
    {
        auto slot = make_slot();
        ASSERT_TRUE(slot && slot->made());
        slot->setValue(1, static_cast<float>(effect));
        slot->setValue(2, 3.0f);
        slot->setValue(mixId, 0.0f);
        for (int b = 0; b < 8; ++b)
        {
            slot->process(multi_effect_rest_block);
            EXPECT_FALSE(asleep(*slot)) << effect << " block " << b;
        }
        // Back to its own tempo, it rests.
        slot->setValue(2, 0.0f);
        slot->process(multi_effect_rest_block);
        EXPECT_TRUE(asleep(*slot)) << effect;
    }
}
