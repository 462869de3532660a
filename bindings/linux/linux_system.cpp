#include "linuxsys/linux_system.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "linuxsys/atspi_client.h"
#include "linuxsys/atspi_roles.h"
#ifdef OVRIN_LINUX_X11
#include "x11desk/x11_desktop.h"
#endif

namespace ovrin::linuxsys {

namespace {

// Why a program with windows shows no tree, and what turns its toolkit's accessibility
// on: the toolkit is told by the libraries the process has mapped.
std::string off_the_bus_reason(std::int32_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    bool qt = false, gtk4 = false, gtk3 = false, gecko = false;
    std::string line;
    for (int n = 0; n < 50000 && std::getline(maps, line); ++n) {
        qt = qt || line.find("/libQt5Gui.so") != std::string::npos || line.find("/libQt6Gui.so") != std::string::npos;
        gtk4 = gtk4 || line.find("/libgtk-4.so") != std::string::npos;
        gtk3 = gtk3 || line.find("/libgtk-3.so") != std::string::npos;
        gecko = gecko || line.find("/libxul.so") != std::string::npos;
    }
    std::string how;
    if (qt)
        how = "Qt programs join it when started with QT_ACCESSIBILITY=1 and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "
              "while the root window's AT_SPI_BUS property names the bus";
    else if (gtk4)
        how = "GTK 4 programs join it when the bus runs before they start";
    else if (gecko)
        how = "Firefox joins it when the bus says accessibility is on (org.a11y.Status IsEnabled) or when "
              "started with GNOME_ACCESSIBILITY=1";
    else if (gtk3)
        how = "GTK 3 programs join it when started with GTK_MODULES=gail:atk-bridge and without NO_AT_BRIDGE";
    else
        how = "start the program after the accessibility bus, with its toolkit's accessibility turned on";
    return "not on the accessibility bus, so its elements cannot be read: " + how;
}

using sys::AxResult;
using sys::Element;
using sys::Value;
using Clock = std::chrono::steady_clock;

// A LinuxSystem element: the system-wide element, an AT-SPI object, or the application
// element of a process that has none on the accessibility bus (it answers every read
// with a failure, as an application that is gone would).
struct LinuxElement final : sys::ElementObject {
    enum class Kind { SystemWide, Object, MissingApp };
    Kind kind = Kind::Object;
    ObjectRef ref;
    std::int32_t pid = 0;
};

const LinuxElement* as_linux(const Element& e) { return dynamic_cast<const LinuxElement*>(e.get()); }

Element make_object(ObjectRef ref) {
    auto e = std::make_shared<LinuxElement>();
    e->ref = std::move(ref);
    return e;
}

// Preferred action names for a press, best first: GTK buttons offer "click", toggles
// "toggle" (and "click"), menu items "click", combo boxes "press", links "jump"; Qt
// names them with a capital ("Press", "Toggle"), so names are compared lower-cased.
constexpr std::array<std::string_view, 5> kPressActions = {"click", "press", "activate", "toggle", "jump"};

std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

#ifndef OVRIN_LINUX_X11
constexpr const char* kNoDesktop =
    "start one, e.g. the virtual desktop: scripts/virtual-desktop start, then eval \"$(scripts/virtual-desktop env)\"";
#endif

}  // namespace

struct LinuxSystem::State {
    LinuxOptions options;
    std::mutex m;
    std::optional<AtspiClient> client;
    std::string client_error;
#ifdef OVRIN_LINUX_X11
    std::optional<x11::X11Desktop> x11;
#endif
    std::string x11_error;

    struct Cached {
        ObjectInfo info;
        Clock::time_point read_at;
    };
    std::unordered_map<ObjectRef, Cached, ObjectRefHash> cache;
    std::vector<RegisteredApp> apps;
    std::optional<Clock::time_point> apps_read_at;

    bool fresh(Clock::time_point t) const { return Clock::now() - t <= options.freshness; }

