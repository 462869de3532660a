// Handlers for whole applications and windows: windows, focused, text, open,
// move-window, resize-window, screenshot, and completions.
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "app/actions.h"
#include "cli/completions.h"
#include "cli/expect.h"
#include "app/screenshot.h"
#include "cli/handlers.h"
#include "app/wait.h"
#include "posix/private_file.h"

namespace ovrin::cli {
namespace {

// The default screenshot file, made empty and private (0600) before anything is captured
// into it. Its name in the shared /tmp is predictable: whatever already holds it (a link
// planted to make us overwrite another file, or a file someone else can read) is left
// alone, and the capture goes to a fresh random name with the same prefix instead.
Result<std::string> reserve_default_screenshot() {
    const std::int64_t pid = posix::current_pid();
    const std::string path = default_screenshot_path(pid);
    auto made = posix::create_private_file(path);
    if (made) return path;
    if (made.error() != std::errc::file_exists)
        return fail(Error::io(fmt::format("cannot create {}: {}", path, made.error().message())));
    auto fresh = posix::create_private_file_unique(fmt::format("{}{}-", kScreenshotPrefix, pid), kScreenshotSuffix);
    if (!fresh)
        return fail(Error::io(fmt::format("cannot create a screenshot file beside {}: {}", path, fresh.error().message())));
    return fresh->string();
}

}  // namespace

RunOutcome handle_windows(const WindowsArgs& args, const Context& ctx) {
    std::vector<WindowInfo> windows = TRY(ctx.platform.windows(args.app));
    TRY(ctx.out.print(to_json(windows)));
    return {};
}

RunOutcome handle_focused(const FocusedArgs&, const Context& ctx) {
    AccessibilityNode node = TRY(ctx.platform.focused());
    TRY(ctx.out.print(to_json(node)));
    return {};
}

RunOutcome handle_text(const TextArgs& args, const Context& ctx) {
    std::string text = TRY(ctx.platform.text(args.app));
    // The page's or application's own text: its lines stay lines, but no control
    // character it holds reaches the terminal.
    ctx.out.write(escape_text(text, LineBreaks::kept) + "\n");
    return {};
}

RunOutcome handle_open(const OpenArgs& args, const Context& ctx) {
    TRY(open_and_wait(ctx.platform, args.app, args.wait, wait_timeout(ctx), kOpenPollInterval));
    return print_action_result(ctx, true, fmt::format("opened '{}'", args.app));
}

RunOutcome handle_move_window(const MoveWindowArgs& args, const Context& ctx) {
    if (!args.app) return std::unexpected(Error::platform("move-window requires --app"));
    bool moved = TRY(ctx.platform.move_window(*args.app, args.x, args.y));
    if (moved)
        return print_action_result(ctx, true,
                     fmt::format("moved {} to ({}, {})", *args.app, format_number(args.x), format_number(args.y)));
    else
        return print_action_result(ctx, false, "failed to move window");
}

RunOutcome handle_resize_window(const ResizeWindowArgs& args, const Context& ctx) {
    if (!args.app) return std::unexpected(Error::platform("resize-window requires --app"));
    bool resized = TRY(ctx.platform.resize_window(*args.app, args.width, args.height));
    if (resized)
        return print_action_result(ctx, true, fmt::format("resized {} to ({}, {})", *args.app, format_number(args.width),
                                            format_number(args.height)));
    else
        return print_action_result(ctx, false, "failed to resize window");
}

RunOutcome handle_screenshot(const ScreenshotArgs& args, const Context& ctx) {
    if (args.max_width < kMinScreenshotWidth || args.max_width > kMaxScreenshotWidth)
        return std::unexpected(Error::platform(fmt::format("--max-width must be from {} to {} pixels, not {}",
                                                           kMinScreenshotWidth, kMaxScreenshotWidth, args.max_width)));
    ScreenshotOptions options;
    options.app = args.app;
    options.max_width = args.max_width;
    options.mark = args.mark;
    if (args.element) options.element = TRY(parse_target(ctx, *args.element, args.app));
    const bool reserved = !args.path;
    const std::string path = reserved ? TRY(reserve_default_screenshot()) : *args.path;
    auto shot = take_screenshot(ctx.platform, path, options, wait_timeout(ctx));
    if (!shot) {
        // The empty file is ours and no use to anyone.
        if (reserved) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return std::unexpected(shot.error());
    }
    ActionResult result = std::move(shot->captured);
    if (args.mark && result.message)
        *result.message += fmt::format(", {} references marked", shot->marked);
    TRY(ctx.out.print(to_json(result)));
    return {};
}

RunOutcome handle_completions(const CompletionsArgs& args, const Context& ctx) {
    ctx.out.write(completion_script(args.shell));
    return {};
}

}  // namespace ovrin::cli
