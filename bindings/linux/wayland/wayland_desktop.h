// wayland_desktop: the Linux binding's desktop services on a wlroots compositor. Input,
// screenshots and (without sway) the window list come from the compositor's protocols
// (wlr_client.h); where $SWAYSOCK names sway's socket, windows come from sway with their
// rectangles and processes, and move, size, focus and close through its commands.
//
// Without sway's socket, windows are listed with no place on the screen: places_unknown()
// says why, and pointer input at an element's place fails with that reason, while
// accessibility actions still work.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "linuxsys/display_desktop.h"

namespace ovrin::wayland {

struct WaylandOptions {
    // The compositor's socket name or path; $WAYLAND_DISPLAY when absent.
    std::optional<std::string> display;
    // sway's socket; $SWAYSOCK when absent.
    std::optional<std::string> sway_socket;
};

// Whether the compositor at `display` (or $WAYLAND_DISPLAY) offers what driving it needs
// (a virtual keyboard and pointer): nothing when it does, else why not.
[[nodiscard]] std::optional<std::string> wayland_unusable(const std::optional<std::string>& display);

// Connects to the compositor (and to sway when its socket is there). Fails naming what to
// start when there is no compositor.
[[nodiscard]] Result<std::unique_ptr<linuxsys::DisplayDesktop>> open_wayland_desktop(WaylandOptions options = {});

}  // namespace ovrin::wayland
