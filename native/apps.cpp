#include "native/apps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/app_name.h"
#include "core/text.h"
#include "native/ax.h"
#include "native/input.h"

namespace ovrin::apps {

using namespace std::chrono_literals;

bool is_excluded_app_name(std::string_view owner) {
    static constexpr std::array<std::string_view, 19> kExcluded = {
        "",
        "Dock",
        "AutoFill",
        "Spotlight",
        "Wallpaper",
        "coreautha",
        "loginwindow",
        "Accessibility",
        "ControlCenter",
        "Window Server",
        "WindowManager",
        "Control Centre",
        "ScreenCaptureKit",
        "Universal Control",
        "NotificationCenter",
        "CursorUIViewService",
        "Notification Centre",
        "Control Centre Helper",
        "ThemeWidgetControlViewService",
    };
    return std::ranges::find(kExcluded, owner) != kExcluded.end();
}

std::vector<RunningApp> running_apps(sys::System& s) {
    std::vector<RunningApp> apps;
    std::set<std::int64_t> seen;
    for (const sys::WindowDescription& w : s.window_list()) {
        if (!w.pid || *w.pid <= 0 || *w.pid > std::numeric_limits<std::int32_t>::max()) continue;
        // Marked before the name is looked at: a process is judged by its first window
        // only, so a system process never reappears under a later window's name.
        if (!seen.insert(*w.pid).second) continue;
        if (!w.owner || is_excluded_app_name(*w.owner)) continue;
        apps.push_back({static_cast<std::int32_t>(*w.pid), *w.owner, w.other_names});
    }
    return apps;
}

PidCache::PidCache() : PidCache([] { return std::chrono::steady_clock::now(); }) {}

PidCache::PidCache(Clock clock) : clock_(std::move(clock)) {}

std::optional<std::int32_t> PidCache::lookup(const std::string& key) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !(now < it->second.expires)) return std::nullopt;
    return it->second.pid;
}

void PidCache::refresh(const std::vector<RunningApp>& apps) {
    const auto expires = clock_() + kLifetime;
    std::lock_guard lock(mutex_);
    // Other names first, so that an application's own name wins over another's other name.
    for (const RunningApp& app : apps)
        for (const std::string& other : app.other_names) entries_[to_lower(other)] = {app.pid, expires};
    for (const RunningApp& app : apps) entries_[to_lower(app.name)] = {app.pid, expires};
}

Result<std::int32_t> find_app_pid(sys::System& s, PidCache& cache, std::string_view name) {
    const std::string key = to_lower(name);
    if (const auto pid = cache.lookup(key)) return *pid;

    const std::vector<RunningApp> apps = running_apps(s);
    std::vector<AppNames> names;
    names.reserve(apps.size());
    for (const RunningApp& app : apps) names.push_back({app.name, app.other_names});
    const std::optional<std::size_t> found = find_app_by_name(name, names);
    if (!found) return fail(Error::app_not_found(std::string(name)));

    // Every application is stored at once, so a run touching several of them reads the
    // window list once per cache lifetime. A prefix is never itself a key.
    cache.refresh(apps);
    return apps[*found].pid;
}

Result<std::int32_t> running_after_activation(sys::System& s, PidCache& cache, std::string_view name,
                                              bool activation_succeeded) {
    constexpr int kLooks = 20;
    for (int look = 1;; ++look) {
        auto pid = find_app_pid(s, cache, name);
        if (pid || !activation_succeeded || look == kLooks) return pid;
        s.sleep(100ms);
    }
}

Result<void> activate_app(sys::System& s, PidCache& cache, std::string_view name) {
    const std::int32_t pid = TRY(find_app_pid(s, cache, name));
    raise_window(s, pid);
    if (auto activated = s.activate(name); !activated)
        return fail(Error::platform(fmt::format("failed to activate {}: {}", name, activated.error().reason)));
    // Input sent straight after the activation can still reach the previous application.
    s.sleep(200ms);
    return {};
}

