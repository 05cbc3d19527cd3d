/*
 * Exercises the table that ties controller entries on numbered slots to module parameters, along
 * with its text form, its id lookup and its preallocated learn pool. The fixture builds a small
 * module tree whose leaves log the messages they get, so a test calls a map function and then
 * checks that log, the mapping lists or the written text. Tests that read text resolve names
 * against this same tree. Map, router, tree and log are made anew for each test, and the map is
 * freed before the modules its mappings point to.
 */
#include "decimal_comma_locale.h"
#include "modular/graph/controller_map.h"
#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/report_writer.h"
#include "realtime_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A leaf whose state remembers the messages it was sent.
struct t_listening_record
{
    // Must stay the first member: the tree sees only a t_module pointer, and
    // listening_set_parameter casts it back to the whole record.
    t_module header;
    // Not owned. It points at the fixture's vector, which outlives the record because TearDown
    // frees the tree before the fixture's members are destroyed.
    std::vector<t_message>* heard;
};

// Installed as the leaf's set_parameter hook. It stores a copy of the message, so a test may
// change or reuse its own message after sending it.
int listening_set_parameter(t_module* record, t_message* message)
{
    reinterpret_cast<t_listening_record*>(record)->heard->push_back(*message);
    return 0;
}

// Builds a leaf around the shared log. The caller gets the embedded header and hands it to a
// parent; nothing else keeps a pointer for freeing it.
t_module* make_listening_record(const char* name, std::vector<t_message>* heard)
{
    auto* self = static_cast<t_listening_record*>(calloc(1, sizeof(t_listening_record)));
    module_init(&self->header, 0, 0);
    module_set_name(&self->header, name);
    module_set_type_name(&self->header, "listener");
    self->header.set_parameter = listening_set_parameter;
    self->heard = heard;
    return &self->header;
}

// Stands in for the GUI queue and keeps just the integer reports, each as {module id, parameter
// id, value}, so a test can compare the whole sequence in one expectation.
class RecordingWriter : public QelGuiQueueWriter
{
public:
    void write(const t_message&) override {}
    void writeInt(t_module* module, int parameterId, int value) override
    {
        ints.push_back({static_cast<int>(module->id), parameterId, value});
    }
    std::vector<std::vector<int>> ints;
};

// root ── osc, filter, sub ── lfo
class ControllerMapTest : public testing::Test
{
protected:
    // Gives the leaves the distinct ids 2, 3 and 4, so a logged message or report can be traced to
    // its module. No module is entered in the map's id table here; tests that need the table
    // register the modules themselves.
    void SetUp() override
    {
        ASSERT_NE(map, nullptr);
        root = new_container_module("0 0 root");
        osc = add(root, "osc", 2);
        filter = add(root, "filter", 3);
        sub = new_container_module("0 0 sub");
        module_append_child(root, sub);
        lfo = add(sub, "lfo", 4);
    }

    // The map goes first because its mappings and id table hold pointers into the tree. Freeing
    // root also releases sub and the leaves, so they are not freed one by one.
    void TearDown() override
    {
        controller_map_free(map);
        module_free_tree(root);
        midi_router_free(router);
    }

    // Attaching the record to the parent passes ownership to the tree. Every leaf made here writes
    // to the same log, so the order of heard is the order of delivery across modules.
    t_module* add(t_module* parent, const char* name, uint32_t id)
    {
        t_module* record = make_listening_record(name, &heard);
        record->id = id;
        module_append_child(parent, record);
        return record;
    }

    std::string written() const
    {
        std::ostringstream out;
        controller_map_write(map, out);
        return out.str();
    }

    // Parses text against the fixture's tree. The reader is given a real mask address even when
    // the test does not ask for the mask, and the result is the reader's own success flag.
    bool read(const std::string& text, uint32_t* mask = nullptr)
    {
        std::istringstream in(text);
        uint32_t ignored = 0;
        return controller_map_read(map, root, in, mask != nullptr ? mask : &ignored);
    }

