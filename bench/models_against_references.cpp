// The physical models and time effects that have a counterpart in STK, a widely used open toolkit of such
// models, measured in one run beside it and beside floor kernels (a saw, a biquad, a one-pole, a delay
// line), so ratios are read within one run on one machine. Every case reports "per_sample": the time of
// one voice (or one effect channel pair) for one sample. STK's cases exist where Debian's libstk-dev was
// found when the benchmarks were configured.
#include "modular/records/module.h"
#include "modules/delays/shifter.h"
#include "modules/string_machine/string_machine.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/wave_guide/flute_resonator.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#if TW3_HAVE_STK
#include <stk/Bowed.h>
#include <stk/Brass.h>
#include <stk/Chorus.h>
#include <stk/Flute.h>
#include <stk/Mandolin.h>
#include <stk/PitShift.h>
#include <stk/StifKarp.h>

#include <cstdio>
#include <filesystem>
#include <string>
#endif

namespace
{
constexpr int block = 1024;

void per_sample(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * block);
    // Shown as a time with its SI prefix, e.g. "88.2ns".
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Prepare> void run_module(benchmark::State& state, RecordModule& module, Prepare prepare)
{
    prepare();
    module.process(block);
    module.process(block);
    for (auto _ : state)
    {
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    per_sample(state);
}

// ---- floor kernels ----

void floor_saw(benchmark::State& state)
{
    std::vector<float> out(block);
    float phase = 0.0f;
    const float step = 261.6f / 44100.0f;
    for (auto _ : state)
    {
        for (float& y : out)
        {
            phase += step;
            phase -= phase >= 1.0f ? 1.0f : 0.0f;
            y = 2.0f * phase - 1.0f;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
BENCHMARK(floor_saw);

void floor_one_pole(benchmark::State& state)
{
    std::vector<float> in(block, 0.5f), out(block);
    float z = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            out[size_t(i)] = z = 0.1f * in[size_t(i)] + 0.9f * z;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
BENCHMARK(floor_one_pole);

void floor_biquad(benchmark::State& state)
{
    std::vector<float> in(block), out(block);
    for (int i = 0; i < block; ++i)
        in[size_t(i)] = std::sin(0.05f * float(i));
    const float b0 = 0.2f, b1 = 0.4f, b2 = 0.2f, a1 = -0.6f, a2 = 0.2f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            const float x = in[size_t(i)];
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[size_t(i)] = y;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
BENCHMARK(floor_biquad);

// A fixed 0.1 s delay on a masked ring: one write and one read per sample.
void floor_delay_line(benchmark::State& state)
{
    std::vector<float> ring(8192, 0.0f), in(block, 0.25f), out(block);
    int w = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            ring[size_t(w)] = in[size_t(i)] + 0.5f * ring[size_t((w - 4410) & 8191)];
            out[size_t(i)] = ring[size_t((w - 4410) & 8191)];
            w = (w + 1) & 8191;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}
BENCHMARK(floor_delay_line);

// ---- the models ----

void model_flute(benchmark::State& state)
{
    RecordModule m(create_flute_resonator, "44100 1024 voice", block);
    run_module(state, m, [&] {
        m.fill(1, 1.0f);
        m.fill(2, 1.0f);
        m.fill(3, 0.0f);
    });
}
BENCHMARK(model_flute);

// A legato step every 256 samples, so the chimneys are always cross-fading.
void model_flute_legato(benchmark::State& state)
{
    RecordModule m(create_flute_resonator, "44100 1024 voice", block);
    run_module(state, m, [&] {
        m.fill(1, 1.0f);
        m.fill(2, 1.0f);
        const int notes[] = {60, 67, 72, 65};
        for (int i = 0; i < block; ++i)
            m.in(3)[i] = static_cast<float>(notes[i / 256] - 60) / 12.0f;
    });
}
BENCHMARK(model_flute_legato);

// Finger down, plucked once, then ringing; the argument is the plectrum type (0 bare impulse, 3 hard).
void pluck_and_ring(benchmark::State& state, ModuleCreator creator)
{
    RecordModule m(creator, "44100 1024 -5 s", block);
    m.setPosition(39, static_cast<int>(state.range(0)));
    run_module(state, m, [&] {
        m.fill(1, 1.0f);
        m.fill(2, 1.0f);
        m.fill(5, 0.25f);
        m.fill(7, 0.5f);
        m.process(block);
        m.fill(3, 1.0f);
    });
}
void model_guitar_string(benchmark::State& state)
{
    pluck_and_ring(state, create_guitar_string);
}
void model_electric_guitar_string(benchmark::State& state)
{
    pluck_and_ring(state, create_electric_guitar_string);
}
BENCHMARK(model_guitar_string)->Arg(0)->Arg(3);
BENCHMARK(model_electric_guitar_string)->Arg(0)->Arg(3);

// Damper and termination on; the argument is the exciter.
void model_string_machine(benchmark::State& state)
{
    RecordModule m(create_string_machine, "44100 1024 sm", block);
    m.setPosition(10, static_cast<int>(state.range(0)));
    m.setPosition(44, 1);
    m.setPosition(63, 1);
    m.setPosition(56, 127);
    run_module(state, m, [&] {
        m.fill(1, 1.0f);
        m.fill(2, 0.8f);
        m.fill(3, 0.0f);
        m.fill(4, 0.0f);
    });
}
BENCHMARK(model_string_machine)->DenseRange(0, 4);

void fill_moving(RecordModule& m)
{
    for (int port = 1; port <= m.record()->input_count; ++port)
        for (int i = 0; i < block; ++i)
            m.in(port)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * port));
}

void model_shifter_octave_up(benchmark::State& state)
{
    RecordModule m(create_shifter, "44100 1024 p", block);
    m.setPosition(3, 3);
    run_module(state, m, [&] { fill_moving(m); });
}
BENCHMARK(model_shifter_octave_up);

// The multi-effect's presets: ChorusStereo (two voices), FlangerMono (in step), FlangerStereo (mirrored).
void model_sync_chorus(benchmark::State& state)
{
    RecordModule m(create_zv_sync_chorus, "44100 1024 c", block);
    m.load(sync_chorus_preset_text(static_cast<int>(state.range(0))));
    run_module(state, m, [&] { fill_moving(m); });
}
BENCHMARK(model_sync_chorus)->Arg(1)->Arg(2)->Arg(3);

#if TW3_HAVE_STK
// ---- STK's models ----

template <class Tick> void run_stk(benchmark::State& state, Tick tick)
{
    std::vector<double> out(block);
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            out[size_t(i)] = tick(i);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state);
}

void stk_flute(benchmark::State& state)
{
    stk::Stk::setSampleRate(44100.0);
    stk::Flute flute(100.0);
    flute.noteOn(261.6, 0.8);
    run_stk(state, [&](int) { return flute.tick(); });
}
BENCHMARK(stk_flute);

// Debian ships STK without its raw waves: the mandolin's pluck files are written as short noise bursts.
void stk_mandolin(benchmark::State& state)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tw3_bench_rawwaves";
    std::filesystem::create_directories(folder);
    for (int k = 1; k <= 12; ++k)
    {
        const std::string name = "mand" + std::to_string(k) + ".raw";
        std::FILE* file = std::fopen((folder / name).c_str(), "wb");
        for (int i = 0; file != nullptr && i < 2048; ++i)
        {
            const unsigned char sample[2] = {static_cast<unsigned char>((i * 37) & 0xff),
                                             static_cast<unsigned char>((i * 91) & 0xff)};
            std::fwrite(sample, 1, 2, file);
        }
        if (file != nullptr)
            std::fclose(file);
    }
    stk::Stk::setRawwavePath(folder.string() + "/");
    stk::Stk::setSampleRate(44100.0);
    stk::Mandolin mandolin(50.0);
    mandolin.noteOn(196.0, 0.8);
    run_stk(state, [&](int) { return mandolin.tick(); });
}
BENCHMARK(stk_mandolin);

// Beside `brass_voice_sample` (bench/brass_floor.cpp), which reports its time per voice-sample too.
void stk_brass(benchmark::State& state)
{
    stk::Stk::setSampleRate(44100.0);
    stk::Brass brass(50.0);
    brass.noteOn(261.6, 0.8);
    run_stk(state, [&](int) { return brass.tick(); });
}
BENCHMARK(stk_brass);

void stk_bowed(benchmark::State& state)
{
    stk::Stk::setSampleRate(44100.0);
    stk::Bowed bowed(50.0);
    bowed.noteOn(261.6, 0.8);
    run_stk(state, [&](int) { return bowed.tick(); });
}
BENCHMARK(stk_bowed);

void stk_stif_karp(benchmark::State& state)
{
    stk::Stk::setSampleRate(44100.0);
    stk::StifKarp string(50.0);
    string.noteOn(261.6, 0.8);
    run_stk(state, [&](int) { return string.tick(); });
}
BENCHMARK(stk_stif_karp);

void stk_pit_shift(benchmark::State& state)
{
    stk::Stk::setSampleRate(44100.0);
    stk::PitShift shifter;
    shifter.setShift(2.0);
    run_stk(state, [&](int i) { return shifter.tick(0.5 * std::sin(0.01 * i)); });
}
BENCHMARK(stk_pit_shift);

void stk_chorus(benchmark::State& state)
{
    stk::Stk::setSampleRate(44100.0);
    stk::Chorus chorus(6000.0);
    chorus.setModDepth(0.2);
    chorus.setModFrequency(0.5);
    run_stk(state,
            [&](int i)
            {
                const double y = chorus.tick(0.5 * std::sin(0.01 * i));
                return y + chorus.lastOut(1);
            });
}
BENCHMARK(stk_chorus);
#endif
} // namespace
