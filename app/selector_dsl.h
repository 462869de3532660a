// The selector language: text such as `role=button name~="Sub"` or `window >> button`
// becomes a SelectorChain; `@eN` texts go to saved-reference resolution.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/action.h"
#include "core/error.h"
#include "core/node.h"
#include "core/selector.h"

namespace ovrin {

// Parses a selector text. Failures are PlatformError "invalid selector: <detail>".
// `@eN` is looked up in the saved snapshot; a staleness warning for the person at the
// terminal is appended to *warnings (the handler prints it through its Output).
Result<SelectorChain> parse_selector(std::string_view text, std::string* warnings = nullptr);

// parse_selector, then `app` fills the first selector's app unless the text named one.
Result<SelectorChain> parse_selector_with_app(std::string_view text, const std::optional<std::string>& app,
                                              std::string* warnings = nullptr);

// A selector pinning a found node: app and path from the chain's first selector, role,
// name and id from the node; everything else absent.
Selector selector_from_node(const AccessibilityNode& node, const SelectorChain& chain);

// up/down/left/right in any letter case, else PlatformError
// "invalid scroll direction: '<text>' (use up/down/left/right)".
Result<ScrollDirection> parse_direction(std::string_view text);

// Reads a quoted text starting at `pos`, just after its opening double quote, up to
// the closing quote; `pos` ends just past it. Backslash escapes read as read_escape
// reads them: \n \r \t \0 \u{hex}, and any other character after a backslash literally.
// Fails with "invalid selector: unterminated quoted string" or
// "invalid selector: unexpected end of string after backslash".
Result<std::string> consume_until_quote(std::string_view text, std::size_t& pos);

}  // namespace ovrin
