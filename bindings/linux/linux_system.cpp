// LinuxSystem's elements, attributes and actions, answered from AT-SPI (with the X11
// desktop for windows' titles, places and raising).
#include "linuxsys/linux_system.h"

#include <charconv>
#include <cmath>

#include "linuxsys/linux_state.h"
#include "posix/files.h"
#include "linuxsys/wayland/wayland_desktop.h"

namespace ovrin::linuxsys {

std::string off_the_bus_reason(std::int32_t pid) {
    // The libraries it mapped tell its toolkit. Read bounded, as every file of /proc is:
    // a large program maps a few thousand files, a few hundred kilobytes of lines.
    constexpr std::size_t kMaxMapsBytes = std::size_t{16} << 20;
    const std::string maps =
        posix::read_file("/proc/" + std::to_string(pid) + "/maps", kMaxMapsBytes).value_or(std::string());
    const auto maps_has = [&](std::string_view library) { return maps.find(library) != std::string::npos; };
    const bool qt = maps_has("/libQt5Gui.so") || maps_has("/libQt6Gui.so");
    const bool gtk4 = maps_has("/libgtk-4.so"), gtk3 = maps_has("/libgtk-3.so"), gecko = maps_has("/libxul.so");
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

namespace {

std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

LinuxSystem::LinuxSystem(LinuxOptions options) : s_(std::make_unique<State>()) {
    s_->options = std::move(options);
    if (s_->options.display_kind == LinuxOptions::Display::wayland) {
        if (auto d = wayland::open_wayland_desktop()) s_->desk = std::move(*d);
        else s_->desk_error = d.error().text;
    } else {
        if (auto d = x11::X11Desktop::open(s_->options.display)) s_->desk = x11_services(std::move(*d));
        else s_->desk_error = d.error().text;
    }
    ClientOptions co;
    co.timeout = s_->options.call_timeout;
    co.visible_is_shown = s_->desk && s_->desk->places_window_relative();
    if (auto c = AtspiClient::connect(co))
        s_->client.emplace(std::move(*c));
    else
        s_->client_error = c.error().text;
    // Asked while a service call holds the state's lock, on the same thread.
    if (s_->desk)
        s_->desk->set_process_names([state = s_.get()](std::int64_t pid) {
            for (const RegisteredApp& app : state->registered_apps())
                if (app.pid == pid) return app.name;
            return std::string();
        });
}

LinuxSystem::~LinuxSystem() = default;

std::optional<std::string> LinuxSystem::unavailable_reason() const {
    std::lock_guard lock(s_->m);
    if (!s_->desk) return s_->desk_error;
    if (!s_->client) return s_->client_error;
    return std::nullopt;
}

bool LinuxSystem::is_trusted() {
    std::lock_guard lock(s_->m);
    return s_->client.has_value();
}

std::optional<std::string> LinuxSystem::places_unknown() {
    std::lock_guard lock(s_->m);
    return s_->desk ? s_->desk->places_unknown() : std::nullopt;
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
        const ObjectInfo* info = s_->searched_object(le->ref, std::nullopt);
        if (!info) info = s_->lookup(le->ref);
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

void LinuxSystem::next_command() {
    std::lock_guard lock(s_->m);
    s_->next_command();
}

void LinuxSystem::read_afresh() {
    std::lock_guard lock(s_->m);
    s_->read_afresh();
}

std::optional<std::chrono::milliseconds> LinuxSystem::unanswered(const Element& app) {
    std::lock_guard lock(s_->m);
    const LinuxElement* le = as_linux(app);
    if (!le || le->kind != LinuxElement::Kind::Object || !s_->client || !s_->client->unresponsive(le->ref.bus))
        return std::nullopt;
    return s_->options.call_timeout;
}

void LinuxSystem::forget_reads() {
    std::lock_guard lock(s_->m);
    s_->next_command();
    // A caller that asks again and again (the tool server) is worth the applications'
    // change events: from now on they say which reads may be kept. What was read before
    // they were asked for has no such word and goes.
    if (s_->client && !s_->watching) {
        s_->watching = s_->client->watch_changes();
        s_->cache.clear();
        if (*s_->watching) s_->start_draining();
    }
    s_->invalidate();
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

bool LinuxSystem::search_begins(const Element& app, Role role) {
    std::lock_guard lock(s_->m);
    s_->searched.reset();
    const LinuxElement* le = as_linux(app);
    // Places relative to a window are found from the window's own read (on_screen), which
    // a search's read does not keep.
    if (!s_->client || !le || le->kind != LinuxElement::Kind::Object || le->ref.path != kRootPath ||
        (s_->desk && s_->desk->places_window_relative()))
        return false;
    // What is kept, or read a moment ago, answers as it is.
    if (s_->snapshot(le->ref)) return false;
    const AtspiClient::Pick pick = [role](std::uint32_t atspi_role, StateSet states) {
        return Role::from_native(ax_role_text(atspi_role, states)) == role;
    };
    s_->searched = s_->client->read_for_search(le->ref, pick);
    return s_->searched.has_value();
}

void LinuxSystem::search_ends() {
    std::lock_guard lock(s_->m);
    s_->searched.reset();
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
        auto found = s_->window_of(le->ref, info);
        if (!found) return std::unexpected(sys::kAxAttributeUnsupported);
        const WindowId window = found->id;
        auto in_range = [](double d) { return std::isfinite(d) && std::abs(d) < 1e6; };
        if (const Point* p = std::get_if<Point>(&v); p && attr == "AXPosition") {
            if (!in_range(p->x) || !in_range(p->y)) return std::unexpected(sys::kAxIllegalArgument);
            if (!s_->desk->move_window(window, int(std::lround(p->x)), int(std::lround(p->y))))
                return std::unexpected(sys::kAxFailure);
            return {};
        }
        if (const Size* z = std::get_if<Size>(&v); z && attr == "AXSize") {
            if (!in_range(z->width) || !in_range(z->height) || z->width < 1 || z->height < 1)
                return std::unexpected(sys::kAxIllegalArgument);
            if (!s_->desk->resize_window(window, int(std::lround(z->width)), int(std::lround(z->height))))
                return std::unexpected(sys::kAxFailure);
            return {};
        }
        return std::unexpected(sys::kAxIllegalArgument);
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
        auto window = s_->window_of(le->ref, info);
        if (!window) return std::unexpected(sys::kAxActionUnsupported);
        if (!s_->desk->activate_window(window->id)) return std::unexpected(sys::kAxFailure);
        return {};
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

}  // namespace ovrin::linuxsys
