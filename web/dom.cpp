#include "web/dom.h"

#include <array>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"
#include "web/connection.h"
#include "web/scripts.h"

namespace ovrin::web {
namespace {

// A number member of a record; absent or of another type reads as 0.
double number_member(const json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::optional<std::string> string_member(const json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> bool_member(const json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Calls a script's function expression with its arguments. The newline keeps a line
// comment at the end of a script file from swallowing the call.
template <class... Args>
std::string call(std::string_view script, const Args&... args) {
    std::string out = "(";
    out += script;
    out += "\n)(";
    bool first = true;
    ((out += (first ? "" : ", "), out += script_literal(json(args)), first = false), ...);
    out += ")";
    return out;
}

// Unicode White_Space at both ends removed.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_char(s, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        if (!is_white_space(next_char(s, pos))) end = pos;
    }
    return s.substr(begin, end - begin);
}

int modifier_bit(std::string_view word) {
    if (word == "alt" || word == "option") return kModAlt;
    if (word == "ctrl" || word == "control") return kModCtrl;
    if (word == "cmd" || word == "command" || word == "meta") return kModMeta;
    if (word == "shift") return kModShift;
    return 0;
}

struct NamedKey {
    std::string_view name;
    std::string_view key;
    std::string_view code;
    int key_code;
};

// The page's names for the keys a key expression can name besides single characters.
// These are the DOM's key and code values with Windows virtual key codes, a different
// fact from the native backend's virtual key codes, so they live here.
constexpr std::array<NamedKey, 25> kNamedKeys{{
    {"enter", "Enter", "Enter", 13},
    {"return", "Enter", "Enter", 13},
    {"tab", "Tab", "Tab", 9},
    {"esc", "Escape", "Escape", 27},
    {"escape", "Escape", "Escape", 27},
    {"backspace", "Backspace", "Backspace", 8},
    {"delete", "Backspace", "Backspace", 8},
    {"space", " ", "Space", 32},
    {"up", "ArrowUp", "ArrowUp", 38},
    {"arrowup", "ArrowUp", "ArrowUp", 38},
    {"down", "ArrowDown", "ArrowDown", 40},
    {"arrowdown", "ArrowDown", "ArrowDown", 40},
    {"left", "ArrowLeft", "ArrowLeft", 37},
    {"arrowleft", "ArrowLeft", "ArrowLeft", 37},
    {"right", "ArrowRight", "ArrowRight", 39},
    {"arrowright", "ArrowRight", "ArrowRight", 39},
    {"home", "Home", "Home", 36},
    {"end", "End", "End", 35},
    {"pageup", "PageUp", "PageUp", 33},
    {"pagedown", "PageDown", "PageDown", 34},
    {"f1", "F1", "F1", 112},
    {"f2", "F2", "F2", 113},
    {"f3", "F3", "F3", 114},
    {"f4", "F4", "F4", 115},
    {"f5", "F5", "F5", 116},
}};

Result<void> send_key_pair(CdpConnection& conn, const KeyEvent& event) {
    // Members in sorted order, as the page's protocol log shows them.
    json params = json::object();
    params["code"] = event.code;
    params["key"] = event.key;
    params["modifiers"] = event.modifiers;
    if (event.text) params["text"] = *event.text;
    params["type"] = "keyDown";
    params["windowsVirtualKeyCode"] = event.key_code;
    TRY(conn.send("Input.dispatchKeyEvent", params));
    params.erase("text");
    params["type"] = "keyUp";
    TRY(conn.send("Input.dispatchKeyEvent", params));
    return {};
}

}  // namespace

namespace {

// One record's own fields, children aside; none when it has no string "role".
std::optional<AccessibilityNode> record_to_node(const json& record, Point offset) {
    if (!record.is_object()) return std::nullopt;
    auto role = string_member(record, "role");
    if (!role) return std::nullopt;

    AccessibilityNode node;
    node.role = Role::parse(*role);
    node.name = string_member(record, "name");
    node.value = string_member(record, "value");

    auto own_id = string_member(record, "id");
    if (auto tag = string_member(record, "acId")) {
        node.id = std::string(kCdpIdPrefix) + *tag;
        if (own_id) *node.id += ":" + *own_id;
    } else {
        node.id = std::move(own_id);
    }

    node.focused = bool_member(record, "focused");
    node.enabled = bool_member(record, "enabled");

    const double x = number_member(record, "x");
    const double y = number_member(record, "y");
    const double w = number_member(record, "w");
    const double h = number_member(record, "h");
    if (w > 0 && h > 0) {
        node.position = Point{x + offset.x, y + offset.y};
        node.size = Size{w, h};
    }
    return node;
}

const json* children_of(const json& record) {
    auto it = record.find("children");
    return it != record.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// Iterative: the page script nests records only a few levels deep, but the value comes
// from the page, which can nest it as deep as it likes; the stack must not follow it.
std::optional<AccessibilityNode> json_to_node(const json& record, Point offset) {
    struct Frame {
        AccessibilityNode node;
        const json* children;
        std::size_t next = 0;
    };
    auto root = record_to_node(record, offset);
    if (!root) return std::nullopt;
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(*root), children_of(record)});
    for (;;) {
        Frame& top = stack.back();
        if (top.children && top.next < top.children->size()) {
            const json& child = (*top.children)[top.next++];
            if (auto converted = record_to_node(child, offset))
                stack.push_back(Frame{std::move(*converted), children_of(child)});
            continue;
        }
        AccessibilityNode done = std::move(top.node);
        stack.pop_back();
        if (stack.empty()) return done;
        stack.back().node.children.push_back(std::move(done));
    }
}

std::optional<std::string> extract_cdp_tag(std::string_view id) {
    if (!id.starts_with(kCdpIdPrefix)) return std::nullopt;
    id.remove_prefix(kCdpIdPrefix.size());
    return std::string(id.substr(0, id.find(':')));
}

std::string script_literal(const json& value) {
    std::string out = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    std::string escaped;
    escaped.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "\xE2\x80") == 0 && i + 2 < out.size() &&
            (out[i + 2] == '\xA8' || out[i + 2] == '\xA9')) {
            escaped += out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            escaped += out[i];
        }
    }
    return escaped;
}

