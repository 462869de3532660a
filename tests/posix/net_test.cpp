// Loopback connections against listeners of the test's own: refusal, deadlines,
// the size limit and a peer that closes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "posix/net.h"

using namespace ovrin::posix;
using namespace std::chrono_literals;

namespace {

// A listener on 127.0.0.1 that accepts one connection and hands it to `serve`.
class Listener {
public:
    explicit Listener(std::function<void(int)> serve) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, serve = std::move(serve)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            serve(client);
            ::close(client);
        });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The listeners write to clients that may have stopped reading.
const bool kIgnoreSigpipe = (std::signal(SIGPIPE, SIG_IGN), true);

void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), 0); }

TEST(LoopbackConnection, ReadsUntilThePeerCloses) {
    Listener peer([](int fd) {
        char request[64];
        (void)::recv(fd, request, sizeof request, 0);
        send_text(fd, "hello ");
        send_text(fd, "world");
    });
    auto conn = LoopbackConnection::open(peer.port(), Clock::now() + 2s);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->send_all("ask", Clock::now() + 2s).has_value());
    std::string got;
    ASSERT_TRUE(conn->read_to_end(got, 1024, Clock::now() + 2s).has_value());
    EXPECT_EQ(got, "hello world");
}

TEST(LoopbackConnection, TheDeadlineKeepsWhatArrivedAndTheLimitStopsTheRead) {
    std::atomic<bool> done{false};
    Listener slow([&](int fd) {
        send_text(fd, "partial");
        while (!done) std::this_thread::sleep_for(10ms);  // never closes on its own
    });
    auto conn = LoopbackConnection::open(slow.port(), Clock::now() + 2s);
    ASSERT_TRUE(conn.has_value());
    std::string got;
    auto read = conn->read_to_end(got, 1024, Clock::now() + 300ms);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, NetError::TimedOut);
    EXPECT_EQ(got, "partial");
    done = true;

    Listener big([](int fd) { send_text(fd, std::string(5000, 'x')); });
    auto conn2 = LoopbackConnection::open(big.port(), Clock::now() + 2s);
    ASSERT_TRUE(conn2.has_value());
    std::string some;
    auto read2 = conn2->read_to_end(some, 1000, Clock::now() + 2s);
    ASSERT_FALSE(read2.has_value());
    EXPECT_EQ(read2.error().kind, NetError::TooLarge);
    EXPECT_LE(some.size(), 1000u);
}

// A peer that answers and keeps the connection open: the read ends as soon as the
// caller says the answer is whole, long before the deadline.
TEST(LoopbackConnection, AWholeAnswerEndsTheReadWithoutTheClose) {
    std::atomic<bool> done{false};
    Listener open_peer([&](int fd) {
        send_text(fd, "hel");
        std::this_thread::sleep_for(20ms);
        send_text(fd, "lo.");
        while (!done) std::this_thread::sleep_for(10ms);
    });
    auto conn = LoopbackConnection::open(open_peer.port(), Clock::now() + 2s);
    ASSERT_TRUE(conn.has_value());
    std::string got;
    const auto start = Clock::now();
    auto read = conn->read_to_end(got, 1024, Clock::now() + 30s,
                                  [](std::string_view so_far) { return so_far.ends_with('.'); });
    EXPECT_TRUE(read.has_value());
    EXPECT_EQ(got, "hello.");
    EXPECT_LT(Clock::now() - start, 20s);
    done = true;
}

TEST(LoopbackConnection, AClosedPortIsRefusedWithTheOsError) {
    auto port = free_loopback_port();
    ASSERT_TRUE(port.has_value());
    auto conn = LoopbackConnection::open(*port, Clock::now() + 2s);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().kind, NetError::Os);
    EXPECT_EQ(conn.error().code, ECONNREFUSED);
    EXPECT_FALSE(is_port_open(*port, 200ms));
    EXPECT_EQ(os_error_text(ECONNREFUSED), "Connection refused (os error " + std::to_string(ECONNREFUSED) + ")");
}

}  // namespace
