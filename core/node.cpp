#include "core/node.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/selector.h"

namespace ovrin {

using nlohmann::ordered_json;

namespace {

// Coordinates come from other processes and may be NaN or infinite; JSON has no such
// numbers, so they are written as null.
ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

void collect(const AccessibilityNode& node, const Selector& s, std::vector<const AccessibilityNode*>& out) {
    if (s.matches(node)) out.push_back(&node);
    for (const auto& child : node.children) collect(child, s, out);
}

template <class T>
ordered_json array_of(const std::vector<T>& items) {
    ordered_json a = ordered_json::array();
    for (const auto& item : items) a.push_back(to_json(item));
    return a;
}

}  // namespace

std::vector<const AccessibilityNode*> find_all(const AccessibilityNode& node, const Selector& s) {
    std::vector<const AccessibilityNode*> out;
    collect(node, s, out);
    return out;
}

std::size_t node_count(const AccessibilityNode& node) {
    std::size_t n = 1;
    for (const auto& child : node.children) n += node_count(child);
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
    if (!node.children.empty()) j["children"] = array_of(node.children);
    return j;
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

}  // namespace ovrin
