/*
 * Measures the speed of the analog filters, the holder and the repeater. Each benchmark passes a
 * creator function and its creation line to a runner, which builds a small graph around the new
 * record. The runner then calls the record's own process or tick handler directly, so the root and
 * the source are not run while timing. One runner handles 256 frames an iteration, the other a
 * single frame.
 */
#include "modules/analog_filters/first_order.h"
#include "modules/analog_filters/holder.h"
#include "modules/analog_filters/repeater.h"
#include "modules/analog_filters/second_order.h"

#include "modular/records/connection.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/signal_pool.h"
#include "modular/registry/type_registration.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace
{
constexpr int block = 256;

// A filter in a graph of its own, every input fed by a plain source record: a noisy signal on input 1 and
// slow modulation on the others.
struct FilterGraph
{
    explicit FilterGraph(t_module* made) : record(made)
    {
        root = new_container_module("0 0 root");
        pool = signal_pool_new(block);
        source = static_cast<t_module*>(calloc(1, sizeof(t_module)));
        // No inputs, and one output for each input of the filter, so the ports pair up by number
        // in the loop below.
        module_init(source, 0, record->input_count);
        module_append_child(root, source);
        module_append_child(root, record);
        for (int port = 1; port <= record->input_count; ++port)
            module_connect(source, port, record, port);
        // The tables are built once the tree and its connections stand, and the source's output
        // buffers are fetched only after that.
        module_tree_build_buffer_tables(pool, root);
        // The fixed seed repeats the same noise in each run, and port 1 draws first, so its noise
        // does not depend on the number of inputs.
        unsigned seed = 1;
        for (int port = 1; port <= record->input_count; ++port)
        {
            float* in = module_get_output_buffer(source, port);
            for (int n = 0; n < block; ++n)
            {
                seed = seed * 1664525u + 1013904223u;
                // The shift leaves 24 bits, which a float holds exactly: 0 gives -1.0, 8388608
                // gives 0.0 and the top value falls just short of 1.0. The sine gets no further
                // than 2.55 radians in a block, so the modulation stays between 0 and 0.5.
                in[n] = port == 1 ? static_cast<float>(seed >> 8) / 8388608.0f - 1.0f
                                  : 0.5f * std::sin(0.01f * static_cast<float>(n));
            }
        }
    }
    ~FilterGraph()
    {
        // The modules go before the pool their buffer tables were built from.
        module_free_tree(root);
        signal_pool_free(pool);
    }
    // The destructor frees the tree and the pool, so a copy would free them a second time.
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    t_module* record;
    t_module* root = nullptr;
    SignalBufferPool* pool = nullptr;
    t_module* source = nullptr;
};

// Blocks of 256 frames; the rate reported is frames per second, so its inverse is the cost per sample.
void run_blocks(benchmark::State& state, ModuleCreator creator, const char* line)
{
    FilterGraph graph(creator(line));
    for (auto _ : state)
    {
        graph.record->process(graph.record, block);
        // Makes the compiler assume memory is read here, so it cannot drop the writes of the
        // handler.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// One frame at a time, as a container runs its children.
void run_ticks(benchmark::State& state, ModuleCreator creator, const char* line)
{
    FilterGraph graph(creator(line));
    for (auto _ : state)
    {
        graph.record->tick(graph.record);
        benchmark::ClobberMemory();
    }
    // A tick makes one frame, so one item per iteration keeps the rate comparable with the block
    // runs.
    state.SetItemsProcessed(state.iterations());
}

void filters_lowpass1(benchmark::State& s)
{
    run_blocks(s, create_lowpass1, "44100 256 500 f");
}
void filters_highpass1(benchmark::State& s)
{
    run_blocks(s, create_highpass1, "44100 256 500 f");
}
void filters_lowpass2(benchmark::State& s)
{
    run_blocks(s, create_lowpass2, "44100 256 500 1 f");
}
void filters_bandpass2(benchmark::State& s)
{
    run_blocks(s, create_bandpass2, "44100 256 500 1 f");
}
void filters_sbandpass2(benchmark::State& s)
{
    run_blocks(s, create_sbandpass2, "44100 256 500 0.3 f");
}
void filters_vlowpass2(benchmark::State& s)
{
    run_blocks(s, create_vlowpass2, "44100 256 500 1 f");
}
void filters_vhighpass2(benchmark::State& s)
{
    run_blocks(s, create_vhighpass2, "44100 256 500 1 f");
}
void filters_vlowpass4(benchmark::State& s)
{
    run_blocks(s, create_vlowpass4, "44100 256 500 1 f");
}
void filters_vbandpass2(benchmark::State& s)
{
    run_blocks(s, create_vbandpass2, "44100 256 500 1 f");
}
// Same filter and creation line as filters_vlowpass2, so the two rates show what per-frame calls
// cost.
void filters_vlowpass2_tick(benchmark::State& s)
{
    run_ticks(s, create_vlowpass2, "44100 256 500 1 f");
}
void filters_holder(benchmark::State& s)
{
    run_blocks(s, create_holder, "44100 256 f");
}
void filters_repeater(benchmark::State& s)
{
    run_blocks(s, create_repeater, "44100 256 f");
}
} // namespace

BENCHMARK(filters_lowpass1);
BENCHMARK(filters_highpass1);
BENCHMARK(filters_lowpass2);
BENCHMARK(filters_bandpass2);
BENCHMARK(filters_sbandpass2);
BENCHMARK(filters_vlowpass2);
BENCHMARK(filters_vhighpass2);
BENCHMARK(filters_vlowpass4);
BENCHMARK(filters_vbandpass2);
BENCHMARK(filters_vlowpass2_tick);
BENCHMARK(filters_holder);
BENCHMARK(filters_repeater);
