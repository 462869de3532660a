// The state behind X11Desktop, shared by the files that implement it (windows, input,
// screenshots, applications): the display connection, its atoms, the property readers
// and the window queries every one of them needs. Private to the X11 layer.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"
#include "x11desk/x11_desktop.h"

namespace ovrin::x11 {

// What to start when there is no display or no window manager.
inline constexpr std::string_view kStartHint =
    "start an X server with a window manager, e.g. `scripts/virtual-desktop start` and then "
    "`eval \"$(scripts/virtual-desktop env)\"`";

// _NET_MOVERESIZE_WINDOW: which of x, y, width, height the message sets, and that a
// pager-like tool (not the application) asks, which window managers honour directly.
inline constexpr long kMoveX = 1L << 8, kMoveY = 1L << 9, kMoveWidth = 1L << 10, kMoveHeight = 1L << 11;
inline constexpr long kSourcePager = 2;

// A key code and whether Shift must be held for the symbol wanted.
struct Key {
    KeyCode code = 0;
    bool shift = false;
};

// A text file of /proc (a command line, a command name) up to its first NUL; empty when
// it cannot be read (the process is gone) or is beyond any command line's size.
std::string read_proc_text(const std::filesystem::path& p);
// Latin-1 text (the STRING property type) as UTF-8.
std::string latin1_to_utf8(std::string_view s);
// The last part of a slash-separated path.
std::string base_name(std::string_view path);

struct X11Desktop::State {
    // One caller at a time: the keyboard bookkeeping below is ours, not Xlib's. Recursive
    // because the calls about applications by name call the window functions.
    mutable std::recursive_mutex mutex;
    std::function<std::string(std::int64_t)> process_name;  // may be empty

    // Every name a window's application goes by, lower-cased: its instance, its class and
    // the name its process gives itself elsewhere. Empty ones never match.
    std::vector<std::string> names_of(const WindowInfo& w) const {
        std::vector<std::string> names = {to_lower(w.owner), to_lower(w.owner_class)};
        if (process_name && w.pid) names.push_back(to_lower(process_name(*w.pid)));
        std::erase(names, std::string());
        return names;
    }
    Display* dpy = nullptr;
    Window root = 0;
    bool xtest = false;
    Atom client_list = 0, client_list_stacking = 0, active = 0, wm_pid = 0, wm_name = 0,
         frame_extents = 0, moveresize = 0, close = 0, supporting_check = 0, protocols = 0,
         delete_window = 0, window_type = 0, type_dock = 0, type_desktop = 0;

    // Keyboard: the core mapping as last read, spare key codes (no symbol at all) for
    // characters no key produces, and the ones we changed, given back at the end.
    int min_code = 0, max_code = 0, per_code = 0;
    std::vector<KeySym> keymap;
    std::vector<KeyCode> spare;
    std::size_t next_spare = 0;
    std::set<KeyCode> remapped;
    std::vector<KeyCode> held;  // modifiers a key-down pressed, for its key-up to release

    ~State() {
        if (!dpy) return;
        for (KeyCode k : held) XTestFakeKeyEvent(dpy, k, False, CurrentTime);
        if (!remapped.empty()) {
            // The application may still be translating our last key presses with the
            // borrowed mapping; give it a moment before taking the mapping back.
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            KeySym none[2] = {NoSymbol, NoSymbol};
            for (KeyCode k : remapped) XChangeKeyboardMapping(dpy, k, 2, none, 1);
        }
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }

    // ---- properties ----

    std::vector<unsigned long> longs(Window w, Atom prop) const {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(dpy, w, prop, 0, 1 << 16, False, AnyPropertyType, &type, &format, &n, &after,
                               &data) == Success &&
            data) {
            if (format == 32) {
                const auto* v = reinterpret_cast<const unsigned long*>(data);
                out.assign(v, v + n);
            }
            XFree(data);
        }
        return out;
    }

