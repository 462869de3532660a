// The browser a --cdp-port endpoint reaches when no desktop application owns it, shown
// as an application of its own: its name, its page targets as windows, its tree.
#include "web/electron_aware_platform.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/app_name.h"
#include "core/text.h"
#include "core/utf8.h"
#include "web/connection.h"
#include "web/detect.h"

namespace ovrin::web {
namespace {

// The most page targets shown as windows of a browser reached by its port: an endpoint
// may list any number.
constexpr std::size_t kMaxPageWindows = 200;

// Text from the endpoint shown as a name: valid UTF-8, one line, at most 200 bytes.
std::string shown_name(std::string_view text) {
    std::string out = utf8_lossy(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return std::string(utf8_prefix(out, 200));
}

// The product a /json/version "Browser" names ("HeadlessChrome/156.0.1" gives
// "HeadlessChrome"); "Browser" when it names none.
std::string product_name(const json& version) {
    std::string product;
    if (auto it = version.find("Browser"); it != version.end() && it->is_string())
        product = shown_name(it->get<std::string>().substr(0, it->get<std::string>().find('/')));
    product = std::string(trim(product));
    return product.empty() ? "Browser" : product;
}

}  // namespace

std::optional<std::string> ElectronAwarePlatform::port_browser() {
    if (!cdp_port_ || no_cdp_) return std::nullopt;
    {
        std::lock_guard lock(connections_mutex_);
        if (port_browser_) {
            auto it = connections_.find(*port_browser_);
            if (it == connections_.end() || it->second->is_open()) return port_browser_;
            port_browser_.reset();  // its session ended: is it still there, and still nobody's?
        }
    }
    auto apps = inner_->applications();
    // An application found to own the endpoint keeps it while it runs: a server asks
    // this before every call, and the process list costs more than the call itself.
    auto runs = [&](const AppInfo& owner) {
        return apps && std::any_of(apps->begin(), apps->end(), [&](const AppInfo& app) {
                   return app.name == owner.name && app.pid == owner.pid;
               });
    };
    {
        std::lock_guard lock(connections_mutex_);
        if (port_owner_ && runs(*port_owner_)) return std::nullopt;
        port_owner_.reset();
    }
    auto version = CdpConnection::http_get_json<json>(*cdp_port_, "/json/version");
    if (!version || !version->is_object()) return std::nullopt;
    // With --cdp the user has said which application the endpoint serves: the one the
    // command names. Otherwise the process list tells whether one of the desktop's owns it.
    if (apps && !apps->empty() && services_ && !force_cdp_) {
        if (auto owner = endpoint_owner(*services_, *apps, *cdp_port_)) {
            spdlog::debug("CDP port {} belongs to {}", *cdp_port_, *owner);
            std::lock_guard lock(connections_mutex_);
            for (const AppInfo& app : *apps)
                if (app.name == *owner) port_owner_ = app;
            return std::nullopt;
        }
    }
    std::string name = product_name(*version);
    // A desktop application of the same name that does not own the endpoint is another
    // program: the browser's name must not stand for it.
    if (apps) {
        for (const AppInfo& info : *apps) {
            if (to_lower(info.name) == to_lower(name)) {
                name = fmt::format("{} on port {}", name, *cdp_port_);
                break;
            }
        }
    }
    std::lock_guard lock(connections_mutex_);
    port_browser_ = name;
    return port_browser_;
}

bool ElectronAwarePlatform::is_port_browser(const std::string& app) {
    if (!cdp_port_ || no_cdp_ || app.empty()) return false;
    // A name a desktop application answers to is that application's (the browser's own
    // name is made unlike any of theirs).
    if (resolve_app(app)) return false;
    auto name = port_browser();
    if (!name) return false;
    return answers_to_name(*name, app);
}

Result<AccessibilityNode> ElectronAwarePlatform::port_browser_tree(const std::string& name) {
    AccessibilityNode root;
    root.role = Role::Application;
    root.name = name;
    auto conn = get_connection(name);
    if (!conn) return fail(Error::platform(fmt::format("cannot reach {} on CDP port {}", name, *cdp_port_)));
    std::optional<std::string> title;
    AccessibilityNode content = TRY(web_content(name, conn, title));
    auto targets = CdpConnection::http_get_json<std::vector<TargetInfo>>(*cdp_port_, "/json");
    if (targets) {
        for (const TargetInfo& target : *targets) {
            if (target.type != "page") continue;
            if (root.children.size() >= kMaxPageWindows) break;
            AccessibilityNode window;
            window.role = Role::Window;
            window.name = shown_name(target.title);
            root.children.push_back(std::move(window));
        }
    }
    // The page read is the connected one: it goes into the window that bears its title,
    // else the first.
    AccessibilityNode* shows = nullptr;
    for (auto& window : root.children)
        if (!shows && title && window.name == shown_name(*title)) shows = &window;
    if (!shows && !root.children.empty()) shows = &root.children.front();
    if (!shows) {
        AccessibilityNode window;
        window.role = Role::Window;
        window.name = shown_name(title.value_or(""));
        root.children.push_back(std::move(window));
        shows = &root.children.back();
    }
    shows->children.push_back(std::move(content));
    return root;
}

Result<std::vector<WindowInfo>> ElectronAwarePlatform::port_browser_windows(const std::string& name) {
    auto targets = TRY(CdpConnection::http_get_json<std::vector<TargetInfo>>(*cdp_port_, "/json"));
    std::vector<WindowInfo> out;
    for (const TargetInfo& target : targets) {
        if (target.type != "page") continue;
        if (out.size() >= kMaxPageWindows) break;
        WindowInfo window;
        window.title = shown_name(target.title);
        window.app = name;
        out.push_back(std::move(window));
    }
    return out;
}

}  // namespace ovrin::web
