#include "cli/mcp/http_access.h"

#include <algorithm>

namespace ovrin::cli::mcp {

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    return diff == 0 && !b.empty();
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

}  // namespace

std::string host_part(std::string_view authority) {
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        return close == std::string_view::npos ? std::string() : lower(authority.substr(0, close + 1));
    }
    return lower(authority.substr(0, authority.find(':')));
}

bool loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

bool allowed_origin(std::string_view origin, const std::vector<std::string>& allowed) {
    if (std::ranges::find(allowed, origin) != allowed.end()) return true;
    std::string_view rest = origin;
    if (rest.starts_with("http://")) rest.remove_prefix(7);
    else if (rest.starts_with("https://")) rest.remove_prefix(8);
    else return false;
    if (rest.find('/') != std::string_view::npos) return false;
    return loopback_host(host_part(rest));
}

}  // namespace ovrin::cli::mcp
