// What a script-defined module costs per block: a Lua-built graph of one script module feeding the stereo
// output, rendered in blocks of 64 or 256 frames through the Lua synth interface. The process function is
// empty (the call and buffer hand-over alone), uses the block operations (which work on the whole buffer
// whatever the block's frames), or walks the block's samples one by one.
#include "scripting/dsp/script_module.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <lua.hpp>

#include "modular/midi/midi_event.h"
#include "modular/registry/type_registry.h"
#include "modules/analog/audio_io.h"
#include "scripting/dsp/lua_synth_interface.h"

namespace
{

const char* const process_bodies[] = {
    "",
    "o[1]:Copy(i[1]) o[1]:Multiply(0.5) o[2]:Copy(o[1])",
    "local a, b, l, r = i[1], i[2], o[1], o[2] for k = 1, n do l[k] = a[k] * 0.5 r[k] = b[k] * 0.5 end",
};

void BM_ScriptModuleBlock(benchmark::State& state)
{
    CTypeRepository registry;
    QELCategoryFill* category = registry.addCategory("Bench");
    QELModuleTypeFill* output = category->addModuleType("stereo_audio_out");
    output->setCreator(create_stereo_audio_out);

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const std::string chunk = std::string("return function(g)\n"
                                          "  g.addLua('gain', 2, 2, function(n, i, o) ") +
                              process_bodies[state.range(0)] +
                              " end)\n"
                              "  g.add('out', 'stereo_audio_out')\n"
                              "  g.connect('gain', 1, 'out', 1)\n"
                              "  g.connect('gain', 2, 'out', 2)\n"
                              "end\n";
    LuaSynthInterface dsp(&registry);
    if (luaL_dostring(L, chunk.c_str()) == 0)
        dsp.request(dspRequestGraphBuilder, L);
    lua_settop(L, 0);
    if (!dsp.initialize(44100.0f))
        state.SkipWithError("the graph was not built");

    const auto frames = static_cast<uint32_t>(state.range(1));
    const MidiEventBuffer midi;
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state)
        benchmark::DoNotOptimize(dsp.process(&midi, nullptr, nullptr, outputs, frames, 0, 2, nullptr));
    state.SetItemsProcessed(state.iterations() * frames);
    dsp.shutdown();
    lua_close(L);
}

} // namespace

BENCHMARK(BM_ScriptModuleBlock)->ArgNames({"body", "frames"})->ArgsProduct({{0, 1, 2}, {64, 256}});
