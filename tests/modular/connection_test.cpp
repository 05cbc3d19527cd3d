/*
 * Tests how module ports are wired and which signal buffers they get. Connecting two ports joins
 * their link groups into one; building the buffer tables then walks the tree and gives each
 * connected group one pooled signal, while free ports share the pool's silent or scratch signal.
 * The order is therefore to append the modules, connect them, mark the ports that carry MIDI,
 * build, and only then read buffers. A refused connection returns -1, and for numbers out of range
 * or unequal polyphony the reason can be read from engine_message.
 */
#include "modular/midi/midi_event.h"
#include "modular/records/connection.h"
#include "modular/records/engine_message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/signal_pool.h"
#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A root container with leaves under it, a pool, and the tree freed at the end (ASan checks the links).
class Graph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The line gives inlets, outlets and name, so this container has no ports of its own.
        root = new_container_module("0 0 root");
        pool = signal_pool_new(64);
    }
    void TearDown() override
    {
        // The tree goes before the pool because its ports and buffer tables still point at the
        // pool's signals.
        module_free_tree(root);
        signal_pool_free(pool);
    }

    // Appending hands the record to the root, so tests never free a leaf themselves.
    t_module* leaf(const char* name, int inputs, int outputs)
    {
        t_module* record = make_test_record(&log, name, inputs, outputs);
        module_append_child(root, record);
        return record;
    }

    // A prototype and `voices` further voices, each appended under the root.
    t_module* poly(const char* name, int inputs, int outputs, int voices)
    {
        // With 3 voices "Src" gives the prototype Src and the voices Src2, Src3 and Src4. The
        // prototype's own list holds only those three, which is why the tests check the prototype
        // separately.
        t_module* prototype = leaf(name, inputs, outputs);
        for (int v = 2; v <= voices + 1; ++v)
            module_add_voice(prototype,
                             leaf((std::string(name) + std::to_string(v)).c_str(), inputs, outputs));
        return prototype;
    }

    void build() { module_tree_build_buffer_tables(pool, root); }

    // The list runs from newest to oldest, so inserting each voice at the front turns it round.
    static std::vector<t_module*> oldest_first(const t_module* prototype)
    {
        std::vector<t_module*> voices;
        for (const t_voice_node* node = prototype->voices; node != nullptr; node = node->next)
            voices.insert(voices.begin(), node->voice);
        return voices;
    }

    // Port numbers start at 1, here and in the connect calls.
    static t_signal* input_signal(const t_module* record, int k)
    {
        return module_input_port(record, k)->signal;
    }
    static t_signal* output_signal(const t_module* record, int j)
    {
        return module_output_port(record, j)->signal;
    }

    // Each test record is given its address, so it has to outlive the tree; as a member it is
    // destroyed only after TearDown.
    t_test_log log;
    t_module* root = nullptr;
    SignalBufferPool* pool = nullptr;
};

TEST_F(Graph, OneOutputFeedsThreeInputsThroughOneSignal)
{
    t_module* source = leaf("Src", 0, 1);
    std::vector<t_module*> readers{leaf("R1", 1, 0), leaf("R2", 1, 0), leaf("R3", 1, 0)};
    for (t_module* reader : readers)
        ASSERT_EQ(module_connect(source, 1, reader, 1), 1);
    build();

    // Four ports are in the group, yet it takes a single signal.
    EXPECT_EQ(pool->pooled.size(), 1u);
    t_signal* shared = output_signal(source, 1);
    EXPECT_EQ(shared, pool->pooled[0]);
    EXPECT_EQ(module_output_port(source, 1)->state, port_sending);
    for (t_module* reader : readers)
    {
        EXPECT_EQ(input_signal(reader, 1), shared);
        EXPECT_EQ(module_input_port(reader, 1)->state, port_receiving);
        EXPECT_EQ(module_get_input_buffer(reader, 1), module_get_output_buffer(source, 1));
        EXPECT_TRUE(module_input_is_connected(reader, 1));
    }
    EXPECT_TRUE(module_output_is_connected(source, 1));
}