    // (module name, parameter id) of the list [slot][entry], from its head.
    std::vector<std::pair<std::string, int>> list(int slot, int entry) const
    {
        std::vector<std::pair<std::string, int>> found;
        // Walks from the head, so the result shows list order: a newly added mapping comes before
        // older ones in the same slot and entry.
        for (ControllerMapping* node = controller_map_first_mapping(map, slot, entry); node != nullptr;
             node = controller_mapping_next(node))
            found.push_back({controller_mapping_module(node)->name, controller_mapping_parameter(node)});
        return found;
    }

    // Map and router are created by the member initialisers, before SetUp runs, which is why SetUp
    // can check the map first.
    ControllerMap* map = controller_map_create();
    MidiRouter* router = midi_router_create();
    std::vector<t_message> heard;
    t_module* root = nullptr;
    t_module* osc = nullptr;
    t_module* filter = nullptr;
    t_module* sub = nullptr;
    t_module* lfo = nullptr;
};

TEST_F(ControllerMapTest, IdsCountFromOne)
{
    EXPECT_EQ(controller_map_next_id(map), 1u);
    EXPECT_EQ(controller_map_next_id(map), 2u);
}

// The id table has 4096 places, 0 to 4095. Ids just outside it are ignored on registration and
// give null on lookup, as does an id in range that holds nothing.
TEST_F(ControllerMapTest, ModuleTableCoversIdsUpTo4095)
{
    controller_map_set_module(map, osc, 0);
    controller_map_set_module(map, filter, 4095);
    // A second record at the top id: freeing the map must reach its node (LeakSanitizer checks).
    controller_map_append_module(map, lfo, 4095);
    controller_map_set_module(map, lfo, 4096);
    controller_map_set_module(map, lfo, -1);

    EXPECT_EQ(controller_map_module_by_id(map, 0), osc);
    // Two records share this id, and the lookup returns the one registered first; the appended lfo
    // does not displace it.
    EXPECT_EQ(controller_map_module_by_id(map, 4095), filter);
    EXPECT_EQ(controller_map_module_by_id(map, 4096), nullptr);
    EXPECT_EQ(controller_map_module_by_id(map, -1), nullptr);
    EXPECT_EQ(controller_map_module_by_id(map, 7), nullptr);
}

TEST_F(ControllerMapTest, MessagesReachEveryRecordOfTheirIdInOrder)
{
    controller_map_set_module(map, osc, 2);
    controller_map_append_module(map, filter, 2);
    controller_map_append_module(map, lfo, 2);

    t_message message{};
    message.kind = message_float;
    message.parameter_id = 9;
    message.module_id = 2;
    message.value.real = 64.0f;
    controller_map_dispatch_message(map, &message);
    ASSERT_EQ(heard.size(), 3u);
    for (const t_message& m : heard)
    {
        EXPECT_EQ(m.parameter_id, 9);
        EXPECT_FLOAT_EQ(m.value.real, 64.0f);
    }

    // Three ways to have no receiver: an id above the table, a negative id, and an id in range
    // with no record. Each must be dropped without a delivery.
    for (int id : {5000, -3, 3})
    {
        heard.clear();
        message.module_id = id;
        controller_map_dispatch_message(map, &message);
        EXPECT_TRUE(heard.empty()) << id;
    }
    // A null message has to be accepted and ignored.
    controller_map_dispatch_message(map, nullptr);
}

TEST_F(ControllerMapTest, AppendingToAnEmptyIdRegistersTheRecord)
{
    controller_map_append_module(map, filter, 8);
    EXPECT_EQ(controller_map_module_by_id(map, 8), filter);
}

