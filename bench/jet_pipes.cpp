// Cost per voice-sample of the jet-driven mouth blowing into a plain reflecting bore.
#include "modules/wave_guide/flute_control.h"
#include "modules/wave_guide/jet_model.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Times one jet mouth by itself, then two whole instruments, counting voice-samples as items so
// the figures can be compared. The mouth case fills its tables and control values before setting
// up the model, then feeds it from a short ring that takes back what it sends. The instrument
// cases share one routine that holds three inputs constant and differ just in the creator passed
// in. Setup stays outside the timed loops.
void jet_mouth(benchmark::State& state)
{
    const float rate = 44100.0f;
    const t_flute_settings s = flute_flute_settings();
    t_jet_tanh_table tanh_table;
    std::vector<t_jet_filter_coefficients> filter_table;
    jet_tanh_table_reserve(tanh_table);
    jet_tanh_table_fill(tanh_table, 4.0f / s.b_constant);
    make_jet_filter_table(filter_table, s.canal_height, s.b_constant, rate);
    t_flute_control e{};
    e.jet_width = s.jet_width;
    e.flue_labium_dist = s.flue_labium_dist;
    e.delta_d = s.delta_d;
    e.S_pipe = 0.00021f;
    e.pressure_scale = 20.999968f;
    e.output_gain = 0.01f;
    flute_control_compute(e, s, rate);
    t_jet_model m;
    jet_model_setup(m, s, e, rate, tanh_table, filter_table.data());
    m.rho_m = 0.98f;
    std::vector<float> bore(132, 0.0f);
    size_t at = 0;
    for (auto _ : state)
    {
        jet_model_block_start(m, 0.014f, 0.0043f);
        for (int i = 0; i < 64; ++i)
        {
            float sent = 0.0f;
            benchmark::DoNotOptimize(jet_model_sample(m, 1.0f, -bore[at], i == 0, false, sent));
            // Overwriting the slot just read makes the ring a 132-sample delay, about 3 ms at
            // 44100 Hz; the minus sign at the read inverts the returning wave.
            bore[at] = sent;
            // 132 is not a multiple of 64, so the position carries over between blocks and wraps
            // from 131 to 0 mid-block.
            at = at + 1 == bore.size() ? 0 : at + 1;
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(jet_mouth);
} // namespace

// Cost per voice-sample of the whole instruments, blown steadily on one note.
#include "modular/records/module.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "tests/support/record_module_fixture.h"

namespace
{
void play_instrument(benchmark::State& state, ModuleCreator creator)
{
    RecordModule module(creator, "44100 256 voice", 256);
    module.fill(1, 1.0f);
    module.fill(2, 1.0f);
    module.fill(3, 0.0f);
    for (auto _ : state)
    {
        module.process(256);
        benchmark::DoNotOptimize(module.out(1)[0]);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
void organ_voice(benchmark::State& state)
{
    play_instrument(state, create_organ);
}
void flute_voice(benchmark::State& state)
{
    play_instrument(state, create_flute_resonator);
}
BENCHMARK(organ_voice);
BENCHMARK(flute_voice);
} // namespace
