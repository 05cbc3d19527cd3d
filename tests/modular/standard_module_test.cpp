/*
 * Tests StandardModule, the C++ base class behind a module record, through a RunLogger that copies
 * its input and logs each run and notice. One group of tests feeds samples through a three-record
 * graph and checks how a block is cut into runs where the split input crosses one half. Others
 * cover ports, parameter registration, ramp resets and state versions, and an object with no
 * record attached. The last group gives the record a sink that stores messages and checks which
 * reports go out and how a deferred call comes back to the object.
 */
#include "modular/records/class_module_bridge.h"
#include "modular/records/connection.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modular/records/signal_pool.h"
#include "modular/records/standard_module.h"
#include "params/constant_power_mix_parameter.h"
#include "params/parameter_template.h"
#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using StandardModuleKnob = Parameter_T<LinearDriver, ParameterFloatValue>;

// One call the module received: how many frames, at which frame of the block it began, and whether
// it came through the idle slot.
struct ProcessCall
{
    int frames;
    int offset;
    bool idle;
    bool operator==(const ProcessCall& other) const
    {
        return frames == other.frames && offset == other.offset && idle == other.idle;
    }
};

// Lets a failed comparison print readable runs: two idle frames starting at frame 1 appear as
// "idle 2@1".
std::ostream& operator<<(std::ostream& out, const ProcessCall& run)
{
    return out << (run.idle ? "idle " : "") << run.frames << "@" << run.offset;
}

// Copies input 1 to output 1 through the offset buffers and logs every run it is given.
class RunLogger : public StandardModule
{
public:
    static constexpr const char* typeName = "test_run_logger";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 1;

    std::vector<ProcessCall> runs;
    std::vector<std::pair<int, int>> notices;
    SmoothParameter_T<LinearDriver> level;
    // Shares id 1 and the name with level on purpose, so that registering both exercises the
    // replacement of a parameter.
    SmoothParameter_T<LinearDriver> levelAgain;
    ConstantPowerMixParameter mix;
    StandardModuleKnob plain;

    // Sets the parameters up but registers none, so each test decides which ones the record knows
    // and in what order. The ids are 1 for both levels, 2 for mix and 3 for plain.
    void init(std::istream&) override
    {
        level.init(1, 0.0f, 1.0f, 0.5f, 64, "level", 1);
        levelAgain.init(1, 0.0f, 1.0f, 0.25f, 64, "level", 1);
        mix.init(2, 0.5f, 1.0f, 64, "mix");
        plain.init(3, 0.0f, 10.0f, 1.0f, "plain", 1);
    }
    void process(int frames) override { copyRun(frames, false); }
    void processIdle(int frames) override { copyRun(frames, true); }
    void parameterChanged(int id, int reason) override { notices.emplace_back(id, reason); }

private:
    // The buffers from getInputBuffer and getOutputBuffer already start at the current run, so the
    // loop counts from zero and must not add blockOffset again. The offset is stored only for the
    // tests to compare.
    void copyRun(int frames, bool idle)
    {
        runs.push_back({frames, blockOffset, idle});
        const float* in = getInputBuffer(1);
        float* out = getOutputBuffer(1);
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
    }
};

// Keeps every message written to it.
class RecordingSink : public QelGuiQueueWriter
{
public:
    std::vector<t_message> messages;
    void write(const t_message& message) override { messages.push_back(message); }
};

// A source leaf feeding input 1 of a RunLogger and a reader on its output, all under one root.
class StandardModuleGraph : public ::testing::Test
{
protected:
    // The records are appended to the root and connected before the buffer tables are built, as
    // the tables have to reflect those connections. The C++ object is then fetched from the
    // record; it belongs to the record and is not deleted separately.
    void SetUp() override
    {
        root = new_container_module("0 0 root");
        pool = signal_pool_new(1024);
        source = make_test_record(&log, "src", 0, 2);
        module = create_class_module<RunLogger>("44100 1024 logger");
        reader = make_test_record(&log, "reader", 1, 0);
        module_append_child(root, source);
        module_append_child(root, module);
        module_append_child(root, reader);
        module_connect(source, 1, module, 1);
        module_connect(module, 1, reader, 1);
        module_tree_build_buffer_tables(pool, root);
        object = class_module_object<RunLogger>(module);
        module->sink = &sink;
    }
    void TearDown() override
    {
        // Freeing the root takes the three appended records with it. The pool goes last, since the
        // records use its buffers until then.
        module_free_tree(root);
        signal_pool_free(pool);
    }

