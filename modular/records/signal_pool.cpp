#include "modular/records/signal_pool.h"

#include "modular/midi/midi_event.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "platform/fork_hold.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace
{
// Blocks of the engine's sub-block length fill exactly one page. They come from slabs of pages mapped
// together and made resident by one call, and a freed one goes back to a list the whole process shares:
// a graph's blocks otherwise fault in one page at a time, which costs an instance far more than its
// building, and a block another instance gave back is resident already. A slab whose blocks have all come
// back goes back to the system. The slabs stay out of a forked child: the parent's audio thread, writing its
// blocks while the child lives, would otherwise have each page copied for it, and the child makes instances
// of its own from a reserve of its own.
constexpr int paged_block_length = 1024;
constexpr size_t slab_blocks = 32;
constexpr size_t slab_bytes = slab_blocks * paged_block_length * sizeof(float);

// AddressSanitizer watches heap blocks, not mappings: its builds keep every block on the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool may_page = false;
#else
constexpr bool may_page = true;
#endif

class PagedBlockReserve
{
public:
    // A block of paged_block_length floats, not cleared; null when no slab can be mapped.
    float* take()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (free_.empty() && !adopt(mapSlab()))
            return nullptr;
        float* block = free_.back();
        free_.pop_back();
        ++taken_;
        if (Slab* slab = slabOf(block))
            --slab->free;
        return block;
    }

    // Slabs are mapped and their pages touched outside the lock, so that takers on other threads go on.
    size_t prepare(size_t count)
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (free_.size() >= count)
                    return free_.size();
            }
            float* slab = mapSlab();
            if (slab == nullptr)
                return 0;
            for (size_t page = 0; page < slab_blocks; ++page)
                slab[page * paged_block_length] = 0.0f;
            std::lock_guard<std::mutex> guard(lock_);
            if (!adopt(slab))
                return free_.size();
        }
    }

    size_t taken()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return taken_;
    }

    // Never allocates: the lists have room for every block and slab there is.
    void give(float* block)
    {
        std::lock_guard<std::mutex> guard(lock_);
        Slab* slab = slabOf(block);
        if (slab == nullptr)
            return;
        free_.push_back(block);
        if (++slab->free == slab_blocks)
            release(*slab);
    }

    // In a child the slabs are not there: the reserve forgets them and starts empty, and a block of theirs
    // given back is not taken in. The fork takes no lock of the reserve, which the child does not use whole:
    // the lock and the lists are made anew over whatever a thread of the parent's left half done, and the
    // parent's lists are left unfreed.
    void forgetSlabsInChild()
    {
        remake_in_child(lock_);
        new (&free_) std::vector<float*>();
        new (&slabs_) std::vector<Slab>();
        taken_ = 0;
    }

private:
    struct Slab
    {
        float* first;
        size_t free;
    };

    Slab* slabOf(const float* block)
    {
        for (Slab& slab : slabs_)
            if (block >= slab.first && block < slab.first + slab_blocks * paged_block_length)
                return &slab;
        return nullptr;
    }

    // A new slab's first block, null when none can be mapped.
    static float* mapSlab()
    {
        void* mapping = mmap(nullptr, slab_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return nullptr;
        // Older kernels refuse the advice; the pages then fault in as they are cleared.
        madvise(mapping, slab_bytes, MADV_POPULATE_WRITE);
        madvise(mapping, slab_bytes, MADV_DONTFORK);
        return static_cast<float*>(mapping);
    }

    // Lists a mapped slab's blocks as free; unmaps it when the lists cannot grow.
    bool adopt(float* first)
    {
        if (first == nullptr)
            return false;
        try
        {
            free_.reserve((slabs_.size() + 1) * slab_blocks);
            slabs_.reserve(slabs_.size() + 1);
        }
        catch (const std::bad_alloc&)
        {
            munmap(first, slab_bytes);
            return false;
        }
        slabs_.push_back(Slab{first, slab_blocks});
        // Handed out in address order.
        for (size_t k = slab_blocks; k-- > 0;)
            free_.push_back(first + k * paged_block_length);
        return true;
    }

    void release(Slab& slab)
    {
        float* const first = slab.first;
        float* const end = first + slab_blocks * paged_block_length;
        const auto inSlab = [first, end](const float* block) { return block >= first && block < end; };
        free_.erase(std::remove_if(free_.begin(), free_.end(), inSlab), free_.end());
        munmap(first, slab_bytes);
        slab = slabs_.back();
        slabs_.pop_back();
    }

    std::mutex lock_;
    std::vector<float*> free_;
    std::vector<Slab> slabs_;
    size_t taken_ = 0;
};

