// Cost per sample of the coupled object resonator at its largest mode count, steady and while a parameter
// ramp recomputes the modes every tenth sample.
#include <benchmark/benchmark.h>

#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modules/resonator_objects/qel_resonator.h"
#include "tests/support/record_module_fixture.h"

namespace
{
void run_qel(benchmark::State& state, bool ramping)
{
    RecordModule m(create_qel_resonator, "44100 1024 q");
    m.load("quality_a 3\nquality_b 3\ntopologie 313\nfrequency_a -2\nfrequency_b -1.5\n}\n");
    m.fill(1, 1.0f);
    m.in(2)[0] = 1.0f;
    m.process(1024);
    int position = 0;
    for (auto _ : state)
    {
        if (ramping)
        {
            position = (position + 17) % 64;
            m.setPosition(1, position);
            m.setPosition(201, position + 10);
        }
        m.process(1024);
        benchmark::DoNotOptimize(m.out(1)[1023]);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_QelResonatorSteady(benchmark::State& state)
{
    run_qel(state, false);
}
void BM_QelResonatorRamping(benchmark::State& state)
{
    run_qel(state, true);
}
} // namespace

BENCHMARK(BM_QelResonatorSteady);
BENCHMARK(BM_QelResonatorRamping);
