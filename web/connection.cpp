#include "web/connection.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "posix/descriptor.h"
#include "posix/json_file.h"
#include "posix/net.h"
#include "posix/state.h"

namespace ovrin::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The hand-written HTTP/1.1 GET: the body text, or the error.
Result<std::string> http_get_body(std::uint16_t port, std::string_view path, const std::string& request_text) {
    auto cannot_connect = [&](const posix::NetError& e) {
        if (e.kind == posix::NetError::TimedOut)
            return Error::platform(fmt::format("CDP connection timed out on port {}", port));
        return Error::platform(fmt::format("cannot connect to CDP port {}: {}", port, posix::os_error_text(e.code)));
    };
    auto sock = posix::LoopbackConnection::open(port, Clock::now() + kHttpConnectTimeout);
    if (!sock) return fail(cannot_connect(sock.error()));

    // Write the whole request (bounded by the same 2 seconds as a read, so a stuck peer
    // cannot hold us).
    std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", path, port);
    if (auto sent = sock->send_all(request, Clock::now() + kHttpReadTimeout); !sent) {
        switch (sent.error().kind) {
            case posix::NetError::Closed:
                return fail(Error::platform("CDP HTTP write failed: failed to write whole buffer"));
            case posix::NetError::TimedOut: return fail(Error::platform("CDP HTTP write failed: timed out"));
            default:
                return fail(Error::platform(
                    fmt::format("CDP HTTP write failed: {}", posix::os_error_text(sent.error().code))));
        }
    }

    // Read until the answer is whole by its Content-Length or the peer closes, 2 seconds
    // for the whole read; a peer that sent an answer without a length but keeps the
    // connection open gets the answer used at the deadline.
    std::string bytes;
    if (auto read = sock->read_to_end(bytes, kMaxMessageBytes, Clock::now() + kHttpReadTimeout, http_response_complete);
        !read) {
        switch (read.error().kind) {
            case posix::NetError::TimedOut:
                if (bytes.empty())
                    return fail(Error::platform(fmt::format("CDP HTTP read timed out on {}", request_text)));
                spdlog::debug("CDP HTTP read timed out, using {} bytes", bytes.size());
                break;
            case posix::NetError::TooLarge:
                return fail(Error::platform(fmt::format("CDP HTTP read failed: response larger than {} MiB",
                                                        kMaxMessageBytes / (1024 * 1024))));
            default:
                return fail(Error::platform(
                    fmt::format("CDP HTTP read failed: {}", posix::os_error_text(read.error().code))));
        }
    }
    auto body = http_response_body(bytes);
    if (!body) return fail(Error::platform(fmt::format("invalid HTTP response from {}", request_text)));
    return std::move(*body);
}

// The URL as the WebSocket client will use it: well formed, nothing but printable ASCII,
// and on this machine.
Result<WsUrl> usable_ws_url(std::string_view url) {
    auto parsed = parse_ws_url(url);
    if (!parsed) return fail(Error::platform(fmt::format("CDP WebSocket connection failed: {}", parsed.error())));
    if (!is_loopback_host(parsed->host))
        return fail(Error::platform(
            fmt::format("CDP WebSocket connection failed: host {} is not a loopback address", parsed->host)));
    return std::move(*parsed);
}

std::string cache_name(std::uint16_t port) { return fmt::format("cdp-{}.json", port); }

std::uint64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The WebSocket session.

struct CdpConnection::Impl {
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    std::uint16_t port = 0;
    std::atomic<std::uint64_t> next_id{1};
    std::mutex mutex;  // one exchange at a time
    std::chrono::milliseconds response_timeout = kResponseTimeout;

    // One read of a whole message may outlive the exchange that started it (when that
    // exchange timed out): the next exchange picks up its result rather than cancelling
    // it, so the stream stays usable and a late answer is matched away by its id.
    beast::flat_buffer buffer;
    bool read_pending = false;
    bool read_done = false;
    beast::error_code read_ec;
    bool broken = false;  // a write that never finished: the stream cannot be reused
    bool closed = false;  // a read failed (the peer closed, the socket broke): no more answers come

