// The context switches of every thread of a process, as /proc counts them: what the benchmarks report as a
// plug-in's wake-ups.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

struct ThreadSwitches
{
    std::string name;
    long long switches = 0;
};

// Every thread of the process whose task folder is `tasks` (/proc/<pid>/task), by thread id: its name and its
// voluntary context switches so far, with the involuntary ones too when `involuntary`. Empty when the process
// is gone.
inline std::map<std::string, ThreadSwitches> thread_switches_in(const std::filesystem::path& tasks,
                                                                bool involuntary)
{
    std::map<std::string, ThreadSwitches> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error))
    {
        ThreadSwitches thread;
        char line[256] = {};
        if (std::FILE* comm = std::fopen((task.path() / "comm").c_str(), "r"))
        {
            if (std::fgets(line, sizeof(line), comm) != nullptr)
                thread.name.assign(line, std::strcspn(line, "\n"));
            std::fclose(comm);
        }
        std::FILE* status = std::fopen((task.path() / "status").c_str(), "r");
        if (status == nullptr)
            continue;
        while (std::fgets(line, sizeof(line), status) != nullptr)
        {
            long long count = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &count) == 1 ||
                (involuntary && std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &count) == 1))
                thread.switches += count;
        }
        std::fclose(status);
        threads[task.path().filename().string()] = thread;
    }
    return threads;
}
