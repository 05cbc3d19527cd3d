#include "modules/analog/logic_gates.h"

#include "modular/records/connection.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/signal_pool.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog/analog_family.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

static constexpr int block_size = 64;

// The analog family's "Logic" step alone, in the program's fill order.
static t_type_step logic_step[1];
static const t_module_family logic_family = {"logic", logic_step, {}, {}};
static const t_module_family* const logic_families[] = {&logic_family};
static t_type_catalogue logic_catalogue;

// A registry filled with the Logic category installed, as a program that carries the analog family has it.
class LogicRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const t_type_step& step : analog_family.steps)
            if (std::string(step.category) == "Logic")
                logic_step[0] = step;
        ASSERT_EQ(logic_step[0].registration, register_logic_types);
        logic_catalogue = built_in_type_catalogue();
        logic_catalogue.families = logic_families;
        saved = &installed_type_catalogue();
        install_type_catalogue(logic_catalogue);
        registry.fillAll();
    }
    void TearDown() override { install_type_catalogue(*saved); }

    const t_type_catalogue* saved = nullptr;
    CTypeRepository registry;
};

// A gate made by its short name through the registry, fed from two outputs of a source record and read
// through the input of a sink, all joined by real connections and pooled port buffers.
class LogicGraph : public LogicRegistry
{
protected:
    void SetUp() override
    {
        LogicRegistry::SetUp();
        root = new_container_module("0 0 root");
        pool = signal_pool_new(block_size);
        source = plain_record(0, 2);
        sink = plain_record(1, 0);
    }
    void TearDown() override
    {
        module_free_tree(root);
        signal_pool_free(pool);
        LogicRegistry::TearDown();
    }

    t_module* plain_record(int inputs, int outputs)
    {
        t_module* record = static_cast<t_module*>(calloc(1, sizeof(t_module)));
        module_init(record, inputs, outputs);
        module_append_child(root, record);
        return record;
    }

    // Creates the type through the registry and wires as many inputs as it has.
    t_module* build(const char* type, bool second_input_connected = true)
    {
        t_module* gate = registry.findModuleType(type)->create("44100 1024 gate");
        if (gate == nullptr)
            return nullptr;
        module_append_child(root, gate);
        module_connect(source, 1, gate, 1);
        if (gate->input_count > 1 && second_input_connected)
            module_connect(source, 2, gate, 2);
        module_connect(gate, 1, sink, 1);
        module_tree_build_buffer_tables(pool, root);
        return gate;
    }

    void feed(const std::vector<float>& a, const std::vector<float>& b)
    {
        std::copy(a.begin(), a.end(), module_get_output_buffer(source, 1));
        std::copy(b.begin(), b.end(), module_get_output_buffer(source, 2));
    }

    std::vector<float> heard(int frames) const
    {
        const float* samples = module_get_input_buffer(sink, 1);
        return std::vector<float>(samples, samples + frames);
    }

    t_module* root = nullptr;
    SignalBufferPool* pool = nullptr;
    t_module* source = nullptr;
    t_module* sink = nullptr;
};

struct TruthCase
{
    const char* type;
    std::vector<float> expected; // for the input pairs of `truth_inputs`, in order
};

// Pairs (a, b) around the threshold: exactly 0.1 is neither true nor false.
static const std::vector<float> truth_a = {0.0f, 1.0f, 0.0f, 1.0f, 0.1f, 0.1f, 0.1f, -1.0f, 0.5f, 0.1001f};
static const std::vector<float> truth_b = {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.1f, 0.0f, 0.5f, 0.0999f};

