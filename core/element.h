// check_visible: whether a node can be targeted by screen coordinates.
#pragma once

#include "core/error.h"
#include "core/node.h"

namespace ovrin {

// Judges only the node's recorded geometry; logs a warning for a negative position.
Result<void> check_visible(const AccessibilityNode& node);

}  // namespace ovrin
