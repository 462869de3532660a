// AccessibilityNode and the records that describe applications and windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

struct AccessibilityNode;

// The children of a node: a vector of nodes, except that copying, comparing and
// destroying it never recurse. Trees come from other processes and can be deep
// enough (or, read naively, cyclic enough) to exhaust the stack otherwise.
class NodeList : public std::vector<AccessibilityNode> {
public:
    using Base = std::vector<AccessibilityNode>;
    using Base::Base;
    NodeList() noexcept;
    NodeList(const Base& other);
    NodeList(Base&& other) noexcept;
    NodeList(const NodeList& other);
    NodeList(NodeList&& other) noexcept;
    NodeList& operator=(const NodeList& other);
    NodeList& operator=(NodeList&& other) noexcept;
    ~NodeList();

    friend bool operator==(const NodeList& a, const NodeList& b);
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
    // A member added here joins fields_of() in node.cpp, which copies and compares
    // nodes without their children.
    NodeList children;

    friend bool operator==(const AccessibilityNode&, const AccessibilityNode&) = default;
};

inline NodeList::NodeList() noexcept = default;
inline NodeList::NodeList(Base&& other) noexcept : Base(std::move(other)) {}
inline NodeList::NodeList(const NodeList& other) : NodeList(static_cast<const Base&>(other)) {}
inline NodeList::NodeList(NodeList&& other) noexcept = default;
inline NodeList& NodeList::operator=(NodeList&& other) noexcept = default;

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

// These walk the subtree with a heap stack, so any depth works.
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

// The text of a JSON value as nlohmann's dump(indent) writes it (same layout, same
// escapes, same errors for invalid UTF-8 unless `replace_invalid` turns them into
// U+FFFD), except that it works at any depth, and a number with a fraction is written
// with the fewest digits that read back to the same double (dump's own digits are
// sometimes one longer). Non-finite numbers are null, as in dump.
std::string dump_json(const nlohmann::ordered_json& value, int indent = -1, bool replace_invalid = false);

}  // namespace ovrin
