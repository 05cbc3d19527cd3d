// Benchmarks that measure in a fresh process run their own executable again, with settings in its
// environment that tell it what to measure; the child prints its result on one line after a marker.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

inline std::string own_program()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// This process's environment with `settings` ("NAME=value") in place of any of their names.
inline std::vector<std::string> environment_with(const std::vector<std::string>& settings)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        bool replaced = false;
        for (const std::string& setting : settings)
        {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            replaced = replaced || std::strncmp(*entry, name.c_str(), name.size()) == 0;
        }
        if (!replaced)
            environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

inline std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs this executable again with `settings` in its environment and answers what it printed after `marker`
// to the end of that line; nothing, said on standard error, when it printed none or did not end within
// `bound` (it is then killed).
inline std::optional<std::string> run_measuring_process(const std::vector<std::string>& settings,
                                                        const char* marker, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> environment = environment_with(settings);
    std::vector<char*> envp = pointers_to(environment);
    std::string program = own_program();
    char* argv[] = {program.data(), nullptr};

    int pipeEnds[2] = {-1, -1};
    if (pipe(pipeEnds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    int status = 0;
    if (spawned == 0)
    {
        const auto deadline = Clock::now() + bound;
        char buffer[4096];
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{pipeEnds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            {
                kill(child, SIGKILL);
                output.clear();
                break;
            }
            const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
            if (got <= 0)
                break;
            output.append(buffer, static_cast<size_t>(got));
        }
        waitpid(child, &status, 0);
    }
    close(pipeEnds[0]);
    const size_t found = output.find(marker);
    if (found == std::string::npos)
    {
        if (spawned != 0)
            std::fprintf(stderr, "the measuring process did not start\n");
        else if (WIFEXITED(status))
            std::fprintf(stderr, "the measuring process ended with status %d\n", WEXITSTATUS(status));
        else
            std::fprintf(stderr, "the measuring process ended on signal %d\n", WTERMSIG(status));
        return std::nullopt;
    }
    const size_t begin = found + std::strlen(marker);
    return output.substr(begin, output.find('\n', begin) - begin);
}
