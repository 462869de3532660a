// ax: reading the accessibility element graph into AccessibilityNodes, the role
// mapping, single-attribute readers and the selector searches that walk live elements
// without building the whole tree. Every function asks one System; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/node.h"
#include "core/role.h"
#include "core/selector.h"
#include "native/system.h"

namespace ovrin::ax {

// Reads `e` (and, while `depth` is below `max_depth`, its descendants) into a node.
// Prefers one batched request per element; elements that refuse it are read attribute
// by attribute. Never fails: whatever cannot be read is absent.
AccessibilityNode element_to_node(sys::System& s, const sys::Element& e,
                                  std::optional<std::uint32_t> max_depth, std::uint32_t depth = 0);

// Platform role string ("AXButton", "AXRow", ...) to Role; exact and case-sensitive.
Role map_role(std::string_view role);

// Present only for a non-empty text value.
std::optional<std::string> non_empty_text(const sys::Value& v);

// Present when the attribute reads as a text, even an empty one.
std::optional<std::string> get_string_attribute(sys::System& s, const sys::Element& e, std::string_view attr);
// Present when the attribute reads as a boolean.
std::optional<bool> get_bool_attribute(sys::System& s, const sys::Element& e, std::string_view attr);
// "AXPosition" as a point, "AXSize" as a size.
std::optional<Point> get_position(sys::System& s, const sys::Element& e);
std::optional<Size> get_size(sys::System& s, const sys::Element& e);
// "AXChildren"; empty for a null element or when the attribute cannot be read.
std::vector<sys::Element> child_elements(sys::System& s, const sys::Element& e);
// The element's process id, when the query succeeds and the id is positive.
std::optional<std::uint32_t> get_pid(sys::System& s, const sys::Element& e);

// The system-wide "AXFocusedUIElement", read without children.
std::optional<AccessibilityNode> get_focused_element(sys::System& s);

// Depth limit of the native searches when the selector sets none.
inline constexpr std::uint32_t kDefaultSearchDepth = 20;

// Every matching element under `root` (root included), breadth-first, read without children.
std::vector<AccessibilityNode> find_all_under(sys::System& s, const sys::Element& root, const Selector& sel);
// The first match in the same breadth-first order. A selector that carries a path (one
// pinned to a node a reference named) means the element at that path when it still
// matches: the first breadth-first match may be a look-alike, such as another unnamed
// field of the same role. When the path no longer leads to a match, the search decides.
std::optional<sys::Element> find_first_element(sys::System& s, const sys::Element& root, const Selector& sel);

// While it lives, the binding may read only what a search by `sel` below the
// application `app` looks at (System::search_begins), for a selector that names a role;
// the searches and the reads of what they find answer the same either way.
class NarrowedSearch {
public:
    NarrowedSearch(sys::System& s, const sys::Element& app, const Selector& sel);
    ~NarrowedSearch();
    NarrowedSearch(const NarrowedSearch&) = delete;
    NarrowedSearch& operator=(const NarrowedSearch&) = delete;
    // Whether the binding took the hint.
    [[nodiscard]] bool narrowed() const { return narrowed_; }

private:
    sys::System& s_;
    bool narrowed_ = false;
};

// Selector test on a live element. Unlike Selector::matches on nodes, a missing name or
// identifier counts as the empty text for the "contains" filters, and an empty
// "AXTitle" hides "AXDescription".
bool matches_selector_native(sys::System& s, const sys::Element& e, const Selector& sel);
// True when a search must not enter the element's children: menus that are not open,
// for searches that filter by role, name or identifier (a role filter enters the menus
// of its own role).
bool should_skip_subtree(sys::System& s, const sys::Element& e, const Selector& sel);

// Sets "AXValue" to a text; true when the application accepted it.
bool set_value(sys::System& s, const sys::Element& e, std::string_view text);
// Sets "AXFocused"; a null element gives false.
bool set_focused(sys::System& s, const sys::Element& e, bool focused);


}  // namespace ovrin::ax
