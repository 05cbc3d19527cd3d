/*
 * Loads a small Lua graph script, hands it to the synth interface and checks that the module it
 * adds by type name exists with the expected port counts. The built-in types are installed first,
 * and the graph is searched only after initialize succeeds.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "modular/records/module.h"
#include "modules/catalogue/built_in_types.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

// The Lua synth lists the voice among its extra types; the family gives it its creator.
TEST(ElectricPianoFromScripts, AGraphScriptCreatesTheVoiceByName)
{
    install_built_in_types();
    const std::string chunk = "return function(g)\n"
                              "  g.add('ep', 'electric_piano')\n"
                              "end\n";
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    // The pcall kept one result, so the function the chunk returned is on top of the stack here.
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(48000.0f));
    const t_module* record = dsp.getSynth()->findModuleByInstanceName("ep");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->type_name), "electric_piano");
    EXPECT_EQ(record->input_count, 5);
    EXPECT_EQ(record->output_count, 1);
    dsp.shutdown();
    lua_close(L);
}
