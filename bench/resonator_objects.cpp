// Cost per sample of the coupled object resonator at its largest mode count, steady and while a parameter
// ramp recomputes the modes every tenth sample; the vn_ resonators at 70 modes, steady and while their
// pitch input glides (a recompute at every control check) and their listening points ramp.
#include <benchmark/benchmark.h>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modules/resonator_objects/qel_resonator.h"
#include "modules/resonator_objects/vn_resonator.h"
#include "tests/support/record_module_fixture.h"

namespace
{
// Each pass processes one 1024-sample block, with the ramping flag deciding whether two positions
// change before it.
void run_qel(benchmark::State& state, bool ramping)
{
    RecordModule m(create_qel_resonator, "44100 1024 q");
    m.load("quality_a 3\nquality_b 3\ntopologie 313\nfrequency_a -2\nfrequency_b -1.5\n}\n");
    m.fill(1, 1.0f);
    m.in(2)[0] = 1.0f;
    // This block runs before the timed loop, so the first-block work stays out of the figure.
    m.process(1024);
    int position = 0;
    for (auto _ : state)
    {
        if (ramping)
        {
            // 17 shares no factor with 64, so the position takes all 64 values before repeating
            // (17, 34, 51, 4, 21) and differs from the last on each pass; the second position
            // stays within 10 to 73.
            position = (position + 17) % 64;
            m.setPosition(1, position);
            m.setPosition(201, position + 10);
        }
        m.process(1024);
        benchmark::DoNotOptimize(m.out(1)[1023]);
    }
    // Counting samples instead of blocks makes the reported rate samples per second.
    state.SetItemsProcessed(state.iterations() * 1024);
}

// Both creators get the same settings and input, so their figures can be compared.
void run_vn(benchmark::State& state, ModuleCreator creator, bool ramping)
{
    RecordModule m(creator, "44100 1024 0 v");
    m.load("quality 3\nfrequency -2\nfrequency_mod 1\nmono_stereo 1\n}\n");
    m.fill(1, 1.0f);
    m.fill(6, 1.0f);
    m.in(2)[0] = 1.0f;
    m.process(1024);
    // Only the warm-up block gets the 1 on input 2; the timed blocks carry on from the state it
    // left.
    m.in(2)[0] = 0.0f;
    int position = 0;
    for (auto _ : state)
    {
        // The input writes and position changes are timed too, so the ramping figure includes
        // their cost.
        if (ramping)
        {
            position = (position + 17) % 64;
            // Input 3 climbs by almost 1/64 within a block, then jumps: position 17 gives 0.2656
            // to 0.2812, and the next block starts at 34/64, or 0.5313.
            for (int i = 0; i < 1024; ++i)
                m.in(3)[i] = static_cast<float>(position + i / 1024.0) / 64.0f;
            m.setPosition(30, position);
            m.setPosition(32, position + 40);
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
void BM_VnResonatorSteady(benchmark::State& state)
{
    run_vn(state, create_vn_resonator, false);
}
void BM_VnResonatorRamping(benchmark::State& state)
{
    run_vn(state, create_vn_resonator, true);
}
void BM_VnResoBrastleSteady(benchmark::State& state)
{
    run_vn(state, create_vn_reso_brastle, false);
}
void BM_VnResoBrastleRamping(benchmark::State& state)
{
    run_vn(state, create_vn_reso_brastle, true);
}
} // namespace

BENCHMARK(BM_VnResonatorSteady);
BENCHMARK(BM_VnResonatorRamping);
BENCHMARK(BM_VnResoBrastleSteady);
BENCHMARK(BM_VnResoBrastleRamping);
BENCHMARK(BM_QelResonatorSteady);
BENCHMARK(BM_QelResonatorRamping);
