#include "web/dom.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/keys.h"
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

// The protocol's modifier bits of a key expression's modifiers (KeyModifier bits).
int modifier_bits(std::uint8_t modifiers) {
    int bits = 0;
    if (modifiers & kModifierOption) bits |= kModAlt;
    if (modifiers & kModifierControl) bits |= kModCtrl;
    if (modifiers & kModifierCommand) bits |= kModMeta;
    if (modifiers & kModifierShift) bits |= kModShift;
    return bits;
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

// The number of the element a record's tag names, if the read listed it.
std::optional<ElementNumber> element_of(const json& record, std::span<const std::optional<ElementNumber>> elements) {
    auto tag = string_member(record, "acId");
    if (!tag || tag->empty() || tag->size() > 9) return std::nullopt;
    std::size_t index = 0;
    for (char c : *tag) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index < elements.size() ? elements[index] : std::nullopt;
}

// One record's own fields, children aside; none when it has no string "role".
std::optional<AccessibilityNode> record_to_node(const json& record, Point offset,
                                                std::span<const std::optional<ElementNumber>> elements) {
    if (!record.is_object()) return std::nullopt;
    auto role = string_member(record, "role");
    if (!role) return std::nullopt;

    AccessibilityNode node;
    node.role = Role::from_page(*role);
    node.name = string_member(record, "name");
    node.value = string_member(record, "value");

    auto own_id = string_member(record, "id");
    if (auto element = element_of(record, elements)) {
        node.id = page_node_id(*element, own_id);
    } else if (!has_page_prefix(own_id)) {
        node.id = std::move(own_id);
    }

    // Left out, they are what most elements are (the read sends only the exceptions);
    // of another type, unknown.
    node.focused = record.contains("focused") ? bool_member(record, "focused") : false;
    node.enabled = record.contains("enabled") ? bool_member(record, "enabled") : true;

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
std::optional<AccessibilityNode> json_to_node(const json& record, Point offset,
                                              std::span<const std::optional<ElementNumber>> elements) {
    struct Frame {
        AccessibilityNode node;
        const json* children;
        std::size_t next = 0;
    };
    auto root = record_to_node(record, offset, elements);
    if (!root) return std::nullopt;
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(*root), children_of(record)});
    for (;;) {
        Frame& top = stack.back();
        if (top.children && top.next < top.children->size()) {
            const json& child = (*top.children)[top.next++];
            if (auto converted = record_to_node(child, offset, elements))
                stack.push_back(Frame{std::move(*converted), children_of(child)});
            continue;
        }
        AccessibilityNode done = std::move(top.node);
        stack.pop_back();
        if (stack.empty()) return done;
        stack.back().node.children.push_back(std::move(done));
    }
}

std::string page_node_id(ElementNumber element, const std::optional<std::string>& own_id) {
    std::string id = fmt::format("{}{}", kCdpIdPrefix, element);
    if (own_id) id += ":" + *own_id;
    return id;
}

std::optional<ElementNumber> page_element_of(std::string_view id) {
    if (!id.starts_with(kCdpIdPrefix)) return std::nullopt;
    id.remove_prefix(kCdpIdPrefix.size());
    id = id.substr(0, id.find(':'));
    ElementNumber value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (id.empty() || id.front() == '-' || id.front() == '+' || ec != std::errc{} || end != id.data() + id.size() ||
        value <= 0)
        return std::nullopt;
    return value;
}

bool has_page_prefix(const std::optional<std::string>& id) { return id && id->starts_with(kCdpIdPrefix); }

