/*
 * Runs small synth graphs built from hand-written test modules and checks two kinds of module: a
 * wrapper that hosts an inner synth, and a host that drives a DSP object through an interface.
 * Samples flow from a counter or probe through the module under test into a pair-out module, which
 * writes them to buffers the fixture owns. Parameter changes travel down through the outer synth,
 * while reports travel up through the wrapper into a recording sink. Test wrappers take their
 * graph and port mode from static settings, so a test must set these before it builds.
 */
#include "modular/graph/synth_wrapper_module.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "modular/graph/dsp_interface.h"
#include "modular/graph/sync_input_port.h"
#include "modular/graph/synth_queue.h"
#include "modular/midi/midi_router.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/parameter_list.h"
#include "modular/records/report_writer.h"
#include "modular/records/signal_pool.h"
#include "params/parameter_template.h"
#include "synth_fixtures.h"

namespace
{

// Frames per render in most tests. The DSP tests rely on one render of this size causing exactly
// one process call on the DSP.
constexpr int block = 1024;

// Writes its two inputs into the output pair the synth hands it, sub-block after sub-block.
struct t_pair_out
{
    // Must stay the first member: the callbacks receive a t_module* and reinterpret it as the
    // whole record, which works only while both share one address.
    t_module header;
    // Write positions borrowed from the caller, not owned. Null means that side is not rendered.
    float* left;
    float* right;
};

// Copies both inputs to the current write positions, then moves those positions on. After a call
// with 1024 frames, left points 1024 floats further, so the next sub-block lands behind the first
// instead of over it.
void pair_out_process(t_module* record, int frames)
{
    t_pair_out* self = reinterpret_cast<t_pair_out*>(record);
    // Ports are numbered from 1 while the local arrays start at 0, so side 0 pairs input 1 with
    // left.
    const float* in[2] = {module_get_input_buffer(record, 1), module_get_input_buffer(record, 2)};
    float* out[2] = {self->left, self->right};
    // The null test sits in the inner loop condition, so a missing side is skipped while the other
    // is still written.
    for (int side = 0; side < 2; ++side)
        for (int k = 0; out[side] != nullptr && k < frames; ++k)
            out[side][k] = in[side][k];
    // Each side advances on its own, because arithmetic on a null position would make it look like
    // a usable one on the next call.
    if (self->left != nullptr)
        self->left += frames;
    if (self->right != nullptr)
        self->right += frames;
}

int pair_out_get_capability(t_module*, int code, ...)
{
    return code == audio_out ? 1 : 0;
}

// Takes one variadic argument that must be a float** to two channel pointers. A null pair clears
// both sides, which turns the module into one that writes nothing; the code argument is not looked
// at.
int pair_out_set_capability(t_module* record, int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    float** pair = va_arg(arguments, float**);
    va_end(arguments);
    t_pair_out* self = reinterpret_cast<t_pair_out*>(record);
    self->left = pair != nullptr ? pair[0] : nullptr;
    self->right = pair != nullptr ? pair[1] : nullptr;
    return 1;
}

// The zeroed allocation matters: left and right start null, so processing before a pair has been
// attached writes nothing.
t_module* create_pair_out(const char* line)
{
    t_pair_out* self = static_cast<t_pair_out*>(calloc(1, sizeof(t_pair_out)));
    module_init(&self->header, 2, 0);
    char name[64] = {};
    // Skips a float and an integer, then reads the name: "44100 1024 out" yields "out". The limit
    // of 63 leaves room for the terminator, and a line without a third field leaves the name
    // empty.
    sscanf(line, "%*f %*d %63s", name);
    module_set_name(&self->header, name);
    self->header.process = pair_out_process;
    self->header.get_capability = pair_out_get_capability;
    self->header.set_capability = pair_out_set_capability;
    return &self->header;
}

// Counts the frames it has produced: output 1 carries 0, 1, 2, ... across calls; output 2 the negatives.
struct t_counter
{
    t_module header;
    // Lives in the record rather than in the process function, so numbering continues between
    // calls. A float holds whole numbers exactly up to 2^24, far above what these tests count to,
    // which is why they can compare with plain equality.
    float next;
};

// Starts from 0 thanks to the zeroed record. After 1024 frames the next call begins at 1024, so a
// skipped, repeated or overwritten sub-block shows up as a wrong number at a known index, and the
// negated second output exposes swapped channels.
void counter_process(t_module* record, int frames)
{
    t_counter* self = reinterpret_cast<t_counter*>(record);
    float* left = module_get_output_buffer(record, 1);
    float* right = module_get_output_buffer(record, 2);
    for (int k = 0; k < frames; ++k, self->next += 1.0f)
    {
        left[k] = self->next;
        right[k] = -self->next;
    }
}

// Ignores the line, so the record is named "counter" whatever instance name the graph gives.
t_module* create_counter(const char*)
{
    t_counter* self = static_cast<t_counter*>(calloc(1, sizeof(t_counter)));
    module_init(&self->header, 0, 2);
    module_set_name(&self->header, "counter");
    self->header.process = counter_process;
    return &self->header;
}

// Reads the attached audio source into its two outputs.
struct t_source_reader
{
    t_module header;
    // Borrowed pointer, null until the audio_in capability is set.
    AudioInSource* source;
};

// Takes a fresh cursor from the source on each call and keeps none between calls. Without a source
// it returns before touching the output buffers.
void source_reader_process(t_module* record, int frames)
{
    t_source_reader* self = reinterpret_cast<t_source_reader*>(record);
    if (self->source == nullptr)
        return;
    t_audio_cursor cursor = self->source->begin();
    self->source->readStereo(cursor, module_get_output_buffer(record, 1), module_get_output_buffer(record, 2),
                             frames);
}

int source_reader_get_capability(t_module*, int code, ...)
{
    return code == audio_in ? 1 : 0;
}

// Stores whatever pointer follows the code, without checking which code it is; the variadic
// argument must therefore be an AudioInSource*.
int source_reader_set_capability(t_module* record, int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    reinterpret_cast<t_source_reader*>(record)->source = va_arg(arguments, AudioInSource*);
    va_end(arguments);
    return 1;
}

t_module* create_source_reader(const char*)
{
    t_source_reader* self = static_cast<t_source_reader*>(calloc(1, sizeof(t_source_reader)));
    module_init(&self->header, 0, 2);
    module_set_name(&self->header, "reader");
    self->header.process = source_reader_process;
    self->header.get_capability = source_reader_get_capability;
    self->header.set_capability = source_reader_set_capability;
    return &self->header;
}

// One listed parameter "level" (id 1, 0..1) behind the default slots.
using Level = Parameter_T<LinearDriver, ParameterFloatValue>;

// Mixes a plain record with a C++ object. The record comes from calloc, which runs no
// constructors, so level needs a placement new at creation and an explicit destructor call at the
// end.
struct t_knob
{
    t_module header;
    Level level;
};

// Ends the lifetime of level only; it does not free the memory of the record.
void knob_destroy(t_module* record)
{
    reinterpret_cast<t_knob*>(record)->level.~Level();
}

t_module* create_knob(const char*)
{
    t_knob* self = static_cast<t_knob*>(calloc(1, sizeof(t_knob)));
    // Has to come before init and before the parameter is registered, since both work on a
    // constructed object. The registered address points into the record itself, so it is valid
    // only as long as the record.
    new (&self->level) Level();
    self->level.init(1, 0.0f, 1.0f, 0.5f, "level", 0);
    module_init(&self->header, 0, 0);
    module_set_name(&self->header, "knob");
    self->header.destroy = knob_destroy;
    module_add_parameter(&self->header, &self->level, 0);
    return &self->header;
}

// Keeps every report it is given.
class SynthWrapperModuleRecordingWriter : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override { messages.push_back(message); }
    std::vector<t_message> messages;
};

