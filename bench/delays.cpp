// The delays family's cost per 1024-frame block, each type kept busy: heads moving, glides running,
// coefficients ramping.
#include "modular/records/class_module_bridge.h"
#include "modules/delays/eq_3band.h"
#include "modules/delays/feedback_delay.h"
#include "modules/delays/glide_delays.h"
#include "modules/delays/micro_delay.h"
#include "modules/delays/modulated_delays.h"
#include "modules/delays/shifter.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int block = 1024;

// Fills every input with a slow sine (different per port), then runs blocks; every `restart` blocks
// `kick` changes a setting.
template <class Kick> void run(benchmark::State& state, RecordModule& module, int restart, Kick kick)
{
    for (int port = 1; port <= module.record()->input_count; ++port)
        for (int i = 0; i < block; ++i)
            module.in(port)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * port));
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

void feedback_delay_echoing(benchmark::State& state)
{
    RecordModule delay(create_feedback_delay, "44100 1024 0.3 0.6 d", block);
    delay.setPosition(delay_on, 1);
    run(state, delay, 1 << 30, [](int) {});
}

// A new step value every second block keeps the interpolated glide running.
void static_delay_gliding(benchmark::State& state)
{
    RecordModule delay(create_static_delay, "44100 1024 s", block);
    run(state, delay, 2, [&](int blocks) { delay.setPosition(glide_delay_length, blocks % 4 ? 40 : 90); });
}

// Pulses on the sync input every 100 frames: measurements and glides all along.
void sync_delay_measuring(benchmark::State& state)
{
    RecordModule delay(create_sync_delay, "44100 1024 y", block);
    run(state, delay, 1 << 30,
        [&](int)
        {
            for (int i = 0; i < block; ++i)
                delay.in(sync_delay_in_sync)[i] = i % 100 == 0 ? 1.0f : 0.0f;
        });
}

void micro_delay_plain(benchmark::State& state)
{
    RecordModule delay(create_class_module<MicroDelay>, "44100 1024 m", block);
    run(state, delay, 1 << 30, [](int) {});
}

void stereo_chorus_modulated(benchmark::State& state)
{
    RecordModule chorus(create_stereo_chorus, "44100 1024 0.01 0.3 0.5 0.5 c", block);
    chorus.setPosition(stereo_chorus_feedback_c, 40);
    chorus.setPosition(stereo_chorus_inv, 1);
    run(state, chorus, 1 << 30, [](int) {});
}

void flanger_modulated(benchmark::State& state)
{
    RecordModule flanger(create_flanger, "44100 1024 0.004 0.5 0.5 0.5 f", block);
    run(state, flanger, 1 << 30, [](int) {});
}

void shifter_octave_up(benchmark::State& state)
{
    RecordModule shifter(create_shifter, "44100 1024 p", block);
    shifter.setPosition(shifter_range, 3);
    run(state, shifter, 1 << 30, [](int) {});
}

// The peak's design changes every fourth block, so its seven coefficients keep ramping.
void eq_3band_ramping(benchmark::State& state)
{
    RecordModule eq(create_eq_3band, "44100 1024 e", block);
    run(state, eq, 4, [&](int blocks) { eq.setPosition(eq_3band_peak_cutoff, blocks % 8 ? 30 : 90); });
}
} // namespace

BENCHMARK(feedback_delay_echoing);
BENCHMARK(static_delay_gliding);
BENCHMARK(sync_delay_measuring);
BENCHMARK(micro_delay_plain);
BENCHMARK(stereo_chorus_modulated);
BENCHMARK(flanger_modulated);
BENCHMARK(shifter_octave_up);
BENCHMARK(eq_3band_ramping);