    std::string endpoint;  // the WebSocket URL, for messages about what it answered

    mutable std::mutex world_mutex;  // held only for one lookup or replacement
    std::optional<std::int64_t> world;

    Impl(std::uint16_t p, std::string url) : port(p), endpoint(std::move(url)) {}

    void start_read() {
        read_pending = true;
        read_done = false;
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            read_pending = false;
            read_done = true;
            read_ec = ec;
        });
    }

    // Runs handlers until `done()` or the deadline; false on the deadline.
    template <class Done>
    bool run_until(Done done, Clock::time_point deadline) {
        while (!done()) {
            if (ioc.stopped()) ioc.restart();
            if (Clock::now() >= deadline) return false;
            ioc.run_one_until(deadline);
        }
        return true;
    }

    // Sends one text message. The write is bounded by the response wait: a peer that
    // never reads leaves the stream unusable rather than blocking forever.
    Result<void> write(const std::string& text) {
        if (broken) return fail(Error::platform("CDP send error: the connection is broken by an unfinished write"));
        ws.text(true);
        bool written = false;
        beast::error_code write_ec;
        ws.async_write(net::buffer(text), [&](beast::error_code e, std::size_t) {
            write_ec = e;
            written = true;
        });
        if (!run_until([&] { return written; }, Clock::now() + response_timeout)) {
            broken = true;
            beast::error_code ec;
            ws.next_layer().socket().close(ec);
            run_until([&] { return written && !read_pending; }, Clock::now() + std::chrono::seconds(1));
            return fail(Error::platform("CDP send error: timed out"));
        }
        if (write_ec) {
            closed = true;
            return fail(Error::platform(fmt::format("CDP send error: {}", write_ec.message())));
        }
        return {};
    }

    // The next answer or event, parsed; `method` names the wait in the timeout message.
    Result<CdpResponse> read(Clock::time_point deadline, std::string_view method) {
        if (!read_pending && !read_done) start_read();
        if (!run_until([&] { return read_done; }, deadline))
            return fail(Error::platform(fmt::format("CDP response timed out for {}", method)));
        read_done = false;
        if (read_ec) {
            auto ec = read_ec;
            closed = true;
            buffer.consume(buffer.size());
            if (ec == websocket::error::closed || ec == net::error::eof)
                return fail(Error::platform("CDP connection closed"));
            return fail(Error::platform(fmt::format("CDP read error: {} (from {})", ec.message(), endpoint)));
        }
        bool binary = ws.got_binary();
        std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (binary) message = utf8_replace_invalid(message);
        if (Clock::now() >= deadline)
            return fail(Error::platform(fmt::format("CDP response timed out for {}", method)));
        auto response = parse_record<CdpResponse>(message);
        if (!response)
            return fail(Error::platform(fmt::format("CDP parse error: {} (from {})", response.error(), endpoint)));
        return std::move(*response);
    }
};

namespace {

Result<json> answer_of(CdpResponse&& response) {
    if (response.error)
        return fail(Error::platform(fmt::format("CDP error: {} ({})", response.error->message, response.error->code)));
    return response.result ? std::move(*response.result) : json(nullptr);
}

}  // namespace

CdpConnection::CdpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CdpConnection::~CdpConnection() {
    if (!impl_) return;
    // Drop the socket without a closing handshake; outstanding handlers are discarded.
    beast::error_code ec;
    impl_->ws.next_layer().socket().close(ec);
}

std::uint16_t CdpConnection::port() const { return impl_->port; }

bool CdpConnection::is_open() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return !impl_->broken && !impl_->closed;
}

void CdpConnection::set_response_timeout(std::chrono::milliseconds timeout) { impl_->response_timeout = timeout; }

template <class T>
Result<T> CdpConnection::http_get_json(std::uint16_t port, std::string_view path) {
    std::string request_text = fmt::format("http://127.0.0.1:{}{}", port, path);
    std::string body = TRY(http_get_body(port, path, request_text));
    auto record = parse_record<T>(body);
    if (!record) return fail(Error::platform(fmt::format("invalid JSON from {}: {}", request_text, record.error())));
    return std::move(*record);
}

