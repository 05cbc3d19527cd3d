// An Xvfb server of its own, started with no window manager; `display()` names it (":N"), empty when it could
// not start. It ends with the object, and with the thread that started it should that thread end first (a
// crashed test leaves no server behind); only the process that started it stops it, never a forked child.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ui_child
{
class BareXServer
{
public:
    // Never display 0, which JUCE takes when DISPLAY is empty: a program under test told of no display must
    // not find this one. A number another server holds makes Xvfb end at once: the next is tried.
    explicit BareXServer(const std::string& screen = "640x480x24")
    {
        for (int attempt = 0; attempt < 64 && display_.empty(); ++attempt)
            start(1000 + static_cast<int>((getpid() * 31 + attempt * 97) % 8000), screen);
    }
    // On display `number` only (a server that comes back where one ended); empty when it could not start
    // there within a few tries, the old server's lock perhaps not yet gone.
    BareXServer(const std::string& screen, int number)
    {
        for (int attempt = 0; attempt < 50 && display_.empty(); ++attempt)
        {
            start(number, screen);
            if (display_.empty())
                usleep(100 * 1000);
        }
    }
    ~BareXServer()
    {
        if (pid_ <= 0 || getpid() != owner_)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    BareXServer(const BareXServer&) = delete;
    BareXServer& operator=(const BareXServer&) = delete;

    const std::string& display() const { return display_; }
    // The server's process, for a test that stops or ends it under its clients; 0 when none started.
    pid_t pid() const { return pid_; }
    int number() const { return display_.empty() ? -1 : std::atoi(display_.c_str() + 1); }

private:
    void start(int number, const std::string& screen)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        std::vector<std::string> arguments = {"Xvfb",       ":" + std::to_string(number),
                                              "-displayfd", std::to_string(ready[1]),
                                              "-noreset",   "-ac",
                                              "-screen",    "0",
                                              screen,       "-nolisten",
                                              "tcp"};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t parent = getpid();
        // Nothing that allocates between the fork and the exec: the parent may have other threads.
        pid_ = fork();
        if (pid_ == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            close(ready[0]);
            if (quiet >= 0)
                dup2(quiet, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (quiet >= 0)
            close(quiet);
        close(ready[1]);
        // The server writes its display number once it accepts clients, and nothing when it could not start.
        std::string written;
        char c = 0;
        while (pid_ > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            written += c;
        close(ready[0]);
        if (!written.empty())
        {
            display_ = ":" + written;
            owner_ = parent;
            return;
        }
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

    pid_t pid_ = 0;
    pid_t owner_ = 0;
    std::string display_;
};
} // namespace ui_child