namespace {

// Window-server numbers are whole; fractions are dropped as the window list reports
// them. Non-finite values count as missing.
std::optional<std::int64_t> whole(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || std::abs(*v) >= 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

}  // namespace

Result<std::uint32_t> get_window_id(sys::System& s, PidCache& cache, std::string_view name) {
    const std::int32_t pid = TRY(find_app_pid(s, cache, name));
    const std::vector<sys::WindowDescription> windows = s.window_list();
    if (windows.empty()) return fail(Error::platform("failed to get window list"));

    double best_area = 0;
    std::optional<std::uint32_t> best;
    for (const sys::WindowDescription& w : windows) {
        if (w.pid != pid) continue;
        const auto width = whole(w.width);
        const auto height = whole(w.height);
        if (!width || !height) continue;
        const double area = static_cast<double>(*width) * static_cast<double>(*height);
        if (area > best_area && w.number) {
            best = static_cast<std::uint32_t>(*w.number);
            best_area = area;
        }
    }
    if (!best) return fail(Error::platform(fmt::format("no window found for {}", name)));
    return *best;
}

void find_largest_scroll_area(const AccessibilityNode& node, std::optional<Point>& best_point,
                              double& best_area) {
    if (node.role == Role::ScrollArea && node.position && node.size) {
        const double area = node.size->width * node.size->height;
        if (area > best_area) {
            best_area = area;
            best_point = centre(node);
        }
    }
    for (const AccessibilityNode& child : node.children) find_largest_scroll_area(child, best_point, best_area);
}

std::optional<Point> find_best_scroll_point(sys::System& s, std::int32_t pid) {
    const AccessibilityNode app = ax::element_to_node(s, s.application(pid), 8, 0);
    std::optional<Point> best;
    double best_area = 0;
    find_largest_scroll_area(app, best, best_area);
    if (best) return best;
    if (app.children.empty()) return std::nullopt;
    const AccessibilityNode& first = app.children.front();
    if (!first.position || !first.size) return std::nullopt;
    // Right of centre: in a window with a sidebar that is where the content scrolls.
    return Point{first.position->x + 0.65 * first.size->width, first.position->y + 0.5 * first.size->height};
}

bool raise_window(sys::System& s, std::int32_t pid) {
    for (const sys::Element& child : ax::child_elements(s, s.application(pid))) {
        if (ax::element_to_node(s, child, 0, 0).role == Role::Window)
            return s.perform_action(child, "AXRaise").has_value();
    }
    return false;
}

namespace {

// The first child whose "AXRole" is exactly "AXWindow".
sys::Element first_window(sys::System& s, std::int32_t pid) {
    for (const sys::Element& child : ax::child_elements(s, s.application(pid)))
        if (ax::get_string_attribute(s, child, "AXRole") == "AXWindow") return child;
    return nullptr;
}

bool near(double a, double b) { return std::isfinite(a) && std::abs(a - b) <= kWindowTolerance; }
bool within_tolerance(Point a, Point b) { return near(a.x, b.x) && near(a.y, b.y); }
bool within_tolerance(Size a, Size b) { return near(a.width, b.width) && near(a.height, b.height); }

// Polls the window's frame attribute until it reads `wanted` (within the tolerance) or
// 1 s has passed: the last value read, or nothing when it cannot be read.
template <class T>
std::optional<T> read_back(sys::System& s, const sys::Element& window, std::string_view attr, T wanted) {
    constexpr int kLooks = 20;
    std::optional<T> last;
    for (int look = 1;; ++look) {
        auto v = s.copy_attribute(window, attr);
        const T* now = v ? std::get_if<T>(&*v) : nullptr;
        if (!now) return last;
        last = *now;
        if (within_tolerance(*now, wanted) || look == kLooks) return last;
        s.sleep(50ms);
    }
}

}  // namespace

Result<bool> set_window_position(sys::System& s, std::int32_t pid, double x, double y) {
    const sys::Element window = first_window(s, pid);
    if (!window) return false;
    const Point wanted{x, y};
    if (!s.set_attribute(window, "AXPosition", sys::Value{wanted})) return false;
    const auto now = read_back(s, window, "AXPosition", wanted);
    if (now && !within_tolerance(*now, wanted))
        return fail(Error::platform(fmt::format("the window manager did not move the window to ({}, {}): it is at ({}, {})",
                                                format_number(x), format_number(y), format_number(now->x),
                                                format_number(now->y))));
    return true;
}

Result<bool> set_window_size(sys::System& s, std::int32_t pid, double width, double height) {
    const sys::Element window = first_window(s, pid);
    if (!window) return false;
    const Size wanted{width, height};
    if (!s.set_attribute(window, "AXSize", sys::Value{wanted})) return false;
    const auto now = read_back(s, window, "AXSize", wanted);
    if (now && !within_tolerance(*now, wanted))
        return fail(Error::platform(fmt::format(
            "the window manager did not resize the window to ({}, {}): it is ({}, {})", format_number(width),
            format_number(height), format_number(now->width), format_number(now->height))));
    return true;
}

}  // namespace ovrin::apps
