// What the Lua synth interface adds around its graph per block: the reports reset, the MIDI routed into the
// router, the transport handed to the sync port, the audio-input source filled, and the synth's own block
// walk, for a graph of only the stereo output built by a Lua script, with and without MIDI and audio input.
#include "scripting/dsp/lua_synth_interface.h"

#include <benchmark/benchmark.h>

#include <vector>

#include <lua.hpp>

#include "modular/midi/midi_event.h"
#include "modular/registry/type_registry.h"
#include "modules/analog/audio_io.h"

static const char graph_script[] = "return function(g)\n"
                                   "  g.add('in', 'stereo_audio_in')\n"
                                   "  g.add('out', 'stereo_audio_out')\n"
                                   "  g.connect('in', 1, 'out', 1)\n"
                                   "  g.connect('in', 2, 'out', 2)\n"
                                   "end\n";

static void register_io(CTypeRepository& registry)
{
    QELCategoryFill* category = registry.addCategory("Bench");
    QELModuleTypeFill* out = category->addModuleType("stereo_audio_out");
    out->setCreator(create_stereo_audio_out);
    QELModuleTypeFill* in = category->addModuleType("stereo_audio_in");
    in->setCreator(create_stereo_audio_in);
}

static void BM_LuaSynthInterfaceBlock(benchmark::State& state)
{
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    const int events = static_cast<int>(state.range(1));
    const bool withInput = state.range(2) != 0;
    CTypeRepository registry;
    register_io(registry);
    LuaSynthInterface dsp(&registry);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, graph_script);
    dsp.request(dspRequestGraphBuilder, L);
    lua_settop(L, 0);
    if (!dsp.initialize(44100.0f))
    {
        state.SkipWithError("the graph was not built");
        lua_close(L);
        return;
    }
    MidiEventBuffer midi;
    for (int k = 0; k < events; ++k)
        midi.insert(static_cast<uint32_t>(k) * frames / static_cast<uint32_t>(events), 0x90, 60 + k % 24, 100,
                    0, 0);
    MidiEventBuffer midiOut;
    std::vector<float> left(frames), right(frames), input(frames, 0.25f);
    float* outputs[] = {left.data(), right.data()};
    const float* inputs[] = {input.data(), input.data()};
    const TransportRecord transport{true, 16.0, 128.0};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            dsp.process(&midi, &midiOut, withInput ? inputs : nullptr, outputs, frames, 2, 2, &transport));
    state.SetItemsProcessed(state.iterations() * frames);
    dsp.shutdown();
    lua_close(L);
}
BENCHMARK(BM_LuaSynthInterfaceBlock)
    ->ArgNames({"frames", "events", "input"})
    ->Args({64, 0, 0})
    ->Args({256, 0, 0})
    ->Args({256, 16, 0})
    ->Args({256, 16, 1})
    ->Args({1024, 64, 1});
