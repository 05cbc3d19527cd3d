/*
 * Checks the modules that turn MIDI controllers into signals: build one in a graph, send it
 * messages and read back its output. Samples pile up across runs, so an index counts from the
 * first run after a build. A mod wheel or breath change takes 1000 samples to arrive, so the runs
 * go past that before a final value is read. The last tests count the references held on the
 * router's channel states.
 */
#include <gtest/gtest.h>

#include "module_graph_fixture.h"
#include "modules/midi/controller_sources.h"

using ControllerSourceTest = ModuleGraphTest;

TEST_F(ControllerSourceTest, ModWheelRampsOverAThousandSamples)
{
    build(create_mod_wheel, "0", 1);
    send(0, 0xB0, 1, 127);
    run(1024);
    run(1024);
    const std::vector<float>& out = samples(1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], 0.001f, 1e-6f);
    EXPECT_NEAR(out[500], 0.5f, 1e-4f);
    EXPECT_LT(out[999], 1.0f);
    // 0.007874016 is 1/127 rounded, so a full wheel ends at 1, exactly 1000 samples after the
    // ramp's start.
    EXPECT_FLOAT_EQ(out[1000], 127 * 0.007874016f);
    EXPECT_FLOAT_EQ(out[2047], 127 * 0.007874016f);
}

TEST_F(ControllerSourceTest, ASecondChangeRestartsFromThePresentOutput)
{
    build(create_breath_ctrl, "0", 1);
    send(0, 0xB0, 2, 127);
    run(500);
    const float reached = samples(1)[499];
    send(0, 0xB0, 2, 0);
    run(1024);
    run(1024);
    const std::vector<float>& out = samples(1);
    // The new ramp starts at the value already reached, without a jump, and again lasts 1000
    // samples: half is left at 1000 and nothing at 1500.
    EXPECT_EQ(out[500], reached);
    EXPECT_NEAR(out[501], reached * 0.999f, 1e-6f);
    EXPECT_NEAR(out[1000], reached / 2, 1e-4f);
    EXPECT_GT(out[1499], 0.0f);
    EXPECT_EQ(out[1500], 0.0f);
}

TEST_F(ControllerSourceTest, PitchWheelScaling)
{
    struct Case
    {
        int bend;
        float value;
    };
    // The output is (bend - 8192) / 8192, so 12288 gives 4096 / 8192 = 0.5 and 16383 gives 8191 /
    // 8192, just short of 1.
    const Case cases[] = {{0, -1.0f}, {8192, 0.0f}, {16383, 0.9998779f}, {12288, 0.5f}};
    for (const Case& c : cases)
    {
        delete synth;
        build(create_pitch_wheel, "0", 1);
        send(0, 0xE0, c.bend & 0x7F, (c.bend >> 7) & 0x7F);
        run(1024);
        run(1024);
        EXPECT_NEAR(samples(1).back(), c.value, 1e-6f) << c.bend;
    }
}

TEST_F(ControllerSourceTest, AfterTouchFollowsChannelPressure)
{
    build(create_after_touch, "0", 1);
    send(0, 0xD0, 64, 0);
    run(1100);
    EXPECT_FLOAT_EQ(samples(1).back(), 64 * 0.007874016f);
}

TEST_F(ControllerSourceTest, DamperGivesThePedalForTheWholeBlock)
{
    build(create_damper, "0", 1);
    // The pedal goes down at frame 100, yet the output is 1 from the block's first sample. A value
    // of 64 counts as down, 63 as up.
    send(100, 0xB0, 64, 64);
    run(256);
    for (float v : samples(1))
        ASSERT_EQ(v, 1.0f);
    send(0, 0xB0, 64, 63);
    run(256);
    EXPECT_EQ(samples(1).back(), 0.0f);
    EXPECT_EQ(samples(1)[256], 0.0f);
}

TEST_F(ControllerSourceTest, AFollowerReadsAllChannelsInOmni)
{
    midi_router_set_omni(router, 1);
    build(create_mod_wheel, "0", 1);
    EXPECT_EQ(module->get_capability(module, midi_in), 17);
    send(0, 0xB5, 1, 127);
    run(1100);
    EXPECT_FLOAT_EQ(samples(1).back(), 127 * 0.007874016f);
}

TEST_F(ControllerSourceTest, AFixedChannelIgnoresOthers)
{
    build(create_mod_wheel, "3", 1);
    EXPECT_EQ(module->get_midi_channel(module), 3);
    send(0, 0xB0, 1, 127);
    run(1100);
    EXPECT_EQ(samples(1).back(), 0.0f);
    send(0, 0xB2, 1, 127);
    run(1100);
    EXPECT_GT(samples(1).back(), 0.9f);
}

TEST_F(ControllerSourceTest, TheModuleHoldsItsChannelStateAndLetsGoOfIt)
{
    build(create_mod_wheel, "3", 1);
    // One reference is the synth's, taken while it listed the MIDI readers; the other is the module's.
    EXPECT_EQ(router->references[2], 2u);
    module->set_midi_channel(module, 5);
    // Index 2 is channel 3 and index 4 is channel 5. The move gives up only the module's own
    // reference, so the synth's stays on the old channel.
    EXPECT_EQ(router->references[2], 1u);
    EXPECT_EQ(router->references[4], 1u);
    ASSERT_NE(midi_router_state(router, 4), nullptr);
    send(0, 0xB4, 1, 127);
    run(1100);
    EXPECT_GT(samples(1).back(), 0.9f);
    delete synth;
    synth = nullptr;
    EXPECT_EQ(router->references[4], 0u);
    EXPECT_EQ(midi_router_state(router, 4), nullptr);
}

TEST_F(ControllerSourceTest, AnotherRoutersReferenceIsNeverReleasedThere)
{
    build(create_mod_wheel, "2", 1);
    MidiRouter* other = midi_router_create();
    module->set_capability(module, midi_in, other, 0);
    EXPECT_EQ(other->references[1], 1u);
    midi_router_free(other);
    // Back on the synth's router, whose state it holds once more; the freed router is not touched.
    run(16);
    EXPECT_EQ(router->references[1], 3u);
    delete synth;
    synth = nullptr;
    // Only one of the three references goes when the synth is deleted.
    EXPECT_EQ(router->references[1], 2u);
}
