/*
 * Drives a LuaSynthInterface the way a host does: a Lua chunk describes a graph, initialize builds
 * it, request sends messages and asks questions, and process renders one block at a time. Most
 * tests build a small graph of the fixture's modules, change it through requests, then compare the
 * rendered samples, a parameter read back or the reports. Module ids count up from 600 in the
 * order of adding, and a polyphonic module takes one per voice, so poly_graph has keys at 600,
 * voices at 601 to 604 and mix at 605. Several tests reset at another sample rate, which rebuilds
 * the graph, and check what is carried over and what is lost.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lua_synth_fixture.h"
#include "modular/midi/midi_event.h"
#include "modular/records/report_writer.h"
#include "modular/registry/type_registration.h"
#include "modules/analog_mixers/analog_mixers_family.h"
#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_multimode_filter.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "modules/analog_voice/zv_vco.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/midi/midi_registration.h"
#include "scripting/dsp/lua_synth_custom_types.h"

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using LuaSynthInterfaceTest = LuaSynthTest;

// Four gain voices fed by one MIDI gate, summed into the stereo output: 4 x gain while a note is held.
static const char poly_graph[] = "return function(g)\n"
                                 "  g.setPolyphony(4)\n"
                                 "  g.add('keys', 'test_key_gate')\n"
                                 "  g.addPoly('voice', 'test_gain')\n"
                                 "  g.connectMonoToPoly('keys', 1, 0, 'voice', 1)\n"
                                 "  g.add('mix', 'test_sum')\n"
                                 "  g.connectPolyToMono('voice', 1, 'mix', 1, 1)\n"
                                 "  g.add('out', 'stereo_audio_out')\n"
                                 "  g.connect('mix', 1, 'out', 1)\n"
                                 "  g.connect('mix', 1, 'out', 2)\n"
                                 "end\n";

// Output buffers prefilled with a value no graph writes, so that untouched samples show.
struct Block
{
    // A test can thus tell a channel the interface filled with zeros from one it never wrote,
    // which still reads -9.
    explicit Block(uint32_t frames) : left(frames, -9.0f), right(frames, -9.0f) {}
    std::vector<float> left;
    std::vector<float> right;
    // Declared after the vectors, because members are initialised in that order and the pointers
    // need finished buffers. They stay tied to these two vectors: resizing one, or copying the
    // Block, would leave a pointer to other storage.
    float* pair[2] = {left.data(), right.data()};
};

// The frame count comes from the left buffer, so the block's size alone decides how much is
// rendered. Two output channels are offered, and MIDI written by the graph is dropped with the
// local buffer.
static bool render(LuaSynthInterface& dsp, Block& block, const MidiEventBuffer& midi,
                   const float* const* inputs = nullptr, uint32_t inputCount = 0)
{
    MidiEventBuffer midiOut;
    return dsp.process(&midi, &midiOut, inputs, block.pair, static_cast<uint32_t>(block.left.size()),
                       inputCount, 2, nullptr);
}

// Fills the real member of the value, whatever the kind. A message_int needs value.integer set
// afterwards by the caller.
static t_message float_message(int kind, int moduleId, int parameterId, float value)
{
    t_message message{};
    message.kind = kind;
    message.module_id = moduleId;
    message.parameter_id = parameterId;
    message.value.real = value;
    return message;
}

// The gate keeps its count of held notes between blocks, so one note-on in the first block must
// sound through a second block without events and stop only at the release in the third.
TEST_F(LuaSynthInterfaceTest, RendersMidiIntoStereoAudioBlockByBlock)
{
    ASSERT_TRUE(build(poly_graph));
    t_message half = float_message(message_float, 601, 1, 0.5f); // the voice prototype reaches every voice
    dsp.request(dspRequestSendMessage, &half);

    MidiEventBuffer midi;
    // A note-on at frame 10. The gate is 0 for frames 0 to 9 and 1 from frame 10, and four voices
    // at gain 0.5 then sum to 4 x 1 x 0.5 = 2.
    midi.insert(10, 0x90, 60, 100, 0, 0);
    Block first(64);
    ASSERT_TRUE(render(dsp, first, midi));
    EXPECT_THAT(std::vector<float>(first.left.begin(), first.left.begin() + 10), Each(FloatEq(0.0f)));
    EXPECT_THAT(std::vector<float>(first.left.begin() + 10, first.left.end()), Each(FloatEq(2.0f)));
    EXPECT_EQ(first.left, first.right);

    Block held(64);
    ASSERT_TRUE(render(dsp, held, MidiEventBuffer()));
    EXPECT_THAT(held.left, Each(FloatEq(2.0f)));

    MidiEventBuffer release;
    // The note-off at frame 32 brings the held count from 1 back to 0, so frames 0 to 31 still
    // carry 2 and the rest are silent.
    release.insert(32, 0x80, 60, 0, 0, 0);
    Block last(64);
    ASSERT_TRUE(render(dsp, last, release));
    EXPECT_THAT(std::vector<float>(last.right.begin(), last.right.begin() + 32), Each(FloatEq(2.0f)));
    EXPECT_THAT(std::vector<float>(last.right.begin() + 32, last.right.end()), Each(FloatEq(0.0f)));
}

TEST_F(LuaSynthInterfaceTest, AParameterMessageWhoseModuleIdHasItsTopBitSetReachesThatModule)
{
    ASSERT_TRUE(build(poly_graph));
    // The id goes in as a negative int. It must still find module 601, the first voice, and
    // through it all four, or the output would be 4 at the default gain of 1 instead of 2.
    t_message half = float_message(message_float, static_cast<int>(0x80000000u | 601u), 1, 0.5f);
    EXPECT_EQ(dsp.request(dspRequestSendMessage, &half), 0);

    MidiEventBuffer midi;
    midi.insert(0, 0x90, 60, 100, 0, 0);
    Block block(16);
    ASSERT_TRUE(render(dsp, block, midi));
    EXPECT_THAT(block.left, Each(FloatEq(2.0f)));
}

// With no output module the interface itself must clear the host's buffers, otherwise the
// prefilled -9 would remain.
TEST_F(LuaSynthInterfaceTest, AGraphWithoutAudioOutputRendersSilence)
{
    ASSERT_TRUE(build("return function(g) g.add('keys', 'test_key_gate') end\n"));
    Block block(64);
    ASSERT_TRUE(render(dsp, block, MidiEventBuffer()));
    EXPECT_THAT(block.left, Each(FloatEq(0.0f)));
    EXPECT_THAT(block.right, Each(FloatEq(0.0f)));
}

// In a block of 256 frames the valid offsets are 0 to 255. Offset 255 is the last one delivered,
// and 256 equals the block size and is left out. The list of seen offsets is shared by all gates,
// and the fixture empties it before each test.
TEST_F(LuaSynthInterfaceTest, EventsAtOrBeyondTheBlockEndAreNotDispatched)
{
    ASSERT_TRUE(build(poly_graph));
    MidiEventBuffer midi;
    midi.insert(10, 0x90, 60, 100, 0, 0);
    midi.insert(255, 0x90, 62, 100, 0, 0);
    midi.insert(256, 0x90, 64, 100, 0, 0);
    Block block(256);
    render(dsp, block, midi);
    EXPECT_THAT(TestKeyGate::seenOffsets(), ElementsAre(10u, 255u));
}

// Without a synth, process still succeeds and writes zeros. Lookups, reads and patch loading
// answer -1, while sending a message, resetting modules and asking for reports answer 0.
TEST_F(LuaSynthInterfaceTest, FailedBuildLeavesASilentInterfaceThatFindsNothing)
{
    // No Lua state was attached: the graph cannot be built.
    EXPECT_FALSE(dsp.initialize(44100.0f));
    EXPECT_EQ(dsp.getSynth(), nullptr);

    Block block(32);
    EXPECT_TRUE(render(dsp, block, MidiEventBuffer()));
    EXPECT_THAT(block.left, Each(FloatEq(0.0f)));
    EXPECT_THAT(block.right, Each(FloatEq(0.0f)));

    // Starts as a float of 3 so that the overwrite shows: a failed read turns the message into an
    // integer 0 rather than leaving the caller's value in it.
    t_message read = float_message(message_float, 1, 1, 3.0f);
    EXPECT_EQ(dsp.request(dspRequestReadParameter, &read), -1);
    EXPECT_EQ(read.kind, message_int);
    EXPECT_EQ(read.value.integer, 0);
    EXPECT_EQ(dsp.request(dspRequestModuleId, const_cast<char*>("ls")), -1);
    QelParameterIdRequest query{1, "gain"};
    EXPECT_EQ(dsp.request(dspRequestParameterId, &query), -1);
    const ParameterReport* reports = nullptr;
    EXPECT_EQ(dsp.request(dspRequestReports, &reports), 0);
    EXPECT_EQ(dsp.request(dspRequestLoadPatch, const_cast<char*>("main_synth ls\n{\n}\n")), -1);
    t_message set = float_message(message_float, 1, 1, 3.0f);
    EXPECT_EQ(dsp.request(dspRequestSendMessage, &set), 0);
    EXPECT_EQ(dsp.request(dspRequestResetModules, nullptr), 0);
    // A new rate after a failed build must not produce a synth either, since there is still no
    // function to build one from.
    dsp.reset(48000.0f);
    EXPECT_EQ(dsp.getSynth(), nullptr);
}

// An error inside the graph function ends the building but does not fail it: build returns true, a
// exists and b, added after the error, does not. The error value must also be gone from the Lua
// stack.
TEST_F(LuaSynthInterfaceTest, ScriptErrorsKeepTheModulesAddedBeforeThem)
{
    ASSERT_TRUE(
        build("return function(g) g.add('a', 'test_gain'); error('stop'); g.add('b', 'test_gain') end"));
    EXPECT_NE(module("a"), nullptr);
    EXPECT_EQ(module("b"), nullptr);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaSynthInterfaceTest, ResetAtANewRateRebuildsAndKeepsWhatTheGraphWasSent)
{
    ASSERT_TRUE(build(poly_graph));
    // Sent to the first voice and passed on to the others. With one note held the output is 4 x
    // 0.25 = 1.
    t_message quarter = float_message(message_float, 601, 1, 0.25f);
    dsp.request(dspRequestSendMessage, &quarter);
    MidiEventBuffer noteOn;
    noteOn.insert(0, 0x90, 60, 100, 0, 0);
    Block before(16);
    render(dsp, before, noteOn);
    EXPECT_THAT(before.left, Each(FloatEq(1.0f)));

    // Only the fractional part differs: the same synth, its modules reset.
    LuaSynth* same = dsp.getSynth();
    // Rates are compared as whole numbers: 44100.7 becomes 44100, equal to the current rate, so
    // the synth object is kept.
    dsp.reset(44100.7f);
    EXPECT_EQ(dsp.getSynth(), same);

    dsp.reset(48000.0f);
    ASSERT_NE(dsp.getSynth(), nullptr);
    EXPECT_EQ(dsp.getSynth()->getSampleRate(), 48000);
    // Reads voice 602 although the message went to 601, so the rebuild has to restore the value
    // for the other voices as well.
    t_message read = float_message(message_direct_value, 602, 1, 0.0f);
    ASSERT_EQ(dsp.request(dspRequestReadParameter, &read), 0);
    EXPECT_FLOAT_EQ(read.value.real, 0.25f);
    // The held note lived only in the old graph's state.
    Block after(16);
    render(dsp, after, MidiEventBuffer());
    EXPECT_THAT(after.left, Each(FloatEq(0.0f)));
}

// Gains sent their values each its own way, and three that a patch text and a message both reach, in either
// order: what came last holds. Six digits, as patch text keeps them, would hold few of these values.
TEST_F(LuaSynthInterfaceTest, ARebuildAtANewRateHoldsEveryValueAsItWasSent)
{
    ASSERT_TRUE(
        build("return function(g)\n"
              "  for _, name in ipairs({'a', 'b', 'c', 'd', 'e', 'f', 'g'}) do g.add(name, 'test_gain') end\n"
              "end\n"));
    struct Sent
    {
        const char* name;
        int kind;
        float value;
    };
    // Covers each numeric message kind. Gain g is missing here because its message is sent
    // separately, after its patch text.
    const Sent messages[] = {
        {"a", message_direct_value, 0.1234567f},
        {"b", message_float, 98.76543f},
        {"c", message_int, 77.0f},
        {"d", message_direct_value, 3.14159274f},
        {"e", message_direct_value, -1.0e-7f},
        {"f", message_direct_value, 0.7654321f},
    };
    const auto send = [this](const Sent& sent)
    {
        // The id is looked up by name at the time of sending, so the test does not depend on the
        // order in which the gains were added.
        t_message message = float_message(sent.kind, static_cast<int>(module(sent.name)->id), 1, sent.value);
        if (sent.kind == message_int)
            message.value.integer = static_cast<int>(sent.value);
        dsp.request(dspRequestSendMessage, &message);
    };
    const auto load = [this](const char* name, const char* value)
    {
        // Builds a patch with one module, here for example test_gain f with gain 0.5, and leaves
        // the other gains unmentioned so that they keep their values.
        const std::string text =
            std::string("main_synth ls\n{\n  test_gain ") + name + "\n  {\n    gain " + value + "\n  }\n}\n";
        dsp.request(dspRequestLoadPatch, const_cast<char*>(text.c_str()));
    };
    // Gain f gets patch text first and a message second, so the message's 0.7654321 must win.
    load("f", "0.5");
    for (const Sent& sent : messages)
        send(sent);
    // Gain g repeats the order of f, patch then message, but after other messages have gone out.
    // Gain e is the reverse: its earlier message of -1.0e-7 is replaced by the patch's 0.333333.
    load("g", "0.25");
    send({"g", message_direct_value, 0.8765432f});
    load("e", "0.333333");

    const std::vector<std::pair<const char*, float>> expected = {
        {"a", 0.1234567f}, {"b", 98.76543f},  {"c", 77.0f},      {"d", 3.14159274f},
        {"e", 0.333333f},  {"f", 0.7654321f}, {"g", 0.8765432f},
    };
    // Finds the module anew on every call, because a rebuild replaces the modules and an old
    // pointer would dangle.
    const auto gain = [this](const char* name)
    {
        t_message read = float_message(message_direct_value, static_cast<int>(module(name)->id), 1, 0.0f);
        EXPECT_EQ(dsp.request(dspRequestReadParameter, &read), 0) << name;
        return read.value.real;
    };
    // The first rate is the one the graph was built at, so that reset keeps the synth. The next
    // three each differ from the one before and rebuild, which shows that values survive several
    // rebuilds in a row.
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 44100.0f})
    {
        dsp.reset(rate);
        ASSERT_EQ(synth()->getSampleRate(), static_cast<int>(rate));
        // Compares exactly, not within a tolerance. A value that went through six-digit text, such
        // as 0.1234567 becoming 0.123457, would fail here.
        for (const auto& [name, value] : expected)
            EXPECT_EQ(gain(name), value) << name << " at " << rate << " Hz";
    }

    // A graph that initialize builds has been sent nothing yet, and a rebuild of it sends nothing again.
    ASSERT_TRUE(dsp.initialize(48000.0f));
    dsp.reset(88200.0f);
    for (const auto& held : expected)
        EXPECT_EQ(gain(held.first), 1.0f) << held.first;
}

// The controllers are the host's: a graph rebuilt at a new rate starts from where the host left its wheel
// and bend, as a graph built at that rate and given them does.
TEST_F(LuaSynthInterfaceTest, ResetAtANewRateKeepsTheChannelsControllers)
{
    // The wheel and bend types must be in the registry before the graph is built, since the graph
    // function looks them up by name.
    register_midi_io_types(&registry);
    const char graph[] = "return function(g)\n"
                         "  g.add('wheel', 'mod_wheel', '0')\n"
                         "  g.add('bend', 'pitch_wheel', '0')\n"
                         "  g.add('out', 'stereo_audio_out')\n"
                         "  g.connect('wheel', 1, 'out', 1)\n"
                         "  g.connect('bend', 1, 'out', 2)\n"
                         "end\n";
    ASSERT_TRUE(build(graph));
    MidiEventBuffer moved;
    // Controller 1, the modulation wheel, at its maximum of 127.
    moved.insert(0, 0xB0, 1, 127, 0, 0);
    // The bend value is 0 + 32 x 128 = 4096, halfway between the lowest position 0 and the centre
    // 8192, so the right channel must go negative.
    moved.insert(0, 0xE0, 0, 32, 0, 0);
    Block block(1024);
    render(dsp, block, moved);
    dsp.reset(48000.0f);

    // The reference: a second interface built directly at 48000 Hz and sent the same two events.
    // The rebuilt graph gets no events afterwards, so it can only match if the reset carried the
    // controllers over.
    LuaSynthInterface given(&registry);
    attach(given, graph);
    ASSERT_TRUE(given.initialize(48000.0f));
    Block expected(1024);
    render(given, expected, moved);
    // Both glide from rest over 1000 frames.
    render(dsp, block, MidiEventBuffer());
    EXPECT_EQ(block.left, expected.left);
    EXPECT_EQ(block.right, expected.right);
    EXPECT_GT(block.left.back(), 0.5f);
    EXPECT_LT(block.right.back(), -0.2f);
    // Shut down while the Lua state is still open, in the same order as the fixture's destructor,
    // which shuts dsp down before closing the state.
    given.shutdown();
}

TEST_F(LuaSynthInterfaceTest, AudioInputsFillTheSourceSlots)
{
    ASSERT_TRUE(build("return function(g) g.add('probe', 'test_input_probe') end"));
    const std::vector<float> input(16, 0.5f);
    // Two channels are announced but the second has no buffer. The source then answers channel 1
    // with channel 0's buffer, so a stereo reader gets the same signal on both sides.
    const float* twoWithoutRight[2] = {input.data(), nullptr};
    Block block(16);
    render(dsp, block, MidiEventBuffer(), twoWithoutRight, 2);
    EXPECT_EQ(TestInputProbe::seen().channel0, input.data());
    EXPECT_EQ(TestInputProbe::seen().channel1, input.data());

    const float* one[1] = {input.data()};
    render(dsp, block, MidiEventBuffer(), one, 1);
    EXPECT_EQ(TestInputProbe::seen().channel0, input.data());
    EXPECT_EQ(TestInputProbe::seen().channel1, nullptr);

    // Twenty channels with a buffer only at index 17. Channel 0 must be reported as absent, not
    // filled from a later channel.
    const float* many[20] = {};
    many[17] = input.data();
    render(dsp, block, MidiEventBuffer(), many, 20);
    EXPECT_EQ(TestInputProbe::seen().channel0, nullptr);
}

TEST_F(LuaSynthInterfaceTest, StereoInputReachesTheOutput)
{
    ASSERT_TRUE(build("return function(g) g.add('in', 'stereo_audio_in'); g.add('out', 'stereo_audio_out')\n"
                      "g.connect('in', 1, 'out', 1); g.connect('in', 2, 'out', 2) end"));
    std::vector<float> left(32), right(32);
    for (size_t k = 0; k < left.size(); ++k)
    {
        // The right channel is the negated left, so swapped channels or a mono mix would not pass
        // the comparison.
        left[k] = 0.01f * static_cast<float>(k);
        right[k] = -left[k];
    }
    const float* inputs[2] = {left.data(), right.data()};
    Block block(32);
    render(dsp, block, MidiEventBuffer(), inputs, 2);
    EXPECT_EQ(block.left, left);
    EXPECT_EQ(block.right, right);
}

// Each call lacks something process needs: the MIDI input, the right buffer, or a second output
// channel. All three return true and leave the samples at -9 rather than clearing them.
TEST_F(LuaSynthInterfaceTest, MissingBuffersRenderNothing)
{
    ASSERT_TRUE(build(poly_graph));
    Block block(8);
    MidiEventBuffer midi;
    EXPECT_TRUE(dsp.process(nullptr, nullptr, nullptr, block.pair, 8, 0, 2, nullptr));
    float* half[2] = {block.left.data(), nullptr};
    EXPECT_TRUE(dsp.process(&midi, nullptr, nullptr, half, 8, 0, 2, nullptr));
    EXPECT_TRUE(dsp.process(&midi, nullptr, nullptr, block.pair, 8, 0, 1, nullptr));
    EXPECT_THAT(block.left, Each(FloatEq(-9.0f)));
}

TEST_F(LuaSynthInterfaceTest, LookupRequests)
{
    ASSERT_TRUE(build(poly_graph));
    // Id 605 follows from keys at 600 and the four voices at 601 to 604.
    EXPECT_EQ(dsp.request(dspRequestModuleId, const_cast<char*>("mix")), 605);
    EXPECT_EQ(dsp.request(dspRequestModuleId, const_cast<char*>("ghost")), -1);
    EXPECT_EQ(dsp.request(dspRequestModuleId, nullptr), 0);
    // A name of 70 characters must be kept and compared in full. The module is the first in its
    // graph, hence id 600.
    const std::string longName(70, 'x');
    ASSERT_EQ(luaL_dostring(L, "return function(g) g.add(string.rep('x', 70), 'test_gain') end"), 0);
    LuaSynthInterface other(&registry);
    // The request takes the function that luaL_dostring left on top of the stack, and the stack
    // can be emptied afterwards because the interface holds its own reference.
    other.request(dspRequestGraphBuilder, L);
    lua_settop(L, 0);
    ASSERT_TRUE(other.initialize(44100.0f));
    EXPECT_EQ(other.request(dspRequestModuleId, const_cast<char*>(longName.c_str())), 600);
    other.shutdown();
    QelParameterIdRequest gain{601, "gain"};
    EXPECT_EQ(dsp.request(dspRequestParameterId, &gain), 1);
    QelParameterIdRequest absent{601, "volume"};
    EXPECT_EQ(dsp.request(dspRequestParameterId, &absent), -1);
    EXPECT_EQ(dsp.request(dspRequestParameterId, nullptr), 0);

    // An id no module has: the read fails and rewrites the message to integer 0, as it does when
    // there is no graph.
    t_message ghost = float_message(message_float, 999, 1, 7.0f);
    EXPECT_EQ(dsp.request(dspRequestReadParameter, &ghost), -1);
    EXPECT_EQ(ghost.kind, message_int);
    EXPECT_EQ(ghost.value.integer, 0);
    EXPECT_EQ(dsp.request(dspRequestReadParameter, nullptr), -1);

    t_message direct = float_message(message_direct_value, 601, 1, 0.75f);
    dsp.request(dspRequestSendMessage, &direct);
    t_message read = float_message(message_float, 601, 1, 0.0f);
    ASSERT_EQ(dsp.request(dspRequestReadParameter, &read), 0);
    EXPECT_EQ(read.kind, message_float);
    EXPECT_FLOAT_EQ(read.value.real, 0.75f);
    // Module 601 exists but has no parameter 9, and this fails like an unknown module.
    t_message unknown = float_message(message_direct_value, 601, 9, 0.0f);
    EXPECT_EQ(dsp.request(dspRequestReadParameter, &unknown), -1);
}

TEST_F(LuaSynthInterfaceTest, PatchTextRequestReadsAndResets)
{
    ASSERT_TRUE(build(poly_graph));
    t_message quarter = float_message(message_float, 601, 1, 0.25f);
    dsp.request(dspRequestSendMessage, &quarter);
    std::ostringstream saved;
    dsp.getSynth()->saveModuleState(1, saved);
    t_message one = float_message(message_float, 601, 1, 1.0f);
    dsp.request(dspRequestSendMessage, &one);
    EXPECT_GE(dsp.request(dspRequestLoadPatch, const_cast<char*>(saved.str().c_str())), 0);
    t_message read = float_message(message_direct_value, 601, 1, 0.0f);
    dsp.request(dspRequestReadParameter, &read);
    EXPECT_FLOAT_EQ(read.value.real, 0.25f);
}

TEST_F(LuaSynthInterfaceTest, ReportsStartAfreshEachBlock)
{
    ASSERT_TRUE(build("return function(g) g.add('r', 'test_reporter') end"));
    t_message three = float_message(message_float, 600, 1, 3.0f);
    dsp.request(dspRequestSendMessage, &three);
    Block block(16);
    render(dsp, block, MidiEventBuffer());
    const ParameterReport* reports = nullptr;
    // A count of 3 makes the reporter post ids 100, 101 and 102 with values 0, 0.5 and 1, so the
    // entry at index 2 is id 102 with value 1.
    ASSERT_EQ(dsp.request(dspRequestReports, &reports), 3);
    EXPECT_EQ(reports[2].moduleId, 600);
    EXPECT_EQ(reports[2].parameterId, 102);
    EXPECT_FLOAT_EQ(reports[2].value, 1.0f);

    t_message none = float_message(message_float, 600, 1, 0.0f);
    dsp.request(dspRequestSendMessage, &none);
    render(dsp, block, MidiEventBuffer());
    // Zero, not the earlier three: the list covers the latest block alone.
    EXPECT_EQ(dsp.request(dspRequestReports, &reports), 0);
}

TEST_F(LuaSynthInterfaceTest, BlocksAfterARebuildAtANewRateReportAsBefore)
{
    ASSERT_TRUE(build("return function(g) g.add('r', 'test_reporter') end"));
    t_message three = float_message(message_float, 600, 1, 3.0f);
    dsp.request(dspRequestSendMessage, &three);
    dsp.reset(48000.0f);
    ASSERT_NE(dsp.getSynth(), nullptr);
    ASSERT_EQ(dsp.getSynth()->getSampleRate(), 48000);

    // The reload's own reports are gone; the blocks that follow report again.
    Block block(16);
    // Exactly three reports show two things at once: the rebuild restored the count of 3, and
    // nothing posted during the rebuild was left in the list.
    render(dsp, block, MidiEventBuffer());
    const ParameterReport* reports = nullptr;
    ASSERT_EQ(dsp.request(dspRequestReports, &reports), 3);
    EXPECT_EQ(reports[2].moduleId, 600);
    EXPECT_EQ(reports[2].parameterId, 102);
    EXPECT_FLOAT_EQ(reports[2].value, 1.0f);
}

TEST_F(LuaSynthInterfaceTest, GraphBuilderRequestStoresFunctionAndLibrary)
{
    ASSERT_EQ(luaL_dostring(L, "return function(g) end"), 0);
    dsp.request(dspRequestGraphBuilder, L);
    // The request leaves the caller's stack as it was, with the function still at index 1, so
    // popping it is the caller's job.
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(lua_isfunction(L, 1));
    EXPECT_EQ(dsp.getLuaState(), L);
    // The registry entry is keyed by the interface's address, so several interfaces can share one
    // Lua state without overwriting each other's function.
    lua_pushlightuserdata(L, &dsp);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "synthCreationFunction");
    EXPECT_TRUE(lua_rawequal(L, 1, -1));
    lua_getfield(L, -2, "synthGraphLib");
    int functions = 0;
    // lua_next pops a key and pushes the next key with its value. Popping only the value keeps the
    // key in place for the following step.
    for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1))
        functions += lua_iscfunction(L, -1) ? 1 : 0;
    EXPECT_EQ(functions, 32);
    lua_settop(L, 0);
}

TEST_F(LuaSynthInterfaceTest, AttachRequestPublishesTheInterfaceAndAnUnboundLibrary)
{
    ASSERT_TRUE(build(poly_graph));
    dsp.request(dspRequestAttachLuaState, L);
    lua_getfield(L, LUA_REGISTRYINDEX, "LUA_SYNTH_INTERFACE_POINTER");
    EXPECT_EQ(lua_touserdata(L, -1), &dsp);
    lua_pop(L, 1);
    // The global library is not tied to this interface's graph: getPolyphony returns no values at
    // all, although the graph just built has a polyphony of 4.
    ASSERT_EQ(luaL_dostring(L, "return select('#', synthGraph.getPolyphony())"), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 0);
    lua_settop(L, 0);
}

TEST_F(LuaSynthInterfaceTest, SubSynthTypesAreFoundByName)
{
    QelSubSynthType type{"First", nullptr, nullptr};
    std::string name = "Kind";
    type.typeName = name.c_str();
    dsp.request(dspRequestRegisterSubSynth, &type);
    // Changes the caller's string after registration. The type must still be found as Kind, so the
    // interface needs its own copy of the name.
    name = "Gone";
    const QelSubSynthType* found = dsp.findSubSynthType("Kind");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->typeName, "Kind");
    EXPECT_EQ(dsp.findSubSynthType("First"), nullptr);
    EXPECT_EQ(dsp.request(dspRequestRegisterSubSynth, nullptr), 0);
    EXPECT_EQ(dsp.getParameterCount(), 0u);
    EXPECT_EQ(dsp.getParameter(0), 0.0f);
}

// Both test types share this creator. Which module it makes does not matter, because the test
// reads only the registry's descriptions.
static t_module* create_noise_for_test(const char* line)
{
    return create_class_module<TestGain>(line);
}

static const t_named_creator test_creators[] = {{"zv_noise", create_noise_for_test}};
static const t_class_module_type test_classes[] = {
    {"hollin_modulation_hub", "HollinModulationHub", 2, 3, "", lua_synth_custom_category,
     create_noise_for_test},
};
static const t_module_family test_family = {"test", {}, test_creators, test_classes};
static const t_module_family* const test_families[] = {&test_family};

// Uses no fixture, because the interface has to build its own registry from the installed
// catalogue, and the fixture's interface is handed one.
TEST(LuaSynthInterfaceRegistry, OwnRegistryAddsTheExtraTypesThatHaveCreators)
{
    // The program's extra types, with one plain and one class-based creator.
    static t_type_catalogue catalogue;
    catalogue = built_in_type_catalogue();
    catalogue.families = test_families;
    // A reference, not a copy, so restoring it at the end relies on that object staying unchanged
    // while the test catalogue is installed.
    const t_type_catalogue& saved = installed_type_catalogue();
    install_type_catalogue(catalogue);
    {
        // The inner scope ends the interface and its registry before the previous catalogue is put
        // back.
        LuaSynthInterface dsp;
        const CTypeRepository* registry = dsp.getTypeRepository();
        const QELModuleTypeUse* noise = registry->findModuleType("zv_noise");
        ASSERT_NE(noise, nullptr);
        EXPECT_STREQ(noise->getHelp(), "Extra module");
        EXPECT_STREQ(noise->getCategory()->getName(), "Lua Synth Custom Modules");
        // TestGain has an input, yet the type lists none: a plain creator entry carries only a
        // name and a function, whereas the class entry below states its 2 inputs and 3 outputs.
        EXPECT_EQ(noise->getInletCount(), 0);
        const QELModuleTypeUse* hub = registry->findModuleType("hollin_modulation_hub");
        ASSERT_NE(hub, nullptr);
        EXPECT_EQ(hub->getInletCount(), 2);
        EXPECT_EQ(hub->getOutletCount(), 3);
        EXPECT_STREQ(hub->getOutletName(2), "Out");
        // The test family has no creator for this type, so it is left out of the registry.
        EXPECT_EQ(registry->findModuleType("zv_sync_lfo"), nullptr);
    }
    install_type_catalogue(saved);
}

// The product's own graph module, from the source tree's lua folder. Its voices' sum is made of mixers of
// the engine, which it needs as it needs its output.
class ProductGraphTest : public LuaSynthTest
{
protected:
    // An ASSERT here returns from this helper only. The graph is then not attached, and the caller
    // notices when its initialize fails.
    void attachProductGraph()
    {
        const t_class_module_type* mixer = find_family_class(analog_mixers_family, "mixer_with_gain_4");
        ASSERT_NE(mixer, nullptr);
        add_test_type(registry.addCategory("Mixers"), "mixer_with_gain_4", mixer->creator);
        // Puts the source tree's folder in front, so require finds the graph there before any
        // module of the same name elsewhere on the path.
        const std::string path =
            std::string("package.path = '") + TW3_SOURCE_DIR + "/lua/?.lua;' .. package.path";
        ASSERT_EQ(luaL_dostring(L, path.c_str()), 0);
        attach(dsp, "return require('tarnwell_tw3_graph').createLuaSynth");
    }

    // Peak of the left channel over `blocks` blocks of 256 frames, the first with the given MIDI.
    float peak(const MidiEventBuffer& midi, int blocks)
    {
        // Starts at 0, so a fully silent stretch gives exactly 0 and can be compared without a
        // tolerance. Each block is also checked for equal left and right channels.
        float loudest = 0.0f;
        for (int k = 0; k < blocks; ++k)
        {
            Block block(256);
            EXPECT_TRUE(render(dsp, block, k == 0 ? midi : MidiEventBuffer()));
            EXPECT_EQ(block.left, block.right);
            for (float sample : block.left)
                loudest = std::max(loudest, std::fabs(sample));
        }
        return loudest;
    }
};

TEST_F(ProductGraphTest, PlaysANoteThroughItsKeyboard)
{
    // All types the graph uses must be registered before initialize.
    // BuildsWithoutAKeyboardAndStaysSilent leaves these out to see what the graph does without
    // them.
    register_midi_io_types(&registry);
    register_zv_vco_type(&registry);
    register_zv_multimode_filter_type(&registry);
    register_zv_vadsr_type(&registry);
    register_zv_amp_type(&registry);
    attachProductGraph();
    ASSERT_TRUE(dsp.initialize(44100.0f));
    EXPECT_EQ(module("keys")->id, 600u);
    EXPECT_EQ(peak(MidiEventBuffer(), 2), 0.0f);

    MidiEventBuffer noteOn;
    noteOn.insert(0, 0x90, 69, 127, 0, 0);
    // Eight blocks are 2048 frames, about 46 ms at 44100 Hz, long enough for the note to rise
    // above 0.05. The upper bound keeps the peak below full scale.
    const float loud = peak(noteOn, 8);
    EXPECT_GT(loud, 0.05f);
    EXPECT_LT(loud, 1.0f);

    // The master level is the graph's host-facing volume.
    const int master = dsp.request(dspRequestModuleId, const_cast<char*>("master"));
    t_message silent = float_message(message_float, master, 1, 0.0f);
    dsp.request(dspRequestSendMessage, &silent);
    // The result is dropped because this block still holds the end of the fade. Only the blocks
    // after it must be exactly silent.
    peak(MidiEventBuffer(), 1); // a new level glides in over one block
    EXPECT_EQ(peak(MidiEventBuffer(), 2), 0.0f);
}

// The registry holds just the fixture's types and the mixer. The keyboard is skipped without using
// up an id, so voices_l1 moves to 600, and the note-on has nothing to play.
TEST_F(ProductGraphTest, BuildsWithoutAKeyboardAndStaysSilent)
{
    attachProductGraph();
    ASSERT_TRUE(dsp.initialize(48000.0f));
    EXPECT_EQ(module("keys"), nullptr);
    EXPECT_EQ(module("voices_l1")->id, 600u);
    ASSERT_NE(module("out"), nullptr);
    MidiEventBuffer noteOn;
    noteOn.insert(0, 0x90, 60, 100, 0, 0);
    EXPECT_EQ(peak(noteOn, 2), 0.0f);
}
