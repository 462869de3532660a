// Small misbehaving servers on 127.0.0.1 for the connection tests, each on a thread of
// the test process and bounded in time: destruction stops the accept loop, closes every
// socket and joins the thread.
//
//   RawServer: plain TCP; the handler gets each accepted socket (blocking, 5 s receive
//     timeout) and the stop flag.
//   WsServer: WebSocket (Beast); the handler gets each accepted stream after the opening
//     handshake and speaks whatever CDP it likes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace ovrin::test {

class RawServer {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& stop)>;

    explicit RawServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { loop(); });
    }

    ~RawServer() {
        stop_ = true;
        thread_.join();
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

    // Reads a request head (up to the blank line) from the socket; "" on failure.
    static std::string read_request(int fd) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        return head;
    }

    static void send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Sleeps until the stop flag or the time is up.
    static void hold(const std::atomic<bool>& stop, std::chrono::milliseconds most) {
        auto end = std::chrono::steady_clock::now() + most;
        while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    void loop() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            timeval tv{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            workers_.emplace_back([this, fd] {
                handler_(fd, stop_);
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

// An HTTP server answering every request with `respond(request head)`, then closing.
inline RawServer::Handler http_handler(std::function<std::string(const std::string&)> respond) {
    return [respond = std::move(respond)](int fd, const std::atomic<bool>&) {
        std::string head = RawServer::read_request(fd);
        RawServer::send_all(fd, respond(head));
    };
}

inline std::string http_response(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class WsServer {
public:
    using Stream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    using Handler = std::function<void(Stream& ws)>;

    // With `handshake` false the server accepts TCP connections and never answers.
    explicit WsServer(Handler handler, bool handshake = true)
        : handler_(std::move(handler)), handshake_(handshake) {
        raw_ = std::make_unique<RawServer>([this](int fd, const std::atomic<bool>& stop) { serve(fd, stop); });
    }

    std::uint16_t port() const { return raw_->port(); }
    std::string url(std::string_view target = "/devtools/page/TEST") const {
        return "ws://127.0.0.1:" + std::to_string(port()) + std::string(target);
    }

    // Every text message received, in order (all connections).
    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void record(std::string message) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(std::move(message));
    }

private:
    void serve(int fd, const std::atomic<bool>& stop) {
        if (!handshake_) {
            RawServer::hold(stop, std::chrono::seconds(30));
            return;
        }
        boost::asio::io_context ioc;
        boost::beast::error_code ec;
        boost::asio::ip::tcp::socket socket(ioc);
        socket.assign(boost::asio::ip::tcp::v4(), ::dup(fd), ec);
        if (ec) return;
        Stream ws(std::move(socket));
        ws.accept(ec);
        if (ec) return;
        handler_(ws);
    }

    Handler handler_;
    bool handshake_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::unique_ptr<RawServer> raw_;
};

}  // namespace ovrin::test