// A wrapper whose inner graph the test describes; port mode when ports are given.
class TestWrapper : public SynthWrapperModule
{
public:
    static constexpr const char* typeName = "test_wrapper";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 2;

    // The factory is given only a text line, so the inner graph is passed through this
    // function-local static. It is read during init: changing it later does not affect a wrapper
    // that already exists.
    static TestSynth::Description& innerGraph()
    {
        static TestSynth::Description description;
        return description;
    }
    // Shared static like the graph above. It outlives a single test, so the fixture constructor
    // sets it back to false.
    static bool& portModeWanted()
    {
        static bool wanted = false;
        return wanted;
    }

    // Builds the inner synth from the static settings. The wrapper passes itself in the position
    // where the fixture passes its sink, so reports from inner modules arrive at the wrapper's own
    // write.
    void init(std::istream&) override
    {
        if (portModeWanted())
            usePorts(1, 2, 1, 2);
        inner_ = std::make_unique<TestSynth>(innerGraph(), "inner");
        inner_->initialize(nullptr, nullptr, this, noOpQueue(), 44100, nullptr, nullptr, 32, 1);
        // Hands over a raw pointer only; ownership stays with inner_, so detaching the synth later
        // does not destroy it.
        setInnerSynth(inner_.get());
    }
    // Order matters: the base class is detached first so it holds no pointer to a synth being torn
    // down, then the modules go, then the synth, and the base releases its own state last.
    void release() override
    {
        setInnerSynth(nullptr);
        if (inner_ != nullptr)
            inner_->destroyModules();
        inner_.reset();
        SynthWrapperModule::release();
    }

    TestSynth* inner() const { return inner_.get(); }
    using SynthWrapperModule::innerSynth;
    using SynthWrapperModule::setInnerSynth;

