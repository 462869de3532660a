#include "native/platform.h"

#include <chrono>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "native/ax.h"
#include "native/input.h"

namespace ovrin {

namespace {

// An element without a place for the pointer: a desktop that tells nobody where windows
// are says why, rather than blaming the element.
Error no_place(sys::System& s, std::string_view generic) {
    if (auto why = s.places_unknown()) return Error::action_not_supported(*why);
    return Error::platform(std::string(generic));
}

using namespace std::chrono_literals;

constexpr std::string_view kPermissionText =
    "Accessibility permission not granted. Go to System Settings > Privacy & Security > "
    "Accessibility and add this application.";

std::string point_text(double x, double y) {
    return fmt::format("({}, {})", format_number(x), format_number(y));
}

ActionResult done(std::string message) {
    ActionResult r;
    r.message = std::move(message);
    return r;
}

// Characters as the user counts them: Unicode scalar values, not UTF-8 bytes. Decoded
// exactly as type_text decodes them, so malformed bytes count once for each U+FFFD typed.

}  // namespace

MacOSPlatform::MacOSPlatform(std::shared_ptr<sys::System> system) : sys_(std::move(system)) {}

Result<std::int32_t> MacOSPlatform::find_app_pid(std::string_view app) {
    return apps::find_app_pid(*sys_, pid_cache_, app);
}

Result<void> MacOSPlatform::require_permission() {
    if (!sys_->is_trusted()) return fail(Error::permission_denied(std::string(kPermissionText)));
    return {};
}

Result<sys::Element> MacOSPlatform::app_root(const Selector& s) {
    if (!s.app) return sys_->system_wide();
    std::int32_t pid = TRY(find_app_pid(*s.app));
    return sys_->application(pid);
}

Result<void> MacOSPlatform::require_answer(const sys::Element& app, const std::string& name) {
    if (auto waited = sys_->unanswered(app))
        return fail(Error::timeout(std::chrono::duration<double>(*waited).count(),
                                   fmt::format("application {} is not answering", quote(name))));
    return {};
}

Result<sys::Element> MacOSPlatform::first_element_or_fail(const Selector& s) {
    sys::Element root = TRY(app_root(s));
    auto found = ax::find_first_element(*sys_, root, s);
    if (!found) {
        if (s.app) TRY(require_answer(root, *s.app));
        return fail(Error::element_not_found(debug_string(s)));
    }
    return std::move(*found);
}

std::vector<sys::Element> MacOSPlatform::every_application(bool whole_trees) {
    std::vector<sys::Element> elements;
    for (const apps::RunningApp& running : apps::running_apps(*sys_)) elements.push_back(sys_->application(running.pid));
    if (whole_trees) sys_->prefetch(elements);
    return elements;
}

Result<AccessibilityNode> MacOSPlatform::tree(const OptApp& app, std::optional<std::uint32_t> max_depth) {
    TRY(require_permission());
    if (app) {
        std::int32_t pid = TRY(find_app_pid(*app));
        return ax::element_to_node(*sys_, sys_->application(pid), max_depth, 0);
    }
    AccessibilityNode root;
    root.role = Role::SystemWide;
    root.name = "System";
    // A depth limit reads the top of each tree only: reading them whole ahead would
    // cost more than it saves.
    for (const sys::Element& app_element : every_application(!max_depth))
        root.children.push_back(ax::element_to_node(*sys_, app_element, max_depth, 1));
    return root;
}

Result<std::vector<AccessibilityNode>> MacOSPlatform::find(const Selector& s) {
    TRY(require_permission());
    if (s.app) {
        std::int32_t pid = TRY(find_app_pid(*s.app));
        const sys::Element app = sys_->application(pid);
        std::vector<AccessibilityNode> found;
        {
            const ax::NarrowedSearch narrowed(*sys_, app, s);
            found = ax::find_all_under(*sys_, app, s);
        }
        if (found.empty()) TRY(require_answer(app, *s.app));
        return found;
    }
    std::vector<AccessibilityNode> all;
    for (const sys::Element& app_element : every_application(true)) {
        auto found = ax::find_all_under(*sys_, app_element, s);
        all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return all;
}

Result<AccessibilityNode> MacOSPlatform::find_one(const Selector& s) {
    TRY(require_permission());
    std::optional<sys::Element> found;
    if (s.app) {
        std::int32_t pid = TRY(find_app_pid(*s.app));
        const sys::Element app = sys_->application(pid);
        const ax::NarrowedSearch narrowed(*sys_, app, s);
        found = ax::find_first_element(*sys_, app, s);
        if (found) return ax::element_to_node(*sys_, *found, 0, 0);
        TRY(require_answer(app, *s.app));
    } else {
        for (const apps::RunningApp& running : apps::running_apps(*sys_)) {
            found = ax::find_first_element(*sys_, sys_->application(running.pid), s);
            if (found) break;
        }
    }
    if (!found) return fail(Error::element_not_found(debug_string(s)));
    return ax::element_to_node(*sys_, *found, 0, 0);
}

Result<ActionResult> MacOSPlatform::perform(const Action& a) {
    return std::visit([this](const auto& action) { return perform_action(action); }, a);
}

Result<ActionResult> MacOSPlatform::perform_action(const ClickAction& a) {
    double x = 0, y = 0;
    std::optional<std::int32_t> pid;
    if (a.coordinates) {
        // The coordinates decide where; the selector's application only names the target process.
        if (a.selector && a.selector->app) pid = TRY(find_app_pid(*a.selector->app));
        std::tie(x, y) = *a.coordinates;
    } else if (!a.selector) {
        return fail(Error::platform("click requires either a selector or coordinates"));
    } else {
        AccessibilityNode node = TRY(find_one(*a.selector));
        if (a.selector->app) pid = TRY(find_app_pid(*a.selector->app));
        auto c = centre(node);
        if (!c) return fail(no_place(*sys_, "element has no position/size — cannot compute click target"));
        x = c->x;
        y = c->y;
    }
    TRY(input::click_at(*sys_, a.button, a.count, pid, x, y));
    return done(fmt::format("clicked at {}", point_text(x, y)));
}

Result<ActionResult> MacOSPlatform::perform_action(const TypeAction& a) {
    if (a.selector) {
        const Selector& sel = *a.selector;
        sys::Element element = TRY(first_element_or_fail(sel));
        AccessibilityNode node = ax::element_to_node(*sys_, element, 0, 0);
        element.reset();
        auto c = centre(node);
        if (!c) return fail(no_place(*sys_, "element has no position/size"));
        if (sel.app) TRY(apps::activate_app(*sys_, pid_cache_, *sel.app));
        TRY(input::click_at(*sys_, MouseButton::Left, 1, std::nullopt, c->x, c->y));
        // Empty the field before typing so the text replaces what was there.
        sys_->sleep(100ms);
        TRY(input::press_key_expression(*sys_, "cmd+a"));
        sys_->sleep(50ms);
        TRY(input::press_key_expression(*sys_, "backspace"));
        sys_->sleep(100ms);
    }
    TRY(input::type_text(*sys_, a.text));
    if (a.submit) {
        sys_->sleep(100ms);
        TRY(input::press_key_expression(*sys_, "return"));
    }
    const std::size_t n = count_characters(a.text);
    return done(a.submit ? fmt::format("typed {} characters and submitted", n) : fmt::format("typed {} characters", n));
}

Result<ActionResult> MacOSPlatform::perform_action(const KeyPressAction& a) {
    if (a.app)
        TRY(input::stealth_activate(*sys_, pid_cache_, *a.app, a.key));
    else
        TRY(input::press_key_expression(*sys_, a.key));
    return done(fmt::format("pressed {}", a.key));
}

Result<ActionResult> MacOSPlatform::perform_action(const ScrollAction& a) {
    if (!a.app) {
        TRY(input::scroll_with_pid(*sys_, a.direction, a.amount, std::nullopt));
    } else {
        std::int32_t pid = TRY(find_app_pid(*a.app));
        std::optional<Point> at;
        if (a.selector) {
            auto found = ax::find_all_under(*sys_, sys_->application(pid), *a.selector);
            if (!found.empty()) at = centre(found.front());
        } else {
            at = apps::find_best_scroll_point(*sys_, pid);
        }
        TRY(apps::activate_app(*sys_, pid_cache_, *a.app));
        if (at) {
            spdlog::debug("scrolling at {}", point_text(at->x, at->y));
            TRY(input::move_pointer_to(*sys_, pid, at->x, at->y));
        }
        sys_->sleep(50ms);
        TRY(input::scroll_with_pid(*sys_, a.direction, a.amount, pid));
    }
    return done(fmt::format("scrolled {} by {}", debug_name(a.direction), a.amount));
}

Result<ActionResult> MacOSPlatform::perform_action(const MoveMouseAction& a) {
    double x = 0, y = 0;
    if (a.coordinates) {
        std::tie(x, y) = *a.coordinates;
    } else if (!a.selector) {
        return fail(Error::platform("move_mouse requires either a selector or coordinates"));
    } else {
        AccessibilityNode node = TRY(find_one(*a.selector));
        auto c = centre(node);
        if (!c) return fail(no_place(*sys_, "element has no position"));
        x = c->x;
        y = c->y;
    }
    TRY(input::move_pointer_to(*sys_, std::nullopt, x, y));
    return done(fmt::format("moved mouse to {}", point_text(x, y)));
}

Result<ActionResult> MacOSPlatform::perform_action(const DragAction& a) {
    TRY(input::drag(*sys_, std::nullopt, a.from_x, a.from_y, a.to_x, a.to_y));
    return done(fmt::format("dragged from {} to {}", point_text(a.from_x, a.from_y), point_text(a.to_x, a.to_y)));
}

Result<ActionResult> MacOSPlatform::perform_action(const FocusAction& a) {
    sys::Element element = TRY(first_element_or_fail(a.selector));
    if (!ax::set_focused(*sys_, element, true)) return fail(Error::platform("failed to set focus on element"));
    return done("focused element");
}

Result<ActionResult> MacOSPlatform::perform_action(const ScreenshotAction& a) {
    std::string path = a.path ? *a.path : default_screenshot_path(sys_->own_pid());
    std::optional<std::uint32_t> window;
    if (a.app) window = TRY(apps::get_window_id(*sys_, pid_cache_, *a.app));
    if (auto captured = sys_->capture(path, window); !captured) {
        if (captured.error().unavailable)
            return fail(Error::platform(fmt::format("screencapture failed: {}", captured.error().reason)));
        return fail(Error::platform("screencapture returned non-zero exit code"));
    }
    ActionResult r = done(fmt::format("screenshot saved to {}", path));
    r.path = std::move(path);
    return r;
}

Result<AccessibilityNode> MacOSPlatform::focused() {
    auto node = ax::get_focused_element(*sys_);
    if (!node) return fail(Error::element_not_found("no element is currently focused"));
    return std::move(*node);
}

Result<std::vector<AppInfo>> MacOSPlatform::applications() {
    std::vector<AppInfo> out;
    for (apps::RunningApp& running : apps::running_apps(*sys_)) {
        AppInfo info;
        info.pid = static_cast<std::uint32_t>(running.pid);
        info.frontmost =
            ax::get_bool_attribute(*sys_, sys_->application(running.pid), "AXFrontmost").value_or(false);
        info.name = std::move(running.name);
        out.push_back(std::move(info));
    }
    return out;
}

Result<std::vector<WindowInfo>> MacOSPlatform::windows(const OptApp& app) {
    std::vector<apps::RunningApp> targets;
    if (app)
        targets.push_back({TRY(find_app_pid(*app)), *app, {}});
    else
        targets = apps::running_apps(*sys_);
    std::vector<WindowInfo> out;
    for (const apps::RunningApp& target : targets) {
        AccessibilityNode root = ax::element_to_node(*sys_, sys_->application(target.pid), 1, 0);
        for (AccessibilityNode& child : root.children) {
            if (child.role != Role::Window) continue;
            WindowInfo w;
            w.title = child.name ? std::move(*child.name) : "(untitled)";
            w.app = target.name;
            w.pid = static_cast<std::uint32_t>(target.pid);
            w.position = child.position;
            w.size = child.size;
            out.push_back(std::move(w));
        }
    }
    return out;
}

void collect_text(const AccessibilityNode& root, std::vector<std::string>& lines) {
    // Pre-order with a stack of our own: a tree of any depth reads without recursion.
    std::vector<const AccessibilityNode*> stack{&root};
    while (!stack.empty()) {
        const AccessibilityNode& node = *stack.back();
        stack.pop_back();
        if (node.role.shows_value()) {
            if (node.value)
                lines.push_back(*node.value);
            else if (node.name)
                lines.push_back(*node.name);
        } else if (node.name && !node.name->empty()) {
            lines.push_back(*node.name);
        }
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(&*it);
    }
}

Result<std::string> MacOSPlatform::text(const OptApp& app) {
    AccessibilityNode root = TRY(tree(app, std::nullopt));
    std::vector<std::string> lines;
    collect_text(root, lines);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

Result<bool> MacOSPlatform::check_permissions() { return sys_->is_trusted(); }

Result<void> MacOSPlatform::activate(const std::string& app) { return apps::activate_app(*sys_, pid_cache_, app); }

Result<bool> MacOSPlatform::press(const Selector& s) {
    auto root = app_root(s);
    if (!root) return false;
    auto element = ax::find_first_element(*sys_, *root, s);
    if (!element) return false;
    return sys_->perform_action(*element, "AXPress").has_value();
}

Result<bool> MacOSPlatform::set_value(const Selector& s, const std::string& value) {
    sys::Element root = TRY(app_root(s));
    auto element = ax::find_first_element(*sys_, root, s);
    if (!element) return false;
    return ax::set_value(*sys_, *element, value);
}

Result<bool> MacOSPlatform::scroll_to_visible(const Selector& s) {
    sys::Element root = TRY(app_root(s));
    auto element = ax::find_first_element(*sys_, root, s);
    if (!element) return false;
    return sys_->perform_action(*element, "AXScrollToVisible").has_value();
}

Result<void> MacOSPlatform::open_application(const std::string& app) {
    if (auto opened = sys_->open(app); !opened) {
        if (opened.error().unavailable)
            return fail(Error::platform(fmt::format("failed to open '{}': {}", app, opened.error().reason)));
        return fail(Error::app_not_found(app));
    }
    return {};
}

Result<bool> MacOSPlatform::move_window(const std::string& app, double x, double y) {
    std::int32_t pid = TRY(find_app_pid(app));
    return apps::set_window_position(*sys_, pid, x, y);
}

Result<bool> MacOSPlatform::resize_window(const std::string& app, double width, double height) {
    std::int32_t pid = TRY(find_app_pid(app));
    return apps::set_window_size(*sys_, pid, width, height);
}

}  // namespace ovrin
