/*
 * Times the envelope, amplifier and noise records of the analog voice, one 256-frame block per
 * iteration, and reports the cost per sample. Each benchmark creates a record, hands it to Bench,
 * sets its parameters and then calls run, which times the processing alone. Where a benchmark
 * fills inputs, it does so once, before the timed loop.
 */
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_noise.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "tests/modules_analog_voice/record_harness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 256;

// A record with one block-sized buffer per port.
class Bench : public RecordHarness
{
public:
    explicit Bench(t_module* record) : RecordHarness(record, record->input_count + record->output_count, block) {}

    // Ports count from 1: input(1) is buffers_[0], and 0 would index before the start.
    std::vector<float>& input(int number) { return buffers_[number - 1]; }

    void run(benchmark::State& state)
    {
        for (auto _ : state)
        {
            record_->process(record_, block);
            benchmark::DoNotOptimize(buffers_.back().data());
        }
        // Counting 256 items per iteration makes the reported rate one of samples, not blocks.
        state.SetItemsProcessed(state.iterations() * block);
    }
};

// A short looping attack-decay keeps segments starting as well as stepping.
void zv_vadsr_per_sample(benchmark::State& state)
{
    Bench envelope(create_zv_vadsr("44100 256 0.005 0.005 0.5 0.005 env"));
    envelope.set(5, static_cast<float>(state.range(0)));
    envelope.set(17, 1.0f);
    std::fill(envelope.input(1).begin(), envelope.input(1).end(), 1.0f);
    std::fill(envelope.input(2).begin(), envelope.input(2).end(), 0.5f);
    envelope.run(state);
}

void zv_amp_per_sample(benchmark::State& state)
{
    Bench amp(state.range(0) ? create_zv_amp_tw3("44100 256 amp") : create_zv_amp("44100 256 amp"));
    amp.set(1, 1.0f);
    amp.set(13, 0.5f);
    // sin(0.01 k) has reached about 0.56 at k = 255 and starts again from 0 when the block
    // repeats, so input 7 jumps once per block.
    for (int k = 0; k < block; ++k)
    {
        amp.input(1)[k] = std::sin(0.1f * static_cast<float>(k));
        amp.input(3)[k] = 1.0f;
        amp.input(7)[k] = std::sin(0.01f * static_cast<float>(k));
    }
    amp.run(state);
}

void zv_noise_per_sample(benchmark::State& state)
{
    Bench noise(create_zv_noise("44100 256 noise"));
    noise.set(65535, 1.0f);
    noise.set(2, 2000.0f);
    noise.run(state);
}
} // namespace

BENCHMARK(zv_vadsr_per_sample)->Arg(0)->Arg(1)->ArgName("exponential");
BENCHMARK(zv_amp_per_sample)->Arg(0)->Arg(1)->ArgName("tw3");
BENCHMARK(zv_noise_per_sample);
