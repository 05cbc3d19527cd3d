/*
 * Drives a whole synth through its public calls and checks what reaches the modules, the interface
 * sink and the MIDI router. The fixture builds a graph of probes from a lambda, posts messages and
 * controller events, runs blocks, and reads the journal to see the order of the work. A graph has
 * to be built before modules are looked up or blocks run, and the numbers tests use as module ids
 * follow insertion order from 600, with 1 for the root. Further tests measure allocations and
 * locks during a block, and one checks the shared random generator.
 */
#include "modular/graph/synth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "modular/dsp/shared_random.h"
#include "modular/graph/controller_map.h"
#include "modular/graph/sync_input_port.h"
#include "modular/graph/synth_queue.h"
#include "modular/midi/midi_router.h"
#include "modular/records/parameter_list.h"
#include "modular/records/report_writer.h"
#include "params/enum_parameter.h"
#include "realtime_probe.h"
#include "synth_fixtures.h"

namespace
{

// Keeps copies of the messages meant for the interface. Tests that count allocations reserve room
// here first, because push_back could otherwise allocate inside the measured block.
class SynthRecordingSink : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override { messages.push_back(message); }
    std::vector<t_message> messages;
};

// Logs the block hooks around the graph's own work.
class LoggingSynth : public TestSynth
{
public:
    using TestSynth::TestSynth;

    // Logs before handing on, so the "begin" entry precedes whatever the base class does at block
    // start. processControllers works the same way, while endProcess and beginChunk only log and
    // do not call the base.
    void beginProcess(MidiRouter* router, float** outputs, int frames) override
    {
        ProbeJournal::log("begin " + std::to_string(frames));
        TestSynth::beginProcess(router, outputs, frames);
    }
    void endProcess(MidiRouter*, float**, int frames) override
    {
        ProbeJournal::log("end " + std::to_string(frames));
    }
    void beginChunk(MidiRouter*, float**, int length) override
    {
        ProbeJournal::log("chunk " + std::to_string(length));
    }
    void processControllers(MidiRouter* router) override
    {
        ProbeJournal::log("controllers");
        TestSynth::processControllers(router);
    }
};

// A parameter whose display text never changes.
class FlatParameter final : public Parameter
{
public:
    int getId() const override { return 4; }
    const char* getName() const override { return "flat"; }
    void setMidiValue(int) override {}
    int getMidiValue() const override { return 0; }
    void setValue(float) override {}
    float getValue() const override { return 0.0f; }
    void setMidiValueFloat(float) override {}
    float getMidiValueFloat() const override { return 0.0f; }
    std::string getDisplayText() const override { return "same"; }
    Parameter* clone() const override { return new FlatParameter(*this); }
    Parameter* clone(int, const char*) const override { return clone(); }
    // Pairs with the new in clone(), so it may be called only on clones, never on a static
    // instance such as the one in the label test.
    void destroyClone() override { delete this; }
};

// ProbeTest is a base so that the journal exists before the members below and outlives the
// destructor body, in which modules are destroyed.
class SynthTest : public ::testing::Test, public ProbeTest
{
protected:
    SynthTest() : router(midi_router_create()), outputs{left.data(), right.data()} {}
    ~SynthTest() override
    {
        // The modules go before the synth, and the router goes last because the synth was
        // initialised with it. A test that builds nothing leaves synth null.
        if (synth != nullptr)
            synth->destroyModules();
        delete synth;
        midi_router_free(router);
    }

    // A failed assertion here leaves only build(), not the calling test. The synth is assigned
    // before initialisation, so the destructor frees it even then.
    void build(TestSynth::Description description, CSyncInputPort* port = nullptr)
    {
        synth = new LoggingSynth(std::move(description));
        ASSERT_TRUE(synth->initialize(nullptr, nullptr, &sink, &queue, 44100, router, port, 32, 1));
    }

