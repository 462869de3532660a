#include "web/graft.h"

#include <utility>
#include <vector>

namespace ovrin::web {

namespace {

bool has_webarea_below(const AccessibilityNode& node) {
    for (const auto& child : node.children) {
        if (child.role.kind() == Role::WebArea || has_webarea_below(child)) return true;
    }
    return false;
}

// Whether a node's own geometry says it shows nothing: an empty rectangle, or one wholly
// above or left of the screen. A node that gives no geometry is taken to show itself.
bool shows_nothing(const AccessibilityNode& node) {
    if (node.size && (node.size->width <= 0 || node.size->height <= 0)) return true;
    if (node.size && node.position &&
        (node.position->x + node.size->width <= 0 || node.position->y + node.size->height <= 0))
        return true;
    return false;
}

// The outermost web areas below `node` (nothing inside one is looked at), each with the
// top-level window it is in (null when none).
void outermost_webareas(AccessibilityNode& node, AccessibilityNode* window,
                        std::vector<std::pair<AccessibilityNode*, AccessibilityNode*>>& out) {
    for (auto& child : node.children) {
        if (child.role.kind() == Role::WebArea)
            out.emplace_back(&child, window);
        else
            outermost_webareas(child, window ? window : (child.role.kind() == Role::Window ? &child : nullptr), out);
    }
}

}  // namespace

AccessibilityNode replace_webarea(const AccessibilityNode& node, const AccessibilityNode& web_content) {
    AccessibilityNode out = node;
    for (auto& child : out.children) {
        if (child.role.kind() == Role::WebArea) {
            child.children = web_content.children;
        } else if (has_webarea_below(child)) {
            child = replace_webarea(child, web_content);
        }
    }
    return out;
}

AccessibilityNode graft_web_content(AccessibilityNode native_root, AccessibilityNode web_content,
                                    const std::optional<std::string>& page_title) {
    // A root that is itself a web area is the outermost one: it takes the page. Handing
    // it to replace_webarea alone, which never replaces the node it is given, would drop
    // the page whenever the root has no web area below it.
    if (native_root.role.kind() == Role::WebArea) {
        native_root.children = std::move(web_content.children);
        return native_root;
    }
    // A browser's own tree has web areas that show no page to the user: those of its
    // small helper windows (empty, the size of nothing), of hidden and off-screen
    // windows. Giving the page to each would show it several times.
    std::vector<std::pair<AccessibilityNode*, AccessibilityNode*>> areas;
    outermost_webareas(native_root, nullptr, areas);
    std::erase_if(areas, [](const auto& area) {
        return shows_nothing(*area.first) || (area.second && shows_nothing(*area.second));
    });
    // Of several, the one in the window that names the page, when only some do.
    if (areas.size() > 1 && page_title && !page_title->empty()) {
        auto named = areas;
        std::erase_if(named, [&](const auto& area) {
            return !area.second || !area.second->name || area.second->name->find(*page_title) == std::string::npos;
        });
        if (!named.empty()) areas = std::move(named);
    }
    if (!areas.empty()) {
        for (auto& [area, window] : areas) area->children = web_content.children;
        return native_root;
    }
    for (auto& child : native_root.children) {
        if (child.role.kind() == Role::Window && !shows_nothing(child)) {
            child.children.push_back(std::move(web_content));
            return native_root;
        }
    }
    native_root.children.push_back(std::move(web_content));
    return native_root;
}

}  // namespace ovrin::web
