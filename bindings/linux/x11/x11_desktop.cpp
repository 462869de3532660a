#include "x11desk/x11_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"
#include "native/apps.h"
#include "process/process.h"
#include "x11desk/keys.h"
#include "x11desk/launch.h"

namespace ovrin::x11 {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Windows come and go while we look at them: a request about a vanished window is an
// answer ("gone"), not a reason to end the process, which is Xlib's default.
std::atomic<int> g_x_errors{0};
int count_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

constexpr std::string_view kStartHint =
    "start an X server with a window manager, e.g. `scripts/virtual-desktop start` and then "
    "`eval \"$(scripts/virtual-desktop env)\"`";

// _NET_MOVERESIZE_WINDOW: which of x, y, width, height the message sets, and that a
// pager-like tool (not the application) asks, which window managers honour directly.
constexpr long kMoveX = 1L << 8, kMoveY = 1L << 9, kMoveWidth = 1L << 10, kMoveHeight = 1L << 11;
constexpr long kSourcePager = 2;

// Each macOS "line" of a wheel event is a fifth of a wheel notch: the backend's scroll of
// amount N sends 8 events of 5 × N lines, which becomes 8 × N notches. Capped so an
// absurd amount cannot keep us clicking for hours.
constexpr std::int64_t kLinesPerNotch = 5;
constexpr std::int64_t kMaxNotchesPerEvent = 50;

// X coordinates are 16-bit.
int to_coordinate(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::lround(v), -32768L, 32767L));
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) out += encode_utf8(c);
    return out;
}

std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string read_small_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s;
    std::getline(in, s, '\0');
    return s;
}

sys::ToolRun ran(int status, std::string out = {}, std::string err = {}) {
    sys::ToolRun r;
    r.started = true;
    r.exit_status = status;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
}

// A run as the caller asked for it: captured, or (the streams being inherited) said on
// ours, as the real tool would.
sys::ToolRun delivered(sys::ToolRun r, bool capture) {
    if (!capture && r.started) {
        std::fwrite(r.out.data(), 1, r.out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        r.out.clear();
        r.err.clear();
    }
    return r;
}

struct Key {
    KeyCode code = 0;
    bool shift = false;
};

}  // namespace

sys::WindowDescription WindowInfo::description() const {
    sys::WindowDescription d;
    d.pid = pid;
    if (!owner.empty()) d.owner = owner;
    d.number = static_cast<std::int64_t>(id);
    d.width = frame.width;
    d.height = frame.height;
    return d;
}