    // Probes "a" (600) and "b" (601), each configured by the caller.
    void buildTwo(const std::function<void(t_probe*, t_probe*)>& configure = {})
    {
        // The callback is captured by copy because the synth keeps this lambda and runs it again
        // on a rebuild, long after buildTwo has returned. It runs while the graph is described, so
        // the probes have their capabilities set before initialisation is over.
        build(
            [configure](TestSynth& graph)
            {
                t_module* a = graph.addModule("a", create_probe, true, nullptr);
                t_module* b = graph.addModule("b", create_probe, true, nullptr);
                if (configure)
                    configure(probe(a), probe(b));
                return true;
            });
    }

    // Clears only the call log, so calls made while building vanish, while messages, sources and
    // event offsets add up over several blocks.
    int process(int frames, AudioInSource* input = nullptr)
    {
        journal.calls.clear();
        return synth->process(router, outputs, frames, input);
    }

    // The message only waits in the queue; it reaches a module during the next process().
    void push(int kind, int moduleId, int parameterId, float value)
    {
        t_message message{};
        message.kind = kind;
        message.module_id = moduleId;
        message.parameter_id = parameterId;
        message.value.real = value;
        ASSERT_TRUE(queue.push(message));
    }

    // Channel counts from 0 here, as in the low half of the status byte, while mappings count from
    // 1: channel 0 here matches a mapping on channel 1.
    void controller(int channel, int number, int value)
    {
        const MidiEvent event{0,
                              static_cast<uint8_t>(0xB0 | channel),
                              static_cast<uint8_t>(number),
                              static_cast<uint8_t>(value),
                              0,
                              0};
        midi_router_dispatch(router, &event, nullptr);
    }

    SynthRecordingSink sink;
    QelSimpleSynthQueue queue;
    MidiRouter* router;
    // Bounds the block size a test may use: process() hands out these buffers without checking the
    // frame count. The largest block here is 2500.
    std::vector<float> left = std::vector<float>(4096);
    std::vector<float> right = std::vector<float>(4096);
    // Declared after left and right, since members are initialised in declaration order and this
    // one takes their data pointers.
    float* outputs[2];
    LoggingSynth* synth = nullptr;
};

// 2500 frames split into 1024 + 1024 + 452. After each sub-block but the last, events that have
// passed are dropped and the others move back by 1024: 1500 becomes 476, and 2400 becomes 1376,
// then 352. A module can therefore see events that lie beyond its current sub-block, as the first
// call does with all three.
TEST_F(SynthTest, BlockOf2500FramesRunsSubBlocksOf1024_1024And452)
{
    build(
        [](TestSynth& graph)
        {
            probe(graph.addModule("keys", create_probe, true, nullptr))->midi_channel = 1;
            return true;
        });
    for (uint32_t offset : {0u, 1500u, 2400u})
        router->events.insert(offset, 0x90, 60, 100, 0, 0);

    EXPECT_EQ(process(2500), 1);

    EXPECT_EQ(callsStartingWith("process"),
              (std::vector<std::string>{"process keys 1024", "process keys 1024", "process keys 452"}));
    EXPECT_EQ(callsStartingWith("chunk"),
              (std::vector<std::string>{"chunk 1024", "chunk 1024", "chunk 452"}));
    // Each sub-block sees its events from frame 0; the last sub-block's events stay with the router.
    EXPECT_EQ(journal.event_offsets,
              (std::vector<std::vector<uint32_t>>{{0, 1500, 2400}, {476, 1376}, {352}}));
    ASSERT_EQ(router->events.count(), 1u);
    EXPECT_EQ(router->events.at(0).offset, 352u);
}

