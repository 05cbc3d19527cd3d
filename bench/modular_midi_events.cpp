// The cost of a block's MIDI traffic: events arriving in order (the common case, where insert moves nothing)
// and the consume after every sub-block.
#include "modular/midi_event.h"

#include <benchmark/benchmark.h>

static void fill(MidiEventBuffer& buffer, int events, uint32_t block)
{
    for (int i = 0; i < events; ++i)
        buffer.insert(static_cast<uint32_t>(i) * block / static_cast<uint32_t>(events), 0x90, 60, 100, 0, 0);
}

static void BM_MidiInsertInOrder(benchmark::State& state)
{
    MidiEventBuffer buffer;
    const int events = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        buffer.clear();
        fill(buffer, events, 1024);
        benchmark::DoNotOptimize(buffer.at(0));
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_MidiInsertInOrder)->Arg(16)->Arg(256)->Arg(1024);

static void BM_MidiInsertReversed(benchmark::State& state)
{
    MidiEventBuffer buffer;
    const int events = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        buffer.clear();
        for (int i = events; i > 0; --i)
            buffer.insert(static_cast<uint32_t>(i), 0x90, 60, 100, 0, 0);
        benchmark::DoNotOptimize(buffer.at(0));
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_MidiInsertReversed)->Arg(16)->Arg(256);

// A 2048-frame block processed in 64-frame sub-blocks.
static void BM_MidiConsumeSubBlocks(benchmark::State& state)
{
    MidiEventBuffer buffer;
    const int events = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        buffer.clear();
        fill(buffer, events, 2048);
        for (int sub_block = 0; sub_block < 2048 / 64; ++sub_block)
            buffer.consume(64);
        benchmark::DoNotOptimize(buffer.count());
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_MidiConsumeSubBlocks)->Arg(16)->Arg(256)->Arg(1024);
