// Graph scripts make the distortions by the names the registry and the Lua synth's own list give them,
// with the creation lines the registry's defaults build.
#include "lua_synth_fixture.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
class DistortionGraph : public LuaSynthTest
{
protected:
    DistortionGraph()
    {
        install_built_in_types();
        program = std::make_unique<LuaSynthInterface>();
    }
    ~DistortionGraph() override { program->shutdown(); }

    std::unique_ptr<LuaSynthInterface> program;
};
} // namespace

TEST_F(DistortionGraph, ScriptsCreateEachTypeByName)
{
    const std::vector<std::string> types = {"distortion", "dist_waveshaper", "dist_waveshaper_with_tone"};
    std::string body;
    for (size_t k = 0; k < types.size(); ++k)
        body += "g.add('m" + std::to_string(k) + "', '" + types[k] + "')\n";
    attach(*program, "return function(g)\n" + body + "end\n");
    ASSERT_TRUE(program->initialize(44100.0f));
    for (size_t k = 0; k < types.size(); ++k)
    {
        SCOPED_TRACE(types[k]);
        const t_module* record = program->getSynth()->findModuleByInstanceName("m" + std::to_string(k));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->type_name, types[k]);
        EXPECT_EQ(record->input_count, 1);
        EXPECT_EQ(record->output_count, 1);
    }
}

// The multi-effect's equaliser has no entry: scripts cannot make it by name.
TEST_F(DistortionGraph, TheMultiEffectEqualiserHasNoEntry)
{
    attach(*program, "return function(g)\ng.add('eq', 'effect_eq_3')\nend\n");
    program->initialize(44100.0f);
    EXPECT_EQ(program->getSynth() == nullptr ? nullptr : program->getSynth()->findModuleByInstanceName("eq"),
              nullptr);
}
