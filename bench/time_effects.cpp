// Cost of the time-based effects per 1024-frame block, in each of their voicings, on a moving input.
#include "modular/records/module.h"
#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{
constexpr int block = 1024;

void run(benchmark::State& state, RecordModule& module)
{
    for (int port = 1; port <= module.record()->input_count; ++port)
        for (int i = 0; i < block; ++i)
            module.in(port)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * port));
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The multi-effect's presets: ChorusStereo (two voices), FlangerMono (in step), FlangerStereo (mirrored).
void sync_chorus(benchmark::State& state)
{
    RecordModule chorus(create_zv_sync_chorus, "44100 1024 c", block);
    chorus.load(sync_chorus_preset_text(static_cast<int>(state.range(0))));
    run(state, chorus);
}
BENCHMARK(sync_chorus)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
// The reverberator in its largest room with the default settings.
void reverberator(benchmark::State& state)
{
    RecordModule reverb(create_reverberator, "44100 1024 r", block);
    reverb.setPosition(1, 3);
    run(state, reverb);
}
BENCHMARK(reverberator)->Unit(benchmark::kMicrosecond);

// The ping-pong delay at half a second, not synced.
void sync_ping_pong_delay(benchmark::State& state)
{
    RecordModule delay_line(create_sync_ping_pong_delay, "44100 1024 d", block);
    delay_line.load("steps_param 0 delay 0.5 feedback 0.5 sync 0 }");
    run(state, delay_line);
}
BENCHMARK(sync_ping_pong_delay)->Unit(benchmark::kMicrosecond);

// The multi-effect's wahs: LfoWah, LfoNotch, LfoWah2.
void wah(benchmark::State& state)
{
    RecordModule effect(create_wah, "44100 1024 w", block);
    effect.load(wah_preset_text(static_cast<int>(state.range(0))));
    effect.process(block);
    run(state, effect);
}
BENCHMARK(wah)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// AutoWah on the plain variant, AutoWah2 and AutoWah3 on the hotter one.
void auto_wah(benchmark::State& state)
{
    const int preset = static_cast<int>(state.range(0));
    RecordModule effect(preset == 0 ? create_auto_wah : create_auto_wah_minus_20_db, "44100 1024 a", block);
    effect.load(auto_wah_preset_text(preset));
    effect.process(block);
    run(state, effect);
}
BENCHMARK(auto_wah)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// TremoloStereo on the wave-mix variant.
void tremolo(benchmark::State& state)
{
    RecordModule effect(create_tremolo_with_wave_mix, "44100 1024 t", block);
    effect.load(tremolo_preset_text(1));
    run(state, effect);
}
BENCHMARK(tremolo)->Unit(benchmark::kMicrosecond);

// The multi-effect's Phaser, on its own LFO.
void phaser(benchmark::State& state)
{
    RecordModule effect(create_multi_effect_phaser, "44100 1024 550.0 0.5 0.0 0.0 p", block);
    effect.load(phaser_preset_text());
    run(state, effect);
}
BENCHMARK(phaser)->Unit(benchmark::kMicrosecond);
} // namespace