// Zero frames still run the block's bookkeeping in a fixed order: queued messages, audio output,
// audio input, MIDI input, then controllers. No chunk or process entry may appear, so a host can
// send parameter changes without rendering.
TEST_F(SynthTest, EmptyBlockDeliversAndHandsOutButProcessesNothing)
{
    buildTwo(
        [](t_probe* a, t_probe* b)
        {
            a->takes_audio_out = true;
            b->takes_audio_in = true;
            b->midi_channel = 1;
        });
    push(message_float, 600, 1, 0.25f);
    FloatBufferAudioInSource source;

    process(0, &source);

    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"begin 0", "message a", "capability a 3", "capability b 2",
                                        "capability b 0", "controllers", "end 0"}));
    EXPECT_FLOAT_EQ(probe(synth->findModuleById(600))->offset, 0.25f);
}

// B runs before A although A feeds B, because the order of adding decides, not the connections.
// The holder has a child, so the child runs in its place.
TEST_F(SynthTest, ProcessesInInsertionOrderAndSkipsRecordsWithChildren)
{
    build(
        [](TestSynth& graph)
        {
            t_module* b = graph.addModule("B", create_probe, true, nullptr);
            t_module* a = graph.addModule("A", create_probe, true, nullptr);
            graph.connect("A", 1, "B", 1, false);
            t_module* holder = graph.addModule("holder", create_probe, true, nullptr);
            // Called directly, so the rate, block size and name that create_probe parses are
            // written out by hand.
            module_append_child(holder, create_probe("44100 1024 inner"));
            return a != nullptr && b != nullptr;
        });

    process(8);

    EXPECT_EQ(callsStartingWith("process"),
              (std::vector<std::string>{"process B 8", "process A 8", "process inner 8"}));
}

// With three voices the prototype is 600 and its copies are 601 and 602. A message to 600 goes to
// 602, 601 and 600 in that order. The empty message and the one for the unknown id 5000 leave no
// trace.
TEST_F(SynthTest, MessagesReachVoicesBeforeTheirPrototype)
{
    build(
        [](TestSynth& graph)
        {
            graph.setPolyphony(3);
            graph.addPolyModule("osc", create_probe, true, nullptr);
            return true;
        });
    push(message_float, 600, 1, 0.5f);
    push(message_empty, 600, 1, 0.0f);
    push(message_float, 5000, 1, 0.0f);

    process(1);
    synth->setFloatParameter(601, 1, 0.75f);
    // The top bit makes the id negative as an int; the synth must strip it and reach voice 602.
    synth->setFloatParameter(static_cast<int>(0x80000000u | 602u), 1, 0.125f);

    // A voice's own id reaches that voice alone; an id with its top bit set means the id without it.
    EXPECT_EQ(callsStartingWith("message"),
              (std::vector<std::string>{"message osc_3", "message osc_2", "message osc", "message osc_2",
                                        "message osc_3"}));
    EXPECT_FLOAT_EQ(probe(synth->findModuleById(601))->offset, 0.75f);
    EXPECT_FLOAT_EQ(probe(synth->findModuleById(602))->offset, 0.125f);
    EXPECT_FLOAT_EQ(probe(synth->findModuleById(600))->offset, 0.5f);
}

TEST_F(SynthTest, DirectSettersSendTheirKinds)
{
    buildTwo();
    synth->setIntParameter(600, 5, 42);
    synth->setDirectParameter(600, 6, 3.5f);
    synth->setStringParameter(600, 7, "hello");

    ASSERT_EQ(journal.messages.size(), 3u);
    EXPECT_EQ(journal.messages[0].kind, message_int);
    EXPECT_EQ(journal.messages[0].value.integer, 42);
    EXPECT_EQ(journal.messages[1].kind, message_direct_value);
    EXPECT_FLOAT_EQ(journal.messages[1].value.real, 3.5f);
    const t_message& text = journal.messages[2];
    EXPECT_EQ(text.kind, message_text_object);
    EXPECT_EQ(text.parameter_id, 7);
    EXPECT_EQ(text.module_id, 600);
    // Read after the setter has returned, so the text must outlive the call; the recorded message
    // holds just a pointer to it.
    EXPECT_EQ(*text.value.text_object, "hello");
    EXPECT_EQ(text.extra.bits, 0);
}

