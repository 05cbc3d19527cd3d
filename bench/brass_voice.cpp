// The brass instrument's cost per sample of one sounding voice, next to a plain wave-guide brass: a lip
// mass-spring blowing into one delay-line bore with a low-pass reflection, the textbook model the full
// one refines with per-note impedance filters, a register path, crossfades and breath noise.
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 256;

// A cylinder of `delay` samples two-way, closed by a one-pole low-pass reflection of -0.95; a lip of
// resonance `lip_hz` opens under the mouth pressure minus the mouthpiece pressure, and the flow through the
// opening is Bernoulli's, sqrt(|dp|) times the opening.
struct SimpleBrass
{
    std::vector<double> bore;
    int pos = 0;
    double reflection = 0.0;
    double x1 = 0.0, x2 = 0.0;
    double a1, a2, b0;

    SimpleBrass(double rate, double note_hz, double lip_hz)
        : bore(static_cast<size_t>(rate / note_hz / 2) + 1)
    {
        const double w = 2.0 * M_PI * lip_hz / rate;
        const double r = 0.995;
        a1 = 2.0 * r * std::cos(w);
        a2 = -r * r;
        b0 = 1.0 - r;
    }

    float tick(double mouth)
    {
        const double returning = bore[pos];
        reflection = 0.7 * reflection + 0.3 * (-0.95 * returning);
        const double p = reflection;
        const double x = a1 * x1 + a2 * x2 + b0 * (mouth - p);
        x2 = x1;
        x1 = x;
        const double opening = std::max(x + 0.1, 0.0);
        const double dp = mouth - p;
        const double flow = opening * std::sqrt(std::fabs(dp)) * (dp < 0.0 ? -1.0 : 1.0);
        bore[pos] = p + flow;
        pos = pos + 1 == static_cast<int>(bore.size()) ? 0 : pos + 1;
        return static_cast<float>(p + flow - returning);
    }
};

void simple_wave_guide_brass(benchmark::State& state)
{
    SimpleBrass voice(44100.0, 261.63, 270.0);
    std::vector<float> out(block);
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            out[i] = voice.tick(0.8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The full model, retuned so that the note has real bore delays, holding one note with the crossfade
// between notes running (the costliest path: both notes' filters and both delay paths).
void brass_voice(benchmark::State& state)
{
    RecordModule brass(create_brass, "44100 256 b", block);
    brass.record()->sink = nullptr;
    auto set = [&](int id, float value)
    {
        t_message message{};
        message.kind = message_direct_value;
        message.parameter_id = id;
        message.value.real = value;
        brass.record()->set_parameter(brass.record(), &message);
    };
    set(brass_strong_reed, 0.0f);
    set(brass_sustain_time_auto, 5000.0f);
    set(brass_tune_instrument, 1.0f);
    brass_finish_retuning(brass.record());
    set(brass_hole_closing_time, 200.0f);
    brass.fill(1, 0.0f);
    brass.fill(2, 0.8f);
    int blocks = 0;
    for (auto _ : state)
    {
        // A new note every half second, alternating between two.
        const int phase = blocks++ % 172;
        brass.fill(3, phase == 0 ? 0.0f : 1.0f);
        if (phase == 0)
            brass.fill(1, (blocks / 172) % 2 ? 0.0f : 7.0f / 12.0f);
        brass.process(block);
        benchmark::DoNotOptimize(brass.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}
// What a geometry change costs the thread that delivers it: the bore of all 128 notes, recomputed.
void brass_geometry_change(benchmark::State& state)
{
    RecordModule brass(create_brass, "44100 256 b", block);
    brass.record()->sink = nullptr;
    int changes = 0;
    for (auto _ : state)
    {
        t_message message{};
        message.kind = message_direct_value;
        message.parameter_id = brass_tube_theta_degree;
        message.value.real = (changes++ % 2) ? 1.0f : 2.0f;
        brass.record()->set_parameter(brass.record(), &message);
        benchmark::DoNotOptimize(brass.record());
    }
}
} // namespace

BENCHMARK(simple_wave_guide_brass);
BENCHMARK(brass_voice);
BENCHMARK(brass_geometry_change);
