// mutter_desktop: the Linux binding's desktop services on a GNOME (mutter) session. Input
// goes through mutter's remote-desktop service (mutter_remote.h). Bare mutter lists no
// windows and tells no window's place to other programs, so the window list is empty,
// places_unknown() says why (pointer input at an element's place must fail with it),
// moving, sizing and screenshots are refused with the reason, and accessibility actions
// (press, set text, focus) are what works.
#pragma once

#include <memory>

#include "core/error.h"
#include "linuxsys/display_desktop.h"

namespace ovrin::wayland {

// Starts a remote-desktop session with mutter. Fails naming what is missing.
[[nodiscard]] Result<std::unique_ptr<linuxsys::DisplayDesktop>> open_mutter_desktop();

}  // namespace ovrin::wayland
