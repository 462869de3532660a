// X11Desktop's applications by name: bringing one to the front, asking it to quit,
// naming the one in front, and starting one from its desktop entry (launch.h) or PATH.
#include "x11desk/launch.h"
#include "core/app_name.h"
#include "process/process.h"
#include "x11desk/x11_state.h"

namespace ovrin::x11 {

void X11Desktop::set_process_names(std::function<std::string(std::int64_t pid)> name_of) {
    const std::lock_guard lock(s_->mutex);
    s_->process_name = std::move(name_of);
}

std::string X11Desktop::frontmost_app() {
    const std::lock_guard lock(s_->mutex);
    const auto a = s_->active_window();
    return a ? a->owner : std::string();
}

Result<void> X11Desktop::activate_app(std::string_view name) {
    const std::lock_guard lock(s_->mutex);
    const std::vector<WindowInfo> listed = TRY(windows());
    // Found as applications are resolved: by the owner's name, else by its class or process name.
    std::vector<std::vector<std::string>> known_as;
    std::vector<AppNames> names;
    known_as.reserve(listed.size());
    names.reserve(listed.size());
    for (const WindowInfo& w : listed) {
        known_as.push_back(s_->names_of(w));
        names.push_back({w.owner, known_as.back()});
    }
    const std::optional<std::size_t> found = find_app_by_name(name, names);
    if (found) return activate_window(listed[*found].id);
    // Activating an application that is not running starts it, as the desktop lists it.
    return open_named(name, false);
}

Result<void> X11Desktop::quit_app(std::string_view name) {
    const std::lock_guard lock(s_->mutex);
    const std::vector<WindowInfo> listed = TRY(windows());
    const std::string wanted = to_lower(name);
    // Every window of every process of that name.
    for (const WindowInfo& w : listed)
        if (std::ranges::count(s_->names_of(w), wanted) > 0) (void)close_window(w.id);
    return {};
}

Result<void> X11Desktop::open_app(std::string_view name) { return open_named(name, true); }

Result<void> X11Desktop::open_named(std::string_view name, bool programs_on_path) {
    const std::lock_guard lock(s_->mutex);
    const auto entry = find_desktop_entry(name, application_dirs());
    // Already running, under the name given or the one its desktop entry promises ("Widget
    // Factory" runs as gtk3-widget-factory): it comes to the front instead of starting
    // another.
    std::vector<std::string> names = {to_lower(name)};
    if (entry) names.push_back(to_lower(expected_app_name(*entry)));
    if (auto listed = windows()) {
        for (const WindowInfo& w : *listed) {
            const std::vector<std::string> known_as = s_->names_of(w);
            if (std::ranges::none_of(known_as, [&](const std::string& n) { return std::ranges::count(names, n) > 0; }))
                continue;
            return activate_window(w.id);
        }
    }
    if (entry) return sys::spawn_detached(TRY(exec_argv(*entry)), sys::ProgramLookup::search_path);
    if (programs_on_path)
        if (const auto program = sys::find_on_path(name))
            return sys::spawn_detached({program->string()}, sys::ProgramLookup::as_given);
    return fail(Error::app_not_found(std::string(name)));
}

}  // namespace ovrin::x11
