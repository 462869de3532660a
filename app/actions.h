// Click and type on elements: accessibility operations first (no mouse, no focus
// steal), synthesised mouse and keyboard input only when those do not take effect.
#pragma once

#include <cstdint>
#include <optional>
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

// Operations shared by the command handlers and the workflow steps, so both do the same
// thing the same way; their pauses go through the clock, so tests never wait.

// Keyboard replacement of whatever the focused field holds: select all (cmd+a), 50 ms,
// with `erase` a backspace and 100 ms, then the text (and Return with `submit`).
Result<ActionResult> clear_and_type(Platform& platform, const std::string& text, bool submit, bool erase,
                                    WaitClock& clock = real_clock());

// Scrolls the application (or whatever is under the pointer), after moving the pointer
// to the centre of `at` when given. Fails before anything moves when `at` has no frame.
Result<ActionResult> scroll_at(Platform& platform, ScrollDirection direction, std::uint32_t amount,
                               const std::optional<std::string>& app, const std::optional<SelectorChain>& at,
                               Duration timeout, WaitClock& clock = real_clock());

// Types `text` into the element unless its value already is exactly that: nothing (no
// action) when it matches, else type_into's result.
Result<std::optional<ActionResult>> ensure_text(Platform& platform, const SelectorChain& chain,
                                                const std::string& text, Duration timeout,
                                                WaitClock& clock = real_clock());

// Launches the application; with `wait`, polls every `interval` until any element of it
// answers (a window is up).
Result<void> open_and_wait(Platform& platform, const std::string& app, bool wait, Duration timeout,
                           Duration interval, WaitClock& clock = real_clock());

}  // namespace ovrin
