#include "linuxsys/wayland/mutter_desktop.h"

#include <mutex>

#include "linuxsys/wayland/event_input.h"
#include "mutterdesk/mutter_remote.h"
#include "process/process.h"
#include "x11desk/launch.h"

namespace ovrin::wayland {

namespace {

using linuxsys::WindowId;
using linuxsys::WindowInfo;
using linuxsys::WindowPlaces;

class MutterDesktop final : public linuxsys::DisplayDesktop {
public:
    explicit MutterDesktop(std::unique_ptr<MutterSession> session) : session_(std::move(session)) {}

    void set_process_names(std::function<std::string(std::int64_t)>) override {}

    // ---- windows: mutter lists none to other programs ----
    Result<std::vector<WindowInfo>> windows() override { return std::vector<WindowInfo>{}; }
    std::vector<WindowInfo> windows_of(std::int64_t) override { return {}; }
    WindowPlaces places_of(std::int64_t) override { return {}; }
    std::optional<WindowInfo> active_window() override { return std::nullopt; }
    Result<void> move_window(WindowId, int, int) override { return refuse("move windows"); }
    Result<void> resize_window(WindowId, int, int) override { return refuse("resize windows"); }
    Result<void> activate_window(WindowId) override { return refuse("focus windows by number"); }
    std::optional<std::string> places_unknown() override { return mutter_places_unknown(); }
    bool places_window_relative() const override { return true; }

    // ---- input ----
    bool input_available() override { return true; }

    // Input meant for one program is refused: mutter lets no other program focus its
    // window, and sent anyway it would reach whichever window has the focus. Input for no
    // program in particular goes to the focused window, as a user's would.
    bool post_mouse(const sys::MouseEvent& e) override {
        const std::lock_guard lock(m_);
        return !e.target_pid && post_mouse_to(*session_, e);
    }
    bool post_key(const sys::KeyEvent& e) override {
        const std::lock_guard lock(m_);
        return !e.target_pid && post_key_to(*session_, e);
    }
    bool post_scroll(const sys::ScrollEvent& e) override {
        const std::lock_guard lock(m_);
        return !e.target_pid && post_scroll_to(*session_, e);
    }

    // ---- screenshots: a screen cast's frames come over pipewire, not read here ----
    Result<void> screenshot(const std::filesystem::path&, std::optional<WindowId>) override {
        return fail(Error::action_not_supported(
            "screenshots are not available on a GNOME session: mutter gives the screen only as a pipewire "
            "stream, which this build does not read"));
    }

    // ---- applications by name: started from their desktop entries; no window to raise ----
    // Called for a program already running: mutter lets no other program raise its window,
    // and keys sent anyway would reach whichever window has the focus.
    Result<void> activate_app(std::string_view name) override {
        return fail(Error::action_not_supported(
            "cannot bring " + std::string(name) +
            " to the front on a GNOME session: mutter lets no other program focus a window, so keys would reach "
            "whichever window has the focus; act by reference instead (click, or type with -s, set text through "
            "accessibility)"));
    }
    Result<void> quit_app(std::string_view name) override {
        return fail(Error::action_not_supported("cannot close " + std::string(name) +
                                                " on a GNOME session: mutter tells other programs nothing of its windows"));
    }
    std::string frontmost_app() override { return {}; }
    Result<void> open_app(std::string_view name) override { return open_named(name); }

    std::vector<std::string> abilities() override {
        return {"Keyboard: available (mutter's remote-desktop service)",
                "Pointer: available (mutter's remote-desktop service, on the recorded monitor)",
                "Window positions: NOT available (" + mutter_places_unknown() + ")",
                "Screenshots: NOT available (mutter gives the screen only as a pipewire stream; use a wlroots "
                "compositor such as sway for screenshots)"};
    }

private:
    static Result<void> refuse(std::string_view what) {
        return fail(Error::action_not_supported("mutter lets no other program " + std::string(what) +
                                                "; this needs a compositor that does, such as sway"));
    }

    static Result<void> open_named(std::string_view name) {
        if (const auto entry = x11::find_desktop_entry(name, x11::application_dirs()))
            return sys::spawn_detached(TRY(x11::exec_argv(*entry)), sys::ProgramLookup::search_path);
        if (const auto program = sys::find_on_path(name))
            return sys::spawn_detached({program->string()}, sys::ProgramLookup::as_given);
        return fail(Error::app_not_found(std::string(name)));
    }

    std::mutex m_;
    std::unique_ptr<MutterSession> session_;
};

}  // namespace

Result<std::unique_ptr<linuxsys::DisplayDesktop>> open_mutter_desktop() {
    auto session = MutterSession::connect();
    if (!session)
        return fail(Error::platform("cannot drive the GNOME session: " + session.error().text +
                                    " (start one, e.g. scripts/gnome-headless start)"));
    return std::unique_ptr<linuxsys::DisplayDesktop>(std::make_unique<MutterDesktop>(std::move(*session)));
}

}  // namespace ovrin::wayland
