// The product's top-level DSP: a Lua-built synth whose graph and host parameters come from the scripts the
// installed product record names (see product_scripts.h), wrapped in the parameter adapter and ready to
// render at 44100 Hz. The DSP's Lua state belongs to the synth; its garbage
// collector is left stopped so that block processing never collects.
#pragma once

#include "scripting/dsp/lua_dsp_requests.h"

#include <string>

class QelDSPInterface;

// The adapter over a new Lua synth interface with its own filled type registry and its own Lua state. Built
// from whatever scripts the install folder holds: without them (or without an installed product record) the
// DSP is silent and has no parameters.
QelDSPInterface* createProductSynth();

// Fills the module types every product synth takes, ahead of the first.
void prepareProductSynthTypes();

// Makes ready, on the calling thread, as many signal blocks as the process's last product synth took, so that
// a synth built on another thread meanwhile finds them resident instead of faulting their pages in.
void prepareProductSynthSignals();

// What kept the DSP's scripts from loading or building the graph, on one line naming the file (see
// luaStartupProblem); empty when they all ran.
std::string productSynthProblem(QelDSPInterface* dsp);

// Releases a DSP made by createProductSynth: the adapter, its inner DSP, then its Lua state. Null: nothing.
void destroyProductSynth(QelDSPInterface* dsp);
