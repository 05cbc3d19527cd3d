/*
 * Tests the audio input, output, send and passthrough modules, mostly inside small synth graphs
 * built in code. A callback given to build describes the graph; process then runs it for some
 * frames, taking input from an optional source and offering two buffers prefilled with -1, so that
 * samples left alone can be told from written silence. Probe modules act as sources with a
 * constant offset and as listeners whose input buffers are read afterwards. The switch and
 * patch-text tests need no synth and drive a module's record directly.
 */
#include "modules/analog/audio_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <sstream>

#include "modular/graph/synth_queue.h"
#include "modular/midi/midi_router.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/report_writer.h"
#include "modules/analog/analog_family.h"
#include "tests/modular/synth_fixtures.h"

namespace
{

// Keeps a copy of each message written for the interface, so a test can check what a module
// reports when its state changes.
class RecordingSink : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override { messages.push_back(message); }
    std::vector<t_message> messages;
};

// Just message_float stores the real number; any other kind stores the integer. A direct value
// built with 1.0f and no integer therefore carries 0.
t_message message_of(int kind, int parameterId, float real, int integer = 0)
{
    t_message message{};
    message.kind = kind;
    message.parameter_id = parameterId;
    if (kind == message_float)
        message.value.real = real;
    else
        message.value.integer = integer;
    return message;
}

class AudioIoTest : public ::testing::Test, public ProbeTest
{
protected:
    // outputs takes its pointers from left and right, which works because members are built in
    // declaration order and both vectors are declared before it. The vectors must not be
    // reallocated afterwards, or these pointers would dangle.
    AudioIoTest() : router(midi_router_create()), outputs{left.data(), right.data()} {}
    ~AudioIoTest() override
    {
        // Tests that create a record without build leave synth null. The router goes last because
        // the synth was initialized with it.
        if (synth != nullptr)
            synth->destroyModules();
        delete synth;
        midi_router_free(router);
    }

    void build(TestSynth::Description description)
    {
        synth = new TestSynth(std::move(description));
        ASSERT_TRUE(synth->initialize(nullptr, nullptr, &sink, &queue, 44100, router, nullptr, 32, 1));
    }

    void process(int frames, AudioInSource* input = nullptr)
    {
        // Clearing first means that the journal describes this run alone, whatever earlier runs in
        // the same test recorded.
        journal.calls.clear();
        synth->process(router, outputs, frames, input);
    }

    // Ids follow the order of the addModule calls, starting at 600: in a graph of in, keys, left,
    // right and out, the left probe is 602 and the right one 603. Inserting a module into a graph
    // shifts the ids its test uses.
    t_module* byId(int id) { return synth->findModuleById(id); }
    const float* inputOf(int id) { return module_get_input_buffer(byId(id), 1); }

    RecordingSink sink;
    QelSimpleSynthQueue queue;
    MidiRouter* router;
    std::vector<float> left = std::vector<float>(4096, -1.0f);
    std::vector<float> right = std::vector<float>(4096, -1.0f);
    float* outputs[2];
    TestSynth* synth = nullptr;
};