    std::optional<std::string> text(Window w, Atom prop) const {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, prop, 0, 1 << 16, False, AnyPropertyType, &type, &format, &n, &after,
                               &data) != Success ||
            !data)
            return std::nullopt;
        std::string s(reinterpret_cast<const char*>(data), format == 8 ? n : 0);
        XFree(data);
        if (format != 8) return std::nullopt;
        // STRING is Latin-1; UTF8_STRING and (for the ASCII names we meet) compound text
        // pass as they are.
        if (type == XA_STRING) return latin1_to_utf8(s);
        return utf8_lossy(s);
    }

    bool wm_running() const { return !longs(root, supporting_check).empty(); }

    void send_to_root(Window about, Atom message, std::initializer_list<long> data) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = about;
        e.xclient.message_type = message;
        e.xclient.format = 32;
        int i = 0;
        for (long v : data) e.xclient.data.l[i++] = v;
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(dpy);
    }

    // ---- windows ----

    std::optional<std::int64_t> pid_of(Window w) const {
        const auto v = longs(w, wm_pid);
        if (v.empty() || v.front() == 0) return std::nullopt;
        return static_cast<std::int64_t>(v.front());
    }

    // WM_CLASS: its instance and its class part, each empty when missing.
    std::pair<std::string, std::string> class_hint(Window w) const {
        XClassHint hint{};
        if (!XGetClassHint(dpy, w, &hint)) return {};
        std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return {utf8_lossy(out.first), utf8_lossy(out.second)};
    }

    // `instance`: the window's WM_CLASS instance, read by the caller with the class.
    std::string app_name(const std::string& instance, std::optional<std::int64_t> pid) const {
        if (!instance.empty()) return instance;
        if (!pid) return {};
        std::error_code ec;
        const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(*pid);
        // The name it was started under, as toolkits name the program (a link to a
        // program is its own application); then the executable's name; last the command
        // name, which is cut at 15 bytes.
        const std::string args = read_proc_text(proc / "cmdline");
        if (!args.empty() && args.find(' ') == std::string::npos) return utf8_lossy(base_name(args));
        const std::filesystem::path exe = std::filesystem::read_symlink(proc / "exe", ec);
        if (!ec && !exe.empty()) return utf8_lossy(exe.filename().string());
        std::string comm = read_proc_text(proc / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        return utf8_lossy(comm);
    }

    std::optional<WindowInfo> info(Window w) const {
        XWindowAttributes at{};
        if (!XGetWindowAttributes(dpy, w, &at)) return std::nullopt;
        int x = 0, y = 0;
        Window child;
        if (!XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
        WindowInfo i;
        i.id = w;
        i.client = {x, y, at.width, at.height};
        const auto ext = longs(w, frame_extents);  // left, right, top, bottom
        const auto e = [&](std::size_t k) { return ext.size() == 4 ? static_cast<int>(ext[k]) : 0; };
        i.frame = {x - e(0), y - e(2), at.width + e(0) + e(1), at.height + e(2) + e(3)};
        i.pid = pid_of(w);
        auto [instance, owner_class] = class_hint(w);
        i.owner = app_name(instance, i.pid);
        i.owner_class = std::move(owner_class);
        if (auto t = text(w, wm_name)) i.title = *t;
        else if (auto t2 = text(w, XA_WM_NAME)) i.title = *t2;
        return i;
    }

    // Panels and the desktop's background are the desktop's own furniture, not
    // applications anyone addresses.
    bool is_furniture(Window w) const {
        const auto types = longs(w, window_type);
        return std::any_of(types.begin(), types.end(),
                           [&](unsigned long t) { return t == type_dock || t == type_desktop; });
    }

    std::vector<Window> clients() const {
        auto ids = longs(root, client_list_stacking);
        if (ids.empty()) ids = longs(root, client_list);
        // The stacking list runs bottom to top; the backend wants the front first.
        std::reverse(ids.begin(), ids.end());
        std::vector<Window> out;
        for (unsigned long id : ids)
            if (!is_furniture(id)) out.push_back(id);
        return out;
    }

    std::optional<WindowInfo> active_window() const {
        const auto v = longs(root, active);
        if (v.empty() || v.front() == 0) return std::nullopt;
        return info(v.front());
    }

    // Polls until `done` holds for the window or a second has passed: the window manager
    // acts on our requests in its own time, and the next command may read the result.
    template <class F>
    bool wait_for(Window w, F done) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            const auto i = info(w);
            if (!i) return false;
            if (done(*i)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // ---- keyboard (input.cpp) ----

    void load_keymap();
    KeySym sym_at(int code, int column) const;
    // A key producing `sym` without Shift, else with Shift (first group only).
    std::optional<Key> find_key(KeySym sym) const;
    // Lends a spare key code to `sym`, on both levels so Shift does not matter.
    std::optional<Key> borrow_key(KeySym sym);
    std::optional<Key> key_for(KeySym sym);
    void press(KeyCode k, bool down) const;
    bool type_char(char32_t c);


    // Events aimed at a process go to it: its front window is activated first unless it
    // already has the focus. A process without a window gets the events where they fall.
    void aim_at(std::optional<std::int64_t> pid) {
        if (!pid) return;
        // Every event of a click or drag asks: only the active window's pid is read.
        const auto a = longs(root, active);
        if (!a.empty() && a.front() != 0 && pid_of(a.front()) == *pid) return;
        for (Window w : clients()) {
            if (pid_of(w) != *pid) continue;
            activate(w);
            return;
        }
    }

    bool activate(Window w) const {
        if (wm_running()) {
            const auto a = longs(root, active);
            send_to_root(w, active, {kSourcePager, CurrentTime, a.empty() ? 0L : static_cast<long>(a.front())});
        } else {
            XMapRaised(dpy, w);
            XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
            XSync(dpy, False);
            return true;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            const auto v = longs(root, active);
            if (!v.empty() && v.front() == w) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Result<WindowInfo> existing(WindowId id) const {
        auto i = info(static_cast<Window>(id));
        if (!i) return fail(Error::platform(fmt::format("no window {}", id)));
        return *i;
    }
};

}  // namespace ovrin::x11
