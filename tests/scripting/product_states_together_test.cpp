// The plug-in starts its controller's state and its two converter states on a helper thread while it builds
// the synth in its own. ThreadSanitizer runs this suite: the four states start at once and share only what
// the process keeps once (compiled scripts, the product record, the MIME tables).

#include "lua_state_fixture.h"
#include "modular/midi/midi_event.h"
#include "modules/catalogue/built_in_types.h"
#include "platform/threads.h"
#include "scripting/controller/synth_controller.h"
#include "scripting/dsp/product_synth.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/product_scripts.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The answer of `callbacks.<name>(index, value)` in a converter state, or NaN when it gives no number.
double converted(lua_State* L, const char* name, int index, double value)
{
    lua_getglobal(L, "callbacks");
    lua_getfield(L, -1, name);
    lua_pushinteger(L, index);
    lua_pushnumber(L, value);
    const bool answered = lua_pcall(L, 2, 1, 0) == 0 && lua_isnumber(L, -1);
    const double answer = answered ? lua_tonumber(L, -1) : std::nan("");
    lua_pop(L, 2);
    return answer;
}
} // namespace

TEST(ProductStatesTogether, TheSynthBuildsWhileTheControllerAndConverterStatesStartBesideIt)
{
    install_built_in_types();
    TempFolder folder;
    ScopedEnvironment programFiles("PROGRAMFILES", folder.path().c_str());
    ScopedEnvironment buildDirectory("QEL_LOAD_FROM_BUILD_DIRECTORY", nullptr);
    const std::string product = install_product_scripts(folder.path());
    for (const char* script : {"multi_parameter_converter.lua", "tarnwell_tw3_params.lua", "tarnwell_tw3_graph.lua",
                               "synth_controller.lua", "parameter_converter.lua"})
        std::filesystem::copy_file(std::string(TW3_SOURCE_DIR) + "/lua/" + script, product + "/" + script);

    const ProductScripts& scripts = installedProductScripts();
    SynthControllerHandle controller(new SynthController(scripts.supportScriptPath, scripts.prelude));
    lua_State* converters[2] = {};
    std::future<void> aside = run_aside([&] {
        controller->getLuaState();
        for (lua_State*& L : converters)
        {
            L = newLuaStateWithOwner(controller.get());
            prepareLuaState(L, scripts.supportScriptPath, scripts.prelude);
            runLuaString(L, "require 'parameter_converter'; callbacks.initializeParameterConverter()", 0);
        }
    });
    QelDSPInterface* dsp = createProductSynth();
    aside.get();

    ASSERT_TRUE(dsp->initialize(44100.0f));
    MidiEventBuffer note;
    note.insert(0, 0x90, 69, 127, 0, 0);
    const MidiEventBuffer none;
    float loudest = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        std::vector<float> left(256), right(256);
        float* outputs[] = {left.data(), right.data()};
        dsp->process(block == 0 ? &note : &none, nullptr, nullptr, outputs, 256, 0, 2, nullptr);
        for (float sample : left)
            loudest = std::max(loudest, std::fabs(sample));
    }
    EXPECT_GT(loudest, 0.05f);

    const LuaQueryResult size = runLuaQuery0({controller->getLuaState(), controller->getLock()},
                                             "return appInfo.defaultViewWidth");
    ASSERT_EQ(size.values.size(), 1u);
    EXPECT_GT(size.values[0].number, 0.0);
    for (lua_State* L : converters)
    {
        // The first parameter's ends, both ways.
        EXPECT_EQ(converted(L, "toNormal", 1, -1e9), 0.0);
        EXPECT_EQ(converted(L, "fromNormal", 1, converted(L, "toNormal", 1, 1e9)),
                  converted(L, "fromNormal", 1, 1.0));
        closeLuaState(L);
    }
    destroyProductSynth(dsp);
}
