// dom: the page side of the web bridge. Scripts evaluated in the page read it as element
// records and act on elements again; json_to_node turns those records into nodes; key
// presses go to the page as protocol key events. What lasts from one call to the next
// lives in the connection: the page's objects for the elements the last read listed.
//
// A page element is identified by the browser's own number for it (DOM.BackendNodeId),
// never by anything the page can write: the tree read lists the interactive elements it
// reports and asks the browser who each one is, and acting on an element resolves that
// number again (DOM.resolveNode) and calls the action's function on the object the
// browser returns, or, for an element the last read on the same session listed, on the
// object that read kept for it, which is the same node. A page can copy attributes
// onto decoys or hide elements in front of the real ones; it cannot make the browser's
// number name another element, so a reference reaches the element the read saw, or
// fails as gone.
//
// Every input a script receives (CSS text, typed text, deltas) is written into it as a
// JSON literal, or passed to the function as a value, so no input can change what a
// script does and every text arrives in the page exactly as given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/node.h"
#include "web/protocol.h"

namespace ovrin::web {

class CdpConnection;

// The prefix of the ids that page elements get in the tree. The rest of the program
// takes any id beginning with it for a page element, so the bridge emits such ids only
// for elements the browser identified, and drops any other id that begins with it
// (a page's own id attribute, a native element's identifier).
inline constexpr std::string_view kCdpIdPrefix = "__cdp:";

// The browser's number for a DOM node, stable while the node lives.
using BackendNodeId = std::int64_t;

// "__cdp:{backend id}", with ":{own id}" when the element has an identifier of its own.
std::string page_node_id(BackendNodeId element, const std::optional<std::string>& own_id);

// The browser's number in an id page_node_id made: "__cdp:" then a positive decimal
// number, up to the first ':' or the end. Anything else (no prefix, "__cdp:", a number
// with other characters, zero, overflow) has none.
std::optional<BackendNodeId> page_element_of(std::string_view id);

// True when the id begins with the page prefix.
bool has_page_prefix(const std::optional<std::string>& id);

// The same node with every id that begins with the page prefix removed, in the whole
// subtree: for nodes from outside the bridge (the native tree), whose ids were not
// issued by it. Iterative, as trees from outside can be deep.
void drop_page_ids(AccessibilityNode& node);

// The expression whose value is the page's rendered text.
inline constexpr std::string_view kTextExpression = "document.body.innerText";

// Converts one element record of the page scripts; none when it has no string "role".
// The offset (the window's screen position below its title bar) moves page positions to
// the screen; an element with zero width or height gets neither position nor size.
// `elements` gives, by tag, the browser's number for each element the tree read
// listed: a record whose "acId" tag names a known number gets the page id
// (page_node_id); any other record keeps only its own id, and not even that when it
// begins with the page prefix.
std::optional<AccessibilityNode> json_to_node(const json& record, Point offset,
                                              std::span<const std::optional<BackendNodeId>> elements = {});

// The most elements of one read that are given page ids (each costs the browser one
// lookup): a page that lists more gets ids for the first ones only, so it cannot hold a
// command with millions of lookups.
inline constexpr std::size_t kMaxPageElements = 20'000;

// One tree read: the body's record (null when the page shows nothing) and, by tag, the
// browser's number for each element it listed (none for one the browser could not
// describe). A few round trips whatever the size of the page: the element numbers are
// asked for all at once. The read keeps the listed elements' objects on the connection
// in place of those of the read before (CdpConnection::keep_elements).
struct PageTree {
    json body;
    std::vector<std::optional<BackendNodeId>> elements;
};
// A document still being parsed is waited for until the deadline, then read as it is.
Result<PageTree> read_page_tree(CdpConnection& conn, std::chrono::steady_clock::time_point deadline);

// Waits until the page's document is parsed (no longer "loading") and, with `replacing`,
// is another document than the one whose time origin that is. Gives up quietly at the
// deadline (the page is then read or acted on as it is); fails only when the session ends.
Result<void> wait_for_document(CdpConnection& conn, std::optional<double> replacing,
                               std::chrono::steady_clock::time_point deadline);

// A value as a literal that can be written into a script: JSON, with invalid UTF-8
// replaced and U+2028/U+2029 escaped (JSON allows them raw, older script parsers end a
// string at them).
std::string script_literal(const json& value);

// The complete expressions, ready for evaluate.
std::string tree_script();
std::string find_by_css_script(std::string_view css);
std::string click_by_css_script(std::string_view css);
std::string scroll_in_element_script(std::string_view css, std::int64_t dx, std::int64_t dy);
std::string scroll_page_script(std::int64_t dx, std::int64_t dy);

// The element the browser numbers so, as one record without children, described as a
// tree read describes it (json_to_node gives it the page id). Fails with element_not_found "page element is gone" when the
// browser no longer has it or it has left the document.
Result<json> element_record(CdpConnection& conn, BackendNodeId element);

// Click and type on the element the browser numbers so. Fail with element_not_found
// "page element is gone" as above, and with action_not_supported "page element is
// disabled" for an element that refuses input (typed text then goes nowhere).
// A click that sends the page to another document returns once that document is
// there and parsed (wait_for_document, until the deadline), so that the next step never
// meets the old one on its way out.
Result<void> click_element(CdpConnection& conn, BackendNodeId element,
                           std::chrono::steady_clock::time_point deadline);
Result<void> type_into_element(CdpConnection& conn, BackendNodeId element, std::string_view text);

// Evaluates the script; true when it clicked, false when nothing matched; fails with
// action_not_supported "page element is disabled" for a disabled match.
Result<bool> click_by_css(CdpConnection& conn, std::string_view css);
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

// "cmd+shift+p" as the page's key event: the key-expression language (core/keys.h)
// with blanks around the pieces ignored; fails as parse_key_expression does. A key name
// the page table lacks is sent as its own key value with an empty code.
Result<KeyEvent> key_event_for(std::string_view expression);
// A single ASCII character: letters get "Key" + the capital and its code, anything else
// "Key" + itself and its code point.
KeyEvent char_key_event(char c, int modifiers);

// Sends the expression's key down and key up; no key up after a failed key down.
Result<void> dispatch_key(CdpConnection& conn, std::string_view expression);
Result<void> dispatch_char_key(CdpConnection& conn, char c, int modifiers);

}  // namespace ovrin::web
