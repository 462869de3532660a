#include "compose/compose.h"

#include <cstdlib>
#include <string>

#include "fake/fake_system.h"
#include "native/platform.h"
#include "native/system.h"
#include "web/electron_aware_platform.h"

namespace ovrin {
namespace {

// Stands in when this host has no desktop binding: every operation says so, and how to
// run against a simulated desktop instead.
class UnavailablePlatform final : public Platform {
public:
    Result<AccessibilityNode> tree(const OptApp&, std::optional<std::uint32_t>) override { return no("tree"); }
    Result<std::vector<AccessibilityNode>> find(const Selector&) override { return no("find"); }
    Result<ActionResult> perform(const Action&) override { return no("perform"); }
    Result<AccessibilityNode> focused() override { return no("focused"); }
    Result<std::vector<AppInfo>> applications() override { return no("applications"); }
    Result<std::vector<WindowInfo>> windows(const OptApp&) override { return no("windows"); }
    Result<std::string> text(const OptApp&) override { return no("text"); }
    Result<bool> check_permissions() override { return no("check_permissions"); }
    Result<void> activate(const std::string&) override { return no("activate"); }
    Result<bool> press(const Selector&) override { return no("press"); }
    Result<bool> set_value(const Selector&, const std::string&) override { return no("set_value"); }
    Result<bool> scroll_to_visible(const Selector&) override { return no("scroll_to_visible"); }
    Result<void> open_application(const std::string&) override { return no("open_application"); }
    Result<bool> move_window(const std::string&, double, double) override { return no("move_window"); }
    Result<bool> resize_window(const std::string&, double, double) override { return no("resize_window"); }
    std::string_view platform_name() const override { return "unavailable"; }

private:
    static std::unexpected<Error> no(const char* operation) {
        return fail(Error::unsupported(
            std::string(operation) +
            " needs a desktop, and this ovrin has no binding for this system's desktop yet; to use a simulated "
            "desktop, set OVRIN_FAKE_DESKTOP to a desktop file (e.g. examples/desktop.json)"));
    }
};

// The binding for this process: the simulated desktop when OVRIN_FAKE_DESKTOP names a
// desktop file, else the host's own (none yet on this host).
std::shared_ptr<sys::System> make_system(const PlatformOptions&) {
    const char* desktop = std::getenv("OVRIN_FAKE_DESKTOP");
    if (desktop && *desktop) return std::make_shared<sys::FakeSystem>(desktop);
    return nullptr;
}

}  // namespace

Desktop create_platform(const PlatformOptions& options) {
    Desktop d;
    if (auto system = make_system(options)) {
        d.tools = system;
        // Web content of Chromium-based applications is served from their pages; the
        // desktop's own runner answers detection's process listings.
        d.platform = std::make_unique<web::ElectronAwarePlatform>(std::make_unique<MacOSPlatform>(system), system,
                                                                  options.cdp, options.cdp_port, options.no_cdp);
    } else {
        d.platform = std::make_unique<UnavailablePlatform>();
    }
    return d;
}

}  // namespace ovrin