// A graph built in code: audio in, a MIDI input, one probe per side adding its offset, stereo out.
TEST_F(AudioIoTest, GraphTakesMidiAndAudioAndHandsItsStereoOutputToTheCaller)
{
    build(
        [](TestSynth& graph)
        {
            graph.addModule("in", create_stereo_audio_in, true, nullptr);
            probe(graph.addModule("keys", create_probe, true, nullptr))->midi_channel = 1;
            graph.addModule("left", create_probe, true, nullptr);
            graph.addModule("right", create_probe, true, nullptr);
            graph.addModule("out", create_stereo_audio_out, true, nullptr);
            graph.connect("in", 1, "left", 1, false);
            graph.connect("in", 2, "right", 1, false);
            graph.connect("left", 1, "out", 1, false);
            graph.connect("right", 1, "out", 2, false);
            return true;
        });
    std::vector<float> inLeft(2500);
    std::vector<float> inRight(2500);
    std::iota(inLeft.begin(), inLeft.end(), 0.0f);
    for (size_t k = 0; k < inRight.size(); ++k)
        inRight[k] = -inLeft[k];
    const float* channels[] = {inLeft.data(), inRight.data()};
    FloatBufferAudioInSource source(channels, 2);
    router->events.insert(1500, 0x90, 60, 100, 0, 0);

    // The two offsets arrive by different routes, the left one as a message through the queue and
    // the right one by a direct call. Both must be in force from the first sample of the next run.
    t_message queued = message_of(message_float, 1, 0.5f);
    queued.module_id = 602;
    ASSERT_TRUE(queue.push(queued));
    synth->setFloatParameter(603, 1, 0.25f);
    process(2500, &source);

    EXPECT_EQ(callsStartingWith("process keys"),
              (std::vector<std::string>{"process keys 1024", "process keys 1024", "process keys 452"}));
    // The offsets count from the start of the current sub-block. The event at 1500 lies beyond the
    // first 1024 frames, so the first call still sees 1500, the second sees 1500 - 1024 = 476, and
    // the third sees nothing because the second sub-block has passed it.
    EXPECT_EQ(journal.event_offsets, (std::vector<std::vector<uint32_t>>{{1500}, {476}, {}}));
    for (int k = 0; k < 2500; ++k)
    {
        // The input ramps are k and -k, so sample 1030 must be 1030.5 on the left and -1029.75 on
        // the right. A sub-block that restarted its input or output at 0 would break the ramp at
        // 1024.
        ASSERT_FLOAT_EQ(left[static_cast<size_t>(k)], static_cast<float>(k) + 0.5f) << k;
        ASSERT_FLOAT_EQ(right[static_cast<size_t>(k)], 0.25f - static_cast<float>(k)) << k;
    }
    EXPECT_FLOAT_EQ(left[2500], -1.0f);

    // Learn controller 7 for the right side's offset, then move it.
    synth->beginMidiLearn(router);
    synth->setMidiLearnTarget(603, 1);
    midi_router_reset(router);
    const MidiEvent learn{0, 0xB0, 7, 1, 0, 0};
    midi_router_dispatch(router, &learn, nullptr);
    process(16, &source);
    midi_router_reset(router);
    const MidiEvent move{0, 0xB0, 7, 127, 0, 0};
    midi_router_dispatch(router, &move, nullptr);
    process(16, &source);
    process(16, &source);
    // The controller's value 127 becomes the offset as it is, and each run reads the source from
    // its first frame again, so sample 3 is 127 - 3 = 124.
    EXPECT_FLOAT_EQ(right[3], 127.0f - 3.0f);
}

TEST_F(AudioIoTest, InputsReadTheirChannelsOrSilence)
{
    // The two inputs take ids 600 and 601, so the listening probes are 602 for the left side, 603
    // for the right and 604 for the mono input.
    build(
        [](TestSynth& graph)
        {
            graph.addModule("stereo", create_stereo_audio_in, true, nullptr);
            graph.addModule("mono", create_audio_in, true, nullptr);
            graph.addModule("l", create_probe, true, nullptr);
            graph.addModule("r", create_probe, true, nullptr);
            graph.addModule("m", create_probe, true, nullptr);
            graph.connect("stereo", 1, "l", 1, false);
            graph.connect("stereo", 2, "r", 1, false);
            graph.connect("mono", 1, "m", 1, false);
            return true;
        });
    std::vector<float> first(64, 0.5f);
    std::vector<float> second(64, -0.5f);

    process(64);
    for (int id : {602, 603, 604})
        EXPECT_FLOAT_EQ(inputOf(id)[63], 0.0f) << id;

    // With a single channel the stereo input repeats it on its right output instead of leaving
    // that side silent.
    FloatBufferAudioInSource oneChannel;
    oneChannel.setChannel(0, first.data());
    process(64, &oneChannel);
    EXPECT_FLOAT_EQ(inputOf(602)[10], 0.5f);
    EXPECT_FLOAT_EQ(inputOf(603)[10], 0.5f);
    EXPECT_FLOAT_EQ(inputOf(604)[10], 0.5f);

    FloatBufferAudioInSource twoChannels;
    twoChannels.setChannel(0, first.data());
    twoChannels.setChannel(1, second.data());
    process(64, &twoChannels);
    EXPECT_FLOAT_EQ(inputOf(603)[10], -0.5f);

    // A caller without input channels gives silence.
    FloatBufferAudioInSource none;
    // This source exists but has no channels, a different case from the null source of the first
    // run; the buffers held signal just before, so the zeros must be newly written.
    process(64, &none);
    EXPECT_FLOAT_EQ(inputOf(602)[10], 0.0f);
    EXPECT_FLOAT_EQ(inputOf(603)[10], 0.0f);
}