    // Ids of the changes passed to the subclass hook, in order of arrival, for tests to compare.
    std::vector<int> ownChanges;
    void ownParameterChanged(int id, Parameter*, bool) override { ownChanges.push_back(id); }

private:
    std::unique_ptr<TestSynth> inner_;
};

// Owns the outer synth and what it is connected to. The sink and queue are declared before outer,
// so they are destroyed after it; the router is a raw handle and is freed by hand in the
// destructor.
class SynthWrapperTest : public ::testing::Test, public ProbeTest
{
protected:
    SynthWrapperTest() : router(midi_router_create())
    {
        TestWrapper::portModeWanted() = false;
        // Default inner graph: a counter wired to a pair-out module for sound, plus an unconnected
        // knob that serves the parameter tests. A test that wants another graph replaces it before
        // building.
        TestWrapper::innerGraph() = [](TestSynth& graph)
        {
            graph.addModule("counter", create_counter, true, nullptr);
            graph.addModule("out", create_pair_out, true, nullptr);
            graph.connect("counter", 1, "out", 1, true);
            graph.connect("counter", 2, "out", 2, true);
            graph.addModule("knob", create_knob, true, nullptr);
            return true;
        };
    }
    ~SynthWrapperTest() override
    {
        // The modules go before the router they were initialized with. The pointer is null when a
        // test never built a synth or has already reset it.
        if (outer != nullptr)
            outer->destroyModules();
        midi_router_free(router);
    }

    // A failing ASSERT here returns from this helper only, not from the test that called it.
    void build(TestSynth::Description description)
    {
        outer = std::make_unique<TestSynth>(std::move(description));
        ASSERT_TRUE(outer->initialize(nullptr, nullptr, &sink, &queue, 44100, router, nullptr, 32, 1));
    }

    // The wrapper alone in the outer graph, in direct mode.
    void buildDirect()
    {
        build(
            [this](TestSynth& graph)
            {
                // Stored from inside the description callback, so wrapperRecord and the helpers
                // based on it are usable only after a build.
                wrapperRecord = graph.addModule("wrapper", create_class_module<TestWrapper>, true, nullptr);
                return wrapperRecord != nullptr;
            });
    }

    TestWrapper* wrapper() const { return class_module_object<TestWrapper>(wrapperRecord); }
    t_module* innerKnob() const { return wrapper()->inner()->findModuleByInstanceName("knob"); }

    // Fills both buffers with 99 first, so a sample nobody wrote can be told apart from rendered
    // silence.
    void process(int frames)
    {
        left.assign(static_cast<size_t>(frames), 99.0f);
        right.assign(static_cast<size_t>(frames), 99.0f);
        float* pair[2] = {left.data(), right.data()};
        outer->process(router, pair, frames, nullptr);
    }

    MidiRouter* router;
    SynthWrapperModuleRecordingWriter sink;
    QelSimpleSynthQueue queue;
    std::unique_ptr<TestSynth> outer;
    t_module* wrapperRecord = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};

// 2500 frames are two blocks of 1024 plus 452, so the render covers a short last piece as well.
// Frame 1024 must read 1024 on the left and -1024 on the right.
TEST_F(SynthWrapperTest, DirectModeWritesEachSubBlockAfterThePreviousOne)
{
    buildDirect();
    process(2500);
    for (int k = 0; k < 2500; ++k)
    {
        ASSERT_EQ(left[static_cast<size_t>(k)], static_cast<float>(k)) << k;
        ASSERT_EQ(right[static_cast<size_t>(k)], -static_cast<float>(k)) << k;
    }
}

// A rebuild at a new rate must find the inner graph's blocks in the owner's store as well as the outer ones.
TEST_F(SynthWrapperTest, TheInnerSynthKeepsItsSignalsInTheStoreOfTheSynthAroundIt)
{
    SignalSampleStore store;
    outer = std::make_unique<TestSynth>(
        [this](TestSynth& graph)
        {
            wrapperRecord = graph.addModule("wrapper", create_class_module<TestWrapper>, true, nullptr);
            return wrapperRecord != nullptr;
        });
    // Has to happen before initialize, so that the first build already uses the store.
    outer->keepSignalsIn(&store);
    for (int build = 0; build < 2; ++build)
    {
        ASSERT_TRUE(outer->initialize(nullptr, nullptr, &sink, &queue, 44100, router, nullptr, 32, 1));
        // Empty for a different reason each time: in the first pass nothing has been kept yet, in
        // the second the rebuild has taken back all six blocks kept by the teardown.
        EXPECT_TRUE(store.blocks.empty()) << build;
        outer->destroyModules();
        // The outer silent and scratch signals; the inner ones and its two connections of counter to out.
        EXPECT_EQ(store.blocks.size(), 6u) << build;
    }
    // The store is a local variable while outer belongs to the fixture and would outlive it, so
    // the synth is dropped here while the store still exists.
    outer.reset();
}

