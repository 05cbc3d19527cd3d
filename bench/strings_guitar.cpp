// Cost per voice-sample of the two guitar strings while a note rings (finger pressed, plucked once, then
// left to sound), next to a plain Karplus-Strong string of the same pitch as the yardstick.
#include "modular/records/module.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int block = 1024;

void ringing(benchmark::State& state, ModuleCreator creator, int type)
{
    RecordModule string(creator, "44100 1024 -5 s", block);
    if (type > 0)
        string.setPosition(39, type - 1);
    string.fill(1, 1.0f);
    string.fill(2, 1.0f);
    string.fill(5, 0.25f);
    string.fill(7, 0.5f);
    string.process(block);
    string.fill(3, 1.0f);
    string.process(block);
    for (auto _ : state)
    {
        string.process(block);
        benchmark::DoNotOptimize(string.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void guitar_string(benchmark::State& state)
{
    ringing(state, create_guitar_string, static_cast<int>(state.range(0)));
}
BENCHMARK(guitar_string)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

void electric_guitar_string(benchmark::State& state)
{
    ringing(state, create_electric_guitar_string, static_cast<int>(state.range(0)));
}
BENCHMARK(electric_guitar_string)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// One delay line of the period closed by a two-point average: the least a plucked string can cost. It is
// plucked again every second, as the strings above are kept ringing, so it never measures a silent line.
void pluck(std::vector<float>& line, int length)
{
    for (int i = 0; i < length; ++i)
        line[static_cast<size_t>(i)] = (i % 7) / 7.0f - 0.5f;
}

void karplus_strong(benchmark::State& state)
{
    std::vector<float> line(256);
    const int length = 225;
    pluck(line, length);
    std::vector<float> out(block);
    int position = 0;
    float last = 0.0f;
    int blocks = 0;
    for (auto _ : state)
    {
        if (++blocks == 44100 / block)
        {
            blocks = 0;
            pluck(line, length);
        }
        for (int i = 0; i < block; ++i)
        {
            const float x = line[static_cast<size_t>(position)];
            const float y = 0.498f * (x + last);
            last = x;
            line[static_cast<size_t>(position)] = y;
            position = position + 1 == length ? 0 : position + 1;
            out[static_cast<size_t>(i)] = y;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(karplus_strong)->Unit(benchmark::kMicrosecond);
} // namespace
