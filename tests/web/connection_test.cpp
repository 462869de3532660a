// The CDP connection: the HTTP discovery, the URL cache and the WebSocket session, against small
// misbehaving servers of the test's own on 127.0.0.1, and against headless Chromium.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "chromium.h"
#include "test_servers.h"
#include "web/connection.h"
#include "support/temp_home.h"

namespace {

using namespace ovrin;
using namespace ovrin::web;
using ovrin::test::http_handler;
using ovrin::test::http_response;
using ovrin::test::RawServer;
using ovrin::test::WsServer;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using ovrin::test::TempHome;
using ovrin::test::read_text;

// A port nobody listens on (bound, then released).
std::uint16_t closed_port() {
    RawServer s([](int, const std::atomic<bool>&) {});
    return s.port();
}

std::string request_path(const std::string& head) {
    auto sp = head.find(' ');
    auto sp2 = head.find(' ', sp + 1);
    return head.substr(sp + 1, sp2 - sp - 1);
}

// Reads one text message from the client; "" when the client went away.
std::string ws_read(WsServer::Stream& ws) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return {};
    return beast::buffers_to_string(buffer.data());
}

void ws_write(WsServer::Stream& ws, const std::string& text) {
    beast::error_code ec;
    ws.text(true);
    ws.write(boost::asio::buffer(text), ec);
}

std::uint64_t id_of(const std::string& request) { return json::parse(request).at("id").get<std::uint64_t>(); }

// ---------------------------------------------------------------------------------------
// Protocol over HTTP.

TEST(HttpGetJson, NoBlankLineAfterTheHeadersIsAnInvalidResponse) {
    RawServer server(http_handler([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Type: x\r\n"); }));
    auto r = CdpConnection::http_get_json<json>(server.port(), "/json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
    EXPECT_EQ(r.error().text, "invalid HTTP response from http://127.0.0.1:" + std::to_string(server.port()) + "/json");
}

TEST(HttpGetJson, WritesTheRequestAsThePartSays) {
    std::string seen;
    std::mutex m;
    RawServer server(http_handler([&](const std::string& head) {
        std::lock_guard<std::mutex> lock(m);
        seen = head;
        return http_response("200 OK", "[]");
    }));
    auto r = CdpConnection::http_get_json<json>(server.port(), "/json/version");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, json::array());
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(seen, "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\nConnection: close\r\n\r\n");
}

TEST(HttpGetJson, A404WithAJsonBodyIsParsedLikeA200) {
    RawServer server(http_handler([](const std::string&) {
        return http_response("404 Not Found", R"({"webSocketDebuggerUrl": "ws://127.0.0.1:1/devtools/browser/b"})");
    }));
    auto r = CdpConnection::http_get_json<VersionInfo>(server.port(), "/json/version");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->web_socket_debugger_url, "ws://127.0.0.1:1/devtools/browser/b");
}

TEST(HttpGetJson, BodyThatIsNotTheRecordIsInvalidJson) {
    RawServer server(http_handler([](const std::string&) { return http_response("200 OK", "<html>"); }));
    auto r = CdpConnection::http_get_json<std::vector<TargetInfo>>(server.port(), "/json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("invalid JSON from http://127.0.0.1:" + std::to_string(server.port()) +
                                           "/json: "))
        << r.error().text;
}

TEST(HttpGetJson, IdleServerTimesOutAfterTwoSeconds) {
    RawServer server([](int, const std::atomic<bool>& stop) { RawServer::hold(stop, std::chrono::seconds(10)); });
    auto start = Clock::now();
    auto r = CdpConnection::http_get_json<json>(server.port(), "/json");
    double took = seconds_since(start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP HTTP read timed out on http://127.0.0.1:" + std::to_string(server.port()) + "/json");
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.5);
}

// The browser keeps "/json" connections open after answering: an answer whole by its
// Content-Length is used at once; one without a length is used at the read deadline.
TEST(HttpGetJson, ServerThatNeverClosesIsReadAsFarAsItsAnswerGoes) {
    const std::string body = R"([{"id":"A","type":"page","title":"t","url":"u"}])";
    const struct {
        std::string answer;
        double at_least, below;
    } cases[] = {
        {http_response("200 OK", body), 0.0, 1.5},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body, 1.9, 3.5},
    };
    for (const auto& c : cases) {
        RawServer server([&](int fd, const std::atomic<bool>& stop) {
            RawServer::read_request(fd);
            RawServer::send_all(fd, c.answer);
            RawServer::hold(stop, std::chrono::seconds(10));
        });
        auto start = Clock::now();
        auto r = CdpConnection::http_get_json<std::vector<TargetInfo>>(server.port(), "/json");
        double took = seconds_since(start);
        ASSERT_TRUE(r) << r.error().text;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].id, "A");
        EXPECT_FALSE((*r)[0].web_socket_debugger_url);
        EXPECT_GE(took, c.at_least) << c.answer;
        EXPECT_LT(took, c.below) << c.answer;
    }
}