TEST_F(SynthWrapperTest, CapabilitiesFollowTheMode)
{
    buildDirect();
    t_module* record = wrapperRecord;
    EXPECT_EQ(record->get_capability(record, midi_in), 1);
    EXPECT_EQ(record->get_capability(record, host_sync), 1);
    EXPECT_EQ(record->get_capability(record, audio_in), 1);
    EXPECT_EQ(record->get_capability(record, audio_out), 1);
    EXPECT_EQ(record->get_capability(record, pointer), 0);

    // Set before creation because init reads it. The wrapper built earlier in direct mode is not
    // affected.
    TestWrapper::portModeWanted() = true;
    t_module* ported = create_class_module<TestWrapper>("44100 1024 ported");
    EXPECT_EQ(ported->get_capability(ported, audio_in), 0);
    EXPECT_EQ(ported->get_capability(ported, audio_out), 0);
    EXPECT_EQ(ported->get_capability(ported, midi_in), 1);
    // This record was created directly rather than through a synth's graph, so the test frees it
    // itself.
    module_free_tree(ported);
}

// Sends the count through two graphs: outer counter, wrapper inputs, inner reader, inner pair-out,
// wrapper outputs, outer pair-out. Samples arriving unchanged show that the inner synth reads from
// and writes to the wrapper's ports.
TEST_F(SynthWrapperTest, PortModeRunsTheInnerSynthOnTheModulePorts)
{
    TestWrapper::portModeWanted() = true;
    TestWrapper::innerGraph() = [](TestSynth& graph)
    {
        graph.addModule("reader", create_source_reader, true, nullptr);
        graph.addModule("out", create_pair_out, true, nullptr);
        graph.connect("reader", 1, "out", 1, true);
        graph.connect("reader", 2, "out", 2, true);
        return true;
    };
    build(
        [this](TestSynth& graph)
        {
            graph.addModule("counter", create_counter, true, nullptr);
            wrapperRecord = graph.addModule("wrapper", create_class_module<TestWrapper>, true, nullptr);
            graph.addModule("out", create_pair_out, true, nullptr);
            graph.connect("counter", 1, "wrapper", 1, true);
            graph.connect("counter", 2, "wrapper", 2, true);
            graph.connect("wrapper", 1, "out", 1, true);
            graph.connect("wrapper", 2, "out", 2, true);
            return true;
        });
    process(block);
    for (int k = 0; k < block; ++k)
    {
        ASSERT_EQ(left[static_cast<size_t>(k)], static_cast<float>(k));
        ASSERT_EQ(right[static_cast<size_t>(k)], -static_cast<float>(k));
    }
}

TEST_F(SynthWrapperTest, WithoutAnInnerSynthNothingIsProcessedOrForwarded)
{
    buildDirect();
    TestWrapper* object = wrapper();
    Parameter* own = object->exportParameterAs(5, "level", innerKnob(), 1, false);
    ASSERT_NE(own, nullptr);
    const Level& level = reinterpret_cast<t_knob*>(innerKnob())->level;
    const float before = level.getMidiValueFloat();
    // Detaches without destroying: the wrapper's inner_ still owns the synth, so the reference to
    // level stays valid for the last check.
    object->setInnerSynth(nullptr);
    process(block);
    EXPECT_EQ(left[0], 99.0f);
    // Zero differs from the knob's default of 0.5 in the range 0 to 1, so a forwarded change would
    // be visible.
    outer->setFloatParameter(static_cast<int>(wrapperRecord->id), 5, 0.0f);
    EXPECT_EQ(level.getMidiValueFloat(), before);
}

// Id 5 on the wrapper is bound to id 1 on the inner knob. A change made through the outer synth
// must show on both objects, and the exported one carries the new name "volume" rather than
// "level".
TEST_F(SynthWrapperTest, OwnParameterChangesReachTheBoundInnerParameter)
{
    buildDirect();
    Level& level = reinterpret_cast<t_knob*>(innerKnob())->level;
    Parameter* own = wrapper()->exportParameterAs(5, "volume", innerKnob(), 1, false);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->getName(), "volume");
    outer->setFloatParameter(static_cast<int>(wrapperRecord->id), 5, 32.0f);
    EXPECT_FLOAT_EQ(level.getMidiValueFloat(), 32.0f);
    EXPECT_FLOAT_EQ(own->getMidiValueFloat(), 32.0f);
}

