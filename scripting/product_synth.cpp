#include "scripting/product_synth.h"

#include "scripting/lua_call.h"
#include "scripting/lua_state.h"
#include "scripting/lua_synth_interface.h"
#include "scripting/lua_synth_module_factory.h"
#include "scripting/old_school_synth_wrapper.h"

#include <lua.hpp>

namespace
{
const char productName[] = "Tarnwell TW-3";
const char productParameters[] = "tarnwell_tw3_params";

// Loads the converter, makes this synth's converter and hands the graph-building function to the interface.
void load_product_scripts(lua_State* L, LuaSynthInterface* interface)
{
    runLuaString(L, "multiParameterConverter = require 'multi_parameter_converter'", 0);
    createConverterForObject(L, interface, productParameters);
    // A failed require leaves its message here instead of a function, and the interface then builds nothing.
    runLuaString(L, "return require('tarnwell_tw3_graph').createLuaSynth\n", 1);
    interface->request(dspRequestGraphBuilder, L);
    lua_pop(L, 1);
}
} // namespace

QelDSPInterface* createProductSynth()
{
    auto* interface = new LuaSynthInterface();
    QelSubSynthType subSynth{lua_synth_module_type_name, createLuaSynthModule, destroyLuaSynthModule};
    interface->request(dspRequestRegisterSubSynth, &subSynth);
    lua_State* L = newLuaStateWithOwner(interface);
    if (L)
    {
        prepareLuaState(L, productSupportScriptPath, productPrelude);
        load_product_scripts(L, interface);
    }
    auto* adapter = new OldSchoolSynthWrapper(interface, L, productName);
    // Blocks run scripts on the audio thread: from here on nothing there may start a collection.
    if (L)
        runLuaString(L, "collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';", 0);
    return adapter;
}

void destroyProductSynth(QelDSPInterface* dsp)
{
    auto* adapter = dynamic_cast<OldSchoolSynthWrapper*>(dsp);
    if (!adapter)
        return;
    QelDSPInterface* inner = adapter->getInnerDSP();
    lua_State* L = adapter->getConverterState();
    delete adapter;
    delete inner;
    closeLuaState(L);
}
