#include "ui/display_requests.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

void sendHeldDisplayRequests()
{
    juce::XWindowSystem* const system = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* const display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock hold;
    juce::X11Symbols::getInstance()->xFlush(display);
}

namespace
{
enum class Reach
{
    answered,
    refused,
    unknown,
};

// X servers listen on TCP port 6000 + the display's number.
constexpr long firstXPort = 6000;
constexpr long lastDisplayNumber = 65535 - firstXPort;
// A TCP attempt to a machine that neither accepts nor refuses is left to JUCE after this.
constexpr int tcpAnswerBoundMs = 500;

// What a refused or answered attempt leaves in errno; anything else says nothing of the server.
Reach reach_of(int error)
{
    switch (error)
    {
    case 0:
    case EAGAIN: // a full queue of connections: a server is there, busy
        return Reach::answered;
    case ECONNREFUSED:
    case ENOENT:
        return Reach::refused;
    default:
        return Reach::unknown;
    }
}

class Socket
{
public:
    explicit Socket(int family) : fd_(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }

    Reach connectTo(const sockaddr* address, socklen_t length) const
    {
        if (fd_ < 0)
            return Reach::unknown;
        if (connect(fd_, address, length) == 0)
            return Reach::answered;
        if (errno != EINPROGRESS)
            return reach_of(errno);
        pollfd waiting{fd_, POLLOUT, 0};
        int ready;
        while ((ready = poll(&waiting, 1, tcpAnswerBoundMs)) < 0 && errno == EINTR)
        {
        }
        if (ready <= 0)
            return Reach::unknown;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return Reach::unknown;
        return reach_of(error);
    }

private:
    const int fd_;
};

// Where an attempt that was not refused went.
struct Place
{
    sockaddr_storage address{};
    socklen_t length = 0;
};

Reach reach_at(const void* address, socklen_t length, Place& place)
{
    const Reach reach = Socket(static_cast<const sockaddr*>(address)->sa_family)
                            .connectTo(static_cast<const sockaddr*>(address), length);
    if (reach == Reach::answered)
    {
        std::memcpy(&place.address, address, length);
        place.length = length;
    }
    return reach;
}

Reach reach_local(long number, Place& place)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    // Linux X servers listen in the abstract namespace too, where Xlib tries first.
    for (const bool abstract : {true, false})
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                                   (abstract ? 0 : 1));
        const Reach reach = reach_at(&address, length, place);
        if (reach != Reach::refused)
            return reach;
    }
    return Reach::refused;
}

Reach reach_tcp(const std::string& host, long number, Place& place)
{
    const auto port = htons(static_cast<uint16_t>(firstXPort + number));
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = port;
    if (host == "localhost" || inet_pton(AF_INET, host.c_str(), &ipv4.sin_addr) == 1)
    {
        if (host == "localhost")
            ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return reach_at(&ipv4, sizeof ipv4, place);
    }
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = port;
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), &ipv6.sin6_addr) == 1)
        return reach_at(&ipv6, sizeof ipv6, place);
    // A host name would need a name lookup, which has no bound.
    return Reach::unknown;
}

// The display's number in "[protocol/][host]:number[.screen]", or -1 for a name of another form.
long display_number(const std::string& text)
{
    const size_t dot = text.find('.');
    const std::string digits = text.substr(0, dot);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const long number = std::stol(digits);
    return number <= lastDisplayNumber ? number : -1;
}

// Whether a connection to the display `name` would find its server, and where: unknown for a name of a form
// left to Xlib.
Reach reach_display(const char* name, Place& place)
{
    if (name == nullptr)
        return Reach::unknown;
    std::string rest = name;
    std::string protocol;
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return Reach::unknown;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos && slash < colon)
    {
        protocol = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
    }
    const size_t at = rest.rfind(':');
    const std::string host = rest.substr(0, at);
    const long number = display_number(rest.substr(at + 1));
    // DECnet ("host::n") and socket paths are left to Xlib.
    if (number < 0 || (!host.empty() && (host.back() == ':' || host.front() == '/')))
        return Reach::unknown;
    if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix")))
    {
        const Reach local = reach_local(number, place);
        // Xlib goes on to TCP on this machine for ":N" alone.
        if (local != Reach::refused || !(protocol.empty() && host.empty()))
            return local;
        return reach_tcp("localhost", number, place);
    }
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
        return Reach::unknown;
    return reach_tcp(host, number, place);
}
} // namespace

bool displayServerAbsent(const char* name)
{
    Place place;
    return reach_display(name, place) == Reach::refused;
}

unsigned displayServerAddress(const char* name, void* address, unsigned size)
{
    Place place;
    if (reach_display(name, place) != Reach::answered || place.length > size)
        return 0;
    std::memcpy(address, &place.address, place.length);
    return place.length;
}

namespace
{
// Waits for `events` on `fd` until `deadline` (none at the clock's last moment); false at the deadline or on
// a hang-up or error.
bool ready_by(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    while (true)
    {
        const bool bounded = deadline != std::chrono::steady_clock::time_point::max();
        const auto left =
            bounded
                ? std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                : std::chrono::milliseconds(-1);
        if (bounded && left.count() <= 0)
            return false;
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (waiting.revents & events) != 0;
    }
}
} // namespace

bool displayServerAnswers(int connection, std::chrono::milliseconds bound)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (connection < 0 || getpeername(connection, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    return displayServerAnswersAt(&address, length, bound);
}

namespace
{
bool answers_by(const void* at, unsigned length, std::chrono::steady_clock::time_point deadline)
{
    sockaddr_storage address{};
    if (length == 0 || length > sizeof address)
        return false;
    std::memcpy(&address, at, length);
    const Socket probe(address.ss_family);
    if (probe.fd() < 0)
        return false;
    if (connect(probe.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
        (errno != EINPROGRESS || !ready_by(probe.fd(), POLLOUT, deadline)))
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(probe.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return false;
    // The opening of a connection in this machine's byte order, protocol 11.0, with no authentication: the
    // server's answer, whatever it says, begins with its status byte.
    unsigned char opening[12] = {__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 'l' : 'B'};
    const uint16_t major = 11;
    std::memcpy(opening + 2, &major, sizeof major);
    if (send(probe.fd(), opening, sizeof opening, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof opening))
        return false;
    if (!ready_by(probe.fd(), POLLIN, deadline))
        return false;
    unsigned char status = 0;
    return recv(probe.fd(), &status, 1, 0) == 1;
}
} // namespace

bool displayServerAnswersAt(const void* address, unsigned length, std::chrono::milliseconds bound)
{
    return answers_by(address, length, std::chrono::steady_clock::now() + bound);
}

void waitForDisplayServerAt(const void* address, unsigned length)
{
    answers_by(address, length, std::chrono::steady_clock::time_point::max());
}
