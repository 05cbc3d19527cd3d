// How often threads of this process wake, as the kernel counts it: a thread gives up the processor of its own
// accord once for every sleep or wait it then wakes from (`voluntary_ctxt_switches` in
// /proc/self/task/<id>/status). A loaded machine can only make timed sleeps end later, so a bound on these
// counts holds on any machine.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>

// The wake-ups so far of every thread alive now, by thread id.
inline std::map<int, long long> thread_wakeups()
{
    std::map<int, long long> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::FILE* status = std::fopen((task.path() / "status").c_str(), "r");
        if (status == nullptr)
            continue;
        long long wakeups = 0;
        char line[256] = {};
        while (std::fgets(line, sizeof(line), status) != nullptr)
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &wakeups) == 1)
                break;
        std::fclose(status);
        threads[std::stoi(task.path().filename().string())] = wakeups;
    }
    return threads;
}

// The threads alive now, to count out of `wakeups_of_threads_started_since` later. A thread started and ended
// first brings up what a sanitizer starts with the process's first new thread (ThreadSanitizer's own, which
// wakes ten times a second), so that it is counted out too.
inline std::map<int, long long> threads_so_far()
{
    std::thread([] {}).join();
    return thread_wakeups();
}

// The wake-ups over the next `windowMs` of the threads started since `threads_so_far` answered `before`: the
// threads of what was made since. A thread born in the window counts from 0.
inline long long wakeups_of_threads_started_since(const std::map<int, long long>& before, unsigned windowMs)
{
    const std::map<int, long long> start = thread_wakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    long long total = 0;
    for (const auto& [id, wakeups] : thread_wakeups())
    {
        if (before.count(id) != 0)
            continue;
        const auto earlier = start.find(id);
        total += wakeups - (earlier != start.end() ? earlier->second : 0);
    }
    return total;
}
