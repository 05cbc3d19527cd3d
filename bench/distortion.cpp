/*
 * Times distortion code over 1024-frame blocks at two levels: whole records, run through the
 * module fixture, and bare 4x shapers, run through one shared template. Both kinds take the same
 * sine from loud_sine, so their times can be set side by side. Construction, settings and input
 * come before the loop and stay out of the measurement.
 */
#include "modules/distortion/distortion.h"
#include "modular/records/class_module_bridge.h"
#include "modules/distortion/dist_waveshaper.h"
#include "modular/dsp/waveshapers.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 1024;

std::vector<float> loud_sine()
{
    std::vector<float> x(block);
    // One cycle is 2 pi / 0.0313, about 201 samples, so the block holds about 5.1 cycles and jumps
    // from about 0.45 back to 0 when it is repeated.
    for (int n = 0; n < block; ++n)
        x[n] = 0.8f * std::sin(0.0313f * float(n));
    return x;
}

// The multi-type distortion at 44.1 kHz on its hardest voicing, one 1024-frame block per iteration.
void distortion_block(benchmark::State& state)
{
    RecordModule module(create_distortion, "44100 1024 d", block);
    module.setPosition(4, 3);
    module.feed(1, loud_sine());
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// One 4x shaper alone over a 1024-frame block.
template <class Shaper> void shaper_block(benchmark::State& state, Shaper& shaper)
{
    const std::vector<float> x = loud_sine();
    std::vector<float> y(block);
    for (auto _ : state)
    {
        // Reading x and writing y keeps the input the same for each iteration; shaping in place
        // would feed one block's output into the next.
        shaper.process(x.data(), y.data(), block);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void asym1_quennel_4x(benchmark::State& state)
{
    Asym1Waveshaper<QuennelOversampler4x> shaper(-0.5f, -1.0f, 0.35f, 0.97f);
    shaper_block(state, shaper);
}

void asym2_plain_4x(benchmark::State& state)
{
    Asym2Waveshaper<Oversampler4x> shaper(-0.8f, -1.03f, 1, 0.8f, 0.96f, 5);
    shaper_block(state, shaper);
}

void asym3_better_4x(benchmark::State& state)
{
    Asym3Waveshaper<BetterOversampler4x> shaper(7, 1);
    shaper_block(state, shaper);
}

// The waveshaping distortion's whole chain with its Quennel 4x shaper (the multi-effect's Distortion2).
void dist_waveshaper_with_tone_block(benchmark::State& state)
{
    RecordModule module(create_class_module<DistWaveshaperWithToneModule>, "44100 1024 d", block);
    module.load("shape 7\noversampling 3\ntone 2\n}\n");
    module.feed(1, loud_sine());
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
} // namespace

// With 1024 samples per iteration, a reported 0.1 ms is about 98 ns per sample.
BENCHMARK(distortion_block)->Unit(benchmark::kMillisecond);
BENCHMARK(asym1_quennel_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(asym2_plain_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(asym3_better_4x)->Unit(benchmark::kMillisecond);
BENCHMARK(dist_waveshaper_with_tone_block)->Unit(benchmark::kMillisecond);