void drop_page_ids(AccessibilityNode& node) {
    std::vector<AccessibilityNode*> pending{&node};
    while (!pending.empty()) {
        AccessibilityNode* next = pending.back();
        pending.pop_back();
        if (has_page_prefix(next->id)) next->id.reset();
        for (auto& child : next->children) pending.push_back(&child);
    }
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
std::string find_by_css_script(std::string_view css) { return call(scripts::find_by_css, css); }
std::string click_by_css_script(std::string_view css) { return call(scripts::click_by_css, css); }
std::string scroll_in_element_script(std::string_view css, std::int64_t dx, std::int64_t dy) {
    return call(scripts::scroll_in_element, css, dx, dy);
}
std::string scroll_page_script(std::int64_t dx, std::int64_t dy) { return call(scripts::scroll_page, dx, dy); }

namespace {

Error element_gone() {
    return Error::element_not_found("page element is gone: it left the page since it was read (read the tree again)");
}

Error element_disabled() { return Error::action_not_supported("page element is disabled"); }

// Whether a failed call says the script's document went away while it ran (so it did
// run), rather than that it never found its context.
bool context_went_away(const Error& e) {
    return e.text.find("context was destroyed") != std::string::npos ||
           e.text.find("navigated or closed") != std::string::npos;
}

// Whether a failed call says its context is not there (any more): the document it
// belonged to was replaced, and the world must be made again in the new one.
bool context_missing(const Error& e) { return e.text.find("Cannot find context") != std::string::npos; }

// The name of ovrin's world in the page. The browser keeps one world of a name per
// document and hands the same one to every session that asks, so a process reaches
// the numbers an earlier one gave out; the page's own scripts can see none of it.
constexpr std::string_view kWorldName = "ovrin";

// Makes (or finds again) ovrin's world in the page's main frame: two exchanges, once a
// document.
Result<std::int64_t> make_world(CdpConnection& conn) {
    const json tree = TRY(conn.send("Page.getFrameTree"));
    const json::json_pointer frame_path("/frameTree/frame/id");
    if (!tree.is_object() || !tree.contains(frame_path) || !tree.at(frame_path).is_string())
        return fail(Error::platform("the page named no main frame"));
    json params = json::object();
    params["frameId"] = tree.at(frame_path);
    params["grantUniveralAccess"] = false;
    params["worldName"] = std::string(kWorldName);
    const json world = TRY(conn.send("Page.createIsolatedWorld", std::move(params)));
    auto it = world.is_object() ? world.find("executionContextId") : world.end();
    if (!world.is_object() || it == world.end() || !it->is_number_integer())
        return fail(Error::platform("the page made no world for ovrin"));
    conn.keep_world(it->get<std::int64_t>());
    return it->get<std::int64_t>();
}

// One request in ovrin's world (`request` writes the context into its parameters), and
// its answer. A context that has gone with its document is made again in the new one
// and the request sent once more: a request refused for its context did not run.
template <class Request>
Result<json> in_world(CdpConnection& conn, Request&& request) {
    auto context = conn.world();
    if (!context) context = TRY(make_world(conn));
    auto call = request(*context);
    auto answers = TRY(conn.send_batch({call}));
    if (answers.front() || !context_missing(answers.front().error())) return std::move(answers.front());
    conn.keep_world(std::nullopt);
    const std::int64_t fresh = TRY(make_world(conn));
    return conn.send(call.method, request(fresh).params);
}

// The function that finds the numbered element in ovrin's world and calls an element
// script on it with the given arguments; without the element (never numbered in this
// document, or collected since it left it) the answer is null. The element script is
// one of ours, never input.
std::string on_numbered(std::string_view script) {
    return fmt::format(
        "function (number, args) {{ 'use strict';\n"
        "  var reg = globalThis.__ovrinElements;\n"
        "  var ref = reg && reg.byNumber.get(number);\n"
        "  var el = ref && ref.deref();\n"
        "  if (!el) return null;\n"
        "  return ({}\n).apply(el, args);\n}}",
        script);
}

// Calls an element script on the element with that number, in ovrin's world: one
// exchange. A number from a replaced document is in no world of the new one: gone.
Result<json> call_on_element(CdpConnection& conn, ElementNumber element, std::string_view function,
                             const json& arguments) {
    const std::string declaration = on_numbered(function);
    const json answer = TRY(in_world(conn, [&](std::int64_t context) {
        json args = json::array();
        args.push_back(json{{"value", element}});
        args.push_back(json{{"value", arguments}});
        json params = json::object();
        params["arguments"] = std::move(args);
        params["awaitPromise"] = true;
        params["executionContextId"] = context;
        params["functionDeclaration"] = declaration;
        params["returnByValue"] = true;
        return CdpConnection::Call{"Runtime.callFunctionOn", std::move(params)};
    }));
    return CdpConnection::script_value(answer);
}

// An action script's answer: "done", "gone" or "disabled".
Result<void> action_outcome(const json& answer) {
    if (answer == "done") return {};
    if (answer == "disabled") return fail(element_disabled());
    return fail(element_gone());
}

// How often a wait for the page's document looks again: a new document is parsed in a
// few milliseconds, and each look is one small request.
constexpr auto kDocumentPoll = std::chrono::milliseconds(20);

}  // namespace

Result<void> wait_for_document(CdpConnection& conn, std::optional<double> replacing,
                               std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The main world's answer: a page can only make its own wait longer, never past
        // the deadline.
        auto state = conn.evaluate("[performance.timeOrigin, document.readyState]");
        if (!state && !conn.is_open()) return fail(state.error());
        if (state && state->is_array() && state->size() == 2) {
            const json& origin = (*state)[0];
            const bool replaced = !replacing || !origin.is_number() || origin.get<double>() != *replacing;
            if (replaced && (*state)[1] != "loading") return {};
        }
        if (std::chrono::steady_clock::now() + kDocumentPoll > deadline) {
            spdlog::debug("page document still changing at the deadline");
            return {};
        }
        std::this_thread::sleep_for(kDocumentPoll);
    }
}

