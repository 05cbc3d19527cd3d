/*
 * Registers the sequencer types in a fresh registry and checks what callers can look up there: the
 * category with its types in order, records created by name, the panel text and the family's
 * creators. The fixture fills a new registry for each test, so a test that registers again
 * exercises the repeated call. One name table serves both as the expected category order and as
 * the index for the expected output counts.
 */
#include "modules/sequencer/sequencer_registration.h"

#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "modules/sequencer/sequencer_family.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
const char* const seven[] = {"sequencer_dg_s", "sequencer_dg", "sequencer_sg_s", "sequencer_sg",
                             "sequencer_cv_s", "sequencer_cv", "sequencer"};

class SequencerCategory : public ::testing::Test
{
protected:
    void SetUp() override { register_sequencer_types(&registry); }

    const QELCategoryUse* category() const { return registry.findCategory("Sequencers"); }
    const QELModuleTypeUse* type(const char* name) const { return registry.findModuleType(name); }

    CTypeRepository registry;
};

// The entries' texts, ports, arguments and messages are in the registry's reviewed dump.
TEST_F(SequencerCategory, ListsTheSevenTypesInOrder)
{
    ASSERT_NE(category(), nullptr);
    // A fatal check, because the loop below asks for entries 0 to 6 and dereferences each one.
    ASSERT_EQ(category()->getModuleTypeCount(), 7);
    for (int k = 0; k < 7; ++k)
        EXPECT_STREQ(category()->getModuleType(k)->getName(), seven[k]);
}

TEST_F(SequencerCategory, EveryTypeIsCreatedByName)
{
    // Parallel to `seven`, so the two must be reordered together: index 0 (sequencer_dg_s) has 5
    // outputs, index 5 (sequencer_cv) has 5 and index 6 (sequencer) has 7.
    const int outputs[] = {5, 5, 4, 4, 4, 5, 7};
    for (int k = 0; k < 7; ++k)
    {
        // The last word of the creation line becomes the record's name, while type_name comes from
        // the type that was looked up.
        t_module* record = type(seven[k])->create("44100 1024 made");
        ASSERT_NE(record, nullptr) << seven[k];
        EXPECT_STREQ(record->type_name, seven[k]);
        EXPECT_STREQ(record->name, "made");
        EXPECT_EQ(record->input_count, 3);
        EXPECT_EQ(record->output_count, outputs[k]) << seven[k];
        module_free_tree(record);
    }
}

TEST_F(SequencerCategory, RegisteringAgainChangesNothing)
{
    // SetUp has already registered once; this second call must add neither a category nor a type,
    // outlet or message to the existing ones.
    register_sequencer_types(&registry);
    ASSERT_EQ(registry.getCategoryCount(), 1);
    EXPECT_EQ(category()->getModuleTypeCount(), 7);
    EXPECT_EQ(type("sequencer")->getOutletCount(), 7);
    EXPECT_EQ(type("sequencer")->getMessageCount(), 7);
}

TEST(SequencerPanelLayout, SingleGateLayoutIsTheDocumentedOne)
{
    std::vector<std::string> lines;
    std::istringstream in(sequencer_panel_layout("sequencer_sg"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 62u);
    EXPECT_EQ(lines[0], "WIDTH 315");
    EXPECT_EQ(lines[1], "IS_A_SEQUENCER_OF_TYPE single_gate");
    EXPECT_EQ(lines[3], "SMALL_LCD_TEXT_SELECTOR 38, 9, 0, 998, 4, " + module_type_value_labels(7) + ", 3 ");
    EXPECT_EQ(lines[11], "SMALL_LCD_TEXT_SELECTOR 40, 42, 0, 4, 7, \" FWD BWDPENDRDM1RDM2\", 4 ");
    EXPECT_EQ(lines[20], "MINI_ROUNDED_BUTTON 116, 51, 0, 2, 14 ");
    EXPECT_EQ(lines[22], "GROUP_PATTERN 73, 76, 0, 31, 10000 ");
    EXPECT_EQ(lines[23], "SEQ_GATE_BUTTON 165, 5, 0, 2, 96 ");
    EXPECT_EQ(lines[38], "SEQ_GATE_BUTTON 270, 111, 0, 2, 111 ");
    EXPECT_EQ(lines[39], "WORD 162, 5, 0, 127, 0, 1 ");
    EXPECT_EQ(lines[48], "WORD 197, 76, 0, 127, 0, 0 ");
    EXPECT_EQ(lines[55], "WORD 193, 76, 0, 127, 0, 1 ");
    EXPECT_EQ(lines[61], "WORD 263, 111, 0, 127, 0, 1 ");
    const std::string longest = sequencer_panel_layout("sequencer_dg_s");
    EXPECT_LT(longest.size(), 50000u);
    EXPECT_EQ(sequencer_panel_layout("unknown"), "");
}

TEST(SequencerFamily, NamesItsCreatorsForTheOtherCategories)
{
    for (const char* name : {"transport", "master_sync_input", "master_recorder_trig"})
        EXPECT_NE(find_family_creator(sequencer_family, name), nullptr) << name;
    const t_class_module_type* gate = find_family_class(sequencer_family, "repeating_gate_signal");
    // The entry is dereferenced below, so a missing class has to end the test here.
    ASSERT_NE(gate, nullptr);
    EXPECT_NE(gate->creator, nullptr);
    EXPECT_EQ(gate->output_count, 1);
}
} // namespace
