// click, type and snapshot: the commands that act on elements by selector or reference.
#include <algorithm>
#include <limits>
#include <chrono>

#include <fmt/format.h>

#include "app/actions.h"
#include "cli/expect.h"
#include "cli/handlers.h"
#include "app/selector_dsl.h"
#include "app/snapshot.h"

namespace ovrin::cli {

MouseButton parse_mouse_button(const std::optional<std::string>& text) {
    if (text == "right") return MouseButton::Right;
    if (text == "middle") return MouseButton::Middle;
    return MouseButton::Left;
}

RunOutcome handle_click(const ClickArgs& args, const Context& ctx) {
    MouseButton button = parse_mouse_button(args.button);
    std::uint32_t count = args.count.value_or(1);
    ActionResult result;
    if (args.selector) {
        SelectorChain chain = TRY(parse_target(ctx, *args.selector, args.app));
        result = TRY(click(ctx.platform, chain, button, count, wait_timeout(ctx)));
    } else {
        std::optional<Coordinates> at;
        if (args.x && args.y) at = Coordinates{*args.x, *args.y};
        if (args.app) TRY(ctx.platform.activate(*args.app));
        // Neither selector nor coordinates: the platform refuses the action itself.
        result = TRY(ctx.platform.perform(ClickAction{std::nullopt, at, button, count}));
    }
    return output_or_expect(result, args.expect, ctx);
}

RunOutcome handle_type(const TypeArgs& args, const Context& ctx) { return handle_type(args, ctx, real_clock()); }

RunOutcome handle_type(const TypeArgs& args, const Context& ctx, WaitClock& clock) {
    ActionResult result;
    if (args.selector) {
        SelectorChain chain = TRY(parse_target(ctx, *args.selector, args.app));
        result = args.append ? TRY(type_append(ctx.platform, chain, args.text, args.submit, wait_timeout(ctx), clock))
                             : TRY(type_into(ctx.platform, chain, args.text, args.submit, wait_timeout(ctx), clock));
    } else {
        if (args.app) TRY(ctx.platform.activate(*args.app));
        if (args.append)
            result = TRY(ctx.platform.perform(TypeAction{args.text, std::nullopt, args.submit}));
        else
            result = TRY(clear_and_type(ctx.platform, args.text, args.submit, false, clock));
    }
    return output_or_expect(result, args.expect, ctx);
}

RunOutcome handle_snapshot(const SnapshotArgs& args, const Context& ctx) {
    AccessibilityNode root = TRY(ctx.platform.tree(args.app, args.depth));
    SnapshotResult snap = create_snapshot(root, args.app, args.interactive, args.compact, args.prune, &ctx.platform);
    // Saved before printing: a reference that was printed must be resolvable.
    TRY(save_refs(snap.refs, args.app));
    ctx.out.write(snap.text + "\n");
    if (args.depth)
        ctx.out.write_error(fmt::format("hint: {} refs found at depth {} \u2014 use -d {} if elements are missing\n",
                                        snap.refs.size(), *args.depth, std::min<std::uint64_t>(std::uint64_t{*args.depth} + 3, std::numeric_limits<std::uint32_t>::max())));
    return {};
}

}  // namespace ovrin::cli
