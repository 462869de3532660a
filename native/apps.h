// apps: running applications from the window list, application-name resolution with a
// short-lived process-id cache, activation, window numbers, the default scroll point,
// and raising, moving and resizing an application's first window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/node.h"
#include "native/system.h"

namespace ovrin::apps {

// A process with at least one listed window, under its owner name.
struct RunningApp {
    std::int32_t pid = 0;
    std::string name;
    std::vector<std::string> other_names;  // also found by these, never listed by them
    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// System processes that own windows but are not applications a user addresses.
bool is_excluded_app_name(std::string_view owner);

// One entry per process, in window-list order at its first window. Never fails: an
// unavailable window list gives the empty list.
std::vector<RunningApp> running_apps(sys::System& s);

struct PidEntry {
    std::int32_t pid = 0;
    std::chrono::steady_clock::time_point expires;
};

// Lower-cased application name → process id, each entry valid for 30 seconds. Entries
// are overwritten, never removed. The lock is held only for one lookup or one refresh,
// never across a window-list read or a child process.
class PidCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kLifetime{30};

    PidCache();
    explicit PidCache(Clock clock);  // tests drive time through `clock`

    std::optional<std::int32_t> lookup(const std::string& key);
    // Stores every application of `apps` under its lower-cased name.
    void refresh(const std::vector<RunningApp>& apps);

private:
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, PidEntry> entries_;
};

// Exact (case-insensitive) name first, then the first name starting with it. Fails with
// ApplicationNotFound carrying `name` as given.
Result<std::int32_t> find_app_pid(sys::System& s, PidCache& cache, std::string_view name);

// After an activation that may have launched it: the pid of the application now running
// under `name`. One that was just launched (`activation_succeeded`) may take a moment to
// list its first window, so it is looked for again for up to 2 s; otherwise a name that
// matches nothing fails at once with ApplicationNotFound. Input meant for an application
// must never go to whatever happens to be in front instead.
Result<std::int32_t> running_after_activation(sys::System& s, PidCache& cache, std::string_view name,
                                              bool activation_succeeded);

// Resolves, raises the first window, asks the desktop to activate it, then lets the
// activation settle for 200 ms.
Result<void> activate_app(sys::System& s, PidCache& cache, std::string_view name);

// Number of the application's largest listed window (by width × height).
Result<std::uint32_t> get_window_id(sys::System& s, PidCache& cache, std::string_view name);

// Centre of the largest scroll area within depth 8, else a point right of the centre of
// the application's first child (the content side of a window with a sidebar).
std::optional<Point> find_best_scroll_point(sys::System& s, std::int32_t pid);
// The walk inside find_best_scroll_point: node before children, largest area wins,
// ties keep the first.
void find_largest_scroll_area(const AccessibilityNode& node, std::optional<Point>& best_point,
                              double& best_area);

// "AXRaise" on the application's first window; false without one.
bool raise_window(sys::System& s, std::int32_t pid);
// Sets "AXPosition" / "AXSize" of the application's first "AXWindow"; false without one
// or when the application refuses the request.
//
// A window manager may accept a request and still not carry it out (a fixed-size window,
// a position off screen). So the window's frame is read back: when it is not where it
// was asked to be, within kWindowTolerance points in each coordinate, after up to 1 s
// (window managers apply changes asynchronously), the move fails with a PlatformError
// saying where the window is. A window whose frame cannot be read back is trusted.
inline constexpr double kWindowTolerance = 1.0;
Result<bool> set_window_position(sys::System& s, std::int32_t pid, double x, double y);
Result<bool> set_window_size(sys::System& s, std::int32_t pid, double width, double height);

}  // namespace ovrin::apps