TEST_F(Graph, AnInputTakesOneSignalOnly)
{
    t_module* first = leaf("First", 0, 1);
    t_module* second = leaf("Second", 0, 1);
    t_module* reader = leaf("Reader", 1, 0);
    ASSERT_EQ(module_connect(first, 1, reader, 1), 1);
    // Both groups are remembered before the refused call, to show that it changed neither of them.
    t_port_link* first_group = module_output_port(first, 1)->links;
    t_port_link* second_group = module_output_port(second, 1)->links;

    EXPECT_EQ(module_connect(second, 1, reader, 1), -1);
    EXPECT_EQ(module_output_port(second, 1)->state, port_free_output);
    EXPECT_EQ(module_output_port(second, 1)->links, second_group);
    EXPECT_EQ(second_group->next, nullptr);
    EXPECT_EQ(module_input_port(reader, 1)->links, first_group);
}

// Free inputs read the silent signal and free outputs write to the scratch one. They must stay
// separate, or a module writing to an unconnected output would be heard at every unconnected
// input.
TEST_F(Graph, FreePortsShareTheSilentAndScratchSignals)
{
    t_module* a = leaf("A", 2, 1);
    t_module* b = leaf("B", 0, 1);
    build();
    EXPECT_EQ(input_signal(a, 1), &pool->silent);
    EXPECT_EQ(input_signal(a, 2), &pool->silent);
    EXPECT_EQ(output_signal(a, 1), &pool->scratch);
    EXPECT_EQ(output_signal(b, 1), &pool->scratch);
    for (int i = 0; i < pool->block_size; ++i)
        ASSERT_EQ(module_get_input_buffer(a, 1)[i], 0.0f);
    // Both shared signals carry event buffers, so a module gets a list even at a free port.
    EXPECT_NE(module_get_input_midi(a, 1), nullptr);
    EXPECT_NE(module_get_output_midi(b, 1), nullptr);
    EXPECT_TRUE(pool->pooled.empty());
}

TEST_F(Graph, OutputEntriesFollowTheInputs)
{
    t_module* record = leaf("Two", 2, 2);
    t_module* reader = leaf("Reader", 1, 0);
    module_connect(record, 2, reader, 1);
    build();
    // Output j is entry input_count + j - 1: with 2 inputs the first output is entry 2 and the
    // second is entry 3.
    EXPECT_EQ(module_get_output_buffer(record, 1), record->buffer_table[2 + 1 - 1].samples);
    EXPECT_EQ(module_get_output_buffer(record, 2), record->buffer_table[2 + 2 - 1].samples);
    EXPECT_EQ(module_get_output_buffer(record, 2), pool->pooled[0]->samples);
    // A number beyond the last port, the number 0 and a null record all give null instead of a
    // neighbouring entry.
    EXPECT_EQ(module_get_output_buffer(record, 3), nullptr);
    EXPECT_EQ(module_get_input_buffer(record, 0), nullptr);
    EXPECT_EQ(module_get_input_buffer(nullptr, 1), nullptr);
}

TEST_F(Graph, PortNumbersOutOfRangeAreRefusedWithTheirTexts)
{
    t_module* osc = leaf("Osc", 1, 1);
    t_module* amp = leaf("Amp", 2, 1);
    EXPECT_EQ(module_connect(osc, 2, amp, 1), -1);
    // The text has two lines, the attempted connection and then the port count of the module that
    // lacks the port.
    EXPECT_STREQ(engine_message(), "can't connect Osc output 2 to Amp input 1\nOsc has only 1 output\n");
    EXPECT_EQ(module_connect(osc, 1, amp, 3), -1);
    EXPECT_STREQ(engine_message(), "can't connect Osc output 1 to Amp input 3\nAmp has only 2 input\n");
    EXPECT_EQ(module_connect(osc, 0, amp, 1), -1);
    EXPECT_EQ(module_connect(nullptr, 1, amp, 1), -1);
    EXPECT_FALSE(module_output_is_connected(osc, 1));
}

