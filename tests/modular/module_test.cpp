/*
 * Builds module records by hand and checks how they are initialised, joined into trees, linked as
 * voices, searched by name or id, and freed. Containers come from a text line and test records
 * from make_test_record; module_append_child joins them and module_free_tree releases the whole
 * tree. Test records write what happens to them into a t_test_log, and the tests compare that log
 * with an expected Calls list to prove the order of ticks, messages and destruction. The log has
 * to outlive the tree, because destroying a test record still writes to it.
 */
#include "modular/records/engine_message.h"
#include "modular/records/module.h"
#include "modular/records/module_name.h"
#include "modular/records/ports.h"
#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using Calls = std::vector<std::string>;

TEST(ModuleRecord, InitInstallsSlotDefaults)
{
    t_module record;
    module_init(&record, 2, 3);

    EXPECT_EQ(record.tick, nullptr);
    EXPECT_EQ(record.process, nullptr);
    EXPECT_EQ(record.process_idle, nullptr);
    // The default setter returns 1 but keeps nothing: after setting channel 5 the getter still
    // answers 0.
    EXPECT_EQ(record.set_midi_channel(&record, 5), 1);
    EXPECT_EQ(record.get_midi_channel(&record), 0);
    EXPECT_EQ(record.set_capability(&record, midi_in, nullptr, 0), 0);
    EXPECT_EQ(record.get_capability(&record, audio_out), 0);

    // std::ios::ate puts the write position behind the initial text, so anything save_bank wrote
    // would show up after "unchanged". The input position of 0 further down proves in the same way
    // that load_bank read nothing.
    std::ostringstream out("unchanged", std::ios::ate);
    std::istringstream in("kept words");
    EXPECT_EQ(record.save_bank(&record, out, "  ", 3), 0);
    EXPECT_EQ(record.load_bank(&record, in, 3), 0);
    EXPECT_EQ(out.str(), "unchanged");
    EXPECT_EQ(in.tellg(), 0);

    // The do-nothing slots are callable.
    record.destroy(&record);
    record.spare_hook_1(&record);
    record.spare_hook_2(&record);
    record.set_sampling_rate(&record, 48000);
    record.reset(&record);
    record.parameter_changed(&record, 1, parameter_registered);

    EXPECT_EQ(record.id, 0u);
    // Three fields start at 1 instead of 0: both version numbers and skip_own_state. Code that
    // relies on a zeroed record would get these wrong.
    EXPECT_EQ(record.state_version, 1);
    EXPECT_EQ(record.loaded_version, 1);
    EXPECT_EQ(record.exported, 0);
    EXPECT_EQ(record.spare_flag, 0);
    EXPECT_EQ(record.own_state, 0);
    EXPECT_EQ(record.skip_own_state, 1);
    EXPECT_EQ(record.voice_state_mode, 0);
    EXPECT_EQ(record.type_name, nullptr);
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(record.first_child, nullptr);
    EXPECT_EQ(record.parent, nullptr);
    EXPECT_EQ(record.voices, nullptr);
    EXPECT_EQ(record.prototype, nullptr);
    EXPECT_EQ(record.sink, nullptr);
    EXPECT_EQ(record.time_saver_group, nullptr);
    EXPECT_EQ(record.buffer_table, nullptr);
    // The parameter list is allocated even when it is empty, so this has to stop the test before
    // the next lines dereference it.
    ASSERT_NE(record.parameters, nullptr);
    EXPECT_EQ(record.parameters->head, nullptr);
    EXPECT_EQ(record.parameters->count, 0u);

    ASSERT_EQ(record.input_count, 2);
    ASSERT_EQ(record.output_count, 3);
    // Port numbers count from 1 while the arrays count from 0, so inputs[0] carries number 1 and
    // inputs[1] number 2.
    for (int k = 1; k <= 2; ++k)
    {
        EXPECT_EQ(record.inputs[k - 1]->number, k);
        EXPECT_EQ(record.inputs[k - 1]->state, port_free_input);
        EXPECT_EQ(record.inputs[k - 1]->owner, &record);
    }
    for (int j = 1; j <= 3; ++j)
        EXPECT_EQ(record.outputs[j - 1]->state, port_free_output);

    // The record lives on the stack, so its heap parts are released one by one instead of through
    // module_free_tree.
    module_free_inputs(&record);
    module_free_outputs(&record);
    delete record.parameters;
}

