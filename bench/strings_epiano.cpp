// Cost per voice-sample of the electric piano's tine resonator while a struck note rings, steady and with
// its pitch gliding (coefficients recomputed every 21 frames).
#include "modular/records/module.h"
#include "modules/strings/fork.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block = 1024;

void fork_ringing(benchmark::State& state)
{
    const bool gliding = state.range(0) != 0;
    RecordModule fork(create_fork, "44100 1024 tine", block);
    fork.fill(1, 1.0f);
    fork.fill(3, 0.0f);
    fork.fill(2, 1.0f);
    fork.process(block);
    float pitch = 0.0f;
    for (auto _ : state)
    {
        if (gliding)
        {
            float* p = fork.in(3);
            for (int i = 0; i < block; ++i)
                p[i] = pitch + static_cast<float>(i) * 1e-5f;
            pitch = pitch > 1.0f ? 0.0f : pitch + 0.01f;
        }
        fork.process(block);
        benchmark::DoNotOptimize(fork.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(fork_ringing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