TEST_F(SynthWrapperTest, InnerReportsComeBackUnlessTheBindingIsOneWay)
{
    buildDirect();
    TestWrapper* object = wrapper();
    Parameter* twoWay = object->exportParameter(5, innerKnob(), 1);
    ASSERT_NE(twoWay, nullptr);
    // The same flags value that setParameterHidden(id, true) leaves in the enum test below.
    EXPECT_EQ(module_find_parameter_by_id(wrapperRecord, 5)->flags, 0x15u);
    // Plays the part of the inner synth by writing a report straight to the wrapper. The pair of
    // inner module id and parameter id 1 selects the binding, and the report that leaves the
    // wrapper carries the wrapper's id and parameter 5 instead.
    t_message report{};
    report.kind = message_float;
    report.module_id = static_cast<int32_t>(innerKnob()->id);
    report.parameter_id = 1;
    report.value.real = 100.0f;
    sink.messages.clear();
    object->write(report);
    EXPECT_FLOAT_EQ(twoWay->getMidiValueFloat(), 100.0f);
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages.back().parameter_id, 5);
    EXPECT_EQ(sink.messages.back().module_id, static_cast<int32_t>(wrapperRecord->id));

    // Binds a second wrapper parameter to the same inner one. The last argument makes it one way,
    // so changes go down but the report of 10 must not move it.
    Parameter* oneWay = object->exportParameterAs(6, "copy", innerKnob(), 1, true);
    const float before = oneWay->getMidiValueFloat();
    report.value.real = 10.0f;
    object->write(report);
    EXPECT_FLOAT_EQ(oneWay->getMidiValueFloat(), before);
}

TEST_F(SynthWrapperTest, ReportsWithoutABindingAreDropped)
{
    buildDirect();
    t_message report{};
    report.kind = message_int;
    report.module_id = 4000;
    report.parameter_id = 1;
    report.value.integer = 3;
    sink.messages.clear();
    wrapper()->write(report);
    EXPECT_TRUE(sink.messages.empty());
}

// Inner modules report every value a preset loads; only a value a binding carries up is asked for.
int knob_answers = 0;

// Counts the request and then delegates to the default, so the wrapper still receives a real
// answer.
int counting_get_parameter(t_module* record, int id, t_message* answer)
{
    ++knob_answers;
    return module_default_get_parameter(record, id, answer);
}

TEST_F(SynthWrapperTest, OnlyBoundInnerValuesAreAskedFor)
{
    buildDirect();
    t_module* knob = innerKnob();
    // Swaps the callback on this one record, which makes each request for a value observable.
    knob->get_parameter = counting_get_parameter;
    knob_answers = 0;
    sink.messages.clear();
    // A nonzero result means that the value was not taken. Once the binding exists, the same call
    // returns 0 after asking the knob exactly once.
    EXPECT_NE(wrapper()->writeFromModule(knob, 1), 0);
    EXPECT_EQ(knob_answers, 0);
    EXPECT_TRUE(sink.messages.empty());

    Parameter* copy = wrapper()->exportParameter(5, knob, 1);
    ASSERT_NE(copy, nullptr);
    // Changed on the inner object directly, so the exported copy can only follow through the
    // report written next.
    reinterpret_cast<t_knob*>(knob)->level.setValue(1.0f);
    EXPECT_EQ(wrapper()->writeFromModule(knob, 1), 0);
    EXPECT_EQ(knob_answers, 1);
    EXPECT_FLOAT_EQ(copy->getValue(), 1.0f);
    ASSERT_FALSE(sink.messages.empty());
    EXPECT_EQ(sink.messages.back().parameter_id, 5);
}

// A clone copies the parameter without binding it. With no binding to follow, its change ends in
// ownParameterChanged, and exporting from an inner id that does not exist gives null.
TEST_F(SynthWrapperTest, UnboundOwnParametersGoToTheSubclass)
{
    buildDirect();
    TestWrapper* object = wrapper();
    Parameter* copy = object->cloneParameter(7, "copy", innerKnob(), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(object->findBinding(7), nullptr);
    object->ownChanges.clear();
    outer->setFloatParameter(static_cast<int>(wrapperRecord->id), 7, 12.0f);
    EXPECT_EQ(object->ownChanges, std::vector<int>{7});
    EXPECT_EQ(object->exportParameter(8, innerKnob(), 99), nullptr);
}

// Curves 0 to 4 take ids 20 to 24 and must each start at 10 within a range of 1 to 100. The small
// tolerance allows for rounding in the curve mapping; curve 5 yields null.
TEST_F(SynthWrapperTest, CurveParametersExistForTheFiveCurvesOnly)
{
    buildDirect();
    TestWrapper* object = wrapper();
    for (int curve = 0; curve <= 4; ++curve)
    {
        Parameter* made = object->addCurveParameter(20 + curve, "curve", innerKnob(), 1, curve, 1.0f, 100.0f,
                                                    10.0f, 0, 0, true);
        ASSERT_NE(made, nullptr) << curve;
        EXPECT_NEAR(made->getValue(), 10.0f, 1e-3f) << curve;
        EXPECT_TRUE(object->findBinding(20 + curve)->oneWay);
    }
    EXPECT_EQ(object->addCurveParameter(30, "curve", innerKnob(), 1, 5, 0.0f, 1.0f, 0.0f, 0, 0, false),
              nullptr);
}

// A new enum parameter shows its first choice and is bound one way. Unhiding sets the flags to 0
// rather than back to an earlier value.
TEST_F(SynthWrapperTest, EnumParametersAndHiddenFlags)
{
    buildDirect();
    TestWrapper* object = wrapper();
    Parameter* choice = object->addEnumParameter(9, "mode", innerKnob(), 1, {"a", "b", "c"});
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getDisplayText(), "a");
    EXPECT_TRUE(object->findBinding(9)->oneWay);
    object->setParameterHidden(9, true);
    EXPECT_EQ(module_find_parameter_by_id(wrapperRecord, 9)->flags, 0x15u);
    object->setParameterHidden(9, false);
    EXPECT_EQ(module_find_parameter_by_id(wrapperRecord, 9)->flags, 0u);
    int marker = 0;
    object->setBindingUserPointer(9, &marker);
    EXPECT_EQ(object->findBinding(9)->userPointer, &marker);
}