TEST(ModuleRecord, ZeroPortCountsGiveNoArrays)
{
    t_module record;
    // A negative count is treated like zero and is stored as 0, not as -1, so loops over
    // output_count stay valid. With no ports made, the parameter list is what remains to delete.
    module_init(&record, 0, -1);
    EXPECT_EQ(record.inputs, nullptr);
    EXPECT_EQ(record.outputs, nullptr);
    EXPECT_EQ(record.input_count, 0);
    EXPECT_EQ(record.output_count, 0);
    delete record.parameters;
}

TEST(ModuleContainer, ReadsCountsAndName)
{
    // The line reads input count, output count, name. It has no word for a type, which is why
    // type_name stays null.
    t_module* box = new_container_module("2 3 Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->input_count, 2);
    EXPECT_EQ(box->output_count, 3);
    EXPECT_STREQ(box->name, "Box");
    EXPECT_EQ(box->type_name, nullptr);
    // A container's own tick is module_run_leaves, so ticking a container runs the modules below
    // it.
    EXPECT_EQ(box->tick, module_run_leaves);
    module_free_tree(box);

    // In this longer form the port counts are the third and fourth words, followed by the type
    // name and then the instance name.
    t_module* root = create_named_container("44100 1024 1 2 main_synth ls");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->input_count, 1);
    EXPECT_EQ(root->output_count, 2);
    EXPECT_STREQ(root->type_name, "main_synth");
    EXPECT_STREQ(root->name, "ls");
    module_free_tree(root);
}

// Counts a line or a script gives are bounded before anything is made: a bad one makes no record.
TEST(ModuleContainer, RefusesCountsOutsideThePortBound)
{
    // The values cover a number far above the bound, one too large for a 32-bit int, a negative
    // one, the first value past the limit and a word that is no number. Each takes the input place
    // and then the output place while the other count is a valid 0, so the bad count alone must
    // cause the refusal.
    for (const std::string count : {"2000000000", "99999999999", "-1", "1025", "x"})
    {
        SCOPED_TRACE(count);
        EXPECT_EQ(new_container_module((count + " 0 Box").c_str()), nullptr);
        EXPECT_EQ(new_container_module(("0 " + count + " Box").c_str()), nullptr);
        EXPECT_EQ(create_named_container(("44100 1024 " + count + " 0 main_synth ls").c_str()), nullptr);
        EXPECT_EQ(create_named_container(("44100 1024 0 " + count + " main_synth ls").c_str()), nullptr);
    }
    // A line that ends before the second count and the name is refused too, and so is a leading 0
    // in the longer form, although its port counts are valid.
    EXPECT_EQ(new_container_module("0"), nullptr);
    EXPECT_EQ(create_named_container("0 1024 0 0 main_synth ls"), nullptr);
    // The bound is inclusive: 1024 ports are made on both sides, while 1025 was refused above.
    t_module* widest = new_container_module("1024 1024 Box");
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(widest->input_count, module_max_ports);
    EXPECT_EQ(widest->output_count, module_max_ports);
    module_free_tree(widest);
}

