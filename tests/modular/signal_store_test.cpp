#include "modular/records/signal_pool.h"

#include "modular/midi/midi_event.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "bounded_child.h"

namespace
{
// Every block and event buffer a pool holds, its silent and scratch signals included.
std::set<const void*> signal_store_pool_memory(const SignalBufferPool* pool)
{
    std::set<const void*> memory = {pool->silent.samples, pool->silent.events, pool->scratch.samples,
                                    pool->scratch.events};
    for (const t_signal* signal : pool->pooled)
    {
        memory.insert(signal->samples);
        if (signal->events != nullptr)
            memory.insert(signal->events);
    }
    return memory;
}

// Leaves samples and events in every signal, as a processed block does.
void signal_store_dirty(SignalBufferPool* pool)
{
    for (t_signal* signal : pool->pooled)
    {
        std::fill(signal->samples, signal->samples + pool->block_size, 0.75f);
        if (signal->events != nullptr)
            signal->events->insert(3, 0x90, 60, 100, 0, 0);
    }
}
} // namespace

// A graph rebuilt at a new rate must get its predecessor's memory back, cleared as fresh memory would be.
TEST(SignalSampleStore, ANewPoolTakesBackTheBlocksTheLastOneGaveAndClearsThem)
{
    SignalSampleStore store;
    SignalBufferPool* first = signal_pool_new(64, &store);
    ASSERT_NE(first, nullptr);
    for (int k = 0; k < 5; ++k)
        k % 2 == 0 ? first->addBuffer() : first->addMidiBuffer();
    signal_store_dirty(first);
    const std::set<const void*> before = signal_store_pool_memory(first);
    signal_pool_free(first);
    EXPECT_EQ(store.blocks.size(), 7u);
    EXPECT_EQ(store.event_buffers.size(), 4u);

    SignalBufferPool* second = signal_pool_new(64, &store);
    ASSERT_NE(second, nullptr);
    for (int k = 0; k < 5; ++k)
        k % 2 == 0 ? second->addBuffer() : second->addMidiBuffer();
    EXPECT_EQ(signal_store_pool_memory(second), before);
    EXPECT_TRUE(store.blocks.empty());
    EXPECT_TRUE(store.event_buffers.empty());
    for (const t_signal* signal : second->pooled)
    {
        EXPECT_TRUE(std::all_of(signal->samples, signal->samples + 64, [](float s) { return s == 0.0f; }));
        EXPECT_EQ(signal->events != nullptr ? signal->events->count() : 0u, 0u);
    }
    // A pool bigger than the last takes the rest fresh; LeakSanitizer checks that the store frees what it
    // still holds at the end.
    second->addMidiBuffer();
    signal_pool_free(second);
    EXPECT_EQ(store.blocks.size(), 8u);
}

TEST(SignalSampleStore, KeepsOnlyBlocksOfTheSizeItFirstServed)
{
    SignalSampleStore store;
    signal_pool_free(signal_pool_new(64, &store));
    ASSERT_EQ(store.blocks.size(), 2u);

    SignalBufferPool* larger = signal_pool_new(128, &store);
    ASSERT_NE(larger, nullptr);
    larger->addBuffer();
    EXPECT_EQ(store.blocks.size(), 2u);
    std::fill(larger->pooled[0]->samples, larger->pooled[0]->samples + 128, 1.0f);
    signal_pool_free(larger);
    EXPECT_EQ(store.blocks.size(), 2u);
}

