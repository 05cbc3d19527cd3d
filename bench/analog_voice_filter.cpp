#include "modules/analog_voice/zv_multimode_filter.h"

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 256;

void set_position(t_module* record, int id, int position)
{
    t_message message{};
    message.kind = message_int;
    message.parameter_id = id;
    message.value.integer = position;
    record->set_parameter(record, &message);
}

// One block per iteration of a sawtooth-like input, with a slow LFO on the cutoff for the third argument
// (without it the coefficients stand still, as in the instrument's voice); the drive stage is on for the
// second argument.
void multimode_filter_per_sample(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    t_module* record = create_zv_multimode_filter("44100 256 vcf");
    std::vector<std::vector<float>> buffers(8, std::vector<float>(block, 0.0f));
    record->buffer_table = new t_port_buffers[8];
    for (int port = 0; port < 8; ++port)
        record->buffer_table[port] = {buffers[port].data(), nullptr};
    set_position(record, 16, type);
    set_position(record, 6, state.range(2) != 0 ? 40 : 0);
    set_position(record, 18, static_cast<int>(state.range(1)));
    for (int i = 0; i < block; ++i)
    {
        buffers[0][i] = static_cast<float>(i % 100) / 50.0f - 1.0f;
        buffers[2][i] = 0.3f * std::sin(static_cast<float>(i) * 0.02f);
    }
    for (auto _ : state)
    {
        record->process(record, block);
        benchmark::DoNotOptimize(buffers[7].data());
    }
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(block),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    module_free_tree(record);
}
} // namespace

BENCHMARK(multimode_filter_per_sample)
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({4, 0, 0})
    ->Args({4, 0, 1})
    ->Args({5, 3, 1})
    ->ArgNames({"type", "drive", "lfo"});