    // After anything that may change what applications show.
    void invalidate() {
        cache.clear();
        apps_read_at.reset();
    }

    const ObjectInfo* snapshot(const ObjectRef& ref) {
        if (auto it = cache.find(ref); it != cache.end() && fresh(it->second.read_at)) return &it->second.info;
        return nullptr;
    }

    void remember(ObjectMap read) {
        const auto now = Clock::now();
        for (auto& [r, info] : read) cache.insert_or_assign(r, Cached{std::move(info), now});
    }

    // The object's snapshot, reading its subtree first when it has none that is fresh.
    const ObjectInfo* lookup(const ObjectRef& ref) {
        if (!client) return nullptr;
        if (const ObjectInfo* known = snapshot(ref)) return known;
        remember(client->read_subtree(ref));
        auto it = cache.find(ref);
        return it == cache.end() ? nullptr : &it->second.info;
    }

    const std::vector<RegisteredApp>& registered_apps() {
        if (client && (!apps_read_at || !fresh(*apps_read_at))) {
            auto listed = client->applications();
            apps = listed ? std::move(*listed) : std::vector<RegisteredApp>{};
            apps_read_at = Clock::now();
        }
        return apps;
    }

    std::optional<ObjectRef> app_root(std::int32_t pid) {
        for (const RegisteredApp& app : registered_apps())
            if (app.pid == pid) return app.root;
        // Not listed a moment ago: it may have just registered.
        if (apps_read_at && Clock::now() - *apps_read_at > std::chrono::milliseconds(20)) {
            apps_read_at.reset();
            for (const RegisteredApp& app : registered_apps())
                if (app.pid == pid) return app.root;
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> active_pid() {
#ifdef OVRIN_LINUX_X11
        if (x11) {
            if (auto w = x11->active_window()) return w->pid;
            return std::nullopt;
        }
#endif
        // Without the window manager's word, the application with an active window.
        for (const RegisteredApp& app : registered_apps()) {
            const ObjectInfo* root = lookup(app.root);
            if (!root || root->failure || !root->children) continue;
            const std::vector<ObjectRef> windows = *root->children;  // reads below may refresh the root
            for (const ObjectRef& kid : windows) {
                const ObjectInfo* w = lookup(kid);
                if (w && !w->failure && has_state(w->states, kStateActive)) return app.pid;
            }
        }
        return std::nullopt;
    }

    bool frontmost(const ObjectRef& app_root_ref) {
        auto pid = client->pid_of(app_root_ref.bus);
        if (!pid) return false;
        return active_pid() == std::optional<std::int64_t>(*pid);
    }

    // The first focused object under `ref`, node before children, each object looked at
    // once however many parents list it (an application's objects may be shared, or
    // make a cycle).
    std::optional<ObjectRef> focused_under(const ObjectRef& ref) {
        std::unordered_set<ObjectRef, ObjectRefHash> seen{ref};
        std::vector<ObjectRef> stack{ref};
        while (!stack.empty()) {
            const ObjectRef at = std::move(stack.back());
            stack.pop_back();
            const ObjectInfo* info = lookup(at);
            if (!info || info->failure) continue;
            if (has_state(info->states, kStateFocused) && info->role != kRoleApplication) return at;
            if (!info->children) continue;
            const std::vector<ObjectRef>& kids = *info->children;
            for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid)
                if (seen.insert(*kid).second) stack.push_back(*kid);
        }
        return std::nullopt;
    }

    AxResult<Value> focused_element() {
        if (!client) return std::unexpected(sys::kAxApiDisabled);
        std::vector<std::int64_t> order;
        if (auto pid = active_pid()) order.push_back(*pid);
        for (const RegisteredApp& app : registered_apps())
            if (std::ranges::find(order, app.pid) == order.end()) order.push_back(app.pid);
        for (std::int64_t pid : order) {
            auto root = app_root(static_cast<std::int32_t>(pid));
            if (!root) continue;
            if (auto found = focused_under(*root)) return Value{std::vector<Element>{make_object(*found)}};
        }
        return std::unexpected(sys::kAxNoValue);
    }

    AxResult<Value> read_object(const ObjectRef& ref, std::string_view attr) {
        if (!client) return std::unexpected(sys::kAxApiDisabled);
        const ObjectInfo* info = lookup(ref);
        if (!info) return std::unexpected(sys::kAxInvalidElement);
        if (info->failure) return std::unexpected(*info->failure);
        auto text = [](const std::string& s) -> AxResult<Value> {
            if (s.empty()) return std::unexpected(sys::kAxNoValue);
            return Value{s};
        };
        if (attr == "AXRole") return Value{std::string(ax_role_text(info->role, info->states))};
        if (attr == "AXRoleDescription") return Value{std::string(atspi_role_name(info->role))};
        if (attr == "AXTitle") {
#ifdef OVRIN_LINUX_X11
            // Windows whose title lives in a header bar have no accessible name; the
            // window manager knows their title.
            if (info->name.empty() && is_window_role(info->role))
                if (auto w = window_of(ref, *info); w && !w->title.empty()) return Value{w->title};
#endif
            return text(info->name);
        }
        if (attr == "AXDescription") return text(info->description);
        if (attr == "AXIdentifier") return text(info->accessible_id);
        if (attr == "AXValue") {
            if (info->text) return Value{*info->text};
            if (info->value) return Value{*info->value};
            if (is_checkable_role(info->role))
                return Value{has_state(info->states, kStateChecked) || has_state(info->states, kStatePressed) ? 1.0 : 0.0};
            return std::unexpected(sys::kAxNoValue);
        }
        if (attr == "AXPosition" || attr == "AXSize") {
            // Objects that are not showing have no place on screen (GTK gives them a
            // corner at the most negative coordinates).
            if (!info->extents || !has_state(info->states, kStateShowing) || info->extents->width < 0 ||
                info->extents->height < 0 || info->extents->x == std::numeric_limits<std::int32_t>::min() ||
                info->extents->y == std::numeric_limits<std::int32_t>::min())
                return std::unexpected(sys::kAxNoValue);
            if (attr == "AXPosition") return Value{Point{double(info->extents->x), double(info->extents->y)}};
            return Value{Size{double(info->extents->width), double(info->extents->height)}};
        }
        // An application as a whole is neither focused nor enabled; it carries no such states.
        if ((attr == "AXFocused" || attr == "AXEnabled") && info->role == kRoleApplication)
            return std::unexpected(sys::kAxAttributeUnsupported);
        if (attr == "AXFocused") return Value{has_state(info->states, kStateFocused)};
        if (attr == "AXEnabled") return Value{has_state(info->states, kStateEnabled)};
        if (attr == "AXChildren") {
            std::vector<Element> kids;
            if (info->children) {
                kids.reserve(info->children->size());
                for (const ObjectRef& kid : *info->children) kids.push_back(make_object(kid));
            }
            return Value{std::move(kids)};
        }
        if (attr == "AXFrontmost") {
            if (ref.path != kRootPath) return std::unexpected(sys::kAxAttributeUnsupported);
            return Value{frontmost(ref)};
        }
        return std::unexpected(sys::kAxAttributeUnsupported);
    }

    AxResult<Value> read(const Element& e, std::string_view attr) {
        const LinuxElement* le = as_linux(e);
        if (!le) return std::unexpected(sys::kAxInvalidElement);
        switch (le->kind) {
            case LinuxElement::Kind::MissingApp:
                // A program off the bus can still own the front window. Its tree is one
                // application node that says why there is nothing below it.
                if (attr == "AXFrontmost") return Value{active_pid() == std::optional<std::int64_t>(le->pid)};
                if (!client) return std::unexpected(sys::kAxCannotComplete);  // no bus at all
                if (attr == "AXRole") return Value{std::string("AXApplication")};
                if (attr == "AXHelp") return Value{off_the_bus_reason(le->pid)};
                return std::unexpected(sys::kAxCannotComplete);
            case LinuxElement::Kind::SystemWide:
                if (attr == "AXRole") return Value{std::string("AXSystemWide")};
                if (attr == "AXFocusedUIElement") return focused_element();
                return std::unexpected(sys::kAxAttributeUnsupported);
            case LinuxElement::Kind::Object:
                return read_object(le->ref, attr);
        }
        return std::unexpected(sys::kAxFailure);
    }

#ifdef OVRIN_LINUX_X11
    // The X11 window behind a window object: among the process's windows, the one in the
    // same place on screen, else the one of the same title, else its front-most one.
    std::optional<x11::WindowInfo> window_of(const ObjectRef& ref, const ObjectInfo& info) {
        if (!x11 || !is_window_role(info.role)) return std::nullopt;
        auto pid = client->pid_of(ref.bus);
        if (!pid) return std::nullopt;
        const std::vector<x11::WindowInfo> windows = x11->windows_of(*pid);
        if (info.extents) {
            const x11::Rect r{info.extents->x, info.extents->y, info.extents->width, info.extents->height};
            for (const x11::WindowInfo& w : windows)
                if (w.frame == r || w.client == r) return w;
        }
        if (!info.name.empty())
            for (const x11::WindowInfo& w : windows)
                if (w.title == info.name) return w;
        if (!windows.empty()) return windows.front();
        return std::nullopt;
    }
#endif

    AxResult<void> press(const ObjectRef& ref) {
        auto names = client->action_names(ref);
        if (!names) return std::unexpected(names.error());
        for (std::string_view wanted : kPressActions) {
            for (std::size_t i = 0; i < names->size(); ++i) {
                if (to_lower((*names)[i]) != wanted) continue;
                auto done = client->do_action(ref, static_cast<std::int32_t>(i));
                if (!done) return std::unexpected(done.error());
                if (!*done) return std::unexpected(sys::kAxFailure);
                return {};
            }
        }
        return std::unexpected(sys::kAxActionUnsupported);
    }
};

LinuxSystem::LinuxSystem(LinuxOptions options) : s_(std::make_unique<State>()) {
    s_->options = std::move(options);
    ClientOptions co;
    co.timeout = s_->options.call_timeout;
    if (auto c = AtspiClient::connect(co))
        s_->client.emplace(std::move(*c));
    else
        s_->client_error = c.error().text;
#ifdef OVRIN_LINUX_X11
    if (auto d = x11::X11Desktop::open(s_->options.display)) {
        s_->x11.emplace(std::move(*d));
        // Asked while run_tool holds the state's lock, on the same thread.
        s_->x11->set_process_names([state = s_.get()](std::int64_t pid) {
            for (const RegisteredApp& app : state->registered_apps())
                if (app.pid == pid) return app.name;
            return std::string();
        });
    } else
        s_->x11_error = d.error().text;
#else
    s_->x11_error = fmt::format("this ovrin was built without its X11 layer; windows, input and screenshots are not "
                                "available ({})",
                                kNoDesktop);
#endif
}

LinuxSystem::~LinuxSystem() = default;

std::optional<std::string> LinuxSystem::unavailable_reason() const {
    std::lock_guard lock(s_->m);
#ifdef OVRIN_LINUX_X11
    if (!s_->x11) return s_->x11_error;
#endif
    if (!s_->client) return s_->client_error;
    return std::nullopt;
}

bool LinuxSystem::is_trusted() {
    std::lock_guard lock(s_->m);
    return s_->client.has_value();
}

Element LinuxSystem::system_wide() {
    auto e = std::make_shared<LinuxElement>();
    e->kind = LinuxElement::Kind::SystemWide;
    return e;
}

Element LinuxSystem::application(std::int32_t pid) {
    std::lock_guard lock(s_->m);
    if (auto root = s_->app_root(pid)) {
        auto e = std::make_shared<LinuxElement>();
        e->ref = std::move(*root);
        e->pid = pid;
        return e;
    }
    auto e = std::make_shared<LinuxElement>();
    e->kind = LinuxElement::Kind::MissingApp;
    e->pid = pid;
    return e;
}

AxResult<Value> LinuxSystem::copy_attribute(const Element& e, std::string_view attr) {
    std::lock_guard lock(s_->m);
    return s_->read(e, attr);
}

std::optional<std::vector<Value>> LinuxSystem::copy_attributes(const Element& e, const std::vector<std::string>& attrs) {
    std::lock_guard lock(s_->m);
    const LinuxElement* le = as_linux(e);
    if (!le || le->kind == LinuxElement::Kind::MissingApp) return std::nullopt;
    if (le->kind == LinuxElement::Kind::Object) {
        const ObjectInfo* info = s_->lookup(le->ref);
        if (!info || info->failure) return std::nullopt;
    }
    std::vector<Value> out;
    out.reserve(attrs.size());
    for (const std::string& a : attrs) {
        auto v = s_->read(e, a);
        out.push_back(v ? std::move(*v) : Value{sys::OtherValue{}});
    }
    return out;
}

void LinuxSystem::prefetch(const std::vector<Element>& roots) {
    std::lock_guard lock(s_->m);
    if (!s_->client) return;
    std::vector<ObjectRef> wanted;
    for (const Element& e : roots)
        if (const LinuxElement* le = as_linux(e); le && le->kind == LinuxElement::Kind::Object && !s_->snapshot(le->ref))
            wanted.push_back(le->ref);
    if (!wanted.empty()) s_->remember(s_->client->read_subtrees(wanted));
}

AxResult<std::int32_t> LinuxSystem::pid_of(const Element& e) {
    std::lock_guard lock(s_->m);
    const LinuxElement* le = as_linux(e);
    if (!le || le->kind == LinuxElement::Kind::SystemWide) return std::unexpected(sys::kAxIllegalArgument);
    if (le->kind == LinuxElement::Kind::MissingApp) return std::unexpected(sys::kAxInvalidElement);
    if (!s_->client) return std::unexpected(sys::kAxApiDisabled);
    return s_->client->pid_of(le->ref.bus);
}

AxResult<void> LinuxSystem::set_attribute(const Element& e, std::string_view attr, const Value& v) {
    std::lock_guard lock(s_->m);
    const LinuxElement* le = as_linux(e);
    if (!le || le->kind == LinuxElement::Kind::SystemWide) return std::unexpected(sys::kAxIllegalArgument);
    if (le->kind == LinuxElement::Kind::MissingApp) return std::unexpected(sys::kAxCannotComplete);
    if (!s_->client) return std::unexpected(sys::kAxApiDisabled);
    const ObjectInfo* cached = s_->lookup(le->ref);
    if (!cached) return std::unexpected(sys::kAxInvalidElement);
    if (cached->failure) return std::unexpected(*cached->failure);
    const ObjectInfo info = *cached;  // the snapshot is dropped below
    s_->invalidate();
    AtspiClient& c = *s_->client;

    if (attr == "AXValue") {
        const std::string* text = std::get_if<std::string>(&v);
        const double* number = std::get_if<double>(&v);
        std::optional<double> wanted = number ? std::optional<double>(*number) : std::nullopt;
        if (!wanted && text && is_value_role(info.role)) wanted = parse_number(*text);
        if (wanted && is_value_role(info.role)) return c.set_current_value(le->ref, *wanted);
        if (!text) return std::unexpected(sys::kAxIllegalArgument);
        auto done = c.set_text_contents(le->ref, *text);
        if (!done) return std::unexpected(done.error());
        if (!*done) return std::unexpected(sys::kAxFailure);
        return {};
    }
    if (attr == "AXFocused") {
        const bool* focus = std::get_if<bool>(&v);
        if (!focus) return std::unexpected(sys::kAxIllegalArgument);
        // Focus can be given, not taken away: nothing in AT-SPI removes it.
        if (!*focus) return std::unexpected(sys::kAxAttributeUnsupported);
        auto done = c.grab_focus(le->ref);
        if (!done) return std::unexpected(done.error());
        if (!*done) return std::unexpected(sys::kAxFailure);
        return {};
    }
    if (attr == "AXPosition" || attr == "AXSize") {
#ifdef OVRIN_LINUX_X11
        auto found = s_->window_of(le->ref, info);
        if (!found) return std::unexpected(sys::kAxAttributeUnsupported);
        const x11::WindowId window = found->id;
        auto in_range = [](double d) { return std::isfinite(d) && std::abs(d) < 1e6; };
        if (const Point* p = std::get_if<Point>(&v); p && attr == "AXPosition") {
            if (!in_range(p->x) || !in_range(p->y)) return std::unexpected(sys::kAxIllegalArgument);
            if (!s_->x11->move_window(window, int(std::lround(p->x)), int(std::lround(p->y))))
                return std::unexpected(sys::kAxFailure);
            return {};
        }
        if (const Size* z = std::get_if<Size>(&v); z && attr == "AXSize") {
            if (!in_range(z->width) || !in_range(z->height) || z->width < 1 || z->height < 1)
                return std::unexpected(sys::kAxIllegalArgument);
            if (!s_->x11->resize_window(window, int(std::lround(z->width)), int(std::lround(z->height))))
                return std::unexpected(sys::kAxFailure);
            return {};
        }
        return std::unexpected(sys::kAxIllegalArgument);
#else
        return std::unexpected(sys::kAxAttributeUnsupported);
#endif
    }
    return std::unexpected(sys::kAxAttributeUnsupported);
}

AxResult<void> LinuxSystem::perform_action(const Element& e, std::string_view action) {
    std::lock_guard lock(s_->m);
    const LinuxElement* le = as_linux(e);
    if (!le || le->kind == LinuxElement::Kind::SystemWide) return std::unexpected(sys::kAxIllegalArgument);
    if (le->kind == LinuxElement::Kind::MissingApp) return std::unexpected(sys::kAxCannotComplete);
    if (!s_->client) return std::unexpected(sys::kAxApiDisabled);
    const ObjectInfo* cached = s_->lookup(le->ref);
    if (!cached) return std::unexpected(sys::kAxInvalidElement);
    if (cached->failure) return std::unexpected(*cached->failure);
    const ObjectInfo info = *cached;
    s_->invalidate();

    if (action == "AXPress") return s_->press(le->ref);
    if (action == "AXScrollToVisible") {
        auto done = s_->client->scroll_to(le->ref);
        if (!done) return std::unexpected(done.error());
        if (!*done) return std::unexpected(sys::kAxFailure);
        return {};
    }
    if (action == "AXRaise") {
#ifdef OVRIN_LINUX_X11
        auto window = s_->window_of(le->ref, info);
        if (!window) return std::unexpected(sys::kAxActionUnsupported);
        if (!s_->x11->activate_window(window->id)) return std::unexpected(sys::kAxFailure);
        return {};
#else
        (void)info;
        return std::unexpected(sys::kAxActionUnsupported);
#endif
    }
    return std::unexpected(sys::kAxActionUnsupported);
}

bool LinuxSystem::same_element(const Element& a, const Element& b) {
    if (!a || !b) return !a && !b;
    const LinuxElement* x = as_linux(a);
    const LinuxElement* y = as_linux(b);
    if (!x || !y) return a == b;
    if (x->kind != y->kind) return false;
    switch (x->kind) {
        case LinuxElement::Kind::SystemWide: return true;
        case LinuxElement::Kind::MissingApp: return x->pid == y->pid;
        case LinuxElement::Kind::Object: return x->ref == y->ref;
    }
    return false;
}

std::size_t LinuxSystem::element_hash(const Element& e) {
    const LinuxElement* le = as_linux(e);
    if (!le) return std::hash<const void*>{}(e.get());
    switch (le->kind) {
        case LinuxElement::Kind::SystemWide: return 0x5157;
        case LinuxElement::Kind::MissingApp: return std::hash<std::int32_t>{}(le->pid) ^ 0x9e3779b9U;
        case LinuxElement::Kind::Object: return ObjectRefHash{}(le->ref);
    }
    return 0;
}

std::vector<sys::WindowDescription> LinuxSystem::window_list() {
    std::lock_guard lock(s_->m);
#ifdef OVRIN_LINUX_X11
    if (!s_->x11) return {};
    auto windows = s_->x11->windows();
    if (!windows) return {};
    // A program on the bus is listed under the name it gives itself there ("Firefox", not
    // its window instance "Navigator"); the window's instance and class still find it.
    std::unordered_map<std::int64_t, std::string> bus_names;
    for (const RegisteredApp& app : s_->registered_apps())
        if (app.pid > 0 && !app.name.empty()) bus_names.emplace(app.pid, app.name);
    std::vector<sys::WindowDescription> out;
    out.reserve(windows->size());
    for (const x11::WindowInfo& w : *windows) {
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
#else
    return {};
#endif
}

bool LinuxSystem::event_source_available() {
    std::lock_guard lock(s_->m);
#ifdef OVRIN_LINUX_X11
    return s_->x11 && s_->x11->input_available();
#else
    return false;
#endif
}

bool LinuxSystem::post_mouse(const sys::MouseEvent& e) {
    std::lock_guard lock(s_->m);
    s_->invalidate();
#ifdef OVRIN_LINUX_X11
    return s_->x11 && s_->x11->post_mouse(e);
#else
    (void)e;
    return false;
#endif
}

bool LinuxSystem::post_key(const sys::KeyEvent& e) {
    std::lock_guard lock(s_->m);
    s_->invalidate();
#ifdef OVRIN_LINUX_X11
    return s_->x11 && s_->x11->post_key(e);
#else
    (void)e;
    return false;
#endif
}

bool LinuxSystem::post_scroll(const sys::ScrollEvent& e) {
    std::lock_guard lock(s_->m);
    s_->invalidate();
#ifdef OVRIN_LINUX_X11
    return s_->x11 && s_->x11->post_scroll(e);
#else
    (void)e;
    return false;
#endif
}

sys::ToolRun LinuxSystem::run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                                   bool capture) {
    std::lock_guard lock(s_->m);
    // Activating, quitting and launching change what applications show; listing
    // processes, screenshots and the clipboard do not.
    if (!argv.empty() && (argv[0] == "osascript" || argv[0] == "open")) s_->invalidate();
#ifdef OVRIN_LINUX_X11
    if (s_->x11) return s_->x11->run_tool(argv, input, capture, s_->options.call_timeout);
#endif
    // Without a display only the tools that need none run; the desktop's own forms fail
    // as a missing application would, saying why.
    static constexpr std::array<std::string_view, 4> kDesktopTools = {"osascript", "open", "screencapture", "pbcopy"};
    if (!argv.empty() && std::ranges::find(kDesktopTools, argv[0]) != kDesktopTools.end()) {
        sys::ToolRun run;
        run.started = true;
        run.exit_status = 1;
        run.err = s_->x11_error + "\n";
        if (!capture) fmt::print(stderr, "{}", run.err);
        return run;
    }
    return sys::run_process(argv, input, capture, s_->options.call_timeout);
}

std::int32_t LinuxSystem::own_pid() { return static_cast<std::int32_t>(::getpid()); }

void LinuxSystem::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace ovrin::linuxsys
