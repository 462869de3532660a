// input: synthesised pointer, wheel and keyboard input — fixed event sequences with
// their pauses, the key-expression language ("cmd+shift+p") and stealth activation,
// which fronts an application for one key press and gives the front back afterwards.
// Every function blocks its thread for the whole sequence; events already posted stay
// posted when a later one fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/action.h"
#include "core/error.h"
#include "core/keys.h"
#include "native/apps.h"
#include "native/system.h"

namespace ovrin::input {

// Modifier flags as the event system knows them.
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagShift = 0x20000;

// Integer event fields written besides the event's own members.
inline constexpr int kFieldTargetPid = 89;
inline constexpr int kFieldScrollIsContinuous = 99;
inline constexpr int kFieldScrollPhase = 123;

// The event flags of a key expression's modifiers (KeyModifier bits).
std::uint64_t modifier_flags(std::uint8_t modifiers);
// A lower-cased key name or single character ("return", "f5", "p", ";") to its virtual
// key code.
std::optional<std::uint16_t> key_code(std::string_view lowered);

struct KeyCombo {
    std::uint16_t code = 0;
    std::uint64_t flags = 0;
    friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// A key expression (core/keys.h, blanks counting) as the key code and flags to post;
// fails as parse_key_expression does, and with "unknown key: '{}'" for a name the key
// table lacks (F13, caps lock, keypad keys have none).
Result<KeyCombo> key_combo(std::string_view expr);

// Pointer move, then `count` down/up pairs of `button` numbered 1..count in the click
// state, 50 ms apart. Count 0 only moves the pointer.
Result<void> click_at(sys::System& s, MouseButton button, std::uint32_t count,
                        std::optional<std::int32_t> target_pid, double x, double y);

// One key-down and one key-up carrying the expression's modifier flags.
Result<void> press_key_expression(sys::System& s, std::string_view expr,
                            std::optional<std::int32_t> target_pid = std::nullopt);

// One pointer-move event.
Result<void> move_pointer_to(sys::System& s, std::optional<std::int32_t> target_pid, double x, double y);

// Eight line-based wheel events of 5 × amount lines each, 16 ms apart.
Result<void> scroll_with_pid(sys::System& s, ScrollDirection direction, std::uint32_t amount,
                             std::optional<std::int32_t> target_pid);

// Left-button drag from one point to another in 20 smooth-stepped moves.
Result<void> drag(sys::System& s, std::optional<std::int32_t> target_pid, double from_x, double from_y,
                  double to_x, double to_y);

// Each character of the UTF-8 text as a key-down/up pair carrying its UTF-16 form,
// 15 ms apart, to whatever has keyboard focus.
Result<void> type_text(sys::System& s, std::string_view text);

// One code unit, or the surrogate pair of a character above U+FFFF.
std::u16string utf16_of(char32_t c);

// Fronts `app` (which may launch it), presses `expr`, then fronts the previously
// frontmost application again. When no application of that name runs after the
// activation, nothing is pressed and the result is ApplicationNotFound; otherwise the
// key press's own result.
Result<void> stealth_activate(sys::System& s, apps::PidCache& cache, std::string_view app, std::string_view expr);

}  // namespace ovrin::input