// A position is the swept fraction times 127: bounds 0.25 to 0.75 give 0.25 * 127 = 31.75 at value
// 0 and 0.75 * 127 = 95.25 at value 127. When the bounds are inverted the result sits 0.3 lower,
// so 95.25 becomes 94.95 and 31.75 becomes 31.45. Values above 127 are clamped, so 500 gives 127.
TEST_F(ControllerMapTest, MappingValuesFollowTheSweep)
{
    struct Case
    {
        float minimum, maximum;
        int value;
        float position;
    };
    const Case cases[] = {
        {0.25f, 0.75f, 0, 31.75f},   {0.25f, 0.75f, 127, 95.25f}, {0.75f, 0.25f, 0, 94.95f},
        {0.75f, 0.25f, 127, 31.45f}, {0.0f, 1.0f, 64, 64.0f},     {0.0f, 1.0f, 500, 127.0f},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(controller_map_add_mapping(map, osc, 1, 1, 7, c.minimum, c.maximum));
        EXPECT_NEAR(controller_mapping_value(controller_map_first_mapping(map, 1, 7), c.value), c.position,
                    1e-4)
            << c.minimum << " " << c.maximum << " " << c.value;
        // Without this the next case would share the list with the earlier ones, and the test
        // would depend on where new mappings are inserted.
        controller_map_clear(map);
    }
    // The accessors accept null and return a neutral value, so a caller can pass on the result of
    // an empty lookup without testing it first.
    EXPECT_EQ(controller_mapping_value(nullptr, 10), 0.0f);
    EXPECT_EQ(controller_mapping_module(nullptr), nullptr);
    EXPECT_EQ(controller_mapping_parameter(nullptr), 0);
    EXPECT_EQ(controller_mapping_next(nullptr), nullptr);
    EXPECT_EQ(controller_map_first_mapping(nullptr, 1, 7), nullptr);
}

// Slots run from 1 to 17 and entries from 0 to 129. The values tried sit just beyond both ends,
// and a NaN bound or a null module is refused as well.
TEST_F(ControllerMapTest, MappingsOutsideTheTableAreRefused)
{
    EXPECT_FALSE(controller_map_add_mapping(map, nullptr, 1, 1, 7, 0, 1));
    for (int slot : {0, 18, -1})
        EXPECT_FALSE(controller_map_add_mapping(map, osc, 1, slot, 7, 0, 1)) << slot;
    for (int entry : {130, -1, 100000})
        EXPECT_FALSE(controller_map_add_mapping(map, osc, 1, 1, entry, 0, 1)) << entry;
    EXPECT_FALSE(controller_map_add_mapping(map, osc, 1, 1, 7, std::nanf(""), 1));
    // A refusal leaves no trace: after all the failed calls the parameter still has no mapping.
    EXPECT_FALSE(controller_map_has_mapping(map, osc, 1));
    EXPECT_EQ(controller_map_first_mapping(map, 18, 0), nullptr);
    EXPECT_EQ(controller_map_first_mapping(map, 1, -1), nullptr);

    // The last slot and the last entry are both inside the table.
    EXPECT_TRUE(controller_map_add_mapping(map, osc, 1, 17, 129, 0, 1));
    EXPECT_TRUE(controller_map_has_mapping(map, osc, 1));
}

// The same module and parameter may be mapped twice to one slot and entry. A removal takes one
// node from the list, so the duplicate survives and would need a second call.
TEST_F(ControllerMapTest, RemovingTakesTheFirstMatchOnly)
{
    controller_map_add_mapping(map, osc, 1, 1, 7, 0, 1);
    controller_map_add_mapping(map, filter, 1, 1, 7, 0, 1);
    controller_map_add_mapping(map, osc, 1, 1, 7, 0, 1);

    EXPECT_TRUE(controller_map_remove_mapping(map, osc, 1, 1, 7));
    EXPECT_EQ(list(1, 7), (std::vector<std::pair<std::string, int>>{{"filter", 1}, {"osc", 1}}));
    EXPECT_FALSE(controller_map_remove_mapping(map, osc, 2, 1, 7));
    EXPECT_FALSE(controller_map_remove_mapping(map, osc, 1, 99, 7));
}

TEST_F(ControllerMapTest, ReplacingMovesAMapping)
{
    controller_map_add_mapping(map, osc, 1, 1, 7, 0, 1);
    // Both the old and the new place are given as parameter, entry, slot, whereas add_mapping
    // takes the slot before the entry. Here parameter 1 at slot 1, entry 7 becomes parameter 3 at
    // slot 2, entry 10.
    controller_map_replace_mapping(map, osc, 1, 7, 1, 3, 10, 2, 0.5f, 1.0f);
    EXPECT_TRUE(list(1, 7).empty());
    EXPECT_EQ(list(2, 10), (std::vector<std::pair<std::string, int>>{{"osc", 3}}));
}