TEST(HttpGetJson, ClosedPortIsAConnectError) {
    std::uint16_t port = closed_port();
    auto r = CdpConnection::http_get_json<json>(port, "/json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("cannot connect to CDP port " + std::to_string(port) + ": "))
        << r.error().text;
}

TEST(HttpGetJson, ResponseLargerThan64MiBIsAnErrorNotAnAllocation) {
    RawServer server([](int fd, const std::atomic<bool>&) {
        RawServer::read_request(fd);
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n[");
        std::string chunk(1 << 20, ' ');
        for (int i = 0; i < 65; ++i) RawServer::send_all(fd, chunk);
        RawServer::send_all(fd, "]");
    });
    auto r = CdpConnection::http_get_json<json>(server.port(), "/json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP HTTP read failed: response larger than 64 MiB");
}

TEST(HttpGetJson, BodyEndsAtTheNextBlankLine) {
    RawServer server(http_handler([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\n\r\n{\"webSocketDebuggerUrl\":\"ws://127.0.0.1:2/x\"}\r\n\r\ntrailing junk");
    }));
    auto r = CdpConnection::http_get_json<VersionInfo>(server.port(), "/json/version");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->web_socket_debugger_url, "ws://127.0.0.1:2/x");
}

// ---------------------------------------------------------------------------------------
// discover_ws_url.

RawServer::Handler discovery(std::string list, std::string version, std::atomic<int>* json_hits = nullptr) {
    return http_handler([=](const std::string& head) {
        std::string path = request_path(head);
        if (path == "/json") {
            if (json_hits) ++*json_hits;
            return http_response("200 OK", list);
        }
        if (path == "/json/version") return http_response("200 OK", version);
        return http_response("404 Not Found", "{}");
    });
}

TEST(DiscoverWsUrl, PicksTheFirstPageTarget) {
    RawServer server(discovery(R"([
        {"id":"w","type":"service_worker","title":"sw","url":"u","webSocketDebuggerUrl":"ws://127.0.0.1:1/sw"},
        {"id":"p","type":"page","title":"p","url":"u","webSocketDebuggerUrl":"ws://127.0.0.1:1/page","extra":1},
        {"id":"q","type":"page","title":"q","url":"u","webSocketDebuggerUrl":"ws://127.0.0.1:1/page2"}])",
                               R"({"webSocketDebuggerUrl":"ws://127.0.0.1:1/browser"})"));
    auto r = CdpConnection::discover_ws_url(server.port());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "ws://127.0.0.1:1/page");
}

TEST(DiscoverWsUrl, WithoutPageTargetsTheFirstEntryWinsNotVersion) {
    RawServer server(discovery(R"([
        {"id":"w","type":"service_worker","title":"sw","url":"u","webSocketDebuggerUrl":"ws://127.0.0.1:1/sw"},
        {"id":"o","type":"other","title":"o","url":"u","webSocketDebuggerUrl":"ws://127.0.0.1:1/other"}])",
                               R"({"webSocketDebuggerUrl":"ws://127.0.0.1:1/browser"})"));
    auto r = CdpConnection::discover_ws_url(server.port());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "ws://127.0.0.1:1/sw");
}

