/*
 * Times one oscillator record inside a minimal module tree, for several wave types with and
 * without sync. The settings go in as integer messages before the loop, which then calls process
 * on the oscillator directly, leaving the root's own processing out.
 */
#include "modules/analog_voice/zv_vco.h"

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/signal_pool.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block = 256;

void send(t_module* vco, int id, int value)
{
    t_message message{};
    message.kind = message_int;
    message.parameter_id = id;
    message.value.integer = value;
    vco->set_parameter(vco, &message);
}

// One oscillator with silent inputs playing the wave type of range 0 (sync from range 1), with the sub on.
void vco_per_sample(benchmark::State& state)
{
    t_module* root = new_container_module("0 0 root");
    SignalBufferPool* pool = signal_pool_new(block);
    t_module* vco = create_zv_vco("44100 256 osc");
    module_append_child(root, vco);
    // The tables are built over the tree, so this has to follow the append and precede the first
    // process call.
    module_tree_build_buffer_tables(pool, root);
    send(vco, 13, static_cast<int>(state.range(1)));
    send(vco, 4, static_cast<int>(state.range(0)));
    send(vco, 18, 40);
    send(vco, 17, 64);
    for (auto _ : state)
    {
        vco->process(vco, block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    // Freed before the pool that its buffer tables were built from.
    module_free_tree(root);
    signal_pool_free(pool);
}
} // namespace

BENCHMARK(vco_per_sample)
    ->ArgNames({"wave", "sync"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({1, 1})
    ->Args({2, 1});
