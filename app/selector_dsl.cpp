#include "app/selector_dsl.h"

#include <charconv>
#include <cstdint>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "app/snapshot.h"

namespace ovrin {

namespace {

std::unexpected<Error> invalid(std::string_view detail) {
    return fail(Error::platform(fmt::format("invalid selector: {}", detail)));
}

// Whether the character at pos is white space; len is set to its length in bytes.
bool white_at(std::string_view text, std::size_t pos, std::size_t& len) {
    std::size_t next = pos;
    const bool white = is_white_space(next_char(text, next));
    len = next - pos;
    return white;
}

std::size_t skip_white(std::string_view text, std::size_t pos) {
    std::size_t len;
    while (pos < text.size() && white_at(text, pos, len)) pos += len;
    return pos;
}

// The run of characters from pos up to white space, or up to `"`/`=` when `stop_at_syntax`.
std::size_t run_end(std::string_view text, std::size_t pos, bool stop_at_syntax) {
    std::size_t len;
    while (pos < text.size()) {
        if (stop_at_syntax && (text[pos] == '"' || text[pos] == '=')) break;
        if (white_at(text, pos, len)) break;
        pos += len;
    }
    return pos;
}

struct Word { std::string text; };
struct Quoted { std::string text; };
struct Pair { std::string_view key; std::string value; };
using Token = std::variant<Word, Quoted, Pair>;

Result<std::vector<Token>> tokenize(std::string_view seg) {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (true) {
        pos = skip_white(seg, pos);
        if (pos >= seg.size()) break;
        if (seg[pos] == '"') {
            ++pos;
            tokens.emplace_back(Quoted{TRY(consume_until_quote(seg, pos))});
            continue;
        }
        const std::size_t start = pos;
        pos = run_end(seg, pos, true);
        std::string_view run = seg.substr(start, pos - start);
        if (pos < seg.size() && seg[pos] == '=') {
            ++pos;
            std::string value;
            std::size_t len;
            if (pos >= seg.size() || white_at(seg, pos, len)) {
                // An empty value; the white space is skipped by the next round.
            } else if (seg[pos] == '"') {
                ++pos;
                value = TRY(consume_until_quote(seg, pos));
            } else {
                const std::size_t vstart = pos;
                pos = run_end(seg, pos, false);
                value = std::string(seg.substr(vstart, pos - vstart));
            }
            tokens.emplace_back(Pair{run, std::move(value)});
        } else {
            tokens.emplace_back(Word{std::string(run)});
        }
    }
    return tokens;
}

// Decimal digits with one optional leading '+', within T's range.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

Result<void> apply(Selector& s, Token& token) {
    if (auto* w = std::get_if<Word>(&token)) {
        s.role = Role::parse(w->text);
        return {};
    }
    if (auto* q = std::get_if<Quoted>(&token)) {
        s.name = std::move(q->text);
        return {};
    }
    auto& [key, value] = std::get<Pair>(token);
    if (key == "role") {
        s.role = Role::parse(value);
    } else if (key == "name") {
        s.name = std::move(value);
    } else if (key == "name~") {
        s.name_contains = std::move(value);
    } else if (key == "id" || key == "data-testid") {
        s.id = std::move(value);
    } else if (key == "id~") {
        s.id_contains = std::move(value);
    } else if (key == "app") {
        // Every name contains the empty text: an empty name would pick some application.
        if (value.empty()) return invalid("empty application name in app=");
        s.app = std::move(value);
    } else if (key == "css") {
        s.css = std::move(value);
    } else if (key == "index") {
        s.index = parse_unsigned<std::uint64_t>(value);
        if (!s.index) return invalid(fmt::format("invalid index value: '{}'", value));
    } else if (key == "depth") {
        s.max_depth = parse_unsigned<std::uint32_t>(value);
        if (!s.max_depth) return invalid(fmt::format("invalid depth value: '{}'", value));
    } else {
        return invalid(fmt::format("unknown filter key: '{}'", key));
    }
    return {};
}

Result<Selector> parse_segment(std::string_view segment) {
    std::string_view seg = trim(segment);
    if (seg.empty()) return invalid("empty selector segment (check >> usage)");
    auto tokens = TRY(tokenize(seg));
    Selector s;
    for (auto& token : tokens) TRY(apply(s, token));
    return s;
}

}  // namespace

Result<std::string> consume_until_quote(std::string_view text, std::size_t& pos) {
    std::string out;
    while (true) {
        if (pos >= text.size()) return invalid("unterminated quoted string");
        char c = text[pos++];
        if (c == '"') return out;
        // The escapes snapshot lines and the explorer print (\n, \u{1b}, ...), so a
        // name copied from them matches the element's real name; before any other
        // character a backslash makes it literal (\" and \\).
        if (c == '\\') {
            if (!read_escape(text, pos, out)) return invalid("unexpected end of string after backslash");
            continue;
        }
        out += c;
    }
}

Result<SelectorChain> parse_selector(std::string_view text, std::string* warnings) {
    if (!text.empty() && text.front() == '@') return resolve_ref(text, warnings);
    std::string_view rest = trim(text);
    if (rest.empty()) return invalid("empty selector");

    // The separator is found before quotes are read, so " >> " inside a quoted name
    // still splits; keeping it that simple keeps chains predictable to write.
    constexpr std::string_view kSeparator = " >> ";
    SelectorChain chain;
    while (true) {
        const std::size_t at = rest.find(kSeparator);
        chain.selectors.push_back(TRY(parse_segment(rest.substr(0, at))));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + kSeparator.size());
    }
    return chain;
}

Result<SelectorChain> parse_selector_with_app(std::string_view text, const std::optional<std::string>& app,
                                              std::string* warnings) {
    if (app && app->empty()) return invalid("empty application name");
    auto chain = TRY(parse_selector(text, warnings));
    if (app && !chain.selectors.front().app) chain.selectors.front().app = *app;
    return chain;
}

Selector selector_from_node(const AccessibilityNode& node, const SelectorChain& chain) {
    const Selector& first = chain.selectors.front();
    Selector s;
    s.app = first.app;
    s.role = node.role;
    s.name = node.name;
    s.id = node.id;
    s.path = first.path;
    return s;
}

Result<ScrollDirection> parse_direction(std::string_view text) {
    if (auto d = parse_scroll_direction(text)) return *d;
    return fail(Error::platform(fmt::format("invalid scroll direction: '{}' (use up/down/left/right)", text)));
}

}  // namespace ovrin