TEST_F(ControllerMapTest, RemovingAParameterReleasesItsRouterChannels)
{
    // Channels are numbered from 0 and slots from 1, hence slot - 1. Slot 4 appears twice, so
    // channel 3 holds two references and its state disappears only if the removal releases one for
    // each mapping.
    for (int slot : {4, 4, 17})
    {
        controller_map_add_mapping(map, osc, 1, slot, 7, 0, 1);
        midi_router_acquire_channel(router, slot - 1);
    }
    // Another parameter on the same slot, added without acquiring a channel. It must outlive the
    // removal of parameter 1, and it does not keep channel 3 alive.
    controller_map_add_mapping(map, osc, 2, 4, 7, 0, 1);

    EXPECT_EQ(controller_map_remove_parameter(router, map, osc, 1), 3);
    EXPECT_EQ(midi_router_state(router, 3), nullptr);
    EXPECT_EQ(router->references[16], 1u); // the router's own
    EXPECT_FALSE(controller_map_has_mapping(map, osc, 1));
    EXPECT_TRUE(controller_map_has_mapping(map, osc, 2));
    // A null router is allowed: the mapping is still removed and counted, with no channel to
    // release.
    EXPECT_EQ(controller_map_remove_parameter(nullptr, map, osc, 2), 1);
}

// The setters edit the existing node in place, so the pointer fetched once stays valid. The
// maximum is scaled by 1.01 and limited to 1, and a margin of 0.4 is added to the position: for
// 0.5 the range becomes 0.505 + 0.4 / 127.
TEST_F(ControllerMapTest, BoundsMoveWhileTheOtherEndStays)
{
    controller_map_add_mapping(map, osc, 1, 1, 7, 0.0f, 1.0f);
    ControllerMapping* node = controller_map_first_mapping(map, 1, 7);

    controller_map_set_maximum(map, osc, 1, 1.0f); // 1.01 clamps to 1
    EXPECT_NEAR(node->range, 1.0f + 0.4f / 127.0f, 1e-6);

    controller_map_set_maximum(map, osc, 1, 0.5f);
    EXPECT_NEAR(node->range, 0.505f + 0.4f / 127.0f, 1e-6);
    // With offset 0 this is 127 * 0.505 + 0.4 = 64.535. Moving the minimum to 0.25 gives offset
    // 32.15 and a sweep of 32.785, which ends at 64.935, or 0.4 higher.
    const float top = node->offset + 127.0f * node->range;

    // The top keeps its place, give or take the 0.4 margin the new offset carries.
    controller_map_set_minimum(map, osc, 1, 0.25f);
    EXPECT_NEAR(node->offset, 127.0f * 0.25f + 0.4f, 1e-4);
    EXPECT_NEAR(node->range, 0.505f + 0.4f / 127.0f - 0.25f, 1e-6);
    EXPECT_NEAR(node->offset + 127.0f * node->range, top + 0.4f, 1e-4);

    // A minimum below 0 is clamped to 0, which leaves only the 0.4 margin in the offset.
    controller_map_set_minimum(map, osc, 1, -3.0f);
    EXPECT_NEAR(node->offset, 0.4f, 1e-6);
}

// Applying a controller value goes through the mapping list of that slot and entry and sends each
// mapped module a float message. The modules are reached through their mappings, since none is in
// the id table here. Only exported modules are also reported to the writer, and the return value
// tells whether such a report was made.
TEST_F(ControllerMapTest, ApplyingAControllerSetsParametersAndReportsExportedOnes)
{
    module_set_exported(filter, 1);
    controller_map_add_mapping(map, osc, 5, 3, 74, 0.0f, 1.0f);
    controller_map_add_mapping(map, filter, 6, 3, 74, 0.75f, 0.25f);
    RecordingWriter sink;

    EXPECT_TRUE(controller_map_apply_controller(map, 3, 74, 127, &sink));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].kind, message_float);
    // The filter was mapped last, so it is at the head of the list and hears its message first.
    EXPECT_EQ(heard[0].module_id, 3);
    EXPECT_EQ(heard[0].parameter_id, 6);
    EXPECT_NEAR(heard[0].value.real, 31.75f, 1e-4); // no inversion correction here
    EXPECT_EQ(heard[1].module_id, 2);
    EXPECT_NEAR(heard[1].value.real, 127.0f, 1e-4);
    // The report carries a whole number, cut down from 31.75 to 31. The osc is not exported and so
    // is missing from it.
    EXPECT_EQ(sink.ints, (std::vector<std::vector<int>>{{3, 6, 31}}));

    module_set_exported(filter, 0);
    // Mappings still exist at this place, but with no exported module among them the result is
    // false.
    EXPECT_FALSE(controller_map_apply_controller(map, 3, 74, 0, &sink));
    EXPECT_FALSE(controller_map_apply_controller(map, 3, 75, 0, nullptr));
}