// The last guard below every creator: ports beyond the bound are never made.
TEST(ModulePorts, CountsBeyondTheBoundGiveNoPorts)
{
    t_module record{};
    module_init(&record, module_max_ports + 1, 2000000000);
    EXPECT_EQ(record.inputs, nullptr);
    EXPECT_EQ(record.outputs, nullptr);
    EXPECT_EQ(record.input_count, 0);
    EXPECT_EQ(record.output_count, 0);
    // The two sides are judged separately: 2 inputs are made although the output count is one too
    // high and falls back to 0. Hence the cleanup below frees inputs but no outputs.
    module_set_port_counts(&record, 2, module_max_ports + 1);
    EXPECT_EQ(record.input_count, 2);
    EXPECT_EQ(record.output_count, 0);
    module_free_inputs(&record);
    delete record.parameters;
}

// An overlong name is shortened, not refused: of 100 characters the first 63 remain. Two long
// names that differ only after that point would therefore become the same name.
TEST(ModuleContainer, NameIsCutAt63Characters)
{
    const std::string long_name(100, 'n');
    t_module* box = new_container_module(("0 0 " + long_name).c_str());
    EXPECT_EQ(std::string(box->name), long_name.substr(0, 63));
    module_free_tree(box);

    t_module* root = create_named_container(("44100 1024 0 0 " + long_name + " " + long_name).c_str());
    EXPECT_EQ(std::string(root->type_name), long_name.substr(0, 63));
    EXPECT_EQ(std::string(root->name), long_name.substr(0, 63));
    module_free_tree(root);
}

// root "ls" > [A, box "Box" > [B, C], D]
class ModuleTree : public ::testing::Test
{
protected:
    // Append order is the sibling order that the traversal tests expect. Box joins the root before
    // it has children of its own, so a container can be filled after it is attached. The ids 2 to
    // 5 are what the id lookups search for.
    void SetUp() override
    {
        root = new_container_module("0 0 ls");
        a = add(root, "A", 1);
        box = new_container_module("0 0 Box");
        box->id = 2;
        module_append_child(root, box);
        b = add(box, "B", 3);
        c = add(box, "C", 4);
        d = add(root, "D", 5);
    }
    // This runs after each test of the fixture, so a test that frees the tree itself must set root
    // to null first or the tree would be freed twice.
    void TearDown() override { module_free_tree(root); }

    t_module* add(t_module* parent, const char* name, uint32_t id)
    {
        t_module* record = make_test_record(&log, name);
        record->id = id;
        module_append_child(parent, record);
        return record;
    }

    // The records hold this log's address. As a fixture member it still exists while TearDown
    // destroys them.
    t_test_log log;
    t_module* root = nullptr;
    t_module *a = nullptr, *box = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
};

TEST_F(ModuleTree, ChildrenKeepTheOrderTheyWereAppended)
{
    EXPECT_EQ(root->first_child, a);
    EXPECT_EQ(a->next_sibling, box);
    EXPECT_EQ(box->next_sibling, d);
    EXPECT_EQ(b->parent, box);
    // A null child or a null parent makes the call do nothing. If either had changed the list, D
    // would no longer be its last entry.
    module_append_child(root, nullptr);
    module_append_child(nullptr, a);
    EXPECT_EQ(d->next_sibling, nullptr);
}

// Box is entered at its place among its siblings, so B and C tick between A and D. The containers
// themselves leave no entry in the log.
TEST_F(ModuleTree, RunLeavesTicksLeavesInTreeOrder)
{
    module_run_leaves(root);
    EXPECT_EQ(log.calls, (Calls{"tick A", "tick B", "tick C", "tick D"}));
}

TEST_F(ModuleTree, FindsChildrenAndIds)
{
    EXPECT_EQ(module_find_child(root, "Box"), box);
    // The name search covers direct children only, so B, which sits inside Box, is not found from
    // the root. The id search below does descend: it finds C under id 4.
    EXPECT_EQ(module_find_child(root, "B"), nullptr);
    EXPECT_EQ(module_find_child(nullptr, "A"), nullptr);
    EXPECT_EQ(module_find_by_id(4, root), c);
    EXPECT_EQ(module_find_by_id(5, root), d);
    EXPECT_EQ(module_find_by_id(99, root), nullptr);
}

