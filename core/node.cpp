#include "core/node.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/selector.h"
#include "core/text.h"

namespace ovrin {

using nlohmann::ordered_json;

namespace {

// Coordinates come from other processes and may be NaN or infinite; JSON has no such
// numbers, so they are written as null.
ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

// Every member but the children, so a node can be copied or compared on its own.
template <class Node>
auto fields_of(Node& n) {
    return std::tie(n.role, n.name, n.value, n.description, n.id, n.position, n.size, n.focused, n.enabled, n.pid);
}

// Pre-order over the subtree with a heap stack; `visit` sees every node once.
template <class Visit>
void pre_order(const AccessibilityNode& root, Visit visit) {
    std::vector<const AccessibilityNode*> stack{&root};
    while (!stack.empty()) {
        const AccessibilityNode* node = stack.back();
        stack.pop_back();
        visit(*node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
    }
}

// A node's own members as JSON, without "children".
ordered_json members_json(const AccessibilityNode& node) {
    ordered_json j = ordered_json::object();
    j["role"] = node.role.serialized_name();
    if (node.name) j["name"] = *node.name;
    if (node.value) j["value"] = *node.value;
    if (node.description) j["description"] = *node.description;
    if (node.id) j["id"] = *node.id;
    if (node.position) j["position"] = to_json(*node.position);
    if (node.size) j["size"] = to_json(*node.size);
    if (node.focused) j["focused"] = *node.focused;
    if (node.enabled) j["enabled"] = *node.enabled;
    if (node.pid) j["pid"] = *node.pid;
    return j;
}

// A number with a fraction in dump()'s layout (fixed notation for decimal exponents
// from -4 to 15, else d.ddde+XX with at least two exponent digits), but with the
// shortest digits that read back, which to_chars guarantees.
std::string float_text(double v) {
    if (!std::isfinite(v)) return "null";
    const auto [negative, digits, n] = shortest_digits(v);  // 0.digits times ten to the n
    std::string out = negative ? "-" : "";
    const int k = static_cast<int>(digits.size());
    constexpr int kMaxExp = 15, kMinExp = -4;
    if (k <= n && n <= kMaxExp) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExp) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (kMinExp < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.front();
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        const int shown = n - 1;
        out += shown < 0 ? "e-" : "e+";
        if (std::abs(shown) < 10) out += '0';
        out += std::to_string(std::abs(shown));
    }
    return out;
}

template <class T>
ordered_json array_of(const std::vector<T>& items) {
    ordered_json a = ordered_json::array();
    for (const auto& item : items) a.push_back(to_json(item));
    return a;
}

}  // namespace

NodeList::NodeList(const Base& other) {
    // Level by level: each list is filled with childless copies first, so the
    // addresses of its elements are final before their own children are copied.
    std::vector<std::pair<const Base*, Base*>> pending{{&other, this}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        to->reserve(from->size());
        for (const AccessibilityNode& n : *from) {
            AccessibilityNode copy;
            fields_of(copy) = fields_of(n);
            to->push_back(std::move(copy));
        }
        for (std::size_t i = 0; i < from->size(); ++i)
            if (!(*from)[i].children.empty()) pending.emplace_back(&(*from)[i].children, &(*to)[i].children);
    }
}

NodeList& NodeList::operator=(const NodeList& other) {
    if (this != &other) {
        NodeList copy(other);
        swap(copy);
    }
    return *this;
}

NodeList::~NodeList() {
    // Children lists are moved out onto a heap stack before their parents die, so each
    // node is destroyed childless and no destructor calls another one deeper down.
    std::vector<Base> pending;
    for (AccessibilityNode& n : *this)
        if (!n.children.empty()) pending.push_back(std::move(static_cast<Base&>(n.children)));
    while (!pending.empty()) {
        Base level = std::move(pending.back());
        pending.pop_back();
        for (AccessibilityNode& n : level)
            if (!n.children.empty()) pending.push_back(std::move(static_cast<Base&>(n.children)));
    }
}

bool operator==(const NodeList& a, const NodeList& b) {
    std::vector<std::pair<const NodeList::Base*, const NodeList::Base*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->size() != y->size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (fields_of((*x)[i]) != fields_of((*y)[i])) return false;
            pending.emplace_back(&(*x)[i].children, &(*y)[i].children);
        }
    }
    return true;
}

