// The sub-synth type "LuaSynthModule": a whole Lua-built synth that a graph script places inside its own
// graph as one module. Its create function makes a parameter adapter over a new Lua synth interface that
// shares the parent's type registry, runs the code chunk (which returns a converter name and the sub-synth's
// graph-building function) and builds the sub-synth at 44100 Hz; its destroy function releases all of it.
// The sub-synth shares the parent's Lua state when given one, and otherwise makes and owns a state of its
// own, prepared as the product's DSP state is.
#pragma once

class CTypeRepository;
class QelDSPInterface;
struct lua_State;

// The type name the product registers these functions under.
constexpr const char lua_synth_module_type_name[] = "LuaSynthModule";

QelDSPInterface* createLuaSynthModule(const char* code, lua_State* state, CTypeRepository* registry);
// Releases an object made by createLuaSynthModule; closes its Lua state only when it owns it. Null: nothing.
void destroyLuaSynthModule(QelDSPInterface* dsp);
