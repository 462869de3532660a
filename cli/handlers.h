// The dispatcher `run` and one handler per subcommand. Handlers print only through
// Output and only in their last step; the first error ends the command and is returned,
// never printed here.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/action.h"
#include "core/platform.h"
#include "core/selector.h"
#include "native/services.h"
#include "cli/args.h"
#include "cli/output.h"
#include "app/wait.h"

namespace ovrin::cli {

using Seconds = std::chrono::duration<double>;

// What every handler gets besides its own arguments.
struct Context {
    Platform& platform;
    const Output& out;
    Seconds timeout;                     // the global --timeout
    sys::DesktopServices* services = nullptr;  // the desktop's (observe's clipboard); none in tests
};

// Runs one command to its outcome. Synchronous: waits sleep on the calling thread.
RunOutcome run(Command command, Platform& platform, const Output& out, Seconds timeout,
               sys::DesktopServices* services = nullptr);

// Started-up process: tree, apps, check-permissions.
RunOutcome handle_tree(const TreeArgs& args, const Context& ctx);
RunOutcome handle_apps(const AppsArgs& args, const Context& ctx);
RunOutcome handle_check_permissions(const CheckPermissionsArgs& args, const Context& ctx);

// Applications and windows.
RunOutcome handle_windows(const WindowsArgs& args, const Context& ctx);
RunOutcome handle_focused(const FocusedArgs& args, const Context& ctx);
RunOutcome handle_text(const TextArgs& args, const Context& ctx);
RunOutcome handle_open(const OpenArgs& args, const Context& ctx);
RunOutcome handle_move_window(const MoveWindowArgs& args, const Context& ctx);
RunOutcome handle_resize_window(const ResizeWindowArgs& args, const Context& ctx);
RunOutcome handle_screenshot(const ScreenshotArgs& args, const Context& ctx);
RunOutcome handle_completions(const CompletionsArgs& args, const Context& ctx);
// Reached only from batch: the server is the program's own command (see cli/mcp).
RunOutcome handle_mcp(const McpArgs& args, const Context& ctx);

// Element commands.
RunOutcome handle_find(const FindArgs& args, const Context& ctx);
RunOutcome handle_get_value(const GetValueArgs& args, const Context& ctx);
RunOutcome handle_wait_for(const WaitForArgs& args, const Context& ctx);
RunOutcome handle_key(const KeyArgs& args, const Context& ctx);
RunOutcome handle_scroll_to(const ScrollToArgs& args, const Context& ctx);
RunOutcome handle_scroll(const ScrollArgs& args, const Context& ctx);
RunOutcome handle_drag(const DragArgs& args, const Context& ctx);
RunOutcome handle_ensure_text(const EnsureTextArgs& args, const Context& ctx);

// Targeting: click, type, snapshot (src/cli/targeting_handlers.cpp).
RunOutcome handle_click(const ClickArgs& args, const Context& ctx);
RunOutcome handle_type(const TypeArgs& args, const Context& ctx);
// The same with the clock its pauses and waits go through (tests pass a manual one).
RunOutcome handle_type(const TypeArgs& args, const Context& ctx, WaitClock& clock);
RunOutcome handle_snapshot(const SnapshotArgs& args, const Context& ctx);

// Automation and exploring.
RunOutcome handle_run(const RunArgs& args, const Context& ctx);
RunOutcome handle_observe(const ObserveArgs& args, const Context& ctx);
RunOutcome handle_batch(const BatchArgs& args, const Context& ctx);

// A selector argument of a command (with `app` filling the first selector's app unless
// the text names one). A stale snapshot's warning goes out here, through Output.
Result<SelectorChain> parse_target(const Context& ctx, std::string_view text,
                                   const std::optional<std::string>& app = std::nullopt);

// Prints an ActionResult that carries only its success and message.
[[nodiscard]] RunOutcome print_action_result(const Context& ctx, bool success, std::string message);

// Absent -> Left; exactly "right" -> Right; exactly "middle" -> Middle; anything else -> Left.
MouseButton parse_mouse_button(const std::optional<std::string>& text);

// Finishes an action command: prints `result` when there is no expectation, else waits
// (polls every kPollInterval, the global timeout) for the expected element and prints an ExpectResult,
// or returns ExpectationFailed when it never shows.
RunOutcome output_or_expect(const ActionResult& result, const std::optional<std::string>& expect,
                            const Context& ctx);

}  // namespace ovrin::cli
