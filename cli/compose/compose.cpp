#include "compose/compose.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "fake/fake_system.h"
#include "native/platform.h"
#include "native/system.h"
#include "web/electron_aware_platform.h"

#if defined(OVRIN_LINUX_BINDING)
#include "linuxsys/linux_system.h"
#include "linuxsys/wayland/wayland_desktop.h"
#elif defined(OVRIN_DARWIN_BINDING)
#include "darwin/darwin_system.h"
#endif

namespace ovrin {
namespace {

// Stands in when there is no desktop to drive: every operation says why, and how to run
// against a simulated desktop instead.
class UnavailablePlatform final : public Platform {
public:
    explicit UnavailablePlatform(std::string why) : why_(std::move(why)) {}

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
    std::unexpected<Error> no(const char* operation) const {
        return fail(Error::unsupported(std::string(operation) + " needs a desktop: " + why_ +
                                       "; to use a simulated desktop, set OVRIN_FAKE_DESKTOP to a desktop file "
                                       "(e.g. examples/desktop.json)"));
    }

    std::string why_;
};

#if defined(OVRIN_LINUX_BINDING)
// Which display server's desktop the Linux binding drives: OVRIN_DISPLAY_BACKEND when it
// says (x11 or wayland); else Wayland in a Wayland session (WAYLAND_DISPLAY, or
// XDG_SESSION_TYPE=wayland) whose compositor offers a virtual keyboard and pointer; else
// X11, as every X11 session (and Xwayland, with DISPLAY set) always was.
Result<linuxsys::LinuxOptions::Display> display_server() {
    using Display = linuxsys::LinuxOptions::Display;
    const auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string_view(v ? v : "");
    };
    const std::string_view forced = env("OVRIN_DISPLAY_BACKEND");
    if (forced == "x11") return Display::x11;
    if (forced == "wayland") return Display::wayland;
    if (!forced.empty())
        return fail(Error::unsupported("OVRIN_DISPLAY_BACKEND must be x11 or wayland, not \"" + std::string(forced) + "\""));
    const bool wayland_session = !env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland";
    if (!wayland_session) return Display::x11;
    // A compositor without the protocols cannot be driven; its X11 programs still can
    // through Xwayland.
    if (!wayland::wayland_unusable(std::nullopt)) return Display::wayland;
    return env("DISPLAY").empty() ? Display::wayland : Display::x11;
}
#endif

// The host's own desktop, or why there is none to drive.
Result<std::shared_ptr<sys::System>> host_system(const PlatformOptions& options) {
    // Each accessibility request and tool run is bounded by the command's own timeout, so
    // an application that stops answering cannot hang the command past it.
    [[maybe_unused]] const auto call_timeout =
        std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout),
                   std::chrono::milliseconds(100), std::chrono::milliseconds(60000));
#if defined(OVRIN_LINUX_BINDING)
    linuxsys::LinuxOptions linux_options;
    linux_options.call_timeout = call_timeout;
    linux_options.display_kind = TRY(display_server());
    auto system = std::make_shared<linuxsys::LinuxSystem>(linux_options);
    if (auto reason = system->unavailable_reason()) return fail(Error::unsupported(*reason));
    return system;
#elif defined(OVRIN_DARWIN_BINDING)
    sys::DarwinOptions darwin_options;
    darwin_options.call_timeout = call_timeout;
    return std::make_shared<sys::DarwinSystem>(darwin_options);
#else
    (void)options;
    return fail(Error::unsupported("this ovrin has no binding for this system's desktop"));
#endif
}

// The binding for this process: the simulated desktop when OVRIN_FAKE_DESKTOP names a
// desktop file, else the host's own. The error's text says why there is none.
Result<std::shared_ptr<sys::System>> make_system(const PlatformOptions& options) {
    const char* desktop = std::getenv("OVRIN_FAKE_DESKTOP");
    if (desktop && *desktop) {
        // A desktop file that is missing or is not a desktop is said so (status 1, the
        // path and the reason), never taken as an empty desktop where every click
        // "succeeds".
        auto fake = std::make_shared<sys::FakeSystem>(desktop);
        if (auto problem = fake->load_error()) return fail(Error::unsupported(*problem));
        return fake;
    }
    return host_system(options);
}

}  // namespace

Desktop create_platform(const PlatformOptions& options) {
    Desktop d;
    auto system = make_system(options);
    if (!system) {
        auto none = std::make_unique<UnavailablePlatform>(system.error().text);
        // A browser reached by its debugging port needs no desktop: without one it is
        // the only application there is.
        if (options.cdp_port && !options.no_cdp) {
            d.platform = std::make_unique<web::ElectronAwarePlatform>(
                std::move(none), nullptr, options.cdp, options.cdp_port, options.no_cdp,
                std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout));
            return d;
        }
        d.platform = std::move(none);
        return d;
    }
    d.tools = *system;
    // Web content of Chromium-based applications is served from their pages; the
    // desktop's own services answer detection's process listings and quit requests.
    d.platform = std::make_unique<web::ElectronAwarePlatform>(std::make_unique<MacOSPlatform>(*system), *system,
                                                              options.cdp, options.cdp_port, options.no_cdp,
                                                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  options.timeout));
    return d;
}

}  // namespace ovrin
