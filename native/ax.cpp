#include "native/ax.h"

#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/text.h"

namespace ovrin::ax {

namespace {

using sys::Element;
using sys::System;
using sys::Value;

// The ten attributes of one batched read, in the order the entries come back.
enum BatchIndex { kRole, kTitle, kDescription, kValue, kIdentifier, kPosition, kSize, kFocused, kEnabled, kChildren, kBatchSize };

const std::vector<std::string>& batch_attributes() {
    static const std::vector<std::string> names = {
        "AXRole", "AXTitle", "AXDescription", "AXValue", "AXIdentifier",
        "AXPosition", "AXSize", "AXFocused", "AXEnabled", "AXChildren",
    };
    return names;
}

// A read succeeds only with code 0; anything else leaves the attribute absent.
std::optional<Value> read(System& s, const Element& e, std::string_view attr) {
    if (!e) return std::nullopt;
    auto v = s.copy_attribute(e, attr);
    if (!v) return std::nullopt;
    return std::move(*v);
}

template <class T>
std::optional<T> as(const Value& v) {
    if (const T* p = std::get_if<T>(&v)) return *p;
    return std::nullopt;
}

bool children_allowed(std::optional<std::uint32_t> max_depth, std::uint32_t depth) {
    return !max_depth || depth < *max_depth;
}

// Elements as a hashed set, by the binding's own identity.
struct ElementHash {
    System* s;
    std::size_t operator()(const Element& e) const { return s->element_hash(e); }
};
struct ElementEqual {
    System* s;
    bool operator()(const Element& a, const Element& b) const { return s->same_element(a, b); }
};
using ElementSet = std::unordered_set<Element, ElementHash, ElementEqual>;
ElementSet element_set(System& s) { return ElementSet(16, ElementHash{&s}, ElementEqual{&s}); }

// One element's own attributes, and the children it lists when they are to be read.
bool read_batched(System& s, const Element& e, std::optional<std::uint32_t> max_depth, std::uint32_t depth,
                  AccessibilityNode& node, std::vector<Element>& kids) {
    auto values = s.copy_attributes(e, batch_attributes());
    if (!values || values->size() != kBatchSize) return false;
    const std::vector<Value>& v = *values;

    node.role = map_role(non_empty_text(v[kRole]).value_or(""));
    node.description = non_empty_text(v[kDescription]);
    node.name = non_empty_text(v[kTitle]);
    if (!node.name) node.name = node.description;
    node.value = non_empty_text(v[kValue]);
    node.id = non_empty_text(v[kIdentifier]);
    node.position = as<Point>(v[kPosition]);
    node.size = as<Size>(v[kSize]);
    node.focused = as<bool>(v[kFocused]);
    node.enabled = as<bool>(v[kEnabled]);
    node.pid = get_pid(s, e);
    if (children_allowed(max_depth, depth)) {
        if (auto* listed = std::get_if<std::vector<Element>>(&v[kChildren])) kids = std::move(*listed);
    }
    return true;
}

// For elements that refuse the batch. Empty texts stay present here, and the help text
// (not the description) fills `description`.
void read_one_by_one(System& s, const Element& e, std::optional<std::uint32_t> max_depth, std::uint32_t depth,
                     AccessibilityNode& node, std::vector<Element>& kids) {
    node.role = map_role(get_string_attribute(s, e, "AXRole").value_or(""));
    node.name = get_string_attribute(s, e, "AXTitle");
    if (!node.name) node.name = get_string_attribute(s, e, "AXDescription");
    node.value = get_string_attribute(s, e, "AXValue");
    node.description = get_string_attribute(s, e, "AXHelp");
    node.id = get_string_attribute(s, e, "AXIdentifier");
    node.position = get_position(s, e);
    node.size = get_size(s, e);
    node.focused = get_bool_attribute(s, e, "AXFocused");
    node.enabled = get_bool_attribute(s, e, "AXEnabled");
    if (!e) return;
    node.pid = get_pid(s, e);
    if (children_allowed(max_depth, depth)) kids = child_elements(s, e);
}

// One element without its children, and the children to read next.
AccessibilityNode read_element(System& s, const Element& e, std::optional<std::uint32_t> max_depth,
                               std::uint32_t depth, std::vector<Element>& kids) {
    AccessibilityNode node;
    if (!e || !read_batched(s, e, max_depth, depth, node, kids)) {
        node = AccessibilityNode{};
        kids.clear();
        read_one_by_one(s, e, max_depth, depth, node, kids);
    }
    return node;
}

Role mapped_role_of(System& s, const Element& e) {
    return map_role(get_string_attribute(s, e, "AXRole").value_or(""));
}

// The name as the live searches see it: "AXTitle" whenever it is a text (even empty),
// else "AXDescription".
std::optional<std::string> native_name(System& s, const Element& e) {
    if (auto title = get_string_attribute(s, e, "AXTitle")) return title;
    return get_string_attribute(s, e, "AXDescription");
}

// Breadth-first walk shared by both searches; `visit` returns true to stop. An element
// met again (a cycle, or one listed under two parents) is visited once.
template <class Visit>
void breadth_first(System& s, const Element& root, const Selector& sel, Visit visit) {
    const std::uint32_t limit = sel.max_depth.value_or(kDefaultSearchDepth);
    ElementSet seen = element_set(s);
    std::deque<std::pair<Element, std::uint32_t>> queue;
    queue.emplace_back(root, 0);
    seen.insert(root);
    while (!queue.empty()) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        if (matches_selector_native(s, element, sel) && visit(element)) return;
        if (depth < limit && !should_skip_subtree(s, element, sel)) {
            for (Element& kid : child_elements(s, element)) {
                if (!seen.insert(kid).second) {
                    spdlog::debug("search: an element met again is not searched twice");
                    continue;
                }
                queue.emplace_back(std::move(kid), depth + 1);
            }
        }
    }
}

}  // namespace

