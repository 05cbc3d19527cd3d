#include "modules/strings/pick_up.h"
#include "modules/strings/tone_wheel.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 1024;

void run_blocks(benchmark::State& state, const RecordModule& module)
{
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// One held organ key at middle C, past its contacts: one 1024-frame block per iteration.
void tone_wheel_held_key(benchmark::State& state)
{
    RecordModule wheel(create_tone_wheel, "44100 1024 w", block);
    wheel.fill(1, 1.0f);
    wheel.fill(2, 0.0f);
    wheel.process(block);
    wheel.process(block);
    run_blocks(state, wheel);
}

// A key struck and released every block, so the contact envelopes run all the time.
void tone_wheel_repeated_keys(benchmark::State& state)
{
    RecordModule wheel(create_tone_wheel, "44100 1024 w", block);
    std::vector<float> gate(block);
    for (int n = 0; n < block; ++n)
        gate[n] = n < block / 2 ? 1.0f : 0.0f;
    wheel.feed(1, gate);
    wheel.fill(2, 0.5f);
    run_blocks(state, wheel);
}

void pick_up_by_model(benchmark::State& state)
{
    RecordModule pickup(create_pick_up, "44100 1024 0.5 1 1 1 p", block);
    std::vector<float> x(block);
    for (int n = 0; n < block; ++n)
        x[n] = 0.25f * std::sin(0.0373f * float(n));
    pickup.feed(1, x);
    pickup.setPosition(pick_up_model, static_cast<int>(state.range(0)));
    run_blocks(state, pickup);
}
} // namespace

BENCHMARK(tone_wheel_held_key);
BENCHMARK(tone_wheel_repeated_keys);
BENCHMARK(pick_up_by_model)->Arg(0)->Arg(1);