// The enum parameter is made without an inner module and so starts unbound; binding it to inner id
// 0 must leave it that way. setInnerParameter needs no binding and writes the inner value
// directly.
TEST_F(SynthWrapperTest, BindingToParameterIdZeroDoesNothing)
{
    buildDirect();
    Level& level = reinterpret_cast<t_knob*>(innerKnob())->level;
    level.setMidiValueFloat(10.0f);
    TestWrapper* object = wrapper();
    Parameter* own = object->addEnumParameter(9, "mode", nullptr, 1, {"a"});
    object->bindParameter(own, innerKnob(), 0, false);
    EXPECT_EQ(object->findBinding(9), nullptr);
    object->setInnerParameter(20.0f, innerKnob(), 1);
    EXPECT_FLOAT_EQ(level.getMidiValueFloat(), 20.0f);
}

// A DSP that renders a constant and remembers what it was asked.
class FakeDSP : public QelDSPInterface
{
public:
    static constexpr float level = 1.0f;

    uint32_t getParameterCount() override { return parameterCount; }
    // Gives each index its own value, 0.5, 1.5 and 2.5 for the first three, so a shifted index
    // cannot go unnoticed.
    float getParameter(uint32_t index) override { return 0.5f + static_cast<float>(index); }
    void setParameter(uint32_t index, float value) override { setCalls.emplace_back(index, value); }
    uint32_t getSynthStateFloatCount() override { return 1; }
    float getSynthStateFloat(uint32_t) override { return 0.75f; }
    void reset(float) override { ++resets; }
    // Expects at least three input slots and two output channels. It reads only whether the third
    // slot is null, not the samples behind it.
    bool process(const MidiEventBuffer* midiIn, MidiEventBuffer*, const float* const* inputs,
                 float* const* outputs, uint32_t frames, uint32_t inputCount, uint32_t outputCount,
                 const TransportRecord* transport) override
    {
        ++processCalls;
        sawMidi = midiIn != nullptr;
        sawThirdInput = inputs[2] != nullptr;
        counts = {inputCount, outputCount};
        // Copied by value so the test can inspect it after the call has returned.
        lastTransport = *transport;
        for (uint32_t k = 0; k < frames; ++k)
            outputs[0][k] = outputs[1][k] = level;
        return true;
    }

    uint32_t parameterCount = 3;
    std::vector<std::pair<uint32_t, float>> setCalls;
    int resets = 0;
    int processCalls = 0;
    bool sawMidi = false;
    // Starts true, so only a process call that finds a null third input can make it false.
    bool sawThirdInput = true;
    std::pair<uint32_t, uint32_t> counts;
    TransportRecord lastTransport;
};

// Observes the newest fake without owning it. The pointer dangles once destroy_fake has run, so
// tests use it only while the module exists.
FakeDSP* last_made = nullptr;
std::string last_code;

QelDSPInterface* make_fake(const char* code, lua_State*, CTypeRepository*)
{
    last_code = code != nullptr ? code : "";
    last_made = new FakeDSP();
    return last_made;
}

QelDSPInterface* make_nothing(const char*, lua_State*, CTypeRepository*)
{
    return nullptr;
}

// Keeps counting from test to test, so a test compares it with a value taken beforehand.
int destroyed = 0;

void destroy_fake(QelDSPInterface* dsp)
{
    ++destroyed;
    delete dsp;
}

