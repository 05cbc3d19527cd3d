#include "scripting/dsp/product_synth.h"

#include "modular/records/signal_pool.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "platform/fork_hold.h"
#include "platform/kept.h"
#include "scripting/dsp/lua_synth_custom_types.h"
#include "scripting/dsp/lua_synth_interface.h"
#include "scripting/dsp/lua_synth_module_factory.h"
#include "scripting/dsp/old_school_synth_wrapper.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_state.h"
#include "scripting/lua_host/product_scripts.h"

#include <lua.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Every product synth takes its module types from one registry, filled once per installed catalogue and only
// read from then on. A registry filled from an earlier catalogue stays for the synths that still use it. The
// registries are never destroyed: a host's thread may make an instance while another ends the process.
CTypeRepository* shared_product_types()
{
    static ForkHeldMutex& lock = kept_for_the_process(new ForkHeldMutex());
    static std::vector<std::unique_ptr<CTypeRepository>>& registries =
        kept_for_the_process(new std::vector<std::unique_ptr<CTypeRepository>>());
    static const t_type_catalogue* filledFrom = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    const t_type_catalogue* catalogue = &installed_type_catalogue();
    if (registries.empty() || filledFrom != catalogue)
    {
        auto registry = std::make_unique<CTypeRepository>();
        registry->fillAll();
        register_lua_synth_custom_types(registry.get());
        registries.push_back(std::move(registry));
        filledFrom = catalogue;
    }
    return registries.back().get();
}

} // namespace

void prepareProductSynthTypes()
{
    shared_product_types();
}

namespace
{
// Signal blocks the last product synth took while it was built: what the next one will likely take.
std::atomic<size_t> lastSynthSignalBlocks{0};

// Keeps the message at `index` (an error's) as the state's start-up problem.
void note_message(lua_State* L, int index)
{
    noteLuaStartupProblem(L, lua_isstring(L, index) ? lua_tostring(L, index) : "(no message)");
}

int note_build_failure(lua_State* L)
{
    note_message(L, 1);
    return 0;
}

// The graph-building function as the interface calls it: an error while it builds the graph is kept as the
// state's start-up problem too, then raised as before.
const char graphBuildWatch[] = R"lua(
local build, note = arg[1], arg[2]
return function(graph)
  local built, message = pcall(build, graph)
  if not built then
    note(message)
    error(message, 0)
  end
end
)lua";

// Leaves the graph-building function of `module` on the stack, watched; or, when there is none, what stands
// in its place (the failed require's message, or nil), and the interface then builds nothing.
void push_graph_builder(lua_State* L, const char* module)
{
    if (!runLuaString(L, ("return require('" + std::string(module) + "').createLuaSynth\n").c_str(), 1))
    {
        note_message(L, -1);
        return;
    }
    if (!lua_isfunction(L, -1))
    {
        noteLuaStartupProblem(L, (std::string(module) + " has no createLuaSynth function").c_str());
        return;
    }
    if (!loadLuaChunkWithArgs(L, graphBuildWatch))
        return;
    lua_insert(L, -2);
    lua_pushcfunction(L, note_build_failure);
    if (!callLuaFunction(L, 2, 1))
        lua_pushnil(L);
}

// Loads the converter and the parameter definitions, makes this synth's converter and hands the
// graph-building function to the interface.
void load_product_scripts(lua_State* L, LuaSynthInterface* interface, const ProductScripts& product)
{
    // A failed step is kept only when it is the first, so a missing support script is reported rather than
    // each require it made fail.
    runLuaStartupStep(L, "multiParameterConverter = require 'multi_parameter_converter'");
    if (product.parameterDefinitions)
        runLuaStartupStep(L, ("require '" + std::string(product.parameterDefinitions) + "'").c_str());
    createConverterForObject(L, interface, product.parameterDefinitions);
    if (product.graphModule)
        push_graph_builder(L, product.graphModule);
    else
        lua_pushnil(L);
    interface->request(dspRequestGraphBuilder, L);
    lua_pop(L, 1);
}
} // namespace

QelDSPInterface* createProductSynth()
{
    auto* interface = new LuaSynthInterface(shared_product_types());
    QelSubSynthType subSynth{lua_synth_module_type_name, createLuaSynthModule, destroyLuaSynthModule};
    interface->request(dspRequestRegisterSubSynth, &subSynth);
    const ProductScripts& product = installedProductScripts();
    lua_State* L = newLuaStateWithOwner(interface);
    if (L)
    {
        // Start-up and the graph build leave garbage that the one collection at the end frees for less than
        // the collector's steps along the way.
        lua_gc(L, LUA_GCSTOP, 0);
        prepareLuaState(L, product.supportScriptPath, product.prelude);
        load_product_scripts(L, interface, product);
    }
    const size_t blocksBefore = signal_blocks_taken();
    auto* adapter = new OldSchoolSynthWrapper(interface, L, product.productName);
    lastSynthSignalBlocks.store(signal_blocks_taken() - blocksBefore, std::memory_order_relaxed);
    // Blocks run scripts on the audio thread: from here on nothing there may start a collection.
    if (L)
    {
        runLuaString(L, "collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';", 0);
        adapter->collectAfterRebuilds();
    }
    return adapter;
}

void prepareProductSynthSignals()
{
    signal_blocks_prepare(lastSynthSignalBlocks.load(std::memory_order_relaxed));
}

std::string productSynthProblem(QelDSPInterface* dsp)
{
    auto* adapter = dynamic_cast<OldSchoolSynthWrapper*>(dsp);
    if (!adapter)
        return {};
    if (!adapter->getConverterState())
        return "no Lua state could be made for the synth";
    return luaStartupProblem(adapter->getConverterState());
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
