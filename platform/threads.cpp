#include "platform/threads.h"

#include <chrono>

std::thread thread_start(thread_function function, void* argument)
{
    return std::thread([function, argument] { function(argument); });
}

void sleep_ms(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
