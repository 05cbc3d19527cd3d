// Which connections the window system takes for its own: those its start opens, as they are while they are
// open. Xlib places the record of a connection the host opens later where the record of a closed one of ours
// was: that connection is the host's, and its break reaches the host's handlers as without us. Each scenario
// runs in a child process (child_process.h), which sets the process's handlers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "child_process.h"
#include "ui/lost_window_errors.h"

#include <X11/Xlib.h>

namespace own_connections_test
{
constexpr int chosenStatus = 7;

void say(const char* line)
{
    (void)!write(1, line, std::strlen(line));
}

int returning_handler(Display*)
{
    say("host handler ran\n");
    return 0;
}

void returning_exit_handler(Display*, void*)
{
    say("exit handler ran\n");
}

bool server_gone(const std::string& display)
{
    Display* const probe = XOpenDisplay(display.c_str());
    if (probe == nullptr)
        return true;
    XCloseDisplay(probe);
    return false;
}

int lines_in(const std::string& output, const std::string& line)
{
    int count = 0;
    for (size_t at = 0; (at = output.find(line, at)) != std::string::npos; at += line.size())
        ++count;
    return count;
}

// Ours is closed through Xlib and not yet forgotten, as JUCE's connection is between its close and the end
// of the window system's release; the host opens a connection meanwhile, outside any start, and Xlib places
// it where ours was.
TEST(OwnConnections, AConnectionOpenedWhereOneOfOursWasClosedIsTheHosts)
{
    if (ui_child::is_child())
    {
        ui_child::BareXServer ours;
        ui_child::BareXServer hosts;
        if (ours.display().empty() || hosts.display().empty())
            std::exit(chosenStatus); // no Xvfb: nothing to break
        XSetIOErrorHandler(returning_handler);
        Display* closed = nullptr;
        {
            const StartingConnectionsKept starting;
            closed = XOpenDisplay(ours.display().c_str());
        }
        if (closed == nullptr)
            std::_Exit(20);
        XCloseDisplay(closed);
        Display* const host = XOpenDisplay(hosts.display().c_str());
        if (host != closed)
            std::_Exit(25);
        XSetIOErrorExitHandler(host, returning_exit_handler, nullptr);
        kill(hosts.pid(), SIGKILL);
        while (!server_gone(hosts.display()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        XSync(host, False);
        forgetOwnConnections(false);
        std::fflush(stdout);
        std::exit(chosenStatus);
    }
    // Under AddressSanitizer a freed record waits in quarantine before its memory is handed out again: none,
    // so that the host's record takes the place of ours, as without it.
    const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const ui_child::Outcome outcome = ui_child::run_as_child(
        {std::string("ASAN_OPTIONS=") + (sanitizerOptions != nullptr ? sanitizerOptions : "") +
         ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, chosenStatus)
        << (outcome.status == 25 ? "the host's connection was not placed where ours was" : "") << "\n"
        << outcome.output;
    EXPECT_EQ(lines_in(outcome.output, "host handler ran"), 1) << outcome.output;
    EXPECT_EQ(lines_in(outcome.output, "exit handler ran"), 1) << outcome.output;
}
} // namespace own_connections_test