struct X11Desktop::State {
    // One caller at a time: the keyboard bookkeeping below is ours, not Xlib's. Recursive
    // because the tools call the window functions.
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
            std::this_thread::sleep_for(100ms);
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
        const fs::path proc = fs::path("/proc") / std::to_string(*pid);
        // The name it was started under, as toolkits name the program (a link to a
        // program is its own application); then the executable's name; last the command
        // name, which is cut at 15 bytes.
        const std::string args = read_small_file(proc / "cmdline");
        if (!args.empty() && args.find(' ') == std::string::npos) return utf8_lossy(base_name(args));
        const fs::path exe = fs::read_symlink(proc / "exe", ec);
        if (!ec && !exe.empty()) return utf8_lossy(exe.filename().string());
        std::string comm = read_small_file(proc / "comm");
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
        const auto until = std::chrono::steady_clock::now() + 1s;
        for (;;) {
            const auto i = info(w);
            if (!i) return false;
            if (done(*i)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // ---- keyboard ----

    void load_keymap() {
        XDisplayKeycodes(dpy, &min_code, &max_code);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
        keymap.clear();
        per_code = 0;
        if (!syms) return;
        per_code = per;
        keymap.assign(syms, syms + static_cast<std::size_t>(max_code - min_code + 1) * per);
        XFree(syms);
        if (spare.empty()) {
            for (int k = max_code; k >= min_code; --k) {
                const auto row = keymap.begin() + static_cast<std::ptrdiff_t>(k - min_code) * per;
                if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; }))
                    spare.push_back(static_cast<KeyCode>(k));
            }
        }
    }

    KeySym sym_at(int code, int column) const {
        if (column >= per_code) return NoSymbol;
        return keymap[static_cast<std::size_t>(code - min_code) * per_code + column];
    }

    // A key producing `sym` without Shift, else with Shift (first group only).
    std::optional<Key> find_key(KeySym sym) const {
        for (int column = 0; column < 2; ++column)
            for (int k = min_code; k <= max_code; ++k)
                if (sym_at(k, column) == sym) return Key{static_cast<KeyCode>(k), column == 1};
        return std::nullopt;
    }

    // Lends a spare key code to `sym`, on both levels so Shift does not matter.
    std::optional<Key> borrow_key(KeySym sym) {
        if (spare.empty()) return std::nullopt;
        const KeyCode k = spare[next_spare++ % spare.size()];
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(dpy, k, 2, both, 1);
        XSync(dpy, False);
        remapped.insert(k);
        for (int column = 0; column < per_code; ++column)
            keymap[static_cast<std::size_t>(k - min_code) * per_code + column] = column < 2 ? sym : NoSymbol;
        return Key{k, false};
    }

    std::optional<Key> key_for(KeySym sym) {
        if (auto k = find_key(sym)) return k;
        return borrow_key(sym);
    }

    void press(KeyCode k, bool down) const { XTestFakeKeyEvent(dpy, k, down ? True : False, CurrentTime); }

    bool type_char(char32_t c) {
        const auto key = key_for(keysym_of_char(c));
        if (!key) return false;
        const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
        if (key->shift) press(shift, true);
        press(key->code, true);
        press(key->code, false);
        if (key->shift) press(shift, false);
        XSync(dpy, False);
        return true;
    }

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
        const auto until = std::chrono::steady_clock::now() + 1s;
        for (;;) {
            const auto v = longs(root, active);
            if (!v.empty() && v.front() == w) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    Result<WindowInfo> existing(WindowId id) const {
        auto i = info(static_cast<Window>(id));
        if (!i) return fail(Error::platform(fmt::format("no window {}", id)));
        return *i;
    }
};

X11Desktop::X11Desktop(std::unique_ptr<State> s) : s_(std::move(s)) {}
X11Desktop::X11Desktop(X11Desktop&&) noexcept = default;
X11Desktop& X11Desktop::operator=(X11Desktop&&) noexcept = default;
X11Desktop::~X11Desktop() = default;

Result<X11Desktop> X11Desktop::open(std::optional<std::string> display) {
    static std::once_flag handler;
    std::call_once(handler, [] {
        XInitThreads();
        XSetErrorHandler(count_x_error);
    });
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return fail(Error::platform(fmt::format("no X display: DISPLAY is not set; {}", kStartHint)));
        display = env;
    }
    Display* dpy = XOpenDisplay(display->c_str());
    if (!dpy)
        return fail(Error::platform(fmt::format("cannot open X display {}: is the X server running? {}",
                                                quote(*display), kStartHint)));
    auto s = std::make_unique<State>();
    s->dpy = dpy;
    s->root = DefaultRootWindow(dpy);
    int event_base, error_base, major, minor;
    s->xtest = XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor);
    // Every atom in one round trip: a command opens the display once and starts quickly.
    struct Named {
        const char* name;
        Atom State::*atom;
    };
    static constexpr Named kAtoms[] = {
        {"_NET_CLIENT_LIST", &State::client_list},
        {"_NET_CLIENT_LIST_STACKING", &State::client_list_stacking},
        {"_NET_ACTIVE_WINDOW", &State::active},
        {"_NET_WM_PID", &State::wm_pid},
        {"_NET_WM_NAME", &State::wm_name},
        {"_NET_FRAME_EXTENTS", &State::frame_extents},
        {"_NET_MOVERESIZE_WINDOW", &State::moveresize},
        {"_NET_CLOSE_WINDOW", &State::close},
        {"_NET_SUPPORTING_WM_CHECK", &State::supporting_check},
        {"WM_PROTOCOLS", &State::protocols},
        {"WM_DELETE_WINDOW", &State::delete_window},
        {"_NET_WM_WINDOW_TYPE", &State::window_type},
        {"_NET_WM_WINDOW_TYPE_DOCK", &State::type_dock},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", &State::type_desktop},
    };
    constexpr std::size_t n = std::size(kAtoms);
    char* names[n];
    Atom atoms[n] = {};
    for (std::size_t i = 0; i < n; ++i) names[i] = const_cast<char*>(kAtoms[i].name);
    XInternAtoms(dpy, names, static_cast<int>(n), False, atoms);
    for (std::size_t i = 0; i < n; ++i) (*s).*(kAtoms[i].atom) = atoms[i];
    return X11Desktop(std::move(s));
}