// Each row: source state, destination state, result, new source state, new destination state.
TEST(ConnectPorts, StateTable)
{
    // A destination in state 0 or 1 is refused from every source state, and so is 0 to 3; a
    // refused pair keeps both states. An accepted pair may keep a state too: 2 to 2 leaves the
    // source at 2.
    struct Case
    {
        int32_t source, destination;
        int result;
        int32_t new_source, new_destination;
    } cases[] = {
        {3, 2, 1, 1, 0}, {3, 3, 1, 1, 1},  {3, 1, -1, 3, 1}, {3, 0, -1, 3, 0},
        {2, 2, 1, 2, 0}, {2, 3, 1, 0, 1},  {2, 1, -1, 2, 1}, {2, 0, -1, 2, 0},
        {1, 2, 1, 1, 0}, {1, 3, 1, 1, 1},  {1, 1, -1, 1, 1}, {1, 0, -1, 1, 0},
        {0, 2, 1, 0, 0}, {0, 3, -1, 0, 3}, {0, 1, -1, 0, 1}, {0, 0, -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Each row needs a fresh record, since an accepted pair leaves its two groups joined.
        t_module record;
        module_init(&record, 1, 1);
        t_port* source = record.outputs[0];
        t_port* destination = record.inputs[0];
        // The states are written directly, because a new record's ports would offer only one of
        // the sixteen pairs.
        source->state = c.source;
        destination->state = c.destination;
        EXPECT_EQ(connect_ports(source, destination), c.result) << c.source << " -> " << c.destination;
        EXPECT_EQ(source->state, c.new_source) << c.source << " -> " << c.destination;
        EXPECT_EQ(destination->state, c.new_destination) << c.source << " -> " << c.destination;
        const bool joined = c.result == 1;
        // Ports of one group hold the same links pointer, so comparing the pointers tells whether
        // the join happened.
        EXPECT_EQ(destination->links == source->links, joined);
        // The record lives on the stack, so its parts are freed one by one and not through
        // module_free_tree. After a join both ports share one group, which must still be freed
        // only once.
        module_free_inputs(&record);
        module_free_outputs(&record);
        delete record.parameters;
    }
}

TEST(ConnectPorts, AGroupIsNeverJoinedWithItself)
{
    t_module* box = new_container_module("2 0 Box");
    // The states alone would allow this, as an inlet may be joined to a free input; what rules it
    // out is that both sides are the same group.
    EXPECT_EQ(module_connect_inlet(box, 1, box, 1), -1);
    // Joining the group with itself would tie its list into a ring, so the single node must still
    // have no successor.
    EXPECT_EQ(box->inputs[0]->links->next, nullptr);
    EXPECT_EQ(connect_ports(nullptr, box->inputs[0]), -1);
    module_free_tree(box);
}

TEST_F(Graph, VoicesArePairedNewestFirstAndPolyphonyMismatchIsRefused)
{
    t_module* source = poly("Src", 0, 1, 4);
    t_module* destination = poly("Dst", 1, 0, 3);
    // The answer is -1 although connections were made: the prototypes are joined and so are the
    // pairs Src5 and Dst4, Src4 and Dst3, Src3 and Dst2.
    EXPECT_EQ(module_connect_voices(source, 1, destination, 1), -1);
    EXPECT_STREQ(engine_message(),
                 "Module connection failed: polyphony of source differs from destination.\n");

    EXPECT_EQ(module_input_port(destination, 1)->links, module_output_port(source, 1)->links);
    // Declared outside the loop because it is needed afterwards: when the three destination voices
    // are used up, it stands on Src2.
    const t_voice_node* from = source->voices;
    for (const t_voice_node* to = destination->voices; to != nullptr; to = to->next, from = from->next)
        EXPECT_EQ(module_input_port(to->voice, 1)->links, module_output_port(from->voice, 1)->links);
    EXPECT_FALSE(module_output_is_connected(from->voice, 1)) << "the oldest source voice stays free";
}

TEST_F(Graph, EqualPolyphonyConnectsEveryPair)
{
    t_module* source = poly("Src", 0, 1, 2);
    t_module* destination = poly("Dst", 1, 0, 2);
    EXPECT_EQ(module_connect_voices(source, 1, destination, 1), 1);
    for (const t_voice_node* to = destination->voices; to != nullptr; to = to->next)
        EXPECT_TRUE(module_input_is_connected(to->voice, 1));
}

// A source without voices is joined to the prototype and to each voice of the destination. The
// other way round only the prototype is connected, and the voices' outputs stay free.
TEST_F(Graph, MonoSourceFeedsEveryVoiceAndPolySourceOnlyItsPrototype)
{
    t_module* lfo = leaf("Lfo", 0, 1);
    t_module* filter = poly("Filter", 1, 1, 3);
    EXPECT_EQ(module_connect_voices(lfo, 1, filter, 1), 1);
    for (const t_voice_node* node = filter->voices; node != nullptr; node = node->next)
        EXPECT_EQ(module_input_port(node->voice, 1)->links, module_output_port(lfo, 1)->links);

    t_module* out = leaf("Out", 1, 0);
    EXPECT_EQ(module_connect_voices(filter, 1, out, 1), 1);
    for (const t_voice_node* node = filter->voices; node != nullptr; node = node->next)
        EXPECT_FALSE(module_output_is_connected(node->voice, 1));
}

TEST_F(Graph, PolyToMonoSpreadsVoicesOverInputs)
{
    t_module* source = poly("Voice", 0, 1, 3);
    t_module* mixer = leaf("Mixer", 8, 1);
    // Starting at input 1 with a step of 2, the prototype takes input 1 and the voices, oldest
    // first, take 3, 5 and 7.
    module_connect_poly_to_mono(source, 1, mixer, 1, 2);

    std::vector<t_module*> voices = oldest_first(source);
    EXPECT_EQ(module_input_port(mixer, 1)->links, module_output_port(source, 1)->links);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(module_input_port(mixer, 1 + 2 * k)->links, module_output_port(voices[k - 1], 1)->links);
    for (int m : {2, 4, 6, 8})
        EXPECT_FALSE(module_input_is_connected(mixer, m));
}

TEST_F(Graph, PolyToMonoStopsAtTheFirstRefusal)
{
    t_module* source = poly("Voice", 0, 1, 3);
    t_module* mixer = leaf("Mixer", 4, 1);
    // With four inputs the oldest voice still gets input 3, but the next would need 5, which does
    // not exist. Connections made before the refusal stay in place.
    module_connect_poly_to_mono(source, 1, mixer, 1, 2);
    std::vector<t_module*> voices = oldest_first(source);
    EXPECT_TRUE(module_input_is_connected(mixer, 3));
    EXPECT_FALSE(module_output_is_connected(voices[1], 1));
    EXPECT_FALSE(module_output_is_connected(voices[2], 1));
}

TEST_F(Graph, MonoToPolyGivesEachVoiceItsOwnOutput)
{
    t_module* splitter = leaf("Split", 0, 4);
    t_module* voice = poly("Voice", 1, 0, 3);
    // Starting at output 1 with a step of 1, the prototype reads output 1 and the voices, oldest
    // first, read 2, 3 and 4.
    module_connect_mono_to_poly(splitter, 1, 1, voice, 1);
    std::vector<t_module*> voices = oldest_first(voice);
    EXPECT_EQ(module_input_port(voice, 1)->links, module_output_port(splitter, 1)->links);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(module_input_port(voices[k - 1], 1)->links, module_output_port(splitter, 1 + k)->links);
}

TEST_F(Graph, MidiGroupsGetEventBuffersWhereverTheMarkIs)
{
    t_module* keys = leaf("Keys", 0, 2);
    t_module* synth = leaf("Synth", 2, 0);
    module_connect(keys, 1, synth, 1);
    module_connect(keys, 2, synth, 2);
    module_mark_input_used(synth, 1); // the group is reached first through the unmarked output
    build();

    EXPECT_NE(module_get_input_midi(synth, 1), nullptr);
    EXPECT_EQ(module_get_input_midi(synth, 1), module_get_output_midi(keys, 1));
    EXPECT_EQ(synth->buffer_table[0].events, module_get_input_midi(synth, 1));
    // The second connection has no mark on either side, so its group has samples but no event
    // buffer.
    EXPECT_EQ(module_get_input_midi(synth, 2), nullptr);
    EXPECT_EQ(synth->buffer_table[1].events, nullptr);
    // The list holds the scratch signal, which is there from the start, and the one marked group.
    ASSERT_EQ(pool->midi_signals.size(), 2u);
    EXPECT_EQ(pool->midi_signals[0], &pool->scratch);
}

TEST_F(Graph, ConsumeAndClearWorkOnPooledSignals)
{
    t_module* keys = leaf("Keys", 0, 1);
    t_module* synth = leaf("Synth", 1, 0);
    module_connect(keys, 1, synth, 1);
    module_mark_output_used(keys, 1);
    build();

    MidiEventBuffer* events = module_get_output_midi(keys, 1);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->capacity(), 1024u);
    // Offsets count frames from the start of the block: 10 lies inside a block of 64, 80 in the
    // next one.
    events->insert(10, 0x90, 60, 100, 0, 0);
    events->insert(80, 0x80, 60, 0, 0, 0);
    module_get_output_buffer(keys, 1)[5] = 1.0f;

    signal_pool_consume(pool, 64);
    ASSERT_EQ(events->count(), 1u);
    // Consuming 64 frames drops the event at 10 and moves the other to 80 - 64 = 16.
    EXPECT_EQ(events->at(0).offset, 16u);

    // Unlike consuming, clearing empties the event lists whatever their offsets and also sets the
    // samples to zero.
    signal_pool_clear(pool);
    EXPECT_EQ(events->count(), 0u);
    EXPECT_EQ(module_get_input_buffer(synth, 1)[5], 0.0f);
}

