// Cost per voice-sample of the electric piano voice: a note ringing after its strike (resonators and pickup),
// re-struck every block (hammer, damper knock and coefficient recomputes at every edge), and with its pitch
// gliding (coefficients recomputed every 21 frames), for each pickup model.
#include "modules/electric_piano/electric_piano.h"
#include "modular/records/module.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block = 1024;

enum
{
    ringing,
    restruck,
    gliding
};

void electric_piano_voice(benchmark::State& state)
{
    const int how = static_cast<int>(state.range(0));
    RecordModule piano(create_electric_piano, "44100 1024 ep", block);
    if (state.range(1) != 0)
    {
        piano.setValue(17, 1.0f);
        piano.record()->reset(piano.record());
    }
    piano.setValue(24, 1.0f);
    piano.fill(1, 1.0f);
    piano.fill(2, 0.0f);
    piano.fill(3, 0.5f);
    piano.process(block);
    if (how == restruck)
        for (int i = 0; i < block; i += 256)
            piano.in(1)[i] = 0.0f;
    float pitch = 0.0f;
    for (auto _ : state)
    {
        if (how == gliding)
        {
            float* p = piano.in(2);
            for (int i = 0; i < block; ++i)
                p[i] = pitch + static_cast<float>(i) * 1e-5f;
            pitch = pitch > 1.0f ? 0.0f : pitch + 0.01f;
        }
        piano.process(block);
        benchmark::DoNotOptimize(piano.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(electric_piano_voice)
    ->ArgsProduct({{ringing, restruck, gliding}, {0, 1}})
    ->ArgNames({"case", "model"})
    ->Unit(benchmark::kMicrosecond);
} // namespace
