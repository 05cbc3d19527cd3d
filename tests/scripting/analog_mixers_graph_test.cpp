// Graph scripts make the mixers, switches and selectors by the names the registry and the Lua synth's own
// list give them, with the creation lines the registry's defaults build.
#include "lua_synth_fixture.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// A Lua synth whose registry is the program's own: every category, then the scripts' extra types.
class AnalogMixersGraph : public LuaSynthTest
{
protected:
    AnalogMixersGraph()
    {
        install_built_in_types();
        program = std::make_unique<LuaSynthInterface>();
    }
    // The destructor body runs before the members are destroyed, so the synth is still there to be
    // shut down, and the pointer frees it afterwards. The second test never initializes it, so
    // this also runs on a synth that was only constructed.
    ~AnalogMixersGraph() override { program->shutdown(); }

    std::unique_ptr<LuaSynthInterface> program;
};

// One row: what the script passes to g.add, then what the created module's record must show. The
// two names differ for aliases: asking for mix3 gives a module whose type_name is plus, with 3
// inputs.
struct Made
{
    const char* type;
    const char* arguments; // null: the registry's defaults
    const char* type_name;
    int inputs;
    int outputs;
};
} // namespace

TEST_F(AnalogMixersGraph, ScriptsCreateEveryTypeByName)
{
    const std::vector<Made> made = {
        {"plus", nullptr, "plus", 2, 1},
        {"plus", "7", "plus", 7, 1},
        {"mix2", nullptr, "plus", 2, 1},
        {"mix3", nullptr, "plus", 3, 1},
        {"mix4", nullptr, "plus", 4, 1},
        {"mix5", nullptr, "plus", 5, 1},
        {"polymixer", nullptr, "plus", 2, 1},
        {"selector2", nullptr, "selector2", 2, 1},
        {"selector3", nullptr, "selector3", 3, 1},
        {"selector4", nullptr, "selector4", 4, 1},
        {"on_off", nullptr, "on_off", 1, 1},
        {"on_off2", nullptr, "on_off2", 2, 2},
        {"on_off3", nullptr, "on_off3", 3, 3},
        {"on_off4", nullptr, "on_off4", 4, 4},
        {"mixer_with_gain_3", nullptr, "mixer_with_gain_3", 3, 1},
        {"mixer_with_gain_4", nullptr, "mixer_with_gain_4", 4, 1},
        {"scaler_module", "1 0.5", "scaler_module", 1, 1},
        {"smooth_stereo_selector", nullptr, "smooth_stereo_selector", 20, 2},
        {"stereo_volume_with_side_chain", nullptr, "stereo_volume_with_side_chain", 4, 2},
    };
    std::string body;
    for (size_t k = 0; k < made.size(); ++k)
    {
        // The row index keeps instance names apart where a type repeats, and leads the second loop
        // back to its row. Row 1 becomes g.add('m1', 'plus', '7'); row 0 has null arguments and
        // becomes g.add('m0', 'plus').
        body += "g.add('m" + std::to_string(k) + "', '" + made[k].type + "'";
        if (made[k].arguments != nullptr)
            body += std::string(", '") + made[k].arguments + "'";
        body += ")\n";
    }
    // The script has to be attached before initialize, which builds the graph the lookups below
    // search.
    attach(*program, "return function(g)\n" + body + "end\n");
    ASSERT_TRUE(program->initialize(44100.0f));
    for (size_t k = 0; k < made.size(); ++k)
    {
        SCOPED_TRACE(made[k].type);
        const t_module* record = program->getSynth()->findModuleByInstanceName("m" + std::to_string(k));
        // A missing module ends the whole test here, before the record is dereferenced.
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, made[k].type_name);
        EXPECT_EQ(record->input_count, made[k].inputs);
        EXPECT_EQ(record->output_count, made[k].outputs);
    }
}

// No script is attached and initialize is not called: the types must be registered once the synth
// is constructed.
TEST_F(AnalogMixersGraph, TheScriptsOwnListNamesTheClassPorts)
{
    const CTypeRepository* registry = program->getTypeRepository();
    ASSERT_NE(registry, nullptr);
    for (const char* name : {"mixer_with_gain_3", "mixer_with_gain_4", "scaler_module",
                             "smooth_stereo_selector", "stereo_volume_with_side_chain"})
    {
        SCOPED_TRACE(name);
        const QELModuleTypeUse* type = registry->findModuleType(name);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), "Lua Synth Custom Modules");
        EXPECT_STREQ(type->getHelp(), "Extra module");
        EXPECT_NE(type->getCreator(), nullptr);
    }
    // Port indices count from zero, so 3 is the last of four inlets and 1 the second of two
    // outlets. The lookups are dereferenced directly because the loop above ends the test if
    // either type is missing.
    EXPECT_STREQ(registry->findModuleType("mixer_with_gain_4")->getInletName(3), "In");
    EXPECT_STREQ(registry->findModuleType("stereo_volume_with_side_chain")->getOutletName(1), "Out");
}
