#include "web/electron_aware_platform.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/app_name.h"
#include "core/node.h"
#include "core/text.h"
#include "core/utf8.h"
#include "web/connection.h"
#include "web/detect.h"
#include "web/dom.h"

namespace ovrin::web {
namespace {

// Pixels per scroll tick, as a wheel notch scrolls in a page.
constexpr std::int64_t kPixelsPerTick = 120;

bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

// The page's title, which a browser shows in the title of the window that shows the page,
// bounded and valid text; none when the page does not say. Only compared, never acted on.
std::optional<std::string> shown_title(const std::optional<std::string>& title) {
    if (!title) return std::nullopt;
    return std::string(utf8_prefix(utf8_lossy(*title), 1024));
}

ActionResult done(std::string message, bool success = true) {
    ActionResult r;
    r.message = std::move(message);
    r.success = success;
    return r;
}

}  // namespace

ElectronAwarePlatform::ElectronAwarePlatform(std::unique_ptr<Platform> inner,
                                             std::shared_ptr<sys::DesktopServices> services, bool force_cdp,
                                             std::optional<std::uint16_t> cdp_port, bool no_cdp,
                                             std::chrono::milliseconds wait_limit)
    : inner_(std::move(inner)),
      services_(std::move(services)),
      force_cdp_(force_cdp),
      cdp_port_(cdp_port),
      no_cdp_(no_cdp),
      wait_limit_(wait_limit) {}

ElectronAwarePlatform::~ElectronAwarePlatform() = default;

std::optional<AppInfo> ElectronAwarePlatform::resolve_app(const std::string& app) {
    auto apps = inner_->applications();
    if (!apps) return std::nullopt;
    std::vector<AppNames> names;
    names.reserve(apps->size());
    for (const AppInfo& info : *apps) names.push_back({info.name});
    const auto found = find_app_by_name(app, names);
    if (!found) return std::nullopt;
    return (*apps)[*found];
}

std::shared_ptr<CdpConnection> ElectronAwarePlatform::get_connection(const std::string& app) {
    if (no_cdp_) return nullptr;
    {
        // A session the browser ended (it quit, restarted or closed the page) is opened
        // again the way a fresh process would, port search included: a platform that
        // lives across commands must not go on reading the native tree alone.
        std::lock_guard lock(connections_mutex_);
        if (auto it = connections_.find(app); it != connections_.end()) {
            if (it->second->is_open()) return it->second;
            spdlog::debug("CDP connection for {} has ended, opening a new one", app);
            connections_.erase(it);
        }
    }
    // The browser the given endpoint reaches, no desktop application owning it.
    if (cdp_port_ && is_port_browser(app)) return connect_for(app, *cdp_port_);
    if (!services_) return nullptr;  // no desktop: no other application to look at
    // A name once judged not to be a web application stays so for this platform: each
    // operation asks again, and resolving the name reads the application list.
    if (!force_cdp_ && web_verdicts_.known(app) == false) return nullptr;
    // Detection looks at the application the name resolves to, never at whatever
    // mentions the name; one that does not run can still be found by its bundle.
    AppIdentity identity{app, 0, false};
    if (auto resolved = resolve_app(app)) identity = AppIdentity{resolved->name, resolved->pid, true};

    // A given port alone does not make an application a web one; only --cdp does.
    if (!force_cdp_ && !web_verdicts_.is_electron_app(*services_, identity, app)) return nullptr;

    std::optional<std::uint16_t> port = cdp_port_ ? cdp_port_ : find_cdp_port(*services_, identity);
    if (!port && !can_relaunch(identity.name)) {
        // Nothing to restart it from here (no application bundle): the user can start it
        // with a port. Said once; the application is read natively from then on.
        fmt::print(stderr,
                   "ovrin: {} has no debugging port; start it with --remote-debugging-port=9222 "
                   "(and --remote-debugging-address=127.0.0.1), then run ovrin with --cdp-port 9222\n",
                   app);
        std::fflush(stderr);
        web_verdicts_.remember(app, false);
        return nullptr;
    }
    if (!port) {
        spdlog::debug("no CDP port for {}, relaunching with CDP", app);
        // The user's application is about to quit and come back: say so even when
        // nobody asked for debug output.
        fmt::print(stderr, "ovrin: relaunching {} with CDP support...\n", app);
        std::fflush(stderr);
        port = relaunch_with_cdp(*services_, identity.name);
        if (!port) return nullptr;
    }

    return connect_for(app, *port);
}

std::shared_ptr<CdpConnection> ElectronAwarePlatform::connect_for(const std::string& app, std::uint16_t port) {
    spdlog::debug("connecting to CDP for {} on port {}", app, port);
    auto conn = CdpConnection::connect(port);
    if (!conn) {
        spdlog::debug("CDP connection failed for {}: {}", app, conn.error().message());
        return nullptr;
    }
    std::lock_guard lock(connections_mutex_);
    connections_[app] = *conn;
    return *conn;
}

Result<AccessibilityNode> ElectronAwarePlatform::web_content(const std::string& app,
                                                             std::shared_ptr<CdpConnection>& conn,
                                                             std::optional<std::string>& title) {
    const Point offset = window_offset(app);
    const auto deadline = std::chrono::steady_clock::now() + wait_limit_;
    auto page = read_page_tree(*conn, deadline);
    if (!page && !conn->is_open()) {
        // The session ended since it was opened: once more on a new one.
        if (auto again = get_connection(app)) {
            conn = std::move(again);
            page = read_page_tree(*conn, deadline);
        }
    }
    if (!page) return fail(page.error());
    title = shown_title(page->title);
    // A page that shows nothing still gets its (empty) place in the tree.
    AccessibilityNode content;
    if (!page->body.is_null()) {
        auto body = json_to_node(page->body, offset, page->elements);
        if (!body) return fail(Error::platform("failed to parse DOM tree from CDP"));
        content = std::move(*body);
    }
    content.role = Role::WebArea;
    content.name = "Web Content";
    return content;
}

Point ElectronAwarePlatform::window_offset(const std::string& app) {
    if (is_port_browser(app)) return Point{0, 0};  // no window on this desktop
    auto windows = inner_->windows(app);
    if (!windows || windows->empty() || !windows->front().position) return Point{0, 0};
    const Point& at = *windows->front().position;
    return Point{at.x, at.y + kTitleBarHeight};
}

std::optional<ElectronAwarePlatform::PageElement> ElectronAwarePlatform::page_element(const Selector& s) {
    if (!s.id || !s.app) return std::nullopt;
    auto element = page_element_of(*s.id);
    if (!element) return std::nullopt;
    auto conn = get_connection(*s.app);
    if (!conn) return std::nullopt;
    return PageElement{std::move(conn), *element};
}

std::shared_ptr<CdpConnection> ElectronAwarePlatform::typing_connection() {
    std::optional<std::string> named;
    {
        std::lock_guard lock(connections_mutex_);
        if (connections_.empty()) return nullptr;  // typing never opens a connection
        named = activated_;
    }
    std::optional<std::string> target = named;
    if (!target) {
        auto apps = inner_->applications();
        if (!apps) return nullptr;
        for (const AppInfo& info : *apps)
            if (info.frontmost) target = info.name;
        if (!target) return nullptr;
    }
    // The connection map is keyed by names as commands gave them: compare the
    // applications they resolve to.
    const auto wanted = resolve_app(*target);
    std::vector<std::pair<std::string, std::shared_ptr<CdpConnection>>> open;
    {
        std::lock_guard lock(connections_mutex_);
        open.assign(connections_.begin(), connections_.end());
    }
    for (auto& [name, conn] : open) {
        if (name == *target) return conn;
        if (!wanted) continue;
        auto resolved = resolve_app(name);
        if (resolved && resolved->name == wanted->name && resolved->pid == wanted->pid) return conn;
    }
    return nullptr;
}

Result<AccessibilityNode> ElectronAwarePlatform::tree(const OptApp& app, std::optional<std::uint32_t> max_depth) {
    // Ids of the "__cdp:" form in the native tree were not issued here.
    auto native_tree = [&](std::optional<std::uint32_t> depth) -> Result<AccessibilityNode> {
        AccessibilityNode root = TRY(inner_->tree(app, depth));
        drop_page_ids(root);
        return root;
    };
    if (!app) return native_tree(max_depth);
    if (is_port_browser(*app)) return port_browser_tree(*port_browser());
    auto conn = get_connection(*app);
    if (!conn) return native_tree(max_depth);

    std::optional<std::string> title;
    auto content = web_content(*app, conn, title);
    if (!content) {
        spdlog::debug("CDP tree failed: {}", content.error().message());
        return native_tree(max_depth);
    }
    spdlog::debug("got CDP DOM tree for {}", *app);

    // The graft needs only the window and web-area levels of the native tree.
    auto native = TRY(native_tree(5));
    return graft_web_content(std::move(native), std::move(*content), title);
}

Result<std::vector<AccessibilityNode>> ElectronAwarePlatform::find(const Selector& s) {
    // A page element goes straight to the browser; when that element is gone the CSS part
    // of the selector still gets its chance.
    if (auto page = page_element(s)) {
        const Point offset = window_offset(*s.app);
        auto record = element_record(*page->conn, page->element);
        if (record) {
            if (auto node = json_to_node(*record, offset)) {
                std::optional<std::string> own_id;
                if (auto it = record->find("id"); it != record->end() && it->is_string()) own_id = it->get<std::string>();
                node->id = page_node_id(page->element, own_id);
                return std::vector<AccessibilityNode>{std::move(*node)};
            }
        } else if (record.error().kind == ErrorKind::ElementNotFound && !s.css) {
            // The browser says the element is gone, and its number never names another:
            // no wait can bring it back.
            return fail(record.error());
        }
    }
    if (!s.css && s.app && !has_page_prefix(s.id) && is_port_browser(*s.app)) {
        // No desktop holds this browser: its own tree is searched.
        const AccessibilityNode root = TRY(port_browser_tree(*port_browser()));
        std::vector<AccessibilityNode> found;
        for (const AccessibilityNode* node : find_all(root, s)) found.push_back(*node);
        return found;
    }
    if (!s.css) {
        // The wrapped platform has no element with a page id, and may hold foreign ones.
        if (has_page_prefix(s.id)) return std::vector<AccessibilityNode>{};
        std::vector<AccessibilityNode> found = TRY(inner_->find(s));
        for (auto& node : found) drop_page_ids(node);
        return found;
    }

    std::shared_ptr<CdpConnection> conn = s.app ? get_connection(*s.app) : nullptr;
    if (!conn) return fail(Error::platform("css= selector requires CDP connection"));
    const Point offset = window_offset(*s.app);
    auto found = TRY(conn->evaluate(find_by_css_script(*s.css)));
    if (!found.is_array()) return fail(Error::platform("CSS query did not return an array"));
    std::vector<AccessibilityNode> nodes;
    for (const auto& record : found) {
        if (auto node = json_to_node(record, offset)) nodes.push_back(std::move(*node));
    }
    return nodes;
}

Result<ActionResult> ElectronAwarePlatform::perform(const Action& a) {
    if (const auto* key = std::get_if<KeyPressAction>(&a); key && key->app) {
        if (auto conn = get_connection(*key->app)) {
            TRY(dispatch_key(*conn, key->key));
            return done(fmt::format("pressed {} via CDP", key->key));
        }
    } else if (const auto* type = std::get_if<TypeAction>(&a); type && !type->selector) {
        // Typing without a target goes to a page only when the application it is meant
        // for talks to this process through one; it never opens a connection of its own.
        if (auto conn = typing_connection()) {
            json params = json::object();
            params["text"] = type->text;
            TRY(conn->send("Input.insertText", params));
            if (type->submit) TRY(dispatch_key(*conn, "Return"));
            return done(fmt::format("typed {} characters via CDP", count_characters(type->text)));
        }
    } else if (const auto* scroll = std::get_if<ScrollAction>(&a); scroll && scroll->app) {
        if (auto conn = get_connection(*scroll->app)) {
            const std::int64_t n = scroll->amount;
            std::int64_t dx = 0, dy = 0;
            switch (scroll->direction) {
                case ScrollDirection::Up: dy = -kPixelsPerTick * n; break;
                case ScrollDirection::Down: dy = kPixelsPerTick * n; break;
                case ScrollDirection::Left: dx = -kPixelsPerTick * n; break;
                case ScrollDirection::Right: dx = kPixelsPerTick * n; break;
            }
            std::optional<std::string> css = scroll->selector ? scroll->selector->css : std::nullopt;
            auto scrolled = TRY(scroll_page(*conn, css, dx, dy));
            // The in-element scroll answers false when its selector matches nothing; that is
            // not a scroll.
            if (css && !is_true(scrolled)) return done(fmt::format("element not found: {}", *css), false);
            return done(fmt::format("scrolled {} via CDP", to_lower(debug_name(scroll->direction))));
        }
    } else if (const auto* click = std::get_if<ClickAction>(&a);
               click && click->selector && click->selector->css && click->selector->app) {
        if (auto conn = get_connection(*click->selector->app)) {
            const std::string& css = *click->selector->css;
            if (TRY(click_by_css(*conn, css))) return done(fmt::format("clicked via CDP: {}", css));
            return done(fmt::format("element not found: {}", css), false);
        }
    }
    return inner_->perform(a);
}

Result<AccessibilityNode> ElectronAwarePlatform::focused() {
    AccessibilityNode node = TRY(inner_->focused());
    drop_page_ids(node);
    return node;
}
Result<std::vector<AppInfo>> ElectronAwarePlatform::applications() {
    auto apps = inner_->applications();
    auto browser = port_browser();
    if (!browser) return apps;
    // Without a desktop the browser is the only application there is.
    std::vector<AppInfo> out = apps ? std::move(*apps) : std::vector<AppInfo>{};
    out.push_back(AppInfo{*browser, 0, false, std::nullopt});
    return out;
}

Result<std::vector<WindowInfo>> ElectronAwarePlatform::windows(const OptApp& app) {
    if (app && is_port_browser(*app)) return port_browser_windows(*port_browser());
    auto windows = inner_->windows(app);
    if (app || !port_browser()) return windows;
    // Every application's windows: the browser's too.
    std::vector<WindowInfo> out = windows ? std::move(*windows) : std::vector<WindowInfo>{};
    for (auto& window : TRY(this->windows(OptApp(*port_browser())))) out.push_back(std::move(window));
    return out;
}

Result<std::string> ElectronAwarePlatform::text(const OptApp& app) {
    if (app) {
        if (auto conn = get_connection(*app)) {
            auto value = conn->evaluate(kTextExpression);
            if (value) return value->is_string() ? value->get<std::string>() : std::string();
        }
    }
    return inner_->text(app);
}

Result<bool> ElectronAwarePlatform::check_permissions() { return inner_->check_permissions(); }

Result<void> ElectronAwarePlatform::activate(const std::string& app) {
    {
        std::lock_guard lock(connections_mutex_);
        activated_ = app;
    }
    // Page operations need no focus, so a web application stays where it is.
    if (get_connection(app)) {
        spdlog::debug("skipping activate for CDP app {}", app);
        return {};
    }
    return inner_->activate(app);
}

// A gone or disabled page element is an error, not a false: a false would send the
// caller on to other ways of reaching the element.
Result<bool> ElectronAwarePlatform::press(const Selector& s) {
    if (auto page = page_element(s)) {
        spdlog::debug("pressing via CDP: node {}", page->element);
        TRY(click_element(*page->conn, page->element, std::chrono::steady_clock::now() + wait_limit_));
        return true;
    }
    if (has_page_prefix(s.id)) return false;
    return inner_->press(s);
}

Result<bool> ElectronAwarePlatform::set_value(const Selector& s, const std::string& value) {
    if (auto page = page_element(s)) {
        spdlog::debug("typing via CDP: node {}", page->element);
        TRY(type_into_element(*page->conn, page->element, value));
        return true;
    }
    if (has_page_prefix(s.id)) return false;
    return inner_->set_value(s, value);
}

Result<bool> ElectronAwarePlatform::scroll_to_visible(const Selector& s) {
    if (has_page_prefix(s.id)) return false;
    return inner_->scroll_to_visible(s);
}
Result<void> ElectronAwarePlatform::open_application(const std::string& app) {
    return inner_->open_application(app);
}
Result<bool> ElectronAwarePlatform::move_window(const std::string& app, double x, double y) {
    return inner_->move_window(app, x, y);
}
Result<bool> ElectronAwarePlatform::resize_window(const std::string& app, double width, double height) {
    return inner_->resize_window(app, width, height);
}

// The tree carries page ids only on elements the page read gave them (native ids with
// the prefix are dropped when the trees are grafted), so the prefix alone tells.
bool ElectronAwarePlatform::is_page_element(const std::optional<std::string>& id) const {
    return has_page_prefix(id);
}

}  // namespace ovrin::web
