#include "cli/mcp/http.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cli/mcp/http_access.h"
#include "cli/mcp/http_sessions.h"
#include "cli/mcp/jsonrpc.h"

namespace ovrin::cli::mcp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kEndpoint = "/mcp";
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// A connection that sends nothing for this long is closed: a host keeps no connection
// idle longer, and a peer that stalls mid-request holds no thread for ever.
constexpr std::chrono::seconds kReadTimeout{120};
constexpr std::chrono::seconds kWriteTimeout{30};

using Request = http::request<http::string_body>;

// What a request's handling decided to send.
struct Reply {
    http::status status = http::status::ok;
    std::optional<json> body;  // JSON; none: no body
    std::string session_id;    // set on the answer to initialize
    std::shared_ptr<Waiter> stream;  // answer as a server-sent event stream once it comes
    bool close = false;
    bool unauthorized = false;
    bool allow_header = false;
};

Reply status_only(http::status status) {
    Reply r;
    r.status = status;
    return r;
}

Reply error_reply(http::status status, const json& id, int code, std::string_view message) {
    Reply r;
    r.status = status;
    r.body = error_response(id, code, message);
    return r;
}

class Server {
public:
    Server(const HttpOptions& options, const Compose& compose, const ServerOptions& server)
        : options_(options), compose_(compose), server_(server) {
        loopback_ = net::ip::make_address(options.address).is_loopback();
    }

    void run(tcp::acceptor& acceptor) {
        std::thread([this] { reap(); }).detach();
        for (;;) {
            auto ioc = std::make_shared<net::io_context>(1);
            beast::error_code ec;
            tcp::socket socket = acceptor.accept(*ioc, ec);
            if (ec) {
                spdlog::debug("mcp http: accept failed: {}", ec.message());
                continue;
            }
            if (connections_.fetch_add(1) >= options_.max_connections) {
                --connections_;
                socket.close(ec);
                continue;
            }
            std::thread([this, ioc, s = std::move(socket)]() mutable {
                try {
                    connection(*ioc, std::move(s));
                } catch (const std::exception& e) {
                    spdlog::warn("mcp http: a connection ended with an error: {}", e.what());
                }
                --connections_;
            }).detach();
        }
    }

private:
    // Runs one asynchronous operation on the connection's own context until it ends or
    // its deadline passes; the error it ended with.
    template <class Start>
    static beast::error_code run_for(net::io_context& ioc, beast::tcp_stream& stream, std::chrono::seconds limit,
                                     Start start) {
        beast::error_code result;
        stream.expires_after(limit);
        start([&](beast::error_code ec, std::size_t) { result = ec; });
        ioc.restart();
        ioc.run();
        return result;
    }

