// The synth graph of a LuaSynthInterface: a SimpleSynth whose graph is built by a Lua function. The
// interface keeps, in the Lua registry under its own address, the graph-building function and the graph
// library bound to it; building the graph calls that function with the library. Each LuaSynth also keeps its
// own five script-module tables (process, set and get functions, input and output buffer lists, keyed by
// instance name), so that a sub-synth built in the same Lua state, or a rebuild of another synth, never
// touches the functions of this synth's script modules.
#pragma once

#include "modular/graph/simple_synth.h"

class CTypeRepository;
class LuaSynthInterface;
struct lua_State;

// The five script-module tables of a synth.
constexpr const char lua_synth_module_process[] = "LUA_SYNTH_MODULE_PROCESS";
constexpr const char lua_synth_module_set[] = "LUA_SYNTH_MODULE_SET";
constexpr const char lua_synth_module_get[] = "LUA_SYNTH_MODULE_GET";
constexpr const char lua_synth_module_inputs[] = "LUA_SYNTH_MODULE_INPUTS";
constexpr const char lua_synth_module_outputs[] = "LUA_SYNTH_MODULE_OUTPUTS";

class LuaSynth : public SimpleSynth
{
public:
    LuaSynth(const char* name, LuaSynthInterface* owner, lua_State* state, CTypeRepository* registry);
    // Drops this synth's script-module tables from the Lua registry.
    ~LuaSynth() override;

    // A Lua-built graph exports no empty state blocks.
    void describe() override {}
    // Makes fresh script-module tables and runs the graph-building function; false without a Lua state.
    bool describeGraph() override;
    // True while the graph-building function runs: the only time the graph may change.
    bool isBuildingGraph() const { return building_; }
    // Hands a message of any kind to the records registered under its module id.
    void dispatchMessage(t_message* message);

    LuaSynthInterface* getInterface() const { return owner_; }
    lua_State* getLuaState() const { return luaState_; }
    CTypeRepository* getTypeRepository() const { return registry_; }

private:
    LuaSynthInterface* owner_;
    lua_State* luaState_;
    CTypeRepository* registry_;
    bool building_ = false;
};

// Pushes the script-module table `key` (one of the five names above) of that synth; pushes nil for a null
// synth or one that has not built its graph.
void lua_synth_push_module_table(lua_State* L, const LuaSynth* synth, const char* key);