Rect X11Desktop::screen() const {
    const std::lock_guard lock(s_->mutex);
    const int n = DefaultScreen(s_->dpy);
    return {0, 0, DisplayWidth(s_->dpy, n), DisplayHeight(s_->dpy, n)};
}

// ---- windows ----

Result<std::vector<WindowInfo>> X11Desktop::windows() {
    const std::lock_guard lock(s_->mutex);
    if (!s_->wm_running())
        return fail(Error::platform(fmt::format("no window manager is running on the X display; {}", kStartHint)));
    std::vector<WindowInfo> out;
    for (Window w : s_->clients())
        if (auto i = s_->info(w)) out.push_back(std::move(*i));
    return out;
}

std::vector<WindowInfo> X11Desktop::windows_of(std::int64_t pid) {
    const std::lock_guard lock(s_->mutex);
    std::vector<WindowInfo> out;
    for (Window w : s_->clients())
        if (s_->pid_of(w) == pid)
            if (auto i = s_->info(w)) out.push_back(std::move(*i));
    return out;
}

std::optional<WindowInfo> X11Desktop::window(WindowId id) {
    const std::lock_guard lock(s_->mutex);
    return s_->info(static_cast<Window>(id));
}

std::optional<WindowInfo> X11Desktop::active_window() {
    const std::lock_guard lock(s_->mutex);
    return s_->active_window();
}

std::string X11Desktop::app_name(WindowId id) {
    const std::lock_guard lock(s_->mutex);
    const auto w = static_cast<Window>(id);
    return s_->app_name(s_->class_hint(w).first, s_->pid_of(w));
}

Result<void> X11Desktop::move_window(WindowId id, int x, int y) {
    const std::lock_guard lock(s_->mutex);
    const WindowInfo before = TRY(s_->existing(id));
    if (before.frame.x == x && before.frame.y == y) return {};
    const auto w = static_cast<Window>(id);
    if (s_->wm_running()) {
        // North-west gravity: (x, y) is where the frame's outer corner goes.
        s_->send_to_root(w, s_->moveresize, {NorthWestGravity | kMoveX | kMoveY | (kSourcePager << 12), x, y, 0, 0});
    } else {
        XMoveWindow(s_->dpy, w, x, y);
        XSync(s_->dpy, False);
    }
    s_->wait_for(w, [&](const WindowInfo& i) { return i.frame.x == x && i.frame.y == y; });
    return {};
}

