// Cost of the modal mode banks per mode and per sample: the struck and the bowed string with all their
// modes running (a force input keeps them ringing), and the bank's per-sample run alone.
#include "modular/records/module.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mode_bank.h"
#include "modules/modal/multi_mode.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{
constexpr int block = 1024;

// Reports the time per mode and sample; every mode of the line is kept (struck and heard at the end).
void run(benchmark::State& state, RecordModule& module, int modes)
{
    for (int i = 0; i < block; ++i)
    {
        module.in(1)[i] = 1.0f;
        module.in(2)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        module.in(3)[i] = 0.0f;
    }
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["per_mode_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block * modes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::string string_line(int modes)
{
    return "44100 1024 1 261.62 10 0 " + std::to_string(modes) + " 0 0 s";
}

void struck_string(benchmark::State& state)
{
    const int modes = static_cast<int>(state.range(0));
    RecordModule module(create_struck_string, string_line(modes), block);
    run(state, module, modes);
}
BENCHMARK(struck_string)->Arg(8)->Arg(16)->Arg(32)->Arg(50)->Unit(benchmark::kMicrosecond);

void bowed_string(benchmark::State& state)
{
    const int modes = static_cast<int>(state.range(0));
    RecordModule module(create_bowed_string, string_line(modes), block);
    module.setPosition(7, 64);
    module.setPosition(8, 64);
    module.setPosition(4, 32);
    run(state, module, modes);
}
BENCHMARK(bowed_string)->Arg(8)->Arg(16)->Arg(32)->Arg(50)->Unit(benchmark::kMicrosecond);

// The mode loop alone, on stable coefficients.
void mode_run(benchmark::State& state)
{
    const int modes = static_cast<int>(state.range(0));
    t_mode_bank bank{};
    bank.mode_count = bank.active_count = modes;
    for (int j = 0; j < modes; ++j)
    {
        bank.b[j] = 0.001f;
        bank.a1[j] = -1.9f + 0.001f * static_cast<float>(j);
        bank.a2[j] = 0.99f;
    }
    float heard = 0.0f;
    for (auto _ : state)
    {
        for (int n = 0; n < block; ++n)
            heard += mode_bank_run(bank, (n & 63) == 0 ? 1.0f : 0.0f);
        benchmark::DoNotOptimize(heard);
    }
    state.counters["per_mode_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block * modes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(mode_run)->Arg(8)->Arg(16)->Arg(32)->Arg(48)->Arg(50)->Unit(benchmark::kMicrosecond);
} // namespace
