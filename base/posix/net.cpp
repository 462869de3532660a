#include "posix/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ovrin::posix {

namespace {

// Milliseconds left until `deadline` for poll(): at least 0, at most a minute, so the
// conversion cannot overflow.
int millis_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

NetError os(int code) { return NetError{NetError::Os, code}; }

// Waits until `fd` is ready for `events`: 1 ready, 0 deadline passed, -1 error (errno).
int wait_for(int fd, short events, Clock::time_point deadline, short* revents = nullptr) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, millis_left(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (revents) *revents = p.revents;
        return n;
    }
}

// A TCP socket that closes on exec and, with `nonblocking`, never blocks. Set with
// fcntl rather than socket() flags, which macOS lacks. A peer that goes away must not
// kill the process with SIGPIPE: macOS says so per socket, Linux per send.
int tcp_socket(bool nonblocking) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    bool ok = ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
    if (nonblocking) ok = ok && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ok = ok && ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
#endif
    if (!ok) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::expected<LoopbackConnection, NetError> LoopbackConnection::open(std::uint16_t port, Clock::time_point deadline) {
    const int fd = tcp_socket(true);
    if (fd < 0) return std::unexpected(os(errno));
    LoopbackConnection conn(fd);
    const sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return conn;
    if (errno != EINPROGRESS) return std::unexpected(os(errno));
    const int ready = wait_for(fd, POLLOUT, deadline);
    if (ready < 0) return std::unexpected(os(errno));
    if (ready == 0) return std::unexpected(NetError{NetError::TimedOut, 0});
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return std::unexpected(os(err));
    return conn;
}

std::expected<void, NetError> LoopbackConnection::send_all(std::string_view bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, kSendFlags);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return std::unexpected(NetError{NetError::Closed, 0});
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os(errno));
        const int ready = wait_for(fd_, POLLOUT, deadline);
        if (ready < 0) return std::unexpected(os(errno));
        if (ready == 0) return std::unexpected(NetError{NetError::TimedOut, 0});
    }
    return {};
}

std::expected<void, NetError> LoopbackConnection::read_to_end(std::string& into, std::size_t limit,
                                                              Clock::time_point deadline,
                                                              const std::function<bool(std::string_view)>& complete) {
    char chunk[16384];
    for (;;) {
        if (complete && complete(into)) return {};
        const int ready = wait_for(fd_, POLLIN, deadline);
        if (ready < 0) return std::unexpected(os(errno));
        if (ready == 0) return std::unexpected(NetError{NetError::TimedOut, 0});
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got == 0) return {};
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::unexpected(os(errno));
        }
        if (into.size() + static_cast<std::size_t>(got) > limit) return std::unexpected(NetError{NetError::TooLarge, 0});
        into.append(chunk, static_cast<std::size_t>(got));
    }
}

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackConnection::~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool is_port_open(std::uint16_t port, std::chrono::milliseconds wait) {
    return LoopbackConnection::open(port, Clock::now() + wait).has_value();
}

std::optional<std::uint16_t> free_loopback_port() {
    const int fd = tcp_socket(false);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr = loopback(0);
    std::optional<std::uint16_t> port;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool is_loopback_address(std::string_view host) {
    const std::string h(host);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace ovrin::posix
