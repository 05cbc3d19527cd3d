// Graph scripts make the delays family's types by the names the "Effects" category gives them, with the
// creation lines the registry's defaults build.
#include "lua_synth_fixture.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// A fresh program for each test, with the built-in types installed first; the test itself attaches
// a script and initializes it.
class DelaysGraph : public LuaSynthTest
{
protected:
    DelaysGraph()
    {
        install_built_in_types();
        program = std::make_unique<LuaSynthInterface>();
    }
    // No null check is needed, since the constructor makes the program and the test never resets
    // it. The shutdown comes before the pointer frees it.
    ~DelaysGraph() override { program->shutdown(); }

    std::unique_ptr<LuaSynthInterface> program;
};

// One expected row. Its port counts are checked twice: on the module the script made and on the
// registry's type.
struct DelaysGraphMade
{
    const char* type;
    int inputs;
    int outputs;
    std::vector<float> own_defaults; // the creation fields after rate and block size
};
} // namespace

TEST_F(DelaysGraph, ScriptsCreateEveryTypeByNameWithTheRegistryDefaults)
{
    const std::vector<DelaysGraphMade> made = {
        {"eq_3band", 1, 1, {}},
        {"delay", 1, 1, {1.0f, 0.3f}},
        {"static_delay", 1, 1, {}},
        {"micro_delay", 1, 1, {}},
        {"sync_delay", 2, 1, {}},
        {"shifter", 4, 1, {}},
        {"flanger", 2, 1, {0.0038f, 0.0f, 0.0f, 0.0f}},
        {"stereo_chorus", 3, 2, {0.0038f, 0.0f, 0.0f, 0.0f}},
    };
    std::string body;
    // Row k becomes instance 'm' plus k, so row 1 gives g.add('m1', 'delay'). No creation string
    // is passed, which leaves the fields to the defaults.
    for (size_t k = 0; k < made.size(); ++k)
        body += "g.add('m" + std::to_string(k) + "', '" + made[k].type + "')\n";
    attach(*program, "return function(g)\n" + body + "end\n");
    ASSERT_TRUE(program->initialize(44100.0f));
    const CTypeRepository* registry = program->getTypeRepository();
    ASSERT_NE(registry, nullptr);
    for (size_t k = 0; k < made.size(); ++k)
    {
        SCOPED_TRACE(made[k].type);
        const t_module* record = program->getSynth()->findModuleByInstanceName("m" + std::to_string(k));
        // An assertion, not an expectation, because the lines below dereference the record; it
        // ends the whole test.
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, made[k].type);
        EXPECT_EQ(record->input_count, made[k].inputs);
        EXPECT_EQ(record->output_count, made[k].outputs);
        const QELModuleTypeUse* type = registry->findModuleType(made[k].type);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        EXPECT_EQ(type->getInletCount(), made[k].inputs);
        EXPECT_EQ(type->getOutletCount(), made[k].outputs);
        // Rate and block size take indices 0 and 1, so "delay" must have 4 parameters, with 1.0 at
        // index 2 and 0.3 at index 3. A wrong count stops here, before the loop could ask for a
        // parameter past the end.
        ASSERT_EQ(type->getParameterCount(), 2 + static_cast<int>(made[k].own_defaults.size()));
        for (size_t p = 0; p < made[k].own_defaults.size(); ++p)
            EXPECT_FLOAT_EQ(type->getParameter(static_cast<int>(p) + 2)->getFloatDefault(),
                            made[k].own_defaults[p]);
    }
    // The loop has already found each type named from here on, so the lookups go unchecked. Texts
    // are compared character for character, trailing spaces included.
    EXPECT_STREQ(registry->findModuleType("sync_delay")->getDisplayName(), "Sync Delay ");
    EXPECT_STREQ(
        registry->findModuleType("eq_3band")->getHelp(),
        "{{\\b 3-Band Equalizer}  \\par This is a 3-band equalizer made from a lowshelf, a peak and a "
        "highshelf filter. \\par} ");
    EXPECT_EQ(registry->findModuleType("stereo_chorus")->getMessageCount(), 8);
    EXPECT_STREQ(registry->findModuleType("stereo_chorus")->getMessage(2)->getName(), "Left Feddback");
}
