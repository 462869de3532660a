// Click and type on elements: accessibility operations first (no mouse, no focus
// steal), synthesised mouse and keyboard input only when those do not take effect.
#pragma once

#include <cstdint>
#include <string>

#include "core/action.h"
#include "core/error.h"
#include "core/platform.h"
#include "core/selector.h"
#include "app/wait.h"

namespace ovrin {

Result<ActionResult> click(Platform& platform, const SelectorChain& chain, MouseButton button, std::uint32_t count,
                           Duration timeout, WaitClock& clock = real_clock());

// Replaces the element's content with `text`.
Result<ActionResult> type_into(Platform& platform, const SelectorChain& chain, const std::string& text, bool submit,
                               Duration timeout, WaitClock& clock = real_clock());

// Appends `text` to the element's content: reads its current value and types the
// value followed by `text` through the same paths as type_into.
Result<ActionResult> type_append(Platform& platform, const SelectorChain& chain, const std::string& text,
                                 bool submit, Duration timeout, WaitClock& clock = real_clock());

}  // namespace ovrin
