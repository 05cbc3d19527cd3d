/*
 * Checks that the string machine family can be reached by type name, first through its table of
 * rows and then through a Lua graph script. The first test compares each row with the record its
 * creator makes; the second builds a graph with one module of each type and finds them again by
 * instance name.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/string_machine/string_machine_family.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

namespace
{
TEST(StringMachineRegistration, FamilyRowsCarryTheirPortsAndCreators)
{
    struct t_row
    {
        const char* type;
        const char* own_fields;
        int inputs;
        int outputs;
    };
    const t_row rows[] = {{"dalvo_side_chain_mixer", "%f", 4, 2},
                          {"dalvo_slow_rms", "", 1, 0},
                          {"dalvo_string_mixer", "", 6, 1},
                          {"dalvo_tone_modulation_amount", "", 7, 6}};
    for (const t_row& want : rows)
    {
        SCOPED_TRACE(want.type);
        const t_class_module_type* row = find_family_class(string_machine_family, want.type);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->input_count, want.inputs);
        EXPECT_EQ(row->output_count, want.outputs);
        EXPECT_STREQ(row->own_fields, want.own_fields);
        EXPECT_STREQ(row->category, lua_synth_custom_category);
        ASSERT_NE(row->creator, nullptr);
        // One creation line serves all rows; the 1 is there for the side-chain mixer, whose own
        // field is a %f.
        t_module* made = row->creator("44100 1024 1 x");
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, want.type);
        EXPECT_EQ(made->input_count, want.inputs);
        EXPECT_EQ(made->output_count, want.outputs);
        module_free_tree(made);
    }
    EXPECT_NE(find_family_creator(string_machine_family, "string_machine"), nullptr);
}

TEST(StringMachineRegistration, AGraphScriptCreatesTheTypesByName)
{
    // The types must be installed before the graph is built, or the script's names would find
    // nothing.
    install_built_in_types();
    const std::vector<std::string> types = {"string_machine", "dalvo_string_mixer", "dalvo_slow_rms",
                                            "dalvo_side_chain_mixer", "dalvo_tone_modulation_amount"};
    std::string chunk = "return function(g)\n";
    // For i = 0 this adds the line g.add('m0', 'string_machine').
    for (size_t i = 0; i < types.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + types[i] + "')\n";
    chunk += "end\n";
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    // Running the chunk only leaves its function on top of the stack, where the request below
    // picks it up as the graph builder.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(48000.0f));
    for (size_t i = 0; i < types.size(); ++i)
    {
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr) << types[i];
        EXPECT_EQ(std::string(record->type_name), types[i]);
    }
    // The interface was given a function living in L, so it is shut down while L is still open.
    dsp.shutdown();
    lua_close(L);
}
} // namespace