// A line holds name, parameter, slot, entry, minimum and maximum. Containers below the root are
// wrapped around it in braces, while the root itself is left out. Lines follow the table's order,
// not the order of adding: the filter at slot 1, entry 1 comes first though it was added last.
TEST_F(ControllerMapTest, WritesOneLinePerMappingWithContainersAroundIt)
{
    controller_map_add_mapping(map, osc, 3, 1, 7, 0.25f, 0.75f);
    controller_map_add_mapping(map, lfo, 2, 17, 129, 0.0f, 1.0f);
    controller_map_add_mapping(map, filter, 4, 1, 1, 0.75f, 0.25f);

    EXPECT_EQ(written(), "filter 4 1 1 0.75 0.25 \n"
                         "osc 3 1 7 0.25 0.75 \n"
                         "{ sub lfo 2 17 129 0 1 } \n");
}

// The reader splits on white space and treats braces as structure, so a name holding either would
// come back as something else. Such a mapping loses its whole line, including the container around
// it, and the others are written as usual.
TEST_F(ControllerMapTest, NamesThatCannotBeReadBackAreNotWritten)
{
    module_set_name(filter, "two words");
    controller_map_add_mapping(map, filter, 4, 1, 1, 0, 1);
    module_set_name(lfo, "{lfo");
    controller_map_add_mapping(map, lfo, 4, 1, 1, 0, 1);
    controller_map_add_mapping(map, osc, 3, 1, 7, 0, 1);
    EXPECT_EQ(written(), "osc 3 1 7 0 1 \n");
}

// Reading puts each new mapping at the head of its list, so mappings that share a slot and entry
// come back in the opposite order. Here slot 1, entry 7 is written as filter, osc and read back as
// osc, filter. Mappings alone in their place are not affected.
TEST_F(ControllerMapTest, WrittenTextReadsBackWithListsReversed)
{
    controller_map_add_mapping(map, osc, 3, 1, 7, 0.25f, 0.75f);
    controller_map_add_mapping(map, filter, 4, 1, 7, 0.75f, 0.25f);
    controller_map_add_mapping(map, lfo, 2, 17, 129, 0.1f, 0.9f);
    controller_map_add_mapping(map, osc, 8, 11, 128, 0.0f, 1.0f);
    const std::string text = written();
    ControllerMappingList before;
    controller_map_collect(map, before);

    uint32_t mask = 0;
    ASSERT_TRUE(read(text, &mask));
    // The mask has bit slot - 1 set for each slot that received a mapping: slots 1, 11 and 17 give
    // bits 0, 10 and 16.
    EXPECT_EQ(mask, (1u << 0) | (1u << 10) | (1u << 16));
    EXPECT_EQ(list(1, 7), (std::vector<std::pair<std::string, int>>{{"osc", 3}, {"filter", 4}}));

    ControllerMappingList after;
    controller_map_collect(map, after);
    ASSERT_EQ(after.paths.size(), 4u);
    EXPECT_EQ(after.paths[0], before.paths[1]);
    EXPECT_EQ(after.paths[1], before.paths[0]);
    // Collected paths start at the root, although the written text omits it.
    EXPECT_EQ(after.paths[3], (std::vector<std::string>{"root", "sub", "lfo"}));
    EXPECT_EQ(after.type_names[3], "listener");
    EXPECT_EQ(after.parameter_ids, (std::vector<int>{3, 4, 8, 2}));
    EXPECT_EQ(after.entries, (std::vector<int>{7, 7, 128, 129}));
    EXPECT_EQ(after.channel_slots, (std::vector<int>{1, 1, 11, 17}));
    EXPECT_NEAR(after.minimums[3], 0.1f, 1e-6);
    EXPECT_NEAR(after.maximums[3], 0.9f, 1e-6);
    // The bounds of an inverted mapping come back as they were given, without the 0.3 correction
    // that its positions carry.
    EXPECT_NEAR(after.minimums[1], 0.75f, 1e-6);
    EXPECT_NEAR(after.maximums[1], 0.25f, 1e-6);

    // Reading twice restores the first order.
    ASSERT_TRUE(read(written()));
    EXPECT_EQ(written(), text);
}