TEST_F(Graph, SwappingAnEventBufferReachesTheWholeGroup)
{
    t_module* keys = leaf("Keys", 0, 1);
    t_module* synth = leaf("Synth", 1, 0);
    module_connect(keys, 1, synth, 1);
    module_mark_input_used(synth, 1);
    build();

    MidiEventBuffer own;
    // The swap returns the group's former buffer and must also renew the pointers stored in the
    // buffer tables of both modules, which would otherwise still lead to the old one.
    MidiEventBuffer* pooled = port_swap_midi(module_input_port(synth, 1), &own);
    EXPECT_EQ(module_get_output_midi(keys, 1), &own);
    EXPECT_EQ(keys->buffer_table[0].events, &own);
    EXPECT_EQ(synth->buffer_table[0].events, &own);
    // Swapping back also matters for the end of the test: own is a local variable, and the group
    // must not point at it once it is gone.
    EXPECT_EQ(port_swap_midi(module_input_port(synth, 1), pooled), &own);

    MidiEventBuffer unused;
    // Added after the build, so its port has no signal to take the buffer, and the caller gets the
    // same one back.
    t_module* loose = leaf("Loose", 1, 0);
    EXPECT_EQ(port_swap_midi(module_input_port(loose, 1), &unused), &unused) << "no signal yet";
}

