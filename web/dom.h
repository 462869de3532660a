// dom: the page side of the web bridge. Scripts evaluated in the page read it as element
// records and act on elements again; json_to_node turns those records into nodes; key
// presses go to the page as protocol key events. What lasts from one call to the next
// lives in the connection: the page's objects for the elements the last read listed.
//
// A page element is identified by a number ovrin's own world in the page gives it, never
// by anything the page can write. The scripts run in an isolated world of the page's
// document (Page.createIsolatedWorld, one per document, the same one for every session
// that asks): the page's DOM, but none of the page's scripts, globals or prototypes.
// There the tree read numbers each interactive element it reports, once for the
// element's life (a second read gives it the same number), and keeps a map from number
// to element that only that world can see; acting on an element looks its number up in
// that map and calls the action's function on what it finds. A page can copy
// attributes onto decoys or hide elements in front of the real ones; it cannot reach
// the map, so a reference reaches the element the read saw, or fails as gone. Numbers
// begin with a random part drawn once a document, so a number from a replaced document
// names nothing in the new one.
//
// A read is one exchange, whatever the size of the page (two more the first time in a
// document, to make the world); an action by number is one.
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
// for elements the bridge numbered, and drops any other id that begins with it
// (a page's own id attribute, a native element's identifier).
inline constexpr std::string_view kCdpIdPrefix = "__cdp:";

// An element's number in ovrin's world, stable while the element lives; positive, and at
// most kMaxElementNumber (numbers travel as script numbers, exact up to 2^53 - 1).
using ElementNumber = std::int64_t;
inline constexpr ElementNumber kMaxElementNumber = (ElementNumber{1} << 53) - 1;

// "__cdp:{backend id}", with ":{own id}" when the element has an identifier of its own.
std::string page_node_id(ElementNumber element, const std::optional<std::string>& own_id);

// The element's number in an id page_node_id made: "__cdp:" then a positive decimal
// number, up to the first ':' or the end. Anything else (no prefix, "__cdp:", a number
// with other characters, zero, overflow) has none.
std::optional<ElementNumber> page_element_of(std::string_view id);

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
// `elements` gives, by tag, the number of each element the tree read listed: a record whose "acId" tag names a known number gets the page id
// (page_node_id); any other record keeps only its own id, and not even that when it
// begins with the page prefix.
std::optional<AccessibilityNode> json_to_node(const json& record, Point offset,
                                              std::span<const std::optional<ElementNumber>> elements = {});

// The most elements of one read that are given page ids: a page that lists more gets
// ids for the first ones only, so it cannot make a command hold millions.
inline constexpr std::size_t kMaxPageElements = 20'000;

// One tree read: the body's record (null when the page shows nothing), by tag the
// number of each element it listed (none for an answer that is no number), and the title.
struct PageTree {
    json body;
    std::vector<std::optional<ElementNumber>> elements;
    std::optional<std::string> title;  // the document's title, as the page set it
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

// The element with that number, as one record without children, described as a tree
// read describes it (json_to_node gives it the page id). Fails with element_not_found
// "page element is gone" when it was never numbered in this document, or has left it.
Result<json> element_record(CdpConnection& conn, ElementNumber element);

// Click and type on the element with that number. Fail with element_not_found
// "page element is gone" as above, and with action_not_supported "page element is
// disabled" for an element that refuses input (typed text then goes nowhere).
// A click that sends the page to another document returns once that document is
// there and parsed (wait_for_document, until the deadline), so that the next step never
// meets the old one on its way out.
Result<void> click_element(CdpConnection& conn, ElementNumber element,
                           std::chrono::steady_clock::time_point deadline);
Result<void> type_into_element(CdpConnection& conn, ElementNumber element, std::string_view text);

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
