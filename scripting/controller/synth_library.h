// The `synth` Lua library of the controller script: parameters (1-based indices, 0 also naming the first;
// the edit gestures 0-based), the DSP reset, the sample rate and safe-context test, the 144 shared float
// slots and the DSP's state floats, injected MIDI, MIDI links, the soft clipper switch and a debug print.
// Every function finds its `SynthController` as the owner of the calling Lua state, and runs with the
// controller's lock held, as every call into that state does.
#pragma once

#include <cstdint>

struct lua_State;

// Opens `synth` in the controller's state and sets `synth.parameterCount`.
void registerSynthLibrary(lua_State* L, uint64_t parameterCount);