// The integer 7 is converted to 7.0. A text answer, an unknown parameter and an unknown module all
// give 0, so a caller cannot tell these from a real zero.
TEST_F(SynthTest, ParameterValueAnswersFloatsAndIntegersOnly)
{
    buildTwo([](t_probe* a, t_probe*) { a->offset = 0.5f; });
    EXPECT_FLOAT_EQ(synth->getParameterValue(600, 1), 0.5f);
    EXPECT_FLOAT_EQ(synth->getParameterValue(600, 2), 7.0f);
    EXPECT_FLOAT_EQ(synth->getParameterValue(600, 3), 0.0f);
    EXPECT_FLOAT_EQ(synth->getParameterValue(600, 9), 0.0f);
    EXPECT_FLOAT_EQ(synth->getParameterValue(4000, 1), 0.0f);
}

TEST_F(SynthTest, StateOperationsFindModulesById)
{
    buildTwo();
    std::stringstream text;
    EXPECT_EQ(synth->loadModuleState(4000, text, false), -1);
    EXPECT_EQ(synth->saveModuleState(4000, text), -1);
    EXPECT_EQ(synth->loadModulePreset(4000, text, 0), -1);
    EXPECT_EQ(synth->saveModulePreset(4000, text, 0), -1);

    // Id 1 is the root, and saving it also writes the modules below it, hence the block for "b".
    EXPECT_EQ(synth->saveModuleState(1, text), 0);
    EXPECT_NE(text.str().find("main_synth MainSynth version 1"), std::string::npos);
    EXPECT_NE(text.str().find("probe b version 1"), std::string::npos);
}

TEST_F(SynthTest, LoadingTheRootWithResetAllResetsEveryModule)
{
    buildTwo();
    std::istringstream empty;
    journal.calls.clear();
    // Resetting all works only through the root: for module 600 the flag is accepted but nothing
    // is reset, not even that module.
    EXPECT_EQ(synth->loadModuleState(600, empty, true), 0);
    EXPECT_TRUE(callsStartingWith("reset").empty());

    std::istringstream again;
    synth->loadModuleState(1, again, true);
    EXPECT_EQ(callsStartingWith("reset"), (std::vector<std::string>{"reset a", "reset b"}));
}

// Loading an empty block at build time gives modules a defined start. "own" takes part although
// its skip flag is set, so the flag must be lifted for the load and restored after it; a module
// not exported is passed over.
TEST_F(SynthTest, BuildLetsEveryExportedModuleLoadAnEmptyBlock)
{
    build(
        [](TestSynth& graph)
        {
            graph.addModule("own", create_probe, false, nullptr);
            graph.addModule("shared", create_probe, true, nullptr);
            module_set_exported(graph.addModule("hidden", create_probe, true, nullptr), 0);
            return true;
        });
    EXPECT_EQ(callsStartingWith("load"), (std::vector<std::string>{"load own", "load shared"}));
    // The skip flags are back once the empty state is loaded.
    EXPECT_EQ(synth->findModuleById(600)->skip_own_state, 1);
}

// The first controller event only creates the mapping, so its value 100 moves nothing. The next
// one, 64, reaches the module as a float, unscaled, and the sink as an integer. A sink count of
// one also proves that the learning block reported nothing.
TEST_F(SynthTest, LearntControllerMovesItsParameterAndIsReported)
{
    buildTwo();
    synth->beginMidiLearn(router);
    synth->setMidiLearnTarget(600, 1);
    controller(0, 7, 100);
    process(16);
    EXPECT_TRUE(journal.messages.empty());
    EXPECT_TRUE(synth->hasMidiLearnMapping());

    // Empties the router, so the next block sees the new controller event and not the earlier one
    // again.
    midi_router_reset(router);
    controller(0, 7, 64);
    process(16);
    ASSERT_EQ(journal.messages.size(), 1u);
    EXPECT_EQ(journal.messages[0].kind, message_float);
    EXPECT_FLOAT_EQ(journal.messages[0].value.real, 64.0f);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].kind, message_int);
    EXPECT_EQ(sink.messages[0].value.integer, 64);

    // Switching mappings off keeps the mapping but stops its effect: the message count stays at
    // one.
    synth->setMappingsEnabled(false);
    midi_router_reset(router);
    controller(0, 7, 10);
    process(16);
    EXPECT_EQ(journal.messages.size(), 1u);
}

