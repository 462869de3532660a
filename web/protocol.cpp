#include "web/protocol.h"

#include <charconv>

#include <fmt/format.h>

#include "core/text.h"
#include "posix/net.h"

namespace ovrin::web {

namespace {

using Fail = std::unexpected<std::string>;

const char* type_name(const json& v) { return v.type_name(); }

std::string invalid(std::string_view member, std::string_view expected, const json& v) {
    return "invalid type for `" + std::string(member) + "`: " + type_name(v) + ", expected " +
           std::string(expected);
}

std::string missing(std::string_view member) { return "missing field `" + std::string(member) + "`"; }

// A present, non-null member, or nullptr (absent or null read as "none").
const json* optional_member(const json& obj, std::string_view name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> required_string(const json& obj, std::string_view name) {
    auto it = obj.find(name);
    if (it == obj.end()) return Fail(missing(name));
    if (!it->is_string()) return Fail(invalid(name, "a string", *it));
    return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const json& obj, std::string_view name) {
    const json* v = optional_member(obj, name);
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return Fail(invalid(name, "a string", *v));
    return std::optional<std::string>(v->get<std::string>());
}

}  // namespace

std::string utf8_replace_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        char32_t c = next_char(bytes, pos);
        if (c == 0xFFFD && bytes.substr(start, pos - start) != "\xEF\xBF\xBD")
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, pos - start));
    }
    return out;
}

std::expected<std::string, std::string> serialize_request(const CdpRequest& request) {
    json j = json::object();
    j["id"] = request.id;
    j["method"] = request.method;
    if (request.params) j["params"] = *request.params;
    try {
        return j.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        return Fail(e.what());
    }
}

template <>
std::expected<json, std::string> read_record<json>(const json& value) {
    return value;
}

template <>
std::expected<CdpError, std::string> read_record<CdpError>(const json& value) {
    if (!value.is_object()) return Fail(invalid("error", "struct CdpError", value));
    CdpError e;
    auto code = value.find("code");
    if (code == value.end()) return Fail(missing("code"));
    if (code->is_number_unsigned()) {
        auto u = code->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return Fail("invalid value for `code`: out of range for i64");
        e.code = static_cast<std::int64_t>(u);
    } else if (code->is_number_integer()) {
        e.code = code->get<std::int64_t>();
    } else {
        return Fail(invalid("code", "i64", *code));
    }
    auto message = required_string(value, "message");
    if (!message) return Fail(message.error());
    e.message = std::move(*message);
    return e;
}

template <>
std::expected<CdpResponse, std::string> read_record<CdpResponse>(const json& value) {
    if (!value.is_object()) return Fail(invalid("response", "struct CdpResponse", value));
    CdpResponse r;
    if (const json* id = optional_member(value, "id")) {
        if (!id->is_number_unsigned()) return Fail(invalid("id", "u64", *id));
        r.id = id->get<std::uint64_t>();
    }
    if (const json* result = optional_member(value, "result")) r.result = *result;
    if (const json* error = optional_member(value, "error")) {
        auto e = read_record<CdpError>(*error);
        if (!e) return Fail(e.error());
        r.error = std::move(*e);
    }
    auto method = optional_string(value, "method");
    if (!method) return Fail(method.error());
    r.method = std::move(*method);
    return r;
}

template <>
std::expected<TargetInfo, std::string> read_record<TargetInfo>(const json& value) {
    if (!value.is_object()) return Fail(invalid("target", "struct TargetInfo", value));
    TargetInfo t;
    for (auto [name, field] : {std::pair<const char*, std::string*>{"id", &t.id},
                               {"type", &t.type},
                               {"title", &t.title},
                               {"url", &t.url}}) {
        auto s = required_string(value, name);
        if (!s) return Fail(s.error());
        *field = std::move(*s);
    }
    auto ws = optional_string(value, "webSocketDebuggerUrl");
    if (!ws) return Fail(ws.error());
    t.web_socket_debugger_url = std::move(*ws);
    return t;
}

