// `ovrin mcp --http`: the protocol's Streamable HTTP transport, for hosts that reach a
// desktop in a sandbox over the network. One endpoint, /mcp: POST carries one message
// (a tool call is answered as a server-sent event stream, everything else as JSON),
// DELETE ends a session, GET is refused (the server starts no exchanges of its own).
// Each session (Mcp-Session-Id) is a Session of its own: its own references and
// platform, its calls in order, other sessions' calls beside it.
//
// Secure by default: loopback unless an address is given; every request carries the
// bearer token; a page's Origin must be a loopback one or one allowed by name, and on
// loopback the Host must name loopback too (DNS rebinding); headers, bodies, sessions,
// their idle time and the connections at once are bounded. A bad request gets the
// protocol's error with the fitting HTTP status and the server carries on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mcp/server.h"

namespace ovrin::cli::mcp {

struct HttpOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: one the system chooses
    std::string token;       // every request's bearer token
    std::vector<std::string> allow_origins;  // exact origins accepted besides loopback ones
    std::size_t max_sessions = 16;
    std::chrono::seconds idle{30 * 60};  // a session unused this long is ended
    std::size_t max_body = kMaxLineBytes;
    std::size_t max_connections = 64;
};

// "PORT", ":PORT", "ADDRESS:PORT" or "[IPv6]:PORT" (an address, not a host name, so
// nothing is looked up); without an address, 127.0.0.1. The error is a sentence.
std::expected<std::pair<std::string, std::uint16_t>, std::string> parse_listen_address(std::string_view text);

// A new bearer token: 32 random bytes as hex.
std::string new_token();

// Listens, calls `ready` with the address and port it listens on, then serves until the
// process ends. Returns 1 with the reason in *error when it cannot listen.
int serve_http(const HttpOptions& options, const Compose& compose, const ServerOptions& server,
               const std::function<void(const std::string& address, std::uint16_t port)>& ready, std::string* error);

}  // namespace ovrin::cli::mcp