TEST_F(SynthTest, LearnCompletingInsideABlockAllocatesNothing)
{
    buildTwo();
    synth->beginMidiLearn(router);
    synth->setMidiLearnTarget(600, 1);
    controller(0, 7, 100);
    // Muting keeps the probes from allocating, so what is counted comes from the synth. The event
    // is dispatched before the measurement starts for the same reason.
    journal.muted = true;
    sink.messages.reserve(16);

    RealtimeProbe realtime;
    realtime.start();
    process(16);
    // Stopped before the expectations, whose own work is not part of the audio path.
    realtime.stop();
    EXPECT_TRUE(synth->hasMidiLearnMapping());
    EXPECT_EQ(realtime.allocations(), 0u);
    EXPECT_EQ(realtime.locks(), 0u);
}

TEST_F(SynthTest, UnlearnRemovesTheTargetsMappings)
{
    buildTwo();
    synth->addMidiMapping(router, {"a"}, 1, 7, 1, 0.0f, 1.0f);
    synth->setMidiLearnTarget(600, 1);
    ASSERT_TRUE(synth->hasMidiLearnMapping());
    // The learn target set above selects what is removed; the mapping is checked only after a
    // block has run.
    synth->beginMidiUnlearn(router);
    process(1);
    EXPECT_FALSE(synth->hasMidiLearnMapping());
}

// Each mapping holds one reference on its router channel, stored from 0, so channel 3 counts in
// references[2]. Removing it must release the reference and reading the saved text must take it
// again, or the count would drift.
TEST_F(SynthTest, MappingsHoldTheirRouterChannels)
{
    buildTwo();
    synth->addMidiMapping(router, {"b"}, 1, 7, 3, 0.0f, 1.0f);
    EXPECT_EQ(router->references[2], 1u);
    std::stringstream text;
    // Written while the mapping exists, so that the text can restore it after the removal.
    synth->writeMidiMappings(text);
    // The channel comes before the controller number here, the reverse of addMidiMapping.
    synth->removeMidiMapping(router, {"b"}, 1, 3, 7);
    EXPECT_EQ(router->references[2], 0u);
    // A mapping that cannot be made holds nothing.
    synth->addMidiMapping(router, {"b"}, 1, 7, 40, 0.0f, 1.0f);
    synth->addMidiMapping(router, {"nobody"}, 1, 7, 3, 0.0f, 1.0f);
    EXPECT_EQ(router->references[2], 0u);

    EXPECT_TRUE(synth->readMidiMappings(router, text));
    EXPECT_EQ(router->references[2], 1u);
    ControllerMappingList list;
    synth->collectMidiMappings(list);
    ASSERT_EQ(list.type_names.size(), 1u);
    EXPECT_EQ(list.parameter_ids[0], 1);
}

TEST_F(SynthTest, AudioInputIsHandedForOneBlockOnly)
{
    buildTwo([](t_probe*, t_probe* b) { b->takes_audio_in = true; });
    FloatBufferAudioInSource source;
    process(4, &source);
    process(4);
    // A source lives only for its call: without one the input is told it has none.
    EXPECT_EQ(journal.sources, (std::vector<AudioInSource*>{&source, nullptr}));
}