TEST_F(AudioIoTest, MultichannelInputFillsConnectedOutputs)
{
    const t_class_module_type* row = find_family_class(analog_family, "multichannel_audio_in");
    ASSERT_NE(row, nullptr);
    const ModuleCreator creator = row->creator;
    ASSERT_NE(creator, nullptr);
    build(
        [creator](TestSynth& graph)
        {
            graph.addModule("multi", creator, true, nullptr);
            for (const char* name : {"one", "two", "three"})
                graph.addModule(name, create_probe, true, nullptr);
            graph.connect("multi", 1, "one", 1, false);
            graph.connect("multi", 2, "two", 1, false);
            graph.connect("multi", 3, "three", 1, false);
            return true;
        });
    std::vector<float> first(128);
    std::vector<float> second(128);
    std::iota(first.begin(), first.end(), 1.0f);
    std::iota(second.begin(), second.end(), 1000.0f);
    const float* channels[] = {first.data(), second.data()};
    FloatBufferAudioInSource source(channels, 2);

    process(128, &source);
    EXPECT_FLOAT_EQ(inputOf(601)[127], 128.0f);
    EXPECT_FLOAT_EQ(inputOf(602)[0], 1000.0f);
    // The third output is connected but the source has two channels. It gets silence, where the
    // stereo input would repeat a lone channel.
    EXPECT_FLOAT_EQ(inputOf(603)[5], 0.0f);
    EXPECT_STREQ(byId(600)->type_name, "multichannel_audio_in");
}

TEST_F(AudioIoTest, StereoOutputFillsConsecutiveSubBlocksAndSilenceWhenOff)
{
    build(
        [](TestSynth& graph)
        {
            probe(graph.addModule("src", create_probe, true, nullptr))->offset = 0.75f;
            graph.addModule("out", create_stereo_audio_out, true, nullptr);
            graph.connect("src", 1, "out", 1, false);
            return true;
        });
    t_module* out = byId(601);
    out->process(out, 1024);
    EXPECT_FLOAT_EQ(left[0], -1.0f); // nothing attached yet

    // 1500 frames run as 1024 and then 476. The second sub-block has to continue at sample 1024;
    // if it started over at 0, sample 1499 would still be -1. The right input has no connection
    // and gives zeros.
    process(1500);
    EXPECT_FLOAT_EQ(left[0], 0.75f);
    EXPECT_FLOAT_EQ(left[1499], 0.75f);
    EXPECT_FLOAT_EQ(right[1499], 0.0f);
    EXPECT_FLOAT_EQ(left[1500], -1.0f);

    // A float is cut to its whole part, so 0.9 means off. The module answers by reporting the new
    // state to the interface under id 2, although the change came in on id 1.
    t_message off = message_of(message_float, 1, 0.9f);
    sink.messages.clear();
    out->set_parameter(out, &off);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].parameter_id, 2);
    EXPECT_EQ(sink.messages[0].value.integer, 0);
    // Refilling with -1 shows that a switched-off output writes zeros over the caller's buffer
    // rather than leaving it alone.
    std::fill(left.begin(), left.end(), -1.0f);
    process(2000);
    EXPECT_FLOAT_EQ(left[1999], 0.0f);
    EXPECT_FLOAT_EQ(left[2000], -1.0f);
}

TEST_F(AudioIoTest, OutputSwitchAnswersOnBothIds)
{
    t_module* out = create_stereo_audio_out("44100 1024 out");
    ASSERT_NE(out, nullptr);
    struct Case
    {
        t_message message;
        int expected;
    };
    const Case cases[] = {
        {message_of(message_float, 1, 0.9f), 0},        {message_of(message_int, 1, 0.0f, 5), 1},
        {message_of(message_direct_value, 1, 1.0f), 0}, {message_of(message_int, 1, 0.0f, 1), 1},
        {message_of(message_int, 2, 0.0f, 0), 1},       {message_of(message_int, 1, 0.0f, -4), 0}};
    // The steps run in order on one record, so each expected value is the state left by all steps
    // so far. Integers are limited to 0 and 1, hence 5 gives 1 and -4 gives 0. The write to id 2
    // changes nothing: the switch stays at 1 from the step before.
    for (const Case& step : cases)
    {
        t_message message = step.message;
        EXPECT_EQ(out->set_parameter(out, &message), 0);
        for (int id : {1, 2})
        {
            t_message answer{};
            EXPECT_EQ(out->get_parameter(out, id, &answer), 0);
            EXPECT_EQ(answer.kind, message_int);
            EXPECT_EQ(answer.value.integer, step.expected);
        }
    }
    t_message answer{};
    // An id the module does not know makes the call return 1 instead of 0.
    EXPECT_EQ(out->get_parameter(out, 3, &answer), 1);
    EXPECT_EQ(answer.value.integer, 0);
    module_free_tree(out);
}