    void connection(net::io_context& ioc, tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kMaxHeaderBytes);
            parser.body_limit(options_.max_body);
            beast::error_code ec =
                run_for(ioc, stream, kReadTimeout, [&](auto done) { http::async_read(stream, buffer, parser, done); });
            if (ec == http::error::body_limit) {
                write(ioc, stream, 11, false,
                      error_reply(http::status::payload_too_large, nullptr, kInvalidRequest,
                                  fmt::format("Invalid Request: body longer than {} bytes", options_.max_body)),
                      true);
                drain(ioc, stream);
                return;
            }
            if (ec == http::error::header_limit) {
                write(ioc, stream, 11, false,
                      error_reply(http::status::request_header_fields_too_large, nullptr, kInvalidRequest,
                                  "Invalid Request: headers too large"),
                      true);
                return;
            }
            if (ec) return;  // closed, timed out, or not HTTP at all
            Request request = parser.release();
            Reply reply = handle(request);
            if (!write(ioc, stream, request.version(), request.keep_alive(), std::move(reply), false)) return;
        }
    }

    // After refusing a body, the client may still be sending it: closing at once would
    // reset the connection and lose the answer, so the rest is read and dropped for a
    // moment (bounded in time and bytes) before the connection closes.
    static void drain(net::io_context& ioc, beast::tcp_stream& stream) {
        std::vector<char> scratch(64 * 1024);
        std::size_t total = 0;
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (total < (std::size_t{64} << 20) && Clock::now() < until) {
            std::size_t got = 0;
            beast::error_code ec;
            stream.expires_after(std::chrono::seconds(1));
            stream.async_read_some(net::buffer(scratch), [&](beast::error_code e, std::size_t n) {
                ec = e;
                got = n;
            });
            ioc.restart();
            ioc.run();
            if (ec) return;
            total += got;
        }
    }

    // Sends the reply; false when the connection is to be closed.
    bool write(net::io_context& ioc, beast::tcp_stream& stream, unsigned version, bool keep_alive, Reply reply,
               bool closing) {
        const bool keep = keep_alive && !closing && !reply.close;
        if (reply.stream) {
            http::response<http::empty_body> head{reply.status, version};
            head.set(http::field::content_type, "text/event-stream");
            head.set(http::field::cache_control, "no-cache");
            head.keep_alive(keep);
            head.chunked(true);
            http::response_serializer<http::empty_body> serializer{head};
            if (run_for(ioc, stream, kWriteTimeout,
                        [&](auto done) { http::async_write_header(stream, serializer, done); }))
                return false;
            std::optional<json> answer = reply.stream->wait();
            if (answer) {
                const std::string event = "event: message\ndata: " + encode(*answer) + "\n\n";
                if (run_for(ioc, stream, kWriteTimeout, [&](auto done) {
                        net::async_write(stream, http::make_chunk(net::buffer(event)), done);
                    }))
                    return false;
            }
            if (run_for(ioc, stream, kWriteTimeout,
                        [&](auto done) { net::async_write(stream, http::make_chunk_last(), done); }))
                return false;
            return keep;
        }
        http::response<http::string_body> res{reply.status, version};
        if (reply.body) {
            res.set(http::field::content_type, "application/json");
            res.body() = encode(*reply.body);
        }
        if (!reply.session_id.empty()) res.set("Mcp-Session-Id", reply.session_id);
        if (reply.unauthorized) res.set(http::field::www_authenticate, "Bearer");
        if (reply.allow_header) res.set(http::field::allow, "POST, DELETE");
        res.keep_alive(keep);
        res.prepare_payload();
        if (run_for(ioc, stream, kWriteTimeout, [&](auto done) { http::async_write(stream, res, done); }))
            return false;
        return keep;
    }

    Reply handle(const Request& request) {
        std::string_view target(request.target().data(), request.target().size());
        target = target.substr(0, target.find('?'));
        if (target != kEndpoint)
            return error_reply(http::status::not_found, nullptr, kInvalidRequest, "Not Found: the endpoint is /mcp");
        if (loopback_) {
            auto host = request.find(http::field::host);
            if (host == request.end() || !loopback_host(host_part(std::string_view(host->value().data(), host->value().size()))))
                return error_reply(http::status::forbidden, nullptr, kInvalidRequest,
                                   "Forbidden: the Host header must name this machine's loopback address");
        }
        if (auto origin = request.find(http::field::origin); origin != request.end()) {
            if (!allowed_origin(std::string_view(origin->value().data(), origin->value().size()), options_.allow_origins))
                return error_reply(http::status::forbidden, nullptr, kInvalidRequest,
                                   "Forbidden: requests from this Origin are not accepted");
        }
        auto auth = request.find(http::field::authorization);
        std::string_view given =
            auth == request.end() ? std::string_view() : std::string_view(auth->value().data(), auth->value().size());
        if (!given.starts_with("Bearer ") || !equal_in_constant_time(given.substr(7), options_.token)) {
            Reply r = error_reply(http::status::unauthorized, nullptr, kInvalidRequest,
                                  "Unauthorized: a valid bearer token is required");
            r.unauthorized = true;
            return r;
        }
        if (auto version = request.find("MCP-Protocol-Version"); version != request.end()) {
            std::string_view v(version->value().data(), version->value().size());
            if (std::ranges::find(kProtocolVersions, v) == std::end(kProtocolVersions))
                return error_reply(http::status::bad_request, nullptr, kInvalidRequest,
                                   fmt::format("Bad Request: unsupported protocol version {}", json(std::string(v)).dump()));
        }
        switch (request.method()) {
            case http::verb::post: return post(request);
            case http::verb::delete_: return end_session(request);
            default: {
                Reply r = error_reply(http::status::method_not_allowed, nullptr, kInvalidRequest,
                                      "Method Not Allowed: POST a message, or DELETE to end the session");
                r.allow_header = true;
                return r;
            }
        }
    }

    std::shared_ptr<HttpSession> find_session(const Request& request, Reply& error) {
        auto header = request.find("Mcp-Session-Id");
        if (header == request.end()) {
            error = error_reply(http::status::bad_request, nullptr, kInvalidRequest,
                                "Bad Request: no Mcp-Session-Id header; initialize first");
            return nullptr;
        }
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(std::string(header->value()));
        if (it == sessions_.end()) {
            error = error_reply(http::status::not_found, nullptr, kInvalidRequest,
                                "Not Found: no such session (ended or expired); initialize a new one");
            return nullptr;
        }
        return it->second;
    }

    Reply post(const Request& request) {
        Parsed parsed = parse_message(request.body());
        if (auto* error = std::get_if<json>(&parsed)) {
            Reply r;
            r.status = http::status::bad_request;
            r.body = *error;
            return r;
        }
        if (std::holds_alternative<Ignored>(parsed)) return status_only(http::status::accepted);
        const Message& m = std::get<Message>(parsed);

        std::shared_ptr<HttpSession> s;
        std::string created;
        if (m.method == "initialize") {
            if (m.notification())
                return error_reply(http::status::bad_request, nullptr, kInvalidRequest,
                                   "Invalid Request: initialize needs an id");
            s = new_session(created);
            if (!s)
                return error_reply(http::status::service_unavailable, m.id, kInvalidRequest,
                                   fmt::format("Service Unavailable: {} sessions are open already; end one (DELETE) "
                                               "or wait until one expires",
                                               options_.max_sessions));
        } else {
            Reply error;
            s = find_session(request, error);
            if (!s) return error;
        }
        ++s->busy;
        s->touch();
        struct Done {
            HttpSession& s;
            ~Done() {
                s.touch();
                --s.busy;
            }
        } done{*s};

        const Reply gone = error_reply(http::status::not_found, m.id, kInvalidRequest,
                                       "Not Found: the session has ended; initialize a new one");
        if (m.notification()) {
            if (!s->handle(m)) return gone;
            if (m.method == "notifications/cancelled" && m.params.is_object() && m.params.contains("requestId"))
                s->end_request(m.params["requestId"]);
            return status_only(http::status::accepted);
        }
        std::shared_ptr<Waiter> waiter = s->expect(m.id);
        if (!waiter)
            return error_reply(http::status::bad_request, m.id, kInvalidRequest,
                               "Invalid Request: a request with this id is still being answered");
        if (!s->handle(m)) {
            s->end_request(m.id);
            return gone;
        }
        Reply r;
        if (m.method == "tools/call") {
            // Answered when the worker gets to it, as a stream that stays open meanwhile.
            r.stream = waiter;
            return r;
        }
        std::optional<json> answer = waiter->wait();
        if (!answer) return status_only(http::status::accepted);
        r.body = std::move(*answer);
        r.session_id = created;
        return r;
    }

    std::shared_ptr<HttpSession> new_session(std::string& id) {
        std::lock_guard lock(sessions_mutex_);
        if (sessions_.size() >= options_.max_sessions) return nullptr;
        id = new_token();
        auto s = std::make_shared<HttpSession>();
        HttpSession* raw = s.get();
        s->session = std::make_unique<Session>([raw](const json& message) { raw->route(message); }, compose_, server_);
        sessions_.emplace(id, s);
        return s;
    }

    static void end(std::shared_ptr<HttpSession> s) {
        {
            std::lock_guard lock(s->handling);
            s->ended = true;
        }
        s->session->cancel_all();
        s->end_all();
        s->session->close();
    }

    Reply end_session(const Request& request) {
        Reply error;
        std::shared_ptr<HttpSession> s = find_session(request, error);
        if (!s) return error;
        {
            std::lock_guard lock(sessions_mutex_);
            sessions_.erase(std::string(request.find("Mcp-Session-Id")->value()));
        }
        end(std::move(s));
        return status_only(http::status::ok);
    }

    // Ends sessions left unused for longer than the idle limit.
    void reap() {
        for (;;) {
            std::this_thread::sleep_for(std::min<std::chrono::seconds>(options_.idle / 10 + std::chrono::seconds(1),
                                                                       std::chrono::seconds(30)));
            const auto now = Clock::now().time_since_epoch().count();
            const auto limit = std::chrono::duration_cast<Clock::duration>(options_.idle).count();
            std::vector<std::shared_ptr<HttpSession>> expired;
            {
                std::lock_guard lock(sessions_mutex_);
                std::erase_if(sessions_, [&](auto& item) {
                    if (item.second->busy > 0 || now - item.second->last_used < limit) return false;
                    expired.push_back(item.second);
                    return true;
                });
            }
            for (auto& s : expired) {
                spdlog::debug("mcp http: a session expired after {} s unused", options_.idle.count());
                end(std::move(s));
            }
        }
    }

    HttpOptions options_;
    Compose compose_;
    ServerOptions server_;
    bool loopback_ = true;
    std::atomic<std::size_t> connections_{0};
    std::mutex sessions_mutex_;
    std::map<std::string, std::shared_ptr<HttpSession>> sessions_;
};

}  // namespace