class DSPModuleTest : public SynthWrapperTest
{
protected:
    // Counter -> sub-synth -> pair out, the description handed in while the graph is built.
    void buildHost(QelDSPInterface* (*create)(const char*, lua_State*, CTypeRepository*) = make_fake,
                   CSyncInputPort* port = nullptr)
    {
        // Cleared so that a factory which makes no fake leaves null here rather than a pointer
        // from an earlier test.
        last_made = nullptr;
        description = {"Fake", create, destroy_fake, "code text", nullptr, nullptr};
        outer = std::make_unique<TestSynth>(
            [this](TestSynth& graph)
            {
                t_module* dry = graph.addModule("dry", create_probe, true, nullptr);
                // The probe supplies the dry signal, expected as a constant 0.25, well apart from
                // the 1.0 the fake renders.
                probe(dry)->offset = 0.25f;
                host = graph.addModule("sub", create_qel_dsp_interface_module, true, nullptr);
                // Sent while the graph is being built, which is when the module creates its DSP
                // and learns which parameters to offer.
                graph.sendToModuleAndVoices(host, pointer, &description);
                graph.addModule("out", create_pair_out, true, nullptr);
                graph.connect("dry", 1, "sub", 1, true);
                graph.connect("dry", 1, "sub", 2, true);
                graph.connect("sub", 1, "out", 1, true);
                graph.connect("sub", 2, "out", 2, true);
                return true;
            });
        ASSERT_TRUE(outer->initialize(nullptr, nullptr, &sink, &queue, 44100, router, port, 32, 1));
    }

    QelDSPInterfaceModule* module() const { return class_module_object<QelDSPInterfaceModule>(host); }
    int hostId() const { return static_cast<int>(host->id); }

    QelSubSynthDescription description{};
    t_module* host = nullptr;
};

// Module ids are DSP indexes plus one, since id 0 is the module's own volume. Setting id 2 must
// therefore reach the DSP as index 1.
TEST_F(DSPModuleTest, DSPParametersBecomeModuleParameters)
{
    buildHost();
    ASSERT_NE(last_made, nullptr);
    EXPECT_EQ(last_code, "code text");
    for (int id = 1; id <= 3; ++id)
    {
        const t_parameter_entry* entry = module_find_parameter_by_id(host, id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(entry->parameter->getName()), "Param" + std::to_string(id));
        EXPECT_FLOAT_EQ(entry->parameter->getValue(), 0.5f + static_cast<float>(id - 1));
    }
    // Drops whatever calls were recorded during setup, so the count below covers one change only.
    last_made->setCalls.clear();
    outer->setDirectParameter(hostId(), 2, 0.7f);
    ASSERT_EQ(last_made->setCalls.size(), 1u);
    EXPECT_EQ(last_made->setCalls[0].first, 1u);
    EXPECT_FLOAT_EQ(last_made->setCalls[0].second, 0.7f);
}

// Both calls return 1, yet the first DSP stays in place: the result says that the capability is
// handled, not that a new DSP was made.
TEST_F(DSPModuleTest, ASecondOrMissingDescriptionIsIgnored)
{
    buildHost();
    FakeDSP* first = last_made;
    EXPECT_EQ(host->set_capability(host, pointer, &description), 1);
    EXPECT_EQ(module()->getDSP(), first);
    EXPECT_EQ(host->set_capability(host, pointer, nullptr), 1);
    EXPECT_EQ(module()->getDSP(), first);
}

// The buffers are filled with 99 before the render, so reading 0 shows that the module actively
// delivers silence.
TEST_F(DSPModuleTest, ADSPThatCannotBeMadeLeavesASilentModuleWithoutParameters)
{
    buildHost(make_nothing);
    EXPECT_EQ(module()->getDSP(), nullptr);
    EXPECT_EQ(module_find_parameter_by_id(host, 1), nullptr);
    process(block);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[block - 1], 0.0f);
}

// Only inputs 1 and 2 are connected, so the DSP is told of 16 inputs but finds null in the third
// slot. Without a sync port the transport is stopped at a tempo of 120.
TEST_F(DSPModuleTest, ProcessesWithSixteenInputsTwoOutputsAndAnEmptyMidiBuffer)
{
    buildHost();
    process(block);
    EXPECT_EQ(last_made->processCalls, 1);
    EXPECT_TRUE(last_made->sawMidi);
    EXPECT_FALSE(last_made->sawThirdInput);
    EXPECT_EQ(last_made->counts, std::make_pair(16u, 2u));
    EXPECT_FALSE(last_made->lastTransport.playing);
    EXPECT_EQ(last_made->lastTransport.tempo, 120.0);
    EXPECT_EQ(left[block - 1], FakeDSP::level);
}

TEST_F(DSPModuleTest, TransportComesFromTheSyncSource)
{
    CSyncInputPort port;
    port.current.playing = true;
    port.current.tempo = 90.0f;
    port.current.position = 12.5;
    buildHost(make_fake, &port);
    process(block);
    EXPECT_TRUE(last_made->lastTransport.playing);
    EXPECT_EQ(last_made->lastTransport.tempo, 90.0);
    EXPECT_EQ(last_made->lastTransport.position, 12.5);
}