template <>
std::expected<std::vector<TargetInfo>, std::string> read_record<std::vector<TargetInfo>>(const json& value) {
    if (!value.is_array()) return Fail(invalid("targets", "a sequence", value));
    std::vector<TargetInfo> out;
    out.reserve(value.size());
    for (const auto& entry : value) {
        auto t = read_record<TargetInfo>(entry);
        if (!t) return Fail(t.error());
        out.push_back(std::move(*t));
    }
    return out;
}

template <>
std::expected<VersionInfo, std::string> read_record<VersionInfo>(const json& value) {
    if (!value.is_object()) return Fail(invalid("version", "struct VersionInfo", value));
    VersionInfo v;
    auto ws = optional_string(value, "webSocketDebuggerUrl");
    if (!ws) return Fail(ws.error());
    v.web_socket_debugger_url = std::move(*ws);
    return v;
}

template <class T>
std::expected<T, std::string> parse_record(std::string_view text) {
    auto value = parse_bounded_json(text);
    if (!value) return Fail(std::move(value.error()));
    return read_record<T>(*value);
}

template std::expected<json, std::string> parse_record<json>(std::string_view);
template std::expected<CdpError, std::string> parse_record<CdpError>(std::string_view);
template std::expected<CdpResponse, std::string> parse_record<CdpResponse>(std::string_view);
template std::expected<TargetInfo, std::string> parse_record<TargetInfo>(std::string_view);
template std::expected<std::vector<TargetInfo>, std::string> parse_record<std::vector<TargetInfo>>(std::string_view);
template std::expected<VersionInfo, std::string> parse_record<VersionInfo>(std::string_view);

std::expected<WsUrl, std::string> parse_ws_url(std::string_view url) {
    constexpr std::string_view scheme = "ws://";
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return Fail(fmt::format("URL with a space, control or non-ASCII byte (0x{:02X})", byte));
    }
    if (url.size() < scheme.size() || to_lower(url.substr(0, scheme.size())) != scheme)
        return Fail("unsupported URL (only plain ws:// URLs): " + std::string(url));
    std::string_view rest = url.substr(scheme.size());
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) return Fail("URL with user information: " + std::string(url));
    WsUrl out;
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return Fail("invalid IPv6 host in URL: " + std::string(url));
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Fail("invalid host in URL: " + std::string(url));
            port_text = after.substr(1);
            if (port_text.empty()) return Fail("empty port in URL: " + std::string(url));
        }
    } else {
        std::size_t colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return Fail("empty port in URL: " + std::string(url));
        }
    }
    if (out.host.empty()) return Fail("empty host in URL: " + std::string(url));
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc{} || p != port_text.data() + port_text.size() || value == 0 || value > 65535)
            return Fail("invalid port in URL: " + std::string(url));
        out.port = static_cast<std::uint16_t>(value);
    }
    if (target.empty()) target = "/";
    out.target = target.front() == '/' ? std::string(target) : "/" + std::string(target);
    std::size_t hash = out.target.find('#');
    if (hash != std::string::npos) out.target.resize(hash);
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (to_lower(host) == "localhost") return true;
    return posix::is_loopback_address(host);
}

std::optional<std::string> http_response_body(std::string_view bytes) {
    std::string text = utf8_replace_invalid(bytes);
    std::size_t blank = text.find("\r\n\r\n");
    if (blank == std::string::npos) return std::nullopt;
    std::size_t start = blank + 4;
    std::size_t next = text.find("\r\n\r\n", start);
    return text.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

bool http_response_complete(std::string_view bytes) {
    const std::size_t blank = bytes.find("\r\n\r\n");
    if (blank == std::string_view::npos) return false;
    std::string_view head = bytes.substr(0, blank + 2);
    constexpr std::string_view kField = "content-length:";
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        if (line.size() < kField.size() || to_lower(line.substr(0, kField.size())) != kField) continue;
        std::string_view value = line.substr(kField.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec != std::errc{} || end != value.data() + value.size()) return false;
        return bytes.size() - (blank + 4) >= length;
    }
    return false;
}

}  // namespace ovrin::web
