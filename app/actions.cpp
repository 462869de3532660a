#include "app/actions.h"

#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/element.h"
#include "core/text.h"
#include "app/selector_dsl.h"

namespace ovrin {

namespace {

using std::chrono::milliseconds;

std::string label(const std::optional<std::string>& name) { return quote(name ? *name : "element"); }

ActionResult done(std::string message) { return ActionResult{std::move(message), std::nullopt, std::nullopt, true}; }

Result<void> press_return(Platform& platform, const Selector& first, WaitClock& clock) {
    clock.sleep(milliseconds(100));
    TRY(platform.perform(KeyPressAction{"return", first.app}));
    return {};
}

// Value set through the web bridge: nothing to verify, submit if asked.
Result<ActionResult> finish_web_fill(Platform& platform, const Selector& first, std::size_t len, bool submit,
                                     WaitClock& clock) {
    if (!submit) return done(fmt::format("typed {} characters via CDP", len));
    TRY(press_return(platform, first, clock));
    return done(fmt::format("typed {} characters and submitted via CDP", len));
}

// Whether a set value reads back containing what was typed. A field that reformats or
// ignores programmatic values fails this and gets real keystrokes instead.
bool value_stuck(Platform& platform, const SelectorChain& chain, const std::string& text) {
    auto again = find_by_chain(platform, chain);
    if (!again || again->empty()) return false;
    const auto& value = again->front().value;
    return value && value->find(text) != std::string::npos;
}

// The element again, for pointer input at its place. A platform that keeps reads between
// commands may hold a place the toolkit changed without a word (a menu scrolled by its
// arrow, a popup another program moved), so it is found again by the same chain from
// reads made afresh: the same element wins, where it is now, or the error says it is gone.
Result<AccessibilityNode> pointer_target(Platform& platform, const SelectorChain& chain) {
    platform.read_afresh();
    return find_one_by_chain(platform, chain);
}

// Keys go wherever the focus is, and the typing starts by selecting all and erasing:
// sent before the clicked field has taken the focus, they would erase the text of the
// field that had it. A field that says whether it has the focus is waited for (a
// browser under load moves it late); one that never says is typed into all the same.
// The wait is bounded by time, not by looks: one look into a large program (a
// spreadsheet) can take a second or more, and twenty of them made typing wait for most
// of a minute.
void wait_for_focus(Platform& platform, const SelectorChain& chain, WaitClock& clock) {
    const auto deadline = clock.now() + milliseconds(1000);
    do {
        auto again = find_by_chain(platform, chain);
        if (!again || again->size() != 1 || again->front().focused != false) return;
        clock.sleep(milliseconds(50));
    } while (clock.now() < deadline);
    spdlog::debug("the field never said it has the focus; typing all the same");
}

// Whether selecting all in the element selects its own text only, so that its old text
// can be erased before typing. In anything else (a spreadsheet's cell, a document's
// paragraph) it selects the whole sheet or document, and erasing would lose all of it:
// there the keys are typed where the click put them (a cell takes them as its new
// content).
bool select_all_stays_inside(const Role& role) {
    return role == Role::TextField || role == Role::TextArea || role == Role::SecureTextField ||
           role == Role::ComboBox || role == Role::Stepper;
}

Result<ActionResult> keyboard_fallback(Platform& platform, const SelectorChain& chain, const AccessibilityNode& node,
                                       const std::string& text, bool submit, WaitClock& clock) {
    const Selector& first = chain.selectors.front();
    // A disabled field takes no keys: they would reach whatever has the focus, and the
    // command would report text typed that went nowhere (or somewhere else).
    if (node.enabled == false) return fail(Error::action_not_supported("element is disabled"));
    spdlog::debug("using keyboard simulation \u2014 requires window activation");
    if (first.app) TRY(platform.activate(*first.app));
    // With no place to click into, the keys would go to whatever has the focus.
    if (!centre(node) && node.focused == false)
        return fail(Error::platform("element has no position/size to click into and does not have the focus, "
                                    "and its value could not be set"));
    if (centre(node)) {
        const AccessibilityNode now = TRY(pointer_target(platform, chain));
        if (auto c = centre(now)) {
            TRY(platform.perform(ClickAction{std::nullopt, Coordinates{c->x, c->y}, MouseButton::Left, 1}));
            clock.sleep(milliseconds(100));
            if (node.focused == false) wait_for_focus(platform, chain, clock);
        }
    }
    if (!select_all_stays_inside(node.role)) return platform.perform(TypeAction{text, std::nullopt, submit});
    return clear_and_type(platform, text, submit, true, clock);
}

// The page's own answer about the very element a page id names: it is gone or it is
// disabled. Typing keys instead would reach whatever the page has focused, perhaps an
// element the page placed there to receive them.
bool page_refused(const Error& e) {
    return e.kind == ErrorKind::ElementNotFound || e.kind == ErrorKind::ActionNotSupported;
}

}  // namespace

// Decoded as the keyboard path decodes it, so a malformed byte counts as the one
// replacement character it is typed as.
Result<ActionResult> click(Platform& platform, const SelectorChain& chain, MouseButton button, std::uint32_t count,
                           Duration timeout, WaitClock& clock) {
    const Selector& first = chain.selectors.front();
    bool left = button == MouseButton::Left;

    // A web element named by its bridge id is pressed directly, without searching.
    if (platform.is_page_element(first.id) && left) {
        bool pressed = TRY(platform.press(Selector(first)));
        if (!pressed) return fail(Error::platform(fmt::format("CDP press failed for {}", label(first.name))));
        return done(fmt::format("pressed {} via CDP", label(first.name)));
    }

    AccessibilityNode node = TRY(find_element(platform, chain, timeout, clock));
    spdlog::debug("click target: {} at {} pid={}", debug_opt(node.name), debug_opt(node.position),
                  debug_opt(node.pid));
    Selector pinned = selector_from_node(node, chain);

    if (platform.is_page_element(node.id) && left) {
        auto pressed = platform.press(pinned);
        if (pressed && *pressed) return done(fmt::format("pressed {} via CDP", label(node.name)));
    }

    auto c = centre(node);
    if (left && count == 1) {
        auto pressed = platform.press(pinned);
        if (pressed && *pressed) {
            std::string at = c ? fmt::format(" at ({}, {})", format_number(c->x), format_number(c->y)) : "";
            return done(fmt::format("pressed {}{}", label(node.name), at));
        }
        if (pressed)
            spdlog::debug("AXPress unsupported for {}, falling back to coordinates", label(node.name));
        else
            spdlog::debug("AXPress failed for {}: {}, falling back to coordinates", label(node.name),
                          pressed.error().message());
    }

    if (!c) {
        // A desktop that tells nobody where windows are says so, rather than the element.
        if (auto why = platform.places_unknown()) return fail(Error::action_not_supported(*why));
        return fail(Error::platform("element has no position/size and AXPress is unsupported"));
    }
    const AccessibilityNode now = TRY(pointer_target(platform, chain));
    TRY(check_visible(now));
    c = centre(now);
    if (count > 1 || !left)
        spdlog::debug("using coordinate click (count={}, button={}) \u2014 requires window activation", count,
                      debug_name(button));
    else
        spdlog::debug("AXPress failed, falling back to coordinate click \u2014 requires window activation");
    if (first.app) TRY(platform.activate(*first.app));
    return platform.perform(ClickAction{std::nullopt, Coordinates{c->x, c->y}, button, count});
}

Result<ActionResult> type_into(Platform& platform, const SelectorChain& chain, const std::string& text, bool submit,
                               Duration timeout, WaitClock& clock) {
    const Selector& first = chain.selectors.front();
    std::size_t len = count_characters(text);

    if (platform.is_page_element(first.id)) {
        auto set = platform.set_value(Selector(first), text);
        if (set && *set) return finish_web_fill(platform, first, len, submit, clock);
        if (!set && page_refused(set.error())) return fail(set.error());
        if (set)
            spdlog::debug("CDP set_value returned false, falling back");
        else
            spdlog::debug("CDP set_value failed: {}, falling back", set.error().message());
    }

    AccessibilityNode node = TRY(find_element(platform, chain, timeout, clock));
    spdlog::debug("type target: {} at {}", debug_opt(node.name), debug_opt(node.position));

    auto set = platform.set_value(selector_from_node(node, chain), text);
    if (set && *set) {
        spdlog::debug("AXValue returned success, verifying...");
        clock.sleep(milliseconds(30));
        if (platform.is_page_element(node.id)) return finish_web_fill(platform, first, len, submit, clock);
        // A browser shows a set value in its accessible text a moment later, and later
        // still under load: looked at again before it counts as not taken.
        bool stuck = value_stuck(platform, chain, text);
        for (int again = 0; !stuck && again < 3; ++again) {
            clock.sleep(milliseconds(100));
            stuck = value_stuck(platform, chain, text);
        }
        if (stuck) {
            spdlog::debug("AXValue verified");
            if (!submit) return done(fmt::format("typed {} characters", len));
            TRY(press_return(platform, first, clock));
            return done(fmt::format("typed {} characters and submitted", len));
        }
        spdlog::debug("AXValue didn't stick, falling back to keyboard simulation");
    } else if (set) {
        spdlog::debug("AXValue unsupported, falling back to keyboard simulation");
    } else if (platform.is_page_element(node.id) && page_refused(set.error())) {
        return fail(set.error());
    } else {
        spdlog::debug("AXValue failed: {}, falling back to keyboard simulation", set.error().message());
    }
    return keyboard_fallback(platform, chain, node, text, submit, clock);
}

Result<ActionResult> type_append(Platform& platform, const SelectorChain& chain, const std::string& text,
                                 bool submit, Duration timeout, WaitClock& clock) {
    AccessibilityNode node = TRY(find_element(platform, chain, timeout, clock));
    return type_into(platform, chain, node.value.value_or("") + text, submit, timeout, clock);
}

Result<ActionResult> clear_and_type(Platform& platform, const std::string& text, bool submit, bool erase,
                                    WaitClock& clock) {
    TRY(platform.perform(KeyPressAction{"cmd+a", std::nullopt}));
    clock.sleep(milliseconds(50));
    if (erase) {
        TRY(platform.perform(KeyPressAction{"backspace", std::nullopt}));
        clock.sleep(milliseconds(100));
    }
    return platform.perform(TypeAction{text, std::nullopt, submit});
}

Result<ActionResult> scroll_at(Platform& platform, ScrollDirection direction, std::uint32_t amount,
                               const std::optional<std::string>& app, const std::optional<SelectorChain>& at,
                               Duration timeout, WaitClock& clock) {
    if (at) {
        AccessibilityNode node = TRY(find_element(platform, *at, timeout, clock));
        if (!centre(node)) return fail(Error::platform("element has no position/size"));
        node = TRY(pointer_target(platform, *at));
        auto point = centre(node);
        if (!point) return fail(Error::platform("element has no position/size"));
        TRY(platform.perform(MoveMouseAction{std::nullopt, Coordinates{point->x, point->y}}));
    }
    return platform.perform(ScrollAction{direction, amount, app, std::nullopt});
}

Result<std::optional<ActionResult>> ensure_text(Platform& platform, const SelectorChain& chain,
                                                const std::string& text, Duration timeout, WaitClock& clock) {
    AccessibilityNode node = TRY(find_element(platform, chain, timeout, clock));
    if (node.value == text) return std::optional<ActionResult>();
    return TRY(type_into(platform, chain, text, false, timeout, clock));
}

Result<void> open_and_wait(Platform& platform, const std::string& app, bool wait, Duration timeout,
                           Duration interval, WaitClock& clock) {
    TRY(platform.open_application(app));
    if (!wait) return {};
    // Any element of the application will do: it means a window is up.
    Selector any;
    any.app = app;
    TRY(poll_for_element(platform, SelectorChain::single(std::move(any)), timeout, interval, clock));
    return {};
}

}  // namespace ovrin