std::string tree_script() { return call(scripts::tree); }
std::string find_by_tag_script(std::string_view tag) { return call(scripts::find_by_tag, tag); }
std::string find_by_css_script(std::string_view css) { return call(scripts::find_by_css, css); }
std::string click_by_tag_script(std::string_view tag) { return call(scripts::click_by_tag, tag); }
std::string click_by_css_script(std::string_view css) { return call(scripts::click_by_css, css); }
std::string type_into_tag_script(std::string_view tag, std::string_view text) {
    return call(scripts::type_into_tag, tag, text);
}
std::string scroll_in_element_script(std::string_view css, std::int64_t dx, std::int64_t dy) {
    return call(scripts::scroll_in_element, css, dx, dy);
}
std::string scroll_page_script(std::int64_t dx, std::int64_t dy) { return call(scripts::scroll_page, dx, dy); }

Result<json> get_value_by_tag(CdpConnection& conn, std::string_view tag) {
    return conn.evaluate(find_by_tag_script(tag));
}
Result<json> click_by_tag(CdpConnection& conn, std::string_view tag) {
    return conn.evaluate(click_by_tag_script(tag));
}
Result<json> click_by_css(CdpConnection& conn, std::string_view css) {
    return conn.evaluate(click_by_css_script(css));
}
Result<json> type_into_tag(CdpConnection& conn, std::string_view tag, std::string_view text) {
    return conn.evaluate(type_into_tag_script(tag, text));
}
Result<json> scroll_page(CdpConnection& conn, const std::optional<std::string>& css, std::int64_t dx,
                         std::int64_t dy) {
    return conn.evaluate(css ? scroll_in_element_script(*css, dx, dy) : scroll_page_script(dx, dy));
}

KeyEvent char_key_event(char c, int modifiers) {
    KeyEvent event;
    event.key = std::string(1, c);
    event.modifiers = modifiers;
    if (c >= 'a' && c <= 'z') {
        const char upper = static_cast<char>(c - 'a' + 'A');
        event.code = std::string("Key") + upper;
        event.key_code = upper;
    } else {
        event.code = std::string("Key") + c;
        event.key_code = static_cast<unsigned char>(c);
    }
    return event;
}

KeyEvent key_event_for(std::string_view expression) {
    int modifiers = 0;
    std::string_view rest = expression;
    for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos; rest.remove_prefix(plus + 1)) {
        modifiers |= modifier_bit(to_lower(trim(rest.substr(0, plus))));
    }
    const std::string name = to_lower(trim(rest));
    if (name.size() == 1) return char_key_event(name[0], modifiers);
    for (const auto& named : kNamedKeys) {
        if (named.name == name) {
            KeyEvent event{std::string(named.key), std::string(named.code), named.key_code, modifiers, std::nullopt};
            if (named.key == "Enter") event.text = "\r";
            return event;
        }
    }
    return KeyEvent{name, "", 0, modifiers, std::nullopt};
}

Result<void> dispatch_key(CdpConnection& conn, std::string_view expression) {
    return send_key_pair(conn, key_event_for(expression));
}

Result<void> dispatch_char_key(CdpConnection& conn, char c, int modifiers) {
    return send_key_pair(conn, char_key_event(c, modifiers));
}

}  // namespace ovrin::web
