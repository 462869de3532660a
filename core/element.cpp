#include "core/element.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"

namespace ovrin {

Result<void> check_visible(const AccessibilityNode& node) {
    const std::string label = quote(node.name ? *node.name : "(unnamed)");
    if (!node.position || !node.size)
        return fail(Error::platform(
            fmt::format("element {} has no position/size — cannot target by coordinates", label)));
    const Size& size = *node.size;
    if (size.width <= 0 || size.height <= 0)
        return fail(Error::platform(
            fmt::format("element {} has zero size ({:.0f}x{:.0f})", label, size.width, size.height)));
    const Point& pos = *node.position;
    if (pos.x < 0 || pos.y < 0)
        spdlog::warn("element {} may be offscreen (position: {:.0f}, {:.0f})", label, pos.x, pos.y);
    return {};
}

}  // namespace ovrin
