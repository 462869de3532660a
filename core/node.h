// AccessibilityNode and the records that describe applications and windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/role.h"

namespace ovrin {

struct Selector;

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct AccessibilityNode {
    Role role;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> description;
    std::optional<std::string> id;
    std::optional<Point> position;
    std::optional<Size> size;
    std::optional<bool> focused;
    std::optional<bool> enabled;
    std::optional<std::uint32_t> pid;
    std::vector<AccessibilityNode> children;

    friend bool operator==(const AccessibilityNode&, const AccessibilityNode&) = default;
};

struct AppInfo {
    std::string name;
    std::uint32_t pid = 0;
    bool frontmost = false;
    std::optional<std::string> bundle_id;
};

struct WindowInfo {
    std::string title;
    std::string app;
    std::uint32_t pid = 0;
    std::optional<Point> position;
    std::optional<Size> size;
    std::optional<bool> minimized;
    std::optional<bool> frontmost;
};

// Nodes of the subtree (the node itself included) that match, in pre-order.
std::vector<const AccessibilityNode*> find_all(const AccessibilityNode& node, const Selector& s);
std::size_t node_count(const AccessibilityNode& node);
// An element's centre: position plus half its size; absent without both.
std::optional<Point> centre(const AccessibilityNode& node);

nlohmann::ordered_json to_json(const Point& p);
nlohmann::ordered_json to_json(const Size& s);
nlohmann::ordered_json to_json(const AccessibilityNode& node);
nlohmann::ordered_json to_json(const AppInfo& app);
nlohmann::ordered_json to_json(const WindowInfo& w);
nlohmann::ordered_json to_json(const std::vector<AccessibilityNode>& nodes);
nlohmann::ordered_json to_json(const std::vector<AppInfo>& apps);
nlohmann::ordered_json to_json(const std::vector<WindowInfo>& windows);

}  // namespace ovrin