std::vector<const AccessibilityNode*> find_all(const AccessibilityNode& node, const Selector& s) {
    std::vector<const AccessibilityNode*> out;
    pre_order(node, [&](const AccessibilityNode& n) {
        if (s.matches(n)) out.push_back(&n);
    });
    return out;
}

std::size_t node_count(const AccessibilityNode& node) {
    std::size_t n = 0;
    pre_order(node, [&](const AccessibilityNode&) { ++n; });
    return n;
}

std::optional<Point> centre(const AccessibilityNode& node) {
    if (!node.position || !node.size) return std::nullopt;
    return Point{node.position->x + node.size->width / 2, node.position->y + node.size->height / 2};
}

ordered_json to_json(const Point& p) {
    ordered_json j = ordered_json::object();
    j["x"] = number(p.x);
    j["y"] = number(p.y);
    return j;
}

ordered_json to_json(const Size& s) {
    ordered_json j = ordered_json::object();
    j["width"] = number(s.width);
    j["height"] = number(s.height);
    return j;
}

ordered_json to_json(const AccessibilityNode& node) {
    ordered_json root = members_json(node);
    // Each "children" array is filled before any of its elements is descended into,
    // and never touched again, so the pointers kept on the stack stay valid.
    std::vector<std::pair<const AccessibilityNode*, ordered_json*>> pending{{&node, &root}};
    while (!pending.empty()) {
        auto [n, j] = pending.back();
        pending.pop_back();
        if (n->children.empty()) continue;
        ordered_json& kids = (*j)["children"] = ordered_json::array();
        kids.get_ref<ordered_json::array_t&>().reserve(n->children.size());
        for (const AccessibilityNode& child : n->children) kids.push_back(members_json(child));
        for (std::size_t i = 0; i < n->children.size(); ++i) pending.emplace_back(&n->children[i], &kids[i]);
    }
    return root;
}

ordered_json to_json(const AppInfo& app) {
    ordered_json j = ordered_json::object();
    j["name"] = app.name;
    j["pid"] = app.pid;
    j["frontmost"] = app.frontmost;
    if (app.bundle_id) j["bundle_id"] = *app.bundle_id;
    return j;
}

ordered_json to_json(const WindowInfo& w) {
    ordered_json j = ordered_json::object();
    j["title"] = w.title;
    j["app"] = w.app;
    j["pid"] = w.pid;
    if (w.position) j["position"] = to_json(*w.position);
    if (w.size) j["size"] = to_json(*w.size);
    if (w.minimized) j["minimized"] = *w.minimized;
    if (w.frontmost) j["frontmost"] = *w.frontmost;
    return j;
}

ordered_json to_json(const std::vector<AccessibilityNode>& nodes) { return array_of(nodes); }
ordered_json to_json(const std::vector<AppInfo>& apps) { return array_of(apps); }
ordered_json to_json(const std::vector<WindowInfo>& windows) { return array_of(windows); }

std::string dump_json(const ordered_json& value, int indent, bool replace_invalid) {
    const auto handler = replace_invalid ? ordered_json::error_handler_t::replace : ordered_json::error_handler_t::strict;
    const bool pretty = indent >= 0;
    const std::size_t step = pretty ? static_cast<std::size_t>(indent) : 0;
    struct Open {
        const ordered_json* value;
        ordered_json::const_iterator next;
        std::size_t level;
    };
    std::vector<Open> open;
    std::string out;
    // Writes a scalar or an empty container whole; opens a non-empty container.
    auto start = [&](const ordered_json& v, std::size_t level) {
        if (v.is_structured() && !v.empty()) {
            out += v.is_object() ? '{' : '[';
            open.push_back({&v, v.cbegin(), level});
        } else if (v.is_number_float()) {
            out += float_text(v.get<double>());
        } else {
            out += v.dump(-1, ' ', false, handler);
        }
    };
    start(value, 0);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.value->cend()) {
            if (pretty) {
                out += '\n';
                out.append(step * top.level, ' ');
            }
            out += top.value->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next != top.value->cbegin()) out += ',';
        if (pretty) {
            out += '\n';
            out.append(step * (top.level + 1), ' ');
        }
        if (top.value->is_object()) {
            out += ordered_json(top.next.key()).dump(-1, ' ', false, handler);
            out += pretty ? ": " : ":";
        }
        const ordered_json& child = *top.next;
        const std::size_t level = top.level + 1;
        ++top.next;
        start(child, level);  // may grow `open`: `top` is not used after this
    }
    return out;
}

}  // namespace ovrin
