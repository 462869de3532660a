// The tree explorer's state: the last tree read, its visible rows (flattened by expansion
// and search), the selection, and the key handling, all without a terminal so tests can
// drive it. The terminal loop lives in src/cli/observe_handler.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/node.h"
#include "core/platform.h"
#include "native/services.h"
#include "core/role.h"

namespace ovrin::observe {

using Clock = std::chrono::steady_clock;
// Child positions from the root; the root's path is empty.
using IndexPath = std::vector<std::size_t>;

// One visible row.
struct FlatNode {
    std::optional<Point> position;
    std::optional<Size> size;
    IndexPath path;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> id;
    Role role;
    std::size_t depth = 0;
    std::size_t child_count = 0;
    bool has_children = false;
    bool expanded = false;
};

// What the terminal loop does after a key.
enum class KeyOutcome { None, Copy, Refresh, Quit };

// A key press as the loop hands it over: a special key, or a character.
struct Key {
    enum Kind { Char, Enter, Backspace, Escape, Up, Down, Left, Right, Other };
    Kind kind = Other;
    char32_t ch = 0;  // for Char
};

struct AppState {
    std::optional<std::size_t> selected;
    std::size_t scroll = 0;  // first row shown in the list
    std::optional<AccessibilityNode> tree;
    std::vector<FlatNode> flat;
    std::string search;
    std::string status;
    Clock::time_point last_refresh{};
    // The root starts expanded so its children show from the start.
    std::set<IndexPath> expanded{IndexPath{}};
    std::size_t node_count = 0;
    bool searching = false;

    // Reads the tree; on failure the previous tree and rows stay and the status says why.
    void refresh(Platform& platform, const OptApp& app, std::uint32_t depth, Clock::time_point now);
    void rebuild_flat();
    void toggle_expand();
    void collapse();
    void select_next();
    void select_previous();
    // The selector text for the selected row; empty without a (valid) selection.
    std::string selected_selector_dsl() const;
    // Applies one key; the loop carries out what the outcome asks for.
    KeyOutcome handle_key(const Key& key);
    // Moves the scroll offset so the selected row is one of `height` rows shown.
    void keep_selection_in_view(std::size_t height);
};

// The node's role debug name, name, id or value contains the search (both lower-cased).
bool node_matches_search(const AccessibilityNode& node, std::string_view search);
bool subtree_has_match(const AccessibilityNode& node, std::string_view search);
void flatten_recursive(const AccessibilityNode& node, const IndexPath& path, std::size_t depth,
                       const std::set<IndexPath>& expanded, std::string_view search,
                       std::vector<FlatNode>& rows);

// `id="..."` for a usable id, else `role=... name="..."`, else "?".
std::string build_selector_dsl(const FlatNode& row);
// Three-letter code shown in rows: "btn", "win", ... and "···" for the rest.
std::string_view role_code(const Role& role);
// The row as the list shows it (without the highlight symbol).
std::string row_text(const FlatNode& row);
// Whether a row is drawn highlighted as a search hit.
bool row_is_search_hit(const std::string& text, std::string_view search);

// " ovrin observe | {status} | refreshed {n}s ago"
std::string header_text(const AppState& state, Clock::time_point now);
std::string footer_text(const AppState& state);

// How long to wait for a key before the next automatic refresh (zero when it is due).
std::chrono::milliseconds time_until_refresh(Clock::time_point last_refresh, double interval_secs,
                                             Clock::time_point now);

// Puts `text` on the desktop's clipboard. Whatever the binding runs for it must not
// write over the screen.
[[nodiscard]] sys::ServiceResult<void> copy_to_clipboard(sys::DesktopServices& services, const std::string& text);
// Copies the selected row's selector (nothing without a selection) and says in the
// status line that it did, or why it could not.
void copy_selector(AppState& state, sys::DesktopServices& services);

}  // namespace ovrin::observe
