// Who may call `ovrin mcp --http`: the bearer token compared in constant time, and the
// Host and Origin checks that keep a web page (DNS rebinding included) from reaching
// the tools.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrin::cli::mcp {

// Whether the token given equals the expected one, taking the same time wherever they
// differ; never true for an empty expected token.
[[nodiscard]] bool equal_in_constant_time(std::string_view given, std::string_view expected);

// The host part of a Host header or an origin's authority, without the port,
// lower-cased (ASCII); an IPv6 address keeps its brackets.
[[nodiscard]] std::string host_part(std::string_view authority);

// localhost, 127.0.0.1 or [::1], as host_part gives them.
[[nodiscard]] bool loopback_host(std::string_view host);

// A page's origin is accepted when it is a loopback one (a page the user opened on this
// machine) or named by --allow-origin; any other page is refused, so a site that
// rebinds its name to this address cannot call the tools.
[[nodiscard]] bool allowed_origin(std::string_view origin, const std::vector<std::string>& allowed);

}  // namespace ovrin::cli::mcp
