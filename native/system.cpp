// Transitional: the desktop services carried out through the macOS tool forms, for
// bindings that do not yet implement them directly.
#include "native/system.h"

#include "core/utf8.h"
#include "native/apps.h"

namespace ovrin::sys {

namespace {

ServiceResult<ToolRun> ran(ToolRun run) {
    if (!run.started) return std::unexpected(ServiceFailure{true, run.start_error});
    if (run.exit_status != 0) return std::unexpected(ServiceFailure{false, utf8_lossy(run.err)});
    return run;
}

ServiceResult<void> done(ServiceResult<ToolRun> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

ServiceResult<void> System::activate(std::string_view app) {
    return done(ran(run_tool({"osascript", "-e", apps::activate_script(app)}, std::nullopt, true)));
}

ServiceResult<void> System::quit(std::string_view app) {
    return done(ran(run_tool({"osascript", "-e", apps::quit_script(app)}, std::nullopt, true)));
}

ServiceResult<std::string> System::frontmost() {
    auto r = ran(run_tool({"osascript", "-e", std::string(apps::kFrontmostScript)}, std::nullopt, true));
    if (!r) return std::unexpected(r.error());
    return utf8_lossy(r->out);
}

ServiceResult<void> System::open(std::string_view app) {
    return done(ran(run_tool({"open", "-a", std::string(app)}, std::nullopt, false)));
}

ServiceResult<void> System::capture(const std::string& path, std::optional<std::uint32_t> window) {
    std::vector<std::string> argv = {"screencapture", "-x"};
    if (window) {
        argv.push_back("-l");
        argv.push_back(std::to_string(*window));
    }
    argv.push_back(path);
    return done(ran(run_tool(argv, std::nullopt, false)));
}

ServiceResult<void> System::set_clipboard(std::string_view text) {
    return done(ran(run_tool({"pbcopy"}, std::string(text), true)));
}

ServiceResult<std::string> System::clipboard() {
    auto r = ran(run_tool({"pbpaste"}, std::nullopt, true));
    if (!r) return std::unexpected(r.error());
    return r->out;
}

ServiceResult<std::vector<ProcessInfo>> System::processes() {
    return std::unexpected(ServiceFailure{true, "the process list is not available here"});
}

}  // namespace ovrin::sys
