// The composition: builds the process's one Platform object from the bindings this host
// has and the web-content options. The only place that names concrete bindings or reads
// OVRIN_FAKE_DESKTOP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/platform.h"
#include "native/services.h"

namespace ovrin {

struct PlatformOptions {
    bool cdp = false;
    std::optional<std::uint16_t> cdp_port;
    bool no_cdp = false;
    std::chrono::duration<double> timeout{10};  // the global --timeout, for bindings' own calls
};

struct Desktop {
    // The desktop's services (observe's clipboard): the binding itself, or none.
    std::shared_ptr<sys::DesktopServices> tools;
    std::unique_ptr<Platform> platform;
};

Desktop create_platform(const PlatformOptions& options);

}  // namespace ovrin
