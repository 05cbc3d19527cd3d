// Cost per voice-sample of the string machine while a note rings, per exciter, with the damper and the
// termination off and on.
#include "modules/string_machine/string_machine.h"
#include "modular/records/module.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block = 1024;

void string_machine_ringing(benchmark::State& state)
{
    RecordModule m(create_string_machine, "44100 1024 sm", block);
    m.setPosition(10, static_cast<int>(state.range(0)));
    m.setPosition(44, static_cast<int>(state.range(1)));
    m.setPosition(63, static_cast<int>(state.range(1)));
    m.setPosition(56, 127);
    m.fill(1, 1.0f);
    m.fill(2, 0.8f);
    m.fill(3, 0.0f);
    m.fill(4, 0.0f);
    m.process(block);
    for (auto _ : state)
    {
        m.process(block);
        benchmark::DoNotOptimize(m.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(string_machine_ringing)
    ->Name("StringMachine")
    ->ArgNames({"exciter", "contacts"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
} // namespace