    // Writes straight into the source's output buffer, which input 1 of the module reads, so the
    // source never has to run. The samples must fit in that buffer; the longest block used here is
    // 1024.
    void feed(const std::vector<float>& samples)
    {
        float* out = module_get_output_buffer(source, 1);
        for (size_t i = 0; i < samples.size(); ++i)
            out[i] = samples[i];
    }

    // Runs one block through the record's process slot and returns a copy of the runs it was cut
    // into. The runs of earlier blocks are cleared first, but splitInput stays at 1 afterwards.
    std::vector<ProcessCall> processWithSplit(const std::vector<float>& samples)
    {
        feed(samples);
        object->splitInput = 1;
        object->runs.clear();
        module->process(module, static_cast<int>(samples.size()));
        return object->runs;
    }

    t_test_log log;
    RecordingSink sink;
    t_module* root = nullptr;
    SignalBufferPool* pool = nullptr;
    t_module* source = nullptr;
    t_module* module = nullptr;
    t_module* reader = nullptr;
    RunLogger* object = nullptr;
};

struct SplitCase
{
    const char* what;
    std::vector<float> samples;
    std::vector<ProcessCall> runs;
};

TEST_F(StandardModuleGraph, SplitInputCutsBlocksIntoRunsAtCrossingsOfOneHalf)
{
    // A cut falls on each frame whose side of 0.5 differs from the frame before. For 0, 0, 1, 1, 0
    // the side changes at frames 2 and 4, giving runs of 2, 2 and 1 frames at offsets 0, 2 and 4.
    const std::vector<SplitCase> cases = {
        {"never crosses", {0.1f, 0.2f, 0.3f, 0.4f, 0.0f}, {{5, 0, false}}},
        {"low, high, low", {0, 0, 1, 1, 0}, {{2, 0, false}, {2, 2, false}, {1, 4, false}}},
        {"0.5 counts as high", {0.4f, 0.5f, 0.6f}, {{1, 0, false}, {2, 1, false}}},
        {"high to just below", {0.5f, 0.49f}, {{1, 0, false}, {1, 1, false}}},
        {"first frame never cuts", {1, 1, 1}, {{3, 0, false}}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(processWithSplit(c.samples), c.runs) << c.what;
}

TEST_F(StandardModuleGraph, EachRunSeesBuffersFromItsFirstFrame)
{
    // The side changes at frames 2, 4 and 6, so the block is cut into runs of 2, 2, 2 and 1. If a
    // run got the buffers of the whole block, it would copy the first frames again and the reader
    // would see wrong samples.
    const std::vector<float> samples = {0, 0.25f, 1, 0.75f, 0.1f, 0.2f, 0.9f};
    processWithSplit(samples);
    const float* written = module_get_input_buffer(reader, 1);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(written[i], samples[i]) << "frame " << i;
    // After the block the offset stands just past the last run, 6 + 1 = 7; the next block has to
    // set it back to zero.
    EXPECT_EQ(object->blockOffset, 7);
}

TEST_F(StandardModuleGraph, BlockOffsetStartsAtZeroEveryBlock)
{
    processWithSplit({0, 1, 0});
    // The previous block ended low; this one starts high and is still not cut at its first frame.
    EXPECT_EQ(processWithSplit({1, 1}), (std::vector<ProcessCall>{{2, 0, false}}));
}

TEST_F(StandardModuleGraph, EmptyBlockWithSplitInputIsOneEmptyRun)
{
    // A block of zero frames still calls process once, with zero frames, instead of skipping the
    // module.
    EXPECT_EQ(processWithSplit({}), (std::vector<ProcessCall>{{0, 0, false}}));
}

TEST_F(StandardModuleGraph, MoreCrossingsThanTheRunListHoldsStillCutEveryOne)
{
    // Alternating 0 and 1 crosses at every frame but the first: 1023 cuts, hence 1024 runs of one
    // frame each.
    std::vector<float> samples(1024);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 2);
    const std::vector<ProcessCall> runs = processWithSplit(samples);
    // Asserted before the loop, because indexing the list would go out of bounds if fewer runs had
    // come back.
    ASSERT_EQ(runs.size(), 1024u);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(runs[i], (ProcessCall{1, i, false}));
    const float* written = module_get_input_buffer(reader, 1);
    EXPECT_EQ(written[1023], 1.0f);
}

TEST_F(StandardModuleGraph, IdleProcessingRunsThroughTheIdleSlotOnly)
{
    // The idle slot of the record is null until idle processing is enabled and null again once it
    // is disabled, so its presence tells a caller whether the module can idle.
    EXPECT_EQ(module->process_idle, nullptr);
    object->setIdleProcessing(true);
    ASSERT_NE(module->process_idle, nullptr);
    feed({0, 1, 1});
    object->splitInput = 1;
    module->process(module, 3);
    module->process_idle(module, 3);
    // Both slots cut the block in the same way, at frame 1 for the samples 0, 1, 1. Only the idle
    // flag differs between the two pairs of runs.
    EXPECT_EQ(object->runs,
              (std::vector<ProcessCall>{{1, 0, false}, {2, 1, false}, {1, 0, true}, {2, 1, true}}));
    object->setIdleProcessing(false);
    EXPECT_EQ(module->process_idle, nullptr);
}

TEST_F(StandardModuleGraph, PortsOutsideTheRecordAnswerNothing)
{
    // Ports are numbered from 1. With two inputs and one output, input 0, input 3 and output 2 lie
    // outside the record and give null or false. Input 2 does exist, but is reported as not
    // connected because no source was joined to it.
    EXPECT_EQ(object->getInputBuffer(0), nullptr);
    EXPECT_EQ(object->getInputBuffer(3), nullptr);
    EXPECT_EQ(object->getOutputBuffer(2), nullptr);
    EXPECT_EQ(object->getInputMidi(3), nullptr);
    EXPECT_FALSE(object->isOutputConnected(2));
    EXPECT_TRUE(object->isOutputConnected(1));
    EXPECT_TRUE(object->isInputConnected(1));
    EXPECT_FALSE(object->isInputConnected(2));
    object->markInputUsed(3);
}

TEST(StandardModuleRecord, MarkAllPortsUsedMarksEveryPort)
{
    t_module* module = create_class_module<RunLogger>("44100 1024 m");
    class_module_object<RunLogger>(module)->markAllPortsUsed();
    EXPECT_TRUE(module_input_port(module, 1)->used);
    EXPECT_TRUE(module_input_port(module, 2)->used);
    EXPECT_TRUE(module_output_port(module, 1)->used);
    module_free_tree(module);
}

TEST(StandardModuleRecord, RegisteringAnIdAgainReplacesTheParameterAndKeepsItsFlags)
{
    t_module* module = create_class_module<RunLogger>("44100 1024 m");
    RunLogger* object = class_module_object<RunLogger>(module);
    // The first registration sets the flag and the second passes none. The record keeps a single
    // entry for id 1, which now points to the new parameter and still carries the old flag.
    object->registerParameter(&object->level, parameter_not_saved);
    object->registerParameter(&object->levelAgain, 0);

    ASSERT_EQ(module->parameters->count, 1u);
    EXPECT_EQ(module->parameters->head->parameter, &object->levelAgain);
    EXPECT_EQ(module->parameters->head->flags, static_cast<uint32_t>(parameter_not_saved));
    EXPECT_EQ(object->getParameter(1), &object->levelAgain);
    EXPECT_EQ(object->getParameter(9), nullptr);
    // Each registration sends its own notice, so replacing a parameter tells the module about id 1
    // a second time.
    EXPECT_EQ(object->notices, (std::vector<std::pair<int, int>>{{1, 0}, {1, 0}}));
    // The list of ramps is not reduced by a replacement: it grows to two entries, with the new
    // parameter's ramp at the end.
    ASSERT_EQ(object->smoothVars.size(), 2u);
    EXPECT_EQ(object->smoothVars[1], &object->levelAgain.getSmoothVar());
    module_free_tree(module);
}

TEST(StandardModuleRecord, ResetSnapsTheRampsOfSmoothedAndMixParameters)
{
    t_module* module = create_class_module<RunLogger>("44100 1024 m");
    RunLogger* object = class_module_object<RunLogger>(module);
    object->registerParameter(&object->level, 0);
    object->registerParameter(&object->mix, 0);
    object->registerParameter(&object->plain, 0);
    // The level contributes one ramp and the mix two, one for each of its gains; the plain
    // parameter has none.
    ASSERT_EQ(object->smoothVars.size(), 3u);

    object->level.setValue(1.0f);
    object->mix.setMidiValueFloat(127.0f);
    // Makes sure a ramp is really under way, since the checks after the reset would otherwise pass
    // without proving anything.
    ASSERT_TRUE(object->level.isRamping());
    module->reset(module);
    EXPECT_EQ(object->level.getValue(), 1.0f);
    EXPECT_FALSE(object->level.isRamping());
    EXPECT_EQ(object->mix.firstGain.current, object->mix.firstGain.target);
    EXPECT_EQ(object->mix.secondGain.stepsLeft, 0);
    module_free_tree(module);
}

TEST(StandardModuleRecord, ResetWithoutRampsChangesNothing)
{
    t_module* module = create_class_module<RunLogger>("44100 1024 m");
    RunLogger* object = class_module_object<RunLogger>(module);
    object->registerParameter(&object->plain, 0);
    // A parameter without a ramp takes its value at once, so the reset has nothing to finish and
    // must leave the 4.0 alone.
    object->plain.setValue(4.0f);
    module->reset(module);
    EXPECT_EQ(object->plain.getValue(), 4.0f);
    module_free_tree(module);
}

TEST(StandardModuleUnattached, EveryMemberDoesNothing)
{
    // Constructed directly and not by create_class_module, so there is no record behind it.
    // Getters must answer null, false or 0, and the other calls must return without storing or
    // running anything.
    RunLogger object;
    object.registerParameter(&object.level, 0);
    EXPECT_TRUE(object.smoothVars.empty());
    EXPECT_TRUE(object.notices.empty());
    EXPECT_EQ(object.getInputBuffer(1), nullptr);
    EXPECT_EQ(object.getOutputMidi(1), nullptr);
    EXPECT_FALSE(object.isInputConnected(1));
    EXPECT_EQ(object.getParameter(1), nullptr);
    EXPECT_EQ(object.getStateVersion(), 0);
    object.setIdleProcessing(true);
    EXPECT_FALSE(object.idleProcessing);
    // Even with frames to process and the idle flag set, neither process nor processIdle may be
    // reached without a record.
    object.processBlock(16, true);
    EXPECT_TRUE(object.runs.empty());
    object.postIntValue(1, 2);
    object.postDeferredCall(&object, 3);
    EXPECT_EQ(object.deferredPointer, nullptr);
    object.markAllPortsUsed();
    object.notifyAllParameters();
}

TEST(StandardModuleRecord, StateVersionIsTheRecords)
{
    t_module* module = create_class_module<RunLogger>("44100 1024 m");
    RunLogger* object = class_module_object<RunLogger>(module);
    // Setting the state version also sets the loaded version. Loading an older version afterwards
    // changes only the loaded one, so 2 and 1 can then be told apart.
    object->setStateVersion(2);
    EXPECT_EQ(module->state_version, 2);
    EXPECT_EQ(module->loaded_version, 2);
    module_set_loaded_version(module, RunLogger::typeName, 1);
    EXPECT_EQ(object->getStateVersion(), 2);
    EXPECT_EQ(object->getLoadedStateVersion(), 1);
    module_free_tree(module);
}

// A record made by the bridge with a recording sink and the module id 7.
class StandardModuleReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = create_class_module<RunLogger>("44100 1024 m");
        module->id = 7;
        module->sink = &sink;
        object = class_module_object<RunLogger>(module);
        // Registers id 3 before id 1, so the order in which notifyAllParameters reports them can
        // be told from the order of their ids.
        object->registerParameter(&object->plain, 0);
        object->registerParameter(&object->level, 0);
    }
    void TearDown() override { module_free_tree(module); }

    RecordingSink sink;
    t_module* module = nullptr;
    RunLogger* object = nullptr;
};

