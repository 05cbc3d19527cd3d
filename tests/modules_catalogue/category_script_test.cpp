// Graph scripts build every "Generators" and "Effects" type with a creator by name, from the creation
// arguments the registry's defaults give, and the graph processes blocks; each module carries its type's name
// (or the name of the type whose creator it shares) and one port per listed port name, save the few modules
// with ports the catalogue leaves unnamed.
#if defined(TW3_HAVE_SCRIPTING)
#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Modules whose records have more ports than their entries name: the names cover the first ports only.
struct PortCounts
{
    const char* type;
    int inputs;
    int outputs;
};
const PortCounts unnamed_ports[] = {
    {"noise_damper", 4, 1},           // input 4 is not read
    {"qel_equalizer", 2, 1},          // a second input the entry does not list
    {"guitar_cabinet", 1, 2},         // two outputs, one named
    {"electric_guitar_string", 8, 2}, // input 8 modulates the palm-mute corner
};

const PortCounts* unnamed_ports_of(const char* type)
{
    for (const PortCounts& counts : unnamed_ports)
        if (std::string(counts.type) == type)
            return &counts;
    return nullptr;
}

// Second names whose records carry the first name's type.
const char* stamped_name_of(const char* type)
{
    if (std::string(type) == "divider")
        return "shifter";
    if (std::string(type) == "qel_stst_chorus")
        return "qel_stereo_chorus";
    return type;
}
} // namespace

TEST(CategoryScript, EveryGeneratorAndEffectTypeIsBuiltByNameAndProcessesABlock)
{
    install_built_in_types();
    struct Made
    {
        std::string type;
        int inlets;
        int outlets;
    };
    std::vector<Made> made;
    {
        CTypeRepository probe;
        probe.fillAll();
        for (const char* name : {"Generators", "Effects"})
        {
            const QELCategoryUse* category = probe.findCategory(name);
            ASSERT_NE(category, nullptr) << name;
            for (int i = 0; i < category->getModuleTypeCount(); ++i)
            {
                const QELModuleTypeUse* type = category->getModuleType(i);
                if (type->getCreator() != nullptr)
                    made.push_back({type->getName(), type->getInletCount(), type->getOutletCount()});
            }
        }
    }
    ASSERT_GT(made.size(), 50u);
    std::string chunk = "return function(g)\n";
    for (size_t i = 0; i < made.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + made[i].type + "')\n";
    chunk += "end\n";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(44100.0f));
    ASSERT_NE(dsp.getSynth(), nullptr);
    for (size_t i = 0; i < made.size(); ++i)
    {
        SCOPED_TRACE(made[i].type);
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, stamped_name_of(made[i].type.c_str()));
        int inputs = made[i].inlets;
        int outputs = made[i].outlets;
        if (const PortCounts* counts = unnamed_ports_of(made[i].type.c_str()))
        {
            EXPECT_GE(counts->inputs, inputs);
            EXPECT_GE(counts->outputs, outputs);
            inputs = counts->inputs;
            outputs = counts->outputs;
        }
        EXPECT_EQ(record->input_count, inputs);
        EXPECT_EQ(record->output_count, outputs);
    }

    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    float* outputs[] = {left.data(), right.data()};
    EXPECT_TRUE(dsp.process(nullptr, nullptr, nullptr, outputs, 256, 0, 2, nullptr));
    EXPECT_TRUE(dsp.process(nullptr, nullptr, nullptr, outputs, 256, 0, 2, nullptr));
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;

    // The one entry without a creator lists its description and builds nothing.
    const QELModuleTypeUse* divider = dsp.getTypeRepository()->findModuleType("divider");
    if (divider != nullptr)
    {
        EXPECT_EQ(divider->create("1024 0 div"), nullptr);
    }
    dsp.shutdown();
    lua_close(L);
}
#endif
