// A fixed-capacity FIFO of plain records that any number of threads may fill while one thread at a time
// empties it, without locks and without allocating after construction. Pushers take a node from a free stack
// and put it on a pending stack (newest first); the reader detaches the whole pending stack when its own list
// runs dry and reverses it into push order. A full queue refuses the push instead of growing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

template <typename T> class QelInterruptSafeQueue
{
    static_assert(std::is_trivially_copyable<T>::value, "records are copied whole between threads");

public:
    explicit QelInterruptSafeQueue(uint32_t capacity) : capacity_(capacity), nodes_(new Node[capacity])
    {
        for (uint32_t index = 0; index < capacity; ++index)
            nodes_[index].next.store(index + 1 < capacity ? index + 1 : none, std::memory_order_relaxed);
        freeList_.store(capacity > 0 ? 0 : none, std::memory_order_relaxed);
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
        nodes_[index].record = record;
        uint32_t top = pendingStack_.load(std::memory_order_relaxed);
        do
            nodes_[index].next.store(top, std::memory_order_relaxed);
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
        record = nodes_[index].record;
        fifoHead_ = nodes_[index].next.load(std::memory_order_relaxed);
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

    // The free stack's top carries a count of its changes beside the node index, so that a pusher whose
    // view of the top went stale while others popped and returned that node cannot unlink the wrong one.
    static uint32_t indexOf(uint64_t top) { return static_cast<uint32_t>(top); }
    static uint64_t nextTop(uint64_t top, uint32_t index) { return ((top >> 32) + 1) << 32 | index; }

    uint32_t takeFreeNode()
    {
        uint64_t top = freeList_.load(std::memory_order_acquire);
        for (;;)
        {
            const uint32_t index = indexOf(top);
            if (index == none)
                return none;
            const uint32_t below = nodes_[index].next.load(std::memory_order_relaxed);
            if (freeList_.compare_exchange_weak(top, nextTop(top, below), std::memory_order_acquire,
                                                std::memory_order_acquire))
                return index;
        }
    }

    void returnFreeNode(uint32_t index)
    {
        uint64_t top = freeList_.load(std::memory_order_relaxed);
        do
            nodes_[index].next.store(indexOf(top), std::memory_order_relaxed);
        while (!freeList_.compare_exchange_weak(top, nextTop(top, index), std::memory_order_release,
                                                std::memory_order_relaxed));
    }

    // Newest-first chain in, oldest-first chain out.
    uint32_t reverse(uint32_t newest)
    {
        uint32_t oldest = none;
        while (newest != none)
        {
            const uint32_t older = nodes_[newest].next.load(std::memory_order_relaxed);
            nodes_[newest].next.store(oldest, std::memory_order_relaxed);
            oldest = newest;
            newest = older;
        }
        return oldest;
    }

    const uint32_t capacity_;
    std::unique_ptr<Node[]> nodes_;
    std::atomic<uint64_t> freeList_{none};
    std::atomic<uint32_t> pendingStack_{none};
    uint32_t fifoHead_ = none;
};
