// The X11 desktop as LinuxSystem's desktop services: every call goes straight through.
#include "linuxsys/display_desktop.h"

namespace ovrin::linuxsys {

namespace {

class X11Services final : public DisplayDesktop {
public:
    explicit X11Services(x11::X11Desktop d) : d_(std::move(d)) {}

    void set_process_names(std::function<std::string(std::int64_t)> name_of) override {
        d_.set_process_names(std::move(name_of));
    }
    Result<std::vector<WindowInfo>> windows() override { return d_.windows(); }
    std::vector<WindowInfo> windows_of(std::int64_t pid) override { return d_.windows_of(pid); }
    WindowPlaces places_of(std::int64_t pid) override { return d_.places_of(pid); }
    std::optional<WindowInfo> active_window() override { return d_.active_window(); }
    Result<void> move_window(WindowId id, int x, int y) override { return d_.move_window(id, x, y); }
    Result<void> resize_window(WindowId id, int w, int h) override { return d_.resize_window(id, w, h); }
    Result<void> activate_window(WindowId id) override { return d_.activate_window(id); }
    bool input_available() override { return d_.input_available(); }
    bool post_mouse(const sys::MouseEvent& e) override { return d_.post_mouse(e); }
    bool post_key(const sys::KeyEvent& e) override { return d_.post_key(e); }
    bool post_scroll(const sys::ScrollEvent& e) override { return d_.post_scroll(e); }
    Result<void> screenshot(const std::filesystem::path& path, std::optional<WindowId> window) override {
        return d_.screenshot(path, window);
    }
    Result<void> activate_app(std::string_view name) override { return d_.activate_app(name); }
    Result<void> quit_app(std::string_view name) override { return d_.quit_app(name); }
    std::string frontmost_app() override { return d_.frontmost_app(); }
    Result<void> open_app(std::string_view name) override { return d_.open_app(name); }

private:
    x11::X11Desktop d_;
};

}  // namespace

std::unique_ptr<DisplayDesktop> x11_services(x11::X11Desktop desktop) {
    return std::make_unique<X11Services>(std::move(desktop));
}

}  // namespace ovrin::linuxsys
