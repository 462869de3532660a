// CDP connection: HTTP discovery of a page's
// WebSocket debugger URL on 127.0.0.1, the per-port URL cache file
// ~/.ovrin/cdp-{port}.json, and one WebSocket session with `send` and `evaluate`.
//
// The design is synchronous: every operation blocks the calling thread with real
// socket deadlines (2 s HTTP connect, 2 s whole HTTP read, 10 s WebSocket connect and
// handshake, 10 s per response). Exchanges on one connection are serialised by a
// std::mutex held from the send of a request until its answer is matched or the
// exchange fails. A connection is shared through std::shared_ptr and never closed
// explicitly; a failed exchange leaves it usable unless the session itself ended
// (is_open).
//
// Every failure is Error::platform with a message naming the step that failed. For
// safety, a WebSocket URL whose host is not a loopback address (127.0.0.0/8, ::1,
// localhost), or that holds a space, a control character or a byte outside ASCII, is
// refused ("CDP WebSocket connection failed: ..."); an HTTP response or WebSocket
// message larger than 64 MiB, or nested deeper than kMaxJsonDepth, is an error naming
// the endpoint, not an allocation or a crash. The socket is close-on-exec, so programs
// started later in the same command do not inherit it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "web/protocol.h"

namespace ovrin::web {

inline constexpr std::chrono::milliseconds kHttpConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kHttpReadTimeout{2000};
inline constexpr std::chrono::milliseconds kWsConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kResponseTimeout{10000};
inline constexpr std::size_t kMaxMessageBytes = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kWsUrlCacheSeconds = 300;

class CdpConnection {
public:
    // Cached URL first (if fresh and it connects), else discovery, cache write, connect.
    static Result<std::shared_ptr<CdpConnection>> connect(std::uint16_t port);

    // "/json" (first "page" target, else the first target), then "/json/version".
    static Result<std::string> discover_ws_url(std::uint16_t port);

    // One hand-written HTTP/1.1 GET on 127.0.0.1:port, the body read as T.
    // Instantiated for json, std::vector<TargetInfo> and VersionInfo.
    template <class T>
    static Result<T> http_get_json(std::uint16_t port, std::string_view path);

    // Opens the WebSocket session at `url` (loopback hosts only). The timeout covers
    // the TCP connect and the opening handshake; tests may shorten it.
    static Result<std::shared_ptr<CdpConnection>> connect_ws(
        const std::string& url, std::uint16_t port,
        std::chrono::milliseconds timeout = kWsConnectTimeout);

    // One request and its matching response: the `result` value (null when absent).
    Result<json> send(std::string_view method, std::optional<json> params = std::nullopt);

    // One request whose answer nobody waits for: written now, and its answer passed over
    // by whichever exchange reads next, as any answer to another id is. For requests
    // whose outcome changes nothing the caller does (releasing the page's objects), so
    // the caller does not wait a round trip, nor for the page's work after an action, to
    // learn it. Fails only when the write does.
    [[nodiscard]] Result<void> post(std::string_view method, std::optional<json> params = std::nullopt);

    // Several requests written at once and their answers matched by id, each its own
    // result or error (a "CDP error: ..." for that request alone). For reads that need one
    // request per element, which one after another would cost a round trip each. The
    // whole batch fails only when the connection does (send, read, parse, timeout: the
    // wait restarts whenever an answer arrives, and the whole batch may take at most
    // three response timeouts, so a peer that trickles answers cannot hold it).
    struct Call {
        std::string method;
        std::optional<json> params;
    };
    Result<std::vector<Result<json>>> send_batch(const std::vector<Call>& calls);

    // Runtime.evaluate with awaitPromise and returnByValue: the value (null when it has
    // none), or "JS error: {}" when the script threw.
    Result<json> evaluate(std::string_view expression);

    // Runtime.evaluate that keeps the value in the page: its remote object (with
    // "objectId" when it is an object), in the object group `group`.
    Result<json> evaluate_remote(std::string_view expression, std::string_view group);

    // Runtime.callFunctionOn: `function` (a function expression) called with the remote
    // object `object_id` as `this` and `arguments` (a JSON array) as its arguments,
    // passed as values, never as script text. The returned value, or "JS error: {}".
    Result<json> call_function(std::string_view object_id, std::string_view function, const json& arguments);
    // The same request for send_batch, and the value of its answer as call_function
    // gives it.
    [[nodiscard]] static Call function_call(std::string_view object_id, std::string_view function,
                                            const json& arguments);
    [[nodiscard]] static Result<json> script_value(const json& answer);

    // The script outcome of an evaluate or callFunctionOn answer: "JS error: {}" when the
    // page threw, else the answer's remote object ("result").
    static Result<json> script_outcome(const json& answer);

    // The execution context of ovrin's own world in the page's document, as last made
    // or found (web/dom.cpp keeps and uses it); none until then, or once forgotten.
    void keep_world(std::optional<std::int64_t> context);
    [[nodiscard]] std::optional<std::int64_t> world() const;

    // The debugging port the connection was opened for.
    std::uint16_t port() const;

    // False once the session has ended for good: the peer closed it, a read or write
    // failed on the socket, or a write never finished. A holder that keeps connections
    // across commands opens a new one then; a timed-out answer alone leaves it open.
    bool is_open() const;

    // The wait for each response (kResponseTimeout unless changed; for tests).
    void set_response_timeout(std::chrono::milliseconds timeout);

    ~CdpConnection();
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    struct Impl;

private:
    explicit CdpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "{home}/.ovrin/cdp-{port}.json", the home as posix::home_directory finds it; none
// without a home (then nothing is cached).
std::optional<std::filesystem::path> cache_path(std::uint16_t port);

// Writes {"ts": now, "url": url} compactly (whole: temporary file, then rename; the
// folder 0700, the file 0600); every file error is ignored.
void save_ws_url_cache(std::uint16_t port, std::string_view url);

// The cached URL when the file is at most 300 seconds old; an older file (or one from
// the future) is deleted and yields none, as does an unreadable one.
std::optional<std::string> load_cached_ws_url(std::uint16_t port);

}  // namespace ovrin::web
