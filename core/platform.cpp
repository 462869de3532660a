#include "core/platform.h"

namespace ovrin {

Result<AccessibilityNode> Platform::find_one(const Selector& s) {
    auto found = TRY(find(s));
    if (found.empty()) return fail(Error::element_not_found(debug_string(s)));
    if (found.size() > 1) return fail(Error::ambiguous(found.size()));
    return std::move(found.front());
}

}  // namespace ovrin
