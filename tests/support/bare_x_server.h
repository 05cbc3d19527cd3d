// An Xvfb server of its own, started with no window manager; `display()` names it (":N"), empty when it could
// not start. It ends with the object, and with the thread that started it should that thread end first (a
// crashed test leaves no server behind); only the process that started it stops it, never a forked child.
//
// Like a desktop's, the display has an XSETTINGS owner (xsettingsd) naming the theme and the window scaling
// factor, there before the display is handed out. JUCE's start asks the display for both and, where it has
// no answer, forks gsettings and dconf to ask the desktop: a child of a threaded process that allocates
// before it execs, which under AddressSanitizer can wait for ever on an allocator lock another thread held
// at the fork. `settingsOwned()` tells whether the owner started.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
        if (settingsPid_ > 0)
        {
            kill(settingsPid_, SIGTERM);
            waitpid(settingsPid_, nullptr, 0);
        }
        if (settingsLog_ >= 0)
            close(settingsLog_);
        kill(pid_, SIGTERM);
        // A server may miss its SIGTERM (taken by its input thread while the main one sleeps in its wait for
        // clients, none of which is left to wake it): after a few seconds it is killed.
        int status = 0;
        for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited)
        {
            if (waited == 500)
            {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(10 * 1000);
        }
    }
    BareXServer(const BareXServer&) = delete;
    BareXServer& operator=(const BareXServer&) = delete;

    const std::string& display() const { return display_; }
    // The server's process, for a test that stops or ends it under its clients; 0 when none started.
    pid_t pid() const { return pid_; }
    int number() const { return display_.empty() ? -1 : std::atoi(display_.c_str() + 1); }
    // Whether the display's XSETTINGS owner took its selection before the display was handed out.
    bool settingsOwned() const { return settingsOwned_; }

    // What the owner answers: the names JUCE asks for (Net/ThemeName, Gdk/WindowScalingFactor), with the
    // values a plain GNOME desktop gives, so that the editor looks as it does there.
    static constexpr const char* settings = "Net/ThemeName \"Adwaita\"\nGdk/WindowScalingFactor 1\n";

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
            own_settings();
            return;
        }
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

    // Starts xsettingsd on the display and waits until it owns the settings selection, which it says on its
    // standard error once the server has the settings: a client that connects later finds them.
    void own_settings()
    {
        int config[2];
        int said[2];
        if (pipe2(config, O_CLOEXEC) != 0)
            return;
        if (pipe2(said, O_CLOEXEC) != 0)
        {
            close(config[0]);
            close(config[1]);
            return;
        }
        // A pipe holds the few bytes, read once as the owner starts.
        const bool written =
            write(config[1], settings, std::strlen(settings)) == static_cast<ssize_t>(std::strlen(settings));
        close(config[1]);
        std::string configPath = "/dev/fd/" + std::to_string(config[0]);
        std::string displayVariable = "DISPLAY=" + display_;
        char program[] = "xsettingsd";
        char option[] = "-c";
        char* argv[] = {program, option, configPath.data(), nullptr};
        char* envp[] = {displayVariable.data(), nullptr};
        const pid_t parent = getpid();
        settingsPid_ = written ? fork() : -1;
        if (settingsPid_ == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            // The config's end stays open across the exec; the one that reports becomes standard error.
            if (fcntl(config[0], F_SETFD, 0) != 0 || dup2(said[1], 2) < 0)
                _exit(127);
            execvpe(argv[0], argv, envp);
            _exit(127);
        }
        close(config[0]);
        close(said[1]);
        if (settingsPid_ < 0)
        {
            settingsPid_ = 0;
            close(said[0]);
            return;
        }
        // Read line by line until the selection is taken, or the owner ends (not installed, refused); a
        // minute at most, for a very busy machine.
        std::string line;
        char c = 0;
        pollfd report{said[0], POLLIN, 0};
        for (int waited = 0; !settingsOwned_ && waited < 600; ++waited)
        {
            if (poll(&report, 1, 100) == 0)
                continue;
            if (read(said[0], &c, 1) != 1)
                break;
            waited = 0;
            if (c != '\n')
            {
                line += c;
                continue;
            }
            settingsOwned_ = line.find("Took ownership of selection") != std::string::npos;
            line.clear();
        }
        // Kept open: the owner may still report, and a closed end would end it.
        settingsLog_ = said[0];
    }

    pid_t pid_ = 0;
    pid_t owner_ = 0;
    std::string display_;
    pid_t settingsPid_ = 0;
    int settingsLog_ = -1;
    bool settingsOwned_ = false;
};
} // namespace ui_child