// The fake offers a single state float of 0.75; it arrives as a float report carrying the host
// module's id.
TEST_F(DSPModuleTest, StateFloatsReachTheSinkAsParameter10000)
{
    buildHost();
    sink.messages.clear();
    process(block);
    ASSERT_FALSE(sink.messages.empty());
    const t_message& report = sink.messages.back();
    EXPECT_EQ(report.kind, message_float);
    EXPECT_EQ(report.parameter_id, 10000);
    EXPECT_EQ(report.module_id, hostId());
    EXPECT_FLOAT_EQ(report.value.real, 0.75f);
}

TEST_F(DSPModuleTest, BypassedModuleResetsTheDSPOnceAndStopsProcessingIt)
{
    buildHost();
    process(block);
    DirectSmoothParameter& volume = module()->getVolume();
    // Setting target and current together leaves no ramp to run, so the bypass takes effect at
    // once. Two further blocks then cause one reset and no more process calls.
    volume.ramp.target = volume.ramp.current = 0.0f;
    process(block);
    process(block);
    EXPECT_EQ(last_made->processCalls, 1);
    EXPECT_EQ(last_made->resets, 1);
    EXPECT_EQ(left[0], 0.0f);
}

TEST_F(DSPModuleTest, SilentBypassFadesLinearlyToSilence)
{
    buildHost();
    EXPECT_TRUE(module()->isSilentBypass());
    outer->setDirectParameter(hostId(), 0, 0.0f);
    std::vector<float> run;
    for (int pass = 0; pass < 6; ++pass)
    {
        process(block);
        run.insert(run.end(), left.begin(), left.end());
    }
    // Fade length in frames, a tenth of a second at 44100. Checked every 441 frames, the level
    // falls by 0.1 each time, so frame 441 should read 0.9.
    const int length = 4410;
    for (int k = 0; k < length; k += 441)
        EXPECT_NEAR(run[static_cast<size_t>(k)], 1.0f - static_cast<float>(k) / length, 1e-3f) << k;
    for (size_t k = length; k < run.size(); ++k)
        ASSERT_EQ(run[k], 0.0f) << k;
    // The fade ends inside the fifth block, since 4 blocks are 4096 frames and 5 are 5120. The DSP
    // must run for those five and be left alone in the sixth.
    EXPECT_EQ(last_made->processCalls, 5);
}

TEST_F(DSPModuleTest, PassthroughBypassCrossfadesToTheDryInput)
{
    buildHost();
    EXPECT_EQ(host->set_capability(host, module_mode, "passthrough_bypass"), 1);
    // An unknown mode is refused with 0, and the crossfade that follows shows that the passthrough
    // mode is still active.
    EXPECT_EQ(host->set_capability(host, module_mode, "sideways"), 0);
    outer->setDirectParameter(hostId(), 0, 0.0f);
    std::vector<float> run;
    for (int pass = 0; pass < 6; ++pass)
    {
        process(block);
        run.insert(run.end(), left.begin(), left.end());
    }
    const float dry = 0.25f;
    for (int k = 0; k < 4410; k += 441)
    {
        // Dry and wet gains add up to 1. At frame 441 the gain is 0.9, which gives 0.1 * 0.25 +
        // 0.9 * 1.0 = 0.925.
        const float gain = 1.0f - static_cast<float>(k) / 4410.0f;
        EXPECT_NEAR(run[static_cast<size_t>(k)], (1.0f - gain) * dry + gain * FakeDSP::level, 1e-3f) << k;
    }
    EXPECT_EQ(run.back(), dry);
    EXPECT_EQ(right.back(), dry);

    // Turning the volume back up must start from the dry level without a jump: the first sample is
    // still 0.25 and the end of the block is already above it.
    outer->setDirectParameter(hostId(), 0, 1.0f);
    process(block);
    EXPECT_EQ(left[0], dry);
    EXPECT_GT(left[block - 1], dry);
}

TEST_F(DSPModuleTest, TheDSPIsDestroyedWithTheModule)
{
    buildHost();
    const int before = destroyed;
    outer->destroyModules();
    EXPECT_EQ(destroyed, before + 1);
    // Leaves outer null, so the fixture destructor does not tear the modules down a second time.
    outer.reset();
}

TEST_F(DSPModuleTest, CapabilitiesAreTheThreeItTakes)
{
    buildHost();
    EXPECT_EQ(host->get_capability(host, pointer), 1);
    EXPECT_EQ(host->get_capability(host, module_mode), 1);
    EXPECT_EQ(host->get_capability(host, host_sync), 1);
    EXPECT_EQ(host->get_capability(host, audio_out), 0);
}

} // namespace
