// Signals and the per-synth signal pool. Every connection group shares one signal: a block of samples and,
// for groups that carry MIDI, an event buffer. Unconnected inputs all read one silent signal, unconnected
// outputs all write one scratch signal that nobody reads. Everything is allocated while the graph is built;
// during processing only signal_pool_consume touches the pool.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

class MidiEventBuffer;
struct t_module;
struct t_port;

struct t_signal
{
    float* samples;
    MidiEventBuffer* events; // null for a signal made without one
};

// Sample blocks and event buffers one owner keeps between its graphs. A graph rebuilt at a new rate takes the
// ones its predecessor gave back, already resident, instead of fresh memory that would fault in page by page.
// Blocks of another size are not kept; the store frees what it holds when it goes.
struct SignalSampleStore
{
    SignalSampleStore() = default;
    SignalSampleStore(const SignalSampleStore&) = delete;
    SignalSampleStore& operator=(const SignalSampleStore&) = delete;
    ~SignalSampleStore();

    int block_size = 0;
    std::vector<float*> blocks;
    std::vector<MidiEventBuffer*> event_buffers;
};

struct SignalBufferPool
{
    // A pooled signal of zeroed samples without an event buffer.
    t_signal* addBuffer();
    // A pooled signal with an event buffer, also listed for consuming.
    t_signal* addMidiBuffer();

    t_signal silent;
    t_signal scratch;
    // The pooled signals themselves, made and freed together; a deque keeps each where the ports see it.
    std::deque<t_signal> signals;
    std::vector<t_signal*> pooled;       // in order of creation
    std::vector<t_signal*> midi_signals; // the scratch signal, then pooled signals with event buffers
    int block_size;
    // Where blocks and event buffers come from and go back to; null to allocate and free them.
    SignalSampleStore* store = nullptr;
    // Samples have been written since the pool was made or cleared (signals only change while processing).
    bool written = false;
};

// Null when the block size is below 1 or a sample buffer cannot be allocated. With a store, the pool's blocks
// and event buffers come from it first, zeroed and emptied, and go back to it when the pool is freed.
SignalBufferPool* signal_pool_new(int block_size, SignalSampleStore* store = nullptr);
// Gives the port's group its signal: silent for a free input, scratch for a free output, else a new pooled
// one, with an event buffer when any port of the group is marked used.
void port_resolve_signal(SignalBufferPool* pool, t_port* port);
// Resolves every port below `first` (children before their parent) and builds the port-buffer tables.
void module_tree_build_buffer_tables(SignalBufferPool* pool, t_module* first);
// Zeroes the pooled samples (when processing wrote them) and empties their event buffers; the synth's reset.
void signal_pool_clear(SignalBufferPool* pool);
// Drops the consumed frames from every MIDI signal; the synth calls it after every sub-block.
void signal_pool_consume(SignalBufferPool* pool, unsigned frames);
void signal_pool_free(SignalBufferPool* pool);
// Frees the signal's block (of `block_size` samples, as its pool made it) and event buffer.
void signal_free(t_signal* signal, int block_size);

// Blocks of the engine's sub-block length come from a reserve the process shares. Preparing makes the
// reserve hold at least `count` free blocks whose pages are resident and touched, so that a graph built on
// another thread meanwhile takes them without faulting pages in; it answers how many the reserve holds (0
// where blocks are not paged, as in AddressSanitizer builds). Taken counts the blocks handed out so far.
size_t signal_blocks_prepare(size_t count);
size_t signal_blocks_taken();
