// LinuxSystem's window list, input and desktop services, carried out by the X11 layer,
// xclip and /proc.
#include "linuxsys/linux_system.h"

#include <algorithm>
#include <thread>
#include <type_traits>
#include <unistd.h>

#include <fmt/format.h>

#include "core/utf8.h"
#include "linuxsys/linux_state.h"
#include "linuxsys/proc_list.h"
#include "process/process.h"

namespace ovrin::linuxsys {

std::vector<sys::WindowDescription> LinuxSystem::window_list() {
    std::lock_guard lock(s_->m);
    if (!s_->desk) return {};
    auto windows = s_->desk->windows();
    if (!windows) return {};
    // A program on the bus is listed under the name it gives itself there ("Firefox", not
    // its window instance "Navigator"); the window's instance and class still find it.
    std::unordered_map<std::int64_t, std::string> bus_names;
    for (const RegisteredApp& app : s_->registered_apps())
        if (app.pid > 0 && !app.name.empty()) bus_names.emplace(app.pid, app.name);
    std::vector<sys::WindowDescription> out;
    // A compositor that lists no windows (bare mutter), or none with its process
    // (foreign-toplevel without sway's socket): each program on the accessibility bus
    // stands for its windows, with no number or size.
    if (std::ranges::none_of(*windows, [](const WindowInfo& w) { return w.pid.has_value(); }) &&
        s_->desk->places_unknown()) {
        for (const auto& [pid, name] : bus_names) {
            sys::WindowDescription d;
            d.pid = pid;
            d.owner = name;
            out.push_back(std::move(d));
        }
        return out;
    }
    out.reserve(windows->size());
    for (const WindowInfo& w : *windows) {
        sys::WindowDescription d = w.description();
        if (w.pid) {
            if (auto named = bus_names.find(*w.pid); named != bus_names.end() && named->second != w.owner) {
                if (!w.owner.empty()) d.other_names.push_back(w.owner);
                d.owner = named->second;
            }
        }
        if (!w.owner_class.empty() && w.owner_class != d.owner && w.owner_class != w.owner)
            d.other_names.push_back(w.owner_class);
        out.push_back(std::move(d));
    }
    return out;
}

bool LinuxSystem::event_source_available() {
    std::lock_guard lock(s_->m);
    return s_->desk && s_->desk->input_available();
}

bool LinuxSystem::post_mouse(const sys::MouseEvent& e) {
    std::lock_guard lock(s_->m);
    s_->invalidate();
    return s_->desk && s_->desk->post_mouse(e);
}

bool LinuxSystem::post_key(const sys::KeyEvent& e) {
    std::lock_guard lock(s_->m);
    s_->invalidate();
    return s_->desk && s_->desk->post_key(e);
}

bool LinuxSystem::post_scroll(const sys::ScrollEvent& e) {
    std::lock_guard lock(s_->m);
    s_->invalidate();
    return s_->desk && s_->desk->post_scroll(e);
}

// ---- desktop services ----

namespace {

// A service the X11 layer refused, in the words the caller passes on.
sys::ServiceFailure refused(const Error& e) {
    return {false, e.kind == ErrorKind::ApplicationNotFound ? e.message() : e.text};
}

// What activating, quitting and opening change: the applications' snapshot.
enum class Changes { nothing, applications };

// One call of the X11 desktop under the state's lock, its answer as a service's; without
// a display, why not (unavailable).
template <class State, class Call>
auto on_desktop(State& s, Changes changes, Call call)
    -> sys::ServiceResult<typename std::invoke_result_t<Call, DisplayDesktop&>::value_type> {
    std::lock_guard lock(s.m);
    auto desk = s.desktop();
    if (!desk) return std::unexpected(desk.error());
    if (changes == Changes::applications) s.invalidate();
    auto r = call(**desk);
    if (!r) return std::unexpected(refused(r.error()));
    if constexpr (std::is_void_v<typename decltype(r)::value_type>) return {};
    else return std::move(*r);
}

// A tool the clipboard runs, as a service answer: its output, or why not.
sys::ServiceResult<std::string> ran(const sys::ToolRun& run, std::string_view tool) {
    if (!run.started)
        return std::unexpected(sys::ServiceFailure{
            true, fmt::format("{}: {} (the clipboard needs the {} program)", tool, run.start_error, tool)});
    if (run.exit_status != 0) {
        std::string why = utf8_lossy(run.err);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        return std::unexpected(sys::ServiceFailure{false, std::move(why)});
    }
    return run.out;
}

std::vector<std::string> xclip(const std::optional<std::string>& display, bool read) {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard"};
    if (display) {
        argv.push_back("-display");
        argv.push_back(*display);
    }
    if (read) argv.push_back("-o");
    return argv;
}

}  // namespace

sys::ServiceResult<void> LinuxSystem::activate(std::string_view app) {
    return on_desktop(*s_, Changes::applications, [&](DisplayDesktop& d) { return d.activate_app(app); });
}

sys::ServiceResult<void> LinuxSystem::quit(std::string_view app) {
    return on_desktop(*s_, Changes::applications, [&](DisplayDesktop& d) { return d.quit_app(app); });
}

sys::ServiceResult<std::string> LinuxSystem::frontmost() {
    return on_desktop(*s_, Changes::nothing, [](DisplayDesktop& d) { return Result<std::string>(d.frontmost_app()); });
}

sys::ServiceResult<void> LinuxSystem::open(std::string_view app) {
    return on_desktop(*s_, Changes::applications, [&](DisplayDesktop& d) { return d.open_app(app); });
}

sys::ServiceResult<void> LinuxSystem::capture(const std::string& path, std::optional<std::uint32_t> window) {
    return on_desktop(*s_, Changes::nothing, [&](DisplayDesktop& d) {
        return d.screenshot(path, window ? std::optional<WindowId>(*window) : std::nullopt);
    });
}

// The clipboard is xclip's (on our display): it stays behind to serve what it was given, so its streams
// are captured (never ours, which a reader of our output would wait on for its whole
// life), and the foreground half is bounded by the command's timeout.

sys::ServiceResult<void> LinuxSystem::set_clipboard(std::string_view text) {
    auto r = ran(sys::run_process(xclip(s_->options.display, false), std::string(text), true, s_->options.call_timeout), "xclip");
    if (!r) return std::unexpected(r.error());
    return {};
}

sys::ServiceResult<std::string> LinuxSystem::clipboard() {
    return ran(sys::run_process(xclip(s_->options.display, true), std::nullopt, true, s_->options.call_timeout), "xclip");
}

sys::ServiceResult<std::vector<sys::ProcessInfo>> LinuxSystem::processes() { return list_processes(); }

std::vector<std::string> LinuxSystem::abilities() {
    std::lock_guard lock(s_->m);
    return s_->desk ? s_->desk->abilities() : std::vector<std::string>{};
}

std::int32_t LinuxSystem::own_pid() { return static_cast<std::int32_t>(::getpid()); }

void LinuxSystem::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
}  // namespace ovrin::linuxsys
