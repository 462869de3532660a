// x11_desktop: the X11 side of the Linux desktop — the window list and window moves
// through the window manager's conventions (EWMH), synthesised input through XTest,
// screenshots as PNG, and applications by name (bringing them forward, asking them to
// quit, starting them). The accessibility side (AT-SPI) lives next door and asks this
// layer for everything about windows and input.
//
// One X11Desktop holds one display connection. Every member function blocks its thread;
// calls from several threads are taken one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "native/system.h"

namespace ovrin::x11 {

// An X11 window id (XID); the window number the backend sees in the window list.
using WindowId = std::uint64_t;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One top-level application window, as the window manager lists it.
struct WindowInfo {
    WindowId id = 0;
    std::optional<std::int64_t> pid;  // _NET_WM_PID; absent when the client does not say
    std::string owner;                // the application's name, see X11Desktop::app_name
    std::string owner_class;          // the class part of WM_CLASS (e.g. "firefox-esr"); may be empty
    std::string title;                // _NET_WM_NAME, else WM_NAME
    Rect frame;                       // outer rectangle on screen, decorations included
    Rect client;                      // the application's own area on screen

    // Number = id; width and height of the frame (what a window's size means to the
    // backend: title bar included).
    sys::WindowDescription description() const;
};

// The windows of one process on screen.
struct WindowPlaces {
    std::vector<Rect> managed;  // the frames of its managed windows, front first
    // Its mapped override-redirect windows (menus, combo lists, tooltips), which the
    // window manager never lists, in stacking order.
    std::vector<Rect> popups;
    friend bool operator==(const WindowPlaces&, const WindowPlaces&) = default;
};

class X11Desktop {
public:
    // Connects to `display`, or to $DISPLAY when not given. Fails with a PlatformError
    // naming what to start when there is no display. A window manager is not needed to
    // connect: windows() fails without one, while moves, activation and closing fall
    // back to plain X requests.
    static Result<X11Desktop> open(std::optional<std::string> display = std::nullopt);

    X11Desktop(X11Desktop&&) noexcept;
    X11Desktop& operator=(X11Desktop&&) noexcept;
    ~X11Desktop();

    // The name a process goes by elsewhere (the name it gives itself on the accessibility
    // bus), or empty: activating and quitting by name find a window by that name too, as
    // well as by its instance and class, so every name the application list shows works.
    void set_process_names(std::function<std::string(std::int64_t pid)> name_of);

    // The screen's rectangle (origin 0, 0).
    Rect screen() const;

    // ---- windows ----

    // Managed top-level windows, front first (_NET_CLIENT_LIST_STACKING reversed), without
    // panels and desktop backgrounds. Fails when no EWMH window manager is running.
    Result<std::vector<WindowInfo>> windows();
    // The windows of one process, front first; empty when it has none.
    std::vector<WindowInfo> windows_of(std::int64_t pid);
    // Where every window the process shows is now, managed or not. Another program may
    // move any of them without the application saying a word.
    WindowPlaces places_of(std::int64_t pid);
    // One window by id, or nothing when it is gone.
    std::optional<WindowInfo> window(WindowId id);
    // The active window (_NET_ACTIVE_WINDOW), or nothing.
    std::optional<WindowInfo> active_window();

    // The application name a window is listed under: the instance part of WM_CLASS (what
    // GTK and Qt set from the program name, and what AT-SPI calls the application), else
    // the base name the process was started under (argv[0]), else its executable's name,
    // else its short command name.
    std::string app_name(WindowId id);

    // Moves the frame's top-left corner to (x, y) in screen coordinates, and sets the
    // frame's outer size (title bar included), through the window manager. Read back
    // with window(); the window manager may adjust the request (e.g. a minimum size).
    Result<void> move_window(WindowId id, int x, int y);
    Result<void> resize_window(WindowId id, int width, int height);
    // Brings the window to the front and gives it the input focus (_NET_ACTIVE_WINDOW).
    Result<void> activate_window(WindowId id);
    // Activates the front-most window of the process; fails when it has none.
    Result<void> activate_pid(std::int64_t pid);
    // Asks the window to close (_NET_CLOSE_WINDOW, which lets the application confirm).
    Result<void> close_window(WindowId id);

    // ---- input through XTest ----
    // Event codes and flags are those of native/system.h and native/input.h. An event
    // with a target pid first activates that process's front-most window unless it is
    // already active. The command flag presses Control (so cmd+a selects all). A key
    // event carrying text types that text on its down event (any Unicode character; a
    // spare key code is remapped when no key produces it) and does nothing on its up
    // event. False when the event cannot be delivered.
    bool input_available() const;  // the XTest extension is there
    bool post_mouse(const sys::MouseEvent& e);
    bool post_key(const sys::KeyEvent& e);
    bool post_scroll(const sys::ScrollEvent& e);

    // ---- screenshots ----
    // The whole screen, or one window's frame as it shows on screen (clipped to the
    // screen), written as an RGB PNG.
    Result<void> screenshot(const std::filesystem::path& path, std::optional<WindowId> window = std::nullopt);

    // ---- applications by name ----
    // A name is compared without regard to case with every name a window's application
    // goes by (its instance, its class, and the name set_process_names gives its process).

    // Brings the application to the front: the first window of that name, else the first
    // whose name starts with it, as names resolve elsewhere. One that is not running is
    // started from its desktop entry, never from a program that is only on PATH (a key
    // sent "to" an application must not run a program merely named so). Fails with
    // ApplicationNotFound when there is neither.
    Result<void> activate_app(std::string_view name);
    // Asks every window of that name to close; an application that is not running has
    // nothing to quit.
    Result<void> quit_app(std::string_view name);
    // The name of the active window's application; empty when there is none.
    std::string frontmost_app();
    // Brings a running application of that name (or of the name its desktop entry
    // promises) to the front, or starts it detached from its desktop entry or a program
    // on PATH of that name. Fails with ApplicationNotFound when there is neither.
    Result<void> open_app(std::string_view name);

private:
    struct State;
    explicit X11Desktop(std::unique_ptr<State> s);
    // Brings the application of that name to the front, or starts it: from a desktop
    // entry, or also from PATH when `programs_on_path`.
    Result<void> open_named(std::string_view name, bool programs_on_path);
    std::unique_ptr<State> s_;
};

}  // namespace ovrin::x11