std::expected<std::pair<std::string, std::uint16_t>, std::string> parse_listen_address(std::string_view text) {
    std::string address = "127.0.0.1";
    std::string_view port = text;
    if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
        if (!host.empty()) address = std::string(host);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
        return std::unexpected(fmt::format("invalid --http {}: expected PORT or ADDRESS:PORT with a port from 0 to 65535",
                                           json(std::string(text)).dump()));
    beast::error_code bad;
    net::ip::make_address(address, bad);
    if (bad)
        return std::unexpected(fmt::format("invalid --http {}: {} is not an IP address",
                                           json(std::string(text)).dump(), json(address).dump()));
    return std::pair{address, static_cast<std::uint16_t>(value)};
}

std::string new_token() {
    std::random_device random;  // the system's entropy source
    std::string out;
    for (int i = 0; i < 8; ++i) out += fmt::format("{:08x}", random());
    return out;
}

int serve_http(const HttpOptions& options, const Compose& compose, const ServerOptions& server,
               const std::function<void(const std::string& address, std::uint16_t port)>& ready, std::string* error) {
    try {
        net::io_context ioc(1);
        tcp::endpoint at(net::ip::make_address(options.address), options.port);
        tcp::acceptor acceptor(ioc);
        acceptor.open(at.protocol());
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(at);
        acceptor.listen();
        ready(options.address, acceptor.local_endpoint().port());
        Server(options, compose, server).run(acceptor);
    } catch (const std::exception& e) {
        if (error) *error = fmt::format("cannot serve at {}:{}: {}", options.address, options.port, e.what());
        return 1;
    }
    return 0;
}

}  // namespace ovrin::cli::mcp
