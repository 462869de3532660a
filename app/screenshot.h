// Screenshots for agents that look: captured through the platform, then cropped to an
// element, scaled down to a width a model reads, and marked with the references of the
// application's actionable elements (saved as a snapshot's are, so the model can answer
// with one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/action.h"
#include "core/error.h"
#include "core/platform.h"
#include "core/selector.h"
#include "app/wait.h"

namespace ovrin {

struct ScreenshotOptions {
    std::optional<std::string> app;       // capture this application's window
    std::optional<SelectorChain> element;  // crop to this element (its app's window is captured)
    std::uint32_t max_width = 1280;       // scaled down to at most this wide
    std::uint32_t max_height = 4096;      // and this high
    bool mark = false;
};

struct Screenshot {
    ActionResult captured;  // the platform's own report of the capture
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t marked = 0;  // references drawn
};

// Captures into `path`, a file that exists and is the caller's, then rewrites it when the
// image is cropped, scaled or marked. Errors: the element is not found, has no frame or
// lies off the screen; cropping or marking without an application to capture; the
// capture or the file failing.
Result<Screenshot> take_screenshot(Platform& platform, const std::string& path, const ScreenshotOptions& options,
                                   Duration timeout);

}  // namespace ovrin
