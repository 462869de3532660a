#include "core/element.h"

#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"

namespace ovrin {

namespace {

// Geometry in these messages is rounded to whole points; NaN and infinities keep the
// spelling every other number in messages uses.
std::string whole(double v) { return std::isfinite(v) ? fmt::format("{:.0f}", v) : format_number(v); }

}  // namespace

Result<void> check_visible(const AccessibilityNode& node) {
    const std::string label = quote(node.name ? *node.name : "(unnamed)");
    if (!node.position || !node.size)
        return fail(Error::platform(
            fmt::format("element {} has no position/size — cannot target by coordinates", label)));
    const Size& size = *node.size;
    if (size.width <= 0 || size.height <= 0)
        return fail(Error::platform(
            fmt::format("element {} has zero size ({}x{})", label, whole(size.width), whole(size.height))));
    const Point& pos = *node.position;
    if (pos.x < 0 || pos.y < 0)
        spdlog::warn("element {} may be offscreen (position: {}, {})", label, whole(pos.x), whole(pos.y));
    return {};
}

}  // namespace ovrin
