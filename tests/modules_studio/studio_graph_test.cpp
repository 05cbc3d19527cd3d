// Graph scripts make every studio type by the name its "Effects" entry gives, from the creation lines the
// registry's defaults build; the Lua synth's own later entry for the stereo compressor leaves the
// catalogue's in place.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/studio/qel_compressors.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

namespace
{
struct Made
{
    const char* type;
    const char* stamped;
    int inputs;
    int outputs;
};
} // namespace

TEST(StudioGraph, ScriptsCreateEveryStudioTypeByName)
{
    // Runs before the synth is initialized, so that the names used in the script can be found when
    // the graph is built.
    install_built_in_types();
    const std::vector<Made> made = {
        {"compressor", "compressor", 2, 1},
        {"qel_compressor", "qel_compressor", 2, 1},
        {"qel_st_compressor", "qel_st_compressor", 4, 2},
        {"qel_equalizer", "qel_equalizer", 2, 1},
        {"qel_big_eq", "qel_big_eq", 1, 1},
        {"qel_limiter", "qel_limiter", 2, 2},
        {"qel_flanger", "qel_flanger", 2, 1},
        {"qel_chorus", "qel_chorus", 2, 1},
        {"qel_stereo_chorus", "qel_stereo_chorus", 2, 2},
        {"qel_stst_chorus", "qel_stereo_chorus", 3, 2},
    };
    // Builds a script that returns a function adding one module per row, with lines such as
    // g.add('m0', 'compressor'). The index in the name leads back to the row later.
    std::string chunk = "return function(g)\n";
    for (size_t i = 0; i < made.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + made[i].type + "')\n";
    chunk += "end\n";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    // Running the chunk only leaves the builder function on top of the Lua stack, and the request
    // below is made with it there. No module exists yet.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(44100.0f));
    const CTypeRepository* registry = dsp.getTypeRepository();
    ASSERT_NE(registry, nullptr);
    for (size_t i = 0; i < made.size(); ++i)
    {
        SCOPED_TRACE(made[i].type);
        // Looked up by instance name, because the stamped type name is the same for two of the
        // rows.
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, made[i].stamped);
        EXPECT_EQ(record->input_count, made[i].inputs);
        EXPECT_EQ(record->output_count, made[i].outputs);
        const QELModuleTypeUse* type = registry->findModuleType(made[i].type);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
    }
    // Comparing the creator tells the catalogue's entry from a later one of the same name.
    EXPECT_EQ(registry->findModuleType("qel_st_compressor")->getCreator(), create_qel_st_compressor);
    // The synth was handed L, so it is shut down while that state is still open.
    dsp.shutdown();
    lua_close(L);
}
