// CDP message records: the request written to the
// WebSocket, the responses and events read from it, and the records of the HTTP
// discovery endpoints "/json" and "/json/version". Reading a record ignores members
// not listed here; a missing or mistyped required member makes the whole value
// unreadable, with the parser's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_input.h"

namespace ovrin::web {

using json = nlohmann::ordered_json;

struct CdpRequest {
    std::uint64_t id = 0;
    std::string method;
    std::optional<json> params;  // omitted from the JSON when absent
};

struct CdpError {
    std::int64_t code = 0;
    std::string message;
};

struct CdpResponse {
    std::optional<std::uint64_t> id;  // absent on events
    std::optional<json> result;
    std::optional<CdpError> error;
    std::optional<std::string> method;  // present on events
};

// One entry of the "/json" list.
struct TargetInfo {
    std::string id;
    std::string type;
    std::string title;
    std::string url;
    std::optional<std::string> web_socket_debugger_url;  // "webSocketDebuggerUrl"
};

// The "/json/version" record.
struct VersionInfo {
    std::optional<std::string> web_socket_debugger_url;
};

// The request as compact JSON, members in the order id, method, params.
// Fails (with the serialiser's message) only for parameters holding invalid UTF-8.
std::expected<std::string, std::string> serialize_request(const CdpRequest& request);

// Reading records from an already parsed JSON value; the error is the reader's message.
// Specialised for CdpResponse, CdpError, TargetInfo, std::vector<TargetInfo>,
// VersionInfo and json (the value itself).
template <class T>
std::expected<T, std::string> read_record(const json& value);
template <> std::expected<json, std::string> read_record<json>(const json&);
template <> std::expected<CdpError, std::string> read_record<CdpError>(const json&);
template <> std::expected<CdpResponse, std::string> read_record<CdpResponse>(const json&);
template <> std::expected<TargetInfo, std::string> read_record<TargetInfo>(const json&);
template <> std::expected<std::vector<TargetInfo>, std::string> read_record<std::vector<TargetInfo>>(const json&);
template <> std::expected<VersionInfo, std::string> read_record<VersionInfo>(const json&);

// Parses text as JSON, then reads the record; the error is the parser's message, or
// "JSON nested deeper than 256 levels". Instantiated for the same types as read_record.
template <class T>
std::expected<T, std::string> parse_record(std::string_view text);

// The bytes as UTF-8 with each malformed byte replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

// A plain WebSocket URL "ws://host[:port][/target]" split into its parts; the
// default port is 80 and the target "/" when absent. IPv6 hosts are written in
// brackets and returned without them. User information ("user@host"), other schemes
// and ports outside 1..65535 are refused; a fragment is dropped.
// The URL is checked byte by byte first: a space, a control character (CR and LF
// included, which would otherwise split the handshake's request line), or a byte outside
// ASCII makes it unusable.
struct WsUrl {
    std::string host;
    std::uint16_t port = 80;
    std::string target;
};
std::expected<WsUrl, std::string> parse_ws_url(std::string_view url);

// True for the loopback names the bridge accepts a WebSocket URL for:
// 127.0.0.0/8 in dotted decimal, ::1 (any spelling) and "localhost" (any case).
bool is_loopback_host(std::string_view host);

// The body of a whole HTTP/1.1 response (head and body as read until the peer
// closed), with malformed UTF-8 replaced: what follows the blank line that ends the
// head, up to a second blank line if one follows. None without a blank line.
std::optional<std::string> http_response_body(std::string_view bytes);

// True once `bytes` hold a whole HTTP/1.1 response by its own account: the head, and as
// many body bytes as its Content-Length says. The browser keeps "/json" connections
// open after answering, so waiting for it to close costs the whole read deadline.
// False without a Content-Length (the peer's close ends such an answer).
bool http_response_complete(std::string_view bytes);

}  // namespace ovrin::web
