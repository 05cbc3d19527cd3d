// Tests of what happens to a whole process (its exit, an X error that ends it) run their scenario in a child:
// this test program again, with only the calling test selected and TW3_UI_CHILD naming it, so the test's body
// knows it is the child. Its output is kept for the parent to read. A bare X server of the test's own (no
// window manager, no client but its settings owner) gives such a child a display that nothing has prepared.
// A child that hangs is killed once it has had several times the bound of the waits it makes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bare_x_server.h"
#include "bounded_child.h"
#include "condition_bound.h"
#include "temp_folder.h"

extern char** environ;

namespace ui_child
{
inline std::string current_test_name()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Whether this process is the child the running test started.
inline bool is_child()
{
    const char* role = std::getenv("TW3_UI_CHILD");
    return role != nullptr && role == current_test_name();
}

struct Outcome
{
    bool exited = false; // false: ended by a signal, killed for hanging, or never started
    int status = -1;     // exit status; -1 when it has none
    std::string output;  // standard output and error together, and then why it has no status
};

inline std::vector<char*> pointers_of(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the calling test again in a child with `extraEnvironment` ("NAME=value") added, its standard output
// and error going to `log`; 0 when it could not start. The caller waits for it.
inline pid_t start_as_child(const std::vector<std::string>& extraEnvironment, const std::string& log)
{
    std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_filter=" + current_test_name()};
    // The child's temporary folders go in the folder of its log, which the caller removes after it.
    std::vector<std::string> environment = {"TW3_UI_CHILD=" + current_test_name(),
                                            "TW3_TEST_TEMP=" + log.substr(0, log.rfind('/'))};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    for (char** setting = environ; *setting != nullptr; ++setting)
    {
        const std::string text = *setting;
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = name == "TW3_UI_CHILD=" || name == "TW3_TEST_TEMP=";
        for (const std::string& extra : extraEnvironment)
            replaced = replaced || extra.compare(0, name.size(), name) == 0;
        if (!replaced)
            environment.push_back(text);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    std::vector<char*> argv = pointers_of(arguments);
    std::vector<char*> envp = pointers_of(environment);
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? 0 : pid;
}

// Runs the calling test again in a child with `extraEnvironment` ("NAME=value") added, and waits for it.
inline Outcome run_as_child(const std::vector<std::string>& extraEnvironment = {})
{
    Outcome outcome;
    TempFolder folder;
    const std::string log = folder / "output";
    const pid_t pid = start_as_child(extraEnvironment, log);
    if (pid == 0)
        return outcome;
    const BoundedChildEnd end =
        wait_for_child_within(pid, std::chrono::seconds(static_cast<int>(3 * conditionBoundSeconds)));
    outcome.exited = end.fault.empty();
    outcome.status = end.status;
    std::ifstream file(log);
    std::ostringstream text;
    text << file.rdbuf() << end.fault;
    outcome.output = text.str();
    return outcome;
}

} // namespace ui_child