// Never destroyed: a graph may be freed while the process ends.
PagedBlockReserve& paged_blocks()
{
    static PagedBlockReserve* reserve = new PagedBlockReserve();
    return *reserve;
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
PagedBlockReserve& paged_blocks_at_load = paged_blocks();

void forget_slabs_in_child()
{
    paged_blocks_at_load.forgetSlabsInChild();
}

constexpr ForkHooks slabsForgottenInChild{nullptr, nullptr, forget_slabs_in_child};
[[maybe_unused]] const bool slabsForgottenAtFork = (hold_across_fork(slabsForgottenInChild), true);

bool is_paged(int block_size)
{
    return may_page && block_size == paged_block_length;
}

// A zeroed block of `block_size` floats, null when none can be had. Clearing a fresh page here also makes
// it present before any audio thread writes it.
float* samples_new(int block_size)
{
    if (!is_paged(block_size))
        return new (std::nothrow) float[block_size]();
    float* block = paged_blocks().take();
    if (block != nullptr)
        std::fill(block, block + block_size, 0.0f);
    return block;
}

void samples_free(float* samples, int block_size)
{
    if (samples == nullptr)
        return;
    if (is_paged(block_size))
        paged_blocks().give(samples);
    else
        delete[] samples;
}
} // namespace

size_t signal_blocks_prepare(size_t count)
{
    return may_page ? paged_blocks().prepare(count) : 0;
}

size_t signal_blocks_taken()
{
    return may_page ? paged_blocks().taken() : 0;
}

static size_t event_capacity(int block_size)
{
    return static_cast<size_t>(std::max(128, block_size));
}

SignalSampleStore::~SignalSampleStore()
{
    for (float* block : blocks)
        samples_free(block, block_size);
    for (MidiEventBuffer* events : event_buffers)
        delete events;
}

static bool store_fits(const SignalSampleStore* store, int block_size)
{
    return store != nullptr && store->block_size == block_size;
}

// A zeroed block: a kept one when the store has one of this size, else a new one; null when none can be had.
static float* take_samples(SignalSampleStore* store, int block_size)
{
    if (!store_fits(store, block_size) || store->blocks.empty())
        return samples_new(block_size);
    float* samples = store->blocks.back();
    store->blocks.pop_back();
    std::fill(samples, samples + block_size, 0.0f);
    return samples;
}

static MidiEventBuffer* take_events(SignalSampleStore* store, int block_size)
{
    if (!store_fits(store, block_size) || store->event_buffers.empty())
        return new MidiEventBuffer(event_capacity(block_size));
    MidiEventBuffer* events = store->event_buffers.back();
    store->event_buffers.pop_back();
    events->clear();
    return events;
}

// Hands the signal's block and event buffer to the store, or frees them when it keeps another size.
static void give_back(SignalSampleStore* store, int block_size, t_signal* signal)
{
    if (!store_fits(store, block_size))
    {
        signal_free(signal, block_size);
        return;
    }
    if (signal->samples != nullptr)
        store->blocks.push_back(signal->samples);
    if (signal->events != nullptr)
        store->event_buffers.push_back(signal->events);
    signal->samples = nullptr;
    signal->events = nullptr;
}

t_signal* SignalBufferPool::addBuffer()
{
    signals.push_back(t_signal{take_samples(store, block_size), nullptr});
    t_signal* signal = &signals.back();
    pooled.push_back(signal);
    return signal;
}

t_signal* SignalBufferPool::addMidiBuffer()
{
    t_signal* signal = addBuffer();
    signal->events = take_events(store, block_size);
    midi_signals.push_back(signal);
    return signal;
}