TEST_F(SynthTest, SyncInputReachesTheModulesThatTakeIt)
{
    CSyncInputPort port;
    CSyncInputPort other;
    build(
        [](TestSynth& graph)
        {
            probe(graph.addModule("clock", create_probe, true, nullptr))->takes_host_sync = true;
            graph.addModule("plain", create_probe, true, nullptr);
            return true;
        },
        &port);
    // Only modules that answer host_sync get the port, and a later setSyncInput replaces it
    // without a rebuild.
    EXPECT_EQ(probe(synth->findModuleById(600))->sync, &port);
    EXPECT_EQ(probe(synth->findModuleById(601))->sync, nullptr);
    synth->setSyncInput(&other);
    EXPECT_EQ(probe(synth->findModuleById(600))->sync, &other);
}

TEST_F(SynthTest, MidiInputNamesAreCutTo63Characters)
{
    const std::string longName(100, 'k');
    build(
        [&longName](TestSynth& graph)
        {
            t_module* keys = graph.addModule("keys", create_probe, true, nullptr);
            probe(keys)->midi_channel = 2;
            module_set_name(keys, longName.c_str());
            return true;
        });
    ASSERT_EQ(synth->countMidiInputs(), 1);
    // The eight spare bytes filled with '#' reveal a write past the promised size: 63 characters
    // and a terminator must fit before them.
    char name[synth_name_buffer_size + 8];
    memset(name, '#', sizeof name);
    int channel = -1;
    ASSERT_TRUE(synth->nextMidiInput(name, &channel));
    EXPECT_EQ(std::string(name), longName.substr(0, 63));
    EXPECT_EQ(name[synth_name_buffer_size], '#');
    EXPECT_EQ(channel, 0);
    // After the last input the walk answers false once and then starts again, so the next call
    // finds the first input.
    EXPECT_FALSE(synth->nextMidiInput(name, &channel));
    EXPECT_TRUE(synth->nextMidiInput(name, &channel));
    // Acquired at initialisation for channel slot 2 - 1.
    EXPECT_EQ(router->references[1], 1u);
}

TEST_F(SynthTest, ValueLabelsComeFromChoicesOrFromDistinctTexts)
{
    // Static because the modules keep pointers to the parameters and are destroyed in the
    // fixture's destructor, after the locals of this test are gone.
    static EnumParameter wave;
    wave.initWithLabels(1, 0, "wave", "sine", "saw", "square", nullptr);
    static FlatParameter flat;
    build(
        [](TestSynth& graph)
        {
            t_module* record = graph.addModule("osc", create_probe, true, nullptr);
            module_add_parameter(record, &wave, 0);
            module_add_parameter(record, &flat, 0);
            return true;
        });
    // The stale entry shows that the list is replaced, not extended. A parameter with choices
    // gives its labels; the flat one gives its single distinct text, once; an unknown id leaves
    // the list empty.
    std::vector<std::string> labels{"stale"};
    synth->getParameterValueLabels(600, 1, labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"sine", "saw", "square"}));
    synth->getParameterValueLabels(600, 4, labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"same"}));
    synth->getParameterValueLabels(600, 9, labels);
    EXPECT_TRUE(labels.empty());
}

TEST_F(SynthTest, FindsAndListsModulesByName)
{
    buildTwo();
    EXPECT_EQ(synth->findModuleByName("MainSynth"), synth->getRootModule());
    EXPECT_EQ(synth->findModuleByName("b"), synth->findModuleById(601));
    EXPECT_EQ(synth->findModuleByName("nobody"), nullptr);
    // A module's path starts with the root's name, while listModules below leaves the root out.
    EXPECT_EQ(synth->getModulePath(synth->findModuleById(601)), (std::vector<std::string>{"MainSynth", "b"}));
    std::vector<std::string> types;
    std::vector<std::vector<std::string>> paths;
    synth->listModules(types, paths);
    EXPECT_EQ(types, (std::vector<std::string>{"probe", "probe"}));
    EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
}

