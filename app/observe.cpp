#include "app/observe.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "core/text.h"
#include "app/snapshot.h"

namespace ovrin::observe {

namespace {

bool contains_lower(const std::optional<std::string>& field, std::string_view needle) {
    return field && contains_lowered(*field, needle);
}

bool id_is_usable(const std::optional<std::string>& id) {
    return id && !id->empty() && !id->starts_with("_NS:");
}

}  // namespace

bool node_matches_search(const AccessibilityNode& node, std::string_view search) {
    const std::string needle = to_lower(search);
    if (snapshot_role_text(node.role).find(needle) != std::string::npos) return true;
    return contains_lower(node.name, needle) || contains_lower(node.id, needle) ||
           contains_lower(node.value, needle);
}

bool subtree_has_match(const AccessibilityNode& node, std::string_view search) {
    if (node_matches_search(node, search)) return true;
    return std::ranges::any_of(node.children,
                               [&](const AccessibilityNode& c) { return subtree_has_match(c, search); });
}

void flatten_recursive(const AccessibilityNode& node, const IndexPath& path, std::size_t depth,
                       const std::set<IndexPath>& expanded, std::string_view search,
                       std::vector<FlatNode>& rows) {
    if (!search.empty() && !subtree_has_match(node, search)) return;
    const bool is_expanded = expanded.contains(path);
    rows.push_back(FlatNode{
        .position = node.position,
        .size = node.size,
        .path = path,
        .name = node.name,
        .value = node.value,
        .id = node.id,
        .role = node.role,
        .depth = depth,
        .child_count = node.children.size(),
        .has_children = !node.children.empty(),
        .expanded = is_expanded,
    });
    if (!is_expanded && search.empty()) return;
    IndexPath child_path = path;
    child_path.push_back(0);
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        child_path.back() = i;
        flatten_recursive(node.children[i], child_path, depth + 1, expanded, search, rows);
    }
}

// Values are quoted with the escapes the selector language reads back, so the copied
// text matches the element's real name even when it holds quotes or controls, and pasting
// it puts no control character into a terminal.
std::string build_selector_dsl(const FlatNode& row) {
    if (id_is_usable(row.id)) return "id=" + quote(*row.id);
    std::vector<std::string> parts;
    if (row.role.kind() != Role::Unknown && row.role.kind() != Role::Other) {
        parts.push_back("role=" + to_lower(row.role.display_name()));
    }
    if (row.name && !row.name->empty()) parts.push_back("name=" + quote(*row.name));
    if (parts.empty()) return "?";
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) text += " " + parts[i];
    return text;
}

std::string_view role_code(const Role& role) { return role.observe_code(); }

std::string row_text(const FlatNode& row) {
    std::string text(row.depth * 2, ' ');
    if (!row.has_children) text += "  ";
    else text += row.expanded ? "v " : "> ";
    text += "[";
    text += role_code(row.role);
    text += "]";
    // The application's text is escaped as snapshot lines escape it: a row stays one row.
    if (row.name) text += " \"" + escape_text(*row.name) + "\"";
    if (row.value) {
        constexpr std::size_t kMaxValueBytes = 30;
        text += "  val=\"";
        if (row.value->size() > kMaxValueBytes) {
            text += escape_text(utf8_prefix(*row.value, kMaxValueBytes));
            text += "\u2026";
        } else {
            text += escape_text(*row.value);
        }
        text += "\"";
    }
    if (id_is_usable(row.id)) text += "  id=" + escape_text(*row.id);
    if (row.position) text += fmt::format("  ({:.0f},{:.0f})", row.position->x, row.position->y);
    if (row.size) text += fmt::format(" {:.0f}x{:.0f}", row.size->width, row.size->height);
    return text;
}

bool row_is_search_hit(const std::string& text, std::string_view search) {
    return !search.empty() && to_lower(text).find(to_lower(search)) != std::string::npos;
}

void AppState::refresh(Platform& platform, const OptApp& app, std::uint32_t depth, Clock::time_point now) {
    auto read = platform.tree(app, depth);
    if (read) {
        node_count = ovrin::node_count(*read);
        tree = std::move(*read);
        rebuild_flat();
        status = fmt::format("{} nodes", node_count);
    } else {
        status = "error: " + escape_text(read.error().message());
    }
    last_refresh = now;
}

void AppState::rebuild_flat() {
    flat.clear();
    if (tree) flatten_recursive(*tree, {}, 0, expanded, search, flat);
    // Saturates at row 0 when the list is empty, so the selection comes back with the rows.
    if (selected && *selected >= flat.size()) selected = flat.empty() ? 0 : flat.size() - 1;
}