TEST_F(StandardModuleReports, PostedValuesGoOutWhetherExportedOrNot)
{
    // The record has not been exported at this point. Posted values go out regardless, unlike the
    // change notices tested next.
    object->postIntValue(3, 42);
    object->postFloatValue(4, 0.25f);
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0].kind, message_int);
    EXPECT_EQ(sink.messages[0].parameter_id, 3);
    EXPECT_EQ(sink.messages[0].module_id, 7);
    EXPECT_EQ(sink.messages[0].value.integer, 42);
    EXPECT_EQ(sink.messages[1].kind, message_float);
    EXPECT_EQ(sink.messages[1].value.real, 0.25f);
}

TEST_F(StandardModuleReports, ChangeNoticesReachTheSinkOnlyFromExportedRecords)
{
    object->notifyAllParameters();
    EXPECT_TRUE(sink.messages.empty());

    module_set_exported(module, 1);
    // The notice carries the MIDI value, not the parameter's own one: plain ranges from 0 to 10,
    // yet the message holds 127.
    object->plain.setMidiValue(127);
    object->notifyParameterChanged(&object->plain);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].kind, message_float);
    EXPECT_EQ(sink.messages[0].parameter_id, 3);
    EXPECT_EQ(sink.messages[0].value.real, 127.0f);

    sink.messages.clear();
    object->notifyAllParameters();
    // One message per registered parameter, in the order of registration: id 3, then id 1.
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0].parameter_id, 3);
    EXPECT_EQ(sink.messages[1].parameter_id, 1);
}

