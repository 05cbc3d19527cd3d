/*
 * Times one block of the guitar amplifier, the guitar cabinet and the gtr_amp module. Each
 * benchmark builds its module, loads settings where it has some, and hands it to a shared loop
 * that processes blocks of a two-sine input. Building, loading and feeding stay outside the timed
 * loop.
 */
#include "modular/records/class_module_bridge.h"
#include "modules/amp/gtr_amp.h"
#include "modules/amp/guitar_amplifier.h"
#include "modules/amp/guitar_cabinet.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// The creation lines below spell out the same 1024, so change them together.
constexpr int block = 1024;

std::vector<float> guitar_like()
{
    std::vector<float> x(block);
    // At 44.1 kHz the sines lie near 220 Hz and 1200 Hz, and their sum stays within 0.7 of zero.
    for (int n = 0; n < block; ++n)
        x[n] = 0.5f * std::sin(0.0313f * float(n)) + 0.2f * std::sin(0.171f * float(n));
    return x;
}

void run_blocks(benchmark::State& state, const RecordModule& module)
{
    module.feed(1, guitar_like());
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    // Frames are the items: 0.25 ms a block reads as about 4.1 million items per second.
    state.SetItemsProcessed(state.iterations() * block);
}

// Channel 2, the high-gain chain with three 4x tubes, at 44.1 kHz: one 1024-frame block per iteration
// (the target is 0.25 ms a block).
void guitar_amplifier_channel2(benchmark::State& state)
{
    RecordModule amp(create_class_module<GuitarAmplifierModule>, "44100 1024 g", block);
    amp.load("Channel 1\n}\n");
    run_blocks(state, amp);
}

void guitar_amplifier_channel1(benchmark::State& state)
{
    // No record text is loaded, so this run measures the settings the creator leaves.
    RecordModule amp(create_class_module<GuitarAmplifierModule>, "44100 1024 g", block);
    run_blocks(state, amp);
}

void guitar_cabinet_with_air(benchmark::State& state)
{
    RecordModule cabinet(create_class_module<GuitarCabinetModule>, "44100 1024 c", block);
    cabinet.load("AirMix 0.5\n}\n");
    run_blocks(state, cabinet);
}

void gtr_amp_block(benchmark::State& state)
{
    RecordModule amp(create_gtr_amp, "44100 1024 g", block);
    run_blocks(state, amp);
}
} // namespace

BENCHMARK(guitar_amplifier_channel2)->Unit(benchmark::kMicrosecond);
BENCHMARK(guitar_amplifier_channel1)->Unit(benchmark::kMicrosecond);
BENCHMARK(guitar_cabinet_with_air)->Unit(benchmark::kMicrosecond);
BENCHMARK(gtr_amp_block)->Unit(benchmark::kMicrosecond);
