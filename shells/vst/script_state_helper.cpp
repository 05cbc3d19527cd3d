#include "shells/vst/script_state_helper.h"

#include <locale.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
class ScriptStateHelper
{
public:
    ~ScriptStateHelper()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        // The library may be unloaded after this: its thread must not outlive its code.
        if (thread_.joinable())
            thread_.join();
    }

    std::future<void> run(std::function<void()> work)
    {
        // Each task takes its caller's locale: the thread serves callers of any locale.
        const locale_t callers = uselocale(static_cast<locale_t>(nullptr));
        std::packaged_task<void()> task([work = std::move(work), callers] {
            uselocale(callers);
            work();
        });
        std::future<void> answer = task.get_future();
        std::unique_lock<std::mutex> guard(lock_);
        if (!start())
        {
            guard.unlock();
            task();
            return answer;
        }
        tasks_.push_back(std::move(task));
        guard.unlock();
        wake_.notify_one();
        return answer;
    }

private:
    // Under the lock.
    bool start()
    {
        if (thread_.joinable())
            return true;
        try
        {
            thread_ = std::thread([this] { serve(); });
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }

    void serve()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;)
        {
            wake_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            std::packaged_task<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

ScriptStateHelper helper;
} // namespace

std::future<void> run_on_script_state_helper(std::function<void()> work)
{
    return helper.run(std::move(work));
}
