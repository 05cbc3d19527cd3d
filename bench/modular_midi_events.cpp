// The cost of a block's MIDI traffic: events arriving in order (the common case, where insert moves nothing)
// and the consume after every sub-block.
#include "modular/midi/midi_event.h"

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

// A dense 2000-event block whose events arrive out of order, as when several sources are merged into one
// buffer: every event is inserted, then the block is read in order and consumed in 64-frame sub-blocks.
static void BM_MidiBlockUnordered(benchmark::State& state)
{
    constexpr int events = 2000;
    constexpr uint32_t block = 2048;
    uint32_t offsets[events];
    uint32_t seed = 12345;
    for (uint32_t& offset : offsets)
    {
        seed = seed * 1664525u + 1013904223u;
        offset = (seed >> 8) % block;
    }
    MidiEventBuffer buffer;
    for (auto _ : state)
    {
        buffer.clear();
        for (const uint32_t offset : offsets)
            buffer.insert(offset, 0x90, 60, 100, 0, 0);
        uint32_t sum = 0;
        for (size_t i = 0; i < buffer.count(); ++i)
            sum += buffer.at(i).offset;
        benchmark::DoNotOptimize(sum);
        for (uint32_t sub_block = 0; sub_block < block / 64; ++sub_block)
            buffer.consume(64);
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_MidiBlockUnordered);

// Events for the block's start arriving behind 1000 already queued later ones (a paused synth queues the
// host's events at offset 0 behind what scripts scheduled), then one read of the block.
static void BM_MidiBlockEarlyBehindLate(benchmark::State& state)
{
    constexpr int events = 2000;
    MidiEventBuffer buffer;
    for (auto _ : state)
    {
        buffer.clear();
        for (int i = 0; i < events / 2; ++i)
            buffer.insert(1024 + static_cast<uint32_t>(i), 0x90, 60, 100, 0, 0);
        for (int i = 0; i < events / 2; ++i)
            buffer.insert(0, 0x80, 60, 64, 0, 0);
        benchmark::DoNotOptimize(buffer.at(0));
        benchmark::DoNotOptimize(buffer.at(events - 1));
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_MidiBlockEarlyBehindLate);