// The old mapping sits in a slot and entry the text never mentions, so it can only vanish if
// reading clears the whole map.
TEST_F(ControllerMapTest, ReadingReplacesTheMappings)
{
    controller_map_add_mapping(map, filter, 4, 5, 5, 0, 1);
    ASSERT_TRUE(read("osc 3 1 7 0 1"));
    EXPECT_FALSE(controller_map_has_mapping(map, filter, 4));
    EXPECT_TRUE(controller_map_has_mapping(map, osc, 3));
}

// The root may be named in braces or left out, and may itself be a target. A line naming another
// container as its target is skipped without an error, and its slot gets no mask bit: slot 1 is
// absent while 2, 3 and 6 give bits 1, 2 and 5.
TEST_F(ControllerMapTest, ReadingFindsModulesByTheirPath)
{
    uint32_t mask = 0;
    ASSERT_TRUE(read("{ root osc 1 2 3 0 1 }\n{ sub lfo 2 3 4 0 1 } root 5 6 7 0 1\nsub 1 1 1 0 1\n", &mask));
    EXPECT_EQ(list(2, 3), (std::vector<std::pair<std::string, int>>{{"osc", 1}}));
    EXPECT_EQ(list(3, 4), (std::vector<std::pair<std::string, int>>{{"lfo", 2}}));
    EXPECT_EQ(list(6, 7), (std::vector<std::pair<std::string, int>>{{"root", 5}}));
    EXPECT_TRUE(list(1, 1).empty()); // a container is not a leaf
    EXPECT_EQ(mask, (1u << 1) | (1u << 2) | (1u << 5));
}

// There are two kinds of bad line. One that parses but has an unknown module, or a slot or entry
// outside the table, is skipped and reading goes on. One that cannot be parsed, such as a missing
// bound, a word for a number, an integer too large or a closing brace with nothing open, ends
// reading with false. A container left open after its name at the end of the text is still
// accepted.
TEST_F(ControllerMapTest, MalformedTextEndsReadingKeepingWhatCameBefore)
{
    struct Case
    {
        const char* text;
        bool result;
        std::vector<std::pair<std::string, int>> kept; // list [1][7]
    };
    using Kept = std::vector<std::pair<std::string, int>>;
    const Case cases[] = {
        {"", true, {}},
        {"  \n\t ", true, {}},
        {"nobody 1 1 7 0 1\nosc 2 1 7 0 1\n", true, Kept{{"osc", 2}}},
        {"osc 2 1 7 0 1\nfilter 3 1 7 0\n", false, Kept{{"osc", 2}}},
        {"osc 2 1 7 0 1\nfilter 3 1 seven 0 1\n", false, Kept{{"osc", 2}}},
        {"osc 2 1 7 0 1\nfilter 3 1 7 zero 1\n", false, Kept{{"osc", 2}}},
        {"osc 2 1 7 0 1 }\n", false, Kept{{"osc", 2}}},
        {"{", false, {}},
        {"{ sub", true, {}},
        {"osc 2 99 7 0 1\nosc 2 1 4000 0 1\nosc 2 -5 7 0 1\n", true, {}},
        {"osc 2 1 7 0 1e30000\n", true, Kept{{"osc", 2}}},
        {"osc 99999999999999 1 7 0 1\n", false, {}},
        {"osc 2 1 7 .5 -.5\n", true, Kept{{"osc", 2}}},
        {"\xff\xfe{}}\x01", false, {}},
    };
    for (const Case& c : cases)
    {
        // Starts with all bits set to show that the reader overwrites the mask even when it fails
        // or keeps nothing.
        uint32_t mask = 0xFFFFFFFF;
        EXPECT_EQ(read(c.text, &mask), c.result) << c.text;
        EXPECT_EQ(list(1, 7), c.kept) << c.text;
        // The kept mappings are all in slot 1, so the mask is either bit 0 or empty.
        EXPECT_EQ(mask, c.kept.empty() ? 0u : 1u) << c.text;
    }
}

