// Graph scripts make the time-based effects by the names the registry gives them, with the creation lines
// the registry's defaults build.
#include "lua_synth_fixture.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
class TimeEffectsGraph : public LuaSynthTest
{
protected:
    // The built-in types are installed before the interface is constructed, so they are already
    // registered when it comes up.
    TimeEffectsGraph()
    {
        install_built_in_types();
        program = std::make_unique<LuaSynthInterface>();
    }
    // Shut down while the object is still alive; the `unique_ptr` frees it only after this body
    // has run.
    ~TimeEffectsGraph() override { program->shutdown(); }

    std::unique_ptr<LuaSynthInterface> program;
};

// One expected row: the name the script asks for, the type name the finished module must report,
// and its input and output counts.
struct TimeEffectsGraphMade
{
    const char* type;
    const char* type_name;
    int inputs;
    int outputs;
};
} // namespace

TEST_F(TimeEffectsGraph, ScriptsCreateEveryTypeByName)
{
    const std::vector<TimeEffectsGraphMade> made = {
        {"zv_sync_chorus", "zv_sync_chorus", 3, 2},
        {"reverberator", "reverberator", 2, 2},
        {"sync_ping_pong_delay", "sync_ping_pong_delay", 3, 2},
    };
    std::string body;
    // Modules are named by row, m0, m1 and m2, so that the loop after `initialize` can find each
    // one again by the same index.
    for (size_t k = 0; k < made.size(); ++k)
        body += "g.add('m" + std::to_string(k) + "', '" + made[k].type + "')\n";
    attach(*program, "return function(g)\n" + body + "end\n");
    ASSERT_TRUE(program->initialize(44100.0f));
    for (size_t k = 0; k < made.size(); ++k)
    {
        SCOPED_TRACE(made[k].type);
        const t_module* record = program->getSynth()->findModuleByInstanceName("m" + std::to_string(k));
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, made[k].type_name);
        EXPECT_EQ(record->input_count, made[k].inputs);
        EXPECT_EQ(record->output_count, made[k].outputs);
    }
    // The category is read from the type repository, not from the module instance.
    const QELModuleTypeUse* chorus = program->getTypeRepository()->findModuleType("zv_sync_chorus");
    ASSERT_NE(chorus, nullptr);
    EXPECT_STREQ(chorus->getCategory()->getName(), "Effects");
}
