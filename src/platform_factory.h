// create_platform: the process's one Platform object, built from the web-content options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/platform.h"

namespace ovrin {

std::unique_ptr<Platform> create_platform(bool cdp, std::optional<std::uint16_t> cdp_port, bool no_cdp);

}  // namespace ovrin
