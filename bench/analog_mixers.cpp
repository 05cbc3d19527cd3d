#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modules/analog_mixers/analog_mixers_family.h"
#include "modules/analog_mixers/gains.h"
#include "modules/analog_mixers/switches.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block = 256;

// Runs the module block after block; every `restart` blocks `kick` starts its ramps again.
template <class Kick> void run(benchmark::State& state, RecordModule& module, int restart, Kick kick)
{
    for (int port = 1; port <= module.record()->input_count; ++port)
        module.fill(port, 0.25f * port);
    int blocks = 0;
    for (auto _ : state)
    {
        if (blocks++ % restart == 0)
            kick(blocks);
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Four channels, each always gliding between two gains.
void gain4_ramping(benchmark::State& state)
{
    RecordModule gain(create_gain4, "44100 256 g", block);
    run(state, gain, 16,
        [&](int blocks)
        {
            for (int id = 1; id <= 7; id += 2)
                gain.setPosition(id, blocks % 2 ? 127 : 64);
        });
}

// The pan law is recomputed every 101 samples from a modulated angle.
void panpot_modulated(benchmark::State& state)
{
    RecordModule panpot(create_panpot, "44100 256 0.3 1 pan", block);
    panpot.setPosition(2, 100);
    run(state, panpot, 1 << 30, [](int) {});
}

void mixer_with_gain_4_ramping(benchmark::State& state)
{
    RecordModule mixer(find_family_class(analog_mixers_family, "mixer_with_gain_4")->creator, "44100 256 mix",
                       block);
    run(state, mixer, 2, [&](int blocks) { mixer.setValue(2, blocks % 4 ? 0.5f : 1.0f); });
}

// Ten stereo channels with a cross-fade between two of them half of the time.
void smooth_stereo_selector_fading(benchmark::State& state)
{
    RecordModule selector(find_family_class(analog_mixers_family, "smooth_stereo_selector")->creator,
                          "44100 256 sel", block);
    run(state, selector, 2, [&](int blocks) { selector.setValue(1, blocks % 4 ? 3.0f : 7.0f); });
}
} // namespace

BENCHMARK(gain4_ramping);
BENCHMARK(panpot_modulated);
BENCHMARK(mixer_with_gain_4_ramping);
BENCHMARK(smooth_stereo_selector_fading);
