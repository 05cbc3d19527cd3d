/*
 * Checks that the MIDI and In/Out module types can be registered and then created by name. The
 * first test fills an empty registry of its own. The second installs the built-in types, writes a
 * Lua graph script that adds one module of each listed type, and has the synth built from it.
 * Module names are made from positions in the list, so the checks at the end depend on its order.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/midi/midi_registration.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

// The In/Out entries' texts, ports, messages, marks and order are in the registry's reviewed dump; here the
// family registers alone and a script builds its types by name.
TEST(InOutRegistrationAlone, SkipsNothingOnAFreshRegistryAndToleratesNone)
{
    // A null registry must be accepted without a crash.
    register_midi_io_types(nullptr);
    CTypeRepository registry;
    register_midi_io_types(&registry);
    // Types of families not installed here still get their entries.
    EXPECT_NE(registry.findModuleType("master_recorder_trig"), nullptr);
    EXPECT_NE(registry.findModuleType("polyvkey"), nullptr);
}

// Every MIDI type, created by name from a graph script with its default creation arguments.
TEST(MidiTypesFromScripts, AGraphScriptCreatesEveryTypeByName)
{
    install_built_in_types();
    // Module m3 is itpolyvkey and m9 is pitch_wheel, so a type inserted before them would shift
    // what the last checks look at.
    const std::vector<std::string> types = {"polyvkey",
                                            "polykey",
                                            "zv_polyvkey",
                                            "itpolyvkey",
                                            "keyboard",
                                            "vkeyboard",
                                            "damper",
                                            "mod_wheel",
                                            "breath_ctrl",
                                            "pitch_wheel",
                                            "after_touch",
                                            "midi_raw_input",
                                            "midi_prepared_input",
                                            "midi_all_notes_off",
                                            "midi_all_sound_off",
                                            "midi_damper_pedal",
                                            "midi_channel_selector",
                                            "midi_raw_to_clean",
                                            "midi_polyphony_manager",
                                            "direct_midi_to_cv_basic",
                                            "midi_to_cv_basic",
                                            "one_sample_pitch_wheel_source",
                                            "audio_in",
                                            "audio_out",
                                            "level",
                                            "stereo_audio_in",
                                            "stereo_audio_out"};
    // The script returns a function that takes the graph, with one line such as g.add('m0',
    // 'polyvkey') for each type.
    std::string chunk = "return function(g)\n";
    for (size_t i = 0; i < types.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + types[i] + "')\n";
    chunk += "end\n";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    // The call above left the returned function on top of the Lua stack, where the request can
    // find it. This has to come before initialize, after which the modules are expected to exist.
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(44100.0f));
    for (size_t i = 0; i < types.size(); ++i)
    {
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr) << types[i];
    }
    // The smoothed sources all carry the one record type name; the rest their own.
    EXPECT_STREQ(dsp.getSynth()->findModuleByInstanceName("m9")->type_name, "mod_wheel");
    EXPECT_STREQ(dsp.getSynth()->findModuleByInstanceName("m3")->type_name, "itpolyvkey");
    // Six outputs are three for each of two voices.
    EXPECT_EQ(dsp.getSynth()->findModuleByInstanceName("m3")->output_count, 6);
    // The builder function belongs to this Lua state, so the interface is shut down before the
    // state is closed.
    dsp.shutdown();
    lua_close(L);
}