AccessibilityNode element_to_node(System& s, const Element& e, std::optional<std::uint32_t> max_depth,
                                  std::uint32_t depth) {
    // Depth-first with a heap stack, so the depth of the tree does not matter. Every
    // element is read once per walk: one listed again (under a second parent, or below
    // itself in a cycle) is left out where it is met again. Checking only the current
    // path would end cycles but read a shared element once per path to it, which an
    // application can make exponential.
    struct Open {
        AccessibilityNode* node;
        std::vector<Element> kids;
        std::size_t next = 0;
        std::uint32_t depth;
    };
    ElementSet seen = element_set(s);
    std::vector<Open> stack;
    std::vector<Element> kids;
    AccessibilityNode root = read_element(s, e, max_depth, depth, kids);
    if (kids.empty()) return root;
    if (e) seen.insert(e);
    root.children.reserve(kids.size());
    stack.push_back({&root, std::move(kids), 0, depth});
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next == top.kids.size()) {
            stack.pop_back();
            continue;
        }
        Element kid = std::move(top.kids[top.next++]);
        if (kid && !seen.insert(kid).second) {
            spdlog::debug("tree: an element already read is not read again (shared, or a cycle)");
            continue;
        }
        std::vector<Element> grandkids;
        // Reserved to the number of listed children, so the nodes already added keep
        // their addresses while their own children are read.
        top.node->children.push_back(read_element(s, kid, max_depth, top.depth + 1, grandkids));
        if (grandkids.empty()) continue;
        AccessibilityNode* child = &top.node->children.back();
        child->children.reserve(grandkids.size());
        const std::uint32_t child_depth = top.depth + 1;
        stack.push_back({child, std::move(grandkids), 0, child_depth});  // `top` dangles now
    }
    return root;
}

Role map_role(std::string_view role) { return Role::from_native(role); }

