#include "scripting/dsp/lua_synth_module_factory.h"

#include "scripting/dsp/lua_synth_interface.h"
#include "scripting/dsp/old_school_synth_wrapper.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_state.h"
#include "scripting/lua_host/product_scripts.h"

#include <lua.hpp>

namespace
{

// Runs the code chunk; its two results name the converter and give the graph-building function. A chunk
// that fails leaves the interface without a converter and without a graph.
void load_sub_synth_code(lua_State* L, LuaSynthInterface* interface, const char* code)
{
    runLuaStartupStep(L, "multiParameterConverter = require 'multi_parameter_converter'");
    if (runLuaString(L, code != nullptr ? code : "", 2))
    {
        createConverterForObject(L, interface, lua_tostring(L, -2));
        interface->request(dspRequestGraphBuilder, L);
    }
    lua_pop(L, 2);
}

} // namespace

QelDSPInterface* createLuaSynthModule(const char* code, lua_State* state, CTypeRepository* registry)
{
    auto* interface = new LuaSynthInterface(registry);
    const bool ownsState = state == nullptr;
    if (ownsState)
    {
        state = newLuaStateWithOwner(interface);
        if (state == nullptr)
        {
            delete interface;
            return nullptr;
        }
        const ProductScripts& product = installedProductScripts();
        prepareLuaState(state, product.supportScriptPath, product.prelude);
    }
    load_sub_synth_code(state, interface, code);
    auto* adapter = new OldSchoolSynthWrapper(interface, state, lua_synth_module_type_name);
    if (ownsState)
        runLuaString(state,
                     "package.preload = {}; collectgarbage'restart'; collectgarbage'collect'; "
                     "collectgarbage'stop';",
                     0);
    return adapter;
}

void destroyLuaSynthModule(QelDSPInterface* dsp)
{
    auto* adapter = dynamic_cast<OldSchoolSynthWrapper*>(dsp);
    if (adapter == nullptr)
        return;
    QelDSPInterface* inner = adapter->getInnerDSP();
    lua_State* state = adapter->getConverterState();
    // A state shared with the parent names the parent's interface as its owner, or none.
    const bool ownsState = state != nullptr && getLuaStateOwner(state) == dynamic_cast<void*>(inner);
    delete adapter;
    delete inner;
    if (ownsState)
        closeLuaState(state);
}