// Each bound fits in a float, but their difference, 6e38, does not, and neither does 3e38 * 127.
// The position must still come out finite.
TEST_F(ControllerMapTest, HugeBoundsInTextGiveFinitePositions)
{
    ASSERT_TRUE(read("osc 2 1 7 -3e38 3e38\n"));
    const float position = controller_mapping_value(controller_map_first_mapping(map, 1, 7), 127);
    EXPECT_TRUE(std::isfinite(position));
}

// A host or a script may have set a decimal-comma locale; the bounds keep their point both ways.
TEST_F(ControllerMapTest, BoundsKeepTheirPointUnderADecimalCommaLocale)
{
    // Holds the locale for the whole test, so that both the writing and the reading below run
    // under it.
    const DecimalCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    const struct
    {
        float minimum;
        float maximum;
        const char* line;
    } cases[] = {
        {0.25f, 0.75f, "osc 3 1 7 0.25 0.75 \n"},
        {0.5f, 0.125f, "osc 3 1 7 0.5 0.125 \n"},
        {0.0f, 1.0f, "osc 3 1 7 0 1 \n"},
    };
    for (const auto& c : cases)
    {
        controller_map_clear(map);
        controller_map_add_mapping(map, osc, 3, 1, 7, c.minimum, c.maximum);
        EXPECT_EQ(written(), c.line);
        // Reading replaces the mapping just added, so exactly one is left to collect.
        ASSERT_TRUE(read(c.line)) << c.line;
        ControllerMappingList read_back;
        controller_map_collect(map, read_back);
        ASSERT_EQ(read_back.minimums.size(), 1u);
        EXPECT_NEAR(read_back.minimums[0], c.minimum, 1e-6) << c.line;
        EXPECT_NEAR(read_back.maximums[0], c.maximum, 1e-6) << c.line;
    }
}

// A bound is a number and then the rest: a "}" glued to it still closes the container.
TEST_F(ControllerMapTest, BraceGluedToABoundClosesItsContainer)
{
    for (const char* text :
         {"{ sub lfo 2 3 4 0.25 0.75} osc 1 2 3 0 1}", "{ sub lfo 2 3 4 0.25 0.75}\nosc 1 2 3 0 1",
          "{ sub lfo 2 3 4 0.25 75e-2 }osc 1 2 3 0 1"})
    {
        // The text that ends in a brace has already closed sub with the brace glued to 0.75, so
        // its final one has nothing to close and the read reports false. Both mappings come before
        // that point and are kept all the same.
        const bool glued_to_last = std::string(text).back() == '}';
        EXPECT_EQ(read(text), !glued_to_last) << text << ": the last brace has no open container";
        EXPECT_EQ(list(3, 4), (std::vector<std::pair<std::string, int>>{{"lfo", 2}})) << text;
        EXPECT_EQ(list(2, 3), (std::vector<std::pair<std::string, int>>{{"osc", 1}})) << text;
        ControllerMappingList read_back;
        controller_map_collect(map, read_back);
        // The osc in slot 2 is collected before the lfo in slot 3, so index 1 is the bound that
        // had the brace next to it.
        ASSERT_EQ(read_back.maximums.size(), 2u);
        EXPECT_NEAR(read_back.maximums[1], 0.75f, 1e-6) << text;
    }
}

// Nesting, line count and token length are bounded before anything is kept; beyond them a text reads as a
// malformed one does.
TEST_F(ControllerMapTest, AbsurdTextsAreRefusedLikeMalformedOnes)
{
    // Each text goes far past one limit: 100000 open containers, 70001 lines, and a name and a
    // number of two million characters each. All but the first begin with one valid line.
    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "{ sub ";
    std::string many = "osc 2 1 7 0 1\n";
    for (int line = 0; line < 70000; ++line)
        many += "nobody 1 1 7 0 1\n";
    const std::string long_name = "osc 2 1 7 0 1\n" + std::string(2000000, 'x') + " 1 1 7 0 1\n";
    const std::string long_number = "osc 2 1 7 0 1\nosc 3 1 7 0 " + std::string(2000000, '1') + "\n";
    for (const std::string* text : std::vector<const std::string*>{&deep, &many, &long_name, &long_number})
    {
        EXPECT_FALSE(read(*text)) << text->substr(0, 40);
        // At most that one valid mapping may remain; the check allows for it being kept or not.
        // Only the start of the text is printed, as the whole would flood the log.
        EXPECT_LE(list(1, 7).size(), 1u) << text->substr(0, 40);
    }
}

