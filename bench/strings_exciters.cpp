// Cost per sample of the plucking and damper exciters while a gate toggles every block, so that each block
// holds a pluck or a burst.
#include "modular/records/module.h"
#include "modules/strings/noise_damper.h"
#include "modules/strings/plectre.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block = 1024;

void toggled(benchmark::State& state, ModuleCreator creator, const char* line)
{
    RecordModule exciter(creator, line, block);
    for (int port = 1; port <= 4; ++port)
        exciter.fill(port, 0.0f);
    float gate = 0.0f;
    for (auto _ : state)
    {
        gate = 1.0f - gate;
        exciter.fill(1, gate);
        exciter.process(block);
        benchmark::DoNotOptimize(exciter.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void plectre(benchmark::State& state)
{
    toggled(state, create_plectre, "44100 1024 500 1 p");
}
BENCHMARK(plectre)->Unit(benchmark::kMicrosecond);

void noise_damper(benchmark::State& state)
{
    toggled(state, create_noise_damper, "44100 1024 500 1 d");
}
BENCHMARK(noise_damper)->Unit(benchmark::kMicrosecond);
} // namespace
