// display_desktop: what LinuxSystem asks of the display's desktop besides AT-SPI — the
// window list and where windows are, synthesised input, screenshots and applications by
// name. X11 answers through EWMH and XTest (x11/), Wayland through the compositor's
// protocols and sway's IPC (wayland/). The composition chooses which (LinuxOptions).
//
// Window records are the X11 layer's (x11desk/x11_desktop.h): they say nothing X11-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "native/system.h"
#include "x11desk/x11_desktop.h"

namespace ovrin::linuxsys {

using x11::Rect;
using x11::WindowId;
using x11::WindowInfo;
using x11::WindowPlaces;

class DisplayDesktop {
public:
    virtual ~DisplayDesktop() = default;

    // The name a process gives itself on the accessibility bus, or empty (see
    // X11Desktop::set_process_names).
    virtual void set_process_names(std::function<std::string(std::int64_t pid)> name_of) = 0;

    // ---- windows (see X11Desktop for each call's contract) ----
    [[nodiscard]] virtual Result<std::vector<WindowInfo>> windows() = 0;
    [[nodiscard]] virtual std::vector<WindowInfo> windows_of(std::int64_t pid) = 0;
    [[nodiscard]] virtual WindowPlaces places_of(std::int64_t pid) = 0;
    [[nodiscard]] virtual std::optional<WindowInfo> active_window() = 0;
    [[nodiscard]] virtual Result<void> move_window(WindowId id, int x, int y) = 0;
    [[nodiscard]] virtual Result<void> resize_window(WindowId id, int width, int height) = 0;
    [[nodiscard]] virtual Result<void> activate_window(WindowId id) = 0;

    // Why windows' places on the screen are unknown here (a compositor that tells
    // nobody), naming what would tell them; nothing when they are known.
    [[nodiscard]] virtual std::optional<std::string> places_unknown() { return std::nullopt; }
    // Whether AT-SPI's places are the window's own (Wayland: every window says it is at
    // 0, 0) rather than the screen's (X11).
    [[nodiscard]] virtual bool places_window_relative() const { return false; }

    // ---- input ----
    [[nodiscard]] virtual bool input_available() = 0;
    [[nodiscard]] virtual bool post_mouse(const sys::MouseEvent& e) = 0;
    [[nodiscard]] virtual bool post_key(const sys::KeyEvent& e) = 0;
    [[nodiscard]] virtual bool post_scroll(const sys::ScrollEvent& e) = 0;

    // ---- screenshots: the screen, or one window's rectangle, as an RGB PNG ----
    [[nodiscard]] virtual Result<void> screenshot(const std::filesystem::path& path,
                                                  std::optional<WindowId> window = std::nullopt) = 0;

    // ---- applications by name ----
    [[nodiscard]] virtual Result<void> activate_app(std::string_view name) = 0;
    [[nodiscard]] virtual Result<void> quit_app(std::string_view name) = 0;
    [[nodiscard]] virtual std::string frontmost_app() = 0;
    [[nodiscard]] virtual Result<void> open_app(std::string_view name) = 0;

    // What this desktop offers a user of check-permissions: one line per ability,
    // each missing one naming what to enable. Empty where the accessibility bus alone
    // says it (X11).
    [[nodiscard]] virtual std::vector<std::string> abilities() { return {}; }
};

// The X11 desktop behind the interface, unchanged.
[[nodiscard]] std::unique_ptr<DisplayDesktop> x11_services(x11::X11Desktop desktop);

}  // namespace ovrin::linuxsys
