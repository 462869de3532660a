// The CDP records, the request's wire form, and the WebSocket
// URL rules (plain ws:// on a loopback host only).
#include <gtest/gtest.h>

#include "web/protocol.h"

namespace {

using namespace ovrin::web;

TEST(Request, CompactWithMembersInOrder) {
    EXPECT_EQ(serialize_request({7, "Page.enable", std::nullopt}).value(), R"({"id":7,"method":"Page.enable"})");
    json params = json::object();
    params["z"] = 1;
    params["a"] = "x";
    EXPECT_EQ(serialize_request({1, "M.m", params}).value(), R"({"id":1,"method":"M.m","params":{"z":1,"a":"x"}})");
    EXPECT_EQ(serialize_request({2, "M.m", json(nullptr)}).value(), R"({"id":2,"method":"M.m","params":null})");
}

TEST(Request, InvalidUtf8IsASerializeError) {
    auto r = serialize_request({1, "Runtime.evaluate", json{{"expression", std::string("\xff")}}});
    EXPECT_FALSE(r);
}

TEST(Response, ReadsIdResultErrorMethodAndIgnoresTheRest) {
    auto r = parse_record<CdpResponse>(R"({"id":3,"result":{"a":1},"sessionId":"s"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->id, 3u);
    EXPECT_EQ(r->result, json::parse(R"({"a":1})"));
    EXPECT_FALSE(r->error);
    EXPECT_FALSE(r->method);

    auto e = parse_record<CdpResponse>(R"({"id":4,"error":{"code":-32601,"message":"nope","data":"x"}})");
    ASSERT_TRUE(e) << e.error();
    ASSERT_TRUE(e->error);
    EXPECT_EQ(e->error->code, -32601);
    EXPECT_EQ(e->error->message, "nope");

    auto ev = parse_record<CdpResponse>(R"({"method":"Page.loadEventFired","params":{}})");
    ASSERT_TRUE(ev) << ev.error();
    EXPECT_FALSE(ev->id);
    EXPECT_EQ(ev->method, "Page.loadEventFired");

    auto nulls = parse_record<CdpResponse>(R"({"id":null,"result":null,"error":null,"method":null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->id);
    EXPECT_FALSE(nulls->result);
}

TEST(Response, MistypedMembersAreUnparsable) {
    for (const char* text : {R"({"id":-1})", R"({"id":"1"})", R"({"id":1.5})", R"({"method":5})",
                             R"({"error":{"code":"x","message":"m"}})", R"({"error":{"code":1}})", "[]", "nope", ""}) {
        EXPECT_FALSE(parse_record<CdpResponse>(text)) << text;
    }
}

TEST(Targets, RequiredMembersMakeTheWholeListUnparsable) {
    auto ok = parse_record<std::vector<TargetInfo>>(
        R"([{"id":"a","type":"page","title":"t","url":"u","webSocketDebuggerUrl":"ws://127.0.0.1:1/a","x":[]},
            {"id":"b","type":"iframe","title":"t","url":"u"}])");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].web_socket_debugger_url, "ws://127.0.0.1:1/a");
    EXPECT_FALSE((*ok)[1].web_socket_debugger_url);

    EXPECT_FALSE(parse_record<std::vector<TargetInfo>>(
        R"([{"id":"a","type":"page","title":"t","url":"u"},{"id":"b","type":"page","url":"u"}])"));
    EXPECT_FALSE(parse_record<std::vector<TargetInfo>>(R"([{"id":1,"type":"page","title":"t","url":"u"}])"));
    EXPECT_FALSE(parse_record<std::vector<TargetInfo>>(R"({"id":"a"})"));
}

TEST(Version, OptionalUrl) {
    EXPECT_FALSE(parse_record<VersionInfo>(R"({"Browser":"x"})")->web_socket_debugger_url);
    EXPECT_EQ(parse_record<VersionInfo>(R"({"webSocketDebuggerUrl":"ws://x"})")->web_socket_debugger_url, "ws://x");
    EXPECT_FALSE(parse_record<VersionInfo>(R"({"webSocketDebuggerUrl":3})"));
    EXPECT_FALSE(parse_record<VersionInfo>("[]"));
}

TEST(WsUrlParts, Splits) {
    auto a = parse_ws_url("ws://127.0.0.1:9222/devtools/page/ABC");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->host, "127.0.0.1");
    EXPECT_EQ(a->port, 9222);
    EXPECT_EQ(a->target, "/devtools/page/ABC");

    auto b = parse_ws_url("WS://[::1]:9229/x?y=1#frag");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->host, "::1");
    EXPECT_EQ(b->port, 9229);
    EXPECT_EQ(b->target, "/x?y=1");

    auto c = parse_ws_url("ws://localhost");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->host, "localhost");
    EXPECT_EQ(c->port, 80);
    EXPECT_EQ(c->target, "/");
}

TEST(WsUrlParts, Refuses) {
    for (const char* url : {"wss://127.0.0.1:1/x", "http://127.0.0.1:1/x", "ws://", "ws://:9222/x",
                            "ws://127.0.0.1:/x", "ws://127.0.0.1:0/x", "ws://127.0.0.1:65536/x", "ws://127.0.0.1:9x/x",
                            "ws://user@127.0.0.1:1/x", "ws://[::1/x", "ws://[::1]x/"}) {
        EXPECT_FALSE(parse_ws_url(url)) << url;
    }
}

TEST(Loopback, Hosts) {
    for (const char* host : {"127.0.0.1", "127.255.0.9", "::1", "0:0:0:0:0:0:0:1", "localhost", "LOCALHOST"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"128.0.0.1", "0.0.0.0", "10.0.0.1", "::", "::ffff:10.0.0.1", "localhost.example.com",
                             "example.com", "127.0.0.1.example.com", "127.1", "", "2130706433"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(HttpResponse, TheBodyFollowsTheFirstBlankLine) {
    const struct {
        std::string bytes;
        std::optional<std::string> body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[1]", "[1]"},
        {"HTTP/1.1 200 OK\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\n\r\n{}\r\n\r\ntrailing", "{}"},
        {std::string("HTTP/1.1 200 OK\r\n\r\n\"a\xff\""), "\"a\xEF\xBF\xBD\""},
        {"HTTP/1.1 200 OK\r\nno end of head", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(http_response_body(c.bytes), c.body) << c.bytes;
}

// Whole by its own Content-Length, whatever the field's case and spacing; never whole
// without one (the peer's close ends such an answer) or with a length that is not a
// number.
TEST(HttpResponse, IsCompleteOnceItsContentLengthHasArrived) {
    const struct {
        std::string bytes;
        bool complete;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n[1]", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n[1", false},
        {"HTTP/1.1 200 OK\r\ncontent-length:3 \r\n\r\n[1]", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: a\r\nCONTENT-LENGTH: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n[1]", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: x3\r\n\r\n[1]", false},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 0\r\n\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http_response_complete(c.bytes), c.complete) << c.bytes;
}

TEST(Utf8, ReplacesMalformedBytes) {
    EXPECT_EQ(utf8_replace_invalid("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_replace_invalid("\xC3\xA9\xEF\xBF\xBD"), "\xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