// Needs no fixture, and uses another suite name because GoogleTest does not allow TEST and TEST_F
// to share one.
TEST(ControllerMap, FreeingNothingIsHarmless)
{
    controller_map_free(nullptr);
}

} // namespace

// Learning takes its nodes from a fixed pool, so it can run inside an audio block. The remainders
// keep the slot within 1 to 17 and the entry within 0 to 129, so the loop can end only when the
// pool is empty, not because a place was refused.
TEST_F(ControllerMapTest, LearntMappingsComeFromThePoolWithoutAllocating)
{
    RealtimeProbe realtime;
    realtime.start();
    int learnt = 0;
    while (controller_map_learn_mapping(map, osc, 1, 1 + learnt % 17, learnt % 130))
        ++learnt;
    // Stopped before the expectations, so that only the learning calls are measured.
    realtime.stop();
    EXPECT_EQ(learnt, controller_map_learn_pool_size);
    EXPECT_EQ(realtime.allocations(), 0u);
    // A learnt mapping sweeps the whole range.
    ControllerMapping* node = controller_map_first_mapping(map, 1, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_FLOAT_EQ(controller_mapping_value(node, 0), 0.0f);
    EXPECT_FLOAT_EQ(controller_mapping_value(node, 127), 127.0f);
}

// A node returns to where it came from. Learnt mappings refill the pool whether they leave by
// single removal, by clearing or by removing a parameter, while those from add_mapping never enter
// it.
TEST_F(ControllerMapTest, RemovedAndClearedLearntMappingsGoBackToThePool)
{
    while (controller_map_learn_mapping(map, osc, 1, 2, 7))
    {
    }
    // The pool is used up, so learning fails until a learnt mapping is removed, and the one place
    // that frees is taken again by the filter.
    EXPECT_FALSE(controller_map_learn_mapping(map, filter, 1, 2, 7));
    ASSERT_TRUE(controller_map_remove_mapping(map, osc, 1, 2, 7));
    EXPECT_TRUE(controller_map_learn_mapping(map, filter, 1, 2, 7));
    // Mappings made outside a block do not use the pool, and their removal does not fill it.
    ASSERT_TRUE(controller_map_add_mapping(map, lfo, 1, 3, 7, 0.0f, 1.0f));
    ASSERT_TRUE(controller_map_remove_mapping(map, lfo, 1, 3, 7));
    EXPECT_FALSE(controller_map_learn_mapping(map, lfo, 1, 3, 7));

    controller_map_clear(map);
    int learnt = 0;
    while (controller_map_learn_mapping(map, osc, 2, 4, 9))
        ++learnt;
    // Reaching the full pool size again shows that clearing returned every learnt node, the
    // filter's included.
    EXPECT_EQ(learnt, controller_map_learn_pool_size);
    EXPECT_EQ(controller_map_remove_parameter(router, map, osc, 2), controller_map_learn_pool_size);
    EXPECT_TRUE(controller_map_learn_mapping(map, osc, 2, 4, 9));
}

// Learning checks the module, slot and entry as add_mapping does. It takes no bounds, so there is
// no NaN case to refuse.
TEST_F(ControllerMapTest, LearnMappingRefusesWhatAddMappingRefuses)
{
    EXPECT_FALSE(controller_map_learn_mapping(map, nullptr, 1, 1, 7));
    EXPECT_FALSE(controller_map_learn_mapping(map, osc, 1, 0, 7));
    EXPECT_FALSE(controller_map_learn_mapping(map, osc, 1, 18, 7));
    EXPECT_FALSE(controller_map_learn_mapping(map, osc, 1, 1, 130));
    EXPECT_FALSE(controller_map_has_mapping(map, osc, 1));
}
