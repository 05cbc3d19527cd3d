// The engine's fixed cost per block: a graph of 100 modules that do nothing, chained output to input,
// processed with a queue to drain, a router to hand out and the sub-block walk, at several block lengths.
#include "modular/graph/simple_synth.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "modular/graph/synth_queue.h"
#include "modular/midi/midi_router.h"

static void idle_process(t_module*, int) {}

static t_module* create_trivial(const char*)
{
    t_module* record = static_cast<t_module*>(calloc(1, sizeof(t_module)));
    module_init(record, 1, 1);
    module_set_type_name(record, "trivial");
    record->process = idle_process;
    return record;
}

class TrivialChain : public SimpleSynth
{
public:
    bool describeGraph() override
    {
        t_module* previous = nullptr;
        for (int k = 0; k < 100; ++k)
        {
            t_module* record = addModule(("m" + std::to_string(k)).c_str(), create_trivial, true, nullptr);
            connectModules(previous, 1, record, 1, false);
            previous = record;
        }
        return true;
    }
};

static void BM_SynthBlockOf100TrivialModules(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    MidiRouter* router = midi_router_create();
    QelSimpleSynthQueue queue;
    TrivialChain synth;
    if (!synth.initialize(nullptr, nullptr, nullptr, &queue, 44100, router, nullptr, 32, 1))
    {
        state.SkipWithError("the graph was not built");
        midi_router_free(router);
        return;
    }
    std::vector<float> left(static_cast<size_t>(frames));
    std::vector<float> right(static_cast<size_t>(frames));
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state)
        benchmark::DoNotOptimize(synth.process(router, outputs, frames, nullptr));
    state.SetItemsProcessed(state.iterations() * 100);
    synth.destroyModules();
    midi_router_free(router);
}
BENCHMARK(BM_SynthBlockOf100TrivialModules)->Arg(64)->Arg(1024)->Arg(2500);