// Remembers what its deferred call was given.
class DeferredTarget : public RunLogger
{
public:
    void* pointer = nullptr;
    int value = 0;
    void* extra = nullptr;
    void deferredCall(void* p, int v, void* e) override
    {
        pointer = p;
        value = v;
        extra = e;
    }
};

TEST_F(StandardModuleReports, DeferredCallFromARecordThatIsNotExportedIsDropped)
{
    int token = 0;
    object->postDeferredCall(&token, 5);
    // The pointer and value are not stored either, so nothing of the dropped call is left for a
    // later one to pick up.
    EXPECT_EQ(object->deferredPointer, nullptr);
    EXPECT_EQ(object->deferredValue, 0);
    EXPECT_TRUE(sink.messages.empty());
}

TEST(StandardModuleDeferred, PostedCallRunsOnTheObjectWithTheLastPair)
{
    RecordingSink sink;
    t_module* module = create_class_module<DeferredTarget>("44100 1024 m");
    module->id = 9;
    module->sink = &sink;
    module_set_exported(module, 1);
    DeferredTarget* object = class_module_object<DeferredTarget>(module);
    int first = 0;
    int second = 0;
    // Each post sends a message, but the pointer and value are held on the object and not in the
    // message. The second post therefore overwrites the first pair before any callback has run.
    object->postDeferredCall(&first, 1);
    object->postDeferredCall(&second, 2);

    ASSERT_EQ(sink.messages.size(), 2u);
    const t_message& message = sink.messages[1];
    EXPECT_EQ(message.kind, message_deferred_call);
    EXPECT_EQ(message.parameter_id, 0);
    EXPECT_EQ(message.module_id, 9);
    EXPECT_EQ(message.extra.record, module);
    // Does what a receiver of the message would do: it calls the function in the message with the
    // record travelling beside it. The object then gets the latest pair, and the record itself as
    // the third argument.
    message.value.callback(message.extra.record);
    EXPECT_EQ(object->pointer, &second);
    EXPECT_EQ(object->value, 2);
    EXPECT_EQ(object->extra, module);
    // Null arguments must be accepted and do nothing.
    StandardModule::runDeferredCall(nullptr, nullptr);
    module_free_tree(module);
}

} // namespace