// The root's own name may lead the path or be left out: "ls", "A" and plain "A" both reach A. The
// root is the one container a path may end at; ending at Box gives null.
TEST_F(ModuleTree, FindsByPath)
{
    using Path = std::vector<std::string>;
    EXPECT_EQ(module_find_by_path(Path{"ls"}, root), root);
    EXPECT_EQ(module_find_by_path(Path{"ls", "A"}, root), a);
    EXPECT_EQ(module_find_by_path(Path{"A"}, root), a);
    EXPECT_EQ(module_find_by_path(Path{"Box", "C"}, root), c);
    EXPECT_EQ(module_find_by_path(Path{"ls", "Box", "B"}, root), b);
    EXPECT_EQ(module_find_by_path(Path{"ls", "Box"}, root), nullptr) << "a path may not end at a container";
    EXPECT_EQ(module_find_by_path(Path{"A", "B"}, root), nullptr) << "a leaf has no children to search";
    EXPECT_EQ(module_find_by_path(Path{"ls", "Nope"}, root), nullptr);
    EXPECT_EQ(module_find_by_path(Path{}, root), nullptr);
    EXPECT_EQ(module_find_by_path(Path{"ls"}, nullptr), nullptr);
}

TEST_F(ModuleTree, PathNamesRunFromTheRootDown)
{
    // The old entry must be gone afterwards: the function replaces the vector's content instead of
    // adding to it.
    std::vector<std::string> names{"stale"};
    module_path_names(c, names);
    EXPECT_EQ(names, (std::vector<std::string>{"ls", "Box", "C"}));
}

// Siblings go from last to first, and a container's children go before it. So D is destroyed
// first, then Box is emptied as C and B, and A comes last.
TEST_F(ModuleTree, FreeingDestroysLastSiblingFirstAndChildrenBeforeParent)
{
    module_free_tree(root);
    // Keeps TearDown from freeing the same tree again.
    root = nullptr;
    EXPECT_EQ(log.calls, (Calls{"destroy D", "destroy C", "destroy B", "destroy A"}));
}

struct DescribeCapture
{
    std::vector<std::string> lines;
    // A static member can be passed as a plain callback; the user pointer brings back the capture
    // object that collects the lines. The strings are copied here, so the lines do not depend on
    // the description after the call returns.
    static void add(const t_module_description* d, void* user)
    {
        static_cast<DescribeCapture*>(user)->lines.push_back(
            std::to_string(d->parent_id) + " " + d->parent_name + " " + std::to_string(d->module_id) + " [" +
            d->instance_name + "] " + d->type_name + " " + std::to_string(d->exported) + " " +
            (d->has_voices ? "voices" : "mono"));
    }
};

TEST_F(ModuleTree, DescribeReportsExportedModulesAndClearsBelowUnexported)
{
    root->id = 1;
    // Box is deliberately left out, so it stays unexported above the exported B and C.
    for (t_module* record : {root, a, b, c, d})
        record->exported = 1;
    DescribeCapture capture;
    module_tree_describe(nullptr, root, DescribeCapture::add, &capture);
    // With a null parent the root is reported under parent id 0 and parent name "root", with an
    // empty instance name. Its missing type name becomes an empty string, hence the two blanks
    // before the 1. Box and everything below it give no line, and the flags of B and C are cleared
    // on the way.
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"0 root 1 []  1 mono", "1 ls 1 [A] test_record 1 mono",
                                                       "1 ls 5 [D] test_record 1 mono"}));
    EXPECT_EQ(b->exported, 0);
    EXPECT_EQ(c->exported, 0);
}