// A description that returns false undoes the build, so even the root cannot be found. Processing
// is still allowed: it answers 1 and runs no module.
TEST_F(SynthTest, FailedBuildLeavesAnUninitialisedSynth)
{
    synth = new LoggingSynth(
        [](TestSynth& graph)
        {
            graph.addModule("orphan", create_probe, true, nullptr);
            return false;
        });
    EXPECT_FALSE(synth->initialize(nullptr, nullptr, &sink, &queue, 44100, router, nullptr, 32, 1));
    EXPECT_EQ(synth->findModuleById(1), nullptr);
    EXPECT_EQ(process(2048), 1);
    EXPECT_TRUE(callsStartingWith("process").empty());
    EXPECT_FALSE(synth->initialize(nullptr, nullptr, &sink, &queue, 0, router, nullptr, 32, 1));
}

// Destroying the modules empties the id table, and the second build runs the same description. Ids
// start again at 600, so "b" is 601 as before.
TEST_F(SynthTest, CanBeBuiltAgainAfterDestroyingItsModules)
{
    buildTwo();
    synth->destroyModules();
    EXPECT_EQ(synth->getRootModule(), nullptr);
    EXPECT_EQ(synth->findModuleById(600), nullptr);
    ASSERT_TRUE(synth->initialize(nullptr, nullptr, &sink, &queue, 48000, router, nullptr, 32, 1));
    EXPECT_EQ(synth->findModuleById(601)->name, std::string("b"));
    EXPECT_EQ(synth->getSampleRate(), 48000);
}

TEST_F(SynthTest, AudioPathAllocatesNothing)
{
    build(
        [](TestSynth& graph)
        {
            probe(graph.addModule("keys", create_probe, true, nullptr))->midi_channel = 1;
            // The last module added is still "keys", which thus takes both MIDI and audio input.
            probe(graph.getLastModule())->takes_audio_in = true;
            graph.setPolyphony(4);
            graph.beginPolyTimeSaver();
            graph.addPolyModule("osc", create_probe, true, nullptr);
            graph.endPolyTimeSaver();
            return true;
        });
    synth->addMidiMapping(router, {"osc"}, 1, 7, 1, 0.0f, 1.0f);
    // As long as the block, because the source is given only a pointer to these samples.
    std::vector<float> input(2500, 0.5f);
    FloatBufferAudioInSource source;
    source.setChannel(0, input.data());
    // k % 5 runs through 0 to 4, so ids 600 to 604 get four messages each.
    for (int k = 0; k < 20; ++k)
        push(message_float, 600 + k % 5, 1, 0.5f);
    router->events.insert(100, 0x90, 60, 100, 0, 0);
    controller(0, 7, 90);
    journal.muted = true;
    sink.messages.reserve(100);

    RealtimeProbe realtime;
    realtime.start();
    synth->process(router, outputs, 2500, &source);
    synth->setFloatParameter(602, 1, 0.25f);
    synth->setStringParameter(602, 3, "short text");
    realtime.stop();
    EXPECT_EQ(realtime.allocations(), 0u);
    EXPECT_EQ(realtime.locks(), 0u);
    // Queued messages set 601 to 0.5, but controllers are handled after them, so the mapped value
    // 90 is what remains.
    EXPECT_FLOAT_EQ(probe(synth->findModuleById(601))->offset, 90.0f);
}

// Seeding again must restart the sequence from its first value, and results stay between 0 and
// shared_random_max inclusive.
TEST(SharedRandomTest, SameSeedGivesTheSameFifteenBitSequence)
{
    shared_random_seed(12345);
    std::vector<int> first;
    for (int k = 0; k < 1000; ++k)
        first.push_back(shared_random_next());
    shared_random_seed(12345);
    for (int k = 0; k < 1000; ++k)
    {
        const int value = shared_random_next();
        ASSERT_EQ(value, first[static_cast<size_t>(k)]);
        ASSERT_GE(value, 0);
        ASSERT_LE(value, shared_random_max);
    }
}

} // namespace
