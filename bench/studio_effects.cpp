// The studio family's cost per 1024-frame block, each type kept busy: ramps moving, envelopes above their
// thresholds, voices following a modulation.
#include "modules/studio/compressor.h"
#include "modules/studio/qel_big_eq.h"
#include "modules/studio/qel_choruses.h"
#include "modules/studio/qel_compressors.h"
#include "modules/studio/qel_equalizer.h"
#include "modules/studio/qel_flanger.h"
#include "modules/studio/qel_limiter.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Times the studio modules one block at a time through a shared loop. Each benchmark builds a
// RecordModule from its creator, applies settings and hands it to run() with a callback; run()
// fills the inputs, then calls the callback and processes blocks in the timed loop, counting
// frames as items. Settings made before run() stay outside the timing, while those made in the
// callback are part of it. The creation lines repeat this block size as text, so a change here
// does not reach them.
constexpr int block = 1024;

// Fills every input with a sine (a different one per port), then runs blocks; every `restart` blocks
// `kick` changes a setting.
template <class Kick> void run(benchmark::State& state, RecordModule& module, int restart, Kick kick)
{
    // Port k advances k * 0.01 radians per sample. The fill happens once, before the timed loop,
    // so each block starts the sine afresh: port 1 steps from about -0.36 at frame 1023 back to 0.
    for (int port = 1; port <= module.record()->input_count; ++port)
        for (int i = 0; i < block; ++i)
            module.in(port)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * port));
    int blocks = 0;
    for (auto _ : state)
    {
        // The count is tested before it is raised, but the callback receives the raised value: a
        // restart of 4 gives calls with 1, 5, 9 and so on. Zero passes the test for any restart,
        // so the first block is preceded by a call in every benchmark.
        if (blocks++ % restart == 0)
            kick(blocks);
        module.process(block);
        benchmark::DoNotOptimize(module.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// A callback given this restart still runs once, before the first block; the next call would come
// only after 2^30 blocks.
constexpr int never = 1 << 30;

void qel_big_eq_steady(benchmark::State& state)
{
    RecordModule eq(create_qel_big_eq, "44100 1024 e", block);
    eq.load("flt2_on 1 flt3_on 1 flt4_on 1 flt5_on 1 }");
    run(state, eq, never, [](int) {});
}

// New gains, frequencies and Q values every fourth block: all six sections are redesigned at every tick.
void qel_big_eq_ramping(benchmark::State& state)
{
    RecordModule eq(create_qel_big_eq, "44100 1024 e", block);
    eq.load("flt2_on 1 flt3_on 1 flt4_on 1 flt5_on 1 }");
    run(state, eq, 4,
        [&](int blocks)
        {
            // Between calls a position moves by 4 * 17 = 68 modulo 128, so each one changes every
            // time and stays within 0 to 127. Bands count from 1 here, while qel_big_eq_band_base
            // is given them from 0.
            for (int band = 1; band <= 6; ++band)
                for (int offset : {qel_big_eq_band_gain, qel_big_eq_band_frequency, qel_big_eq_band_q})
                    eq.setPosition(qel_big_eq_band_base(band - 1) + offset,
                                   (blocks * 17 + band * 29 + offset * 41) % 128);
        });
}

void qel_equalizer_ramping(benchmark::State& state)
{
    RecordModule eq(create_qel_equalizer, "44100 1024 q", block);
    run(state, eq, 4,
        [&](int blocks)
        {
            // Each position moves by 4 * 23 = 92 modulo 128 between calls, so no setting repeats
            // its last value.
            for (int id : {qel_equalizer_low_gain, qel_equalizer_low_freq, qel_equalizer_mid1_gain,
                           qel_equalizer_mid1_freq, qel_equalizer_mid1_q, qel_equalizer_mid2_gain,
                           qel_equalizer_mid2_freq, qel_equalizer_mid2_q, qel_equalizer_high_gain,
                           qel_equalizer_high_freq})
                eq.setPosition(id, (blocks * 23 + id * 7) % 128);
        });
}

void qel_limiter_limiting(benchmark::State& state)
{
    RecordModule limiter(create_qel_limiter, "44100 1024 l", block);
    run(state, limiter, never,
        [&](int)
        {
            // run() fills every input itself, so a louder signal written before it would be lost.
            // This callback replaces the left input once, before the first block, with a peak of
            // 3.0 instead of 0.5; the other inputs keep run()'s sine.
            for (int i = 0; i < block; ++i)
                limiter.in(qel_limiter_in_left)[i] = 3.0f * std::sin(0.01f * static_cast<float>(i));
        });
}

void qel_compressor_compressing(benchmark::State& state)
{
    RecordModule compressor(create_qel_compressor, "44100 1024 c", block);
    compressor.load("ratio 8 threshold -12 soft_knee_on 1 }");
    // The positions go 1, 5, 9 up to 125 and then wrap to 1, so every 32nd change is a large drop
    // instead of a small rise.
    run(state, compressor, 4,
        [&](int blocks) { compressor.setPosition(qel_compressor_output_gain, blocks % 128); });
}

void qel_st_compressor_rms(benchmark::State& state)
{
    RecordModule compressor(create_qel_st_compressor, "44100 1024 c", block);
    compressor.load("ratio 8 threshold -12 rms_on 1 }");
    // This type is addressed with qel_compressor's parameter id, so the two must agree on that
    // number.
    run(state, compressor, 4,
        [&](int blocks) { compressor.setPosition(qel_compressor_threshold, blocks % 128); });
}

void compressor_compressing(benchmark::State& state)
{
    RecordModule compressor(create_compressor, "44100 1024 k", block);
    for (int id : {compressor_input_gain, compressor_output_gain})
        compressor.setPosition(id, 92);
    compressor.setPosition(compressor_threshold, 40);
    compressor.setPosition(compressor_ratio, 100);
    compressor.setPosition(compressor_on, 0);
    run(state, compressor, never, [](int) {});
}

void qel_flanger_modulated(benchmark::State& state)
{
    RecordModule flanger(create_qel_flanger, "44100 1024 f", block);
    flanger.load("depth 0.8 feedback 0.7 mix 0.5 }");
    run(state, flanger, never, [](int) {});
}

// With the creator as a template argument, each chorus type gets its own function of the plain
// signature that BENCHMARK takes.
template <ModuleCreator creator> void qel_chorus_four_voices(benchmark::State& state)
{
    RecordModule chorus(creator, "44100 1024 c", block);
    chorus.load("two_four 1 depth 0.7 mix 0.5 spread 0.5 }");
    run(state, chorus, never, [](int) {});
}
} // namespace

BENCHMARK(qel_big_eq_steady);
BENCHMARK(qel_big_eq_ramping);
BENCHMARK(qel_equalizer_ramping);
BENCHMARK(qel_limiter_limiting);
BENCHMARK(qel_compressor_compressing);
BENCHMARK(qel_st_compressor_rms);
BENCHMARK(compressor_compressing);
BENCHMARK(qel_flanger_modulated);
// Without Name() the report would show the whole template expression as the benchmark's name.
BENCHMARK(qel_chorus_four_voices<create_qel_chorus>)->Name("qel_chorus_four_voices");
BENCHMARK(qel_chorus_four_voices<create_qel_stereo_chorus>)->Name("qel_stereo_chorus_four_voices");
BENCHMARK(qel_chorus_four_voices<create_qel_stst_chorus>)->Name("qel_stst_chorus_four_voices");