TEST_F(AudioIoTest, OutputSwitchSurvivesPatchText)
{
    t_module* out = create_stereo_audio_out("44100 1024 out");
    std::ostringstream saved;
    out->save(out, saved, "");
    EXPECT_EQ(saved.str(), " on 1\n");
    // The text was saved while the switch was on. Turning it off first means that the final 1 can
    // come from the load alone and not from the default state.
    t_message off = message_of(message_int, 1, 0.0f, 0);
    out->set_parameter(out, &off);
    // Saving writes no closing brace, so the test adds the one that ends the block for load.
    std::istringstream text(saved.str() + "}");
    out->load(out, text);
    t_message answer{};
    out->get_parameter(out, 1, &answer);
    EXPECT_EQ(answer.value.integer, 1);
    module_free_tree(out);
}

TEST_F(AudioIoTest, OutputStageSaturatesSampleBySample)
{
    float source = 0.01f;
    build(
        [&source](TestSynth& graph)
        {
            probe(graph.addModule("src", create_probe, true, nullptr))->offset = source;
            graph.addModule("out", create_stereo_audio_out, true, nullptr);
            graph.connect("src", 1, "out", 1, false);
            graph.connect("src", 1, "out", 2, false);
            return true;
        });
    process(1);
    t_module* out = byId(601);
    float* pair[] = {left.data(), right.data()};
    // Attaching the buffers again puts the write position back at their start, past which the run
    // before has moved. Each tick then writes one sample per side and advances, so 200 ticks fill
    // samples 0 to 199.
    out->set_capability(out, audio_out, pair);
    for (int k = 0; k < 200; ++k)
        out->tick(out);
    // A small steady signal settles at 1.25 b0 / (1 + 0.625 a1) of itself, the output fed back.
    EXPECT_NEAR(left[199], 0.33525097f * 0.01f, 1e-7f);
    EXPECT_FLOAT_EQ(left[199], right[199]);
    EXPECT_FLOAT_EQ(left[200], -1.0f);

    probe(byId(600))->offset = 1e6f;
    process(1);
    out->set_capability(out, audio_out, pair);
    for (int k = 0; k < 50; ++k)
        out->tick(out);
    // The bound is 0.625 times half of pi, about 0.98175, the height that an arctangent scaled by
    // 0.625 approaches. Even an input of a million must settle between 0.98 and that.
    EXPECT_LE(left[49], 0.625f * 1.5707964f);
    EXPECT_GT(left[49], 0.98f);

    probe(byId(600))->offset = 1e-12f;
    process(1);
    out->set_capability(out, audio_out, pair);
    for (int k = 0; k < 400; ++k)
        out->tick(out);
    // By the small-signal ratio above, the output would settle near 3.4e-13, which a float can
    // hold. An exact zero shows that values this small are cut off rather than kept circulating in
    // the feedback.
    EXPECT_EQ(left[399], 0.0f);
}

TEST_F(AudioIoTest, SendCopiesIntoItsTargetsFromTheirStartEveryCall)
{
    build(
        [](TestSynth& graph)
        {
            probe(graph.addModule("src", create_probe, true, nullptr))->offset = 0.5f;
            graph.addModule("send", create_audio_send, true, nullptr);
            graph.connect("src", 1, "send", 1, false);
            return true;
        });
    t_module* send = byId(601);
    EXPECT_STREQ(send->type_name, "audio_send");
    EXPECT_EQ(send->get_capability(send, audio_out), 0);
    process(64); // the synth never attaches a send's targets
    EXPECT_FLOAT_EQ(left[0], -1.0f);

    float* pair[] = {left.data(), right.data()};
    EXPECT_EQ(send->set_capability(send, audio_send, pair), 1);
    // Both calls write from the start of the targets, so sample 32 stays at -1; a send that
    // advanced like the stereo output would have put 0.5 there. The one input goes to both
    // targets.
    send->process(send, 32);
    send->process(send, 16);
    EXPECT_FLOAT_EQ(left[31], 0.5f);
    EXPECT_FLOAT_EQ(right[0], 0.5f);
    EXPECT_FLOAT_EQ(left[32], -1.0f);

    t_message off = message_of(message_float, 1, 0.9f);
    send->set_parameter(send, &off);
    std::fill(left.begin(), left.end(), -1.0f);
    send->process(send, 32);
    // A switched-off send leaves its targets as they are, whereas the stereo output writes
    // silence.
    EXPECT_FLOAT_EQ(left[0], -1.0f);
}

