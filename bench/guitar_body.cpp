// Cost per sample of the electric guitar's pickup (both pickups, humbuckers), the acoustic guitar's body and
// the soundboard reverberation, each fed a steady rough signal.
#include "modular/records/module.h"
#include "modules/strings/guitar_pickup.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/soundboard.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

namespace
{
// Each benchmark passes a creator, a creation line and optional settings to one helper, which
// builds the module, fills its inputs once and times it on that same block over and over.
constexpr int block = 1024;

void steady(benchmark::State& state, ModuleCreator creator, const char* line, const char* settings)
{
    RecordModule module(creator, line, block);
    // Ports count from 1, and only the first carries signal. Its values stay within -0.5 to 0.5
    // and repeat every 101 samples: n = 1 gives 41 - 50, so -0.09.
    for (int port = 1; port <= module.record()->input_count; ++port)
        for (int n = 0; n < block; ++n)
            module.in(port)[n] = port == 1 ? static_cast<float>((n * 7919) % 101 - 50) * 0.01f : 0.0f;
    if (settings != nullptr)
        module.load(settings);
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    // An item is one sample, so the reported rate is samples per second.
    state.SetItemsProcessed(state.iterations() * block);
}

void guitar_pickup(benchmark::State& state)
{
    steady(state, create_guitar_pickup, "44100 1024 0 p", "type 1 switch 1 }\n");
}
BENCHMARK(guitar_pickup)->Unit(benchmark::kMicrosecond);

void guitar_soundboard(benchmark::State& state)
{
    // With null settings load() is skipped, so the module runs as created.
    steady(state, create_guitar_soundboard, "44100 1024 g", nullptr);
}
BENCHMARK(guitar_soundboard)->Unit(benchmark::kMicrosecond);

void soundboard(benchmark::State& state)
{
    steady(state, create_soundboard, "44100 1024 s", "stereo 0.5 }\n");
}
BENCHMARK(soundboard)->Unit(benchmark::kMicrosecond);
} // namespace
