// The page put into the native tree of the browser that shows it: the native tree
// knows the windows, the page knows its content, and the user sees both as one.
#pragma once

#include <optional>
#include <string>

#include "core/node.h"

namespace ovrin::web {

// Every outermost WebArea below `node` gets a copy of the web content's children; the
// given node itself is kept as it is.
AccessibilityNode replace_webarea(const AccessibilityNode& node, const AccessibilityNode& web_content);

// Puts the page into the native tree: into its outermost web areas that show something
// (the root included), only those in windows whose title holds `page_title` when some
// but not all are; else as the last child of the first window that shows something,
// else of the root.
AccessibilityNode graft_web_content(AccessibilityNode native_root, AccessibilityNode web_content,
                                    const std::optional<std::string>& page_title = std::nullopt);

}  // namespace ovrin::web
