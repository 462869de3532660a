// ElectronAwarePlatform: the platform every command talks to. It wraps another platform
// (the native backend) and, operation by operation, serves the web content of Electron
// and Chromium applications through their debugging protocol: the page's elements are
// grafted into the native tree as nodes with "__cdp:" ids, and finds, presses, value
// sets, key presses, scrolls, CSS clicks and text reads about those applications go to
// the page. Without a connection to a page (not such an application, --no-cdp, or the
// connection failed) every operation is the wrapped platform's.
//
// A browser that no desktop application owns, reached by the --cdp-port endpoint alone
// (headless, in a container, without an accessibility bus), is an application of its
// own: named by the endpoint's /json/version "Browser" (the product, without version),
// its windows the page targets, its elements those of the page it connects to. Such a
// platform works without a desktop at all (`services` may then be null). The endpoint
// is untrusted, as every endpoint is: its answers are bounded, and names from it are
// cut and cleaned before they are shown.
//
// Ids beginning "__cdp:" are the bridge's alone: page elements get them from the
// browser's own node numbers (web/dom.h), and every id of that form that comes from
// anywhere else (the wrapped platform's trees and finds, a page's own id attributes) is
// dropped before a node leaves this class. A selector whose id has that form never
// reaches the wrapped platform, which cannot hold such an element.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform.h"
#include "web/detect.h"
#include "web/graft.h"

namespace ovrin::sys {
class DesktopServices;
}

namespace ovrin::web {

class CdpConnection;

// The title bar's height: page coordinates start this far below the window's top edge.
inline constexpr double kTitleBarHeight = 28;

class ElectronAwarePlatform final : public Platform {
public:
    // `services` answers detection's process listings and quit requests (the composition
    // hands in the desktop's own, whichever binding that is). force_cdp (--cdp) skips
    // the Electron test; cdp_port (--cdp-port) replaces the port search; no_cdp
    // (--no-cdp) turns the bridge off; without a desktop, `services` is null. wait_limit (the command's --timeout) bounds each
    // wait for a page that is changing document: a read of a page still being parsed, a
    // click that sent the page elsewhere.
    ElectronAwarePlatform(std::unique_ptr<Platform> inner, std::shared_ptr<sys::DesktopServices> services,
                          bool force_cdp, std::optional<std::uint16_t> cdp_port, bool no_cdp,
                          std::chrono::milliseconds wait_limit = std::chrono::seconds(10));
    ~ElectronAwarePlatform() override;

    // The application's page connection, opened once per process: detection, the port
    // (given, found, or by relaunching the application, with a notice on standard
    // error), then connecting. None means the native path.
    std::shared_ptr<CdpConnection> get_connection(const std::string& app);

    // Where page coordinates start on the screen: the first window's position, 28 lower
    // for its title bar; (0, 0) when that is unknown.
    Point window_offset(const std::string& app);

    // The running application a name stands for, as the wrapped platform lists them: the
    // exact name (ignoring case) first, then the first name that begins with it.
    std::optional<AppInfo> resolve_app(const std::string& app);

    Result<AccessibilityNode> tree(const OptApp& app, std::optional<std::uint32_t> max_depth) override;
    Result<std::vector<AccessibilityNode>> find(const Selector& s) override;
    Result<ActionResult> perform(const Action& a) override;
    Result<AccessibilityNode> focused() override;
    Result<std::vector<AppInfo>> applications() override;
    Result<std::vector<WindowInfo>> windows(const OptApp& app) override;
    Result<std::string> text(const OptApp& app) override;
    Result<bool> check_permissions() override;
    Result<void> activate(const std::string& app) override;
    Result<bool> press(const Selector& s) override;
    Result<bool> set_value(const Selector& s, const std::string& value) override;
    Result<bool> scroll_to_visible(const Selector& s) override;
    Result<void> open_application(const std::string& app) override;
    Result<bool> move_window(const std::string& app, double x, double y) override;
    Result<bool> resize_window(const std::string& app, double width, double height) override;
    std::string_view platform_name() const override { return "cdp-aware"; }
    bool is_page_element(const std::optional<std::string>& id) const override;
    std::optional<std::string> places_unknown() override { return inner_->places_unknown(); }
    // Pages are read afresh by every call already; the native side keeps reads.
    void forget_reads() override { inner_->forget_reads(); }
    void next_command() override { inner_->next_command(); }
    // Pages are read afresh at every call; only the wrapped platform keeps places.
    void read_afresh() override { inner_->read_afresh(); }

private:
    // Connects to the port and keeps the connection as the application's; none when it
    // cannot be reached.
    std::shared_ptr<CdpConnection> connect_for(const std::string& app, std::uint16_t port);

    // The connection and the browser's number for the element when the selector names
    // an application, its id is a page element's and the page is reachable.
    struct PageElement {
        std::shared_ptr<CdpConnection> conn;
        std::int64_t element = 0;
    };
    std::optional<PageElement> page_element(const Selector& s);

    // The connection typing without a target goes to: the page of the application the
    // command named (the last one activated), or of the frontmost application when none
    // was named; none when that application has no open page connection.
    std::shared_ptr<CdpConnection> typing_connection();

    // The name of the browser the --cdp-port endpoint reaches when no desktop
    // application owns that endpoint; none without one. A found browser is kept while
    // its session lasts; none is asked again each time, as the browser may come up.
    std::optional<std::string> port_browser();
    // Whether the name stands for that browser (exactly, ignoring case, or as its prefix).
    bool is_port_browser(const std::string& app);
    // The browser as an application: a window per page target, the connected page's
    // elements in the window that shows it.
    Result<AccessibilityNode> port_browser_tree(const std::string& name);
    // Its page targets as windows of the application `name`.
    Result<std::vector<WindowInfo>> port_browser_windows(const std::string& name);
    // The page as the bridge grafts it: a web area holding the page's elements; and, in
    // `title`, the page's title from the same read.
    Result<AccessibilityNode> web_content(const std::string& app, std::shared_ptr<CdpConnection>& conn,
                                          std::optional<std::string>& title);

    std::unique_ptr<Platform> inner_;
    std::shared_ptr<sys::DesktopServices> services_;
    bool force_cdp_;
    std::optional<std::uint16_t> cdp_port_;
    bool no_cdp_;
    std::chrono::milliseconds wait_limit_;
    std::mutex connections_mutex_;  // held only for one lookup or insertion
    std::map<std::string, std::shared_ptr<CdpConnection>> connections_;
    std::optional<std::string> activated_;  // the last application activate() was asked for, under the mutex
    std::optional<std::string> port_browser_;  // the browser found at the endpoint, under the mutex
    std::optional<AppInfo> port_owner_;         // the desktop application found to own it, under the mutex
    // Whether a name is a web application, by the name asked: judged once for this
    // platform's life (each operation asks again, and judging reads the process list).
    ElectronVerdicts web_verdicts_;
};

}  // namespace ovrin::web
