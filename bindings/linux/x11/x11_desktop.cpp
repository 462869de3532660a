// X11Desktop: the connection, and the window list and window moves through the window
// manager's conventions (EWMH). Input, screenshots and applications by name are in the
// files of those names.
#include "x11desk/x11_desktop.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "posix/files.h"
#include "x11desk/x11_state.h"

namespace ovrin::x11 {

namespace fs = std::filesystem;

namespace {

// Windows come and go while we look at them: a request about a vanished window is an
// answer ("gone"), not a reason to end the process, which is Xlib's default.
std::atomic<int> g_x_errors{0};
int count_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

}  // namespace

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) out += encode_utf8(c);
    return out;
}

std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string read_proc_text(const fs::path& p) {
    // Read whole and bounded, as every file of /proc is: a process may make its command
    // line as long as the kernel lets it (a few megabytes), and only its start is wanted.
    constexpr std::size_t kLimit = std::size_t{4} << 20;
    std::string s = posix::read_file(p, kLimit).value_or(std::string());
    s.resize(std::min(s.find('\0'), s.size()));
    return s;
}

sys::WindowDescription WindowInfo::description() const {
    sys::WindowDescription d;
    d.pid = pid;
    if (!owner.empty()) d.owner = owner;
    d.number = static_cast<std::int64_t>(id);
    d.width = frame.width;
    d.height = frame.height;
    return d;
}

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

WindowPlaces X11Desktop::places_of(std::int64_t pid) {
    const std::lock_guard lock(s_->mutex);
    WindowPlaces out;
    for (Window w : s_->clients())
        if (s_->pid_of(w) == pid)
            if (auto i = s_->info(w)) out.managed.push_back(i->frame);
    Window root_back = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(s_->dpy, s_->root, &root_back, &parent, &kids, &n)) return out;
    for (unsigned int k = 0; k < n; ++k) {
        XWindowAttributes at{};
        if (!XGetWindowAttributes(s_->dpy, kids[k], &at) || !at.override_redirect || at.map_state != IsViewable)
            continue;
        if (s_->pid_of(kids[k]) == pid) out.popups.push_back({at.x, at.y, at.width, at.height});
    }
    if (kids) XFree(kids);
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

}  // namespace ovrin::x11
