// The DSP requests that only a Lua-built synth understands: attaching a Lua state, handing over the
// graph-building function, and registering a kind of sub-synth made from Lua code. The engine's DSP
// interface knows none of them; they travel through its generic `request(code, data)` call like any code
// it does not handle.
#pragma once

#include "modular/graph/dsp_interface.h"

class CTypeRepository;
struct lua_State;

enum LuaDSPRequest : int
{
    dspRequestAttachLuaState = 10,     // lua_State
    dspRequestRegisterSubSynth = 1000, // QelSubSynthType
    dspRequestGraphBuilder = 1001,     // lua_State with the graph-building function on top of its stack
};

// A kind of DSP that a synth graph can hold as one of its modules; `create` answers a new DSP built from a
// code text, `destroy` releases it with everything `create` made for it.
struct QelSubSynthType
{
    const char* typeName;
    QelDSPInterface* (*create)(const char* code, lua_State* state, CTypeRepository* registry);
    void (*destroy)(QelDSPInterface* dsp);
};
