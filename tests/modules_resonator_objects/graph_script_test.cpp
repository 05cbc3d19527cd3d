/*
 * Builds a synth from a generated Lua graph script that names five resonator and mallet types,
 * then checks that each module exists with the expected ports and that one block comes out finite.
 * The script is compiled and run first, its resulting function is handed to the synth interface,
 * and initialising the interface must succeed before modules can be looked up.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "modular/records/module.h"
#include "modules/catalogue/built_in_types.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

namespace
{
// The family's types, created by name from a graph script with their default creation arguments, then one
// block of the built synth.
TEST(ResonatorObjectsFromScripts, AGraphScriptCreatesEveryTypeByNameAndProcesses)
{
    install_built_in_types();
    const struct
    {
        const char* type;
        int inputs;
        int outputs;
    } types[] = {{"qel_resonator", 10, 2},
                 {"vn_resonator", 6, 2},
                 {"vn_reso_brastle", 10, 2},
                 {"qel_mallet", 4, 1},
                 {"vn_mallet", 4, 1}};
    // The chunk returns a function instead of building anything itself. Modules are named m0 to m4
    // in table order.
    std::string chunk = "return function(g)\n";
    int n = 0;
    for (const auto& t : types)
        chunk += "  g.add('m" + std::to_string(n++) + "', '" + t.type + "')\n";
    chunk += "end\n";
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    // Leaves the builder function on top of the Lua stack, ready for the request that follows.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(44100.0f));
    // Restarting the count pairs each name with the same row as in the script.
    n = 0;
    for (const auto& t : types)
    {
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(n++));
        ASSERT_NE(record, nullptr) << t.type;
        EXPECT_EQ(std::string(record->type_name), t.type);
        EXPECT_EQ(record->input_count, t.inputs) << t.type;
        EXPECT_EQ(record->output_count, t.outputs) << t.type;
    }
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    EXPECT_TRUE(dsp.process(nullptr, nullptr, nullptr, outputs, 256, 0, 2, nullptr));
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_TRUE(std::isfinite(left[i]));
        ASSERT_TRUE(std::isfinite(right[i]));
    }
    dsp.shutdown();
    lua_close(L);
}
} // namespace