Result<void> X11Desktop::resize_window(WindowId id, int width, int height) {
    const std::lock_guard lock(s_->mutex);
    const WindowInfo before = TRY(s_->existing(id));
    if (before.frame.width == width && before.frame.height == height) return {};
    const auto w = static_cast<Window>(id);
    // The request names the application's own area: the frame's size less the decorations.
    const int cw = std::max(1, width - (before.frame.width - before.client.width));
    const int ch = std::max(1, height - (before.frame.height - before.client.height));
    if (s_->wm_running()) {
        s_->send_to_root(w, s_->moveresize,
                         {NorthWestGravity | kMoveWidth | kMoveHeight | (kSourcePager << 12), 0, 0, cw, ch});
    } else {
        XResizeWindow(s_->dpy, w, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
        XSync(s_->dpy, False);
    }
    // The application may hold out for a size of its own (a minimum): any change ends
    // the wait as well as the size asked for.
    s_->wait_for(w, [&](const WindowInfo& i) {
        return (i.frame.width == width && i.frame.height == height) || i.client.width != before.client.width ||
               i.client.height != before.client.height;
    });
    return {};
}

Result<void> X11Desktop::activate_window(WindowId id) {
    const std::lock_guard lock(s_->mutex);
    TRY(s_->existing(id));
    if (!s_->activate(static_cast<Window>(id)))
        return fail(Error::platform(fmt::format("window {} did not become active", id)));
    return {};
}

Result<void> X11Desktop::activate_pid(std::int64_t pid) {
    const std::lock_guard lock(s_->mutex);
    const auto ws = windows_of(pid);
    if (ws.empty()) return fail(Error::platform(fmt::format("process {} has no window", pid)));
    return activate_window(ws.front().id);
}

Result<void> X11Desktop::close_window(WindowId id) {
    const std::lock_guard lock(s_->mutex);
    TRY(s_->existing(id));
    const auto w = static_cast<Window>(id);
    if (s_->wm_running()) {
        s_->send_to_root(w, s_->close, {CurrentTime, kSourcePager});
        return {};
    }
    Atom* protocols = nullptr;
    int n = 0;
    bool accepts = false;
    if (XGetWMProtocols(s_->dpy, w, &protocols, &n)) {
        accepts = std::find(protocols, protocols + n, s_->delete_window) != protocols + n;
        XFree(protocols);
    }
    if (!accepts) return fail(Error::platform(fmt::format("window {} does not accept a request to close", id)));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = s_->protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(s_->delete_window);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(s_->dpy, w, False, NoEventMask, &e);
    XFlush(s_->dpy);
    return {};
}

// ---- input ----

bool X11Desktop::input_available() const { return s_->xtest; }

bool X11Desktop::post_mouse(const sys::MouseEvent& e) {
    const std::lock_guard lock(s_->mutex);
    if (!s_->xtest) return false;
    s_->aim_at(e.target_pid);
    Display* dpy = s_->dpy;
    // Every event carries its point; X takes the pointer there before any button.
    XTestFakeMotionEvent(dpy, -1, to_coordinate(e.x), to_coordinate(e.y), CurrentTime);
    // macOS numbers buttons from 0 (left, right, middle, then extras); X from 1 with the
    // wheel on 4 to 7, so extra buttons move past it.
    const auto other = [](int b) { return static_cast<unsigned>(b == 2 ? 2 : b >= 3 ? b + 5 : 2); };
    switch (e.type) {
        case sys::kMouseMoved:
        case sys::kLeftDragged: break;
        case sys::kLeftDown: XTestFakeButtonEvent(dpy, 1, True, CurrentTime); break;
        case sys::kLeftUp: XTestFakeButtonEvent(dpy, 1, False, CurrentTime); break;
        case sys::kRightDown: XTestFakeButtonEvent(dpy, 3, True, CurrentTime); break;
        case sys::kRightUp: XTestFakeButtonEvent(dpy, 3, False, CurrentTime); break;
        case sys::kOtherDown: XTestFakeButtonEvent(dpy, other(e.button), True, CurrentTime); break;
        case sys::kOtherUp: XTestFakeButtonEvent(dpy, other(e.button), False, CurrentTime); break;
        default: return false;
    }
    // The click count needs nothing: X applications count clicks by their timing, which
    // the backend's pauses give.
    XSync(dpy, False);
    return true;
}

bool X11Desktop::post_key(const sys::KeyEvent& e) {
    const std::lock_guard lock(s_->mutex);
    if (!s_->xtest) return false;
    s_->aim_at(e.target_pid);
    s_->load_keymap();
    if (e.text) {
        // The whole character goes with the down event; its up event has nothing left to do.
        if (!e.down) return true;
        for (char32_t c : code_points(*e.text))
            if (!s_->type_char(c)) return false;
        return true;
    }
    const auto sym = keysym_of_code(e.code);
    if (!sym) return false;
    const auto key = s_->key_for(*sym);
    if (!key) return false;
    Display* dpy = s_->dpy;
    if (e.down) {
        std::vector<KeyCode> mods;
        for (Keysym m : modifier_keysyms(e.flags))
            if (const KeyCode k = XKeysymToKeycode(dpy, m)) mods.push_back(k);
        const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
        if (key->shift && std::find(mods.begin(), mods.end(), shift) == mods.end()) mods.push_back(shift);
        for (KeyCode k : mods)
            if (std::find(s_->held.begin(), s_->held.end(), k) == s_->held.end()) {
                s_->press(k, true);
                s_->held.push_back(k);
            }
        s_->press(key->code, true);
    } else {
        s_->press(key->code, false);
        for (auto k = s_->held.rbegin(); k != s_->held.rend(); ++k) s_->press(*k, false);
        s_->held.clear();
    }
    XSync(dpy, False);
    return true;
}

bool X11Desktop::post_scroll(const sys::ScrollEvent& e) {
    const std::lock_guard lock(s_->mutex);
    if (!s_->xtest) return false;
    s_->aim_at(e.target_pid);
    Display* dpy = s_->dpy;
    const auto notches = [](std::int32_t lines) {
        const std::int64_t n = std::abs(static_cast<std::int64_t>(lines));
        return std::min((n + kLinesPerNotch - 1) / kLinesPerNotch, kMaxNotchesPerEvent);
    };
    // Wheel 1 is vertical (positive up: button 4), wheel 2 horizontal (positive left: 6).
    const auto turn = [&](std::int32_t lines, unsigned positive, unsigned negative) {
        const unsigned button = lines > 0 ? positive : negative;
        for (std::int64_t i = 0; i < notches(lines); ++i) {
            XTestFakeButtonEvent(dpy, button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        }
    };
    turn(e.wheel1, 4, 5);
    turn(e.wheel2, 6, 7);
    XSync(dpy, False);
    return true;
}

// ---- screenshots ----

namespace {

Result<void> write_png(const fs::path& path, int width, int height, const std::vector<unsigned char>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return fail(Error::io(fmt::format("cannot write {}: {}", path.string(), why)));
    }
    return {};
}

// One colour channel of a pixel, scaled to 8 bits, whatever the visual's masks.
unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

Result<void> X11Desktop::screenshot(const fs::path& path, std::optional<WindowId> window) {
    const std::lock_guard lock(s_->mutex);
    const Rect whole = screen();
    Rect r = whole;
    if (window) {
        const WindowInfo w = TRY(s_->existing(*window));
        // A minimised window keeps its place but shows nothing there: the image would be
        // of whatever lies beneath.
        XWindowAttributes at{};
        if (XGetWindowAttributes(s_->dpy, static_cast<Window>(*window), &at) && at.map_state != IsViewable)
            return fail(Error::platform(fmt::format("window {} is not on the screen (minimised or hidden)", *window)));
        const int x0 = std::max(w.frame.x, 0), y0 = std::max(w.frame.y, 0);
        const int x1 = std::min(w.frame.x + w.frame.width, whole.width);
        const int y1 = std::min(w.frame.y + w.frame.height, whole.height);
        if (x1 <= x0 || y1 <= y0) return fail(Error::platform(fmt::format("window {} is not on the screen", *window)));
        r = {x0, y0, x1 - x0, y1 - y0};
    }
    XImage* img = XGetImage(s_->dpy, s_->root, r.x, r.y, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!img) return fail(Error::platform("cannot read the screen's image"));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(r.width) * r.height * 3);
    const bool common = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                        img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
    auto* out = rgb.data();
    for (int y = 0; y < r.height; ++y) {
        if (common) {
            // The usual 24-bit true-colour layout: blue, green, red, pad in each word.
            const auto* row = reinterpret_cast<const unsigned char*>(img->data) + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line;
            for (int x = 0; x < r.width; ++x, row += 4) {
                *out++ = row[2];
                *out++ = row[1];
                *out++ = row[0];
            }
        } else {
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                *out++ = channel(p, img->red_mask);
                *out++ = channel(p, img->green_mask);
                *out++ = channel(p, img->blue_mask);
            }
        }
    }
    XDestroyImage(img);
    return write_png(path, r.width, r.height, rgb);
}

