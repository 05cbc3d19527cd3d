#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "modular/records/module.h"
#include "modules/catalogue/built_in_types.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

namespace
{
// The family's types, created by name from a graph script with their default creation arguments; the guitar
// equaliser comes from the Lua synth's own list.
TEST(EqualiserTypesFromScripts, AGraphScriptCreatesEveryTypeByName)
{
    install_built_in_types();
    const std::vector<std::string> types = {"eq_band", "magic_eq", "dalvo_eq"};
    std::string chunk = "return function(g)\n";
    for (size_t i = 0; i < types.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + types[i] + "')\n";
    chunk += "end\n";
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(48000.0f));
    for (size_t i = 0; i < types.size(); ++i)
    {
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr) << types[i];
        EXPECT_EQ(std::string(record->type_name), types[i]);
    }
    dsp.shutdown();
    lua_close(L);
}
} // namespace
