// The cost of one voice of the instrument: the product DSP built from the installed scripts, with its graph
// set to 1, 8 and 32 voices and one held note per voice, renders blocks of 64 and of 512 frames (a small
// host block pays every block's fixed costs eight times as often). The counter "per-voice-sample" gives the
// time one voice takes for one sample. The idle instrument (its usual 8 voices, no note since it was built)
// gives the time one output sample costs when nothing plays, at the same two block sizes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "modular/graph/dsp_interface.h"
#include "modular/midi/midi_event.h"
#include "modules/catalogue/built_in_types.h"
#include "scripting/dsp/product_synth.h"
#include "shells/product_identity.h"
#include "tests/support/script_install.h"

namespace
{

void set_voice_count(ScriptInstall& scripts, int voices)
{
    const std::string graph = scripts.read("tarnwell_tw3_graph.lua");
    const std::string setting = "M.VOICES = 8";
    const size_t at = graph.find(setting);
    if (at != std::string::npos)
        scripts.write("tarnwell_tw3_graph.lua", graph.substr(0, at) + "M.VOICES = " + std::to_string(voices) +
                                                    graph.substr(at + setting.size()));
}

void BM_InstrumentVoices(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    install_built_in_types();
    installProductScripts(productIdentity.scripts);
    ScriptInstall scripts;
    set_voice_count(scripts, voices);
    QelDSPInterface* dsp = createProductSynth();

    // A chord from C1 upwards in minor thirds, one key per voice, held throughout.
    MidiEventBuffer chord;
    for (int k = 0; k < voices; ++k)
        chord.insert(0, 0x90, static_cast<uint8_t>(24 + 3 * k), 100, 0, 0);
    const MidiEventBuffer none;
    std::vector<float> left(frames), right(frames);
    float* outputs[] = {left.data(), right.data()};
    dsp->process(&chord, nullptr, nullptr, outputs, frames, 0, 2, nullptr);

    for (auto _ : state)
    {
        dsp->process(&none, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["per-voice-sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames * voices,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    destroyProductSynth(dsp);
}

void BM_InstrumentIdle(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    install_built_in_types();
    installProductScripts(productIdentity.scripts);
    ScriptInstall scripts;
    QelDSPInterface* dsp = createProductSynth();
    const MidiEventBuffer none;
    std::vector<float> left(frames), right(frames);
    float* outputs[] = {left.data(), right.data()};
    // Two seconds first, so that whatever settles after start-up has settled.
    for (int block = 0; block < 2 * 44100 / frames; ++block)
        dsp->process(&none, nullptr, nullptr, outputs, frames, 0, 2, nullptr);

    for (auto _ : state)
    {
        dsp->process(&none, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["per-sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    destroyProductSynth(dsp);
}
} // namespace

BENCHMARK(BM_InstrumentVoices)->ArgsProduct({{1, 8, 32}, {64, 512}})->ArgNames({"voices", "frames"});
BENCHMARK(BM_InstrumentIdle)->Arg(64)->Arg(512)->ArgName("frames");