template Result<json> CdpConnection::http_get_json<json>(std::uint16_t, std::string_view);
template Result<std::vector<TargetInfo>> CdpConnection::http_get_json<std::vector<TargetInfo>>(std::uint16_t,
                                                                                               std::string_view);
template Result<VersionInfo> CdpConnection::http_get_json<VersionInfo>(std::uint16_t, std::string_view);

Result<std::string> CdpConnection::discover_ws_url(std::uint16_t port) {
    auto targets = http_get_json<std::vector<TargetInfo>>(port, "/json");
    if (targets && !targets->empty()) {
        const TargetInfo* picked = &targets->front();
        for (const auto& t : *targets) {
            if (t.type == "page") {
                picked = &t;
                break;
            }
        }
        if (picked->web_socket_debugger_url) return *picked->web_socket_debugger_url;
    }
    VersionInfo version = TRY(http_get_json<VersionInfo>(port, "/json/version"));
    if (version.web_socket_debugger_url) return *version.web_socket_debugger_url;
    return fail(Error::platform(fmt::format("CDP on port {} did not provide a WebSocket URL", port)));
}

Result<std::shared_ptr<CdpConnection>> CdpConnection::connect_ws(const std::string& url, std::uint16_t port,
                                                                 std::chrono::milliseconds timeout) {
    // Checked before it is logged: a URL from a peer or a cache file could otherwise put
    // line breaks into the log.
    const WsUrl parsed_url = TRY(usable_ws_url(url));
    const WsUrl* parsed = &parsed_url;
    spdlog::debug("connecting to CDP at {}", url);

    // The endpoints come from the host text itself, never from a resolver: "localhost"
    // means 127.0.0.1 and then ::1.
    std::vector<tcp::endpoint> endpoints;
    beast::error_code ec;
    if (to_lower(parsed->host) == "localhost") {
        endpoints.emplace_back(net::ip::address_v4::loopback(), parsed->port);
        endpoints.emplace_back(net::ip::address_v6::loopback(), parsed->port);
    } else {
        auto address = net::ip::make_address(parsed->host, ec);
        if (ec) return fail(Error::platform(fmt::format("CDP WebSocket connection failed: {}", ec.message())));
        endpoints.emplace_back(address, parsed->port);
    }

    auto impl = std::make_unique<Impl>(port, url);
    impl->ws.read_message_max(kMaxMessageBytes);
    impl->ws.auto_fragment(false);
    auto deadline = Clock::now() + timeout;
    auto& stream = impl->ws.next_layer();
    stream.expires_at(deadline);

    bool done = false;
    beast::error_code result;
    stream.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
        result = e;
        done = true;
    });
    impl->run_until([&] { return done; }, deadline + std::chrono::milliseconds(500));
    // Asio opens its sockets without close-on-exec (one per endpoint tried). Nothing is
    // started while this thread connects, so marking the socket that connected is enough.
    if (done && !result && !posix::set_close_on_exec(stream.socket().native_handle())) {
        stream.socket().close(ec);
        return fail(Error::platform("CDP WebSocket connection failed: cannot mark the socket close-on-exec"));
    }
    // Requests go out as soon as they are written. A script larger than one segment
    // otherwise leaves its last piece waiting for the peer's delayed acknowledgement,
    // some 40 ms on every call that sends one.
    if (done && !result) stream.socket().set_option(tcp::no_delay(true), ec);
    if (done && !result) {
        std::string host_header = parsed->host.find(':') != std::string::npos
                                      ? fmt::format("[{}]:{}", parsed->host, parsed->port)
                                      : fmt::format("{}:{}", parsed->host, parsed->port);
        done = false;
        impl->ws.async_handshake(host_header, parsed->target, [&](beast::error_code e) {
            result = e;
            done = true;
        });
        impl->run_until([&] { return done; }, deadline + std::chrono::milliseconds(500));
    }
    if (!done || result == beast::error::timeout) {
        stream.socket().close(ec);
        return fail(Error::platform(fmt::format("CDP WebSocket connection timed out (port {})", port)));
    }
    if (result) return fail(Error::platform(fmt::format("CDP WebSocket connection failed: {}", result.message())));
    stream.expires_never();
    return std::shared_ptr<CdpConnection>(new CdpConnection(std::move(impl)));
}