namespace {

// One whole-page read in ovrin's world, by value: one exchange. The world answers its
// read as one JSON text (the browser hands over a string far faster than a tree of
// objects); it is parsed under the same bounds as every message.
Result<json> read_once(CdpConnection& conn) {
    static const std::string expression = tree_script();
    const json answer = TRY(in_world(conn, [&](std::int64_t context) {
        json params = json::object();
        params["contextId"] = context;
        params["expression"] = expression;
        params["returnByValue"] = true;
        return CdpConnection::Call{"Runtime.evaluate", std::move(params)};
    }));
    json value = TRY(CdpConnection::script_value(answer));
    if (!value.is_string()) return value;
    auto parsed = parse_record<json>(value.get_ref<const std::string&>());
    if (!parsed) return fail(Error::platform(fmt::format("failed to parse DOM tree from CDP: {}", parsed.error())));
    return std::move(*parsed);
}

bool is_loading(const json& value) {
    return value.is_object() && value.contains("loading") && value.at("loading") == true;
}

}  // namespace

Result<PageTree> read_page_tree(CdpConnection& conn, std::chrono::steady_clock::time_point deadline) {
    json value = TRY(read_once(conn));
    if (is_loading(value)) {
        // A document still being parsed is waited for, then read as it is by then.
        TRY(wait_for_document(conn, std::nullopt, deadline));
        value = TRY(read_once(conn));
    }
    if (!value.is_object()) return fail(Error::platform("failed to parse DOM tree from CDP"));
    PageTree out;
    out.body = value.contains("records") ? value.at("records") : json(nullptr);
    if (auto title = string_member(value, "title")) out.title = std::move(title);
    // The numbers come from ovrin's world, where the page cannot write; they are still
    // checked, as any answer is.
    if (auto it = value.find("numbers"); it != value.end() && it->is_array()) {
        const std::size_t count = std::min(it->size(), kMaxPageElements);
        out.elements.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const json& number = (*it)[i];
            if (number.is_number_integer() && number.get<std::int64_t>() > 0 &&
                number.get<std::int64_t>() <= kMaxElementNumber)
                out.elements.emplace_back(number.get<std::int64_t>());
            else
                out.elements.emplace_back(std::nullopt);
        }
    }
    return out;
}

Result<json> element_record(CdpConnection& conn, ElementNumber element) {
    // The tree script, called on the element, describes it as a tree read would.
    json record = TRY(call_on_element(conn, element, scripts::tree, json::array()));
    if (record.is_null()) return fail(element_gone());
    return record;
}

Result<void> click_element(CdpConnection& conn, ElementNumber element,
                           std::chrono::steady_clock::time_point deadline) {
    auto answer = call_on_element(conn, element, scripts::click_element, json::array());
    if (!answer) {
        // The click ran and the page left at once, before the script could answer.
        if (context_went_away(answer.error())) return wait_for_document(conn, std::nullopt, deadline);
        return fail(answer.error());
    }
    if (answer->is_object()) {
        // The click sent the page to another document: the next step must meet the new
        // one, whole, not the old one on its way out.
        const auto left = answer->find("left");
        std::optional<double> origin;
        if (left != answer->end() && left->is_number()) origin = left->get<double>();
        return wait_for_document(conn, origin, deadline);
    }
    return action_outcome(*answer);
}

Result<void> type_into_element(CdpConnection& conn, ElementNumber element, std::string_view text) {
    json arguments = json::array();
    arguments.push_back(utf8_replace_invalid(text));
    const json answer = TRY(call_on_element(conn, element, scripts::type_into_element, arguments));
    return action_outcome(answer);
}

Result<bool> click_by_css(CdpConnection& conn, std::string_view css) {
    const json answer = TRY(conn.evaluate(click_by_css_script(css)));
    if (answer == "disabled") return fail(element_disabled());
    return answer.is_boolean() && answer.get<bool>();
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

Result<KeyEvent> key_event_for(std::string_view expression) {
    const KeyExpression parsed = TRY(parse_key_expression(expression, KeySpacing::trimmed));
    const int modifiers = modifier_bits(parsed.modifiers);
    const std::string& name = parsed.key;
    if (name.size() == 1) return char_key_event(name[0], modifiers);
    for (const auto& named : kNamedKeys) {
        if (named.name == name) {
            KeyEvent event{std::string(named.key), std::string(named.code), named.key_code, modifiers, std::nullopt};
            if (named.key == "Enter") event.text = "\r";
            return event;
        }
    }
    // A name the table lacks still reaches the page, as its own key value: the page may
    // know keys (F6, media keys) that no code is given for here.
    return KeyEvent{name, "", 0, modifiers, std::nullopt};
}

Result<void> dispatch_key(CdpConnection& conn, std::string_view expression) {
    return send_key_pair(conn, TRY(key_event_for(expression)));
}

Result<void> dispatch_char_key(CdpConnection& conn, char c, int modifiers) {
    return send_key_pair(conn, char_key_event(c, modifiers));
}

}  // namespace ovrin::web