TEST_F(Graph, ContainerInletPassesTheOuterSignalToInnerInputs)
{
    t_module* source = leaf("Src", 0, 1);
    t_module* box = new_container_module("1 1 Box");
    module_append_child(root, box);
    t_module* inner1 = make_test_record(&log, "In1", 1, 1);
    t_module* inner2 = make_test_record(&log, "In2", 1, 0);
    module_append_child(box, inner1);
    module_append_child(box, inner2);
    t_module* reader = leaf("Reader", 1, 0);

    // The inner inputs join the inlet's group before the source does, so connecting the source
    // later reaches both at once.
    EXPECT_EQ(module_connect_inlet(box, 1, inner1, 1), 1);
    EXPECT_STREQ(engine_message(), "connect Box inlet 1 to In1 input 1 \n");
    EXPECT_EQ(module_connect_inlet(box, 1, inner2, 1), 1);
    EXPECT_TRUE(port_is_free_input(module_input_port(box, 1))) << "an inlet stays open for the outside";
    EXPECT_EQ(module_connect(source, 1, box, 1), 1);

    EXPECT_EQ(module_connect_outlet(inner1, 1, box, 1), 1);
    EXPECT_STREQ(engine_message(), "connect In1 output 1 to Box outlet 1\n");
    EXPECT_EQ(module_connect(box, 1, reader, 1), 1);
    build();

    EXPECT_EQ(module_get_input_buffer(inner1, 1), module_get_output_buffer(source, 1));
    EXPECT_EQ(module_get_input_buffer(inner2, 1), module_get_output_buffer(source, 1));
    // The outlet adds no copy: the outside reader sees the very buffer the inner module writes.
    EXPECT_EQ(module_get_input_buffer(reader, 1), module_get_output_buffer(inner1, 1));
    // One signal runs from Src through the inlet to both inner inputs, the other from In1 through
    // the outlet to the reader.
    EXPECT_EQ(pool->pooled.size(), 2u);
}