TEST(ModuleVoices, VoiceListIsNewestFirstWithChildrenPaired)
{
    t_test_log log;
    t_module* root = new_container_module("0 0 root");
    std::vector<t_module*> copies;
    for (const char* name : {"P", "V2", "V3", "V4"})
    {
        t_module* copy = new_container_module((std::string("0 0 ") + name).c_str());
        // The child has to be in place before module_add_voice runs below, because that call also
        // pairs the copy's child with the prototype's child.
        module_append_child(copy, make_test_record(&log, (std::string(name) + ".osc").c_str()));
        module_append_child(root, copy);
        copies.push_back(copy);
    }
    for (size_t v = 1; v < copies.size(); ++v)
        module_add_voice(copies[0], copies[v]);

    std::vector<t_module*> order;
    for (t_voice_node* node = copies[0]->voices; node != nullptr; node = node->next)
        order.push_back(node->voice);
    // A new voice goes to the head of the list: adding V2, V3 and V4 in turn gives V4, V3, V2. The
    // children's lists follow the same rule, so the head of P.osc's voices is V4.osc.
    EXPECT_EQ(order, (std::vector<t_module*>{copies[3], copies[2], copies[1]}));
    for (size_t v = 1; v < copies.size(); ++v)
    {
        EXPECT_EQ(copies[v]->prototype, copies[0]);
        EXPECT_EQ(copies[v]->first_child->prototype, copies[0]->first_child);
    }
    EXPECT_EQ(copies[0]->first_child->voices->voice, copies[3]->first_child);
    module_add_voice(nullptr, copies[1]);
    module_add_voice(copies[0], nullptr);
    module_free_tree(root);
}

TEST(ModuleVoices, MessagesReachVoicesBeforeThePrototype)
{
    t_test_log log;
    t_module* root = new_container_module("0 0 root");
    t_module* prototype = make_test_record(&log, "P");
    t_module* v2 = make_test_record(&log, "V2");
    t_module* v3 = make_test_record(&log, "V3");
    t_module* nested = make_test_record(&log, "V3.1");
    for (t_module* record : {prototype, v2, v3, nested})
        module_append_child(root, record);
    module_add_voice(prototype, v2);
    module_add_voice(prototype, v3);
    // A voice can have voices of its own. The message goes down before a record handles it, newest
    // voice first: P leads to V3, V3 to V3.1, so V3.1 handles it first, then V3, V2 and finally P.
    module_add_voice(v3, nested);

    module_send_message(prototype, nullptr);
    EXPECT_EQ(log.calls, (Calls{"message V3.1", "message V3", "message V2", "message P"}));
    module_free_tree(root);
}

TEST(ModuleVoices, LoadingFlagsReachEveryVoice)
{
    t_test_log log;
    t_module* root = new_container_module("0 0 root");
    t_module* prototype = make_test_record(&log, "P");
    t_module* voice = make_test_record(&log, "V");
    module_append_child(root, prototype);
    module_append_child(root, voice);
    module_add_voice(prototype, voice);

    // The flag starts at 1, so it is cleared first; setting it straight away would prove nothing.
    module_clear_skip_own_state(prototype);
    EXPECT_EQ(voice->skip_own_state, 0);
    module_set_skip_own_state(prototype);
    EXPECT_EQ(voice->skip_own_state, 1);
    module_set_own_state(prototype, 7);
    EXPECT_EQ(voice->own_state, 7);
    EXPECT_EQ(module_get_own_state(prototype), 7);
    module_set_voice_state_mode(prototype);
    EXPECT_EQ(voice->voice_state_mode, 1);
    module_clear_voice_state_mode(prototype);
    EXPECT_EQ(voice->voice_state_mode, 0);

    // Setting the state version also sets the loaded version, here both to 3. Unlike the flags
    // above, it is not passed on, so the voice keeps its initial 1.
    module_set_state_version(prototype, 3);
    EXPECT_EQ(module_get_state_version(prototype), 3);
    EXPECT_EQ(module_get_loaded_version(prototype), 3);
    EXPECT_EQ(voice->state_version, 1) << "versions belong to each record";
    // These getters accept a null record and answer with null or 0.
    EXPECT_EQ(module_get_time_saver_group(nullptr), nullptr);
    EXPECT_EQ(module_get_own_state(nullptr), 0);
    module_free_tree(root);
}