SignalBufferPool* signal_pool_new(int block_size, SignalSampleStore* store)
{
    if (block_size < 1)
        return nullptr;
    // The store keeps the size of the first pool it serves.
    if (store != nullptr && store->block_size == 0)
        store->block_size = block_size;
    float* silent = take_samples(store, block_size);
    float* scratch = take_samples(store, block_size);
    if (silent == nullptr || scratch == nullptr)
    {
        samples_free(silent, block_size);
        samples_free(scratch, block_size);
        return nullptr;
    }
    SignalBufferPool* pool = new SignalBufferPool();
    pool->block_size = block_size;
    pool->store = store;
    pool->silent = t_signal{silent, take_events(store, block_size)};
    pool->scratch = t_signal{scratch, take_events(store, block_size)};
    pool->midi_signals.push_back(&pool->scratch);
    return pool;
}

static bool group_is_used(const t_port* port)
{
    for (const t_port_link* node = port->links; node != nullptr; node = node->next)
        if (node->port->used)
            return true;
    return false;
}

static t_signal* signal_for(SignalBufferPool* pool, const t_port* port)
{
    switch (port->state)
    {
    case port_free_input:
        return &pool->silent;
    case port_free_output:
        return &pool->scratch;
    default:
        return group_is_used(port) ? pool->addMidiBuffer() : pool->addBuffer();
    }
}

void port_resolve_signal(SignalBufferPool* pool, t_port* port)
{
    if (pool == nullptr || port == nullptr || port->signal != nullptr)
        return;
    t_signal* signal = signal_for(pool, port);
    for (t_port_link* node = port->links; node != nullptr; node = node->next)
        node->port->signal = signal;
    port->signal = signal;
}

static t_port_buffers resolved_buffers(SignalBufferPool* pool, t_port* port)
{
    port_resolve_signal(pool, port);
    return t_port_buffers{port->signal->samples, port->signal->events};
}

static void module_build_buffer_table(SignalBufferPool* pool, t_module* record)
{
    const int port_count = record->input_count + record->output_count;
    if (port_count == 0)
        return;
    t_port_buffers* table = new (std::nothrow) t_port_buffers[port_count];
    if (table == nullptr)
        return;
    for (int k = 0; k < record->input_count; ++k)
        table[k] = resolved_buffers(pool, record->inputs[k]);
    for (int j = 0; j < record->output_count; ++j)
        table[record->input_count + j] = resolved_buffers(pool, record->outputs[j]);
    record->buffer_table = table;
    ++record->buffer_table_version;
}

void module_tree_build_buffer_tables(SignalBufferPool* pool, t_module* first)
{
    if (pool == nullptr)
        return;
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        delete[] record->buffer_table;
        record->buffer_table = nullptr;
        module_tree_build_buffer_tables(pool, record->first_child);
        module_build_buffer_table(pool, record);
    }
}

void signal_pool_clear(SignalBufferPool* pool)
{
    if (pool == nullptr)
        return;
    for (t_signal* signal : pool->pooled)
    {
        if (pool->written)
            std::fill(signal->samples, signal->samples + pool->block_size, 0.0f);
        if (signal->events != nullptr)
            signal->events->clear();
    }
    pool->written = false;
}

void signal_pool_consume(SignalBufferPool* pool, unsigned frames)
{
    if (pool == nullptr)
        return;
    pool->written = true;
    for (t_signal* signal : pool->midi_signals)
        if (signal->events != nullptr && signal->events->count() > 0)
            signal->events->consume(frames);
}

void signal_free(t_signal* signal, int block_size)
{
    if (signal == nullptr)
        return;
    samples_free(signal->samples, block_size);
    delete signal->events;
    signal->samples = nullptr;
    signal->events = nullptr;
}

void signal_pool_free(SignalBufferPool* pool)
{
    if (pool == nullptr)
        return;
    if (store_fits(pool->store, pool->block_size))
    {
        SignalSampleStore& store = *pool->store;
        store.blocks.reserve(store.blocks.size() + pool->pooled.size() + 2);
        store.event_buffers.reserve(store.event_buffers.size() + pool->midi_signals.size() + 1);
    }
    // Given back last first, so that the next pool takes them in the order this one made them.
    for (auto signal = pool->pooled.rbegin(); signal != pool->pooled.rend(); ++signal)
        give_back(pool->store, pool->block_size, *signal);
    give_back(pool->store, pool->block_size, &pool->scratch);
    give_back(pool->store, pool->block_size, &pool->silent);
    delete pool;
}
