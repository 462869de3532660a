// Handlers for the commands that target elements: find, get-value, wait-for, key,
// scroll-to, scroll, drag and ensure-text.
#include "cli/element_handlers.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "app/actions.h"
#include "cli/expect.h"
#include "app/selector_dsl.h"

namespace ovrin::cli {
namespace {

constexpr std::uint32_t kDefaultScrollAmount = 3;

// Milliseconds as the waits count them; an interval too long for the clock is capped
// rather than wrapped into a negative sleep.
Duration poll_interval(std::uint64_t ms) {
    constexpr auto kMaxMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max()).count());
    if (ms >= kMaxMs) return Duration::max();
    return std::chrono::milliseconds(ms);
}

// One end of a drag: the centre of the element named by `selector`, else the two
// coordinates. The selector wins when both are given.
Result<Coordinates> drag_point(const Context& ctx, WaitClock& clock, const OptText& selector, const OptText& app,
                               std::optional<double> x, std::optional<double> y, const char* no_position,
                               const char* missing) {
    if (selector) {
        SelectorChain chain = TRY(parse_target(ctx, *selector, app));
        AccessibilityNode node = TRY(find_element(ctx.platform, chain, wait_timeout(ctx), clock));
        auto c = centre(node);
        if (!c) return fail(Error::platform(no_position));
        return Coordinates{c->x, c->y};
    }
    if (!x || !y) return fail(Error::platform(missing));
    return Coordinates{*x, *y};
}

}  // namespace

RunOutcome handle_find(const FindArgs& args, const Context& ctx) {
    SelectorChain chain = TRY(parse_target(ctx, args.selector, args.app));
    if (args.depth) chain.selectors.front().max_depth = *args.depth;
    std::vector<AccessibilityNode> nodes = TRY(find_by_chain(ctx.platform, chain));
    TRY(ctx.out.print(to_json(nodes)));
    return {};
}

RunOutcome handle_get_value(const GetValueArgs& args, const Context& ctx, WaitClock& clock) {
    SelectorChain chain = TRY(parse_target(ctx, args.selector, args.app));
    AccessibilityNode node = TRY(find_element(ctx.platform, chain, wait_timeout(ctx), clock));
    TRY(ctx.out.print(to_json(node)));
    return {};
}

RunOutcome handle_wait_for(const WaitForArgs& args, const Context& ctx, WaitClock& clock) {
    SelectorChain chain = TRY(parse_target(ctx, args.selector));
    AccessibilityNode node =
        TRY(poll_for_element(ctx.platform, chain, wait_timeout(ctx), poll_interval(args.interval), clock));
    TRY(ctx.out.print(to_json(node)));
    return {};
}

RunOutcome handle_key(const KeyArgs& args, const Context& ctx, WaitClock& clock) {
    ActionResult result = TRY(ctx.platform.perform(KeyPressAction{args.key, args.app}));
    return output_or_expect(result, args.expect, ctx, clock);
}

RunOutcome handle_scroll_to(const ScrollToArgs& args, const Context& ctx, WaitClock& clock) {
    SelectorChain chain = TRY(parse_target(ctx, args.selector, args.app));
    AccessibilityNode node = TRY(find_element(ctx.platform, chain, wait_timeout(ctx), clock));
    bool scrolled = TRY(ctx.platform.scroll_to_visible(selector_from_node(node, chain)));
    if (scrolled)
        return print_action_result(ctx, true, fmt::format("scrolled {} into view", quote(node.name ? *node.name : "element")));
    else
        return print_action_result(ctx, false, "element does not support scroll-to-visible");
}

RunOutcome handle_scroll(const ScrollArgs& args, const Context& ctx, WaitClock& clock) {
    // Parsed first: a mistyped direction must not move the pointer.
    ScrollDirection direction = TRY(parse_direction(args.direction));
    std::optional<SelectorChain> at;
    if (args.at_selector) at = TRY(parse_target(ctx, *args.at_selector));
    ActionResult result = TRY(scroll_at(ctx.platform, direction, args.amount.value_or(kDefaultScrollAmount), args.app,
                                        at, wait_timeout(ctx), clock));
    return output_or_expect(result, args.expect, ctx, clock);
}

RunOutcome handle_drag(const DragArgs& args, const Context& ctx, WaitClock& clock) {
    // The start is settled before the end is looked at, so its error comes first.
    Coordinates from = TRY(drag_point(ctx, clock, args.from, args.app, args.from_x, args.from_y,
                                      "drag source has no position",
                                      "drag requires either a selector or --from-x/--from-y"));
    Coordinates to = TRY(drag_point(ctx, clock, args.to, args.app, args.to_x, args.to_y,
                                    "drag target has no position", "drag requires either a selector or --to-x/--to-y"));
    if (args.app) TRY(ctx.platform.activate(*args.app));
    ActionResult result = TRY(ctx.platform.perform(DragAction{from.first, from.second, to.first, to.second}));
    TRY(ctx.out.print(to_json(result)));
    return {};
}

RunOutcome handle_ensure_text(const EnsureTextArgs& args, const Context& ctx, WaitClock& clock) {
    SelectorChain chain = TRY(parse_target(ctx, args.selector));
    std::optional<ActionResult> typed = TRY(ensure_text(ctx.platform, chain, args.text, wait_timeout(ctx), clock));
    if (!typed) return print_action_result(ctx, true, "text already matches, no action taken");
    TRY(ctx.out.print(to_json(*typed)));
    return {};
}

RunOutcome handle_get_value(const GetValueArgs& args, const Context& ctx) {
    return handle_get_value(args, ctx, real_clock());
}
RunOutcome handle_wait_for(const WaitForArgs& args, const Context& ctx) {
    return handle_wait_for(args, ctx, real_clock());
}
RunOutcome handle_key(const KeyArgs& args, const Context& ctx) { return handle_key(args, ctx, real_clock()); }
RunOutcome handle_scroll_to(const ScrollToArgs& args, const Context& ctx) {
    return handle_scroll_to(args, ctx, real_clock());
}
RunOutcome handle_scroll(const ScrollArgs& args, const Context& ctx) { return handle_scroll(args, ctx, real_clock()); }
RunOutcome handle_drag(const DragArgs& args, const Context& ctx) { return handle_drag(args, ctx, real_clock()); }
RunOutcome handle_ensure_text(const EnsureTextArgs& args, const Context& ctx) {
    return handle_ensure_text(args, ctx, real_clock());
}

}  // namespace ovrin::cli