// A name that lost its value ends the block at its "}", which is taken, and what follows the block stays for
// the next reader. Before, the "}" was read as the value and the load went on into the next block.
TEST_F(AudioIoTest, SendLoadStopsAtTheBlockEndAfterANameWithoutValue)
{
    t_module* send = create_audio_send("44100 1024 send");
    std::istringstream text(" on 4 on }\nnext 9");
    send->load(send, text);
    std::string rest;
    text >> rest;
    EXPECT_EQ(rest, "next");
    t_message answer{};
    EXPECT_EQ(send->get_parameter(send, 2, &answer), 0);
    EXPECT_EQ(answer.value.integer, 4);
    module_free_tree(send);
}

TEST_F(AudioIoTest, SendKeepsItsLoadedSwitchValue)
{
    t_module* send = create_audio_send("44100 1024 send");
    // An unknown name is skipped together with its value, so the switch after it is still read.
    std::istringstream text(" bogus 3 on 7 }");
    send->load(send, text);
    std::ostringstream saved;
    send->save(send, saved, "  ");
    EXPECT_EQ(saved.str(), "   on     7\n");
    t_message answer{};
    EXPECT_EQ(send->get_parameter(send, 2, &answer), 0);
    EXPECT_EQ(answer.value.integer, 7);
    // Loading keeps the number as written, but a message is limited to 0 or 1, so 5 is read back
    // as 1.
    t_message five = message_of(message_int, 1, 0.0f, 5);
    send->set_parameter(send, &five);
    send->get_parameter(send, 1, &answer);
    EXPECT_EQ(answer.value.integer, 1);
    module_free_tree(send);
}

TEST_F(AudioIoTest, PassthroughCopiesEachInputToItsOutput)
{
    // The number after rate and block size is the count of input and output pairs. Zero is
    // allowed, and processing such a record must work without any buffers.
    t_module* empty = create_passthrough("44100 1024 0 none");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->input_count, 0);
    EXPECT_EQ(empty->output_count, 0);
    empty->process(empty, 64);
    module_free_tree(empty);

    build(
        [](TestSynth& graph)
        {
            probe(graph.addModule("a", create_probe, true, nullptr))->offset = 1.0f;
            probe(graph.addModule("b", create_probe, true, nullptr))->offset = 2.0f;
            graph.addModule("pass", create_passthrough, true, "2");
            graph.addModule("x", create_probe, true, nullptr);
            graph.addModule("y", create_probe, true, nullptr);
            graph.connect("a", 1, "pass", 1, false);
            graph.connect("b", 1, "pass", 2, false);
            graph.connect("pass", 1, "x", 1, false);
            graph.connect("pass", 2, "y", 1, false);
            return true;
        });
    process(32);
    EXPECT_FLOAT_EQ(inputOf(603)[31], 1.0f);
    EXPECT_FLOAT_EQ(inputOf(604)[31], 2.0f);
}

TEST(AudioIoCreators, LinesWithoutRateAndBlockSizeMakeNothing)
{
    for (ModuleCreator creator : {create_audio_in, create_stereo_audio_in, create_stereo_audio_out,
                                  create_audio_send, create_passthrough})
    {
        EXPECT_EQ(creator(nullptr), nullptr);
        EXPECT_EQ(creator("44100"), nullptr);
    }
    // A rate of 0 would give the output stage no filter.
    for (ModuleCreator creator :
         {create_audio_in, create_stereo_audio_in, create_stereo_audio_out, create_audio_send})
        EXPECT_EQ(creator("0 1024 zero"), nullptr);
    // The name may be left out once rate and block size are given; the record then has an empty
    // name, not a null one.
    t_module* record = create_stereo_audio_in("44100 1024");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "");
    module_free_tree(record);
}

} // namespace