TEST_F(Graph, ContainerPortNumbersOutOfRangeAreRefusedWithTheirTexts)
{
    t_module* box = new_container_module("1 1 Box");
    module_append_child(root, box);
    t_module* inner = make_test_record(&log, "In", 1, 1);
    module_append_child(box, inner);

    // Both calls run while the array is filled, in the order written, and each refusal replaces
    // the text of the one before. Only the second row's text can therefore be compared afterwards.
    struct Case
    {
        int result;
        const char* text;
    } cases[] = {
        {module_connect_inlet(box, 2, inner, 1),
         "can't connect Box inlet 2 to In input 1\nBox has only 1 inlet\n"},
        {module_connect_inlet(box, 1, inner, 2),
         "can't connect Box inlet 1 to In input 2\nIn has only 1 input\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, -1);
    EXPECT_STREQ(engine_message(), cases[1].text);
    EXPECT_EQ(module_connect_outlet(inner, 2, box, 1), -1);
    EXPECT_STREQ(engine_message(), "can't connect In output 2 to Box outlet 1\nIn has only 1 output\n");
    EXPECT_EQ(module_connect_outlet(inner, 1, box, 2), -1);
    EXPECT_STREQ(engine_message(), "can't connect In output 1 to Box outlet 2\nBox has only 1 outlet\n");
}

TEST_F(Graph, GroupsHeadedByContainerPortsAreFreedWhole)
{
    // The outlet feeds the outside before any inner output reaches it: the group's head is a container port.
    t_module* box = new_container_module("1 1 Box");
    module_append_child(root, box);
    t_module* inner = make_test_record(&log, "In", 1, 0);
    module_append_child(box, inner);
    t_module* reader = leaf("Reader", 1, 0);
    EXPECT_EQ(module_connect_inlet(box, 1, inner, 1), 1);
    EXPECT_EQ(module_connect(box, 1, reader, 1), 1);
    build();
    // TearDown frees the tree; LeakSanitizer fails the run if a link node is lost.
}

// A block of 0 frames gives no pool, and freeing null is allowed. The silent signal has an event
// buffer but is not counted among the MIDI signals, and a plain added buffer has no events and
// leaves that count at 1.
TEST(SignalPool, RefusesAnEmptyBlock)
{
    EXPECT_EQ(signal_pool_new(0), nullptr);
    SignalBufferPool* pool = signal_pool_new(16);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->silent.events->capacity(), 1024u);
    t_signal* plain = pool->addBuffer();
    EXPECT_EQ(plain->events, nullptr);
    EXPECT_EQ(pool->midi_signals.size(), 1u);
    signal_pool_free(pool);
    signal_pool_free(nullptr);
}
