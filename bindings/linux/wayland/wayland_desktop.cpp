#include "linuxsys/wayland/wayland_desktop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"
#include "linuxsys/wayland/event_input.h"
#include "linuxsys/wayland/mutter_desktop.h"
#include "linuxsys/wayland/sway_ipc.h"
#include "mutterdesk/mutter_remote.h"
#include "wlrdesk/wlr_client.h"
#include "posix/files.h"
#include "posix/png.h"
#include "process/process.h"
#include "x11desk/keys.h"
#include "x11desk/launch.h"

namespace ovrin::wayland {

namespace {

using linuxsys::WindowId;
using linuxsys::WindowInfo;
using linuxsys::WindowPlaces;
using Clock = std::chrono::steady_clock;

// How long one listing of the windows answers later questions. Anything this side does
// (input, a move) drops it first; what other programs do shows within this time.
constexpr auto kWindowsFreshFor = std::chrono::milliseconds(100);

std::string env_or(const std::optional<std::string>& given, const char* name) {
    if (given) return *given;
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

class WaylandDesktop final : public linuxsys::DisplayDesktop {
public:
    WaylandDesktop(std::unique_ptr<WlrSession> wlr, std::optional<SwayIpc> sway, std::string sway_error)
        : wlr_(std::move(wlr)), sway_(std::move(sway)), sway_error_(std::move(sway_error)) {}

    void set_process_names(std::function<std::string(std::int64_t)> name_of) override {
        const std::lock_guard lock(m_);
        process_name_ = std::move(name_of);
    }

    Result<std::vector<WindowInfo>> windows() override {
        const std::lock_guard lock(m_);
        return listed();
    }

    std::vector<WindowInfo> windows_of(std::int64_t pid) override {
        const std::lock_guard lock(m_);
        std::vector<WindowInfo> out;
        if (auto all = listed())
            for (WindowInfo& w : *all)
                if (w.pid == pid) out.push_back(std::move(w));
        return out;
    }

    WindowPlaces places_of(std::int64_t pid) override {
        WindowPlaces places;
        for (const WindowInfo& w : windows_of(pid)) places.managed.push_back(w.frame);
        return places;
    }

    std::optional<WindowInfo> active_window() override {
        const std::lock_guard lock(m_);
        auto all = listed();
        if (!all || all->empty() || !front_is_active_) return std::nullopt;
        return all->front();
    }

    Result<void> move_window(WindowId id, int x, int y) override {
        return sway_command(sway_move_command(static_cast<std::int64_t>(id), x, y), "move windows");
    }

    Result<void> resize_window(WindowId id, int width, int height) override {
        return sway_command(sway_resize_command(static_cast<std::int64_t>(id), width, height), "resize windows");
    }

    Result<void> activate_window(WindowId id) override {
        const std::lock_guard lock(m_);
        return activate_locked(id);
    }

    std::optional<std::string> places_unknown() override {
        if (sway_) return std::nullopt;
        return "the compositor tells no window's place on the screen (" + sway_error_ +
               "); coordinate input needs sway's socket (SWAYSOCK), while accessibility actions work without it";
    }

    bool places_window_relative() const override { return true; }

    bool input_available() override {
        const std::lock_guard lock(m_);
        return wlr_->globals().pointer() && wlr_->globals().keyboard();
    }

    bool post_mouse(const sys::MouseEvent& e) override {
        const std::lock_guard lock(m_);
        forget_windows();
        aim_at(e.target_pid);
        return post_mouse_to(*wlr_, e);
    }

    bool post_key(const sys::KeyEvent& e) override {
        const std::lock_guard lock(m_);
        forget_windows();
        aim_at(e.target_pid);
        return post_key_to(*wlr_, e);
    }

    bool post_scroll(const sys::ScrollEvent& e) override {
        const std::lock_guard lock(m_);
        forget_windows();
        aim_at(e.target_pid);
        return post_scroll_to(*wlr_, e);
    }

    Result<void> screenshot(const std::filesystem::path& path, std::optional<WindowId> window) override {
        const std::lock_guard lock(m_);
        std::optional<Rect> region;
        if (window) {
            const std::vector<WindowInfo> all = TRY(listed());
            const auto it = std::ranges::find(all, *window, &WindowInfo::id);
            if (it == all.end()) return fail(Error::element_not_found(fmt::format("no window numbered {}", *window)));
            if (!sway_) return fail(Error::platform(*places_unknown()));
            region = Rect{it->client.x, it->client.y, it->client.width, it->client.height};
        }
        const posix::RgbPixels pixels = TRY(wlr_->screenshot(region));
        auto png = posix::encode_png(pixels);
        if (!png) return fail(Error::io("cannot encode the screenshot: " + png.error()));
        if (auto written = posix::write_file_replacing(path, *png); !written)
            return fail(Error::io(fmt::format("cannot write {}: {}", path.string(), written.error().message())));
        return {};
    }

    Result<void> activate_app(std::string_view name) override {
        const std::lock_guard lock(m_);
        const std::vector<WindowInfo> all = TRY(listed());
        const std::string wanted = to_lower(name);
        auto it = std::ranges::find_if(all, [&](const WindowInfo& w) { return std::ranges::count(names_of(w), wanted) > 0; });
        if (it == all.end() && !wanted.empty())
            it = std::ranges::find_if(all, [&](const WindowInfo& w) {
                return std::ranges::any_of(names_of(w), [&](const std::string& n) { return n.starts_with(wanted); });
            });
        if (it != all.end()) return activate_locked(it->id);
        return open_named(name, false);
    }

    Result<void> quit_app(std::string_view name) override {
        const std::lock_guard lock(m_);
        const std::vector<WindowInfo> all = TRY(listed());
        const std::string wanted = to_lower(name);
        for (const WindowInfo& w : all)
            if (std::ranges::count(names_of(w), wanted) > 0) {
                if (sway_) (void)sway_->command(sway_kill_command(static_cast<std::int64_t>(w.id)));
                else (void)wlr_->close(w.id);
            }
        forget_windows();
        return {};
    }

    std::string frontmost_app() override {
        const std::lock_guard lock(m_);
        auto all = listed();
        if (!all || all->empty() || !front_is_active_) return {};
        return all->front().owner;
    }

    Result<void> open_app(std::string_view name) override {
        const std::lock_guard lock(m_);
        return open_named(name, true);
    }

    std::vector<std::string> abilities() override {
        const std::lock_guard lock(m_);
        const Globals& g = wlr_->globals();
        std::vector<std::string> out;
        const auto line = [&](bool ok, std::string_view what, std::string_view missing) {
            out.push_back(ok ? fmt::format("{}: available", what) : fmt::format("{}: NOT available ({})", what, missing));
        };
        line(g.keyboard(), "Keyboard",
             "the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1) or no seat; use a "
             "wlroots compositor such as sway");
        line(g.pointer(), "Pointer",
             "the compositor offers no virtual pointer (zwlr_virtual_pointer_manager_v1); use a wlroots compositor "
             "such as sway");
        line(sway_.has_value(), "Window positions",
             "sway's socket is not reachable: " + sway_error_ + "; run under sway with SWAYSOCK set");
        line(g.screenshots(), "Screenshots",
             "the compositor offers no screencopy (zwlr_screencopy_manager_v1); use a wlroots compositor such as sway");
        return out;
    }

private:
    // The windows now, front first when sway says which has the focus (the rest in its
    // tree's order); from foreign-toplevel without places when sway is not there.
    Result<std::vector<WindowInfo>> listed() {
        if (cache_ && Clock::now() - cache_at_ < kWindowsFreshFor) return *cache_;
        std::vector<WindowInfo> out;
        front_is_active_ = false;
        if (sway_) {
            auto windows = sway_->windows();
            if (!windows) {
                // The socket is out of step or gone: once more on a fresh connection.
                auto again = SwayIpc::connect(sway_path_);
                if (!again) return fail(windows.error());
                sway_ = std::move(*again);
                windows = sway_->windows();
                if (!windows) return fail(windows.error());
            }
            for (SwayWindow& s : *windows) {
                WindowInfo w;
                w.id = static_cast<WindowId>(s.con_id);
                w.pid = s.pid;
                w.owner = s.app_id;
                w.title = std::move(s.title);
                w.frame = s.client;
                w.client = s.client;
                if (s.focused) {
                    front_is_active_ = true;
                    out.insert(out.begin(), std::move(w));
                } else {
                    out.push_back(std::move(w));
                }
            }
        } else {
            for (Toplevel& t : TRY(wlr_->toplevels())) {
                WindowInfo w;
                w.id = t.id;
                w.owner = t.app_id;
                w.title = std::move(t.title);
                if (t.activated) {
                    front_is_active_ = true;
                    out.insert(out.begin(), std::move(w));
                } else {
                    out.push_back(std::move(w));
                }
            }
        }
        for (WindowInfo& w : out) {
            // An app_id in reverse-domain form ("org.gtk.WidgetFactory4") is listed under
            // its last part too, as a user would call it.
            if (const auto dot = w.owner.rfind('.'); dot != std::string::npos && dot + 1 < w.owner.size()) {
                w.owner_class = w.owner;
                w.owner = w.owner.substr(dot + 1);
            }
        }
        cache_ = out;
        cache_at_ = Clock::now();
        return out;
    }

    void forget_windows() { cache_.reset(); }

    std::vector<std::string> names_of(const WindowInfo& w) const {
        std::vector<std::string> names{to_lower(w.owner)};
        if (!w.owner_class.empty()) names.push_back(to_lower(w.owner_class));
        if (w.pid && process_name_)
            if (std::string n = process_name_(*w.pid); !n.empty()) names.push_back(to_lower(n));
        return names;
    }

    Result<void> activate_locked(WindowId id) {
        forget_windows();
        if (sway_) return sway_->command(sway_focus_command(static_cast<std::int64_t>(id)));
        return wlr_->activate(id);
    }

    // Input meant for a process goes to its front window: focused first unless it is.
    void aim_at(const std::optional<std::int64_t>& pid) {
        if (!pid) return;
        auto all = listed();
        if (!all) return;
        if (front_is_active_ && !all->empty() && all->front().pid == pid) return;
        for (const WindowInfo& w : *all)
            if (w.pid == pid) {
                (void)activate_locked(w.id);
                return;
            }
    }

    Result<void> sway_command(const std::string& command, std::string_view what) {
        const std::lock_guard lock(m_);
        if (!sway_)
            return fail(Error::action_not_supported(fmt::format(
                "this compositor cannot {} for other programs: sway's socket is not reachable ({})", what, sway_error_)));
        forget_windows();
        return sway_->command(command);
    }

    Result<void> open_named(std::string_view name, bool programs_on_path) {
        const auto entry = x11::find_desktop_entry(name, x11::application_dirs());
        std::vector<std::string> names = {to_lower(name)};
        if (entry) names.push_back(to_lower(x11::expected_app_name(*entry)));
        if (auto all = listed())
            for (const WindowInfo& w : *all)
                if (std::ranges::any_of(names_of(w), [&](const std::string& n) { return std::ranges::count(names, n) > 0; }))
                    return activate_locked(w.id);
        if (entry) return sys::spawn_detached(TRY(x11::exec_argv(*entry)), sys::ProgramLookup::search_path);
        if (programs_on_path)
            if (const auto program = sys::find_on_path(name))
                return sys::spawn_detached({program->string()}, sys::ProgramLookup::as_given);
        return fail(Error::app_not_found(std::string(name)));
    }

public:
    std::string sway_path_;

private:
    std::recursive_mutex m_;
    std::unique_ptr<WlrSession> wlr_;
    std::optional<SwayIpc> sway_;
    std::string sway_error_;
    std::function<std::string(std::int64_t)> process_name_;
    std::optional<std::vector<WindowInfo>> cache_;
    Clock::time_point cache_at_;
    bool front_is_active_ = false;
};

}  // namespace

std::optional<std::string> wayland_unusable(const std::optional<std::string>& display) {
    auto session = WlrSession::connect(env_or(display, "WAYLAND_DISPLAY"));
    if (!session) return session.error().text;
    const Globals& g = (*session)->globals();
    if (!g.keyboard() || !g.pointer())
        return "the Wayland compositor offers no virtual keyboard and pointer (a wlroots compositor such as sway "
               "does)";
    return std::nullopt;
}

Result<std::unique_ptr<linuxsys::DisplayDesktop>> open_wayland_desktop(WaylandOptions options) {
    const std::string display = env_or(options.display, "WAYLAND_DISPLAY");
    auto wlr = WlrSession::connect(display);
    if (!wlr)
        return fail(Error::platform(fmt::format("cannot reach the Wayland compositor{}: {} (start one, e.g. "
                                                "scripts/virtual-desktop start wayland)",
                                                display.empty() ? "" : " at " + display, wlr.error().text)));
    // GNOME offers no virtual keyboard to clients; its input is mutter's D-Bus service.
    if (!(*wlr)->globals().keyboard() && !mutter_unusable()) return open_mutter_desktop();
    const std::string sway_path = env_or(options.sway_socket, "SWAYSOCK");
    std::optional<SwayIpc> sway;
    std::string sway_error = "SWAYSOCK is not set";
    if (!sway_path.empty()) {
        if (auto s = SwayIpc::connect(sway_path)) sway.emplace(std::move(*s));
        else sway_error = s.error().text;
    }
    auto desktop = std::make_unique<WaylandDesktop>(std::move(*wlr), std::move(sway), std::move(sway_error));
    desktop->sway_path_ = sway_path;
    return std::unique_ptr<linuxsys::DisplayDesktop>(std::move(desktop));
}

}  // namespace ovrin::wayland
