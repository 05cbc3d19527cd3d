// Threads that only spin, to load the machine as a busy host's own threads do: a process that ends with them
// still spinning ends them with it.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

class SpinningThreads
{
public:
    explicit SpinningThreads(int count)
    {
        for (int k = 0; k < count; ++k)
            threads_.emplace_back(
                [this]
                {
                    while (spinning_.load(std::memory_order_relaxed))
                    {
                    }
                });
    }
    ~SpinningThreads()
    {
        spinning_ = false;
        for (std::thread& thread : threads_)
            thread.join();
    }
    SpinningThreads(const SpinningThreads&) = delete;
    SpinningThreads& operator=(const SpinningThreads&) = delete;

private:
    std::atomic<bool> spinning_{true};
    std::vector<std::thread> threads_;
};
