// The line framing and message checks of the tool server.
#include "cli/mcp/jsonrpc.h"

#include <sstream>

#include <gtest/gtest.h>

namespace ovrin::cli::mcp {
namespace {

std::vector<std::string> read_all(const std::string& bytes, std::size_t max, std::vector<LineReader::Status>* seen) {
    std::stringbuf buf(bytes);
    LineReader reader(buf, max);
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        LineReader::Status s = reader.next(line);
        if (s == LineReader::Status::End) break;
        seen->push_back(s);
        lines.push_back(s == LineReader::Status::Line ? line : "<too long>");
    }
    return lines;
}

TEST(LineReader, SplitsBoundsAndRecovers) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},  // CRLF, and a last line without its line feed
        {"\n\n", {"", ""}},
        {"12345678\nok\n", {"12345678", "ok"}},                        // exactly the bound
        {"123456789\nok\n", {"<too long>", "ok"}},                     // one over: dropped, reading goes on
        {std::string(100000, 'x') + "\n{}\n", {"<too long>", "{}"}},
        {"123456789", {"<too long>"}},
    };
    for (const Case& c : cases) {
        std::vector<LineReader::Status> seen;
        EXPECT_EQ(read_all(c.bytes, 8, &seen), c.lines) << c.bytes.substr(0, 20);
    }
}

TEST(ParseMessage, RequestsNotificationsAndTheirFaults) {
    auto error_code = [](std::string_view line) -> int {
        Parsed p = parse_message(line);
        const json* e = std::get_if<json>(&p);
        return e ? (*e)["error"]["code"].get<int>() : 0;
    };
    struct Case {
        const char* line;
        int code;  // 0: a usable message
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 0},
        {R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{}})", 0},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 0},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})", 0},
        {R"({"jsonrpc":"2.0","id":1,"method":)", kParseError},
        {"not json", kParseError},
        {R"({"jsonrpc":"2.0","id":1} {})", kParseError},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest},
        {R"("ping")", kInvalidRequest},
        {R"({"id":1,"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1})", kInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", kInvalidParams},
    };
    for (const Case& c : cases) EXPECT_EQ(error_code(c.line), c.code) << c.line;

    // Nesting that recursive copies could not survive is refused, however deep.
    for (std::size_t depth : {65, 100000}) {
        std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":)" +
                           std::string(depth, '[') + std::string(depth, ']') + "}}";
        EXPECT_EQ(error_code(deep), kInvalidRequest) << depth;
    }

    Parsed answer = parse_message(R"({"jsonrpc":"2.0","id":4,"result":{}})");
    EXPECT_TRUE(std::holds_alternative<Ignored>(answer));

    Parsed ok = parse_message(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"apps"}})");
    const Message& m = std::get<Message>(ok);
    EXPECT_EQ(m.id, "x");
    EXPECT_FALSE(m.notification());
    EXPECT_EQ(m.params["name"], "apps");

    // The id of a request that is otherwise wrong is kept, so its sender hears about it.
    Parsed wrong = parse_message(R"({"jsonrpc":"2.0","id":9,"method":"x","params":3})");
    EXPECT_EQ(std::get<json>(wrong)["id"], 9);
}

TEST(Encode, OneLineEvenForHostileTexts) {
    json m = result_response(1, json{{"text", "line\nbreak \u2028 and \xff bad"}});
    std::string line = encode(m);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(json::accept(line));
}

}  // namespace
}  // namespace ovrin::cli::mcp