Result<std::shared_ptr<CdpConnection>> CdpConnection::connect(std::uint16_t port) {
    if (auto cached = load_cached_ws_url(port)) {
        auto conn = connect_ws(*cached, port);
        if (conn) return conn;
    }
    std::string url = TRY(discover_ws_url(port));
    TRY(usable_ws_url(url));  // never cached unless it could be used
    save_ws_url_cache(port, url);
    return connect_ws(url, port);
}

Result<json> CdpConnection::send(std::string_view method, std::optional<json> params) {
    Impl& s = *impl_;
    std::uint64_t id = s.next_id.fetch_add(1);
    auto text = serialize_request(CdpRequest{id, std::string(method), std::move(params)});
    if (!text) return fail(Error::platform(fmt::format("CDP serialize error: {}", text.error())));

    std::lock_guard<std::mutex> lock(s.mutex);
    TRY(s.write(*text));
    // The deadline is fixed after the send.
    const auto deadline = Clock::now() + s.response_timeout;
    for (;;) {
        CdpResponse response = TRY(s.read(deadline, method));
        if (!response.id || *response.id != id) continue;  // an event or a late answer
        return answer_of(std::move(response));
    }
}

Result<void> CdpConnection::post(std::string_view method, std::optional<json> params) {
    Impl& s = *impl_;
    const std::uint64_t id = s.next_id.fetch_add(1);
    auto text = serialize_request(CdpRequest{id, std::string(method), std::move(params)});
    if (!text) return fail(Error::platform(fmt::format("CDP serialize error: {}", text.error())));
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.write(*text);
}

Result<std::vector<Result<json>>> CdpConnection::send_batch(const std::vector<Call>& calls) {
    Impl& s = *impl_;
    std::vector<std::string> texts;
    std::vector<std::uint64_t> ids;
    texts.reserve(calls.size());
    ids.reserve(calls.size());
    for (const auto& call : calls) {
        const std::uint64_t id = s.next_id.fetch_add(1);
        auto text = serialize_request(CdpRequest{id, call.method, call.params});
        if (!text) return fail(Error::platform(fmt::format("CDP serialize error: {}", text.error())));
        texts.push_back(std::move(*text));
        ids.push_back(id);
    }
    std::vector<Result<json>> answers(calls.size(), Result<json>(json(nullptr)));
    std::vector<bool> answered(calls.size(), false);
    if (calls.empty()) return answers;

    // A window of requests in flight: enough to hide the round trips, few enough that
    // neither side's buffers fill while the other is not reading.
    constexpr std::size_t kInFlight = 128;
    const std::uint64_t first_id = ids.front();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::size_t sent = 0, received = 0;
    const auto last = Clock::now() + 3 * s.response_timeout;
    auto next_deadline = [&] { return std::min(Clock::now() + s.response_timeout, last); };
    auto deadline = next_deadline();
    while (received < calls.size()) {
        while (sent < calls.size() && sent - received < kInFlight) {
            TRY(s.write(texts[sent]));
            ++sent;
            deadline = next_deadline();
        }
        CdpResponse response = TRY(s.read(deadline, calls[received].method));
        // Ids were taken in one run, but another thread's request may have taken a number
        // in between: match by the recorded id, not by arithmetic alone.
        if (!response.id || *response.id < first_id) continue;
        std::size_t at = static_cast<std::size_t>(*response.id - first_id);
        if (at >= ids.size() || ids[at] != *response.id) {
            auto it = std::find(ids.begin(), ids.end(), *response.id);
            if (it == ids.end()) continue;
            at = static_cast<std::size_t>(it - ids.begin());
        }
        if (answered[at]) continue;
        answered[at] = true;
        answers[at] = answer_of(std::move(response));
        ++received;
        deadline = next_deadline();
    }
    return answers;
}

