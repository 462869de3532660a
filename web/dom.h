// dom: the page side of the web bridge. Scripts evaluated in the page read it as element
// records and act on elements again; json_to_node turns those records into nodes; key
// presses go to the page as protocol key events. Nothing here keeps state between calls:
// the only lasting trace is the data-ovrin attribute the tree script writes on the
// interactive elements it reports, which is how a later command finds them again.
//
// Every input a script receives (tags, CSS text, typed text, deltas) is written into it
// as a JSON literal, so no input can change what a script does and every text arrives in
// the page exactly as given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/node.h"
#include "web/protocol.h"

namespace ovrin::web {

class CdpConnection;

// The prefix of the ids that page elements get in the tree.
inline constexpr std::string_view kCdpIdPrefix = "__cdp:";

// The expression whose value is the page's rendered text.
inline constexpr std::string_view kTextExpression = "document.body.innerText";

// Converts one element record of the page scripts; none when it has no string "role".
// The offset (the window's screen position below its title bar) moves page positions to
// the screen; an element with zero width or height gets neither position nor size.
std::optional<AccessibilityNode> json_to_node(const json& record, Point offset);

// The element tag inside a page id: "__cdp:7:login" gives "7", "__cdp:" gives "".
// Any other text has none.
std::optional<std::string> extract_cdp_tag(std::string_view id);

// A value as a literal that can be written into a script: JSON, with invalid UTF-8
// replaced and U+2028/U+2029 escaped (JSON allows them raw, older script parsers end a
// string at them).
std::string script_literal(const json& value);

// The complete expressions, ready for evaluate.
std::string tree_script();
std::string find_by_tag_script(std::string_view tag);
std::string find_by_css_script(std::string_view css);
std::string click_by_tag_script(std::string_view tag);
std::string click_by_css_script(std::string_view css);
std::string type_into_tag_script(std::string_view tag, std::string_view text);
std::string scroll_in_element_script(std::string_view css, std::int64_t dx, std::int64_t dy);
std::string scroll_page_script(std::int64_t dx, std::int64_t dy);

// Each evaluates its script and returns the script's value (or the evaluation's error).
Result<json> get_value_by_tag(CdpConnection& conn, std::string_view tag);
Result<json> click_by_tag(CdpConnection& conn, std::string_view tag);
Result<json> click_by_css(CdpConnection& conn, std::string_view css);
Result<json> type_into_tag(CdpConnection& conn, std::string_view tag, std::string_view text);
// With a CSS selector: the nearest scrollable container of its first match; without:
// the page's main scrolling area.
Result<json> scroll_page(CdpConnection& conn, const std::optional<std::string>& css, std::int64_t dx,
                         std::int64_t dy);

// Modifier bits of the protocol's key events.
inline constexpr int kModAlt = 1;
inline constexpr int kModCtrl = 2;
inline constexpr int kModMeta = 4;
inline constexpr int kModShift = 8;

// The fields of one key event pair.
struct KeyEvent {
    std::string key;
    std::string code;
    int key_code = 0;  // windowsVirtualKeyCode
    int modifiers = 0;
    // The character the key down produces. Only Return has one: the browser acts on
    // Return (submitting a form, breaking a line) only for a key down that carries "\r".
    std::optional<std::string> text = std::nullopt;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// "cmd+shift+p" as the page's key event: pieces split at every "+", trimmed and
// lower-cased; the last names the key, the others are modifiers (unknown ones ignored).
KeyEvent key_event_for(std::string_view expression);
// A single ASCII character: letters get "Key" + the capital and its code, anything else
// "Key" + itself and its code point.
KeyEvent char_key_event(char c, int modifiers);

// Sends the expression's key down and key up; no key up after a failed key down.
Result<void> dispatch_key(CdpConnection& conn, std::string_view expression);
Result<void> dispatch_char_key(CdpConnection& conn, char c, int modifiers);

}  // namespace ovrin::web