TEST(ModuleRecord, FreeingRunsDestroyAfterTheHeaderIsGone)
{
    t_test_log log;
    t_module* root = new_container_module("1 1 root");
    // The ports on both the container and its child make the free pass through port cleanup as
    // well. The child's destroy must still run exactly once.
    module_append_child(root, make_test_record(&log, "Osc", 2, 2));
    module_free_tree(root);
    EXPECT_EQ(log.calls, (Calls{"destroy Osc"}));
}

TEST(ModuleRecord, SetPortCountsRemakesFreePorts)
{
    t_test_log log;
    t_module* record = make_test_record(&log, "Mix", 1, 1);
    // The existing ports are replaced, not kept beside new ones: one input becomes four, numbered
    // through to 4, and a count of 0 leaves no output array at all.
    module_set_port_counts(record, 4, 0);
    EXPECT_EQ(record->input_count, 4);
    EXPECT_EQ(record->inputs[3]->number, 4);
    EXPECT_EQ(record->outputs, nullptr);
    module_set_port_counts(nullptr, 1, 1);
    module_free_tree(record);
}

TEST(ModuleName, UniqueIdPrefixRule)
{
    const std::string id = "_0123abcd_ef01_2345_6789_0123456789ab";
    const std::string other = "_ffffffff_ffff_ffff_ffff_ffffffffffff";
    // The prefix is 37 characters: five groups of 8, 4, 4, 4 and 12 hex digits, each led by an
    // underscore. At least one more character must follow for it to count as a prefix.
    ASSERT_EQ(id.size(), 37u);
    EXPECT_TRUE(has_unique_id_prefix((id + "Bass").c_str()));
    EXPECT_FALSE(has_unique_id_prefix(id.c_str())) << "the id alone is no prefix";
    EXPECT_FALSE(has_unique_id_prefix("plain_name_without_any_id_prefix_here"));
    EXPECT_FALSE(has_unique_id_prefix(nullptr));

    // When both names carry an id, the ids decide and the rest is ignored, so Bass equals Lead
    // under one id while Bass differs from Bass under two. When one side has no id, the readable
    // parts are compared.
    struct Case
    {
        std::string first, second;
        bool equal;
    } cases[] = {
        {id + "Bass", id + "Lead", true}, {id + "Bass", other + "Bass", false},
        {id + "Bass", "Bass", true},      {"Bass", id + "Bass", true},
        {"Bass", "Bass", true},           {"Bass", "Lead", false},
        {id + "Bass", "Lead", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(module_name_equals(c.first.c_str(), c.second.c_str()), c.equal)
            << c.first << " / " << c.second;
    // Two null names are equal, but a null name never equals a real one.
    EXPECT_TRUE(module_name_equals(nullptr, nullptr));
    EXPECT_FALSE(module_name_equals("Bass", nullptr));
    EXPECT_FALSE(module_name_equals(nullptr, "Bass"));
}

TEST(ModuleTreeByPath, UniqueIdNamesMatchTheirReadablePart)
{
    t_test_log log;
    const std::string id = "_0123abcd_ef01_2345_6789_0123456789ab";
    t_module* root = new_container_module("0 0 ls");
    t_module* osc = make_test_record(&log, (id + "Osc").c_str());
    module_append_child(root, osc);
    EXPECT_EQ(module_find_by_path({"ls", "Osc"}, root), osc);
    // The path still finds the module by its id although the readable part differs, so a stored
    // path survives a rename. The lookup above matches the other way, by the readable part alone.
    EXPECT_EQ(module_find_by_path({id + "Renamed"}, root), osc);
    module_free_tree(root);
}
