// A fixed-capacity FIFO of plain records that any number of threads may fill while one thread at a time
// empties it, without locks and without allocating after construction. Pushers take a node from a free stack
// and put it on a pending stack (newest first); the reader detaches the whole pending stack when its own list
// runs dry and reverses it into push order. A full queue refuses the push instead of growing. The nodes sit
// in one zeroed block and a node is made the first time a push needs it, so a queue that carries few records
// holds only the pages those records touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "modular/records/zeroed_block.h"

template <typename T> class QelInterruptSafeQueue
{
    static_assert(std::is_trivially_copyable<T>::value, "records are copied whole between threads");

public:
    // A queue whose block cannot be had refuses every push.
    explicit QelInterruptSafeQueue(uint32_t capacity)
        : nodes_(static_cast<Node*>(capacity < none ? zeroed_block_new(sizeof(Node) * capacity) : nullptr)),
          capacity_(nodes_ ? capacity : 0)
    {
    }
    virtual ~QelInterruptSafeQueue() = default;

    QelInterruptSafeQueue(const QelInterruptSafeQueue&) = delete;
    QelInterruptSafeQueue& operator=(const QelInterruptSafeQueue&) = delete;

    // Any thread. False when every node is in use: the record is not queued.
    bool push(const T& record)
    {
        const uint32_t index = takeFreeNode();
        if (index == none)
            return false;
        node(index).record = record;
        uint32_t top = pendingStack_.load(std::memory_order_relaxed);
        do
            node(index).next.store(top, std::memory_order_relaxed);
        while (!pendingStack_.compare_exchange_weak(top, index, std::memory_order_release,
                                                    std::memory_order_relaxed));
        return true;
    }

    // The reading thread only. False, with `record` untouched, when nothing waits.
    bool pop(T& record)
    {
        if (fifoHead_ == none)
            fifoHead_ = reverse(pendingStack_.exchange(none, std::memory_order_acquire));
        if (fifoHead_ == none)
            return false;
        const uint32_t index = fifoHead_;
        record = node(index).record;
        fifoHead_ = node(index).next.load(std::memory_order_relaxed);
        returnFreeNode(index);
        return true;
    }

    uint32_t capacity() const { return capacity_; }

private:
    static constexpr uint32_t none = UINT32_MAX;

    struct Node
    {
        std::atomic<uint32_t> next{none};
        T record{};
    };

    Node& node(uint32_t index) { return nodes_.get()[index]; }

    // The free stack's top carries a count of its changes beside the node index, so that a pusher whose
    // view of the top went stale while others popped and returned that node cannot unlink the wrong one.
    static uint32_t indexOf(uint64_t top) { return static_cast<uint32_t>(top); }
    static uint64_t nextTop(uint64_t top, uint32_t index) { return ((top >> 32) + 1) << 32 | index; }

    // A returned node first, so that the nodes in use stay few; then one never used yet.
    uint32_t takeFreeNode()
    {
        uint64_t top = freeList_.load(std::memory_order_acquire);
        for (;;)
        {
            const uint32_t index = indexOf(top);
            if (index == none)
                break;
            const uint32_t below = node(index).next.load(std::memory_order_relaxed);
            if (freeList_.compare_exchange_weak(top, nextTop(top, below), std::memory_order_acquire,
                                                std::memory_order_acquire))
                return index;
        }
        uint32_t fresh = freshNodes_.load(std::memory_order_relaxed);
        while (fresh < capacity_)
        {
            if (freshNodes_.compare_exchange_weak(fresh, fresh + 1, std::memory_order_relaxed))
            {
                new (&node(fresh)) Node();
                return fresh;
            }
        }
        return none;
    }

    void returnFreeNode(uint32_t index)
    {
        uint64_t top = freeList_.load(std::memory_order_relaxed);
        do
            node(index).next.store(indexOf(top), std::memory_order_relaxed);
        while (!freeList_.compare_exchange_weak(top, nextTop(top, index), std::memory_order_release,
                                                std::memory_order_relaxed));
    }

    // Newest-first chain in, oldest-first chain out.
    uint32_t reverse(uint32_t newest)
    {
        uint32_t oldest = none;
        while (newest != none)
        {
            const uint32_t older = node(newest).next.load(std::memory_order_relaxed);
            node(newest).next.store(oldest, std::memory_order_relaxed);
            oldest = newest;
            newest = older;
        }
        return oldest;
    }

    std::unique_ptr<Node, ZeroedBlockFree> nodes_;
    const uint32_t capacity_;
    // Nodes 0..freshNodes_-1 have been made; the rest of the block is untouched.
    std::atomic<uint32_t> freshNodes_{0};
    std::atomic<uint64_t> freeList_{none};
    std::atomic<uint32_t> pendingStack_{none};
    uint32_t fifoHead_ = none;
};
