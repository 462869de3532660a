#include "cli/handlers.h"

#include "app/selector_dsl.h"

#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

namespace ovrin::cli {
namespace {

// One overload per Command alternative; std::visit picks the handler.
struct Dispatch {
    const Context& ctx;
    RunOutcome operator()(const TreeArgs& a) const { return handle_tree(a, ctx); }
    RunOutcome operator()(const FindArgs& a) const { return handle_find(a, ctx); }
    RunOutcome operator()(const ClickArgs& a) const { return handle_click(a, ctx); }
    RunOutcome operator()(const TypeArgs& a) const { return handle_type(a, ctx); }
    RunOutcome operator()(const KeyArgs& a) const { return handle_key(a, ctx); }
    RunOutcome operator()(const ScrollToArgs& a) const { return handle_scroll_to(a, ctx); }
    RunOutcome operator()(const ScrollArgs& a) const { return handle_scroll(a, ctx); }
    RunOutcome operator()(const DragArgs& a) const { return handle_drag(a, ctx); }
    RunOutcome operator()(const WaitForArgs& a) const { return handle_wait_for(a, ctx); }
    RunOutcome operator()(const EnsureTextArgs& a) const { return handle_ensure_text(a, ctx); }
    RunOutcome operator()(const GetValueArgs& a) const { return handle_get_value(a, ctx); }
    RunOutcome operator()(const OpenArgs& a) const { return handle_open(a, ctx); }
    RunOutcome operator()(const RunArgs& a) const { return handle_run(a, ctx); }
    RunOutcome operator()(const ObserveArgs& a) const { return handle_observe(a, ctx); }
    RunOutcome operator()(const SnapshotArgs& a) const { return handle_snapshot(a, ctx); }
    RunOutcome operator()(const BatchArgs& a) const { return handle_batch(a, ctx); }
    RunOutcome operator()(const ScreenshotArgs& a) const { return handle_screenshot(a, ctx); }
    RunOutcome operator()(const WindowsArgs& a) const { return handle_windows(a, ctx); }
    RunOutcome operator()(const MoveWindowArgs& a) const { return handle_move_window(a, ctx); }
    RunOutcome operator()(const ResizeWindowArgs& a) const { return handle_resize_window(a, ctx); }
    RunOutcome operator()(const FocusedArgs& a) const { return handle_focused(a, ctx); }
    RunOutcome operator()(const TextArgs& a) const { return handle_text(a, ctx); }
    RunOutcome operator()(const AppsArgs& a) const { return handle_apps(a, ctx); }
    RunOutcome operator()(const CheckPermissionsArgs& a) const { return handle_check_permissions(a, ctx); }
    RunOutcome operator()(const CompletionsArgs& a) const { return handle_completions(a, ctx); }
    RunOutcome operator()(const McpArgs& a) const { return handle_mcp(a, ctx); }
};

}  // namespace

RunOutcome run(Command command, Platform& platform, const Output& out, Seconds timeout,
               sys::DesktopServices* services) {
    const Context ctx{platform, out, timeout, services};
    return std::visit(Dispatch{ctx}, command);
}

Result<SelectorChain> parse_target(const Context& ctx, std::string_view text, const std::optional<std::string>& app) {
    std::string warnings;
    auto chain = parse_selector_with_app(text, app, &warnings);
    if (!warnings.empty()) ctx.out.write_error(warnings);
    return chain;
}

RunOutcome print_action_result(const Context& ctx, bool success, std::string message) {
    ActionResult r;
    r.success = success;
    r.message = std::move(message);
    TRY(ctx.out.print(to_json(r)));
    return {};
}

RunOutcome handle_tree(const TreeArgs& args, const Context& ctx) {
    AccessibilityNode root = TRY(ctx.platform.tree(args.app, args.depth));
    TRY(ctx.out.print(to_json(root)));
    return {};
}

RunOutcome handle_apps(const AppsArgs&, const Context& ctx) {
    std::vector<AppInfo> apps = TRY(ctx.platform.applications());
    TRY(ctx.out.print(to_json(apps)));
    return {};
}

RunOutcome handle_check_permissions(const CheckPermissionsArgs&, const Context& ctx) {
    bool granted = TRY(ctx.platform.check_permissions());
    // A desktop that grants abilities one by one (Wayland) says each; a missing one fails
    // the check as a missing permission does, with the same plain text.
    const std::vector<std::string> abilities = ctx.services ? ctx.services->abilities() : std::vector<std::string>{};
    if (!abilities.empty()) {
        std::string report = std::string("Reading (accessibility): ") +
                             (granted ? "available\n" : "NOT available (start the accessibility bus, at-spi-bus-launcher)\n");
        bool all = granted;
        for (const std::string& line : abilities) {
            report += line + "\n";
            all = all && !line.contains("NOT available");
        }
        if (all) {
            ctx.out.write(report);
            return {};
        }
        return std::unexpected(Failure(PlainFailure{report}));
    }
    if (granted) {
        ctx.out.write("Accessibility permissions: granted\n");
        return {};
    }
    // Plain text for the person who has to go and grant it; no error report, no JSON.
    return std::unexpected(Failure(PlainFailure{
        "Accessibility permissions: NOT granted\n\nGo to: System Settings > Privacy & Security > Accessibility\n"}));
}

}  // namespace ovrin::cli