TEST(DiscoverWsUrl, EmptyOrUnparsableListFallsBackToVersion) {
    for (std::string list : {"[]", "{}", "not json", R"([{"id":"p","type":"page","url":"u"}])",
                             R"([{"id":"p","type":"page","title":"t","url":"u"}])"}) {
        RawServer server(discovery(list, R"({"Browser":"x","webSocketDebuggerUrl":"ws://127.0.0.1:1/browser"})"));
        auto r = CdpConnection::discover_ws_url(server.port());
        ASSERT_TRUE(r) << list << ": " << r.error().text;
        EXPECT_EQ(*r, "ws://127.0.0.1:1/browser") << list;
    }
}

TEST(DiscoverWsUrl, NoUrlAnywhere) {
    RawServer server(discovery("[]", R"({"Browser":"x"})"));
    auto r = CdpConnection::discover_ws_url(server.port());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP on port " + std::to_string(server.port()) + " did not provide a WebSocket URL");
}

TEST(DiscoverWsUrl, OnlyTheVersionErrorIsReported) {
    RawServer server(http_handler([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n"); }));
    auto r = CdpConnection::discover_ws_url(server.port());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "invalid HTTP response from http://127.0.0.1:" + std::to_string(server.port()) + "/json/version");
}

TEST(DiscoverWsUrl, IdleServerReportsTheVersionReadTimeout) {
    RawServer server([](int, const std::atomic<bool>& stop) { RawServer::hold(stop, std::chrono::seconds(10)); });
    auto start = Clock::now();
    auto r = CdpConnection::discover_ws_url(server.port());
    double took = seconds_since(start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "CDP HTTP read timed out on http://127.0.0.1:" + std::to_string(server.port()) + "/json/version");
    EXPECT_GE(took, 3.8);
    EXPECT_LT(took, 6.5);
}

// ---------------------------------------------------------------------------------------
// connect_ws and the loopback rule.

TEST(ConnectWs, RefusesAUrlOffTheLoopbackWithoutConnecting) {
    for (std::string url : {"ws://192.0.2.1:9222/devtools/page/X", "ws://example.com:9222/devtools/page/X",
                            "ws://localhost.example.com/x", "ws://127.0.0.1@192.0.2.1:9222/x",
                            "ws://[2001:db8::1]:9222/x", "ws://0.0.0.0:9222/x"}) {
        auto start = Clock::now();
        auto r = CdpConnection::connect_ws(url, 9222);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().text.starts_with("CDP WebSocket connection failed: ")) << r.error().text;
        EXPECT_LT(seconds_since(start), 0.5) << url;
    }
}

TEST(ConnectWs, WebSocketUrlOffTheLoopbackFromJsonIsAnError) {
    TempHome home;
    RawServer server(discovery(R"([{"id":"p","type":"page","title":"t","url":"u",
                                     "webSocketDebuggerUrl":"ws://192.0.2.1:9222/devtools/page/p"}])",
                               "{}"));
    auto start = Clock::now();
    auto r = CdpConnection::connect(server.port());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP WebSocket connection failed: host 192.0.2.1 is not a loopback address");
    EXPECT_LT(seconds_since(start), 1.0);
}

// A URL that would split the handshake's request line, or carries other controls or
// spaces, is refused before anything connects and is never cached.
TEST(ConnectWs, UrlsWithControlsOrSpacesAreRefused) {
    TempHome home;
    WsServer ws([](WsServer::Stream& s) { ws_read(s); });
    const std::string good = ws.url();
    for (std::string url : {good + "\r\nX-Injected: 1", good + "\n", good + " x", good + "\t", good + "\x7f",
                            good + "\xC3\xA9", std::string("ws://127.0.0.1\r\n:1/x")}) {
        auto r = CdpConnection::connect_ws(url, ws.port());
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().text.starts_with("CDP WebSocket connection failed: URL with a space, control or non-ASCII"))
            << r.error().text;
        EXPECT_EQ(r.error().text.find_first_of("\r\n"), std::string::npos) << r.error().text;
    }
    const std::string listed = R"([{"id":"p","type":"page","title":"t","url":"u","webSocketDebuggerUrl":")" + good +
                               R"(\r\nX-Injected: 1"}])";
    RawServer server(discovery(listed, "{}"));
    auto r = CdpConnection::connect(server.port());
    ASSERT_FALSE(r);
    EXPECT_FALSE(std::filesystem::exists(*cache_path(server.port())));
    EXPECT_TRUE(ws.received().empty());
}