// ---- tools ----

namespace {

// Runs xclip with the text on its standard input. xclip stays behind to serve the
// clipboard and keeps the streams it was given, so it never gets our pipes (a reader of
// them would wait for it forever): the text comes from a memory file, its output goes
// nowhere and its errors to another memory file we read once the foreground xclip has
// exited.
sys::ToolRun copy_to_clipboard(const std::string& text, bool capture, std::chrono::milliseconds timeout) {
    sys::ToolRun r;
    const auto memory_file = [](const char* name) { return ::memfd_create(name, MFD_CLOEXEC); };
    const int in = memory_file("clipboard-text");
    const int errors = memory_file("xclip-errors");
    int report[2] = {-1, -1};
    const auto close_all = [&] {
        for (int fd : {in, errors, report[0], report[1]})
            if (fd >= 0) ::close(fd);
    };
    bool written = in >= 0;
    for (std::size_t off = 0; written && off < text.size();) {
        const ssize_t w = ::write(in, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        written = w > 0;
        if (written) off += static_cast<std::size_t>(w);
    }
    if (!written || errors < 0 || ::lseek(in, 0, SEEK_SET) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        r.start_error = std::strerror(errno);
        close_all();
        return r;
    }
    const char* argv[] = {"xclip", "-selection", "clipboard", nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, 0);
        if (null >= 0) ::dup2(null, 1);
        ::dup2(errors, 2);
        ::execvp(argv[0], const_cast<char* const*>(argv));
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    if (pid < 0) {
        r.start_error = std::strerror(errno);
        close_all();
        return r;
    }
    ::close(report[1]);
    report[1] = -1;
    int e = 0;
    ssize_t n;
    while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    // The foreground xclip leaves once it has handed the text to its server half; one
    // held by a stuck X server must not hold the command.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, sys::kShortestToolTimeout);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            close_all();
            r.started = true;
            r.timed_out = true;
            r.err = "xclip: did not finish in time\n";
            return delivered(std::move(r), capture);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (n == static_cast<ssize_t>(sizeof e)) {
        r.start_error = fmt::format("xclip: {} (the clipboard needs the xclip program)", std::strerror(e));
        close_all();
        return r;
    }
    std::string err;
    char buf[4096];
    ::lseek(errors, 0, SEEK_SET);
    for (ssize_t k; (k = ::read(errors, buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(k));
    close_all();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return delivered(ran(code, {}, std::move(err)), capture);
}

}  // namespace

sys::ToolRun X11Desktop::run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                                  bool capture, std::chrono::milliseconds timeout) {
    const std::string name = argv.empty() ? std::string() : base_name(argv.front());
    if (name == "osascript") {
        if (argv.size() != 3 || argv[1] != "-e")
            return delivered(ran(1, {}, "osascript: expected -e and one script\n"), capture);
        return delivered(osascript(argv[2]), capture);
    }
    if (name == "open") {
        if (argv.size() != 3 || argv[1] != "-a")
            return delivered(ran(1, {}, "open: expected -a and an application name\n"), capture);
        return delivered(open_application(argv[2]), capture);
    }
    if (name == "screencapture") return delivered(screencapture(argv), capture);
    if (name == "pbcopy") return copy_to_clipboard(input.value_or(""), capture, timeout);
    // ps, and anything else, is itself.
    return sys::run_process(argv, input, capture, timeout);
}

sys::ToolRun X11Desktop::osascript(std::string_view script) {
    const std::lock_guard lock(s_->mutex);
    if (script == apps::kFrontmostScript) {
        const auto a = s_->active_window();
        return ran(0, a && !a->owner.empty() ? a->owner + "\n" : "");
    }
    const auto tell = apps::parse_tell(script);
    if (!tell || (tell->verb != "activate" && tell->verb != "quit"))
        return ran(1, {}, "execution error: only activate, quit and the frontmost query are understood here. (-2741)\n");
    auto listed = windows();
    if (!listed) return ran(1, {}, fmt::format("execution error: {} (-600)\n", listed.error().message()));
    const std::string wanted = to_lower(tell->app);
    const auto names_of = [&](const WindowInfo& w) { return s_->names_of(w); };
    const auto exact = [&](const WindowInfo& w) { return std::ranges::count(names_of(w), wanted) > 0; };
    if (tell->verb == "quit") {
        // Every window of every process of that name; an application that is not running
        // has nothing to quit.
        for (const WindowInfo& w : *listed)
            if (exact(w)) (void)close_window(w.id);
        return ran(0);
    }
    // Exact name first, then a name starting with it, as applications are resolved.
    auto it = std::find_if(listed->begin(), listed->end(), exact);
    if (it == listed->end() && !wanted.empty())
        it = std::find_if(listed->begin(), listed->end(), [&](const WindowInfo& w) {
            return std::ranges::any_of(names_of(w), [&](const std::string& n) { return n.starts_with(wanted); });
        });
    if (it != listed->end()) {
        if (auto r = activate_window(it->id); !r) return ran(1, {}, fmt::format("execution error: {} (-600)\n", r.error().message()));
        return ran(0);
    }
    // Activating an application that is not running starts it, as the desktop lists it.
    if (open_named(tell->app, false).exit_status == 0) return ran(0);
    return ran(1, {}, fmt::format("execution error: Can't get application {}. (-1728)\n", quote(tell->app)));
}

void X11Desktop::set_process_names(std::function<std::string(std::int64_t pid)> name_of) {
    const std::lock_guard lock(s_->mutex);
    s_->process_name = std::move(name_of);
}

sys::ToolRun X11Desktop::open_application(std::string_view name) { return open_named(name, true); }

sys::ToolRun X11Desktop::open_named(std::string_view name, bool programs_on_path) {
    const std::lock_guard lock(s_->mutex);
    const auto entry = find_desktop_entry(name, application_dirs());
    // Already running, under the name given or the one its desktop entry promises ("Widget
    // Factory" runs as gtk3-widget-factory): open brings it to the front instead of
    // starting another.
    std::vector<std::string> names = {to_lower(name)};
    if (entry) names.push_back(to_lower(expected_app_name(*entry)));
    if (auto listed = windows()) {
        for (const WindowInfo& w : *listed) {
            const std::vector<std::string> known_as = s_->names_of(w);
            if (std::ranges::none_of(known_as, [&](const std::string& n) { return std::ranges::count(names, n) > 0; }))
                continue;
            if (auto r = activate_window(w.id); !r) return ran(1, {}, fmt::format("open: {}\n", r.error().message()));
            return ran(0);
        }
    }
    std::vector<std::string> argv;
    if (entry) {
        auto a = exec_argv(*entry);
        if (!a) return ran(1, {}, fmt::format("open: {}\n", a.error().message()));
        argv = std::move(*a);
    } else if (const auto program = programs_on_path ? find_on_path(name) : std::nullopt) {
        argv = {program->string()};
    } else {
        return ran(1, {}, fmt::format("Unable to find application named {}\n", quote(name)));
    }
    if (auto r = spawn_detached(argv); !r) return ran(1, {}, fmt::format("open: {}\n", r.error().message()));
    return ran(0);
}

sys::ToolRun X11Desktop::screencapture(const std::vector<std::string>& argv) {
    const std::lock_guard lock(s_->mutex);
    // The file is the last argument, where the backend puts it: a file name that begins
    // with '-' is still the file, not an option.
    const std::string path = argv.size() > 1 ? argv.back() : std::string();
    if (path.empty()) return ran(1, {}, "screencapture: no file given\n");
    std::optional<WindowId> window;
    // -x (no sound) and the like change nothing here.
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] != "-l" || i + 2 >= argv.size()) continue;
        const std::string& n = argv[++i];
        WindowId id = 0;
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), id);
        if (ec != std::errc() || end != n.data() + n.size() || n.empty())
            return ran(1, {}, "screencapture: invalid window number\n");
        window = id;
    }
    if (window && !s_->info(static_cast<Window>(*window)))
        return ran(1, {}, "screencapture: could not create image from window\n");
    if (auto r = screenshot(path, window); !r) return ran(1, {}, fmt::format("screencapture: {}\n", r.error().message()));
    return ran(0);
}

}  // namespace ovrin::x11
