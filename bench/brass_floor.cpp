// The brass instrument per voice-sample against the floor of any wave-guide wind: one delay line closed by
// a one-pole reflection, driven by a memoryless lip. Both run in this binary, so their ratio holds on any
// machine; the reference toolkits' brass sits a little above the floor.
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 256;

// A power-of-two line read one period back, a one-pole low-pass in the loop, and a clipped lip.
struct FloorLoop
{
    std::vector<double> line = std::vector<double>(4096, 0.0);
    int pos = 0;
    int delay;
    double lp = 0.0;

    explicit FloorLoop(int period) : delay(period) {}

    float tick(double mouth)
    {
        const double back = line[(pos - delay) & 4095];
        lp = 0.5 * lp + 0.5 * back;
        const double d = mouth - lp;
        const double flow = d * (0.9 - 0.5 * d * d);
        line[pos] = -0.95 * lp + flow;
        pos = (pos + 1) & 4095;
        return static_cast<float>(flow);
    }
};

void brass_floor_delay_one_pole(benchmark::State& state)
{
    FloorLoop voice(168);
    std::vector<float> out(block);
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            out[i] = voice.tick(0.8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void set_value(t_module* record, int id, float value)
{
    t_message message{};
    message.kind = message_direct_value;
    message.parameter_id = id;
    message.value.real = value;
    record->set_parameter(record, &message);
}

// One voice of the created instrument, retuned for a weak reed. Range 0 holds a sounding note: the gate
// dips for one sample every 4 s, a legato re-articulation, so that the automatic release (5 s) never
// comes. Range 1 changes note every 172 blocks with a crossfade of 200 ms. Range 2 is a voice whose note
// has been released automatically while its gate stays open: what a silent voice costs.
void brass_voice_sample(benchmark::State& state)
{
    RecordModule brass(create_brass, "44100 256 b", block);
    t_module* record = brass.record();
    record->sink = nullptr;
    set_value(record, brass_strong_reed, 0.0f);
    set_value(record, brass_sustain_time_auto, 5000.0f);
    set_value(record, brass_tune_instrument, 1.0f);
    brass_run_retuning(record);
    const int mode = static_cast<int>(state.range(0));
    set_value(record, brass_hole_closing_time, mode == 1 ? 200.0f : 0.0f);
    brass.fill(1, 0.0f);
    brass.fill(2, 0.8f);
    brass.fill(3, 1.0f);
    // 5 s of sustain, 1 s of release and some silence.
    if (mode == 2)
        for (int k = 0; k < 7 * 44100 / block; ++k)
            brass.process(block);
    int blocks = 0;
    for (auto _ : state)
    {
        if (mode == 0)
        {
            const bool dip = blocks++ % 689 == 0;
            brass.fill(3, 1.0f);
            if (dip)
                brass.in(3)[0] = 0.0f;
        }
        if (mode == 1)
        {
            const int phase = blocks++ % 172;
            brass.fill(3, phase == 0 ? 0.0f : 1.0f);
            if (phase == 0)
                brass.fill(1, (blocks / 172) % 2 ? 0.0f : 7.0f / 12.0f);
        }
        brass.process(block);
        benchmark::DoNotOptimize(brass.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
    // The level of the last block, to show which voices sound.
    double sum = 0.0;
    for (int i = 0; i < block; ++i)
        sum += static_cast<double>(brass.out(1)[i]) * brass.out(1)[i];
    state.counters["level"] = std::sqrt(sum / block);
}
} // namespace

BENCHMARK(brass_floor_delay_one_pole);
BENCHMARK(brass_voice_sample)->Arg(0)->Arg(1)->Arg(2);