std::optional<std::string> non_empty_text(const Value& v) {
    const auto* text = std::get_if<std::string>(&v);
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

std::optional<std::string> get_string_attribute(System& s, const Element& e, std::string_view attr) {
    auto v = read(s, e, attr);
    return v ? as<std::string>(*v) : std::nullopt;
}

std::optional<bool> get_bool_attribute(System& s, const Element& e, std::string_view attr) {
    auto v = read(s, e, attr);
    return v ? as<bool>(*v) : std::nullopt;
}

std::optional<Point> get_position(System& s, const Element& e) {
    auto v = read(s, e, "AXPosition");
    return v ? as<Point>(*v) : std::nullopt;
}

std::optional<Size> get_size(System& s, const Element& e) {
    auto v = read(s, e, "AXSize");
    return v ? as<Size>(*v) : std::nullopt;
}

std::vector<Element> child_elements(System& s, const Element& e) {
    auto v = read(s, e, "AXChildren");
    if (!v) return {};
    return as<std::vector<Element>>(*v).value_or(std::vector<Element>{});
}

std::optional<std::uint32_t> get_pid(System& s, const Element& e) {
    if (!e) return std::nullopt;
    const auto pid = s.pid_of(e);
    if (!pid || *pid <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

std::optional<AccessibilityNode> get_focused_element(System& s) {
    auto v = read(s, s.system_wide(), "AXFocusedUIElement");
    if (!v) return std::nullopt;
    // An element-valued attribute arrives as a list holding that one element.
    const auto* list = std::get_if<std::vector<Element>>(&*v);
    if (!list || list->empty() || !list->front()) return std::nullopt;
    return element_to_node(s, list->front(), 0, 0);
}

std::vector<AccessibilityNode> find_all_under(System& s, const Element& root, const Selector& sel) {
    std::vector<AccessibilityNode> found;
    breadth_first(s, root, sel, [&](const Element& e) {
        found.push_back(element_to_node(s, e, 0, 0));
        return false;
    });
    return found;
}

namespace {

// The element reached from `root` by child indexes, as the tree lists children: an
// element already met on the way is not counted again, as the tree leaves it out.
std::optional<Element> element_at_path(System& s, const Element& root, const std::vector<std::size_t>& path) {
    Element at = root;
    ElementSet seen = element_set(s);
    if (at) seen.insert(at);
    for (std::size_t index : path) {
        std::vector<Element> listed;
        for (Element& kid : child_elements(s, at))
            if (!kid || !seen.contains(kid)) listed.push_back(std::move(kid));
        if (index >= listed.size() || !listed[index]) return std::nullopt;
        at = listed[index];
        seen.insert(at);
    }
    return at;
}

}  // namespace

std::optional<Element> find_first_element(System& s, const Element& root, const Selector& sel) {
    if (sel.path) {
        if (auto at = element_at_path(s, root, *sel.path); at && matches_selector_native(s, *at, sel)) return at;
    }
    std::optional<Element> found;
    breadth_first(s, root, sel, [&](const Element& e) {
        found = e;
        return true;
    });
    return found;
}

NarrowedSearch::NarrowedSearch(System& s, const Element& app, const Selector& sel) : s_(s) {
    if (sel.role) narrowed_ = s.search_begins(app, *sel.role);
}

NarrowedSearch::~NarrowedSearch() {
    if (narrowed_) s_.search_ends();
}

bool matches_selector_native(System& s, const Element& e, const Selector& sel) {
    if (sel.role && mapped_role_of(s, e) != *sel.role) return false;
    if (sel.id) {
        auto id = get_string_attribute(s, e, "AXIdentifier");
        if (!id || *id != *sel.id) return false;
    }
    if (sel.id_contains &&
        !contains_lowered(get_string_attribute(s, e, "AXIdentifier").value_or(""), *sel.id_contains))
        return false;
    if (sel.name) {
        auto name = native_name(s, e);
        if (!name || *name != *sel.name) return false;
    }
    if (sel.name_contains && !contains_lowered(native_name(s, e).value_or(""), *sel.name_contains)) return false;
    return true;
}

namespace {

// Whether the menu is open: its items have a place of some size on the screen, where a
// closed menu's have none (or an empty one). Some items of an open menu are hidden (a
// file manager's menu hides those that do not apply), so more than the first are
// looked at, up to a bound.
bool is_open_menu(System& s, const Element& e) {
    constexpr std::size_t kItemsLooked = 64;
    std::size_t looked = 0;
    for (const Element& kid : child_elements(s, e)) {
        if (++looked > kItemsLooked) break;
        const auto size = get_size(s, kid);
        if (size && size->width > 0 && size->height > 0 && get_position(s, kid)) return true;
    }
    return false;
}

}  // namespace

bool should_skip_subtree(System& s, const Element& e, const Selector& sel) {
    if (!sel.role && !sel.name && !sel.id) return false;
    auto role = get_string_attribute(s, e, "AXRole");
    if (!role) return false;
    if (*role != "AXMenu" && *role != "AXMenuBar" && *role != "AXMenuItem") return false;
    if (sel.role && map_role(*role) == *sel.role) return false;
    // Reading a closed menu's items costs a request each, and they are not on the screen
    // for anyone to pick; an open menu's items are, by the names they show.
    return !is_open_menu(s, e);
}

bool set_value(System& s, const Element& e, std::string_view text) {
    if (!e) return false;
    return s.set_attribute(e, "AXValue", Value{std::string(text)}).has_value();
}

bool set_focused(System& s, const Element& e, bool focused) {
    if (!e) return false;
    return s.set_attribute(e, "AXFocused", Value{focused}).has_value();
}

}  // namespace ovrin::ax
