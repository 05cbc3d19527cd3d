#include "ui/display_requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace
{
// A display number nothing serves here: neither its socket file nor its abstract socket nor its TCP port on
// this machine is taken.
int unserved_number()
{
    for (int number = 700 + static_cast<int>(getpid() % 200);; ++number)
    {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
            continue;
        if (!displayServerAbsent((":" + std::to_string(number)).c_str()))
            continue;
        return number;
    }
}

// A listening socket that never accepts: what a stopped server looks like from outside.
class StoppedServer
{
public:
    // On the display's abstract local socket, or its socket file left behind by a server that is gone.
    StoppedServer(int number, bool abstract, bool listening)
        : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        path_ = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path_.data(), path_.size());
        if (!abstract)
        {
            std::filesystem::create_directories("/tmp/.X11-unix");
            ownsFile_ = true;
        }
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path_.size() +
                                                   (abstract ? 0 : 1));
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                 (!listening || listen(fd_, 16) == 0);
        if (!listening)
        {
            close(fd_);
            fd_ = -1;
        }
    }
    // On the display's TCP port on this machine.
    explicit StoppedServer(int number) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 16) == 0;
    }
    ~StoppedServer()
    {
        if (fd_ >= 0)
            close(fd_);
        if (ownsFile_)
            std::filesystem::remove(path_);
    }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

    bool bound() const { return bound_; }

private:
    int fd_;
    std::string path_;
    bool ownsFile_ = false;
    bool bound_ = false;
};

// Nothing listening is learnt from the attempt, in every form of name that reaches this machine; a server
// that listens but never answers is there, whichever way it is reached.
TEST(DisplayServerAbsent, NothingListeningIsAbsentAndAStoppedServerIsNot)
{
    const int number = unserved_number();
    const std::string n = std::to_string(number);
    for (const std::string& name : {":" + n, ":" + n + ".0", "unix:" + n, "unix/:" + n, "localhost:" + n,
                                    "127.0.0.1:" + n + ".1", "tcp/127.0.0.1:" + n})
        EXPECT_TRUE(displayServerAbsent(name.c_str())) << name;

    struct
    {
        const char* what;
        bool abstract;
        bool tcp;
        const char* names[3];
    } const stopped[] = {
        {"on its abstract socket", true, false, {":", "unix:", "unix/:"}},
        {"on its socket file", false, false, {":", "unix:", "unix/:"}},
        {"on its TCP port", false, true, {":", "localhost:", "127.0.0.1:"}},
    };
    for (const auto& row : stopped)
    {
        SCOPED_TRACE(row.what);
        const StoppedServer server =
            row.tcp ? StoppedServer(number) : StoppedServer(number, row.abstract, true);
        ASSERT_TRUE(server.bound());
        for (const char* prefix : row.names)
            EXPECT_FALSE(displayServerAbsent((prefix + n).c_str())) << prefix << n;
    }
}

// A socket file whose server is gone refuses the attempt: the display is absent.
TEST(DisplayServerAbsent, ASocketFileLeftByAServerThatIsGoneIsAbsent)
{
    const int number = unserved_number();
    const StoppedServer stale(number, false, false);
    ASSERT_TRUE(stale.bound());
    ASSERT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)));
    EXPECT_TRUE(displayServerAbsent((":" + std::to_string(number)).c_str()));
}

// Names this check cannot settle without a wait of unknown length (a host name to look up) or without Xlib's
// own rules are left to the window system's start: never called absent.
TEST(DisplayServerAbsent, NamesOfOtherFormsAreNeverCalledAbsent)
{
    const std::string n = std::to_string(unserved_number());
    for (const std::string& name :
         {std::string(), std::string("0"), std::string(":"), std::string(":x"), "host.invalid:" + n,
          "decnet::" + n, "/tmp/launch-x/org.xquartz:" + n, "local/:" + n, ":" + n + "0000000"})
        EXPECT_FALSE(displayServerAbsent(name.c_str())) << name;
    EXPECT_FALSE(displayServerAbsent(nullptr));
}
// A server on an abstract local socket of the test's own, as the exit's check meets it: one that answers a
// connection's opening, one stopped (the system queues the connection, nobody reads), or one gone once the
// connection it would check was made.
enum class Answering
{
    answers,
    stopped,
    gone,
};

class CheckedServer
{
public:
    explicit CheckedServer(Answering answering) : listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "tw3-checked-server-" + std::to_string(getpid());
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const bool listening = bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                               listen(listener_, 16) == 0;
        connection_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected_ =
            listening && connect(connection_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        if (answering == Answering::answers)
            // The connection above, then the check's: the check's opening is read and answered with a status.
            answerer_ = std::thread(
                [this]
                {
                    const int first = accept(listener_, nullptr, nullptr);
                    const int checked = accept(listener_, nullptr, nullptr);
                    char opening[12];
                    if (checked >= 0 && recv(checked, opening, sizeof opening, MSG_WAITALL) == sizeof opening)
                        (void)!send(checked, "\1", 1, MSG_NOSIGNAL);
                    for (const int fd : {first, checked})
                        if (fd >= 0)
                            close(fd);
                });
        if (answering == Answering::gone)
        {
            close(listener_);
            listener_ = -1;
        }
    }
    ~CheckedServer()
    {
        if (answerer_.joinable())
            answerer_.join();
        for (const int fd : {connection_, listener_})
            if (fd >= 0)
                close(fd);
    }
    CheckedServer(const CheckedServer&) = delete;
    CheckedServer& operator=(const CheckedServer&) = delete;

    bool connected() const { return connected_; }
    int connection() const { return connection_; }

private:
    int listener_;
    int connection_ = -1;
    bool connected_ = false;
    std::thread answerer_;
};

// The exit's check of a connection's server answers only for a server that answers, and never takes much
// longer than its bound.
TEST(DisplayServerAnswers, OnlyAServerThatAnswersWithinTheBoundAnswers)
{
    constexpr std::chrono::milliseconds bound{150};
    const struct
    {
        const char* what;
        Answering answering;
    } rows[] = {
        {"a server that answers", Answering::answers},
        {"a stopped server", Answering::stopped},
        {"a server gone since the connection was made", Answering::gone},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const CheckedServer server(row.answering);
        ASSERT_TRUE(server.connected());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(displayServerAnswers(server.connection(), bound), row.answering == Answering::answers);
        // A bound the machine may overrun while it runs other tests, never by seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound + std::chrono::seconds(5));
    }
    // Not a connection at all.
    EXPECT_FALSE(displayServerAnswers(-1, bound));
}
} // namespace
