// TCP to this machine only: the web bridge talks to debugging ports on the loopback
// interface and nowhere else. Every operation has a deadline, so a peer that stops
// answering cannot hold a command past its time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::posix {

using Clock = std::chrono::steady_clock;

// Why a socket operation stopped: an OS error (with its errno), the deadline, a peer
// that accepts no more bytes, or an answer larger than the caller's limit.
struct NetError {
    enum Kind { Os, TimedOut, Closed, TooLarge } kind = Os;
    int code = 0;  // errno, for Os
};

// "{description} (os error {code})".
std::string os_error_text(int code);

// One TCP connection to 127.0.0.1, closed when it goes away.
class LoopbackConnection {
public:
    [[nodiscard]] static std::expected<LoopbackConnection, NetError> open(std::uint16_t port,
                                                                          Clock::time_point deadline);

    // Sends every byte, or says why not.
    [[nodiscard]] std::expected<void, NetError> send_all(std::string_view bytes, Clock::time_point deadline);

    // Appends what arrives to `into` until the peer closes, or until `complete` says
    // what arrived is whole (for a peer that answers and keeps the connection open). At
    // the deadline it stops with TimedOut, keeping what arrived; past `limit` bytes in
    // all, with TooLarge.
    [[nodiscard]] std::expected<void, NetError> read_to_end(
        std::string& into, std::size_t limit, Clock::time_point deadline,
        const std::function<bool(std::string_view)>& complete = {});

    LoopbackConnection(LoopbackConnection&& other) noexcept;
    LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
    ~LoopbackConnection();

private:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// True when something accepts connections on 127.0.0.1:port within `wait`.
bool is_port_open(std::uint16_t port, std::chrono::milliseconds wait);

// A port of the system's ephemeral range that was free on 127.0.0.1 a moment ago.
std::optional<std::uint16_t> free_loopback_port();

// True for a numeric loopback address: 127.0.0.0/8 in dotted decimal, or ::1 in any
// spelling IPv6 allows. Names are the caller's business.
bool is_loopback_address(std::string_view host);

}  // namespace ovrin::posix
