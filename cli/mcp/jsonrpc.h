// JSON-RPC 2.0 as an agent host speaks it over a pipe: one message per line. Reading a
// line is bounded, and every line that is not a usable message becomes the error
// response the sender is owed (or nothing, when it carried no id to answer).
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace ovrin::cli::mcp {

using json = nlohmann::ordered_json;

// The longest line read as a message: far above any tool call a host sends, far below
// what would strain memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;

// The deepest nesting of arrays and objects a message may have; tool arguments are flat.
inline constexpr std::size_t kMaxDepth = 64;

// JSON-RPC's own error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// Splits a byte stream into lines without ever holding more than `max_bytes` of one.
class LineReader {
public:
    enum class Status { Line, TooLong, End };

    explicit LineReader(std::streambuf& in, std::size_t max_bytes = kMaxLineBytes) : in_(in), max_(max_bytes) {}

    // The next line without its line feed (and without a carriage return before it).
    // TooLong: the line was longer than the bound; it has been read to its end and
    // dropped. End: the stream ended (a last line without a line feed is still a Line).
    [[nodiscard]] Status next(std::string& line);

private:
    std::streambuf& in_;
    std::size_t max_;
};

// A request (it has an id and wants an answer) or a notification (no id).
struct Message {
    json id;  // null for a notification
    std::string method;
    json params;  // an object, or null when absent
    bool notification() const { return id.is_null(); }
};

// What a line is: a message to act on, a response to a request we never sent (ignored),
// or the error response to send back (null: nothing to send, as for a broken
// notification).
struct Ignored {};
using Parsed = std::variant<Message, Ignored, json>;
Parsed parse_message(std::string_view line);

json result_response(const json& id, json result);
json error_response(const json& id, int code, std::string_view message);
json notification(std::string_view method, json params);

// The message as one line of text (no line feed); invalid UTF-8 in texts is replaced,
// so writing a message never fails.
std::string encode(const json& message);

}  // namespace ovrin::cli::mcp
