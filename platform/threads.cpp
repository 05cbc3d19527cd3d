#include "platform/threads.h"

#include <chrono>
#include <locale.h>
#include <system_error>

std::thread thread_start(thread_function function, void* argument)
{
    return std::thread([function, argument] { function(argument); });
}

std::future<void> run_aside(std::function<void()> work)
{
    const locale_t callers = uselocale(static_cast<locale_t>(nullptr));
    try
    {
        return std::async(std::launch::async, [work, callers] {
            uselocale(callers);
            work();
        });
    }
    catch (const std::system_error&)
    {
        return std::async(std::launch::deferred, std::move(work));
    }
}

void sleep_ms(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
