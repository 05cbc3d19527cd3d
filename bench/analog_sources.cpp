/*
 * Measures the oscillator and four envelope generators, both block by block and frame by frame.
 * Each benchmark builds a graph around one record, picks its waveform or curve with an integer
 * message, and then calls the record's handler in the timed loop. The envelopes also need a moving
 * gate, which is written into the source's output buffer and reaches the record through its first
 * input.
 */
#include "modules/analog_sources/envelope.h"
#include "modules/analog_sources/vco.h"

#include "modular/records/connection.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/signal_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr int block = 256;

void send(t_module* record, int id, int value)
{
    // The braces zero the fields that are not set below.
    t_message message{};
    message.kind = message_int;
    message.parameter_id = id;
    message.value.integer = value;
    record->set_parameter(record, &message);
}

// A record under test in a graph of its own, its first input fed by a plain source record.
struct BenchGraph
{
    explicit BenchGraph(t_module* made) : record(made)
    {
        root = new_container_module("0 0 root");
        pool = signal_pool_new(block);
        source = static_cast<t_module*>(calloc(1, sizeof(t_module)));
        module_init(source, 0, 1);
        module_append_child(root, source);
        module_append_child(root, record);
        module_connect(source, 1, record, 1);
        // Comes after the connection, and before input() is used, since that asks for a buffer the
        // tables provide.
        module_tree_build_buffer_tables(pool, root);
    }
    ~BenchGraph()
    {
        // The modules go before the pool their buffer tables were built from.
        module_free_tree(root);
        signal_pool_free(pool);
    }
    // A copy would free the same tree and pool again in its destructor.
    BenchGraph(const BenchGraph&) = delete;
    BenchGraph& operator=(const BenchGraph&) = delete;

    // The record's first input is connected to this output, so what is written here is what the
    // record reads.
    float* input() const { return module_get_output_buffer(source, 1); }

    t_module* record;
    t_module* root = nullptr;
    SignalBufferPool* pool = nullptr;
    t_module* source = nullptr;
};

// Each waveform of the band-limited oscillator, block by block, pitch input at rest.
void sources_vco_block(benchmark::State& state)
{
    BenchGraph graph(create_vco("44100 256 osc"));
    send(graph.record, 4, static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        graph.record->process(graph.record, block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The same through the per-sample handler, as a container runs it.
void sources_vco_per_sample(benchmark::State& state)
{
    BenchGraph graph(create_vco("44100 256 osc"));
    send(graph.record, 4, static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // A whole block of ticks per iteration makes the time of one iteration comparable with
        // sources_vco_block.
        for (int i = 0; i < block; ++i)
            graph.record->tick(graph.record);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The envelopes with a gate that rises and falls every block, so every stage runs; range 0 picks the type,
// range 1 the curve.
t_module* make_envelope(int type)
{
    switch (type)
    {
    case 0:
        return create_adsr("44100 256 0.001 0.001 0.5 0.001 env");
    case 1:
        return create_vadsr("44100 256 0.001 0.001 0.5 0.001 env");
    case 2:
        return create_adar("44100 256 0.001 0.001 env");
    // Type 3 lands here, as would a number outside the cases above.
    default:
        return create_vadar("44100 256 0.001 0.001 env");
    }
}

void sources_envelope_block(benchmark::State& state)
{
    BenchGraph graph(make_envelope(static_cast<int>(state.range(0))));
    send(graph.record, 5, static_cast<int>(state.range(1)));
    float* gate = graph.input();
    // The gate is high for 128 frames and low for 128. The buffer is filled once, and the step
    // from its low end to its high start gives the next block a new rising edge.
    std::fill(gate, gate + block / 2, 1.0f);
    std::fill(gate + block / 2, gate + block, 0.0f);
    for (auto _ : state)
    {
        graph.record->process(graph.record, block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void sources_envelope_per_sample(benchmark::State& state)
{
    BenchGraph graph(make_envelope(static_cast<int>(state.range(0))));
    send(graph.record, 5, static_cast<int>(state.range(1)));
    float* gate = graph.input();
    int n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            // Each tick handles a single frame, so the gate for that frame goes into the first
            // place of the buffer before the call.
            gate[0] = ++n % block < block / 2 ? 1.0f : 0.0f;
            graph.record->tick(graph.record);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
} // namespace

// DenseRange includes both ends: five runs, for waves 0 to 4.
BENCHMARK(sources_vco_block)->ArgName("wave")->DenseRange(0, 4);
BENCHMARK(sources_vco_per_sample)->ArgName("wave")->DenseRange(0, 4);
// Four types times two curves make eight runs, each with its type first and its curve second.
BENCHMARK(sources_envelope_block)->ArgNames({"type", "linear"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
BENCHMARK(sources_envelope_per_sample)->ArgNames({"type", "linear"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
