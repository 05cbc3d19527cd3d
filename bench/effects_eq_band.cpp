#include "modular/records/class_module_bridge.h"
#include "modules/effects/eq_band.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 1024;

// The equaliser band at its heaviest, an eighth-order low-pass (four sections), with its frequency moved by
// a message every block so that the coefficients glide.
void eq_band_eighth_order_gliding(benchmark::State& state)
{
    RecordModule band(create_class_module<EqBand>, "44100 1024 b", block);
    band.load("type 3\norder 5\n}\n");
    std::vector<float> x(block);
    for (int n = 0; n < block; ++n)
        x[n] = 0.5f * std::sin(0.0313f * float(n));
    band.feed(1, x);
    int position = 0;
    for (auto _ : state)
    {
        band.setPosition(2, position);
        position = (position + 1) % 128;
        band.process(block);
        benchmark::DoNotOptimize(band.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
} // namespace

BENCHMARK(eq_band_eighth_order_gliding)->Unit(benchmark::kMicrosecond);