Result<json> CdpConnection::script_outcome(const json& answer) {
    if (answer.is_object() && answer.contains("exceptionDetails")) {
        const json::json_pointer path("/exceptionDetails/exception/description");
        std::string text = "unknown JS error";
        if (answer.contains(path) && answer.at(path).is_string()) text = answer.at(path).get<std::string>();
        return fail(Error::platform(fmt::format("JS error: {}", text)));
    }
    if (answer.is_object() && answer.contains("result")) return answer.at("result");
    return json(nullptr);
}

Result<json> CdpConnection::evaluate(std::string_view expression) {
    json params = json::object();
    params["awaitPromise"] = true;
    params["expression"] = std::string(expression);
    params["returnByValue"] = true;
    const json answer = TRY(send("Runtime.evaluate", std::move(params)));
    json remote = TRY(script_outcome(answer));
    if (remote.is_object() && remote.contains("value")) return remote.at("value");
    return json(nullptr);
}

Result<json> CdpConnection::evaluate_remote(std::string_view expression, std::string_view group) {
    json params = json::object();
    params["expression"] = std::string(expression);
    params["objectGroup"] = std::string(group);
    params["returnByValue"] = false;
    const json answer = TRY(send("Runtime.evaluate", std::move(params)));
    return script_outcome(answer);
}

CdpConnection::Call CdpConnection::function_call(std::string_view object_id, std::string_view function,
                                                 const json& arguments) {
    json args = json::array();
    for (const auto& value : arguments) args.push_back(json{{"value", value}});
    json params = json::object();
    params["arguments"] = std::move(args);
    params["awaitPromise"] = true;
    params["functionDeclaration"] = std::string(function);
    params["objectId"] = std::string(object_id);
    params["returnByValue"] = true;
    return Call{"Runtime.callFunctionOn", std::move(params)};
}

Result<json> CdpConnection::script_value(const json& answer) {
    json remote = TRY(script_outcome(answer));
    if (remote.is_object() && remote.contains("value")) return remote.at("value");
    return json(nullptr);
}

Result<json> CdpConnection::call_function(std::string_view object_id, std::string_view function,
                                          const json& arguments) {
    Call call = function_call(object_id, function, arguments);
    const json answer = TRY(send(call.method, std::move(call.params)));
    return script_value(answer);
}

void CdpConnection::keep_world(std::optional<std::int64_t> context) {
    std::lock_guard<std::mutex> lock(impl_->world_mutex);
    impl_->world = context;
}

std::optional<std::int64_t> CdpConnection::world() const {
    std::lock_guard<std::mutex> lock(impl_->world_mutex);
    return impl_->world;
}

// ---------------------------------------------------------------------------------------
// The per-port WebSocket URL cache.

std::optional<std::filesystem::path> cache_path(std::uint16_t port) {
    auto path = posix::state_file(cache_name(port));
    if (!path) return std::nullopt;
    return *path;
}

void save_ws_url_cache(std::uint16_t port, std::string_view url) {
    auto dir = posix::state_directory();
    if (!dir) return;  // a cache: losing it costs one discovery
    json j = json::object();
    j["ts"] = unix_now();
    j["url"] = std::string(url);
    (void)posix::write_json_file(*dir / cache_name(port), j);
}

std::optional<std::string> load_cached_ws_url(std::uint16_t port) {
    auto path = cache_path(port);
    if (!path) return std::nullopt;
    auto read = posix::read_json_file(*path);
    if (!read || !read->is_object()) return std::nullopt;
    const json& j = *read;
    auto ts = j.find("ts");
    if (ts == j.end() || !ts->is_number_unsigned()) return std::nullopt;
    std::uint64_t age = unix_now() - ts->get<std::uint64_t>();  // wraps for a future ts
    if (age <= kWsUrlCacheSeconds) {
        auto url = j.find("url");
        if (url != j.end() && url->is_string()) return url->get<std::string>();
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return std::nullopt;
}

}  // namespace ovrin::web