void AppState::toggle_expand() {
    if (!selected || *selected >= flat.size() || !flat[*selected].has_children) return;
    const IndexPath& path = flat[*selected].path;
    if (!expanded.erase(path)) expanded.insert(path);
    rebuild_flat();
}

void AppState::collapse() {
    if (!selected || *selected >= flat.size()) return;
    const IndexPath path = flat[*selected].path;
    if (expanded.erase(path)) {
        rebuild_flat();
        return;
    }
    if (path.size() < 2) return;
    const IndexPath parent(path.begin(), path.end() - 1);
    const auto it = std::ranges::find(flat, parent, &FlatNode::path);
    if (it != flat.end()) selected = static_cast<std::size_t>(it - flat.begin());
}

void AppState::select_next() {
    // Without a selection the first row is taken, so even a one-row list can be selected.
    const std::size_t next = selected ? *selected + 1 : 0;
    if (next < flat.size()) selected = next;
}

void AppState::select_previous() {
    if (selected && *selected > 0) selected = *selected - 1;
}

std::string AppState::selected_selector_dsl() const {
    if (!selected || *selected >= flat.size()) return {};
    return build_selector_dsl(flat[*selected]);
}

KeyOutcome AppState::handle_key(const Key& key) {
    if (searching) {
        switch (key.kind) {
            case Key::Char:
                search += encode_utf8(key.ch);
                rebuild_flat();
                if (!flat.empty()) selected = 0;
                break;
            case Key::Backspace:
                pop_character(search);
                rebuild_flat();
                break;
            case Key::Enter:
                searching = false;
                break;
            case Key::Escape:
                searching = false;
                search.clear();
                rebuild_flat();
                break;
            default:
                break;
        }
        return KeyOutcome::None;
    }
    switch (key.kind) {
        case Key::Enter: case Key::Right: toggle_expand(); break;
        case Key::Left: collapse(); break;
        case Key::Down: select_next(); break;
        case Key::Up: select_previous(); break;
        case Key::Char:
            switch (key.ch) {
                case U'j': select_next(); break;
                case U'k': select_previous(); break;
                case U'/':
                    searching = true;
                    search.clear();
                    // The list follows the (now empty) search text the footer shows.
                    rebuild_flat();
                    break;
                case U'y': return KeyOutcome::Copy;
                case U'r': return KeyOutcome::Refresh;
                case U'q': return KeyOutcome::Quit;
                default: break;
            }
            break;
        default:
            break;
    }
    return KeyOutcome::None;
}

void AppState::keep_selection_in_view(std::size_t height) {
    if (height == 0) return;
    if (!selected) {
        scroll = std::min(scroll, flat.empty() ? 0 : flat.size() - 1);
        return;
    }
    const std::size_t sel = std::min(*selected, flat.empty() ? 0 : flat.size() - 1);
    if (sel < scroll) scroll = sel;
    else if (sel >= scroll + height) scroll = sel + 1 - height;
}

std::string header_text(const AppState& state, Clock::time_point now) {
    const double ago = std::chrono::duration<double>(now - state.last_refresh).count();
    return fmt::format(" ovrin observe | {} | refreshed {:.0f}s ago", state.status, std::max(ago, 0.0));
}

std::string footer_text(const AppState& state) {
    if (state.searching) return " /" + state.search + "\u2588";
    return " j/k:move  enter:expand  left:collapse  /:search  y:copy  r:refresh  q:quit  | " +
           state.selected_selector_dsl();
}

std::chrono::milliseconds time_until_refresh(Clock::time_point last_refresh, double interval_secs,
                                             Clock::time_point now) {
    if (!(interval_secs > 0)) return std::chrono::milliseconds(0);
    // Clamp so an absurd interval cannot overflow the duration arithmetic.
    const double secs = std::min(interval_secs, 86400.0 * 365);
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    const auto remaining = last_refresh + interval - now;
    if (remaining <= Clock::duration::zero()) return std::chrono::milliseconds(0);
    // Round up so the wait never ends just before the refresh is due.
    return std::chrono::ceil<std::chrono::milliseconds>(remaining);
}

sys::ServiceResult<void> copy_to_clipboard(sys::DesktopServices& services, const std::string& text) {
    return services.set_clipboard(text);
}

void copy_selector(AppState& state, sys::DesktopServices& services) {
    if (!state.selected || *state.selected >= state.flat.size()) return;
    const std::string selector = build_selector_dsl(state.flat[*state.selected]);
    if (auto copied = copy_to_clipboard(services, selector); !copied) {
        // The reason is the desktop's own text: escaped, so the header stays one line.
        const std::string& why = copied.error().reason;
        state.status = "not copied: " + (why.empty() ? std::string("the clipboard refused it") : escape_text(why));
        return;
    }
    state.status = "copied: " + selector;
}

}  // namespace ovrin::observe
