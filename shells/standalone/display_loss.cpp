#include "shells/standalone/display_loss.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/threads.h"
#include "shells/product_identity.h"

namespace
{
enum class Watch
{
    idle,
    opening,  // the framework opens the display: its own handler of a break is in place
    watching, // ours is, and the thread watches the socket
    ending,   // the program ends its own way
};
std::atomic<Watch> watch{Watch::idle};

// Made before any break can come, so that the end allocates nothing and takes no lock (the thread that finds
// the break may hold any, Xlib's among them).
char line[512];
size_t lineLength = 0;
std::atomic<bool> ended{false};

// The watching thread's copy of the connection's socket, which stays valid however the framework closes its
// own, and the descriptor that tells the thread to stop (kept open for the process: the thread may have
// stopped by itself when it is told).
int watchedSocket = -1;
int stopSignal = -1;

[[noreturn]] void end_for_lost_display()
{
    if (!ended.exchange(true))
    {
        for (size_t written = 0; written < lineLength;)
        {
            const ssize_t count = write(STDERR_FILENO, line + written, lineLength - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            written += static_cast<size_t>(count);
        }
        // Neither exit handlers nor destructors: they would call the dead connection again, and stop the
        // audio device, whose threads an exit must not wait for.
        _exit(1);
    }
    // Another thread found the break as well and is ending the process.
    for (;;)
        pause();
}

// In place of the framework's handler, which asks its loop to stop and returns, whereupon Xlib ends the
// process with exit(1), silently.
int on_broken_connection(::Display*)
{
    end_for_lost_display();
}

// Xlib's exit after the framework's handler, for a break found while the framework opened the display. That
// opening is the only place of the program that exits (the framework ends its own failures with _Exit).
void on_exit_while_opening()
{
    if (watch.load() == Watch::opening)
        end_for_lost_display();
}

// The peer's end of the socket closing is all it waits for: no X traffic wakes it.
unsigned long watch_socket(void*)
{
    name_this_thread("display watch");
    pollfd watched[2] = {{watchedSocket, POLLRDHUP, 0}, {stopSignal, POLLIN, 0}};
    for (;;)
    {
        if (poll(watched, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "%s: the display's connection is no longer watched: %s\n",
                         productIdentity.productName, std::strerror(errno));
            break;
        }
        if (watched[1].revents != 0)
            break;
        if ((watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            end_for_lost_display();
        if ((watched[0].revents & POLLNVAL) != 0)
        {
            std::fprintf(stderr, "%s: the display's connection is no longer watched: its socket is gone\n",
                         productIdentity.productName);
            break;
        }
    }
    close(watchedSocket);
    return 0;
}

void start_watching_socket(int socket)
{
    watchedSocket = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    stopSignal = eventfd(0, EFD_CLOEXEC);
    const char* failure = nullptr;
    if (watchedSocket < 0 || stopSignal < 0)
        failure = std::strerror(errno);
    else
    {
        try
        {
            thread_start(watch_socket, nullptr).detach();
            return;
        }
        catch (const std::system_error& error)
        {
            failure = error.what();
        }
    }
    std::fprintf(stderr,
                 "%s: the display's connection cannot be watched (%s): a display that goes while the program "
                 "is busy is found only once it is free again.\n",
                 productIdentity.productName, failure);
    if (watchedSocket >= 0)
        close(watchedSocket);
    if (stopSignal >= 0)
        close(stopSignal);
    watchedSocket = stopSignal = -1;
}

// The name the framework opens its display by.
std::string display_to_open()
{
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && *name != '\0' ? name : ":0.0";
}

std::string display_loss_line(const std::string& displayName)
{
    return std::string(productIdentity.productName) + ": the connection to the display \"" + displayName +
           "\" broke; the program ends.";
}
} // namespace

void beginWatchingForDisplayLoss()
{
    const std::string text = display_loss_line(display_to_open()) + "\n";
    lineLength = std::min(text.size(), sizeof line);
    std::memcpy(line, text.data(), lineLength);
    static const bool registered = std::atexit(on_exit_while_opening) == 0;
    if (!registered)
        std::fprintf(stderr, "%s: a display that goes while it opens may end the program without its line.\n",
                     productIdentity.productName);
    watch.store(Watch::opening);
}

void watchDisplayConnection()
{
    const juce::XWindowSystem* const system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* const display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
    {
        watch.store(Watch::idle);
        return;
    }
    juce::X11Symbols::getInstance()->xSetIOErrorHandler(on_broken_connection);
    watch.store(Watch::watching);
    start_watching_socket(ConnectionNumber(display));
}

void stopWatchingForDisplayLoss()
{
    if (watch.exchange(Watch::ending) != Watch::watching || stopSignal < 0)
        return;
    // The thread stops by itself, and nothing waits for it.
    const uint64_t one = 1;
    if (write(stopSignal, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
        std::fprintf(stderr, "%s: the display's watch could not be stopped: %s\n",
                     productIdentity.productName, std::strerror(errno));
}