// Instances are built on the hosts' threads at once, and blocks of the engine's length come from one list the
// process shares: a block must never serve two live pools, and one another pool wrote and gave back must come
// zeroed (ThreadSanitizer watches the list).
TEST(SignalSampleStore, PoolsBuiltOnSeveralThreadsGetTheirOwnZeroedBlocks)
{
    constexpr int length = 1024;
    constexpr int threadCount = 4;
    std::vector<int> clean(threadCount, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(
            [t, &clean]
            {
                const float mark = static_cast<float>(t + 1);
                for (int round = 0; round < 20; ++round)
                {
                    SignalBufferPool* pool = signal_pool_new(length);
                    if (pool == nullptr)
                    {
                        clean[t] = 0;
                        return;
                    }
                    for (int k = 0; k < 20 + round; ++k)
                    {
                        t_signal* signal = k % 5 == 0 ? pool->addMidiBuffer() : pool->addBuffer();
                        if (signal->samples == nullptr ||
                            !std::all_of(signal->samples, signal->samples + length,
                                         [](float s) { return s == 0.0f; }))
                            clean[t] = 0;
                        else
                            std::fill(signal->samples, signal->samples + length, mark);
                    }
                    std::this_thread::yield();
                    for (const t_signal* signal : pool->pooled)
                        if (signal->samples != nullptr &&
                            !std::all_of(signal->samples, signal->samples + length,
                                         [mark](float s) { return s == mark; }))
                            clean[t] = 0;
                    signal_pool_free(pool);
                }
            });
    // A plug-in's helper makes blocks ready while other instances build.
    std::thread preparer(
        []
        {
            for (int round = 0; round < 20; ++round)
                signal_blocks_prepare(static_cast<size_t>(40 + round));
        });
    for (std::thread& thread : threads)
        thread.join();
    preparer.join();
    EXPECT_EQ(clean, std::vector<int>(threadCount, 1));
}

// Blocks made ready ahead are handed out zeroed like any other, and the count of blocks taken follows them.
TEST(SignalSampleStore, BlocksMadeReadyAheadServeTheNextPool)
{
    constexpr int length = 1024;
    constexpr size_t wanted = 48;
    const size_t ready = signal_blocks_prepare(wanted);
    if (ready == 0)
        GTEST_SKIP() << "this build keeps signal blocks on the heap";
    EXPECT_GE(ready, wanted);
    const size_t takenBefore = signal_blocks_taken();
    SignalBufferPool* pool = signal_pool_new(length);
    ASSERT_NE(pool, nullptr);
    for (size_t k = 0; k + 2 < wanted; ++k)
    {
        const t_signal* signal = pool->addBuffer();
        ASSERT_NE(signal->samples, nullptr);
        EXPECT_TRUE(
            std::all_of(signal->samples, signal->samples + length, [](float s) { return s == 0.0f; }));
    }
    EXPECT_EQ(signal_blocks_taken() - takenBefore, wanted);
    signal_pool_free(pool);
}

// The blocks stay out of a forked child, where the parent's audio thread writing them would have each page
// copied: the child finds the parent's blocks unmapped, and its own pools take zeroed blocks of their own.
TEST(SignalSampleStore, AForkedChildHasNoneOfTheParentsBlocksAndTakesItsOwn)
{
    constexpr int length = 1024;
    if (signal_blocks_prepare(1) == 0)
        GTEST_SKIP() << "this build keeps signal blocks on the heap";
    SignalBufferPool* pool = signal_pool_new(length);
    ASSERT_NE(pool, nullptr);
    float* const parents = pool->addBuffer()->samples;
    std::fill(parents, parents + length, 1.0f);

    const pid_t child = fork();
    if (child == 0)
    {
        // mincore answers ENOMEM for a page that is not mapped.
        unsigned char resident = 0;
        if (mincore(parents, length * sizeof(float), &resident) == 0 || errno != ENOMEM)
            _exit(1);
        SignalBufferPool* own = signal_pool_new(length);
        if (own == nullptr)
            _exit(2);
        for (int k = 0; k < 40; ++k)
        {
            const t_signal* signal = own->addBuffer();
            if (signal->samples == nullptr ||
                !std::all_of(signal->samples, signal->samples + length, [](float s) { return s == 0.0f; }))
                _exit(3);
            std::fill(signal->samples, signal->samples + length, 2.0f);
        }
        signal_pool_free(own);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const BoundedChildEnd end = wait_for_child_within(child, std::chrono::seconds(60));
    EXPECT_EQ(end.fault, "");
    EXPECT_EQ(end.status, 0) << "1: the parent's block is in the child, 2: no pool, 3: a block not zeroed";
    EXPECT_TRUE(std::all_of(parents, parents + length, [](float s) { return s == 1.0f; }));
    signal_pool_free(pool);
}