static const TruthCase truth_cases[] = {
    {"and", {0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},  {"or", {0, 1, 1, 1, 1, 0, 0, 0, 1, 1}},
    {"nand", {1, 1, 1, 0, 1, 1, 1, 1, 0, 1}}, {"nor", {1, 0, 0, 0, 0, 1, 1, 1, 0, 0}},
    {"xor", {0, 1, 1, 0, 1, 1, 1, 0, 0, 1}},  {"not", {1, 0, 1, 0, 1, 1, 1, 1, 0, 0}},
    {"less", {0, 0, 1, 0, 1, 0, 0, 1, 0, 0}},
};

TEST_F(LogicGraph, GatesApplyTheirTruthRulesFrameByFrameInBlocks)
{
    for (const TruthCase& c : truth_cases)
    {
        SCOPED_TRACE(c.type);
        TearDown();
        SetUp();
        t_module* gate = build(c.type);
        ASSERT_NE(gate, nullptr);
        feed(truth_a, truth_b);
        gate->process(gate, static_cast<int>(truth_a.size()));
        EXPECT_EQ(heard(static_cast<int>(truth_a.size())), c.expected);
    }
}

TEST_F(LogicGraph, ThePerFrameSlotComputesFrameZeroOnly)
{
    for (const TruthCase& c : truth_cases)
    {
        SCOPED_TRACE(c.type);
        TearDown();
        SetUp();
        t_module* gate = build(c.type);
        for (size_t pair = 0; pair < truth_a.size(); ++pair)
        {
            feed({truth_a[pair], 7.0f}, {truth_b[pair], 7.0f});
            module_get_output_buffer(gate, 1)[1] = -3.0f;
            gate->tick(gate);
            EXPECT_EQ(heard(2), (std::vector<float>{c.expected[pair], -3.0f})) << "pair " << pair;
        }
    }
}

TEST_F(LogicGraph, AFreeSecondInputReadsSilence)
{
    t_module* gate = build("nor", false);
    feed({0.0f, 1.0f}, {1.0f, 1.0f});
    gate->process(gate, 2);
    EXPECT_EQ(heard(2), (std::vector<float>{1.0f, 0.0f}));
}

TEST_F(LogicGraph, ToggleFlipsOnRisingEdgesAndKeepsItsStateAcrossBlocks)
{
    t_module* toggle = build("toggle");
    // A trigger held high toggles once; it toggles again only after falling below 0.1.
    feed({1, 1, 1, 0.1f, 1, 0.05f, 1}, {0, 0, 0, 0, 0, 0, 0});
    toggle->process(toggle, 7);
    EXPECT_EQ(heard(7), (std::vector<float>{1, 1, 1, 1, 1, 1, 0}));

    // The next block starts from state 0 with the trigger still armed.
    feed({1, 0, 0}, {0, 0, 0});
    toggle->process(toggle, 3);
    EXPECT_EQ(heard(3), (std::vector<float>{0, 0, 0}));
}

TEST_F(LogicGraph, ToggleResetClearsBeforeTheTriggerOfTheSameFrame)
{
    t_module* toggle = build("toggle");
    feed({1, 0, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 1, 1, 0, 0, 1});
    toggle->process(toggle, 8);
    // A reset pulse while the trigger is low clears the output, a held reset does not block the trigger, and
    // edges of both in one frame clear and then set.
    EXPECT_EQ(heard(8), (std::vector<float>{1, 1, 0, 0, 1, 1, 1, 1}));
}

TEST_F(LogicGraph, ToggleIgnoresParameterMessages)
{
    t_module* toggle = build("toggle");
    feed({1}, {0});
    toggle->tick(toggle);
    t_message message{};
    message.kind = message_int;
    message.parameter_id = 1;
    EXPECT_EQ(toggle->set_parameter(toggle, &message), 0);
    feed({1}, {0});
    toggle->tick(toggle);
    EXPECT_EQ(heard(1), std::vector<float>{1.0f});
}

TEST(LogicCreators, RecordsCarryTheLongTypeNameTheInstanceNameAndTheirPorts)
{
    struct Case
    {
        ModuleCreator creator;
        const char* type_name;
        int inputs;
    };
    const Case cases[] = {
        {create_logical_not, "logical_not", 1},   {create_logical_and, "logical_and", 2},
        {create_logical_nand, "logical_nand", 2}, {create_logical_or, "logical_or", 2},
        {create_logical_nor, "logical_nor", 2},   {create_logical_xor, "logical_xor", 2},
        {create_logical_less, "logical_less", 2}, {create_toggle, "toggle", 2},
    };
    for (const Case& c : cases)
    {
        t_module* record = c.creator("48000 1024 latch_1");
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type_name);
        EXPECT_STREQ(record->name, "latch_1");
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, 1);
        EXPECT_NE(record->tick, nullptr);
        EXPECT_NE(record->process, nullptr);
        module_free_tree(record);
    }
}

TEST(LogicCreators, InstanceNamesKeepAtMost63CharactersAndNoLineMakesNoRecord)
{
    const std::string long_name(80, 'n');
    t_module* record = create_logical_xor(("44100 1024 " + long_name).c_str());
    EXPECT_EQ(std::string(record->name), long_name.substr(0, 63));
    module_free_tree(record);
    EXPECT_EQ(create_toggle(nullptr), nullptr);
}

// The entries' texts, ports and arguments are in the registry's reviewed dump; here the Logic category lists
// its types in order and each entry creates its own gate.
TEST_F(LogicRegistry, LogicListsItsEightTypesInOrderAndEachCreatesItsGate)
{
    const QELCategoryUse* logic = registry.findCategory("Logic");
    ASSERT_NE(logic, nullptr);
    const struct
    {
        const char* name;
        const char* type_name;
    } entries[] = {
        {"not", "logical_not"}, {"and", "logical_and"}, {"nand", "logical_nand"}, {"or", "logical_or"},
        {"nor", "logical_nor"}, {"xor", "logical_xor"}, {"less", "logical_less"}, {"toggle", "toggle"},
    };
    ASSERT_EQ(logic->getModuleTypeCount(), 8);
    for (int index = 0; index < 8; ++index)
    {
        const QELModuleTypeUse* type = logic->getModuleType(index);
        SCOPED_TRACE(entries[index].name);
        EXPECT_STREQ(type->getName(), entries[index].name);
        EXPECT_EQ(registry.findModuleType(entries[index].name), type);
        t_module* record = type->create("44100 1024 gate");
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, entries[index].type_name);
        module_free_tree(record);
    }
}

TEST_F(LogicRegistry, RegisteringTheLogicTypesAgainChangesNothing)
{
    const QELModuleTypeUse* before = registry.findModuleType("and");
    register_logic_types(&registry);
    EXPECT_EQ(registry.findModuleType("and"), before);
    EXPECT_EQ(registry.getModuleTypeCount(), 8);
    EXPECT_EQ(registry.findCategory("Logic")->getModuleTypeCount(), 8);
}