// Descriptors of the session are close-on-exec, so no program started later in the same
// command inherits the connection to the page.
TEST(ConnectWs, TheSessionsDescriptorsAreCloseOnExec) {
    auto open_fds = [] {
        std::set<int> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            fds.insert(std::stoi(entry.path().filename().string()));
        }
        return fds;
    };
    WsServer server([](WsServer::Stream& ws) { ws_read(ws); });
    const auto before = open_fds();
    auto conn = CdpConnection::connect_ws(server.url(), server.port());
    ASSERT_TRUE(conn) << conn.error().text;
    int sockets = 0;
    for (int fd : open_fds()) {
        if (before.count(fd) || ::fcntl(fd, F_GETFD) < 0) continue;  // the listing's own descriptor is gone
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
            // The test server's side of the connection is not ours to judge.
            sockaddr_in local{};
            socklen_t len = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && ntohs(local.sin_port) == server.port())
                continue;
            ++sockets;
        }
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    EXPECT_EQ(sockets, 1);
}

TEST(ConnectWs, AcceptsLoopbackSpellings) {
    WsServer server([](WsServer::Stream& ws) { ws_read(ws); });
    for (std::string host : {"127.0.0.1", "localhost", "LocalHost", "127.1.2.3"}) {
        auto r = CdpConnection::connect_ws("ws://" + host + ":" + std::to_string(server.port()) + "/devtools/page/X",
                                           server.port());
        if (host == "127.1.2.3" && !r) continue;  // not every system routes all of 127/8
        ASSERT_TRUE(r) << host << ": " << r.error().text;
        EXPECT_EQ((*r)->port(), server.port());
    }
}

TEST(ConnectWs, RefusedIsAConnectionFailure) {
    std::uint16_t port = closed_port();
    auto r = CdpConnection::connect_ws("ws://127.0.0.1:" + std::to_string(port) + "/x", port);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("CDP WebSocket connection failed: ")) << r.error().text;
}

TEST(ConnectWs, ServerThatNeverAnswersTheHandshakeTimesOut) {
    WsServer server([](WsServer::Stream&) {}, /*handshake=*/false);
    auto start = Clock::now();
    auto r = CdpConnection::connect_ws(server.url(), 4321, std::chrono::milliseconds(400));
    double took = seconds_since(start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP WebSocket connection timed out (port 4321)");
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 1.5);
}

TEST(ConnectWs, NonWebSocketAnswerIsAConnectionFailure) {
    RawServer server(http_handler([](const std::string&) { return http_response("404 Not Found", "{}"); }));
    auto r = CdpConnection::connect_ws("ws://127.0.0.1:" + std::to_string(server.port()) + "/x", server.port());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("CDP WebSocket connection failed: ")) << r.error().text;
}

// ---------------------------------------------------------------------------------------
// send and evaluate.

Result<std::shared_ptr<CdpConnection>> open(const WsServer& server) {
    return CdpConnection::connect_ws(server.url(), server.port());
}

TEST(Send, WritesCompactRequestsWithGrowingIds) {
    WsServer server([&](WsServer::Stream& ws) {
        for (;;) {
            std::string req = ws_read(ws);
            if (req.empty()) return;
            server.record(req);
            ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":{"n":)" + std::to_string(id_of(req)) + "}}");
        }
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto a = (*conn)->send("Page.enable");
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(*a, json::parse(R"({"n":1})"));
    auto b = (*conn)->send("Input.insertText", json{{"text", "hi"}});
    ASSERT_TRUE(b) << b.error().text;
    EXPECT_EQ(*b, json::parse(R"({"n":2})"));
    auto c = (*conn)->evaluate("1+1");
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(*c, json(nullptr));  // the fake's result has no /result/value
    auto got = server.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], R"({"id":1,"method":"Page.enable"})");
    EXPECT_EQ(got[1], R"({"id":2,"method":"Input.insertText","params":{"text":"hi"}})");
    EXPECT_EQ(got[2],
              R"({"id":3,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":"1+1","returnByValue":true}})");
}

TEST(Send, SkipsEventsAndStaleAnswersBeforeTheRealOne) {
    WsServer server([](WsServer::Stream& ws) {
        std::string req = ws_read(ws);
        auto id = id_of(req);
        ws_write(ws, R"({"method":"Runtime.consoleAPICalled","params":{"type":"log"}})");
        ws_write(ws, R"({"id":)" + std::to_string(id + 100) + R"(,"result":{"stale":true}})");
        ws_write(ws, R"({"id":)" + std::to_string(id) + R"(,"result":{"ok":true},"sessionId":"ignored"})");
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("Runtime.enable");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, json::parse(R"({"ok":true})"));
}

TEST(Send, ProtocolErrorAnswer) {
    WsServer server([](WsServer::Stream& ws) {
        std::string req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) +
                         R"(,"error":{"code":-32601,"message":"'Foo.bar' wasn't found"}})");
        req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) +
                         R"(,"result":{"x":1},"error":{"code":-32000,"message":"both"}})");
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("Foo.bar");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
    EXPECT_EQ(r.error().text, "CDP error: 'Foo.bar' wasn't found (-32601)");
    auto both = (*conn)->send("Foo.baz");
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().text, "CDP error: both (-32000)");
}

