// The wave-guide types' cost per sample (items are samples), each next to a plain delay line as long as
// its tubes or its spring: the networks walk pointers, so their cost should not grow with the length.
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/spring_reverb.h"
#include "modules/wave_guide/tube.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The creation lines below repeat this block size and the rate as text (1024 and 44100), so a
// change to either constant has to be made in those strings too.
constexpr int block = 1024;
constexpr float rate = 44100.0f;

// The division gives about 128.37 samples per metre and the cast drops the fraction: 2 m is 256.7,
// so 256. Anything under about 0.8 cm comes out as 0.
int samples_of(float length_m)
{
    return static_cast<int>(length_m / (343.54f / rate));
}

void run(benchmark::State& state, RecordModule& module)
{
    // The input is filled once, outside the timed loop: a sine with a click of 0.5 on every 97th
    // sample, starting at sample 0.
    for (int i = 0; i < block; ++i)
        module.in(1)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) + (i % 97 == 0 ? 0.5f : 0.0f);
    module.setPosition(1, 120);
    for (auto _ : state)
    {
        module.process(block);
        // Counts the last output sample as used, so the optimiser cannot drop the work.
        benchmark::DoNotOptimize(module.out(1)[block - 1]);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// A ring of `length` samples written and read once per sample: the baseline of each type.
void plain_delay(benchmark::State& state, int length)
{
    // At least one slot, because the loop touches ring[0] even when the length rounds down to 0.
    std::vector<float> ring(static_cast<size_t>(std::max(length, 1)), 0.0f);
    std::vector<float> in(block), out(block);
    for (int i = 0; i < block; ++i)
        in[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    size_t position = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            // The old value is read before the slot is overwritten, so the delay is exactly the
            // ring's size in samples.
            out[i] = ring[position];
            ring[position] = in[i] + 0.5f * out[i];
            if (++position == ring.size())
                position = 0;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Lengths in centimetres.
void tube_open(benchmark::State& state)
{
    const float length = static_cast<float>(state.range(0)) / 100.0f;
    RecordModule tube(create_tube, "44100 1024 0.01 " + std::to_string(length) + " 1 t", block);
    run(state, tube);
}

void tube_delay_line(benchmark::State& state)
{
    plain_delay(state, samples_of(static_cast<float>(state.range(0)) / 100.0f));
}

void tube4_closed(benchmark::State& state)
{
    RecordModule tube(create_tube4, "44100 1024 0.01 0.5 0.02 0.5 0.015 0.5 0.01 0.5 0 t", block);
    run(state, tube);
}

void tube4_delay_line(benchmark::State& state)
{
    // Four tubes of 0.5 m each in tube4_closed add up to 2 m.
    plain_delay(state, samples_of(2.0f));
}

void tube_reverb(benchmark::State& state)
{
    RecordModule reverb(create_tube_reverb, "44100 1024 0.01 3 0.01 5 0.01 7 r", block);
    run(state, reverb);
}

void tube_reverb_delay_line(benchmark::State& state)
{
    // The sum of the 3, 5 and 7 m lengths in tube_reverb's creation line.
    plain_delay(state, samples_of(15.0f));
}

// Has its own loop instead of using run(), so the input carries no clicks and no position is set.
void spring_reverb(benchmark::State& state)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s", block);
    spring.setValue(6, 0.5f);
    spring.setValue(7, 20.0f);
    spring.setValue(4, 1.2f);
    for (int i = 0; i < block; ++i)
        spring.in(1)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    for (auto _ : state)
    {
        spring.process(block);
        benchmark::DoNotOptimize(spring.out(1)[block - 1]);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void spring_reverb_delay_line(benchmark::State& state)
{
    plain_delay(state, static_cast<int>(0.03f * rate));
}
} // namespace

// The arguments are 0.1 m, 1 m and 100 m; the baseline on the next line takes the same three, so
// the rows pair up.
BENCHMARK(tube_open)->Arg(10)->Arg(100)->Arg(10000);
BENCHMARK(tube_delay_line)->Arg(10)->Arg(100)->Arg(10000);
BENCHMARK(tube4_closed);
BENCHMARK(tube4_delay_line);
BENCHMARK(tube_reverb);
BENCHMARK(tube_reverb_delay_line);
BENCHMARK(spring_reverb);
BENCHMARK(spring_reverb_delay_line);