TEST(Send, ResultAbsentIsNull) {
    WsServer server([](WsServer::Stream& ws) {
        std::string req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + "}");
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("Page.enable");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->is_null());
}

TEST(Send, TimeoutLeavesTheConnectionUsableAndTheLateAnswerIsSkipped) {
    WsServer server([](WsServer::Stream& ws) {
        std::string first = ws_read(ws);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ws_write(ws, R"({"id":)" + std::to_string(id_of(first)) + R"(,"result":{"late":true}})");
        std::string second = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(second)) + R"(,"result":{"second":true}})");
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    (*conn)->set_response_timeout(std::chrono::milliseconds(300));
    auto start = Clock::now();
    auto r = (*conn)->send("Runtime.evaluate", json{{"expression", "slow()"}});
    double took = seconds_since(start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP response timed out for Runtime.evaluate");
    EXPECT_GE(took, 0.28);
    EXPECT_LT(took, 1.2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the late answer is on its way
    (*conn)->set_response_timeout(std::chrono::seconds(5));
    auto again = (*conn)->send("Page.enable");
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(*again, json::parse(R"({"second":true})"));
}

TEST(Send, EventsDoNotExtendTheDeadline) {
    WsServer server([](WsServer::Stream& ws) {
        ws_read(ws);
        for (int i = 0; i < 20; ++i) {
            ws_write(ws, R"({"method":"Page.frameNavigated","params":{}})");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    (*conn)->set_response_timeout(std::chrono::milliseconds(300));
    auto start = Clock::now();
    auto r = (*conn)->send("Page.enable");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP response timed out for Page.enable");
    EXPECT_LT(seconds_since(start), 0.9);  // the events keep coming for 1 s
}

TEST(Send, CloseMessageIsConnectionClosed) {
    WsServer server([](WsServer::Stream& ws) {
        ws_read(ws);
        beast::error_code ec;
        ws.close(boost::beast::websocket::close_code::normal, ec);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("Page.enable");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP connection closed");
    auto after = (*conn)->send("Page.enable");  // fails again, promptly, without a hang
    ASSERT_FALSE(after);
}

TEST(Send, SocketClosedMidAnswer) {
    WsServer server([](WsServer::Stream& ws) {
        std::string req = ws_read(ws);
        // A text frame announcing 100 bytes, of which only a few are sent, then the
        // socket goes away.
        std::string frame = "\x81\x64";
        frame += R"({"id":1,"res)";
        boost::beast::error_code ec;
        boost::asio::write(ws.next_layer(), boost::asio::buffer(frame), ec);
        ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        ws.next_layer().close(ec);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto start = Clock::now();
    auto r = (*conn)->send("Page.enable");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP connection closed");
    EXPECT_LT(seconds_since(start), 2.0);
}

TEST(Send, UnparsableMessageIsAParseErrorAndTheConnectionStaysUsable) {
    WsServer server([](WsServer::Stream& ws) {
        ws_read(ws);
        ws_write(ws, "this is not json");
        std::string req = ws_read(ws);
        ws_write(ws, R"({"id":"seven"})");
        req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":3})");
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("A.a");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("CDP parse error: ")) << r.error().text;
    auto r2 = (*conn)->send("B.b");
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().text.starts_with("CDP parse error: ")) << r2.error().text;
    auto ok = (*conn)->send("C.c");
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(*ok, json(3));
}

TEST(Send, BinaryMessageIsDecodedWithReplacement) {
    WsServer server([](WsServer::Stream& ws) {
        std::string req = ws_read(ws);
        std::string text = R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":{"s":"a)" + std::string("\xff") + R"(b"}})";
        beast::error_code ec;
        ws.binary(true);
        ws.write(boost::asio::buffer(text), ec);
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("A.a");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ((*r)["s"], "a\xEF\xBF\xBD" "b");
}

TEST(Send, MessageLargerThan64MiBIsAReadError) {
    WsServer server([](WsServer::Stream& ws) {
        ws_read(ws);
        std::string big(kMaxMessageBytes + 16, ' ');
        beast::error_code ec;
        ws.text(true);
        ws.write(boost::asio::buffer(big), ec);
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("A.a");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("CDP read error: ")) << r.error().text;
}

// Answers nested far deeper than any real one: an error naming the endpoint, never a
// crash, and the connection stays usable.
TEST(Send, DeeplyNestedAnswerIsAParseErrorNamingTheEndpoint) {
    WsServer server([](WsServer::Stream& ws) {
        std::string req = ws_read(ws);
        const std::string deep = std::string(200000, '[') + std::string(200000, ']');
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":{"result":{"value":)" + deep + "}}}");
        req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":{"result":{"value":"[[[ in a string"}}})");
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->evaluate("1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CDP parse error: JSON nested deeper than 256 levels (from " + server.url() + ")");
    auto after = (*conn)->evaluate("2");
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_EQ(*after, "[[[ in a string");
}

TEST(NestingWithin, CountsBracketsOutsideStrings) {
    EXPECT_TRUE(nesting_within("[[1]]", 2));
    EXPECT_FALSE(nesting_within("[[[1]]]", 2));
    EXPECT_FALSE(nesting_within(R"({"a":{"b":[1]}})", 2));
    EXPECT_TRUE(nesting_within(R"(["[[[[", "\"[[[["])", 1));
    EXPECT_TRUE(nesting_within("[][][][]", 1));
    EXPECT_TRUE(nesting_within("]]]][", 1));  // malformed: the parser's to reject
}

// Many requests at once, answered out of order and one with an error: each gets its own
// answer.
TEST(Send, BatchMatchesAnswersById) {
    // Answers come in runs of 50, each run backwards, with an event in between.
    WsServer server([&](WsServer::Stream& ws) {
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < 300; ++i) {
            std::string req = ws_read(ws);
            if (req.empty()) return;
            server.record(req);
            ids.push_back(id_of(req));
            if (ids.size() % 50 != 0) continue;
            ws_write(ws, R"({"method":"Some.event","params":{}})");
            for (std::size_t k = ids.size(); k-- > ids.size() - 50;) {
                const std::uint64_t id = ids[k];
                if (k == 7)
                    ws_write(ws, R"({"id":)" + std::to_string(id) + R"(,"error":{"code":-32000,"message":"No node"}})");
                else
                    ws_write(ws, R"({"id":)" + std::to_string(id) + R"(,"result":{"n":)" + std::to_string(id) + "}}");
            }
        }
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    std::vector<CdpConnection::Call> calls;
    for (int i = 0; i < 300; ++i) calls.push_back({"DOM.describeNode", json{{"i", i}}});
    auto answers = (*conn)->send_batch(calls);
    ASSERT_TRUE(answers) << answers.error().text;
    ASSERT_EQ(answers->size(), 300u);
    for (std::size_t i = 0; i < answers->size(); ++i) {
        if (i == 7) {
            ASSERT_FALSE((*answers)[i]);
            EXPECT_EQ((*answers)[i].error().text, "CDP error: No node (-32000)");
        } else {
            ASSERT_TRUE((*answers)[i]) << i;
            EXPECT_EQ((*(*answers)[i])["n"], i + 1) << i;
        }
    }
    const auto got = server.received();
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(json::parse(got[299])["params"]["i"], 299);
}

// A peer that answers a batch slowly, each answer within the wait, still cannot hold it
// past three waits.
TEST(Send, ABatchTrickledSlowlyEndsAtItsOverallBound) {
    WsServer server([](WsServer::Stream& ws) {
        for (;;) {
            std::string req = ws_read(ws);
            if (req.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":{}})");
        }
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    (*conn)->set_response_timeout(std::chrono::milliseconds(200));
    std::vector<CdpConnection::Call> calls(20, CdpConnection::Call{"DOM.describeNode", std::nullopt});
    auto start = Clock::now();
    auto answers = (*conn)->send_batch(calls);
    ASSERT_FALSE(answers);
    EXPECT_EQ(answers.error().text, "CDP response timed out for DOM.describeNode");
    EXPECT_LT(seconds_since(start), 1.5);
}

TEST(Send, ConcurrentSendersAreSerialised) {
    WsServer server([&](WsServer::Stream& ws) {
        for (;;) {
            std::string req = ws_read(ws);
            if (req.empty()) return;
            ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":)" + std::to_string(id_of(req)) + "}");
        }
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, c = *conn] {
            for (int i = 0; i < 25; ++i) {
                auto r = c->send("X.y");
                if (r && r->is_number_unsigned()) ++ok;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 100);
}

TEST(Evaluate, JsErrorMessages) {
    WsServer server([](WsServer::Stream& ws) {
        std::string req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) +
                         R"(,"result":{"result":{"type":"object"},"exceptionDetails":{"exception":{"description":"Error: boom"}}}})");
        req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) +
                         R"(,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}}})");
        req = ws_read(ws);
        ws_write(ws, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":{"result":{"type":"number","value":2}}})");
        ws_read(ws);
    });
    auto conn = open(server);
    ASSERT_TRUE(conn) << conn.error().text;
    auto a = (*conn)->evaluate("throw new Error('boom')");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text, "JS error: Error: boom");
    auto b = (*conn)->evaluate("throw 1");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text, "JS error: unknown JS error");
    auto c = (*conn)->evaluate("1+1");
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(*c, json(2));
}

// ---------------------------------------------------------------------------------------
// The URL cache and connect.

TEST(UrlCache, PathFollowsHome) {
    TempHome home;
    EXPECT_EQ(*cache_path(9222), home.dir() / ".ovrin/cdp-9222.json");
}

TEST(UrlCache, SavedCompactWithSortedMembersPrivately) {
    TempHome home;
    save_ws_url_cache(9222, "ws://127.0.0.1:9222/devtools/page/A");
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(*cache_path(9222)).permissions() & perms::all, perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(home.dir() / ".ovrin").permissions() & perms::all, perms::owner_all);
    std::string text = read_text(*cache_path(9222));
    auto j = json::parse(text);
    EXPECT_EQ(text, R"({"ts":)" + std::to_string(j["ts"].get<std::uint64_t>()) +
                        R"(,"url":"ws://127.0.0.1:9222/devtools/page/A"})");
    EXPECT_EQ(load_cached_ws_url(9222), "ws://127.0.0.1:9222/devtools/page/A");
    // Nothing but the file itself is left in the folder.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(home.dir() / ".ovrin")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

void write_cache(std::uint16_t port, std::int64_t age_seconds, const std::string& url) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::filesystem::create_directories(cache_path(port)->parent_path());
    std::ofstream(*cache_path(port)) << R"({"ts":)" << (now - age_seconds) << R"(,"url":")" << url << R"("})";
}

TEST(UrlCache, FreshStaleAndFutureFiles) {
    TempHome home;
    write_cache(1000, 299, "ws://127.0.0.1:1000/a");
    EXPECT_EQ(load_cached_ws_url(1000), "ws://127.0.0.1:1000/a");
    EXPECT_TRUE(std::filesystem::exists(*cache_path(1000)));

    write_cache(1001, 302, "ws://127.0.0.1:1001/a");
    EXPECT_EQ(load_cached_ws_url(1001), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(*cache_path(1001)));

    write_cache(1002, -3600, "ws://127.0.0.1:1002/a");
    EXPECT_EQ(load_cached_ws_url(1002), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(*cache_path(1002)));
}

TEST(UrlCache, UnreadableOrOddFilesYieldNone) {
    TempHome home;
    std::filesystem::create_directories(home.dir() / ".ovrin");
    std::ofstream(*cache_path(1)) << "garbage";
    EXPECT_EQ(load_cached_ws_url(1), std::nullopt);
    std::ofstream(*cache_path(2)) << R"({"ts":-5,"url":"x"})";
    EXPECT_EQ(load_cached_ws_url(2), std::nullopt);
    std::ofstream(*cache_path(3)) << R"({"ts":"now","url":"x"})";
    EXPECT_EQ(load_cached_ws_url(3), std::nullopt);
    write_cache(4, 0, "x");
    std::ofstream(*cache_path(4)) << R"({"ts":)" << std::time(nullptr) << R"(,"url":5})";
    EXPECT_EQ(load_cached_ws_url(4), std::nullopt);
    EXPECT_EQ(load_cached_ws_url(5), std::nullopt);  // missing
}

// An HTTP discovery server whose "/json" names a WebSocket server on another port.
struct FakeBrowser {
    std::atomic<int> json_hits{0};
    WsServer ws{[](WsServer::Stream& s) {
        for (;;) {
            std::string req = ws_read(s);
            if (req.empty()) return;
            ws_write(s, R"({"id":)" + std::to_string(id_of(req)) + R"(,"result":{"result":{"type":"number","value":2}}})");
        }
    }};
    RawServer http{discovery(R"([{"id":"p","type":"page","title":"t","url":"u","webSocketDebuggerUrl":")" + ws.url() +
                                 R"("}])",
                             "{}", &json_hits)};
};

TEST(Connect, DiscoversSavesAndThenUsesTheCache) {
    TempHome home;
    FakeBrowser browser;
    std::uint16_t port = browser.http.port();
    auto first = CdpConnection::connect(port);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ((*first)->port(), port);
    EXPECT_EQ(browser.json_hits, 1);
    EXPECT_EQ(load_cached_ws_url(port), browser.ws.url());
    auto v = (*first)->evaluate("1+1");
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(*v, json(2));

    auto second = CdpConnection::connect(port);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(browser.json_hits, 1);  // no discovery: the cached URL connected
}

TEST(Connect, ACachedUrlThatFailsFallsBackToDiscoveryAndIsOverwritten) {
    TempHome home;
    FakeBrowser browser;
    std::uint16_t port = browser.http.port();
    write_cache(port, 10, "ws://127.0.0.1:" + std::to_string(closed_port()) + "/gone");
    auto conn = CdpConnection::connect(port);
    ASSERT_TRUE(conn) << conn.error().text;
    EXPECT_EQ(browser.json_hits, 1);
    EXPECT_EQ(load_cached_ws_url(port), browser.ws.url());
}

TEST(Connect, NothingListeningIsTheVersionConnectError) {
    TempHome home;
    std::uint16_t port = closed_port();
    auto r = CdpConnection::connect(port);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("cannot connect to CDP port " + std::to_string(port))) << r.error().text;
    EXPECT_FALSE(std::filesystem::exists(*cache_path(port)));
}

// ---------------------------------------------------------------------------------------
// Headless Chromium.

class RealChromium : public ::testing::Test {
protected:
    void SetUp() override {
        auto& chrome = ovrin::test::Chromium::instance();
        ASSERT_TRUE(chrome.ok()) << chrome.error();
        port_ = chrome.port();
    }
    std::uint16_t port_ = 0;
    TempHome home_;
};

TEST_F(RealChromium, DiscoverConnectAndEvaluate) {
    auto url = CdpConnection::discover_ws_url(port_);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_TRUE(url->starts_with("ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/")) << *url;

    auto conn = CdpConnection::connect(port_);
    ASSERT_TRUE(conn) << conn.error().text;
    auto two = (*conn)->evaluate("1+1");
    ASSERT_TRUE(two) << two.error().text;
    EXPECT_EQ(*two, json(2));

    auto title = (*conn)->evaluate("document.title");
    ASSERT_TRUE(title) << title.error().text;
    EXPECT_EQ(*title, "ovrin test page");

    auto promised = (*conn)->evaluate("new Promise(r => setTimeout(() => r({a: [1, 'x']}), 10))");
    ASSERT_TRUE(promised) << promised.error().text;
    EXPECT_EQ(*promised, json::parse(R"({"a":[1,"x"]})"));

    auto none = (*conn)->evaluate("undefined");
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_TRUE(none->is_null());
}

TEST_F(RealChromium, JsErrorCarriesTheExceptionDescription) {
    auto conn = CdpConnection::connect(port_);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->evaluate("throw new Error('boom')");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("JS error: Error: boom")) << r.error().text;
    auto after = (*conn)->evaluate("40 + 2");  // still usable
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_EQ(*after, json(42));
}

TEST_F(RealChromium, UnknownMethodIsACdpError) {
    auto conn = CdpConnection::connect(port_);
    ASSERT_TRUE(conn) << conn.error().text;
    auto r = (*conn)->send("Nope.nothing");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("CDP error: ")) << r.error().text;
    EXPECT_TRUE(r.error().text.ends_with("(-32601)")) << r.error().text;
}

}  // namespace
