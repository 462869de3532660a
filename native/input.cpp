#include "native/input.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "native/apps.h"

namespace ovrin::input {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoSource = "failed to create CGEventSource";

Result<void> require_source(sys::System& s) {
    if (!s.event_source_available()) return fail(Error::platform(std::string(kNoSource)));
    return {};
}

std::optional<std::int64_t> widen(std::optional<std::int32_t> pid) {
    if (!pid) return std::nullopt;
    return *pid;
}

Result<void> post_mouse(sys::System& s, int type, double x, double y, int button,
                        std::optional<std::int64_t> click_state, std::optional<std::int32_t> pid,
                        std::string_view failure) {
    sys::MouseEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    e.click_state = click_state;
    e.target_pid = widen(pid);
    if (!s.post_mouse(e)) return fail(Error::platform(std::string(failure)));
    return {};
}

struct ButtonTypes {
    int down;
    int up;
};

ButtonTypes types_of(MouseButton b) {
    switch (b) {
        case MouseButton::Right: return {sys::kRightDown, sys::kRightUp};
        case MouseButton::Middle: return {sys::kOtherDown, sys::kOtherUp};
        case MouseButton::Left: break;
    }
    return {sys::kLeftDown, sys::kLeftUp};
}

}  // namespace

std::u16string utf16_of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    const char32_t v = c - 0x10000;
    return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

std::uint64_t modifier_flags(std::uint8_t modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & kModifierCommand) flags |= kFlagCommand;
    if (modifiers & kModifierOption) flags |= kFlagOption;
    if (modifiers & kModifierControl) flags |= kFlagControl;
    if (modifiers & kModifierShift) flags |= kFlagShift;
    return flags;
}

std::optional<std::uint16_t> key_code(std::string_view k) {
    static constexpr std::pair<std::string_view, std::uint16_t> kKeys[] = {
        // Single characters, by their place on the US keyboard.
        {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7},
        {"c", 8}, {"v", 9}, {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
        {"t", 17}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"=", 24},
        {"9", 25}, {"7", 26}, {"-", 27}, {"8", 28}, {"0", 29}, {"]", 30}, {"o", 31}, {"u", 32},
        {"[", 33}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"'", 39}, {"k", 40}, {";", 41},
        {"\\", 42}, {",", 43}, {"/", 44}, {"n", 45}, {"m", 46}, {".", 47}, {"`", 50},
        // Named keys.
        {"return", 36}, {"enter", 36}, {"tab", 48}, {"space", 49}, {"delete", 51},
        {"backspace", 51}, {"escape", 53}, {"esc", 53}, {"minus", 27}, {"equal", 24},
        {"quote", 39}, {"comma", 43}, {"slash", 44}, {"period", 47}, {"grave", 50},
        {"semicolon", 41}, {"backslash", 42}, {"leftbracket", 33}, {"rightbracket", 30},
        {"home", 115}, {"end", 119}, {"pageup", 116}, {"pagedown", 121}, {"forwarddelete", 117},
        {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
        {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98},
        {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
    };
    const auto it = std::ranges::find(kKeys, k, &std::pair<std::string_view, std::uint16_t>::first);
    if (it == std::ranges::end(kKeys)) return std::nullopt;
    return it->second;
}

Result<KeyCombo> key_combo(std::string_view expr) {
    // Blanks count: "cmd + c" names the modifier "cmd ", which is reported rather than
    // silently guessed at.
    const KeyExpression parsed = TRY(parse_key_expression(expr, KeySpacing::exact));
    const auto code = key_code(parsed.key);
    if (!code) return fail(unknown_key(parsed.key));
    return KeyCombo{*code, modifier_flags(parsed.modifiers)};
}

Result<void> click_at(sys::System& s, MouseButton button, std::uint32_t count,
                        std::optional<std::int32_t> target_pid, double x, double y) {
    TRY(require_source(s));
    TRY(post_mouse(s, sys::kMouseMoved, x, y, 0, std::nullopt, target_pid, "failed to create mouse move event"));
    const auto [down, up] = types_of(button);
    const int number = static_cast<int>(button);
    for (std::uint32_t i = 1; i <= count; ++i) {
        // The first pair follows the move at once; later ones are spaced so the
        // application counts them as one multi-click.
        if (i > 1) s.sleep(50ms);
        TRY(post_mouse(s, down, x, y, number, i, target_pid, "failed to create mouse down event"));
        TRY(post_mouse(s, up, x, y, number, i, target_pid, "failed to create mouse up event"));
        if (i == UINT32_MAX) break;
    }
    return {};
}

Result<void> press_key_expression(sys::System& s, std::string_view expr, std::optional<std::int32_t> target_pid) {
    TRY(require_source(s));
    const KeyCombo combo = TRY(key_combo(expr));
    sys::KeyEvent e;
    e.code = combo.code;
    e.flags = combo.flags;
    e.target_pid = widen(target_pid);
    e.down = true;
    if (!s.post_key(e)) return fail(Error::platform("failed to create key down event"));
    e.down = false;
    if (!s.post_key(e)) return fail(Error::platform("failed to create key up event"));
    return {};
}

Result<void> move_pointer_to(sys::System& s, std::optional<std::int32_t> target_pid, double x, double y) {
    TRY(require_source(s));
    return post_mouse(s, sys::kMouseMoved, x, y, 0, std::nullopt, target_pid, "failed to create mouse move event");
}

Result<void> scroll_with_pid(sys::System& s, ScrollDirection direction, std::uint32_t amount,
                             std::optional<std::int32_t> target_pid) {
    TRY(require_source(s));
    // Five lines per tick. Widened so an absurd amount saturates instead of wrapping
    // round to the opposite direction.
    const auto d = static_cast<std::int32_t>(
        std::min<std::int64_t>((static_cast<std::int64_t>(amount) * 40) >> 3, INT32_MAX));
    sys::ScrollEvent e;
    switch (direction) {
        case ScrollDirection::Up: e.wheel1 = d; break;
        case ScrollDirection::Down: e.wheel1 = -d; break;
        case ScrollDirection::Left: e.wheel2 = d; break;
        case ScrollDirection::Right: e.wheel2 = -d; break;
    }
    e.target_pid = widen(target_pid);
    constexpr int kEvents = 8;
    for (int i = 1; i <= kEvents; ++i) {
        // Marked continuous, with the last event ending the gesture, so applications
        // treat the burst as one smooth trackpad-like scroll.
        e.fields = {{kFieldScrollIsContinuous, 1}, {kFieldScrollPhase, i < kEvents ? 2 : 4}};
        if (!s.post_scroll(e)) return fail(Error::platform("failed to create scroll event"));
        s.sleep(16ms);
    }
    return {};
}

Result<void> drag(sys::System& s, std::optional<std::int32_t> target_pid, double from_x, double from_y,
                  double to_x, double to_y) {
    TRY(require_source(s));
    TRY(post_mouse(s, sys::kMouseMoved, from_x, from_y, 0, std::nullopt, target_pid, "failed to create move event"));
    s.sleep(50ms);
    TRY(post_mouse(s, sys::kLeftDown, from_x, from_y, 0, std::nullopt, target_pid, "failed to create mouse down event"));
    s.sleep(100ms);
    constexpr int kSteps = 20;
    for (int m = 1; m <= kSteps; ++m) {
        const double t = static_cast<double>(m) / kSteps;
        const double e = t * t * (3 - 2 * t);
        double x = from_x + (to_x - from_x) * e;
        double y = from_y + (to_y - from_y) * e;
        // from + (to − from) need not round back to `to`; the last step must land on it.
        if (m == kSteps) {
            x = to_x;
            y = to_y;
        }
        TRY(post_mouse(s, sys::kLeftDragged, x, y, 0, std::nullopt, target_pid, "failed to create drag event"));
        s.sleep(8ms);
    }
    s.sleep(50ms);
    return post_mouse(s, sys::kLeftUp, to_x, to_y, 0, std::nullopt, target_pid, "failed to create mouse up event");
}

Result<void> type_text(sys::System& s, std::string_view text) {
    TRY(require_source(s));
    for (char32_t c : decode_utf8(text)) {
        sys::KeyEvent e;
        e.code = 0;
        e.text = utf16_of(c);
        e.down = true;
        if (!s.post_key(e))
            return fail(Error::platform(fmt::format("failed to create key down event for '{}'", encode_utf8(c))));
        e.down = false;
        if (!s.post_key(e))
            return fail(Error::platform(fmt::format("failed to create key up event for '{}'", encode_utf8(c))));
        s.sleep(15ms);
    }
    return {};
}

Result<void> stealth_activate(sys::System& s, apps::PidCache& cache, std::string_view app, std::string_view expr) {
    std::optional<std::string> previous;
    if (const auto front = s.frontmost()) {
        const std::string_view name = trim(*front);
        if (!name.empty()) previous = std::string(name);
    }
    const auto activation = s.activate(app);
    s.sleep(100ms);
    // The application must be running now and in front: otherwise the key would go to
    // whatever is in front, and the command would report a key it never delivered.
    auto pressed = [&]() -> Result<void> {
        TRY(apps::running_after_activation(s, cache, app, activation.has_value()));
        if (!activation)
            return fail(Error::platform(fmt::format("failed to activate {}: {}", app, activation.error().reason)));
        return press_key_expression(s, expr, std::nullopt);
    }();
    // Give the front back even when the key press failed. The command reports the key
    // press; a front that could not be given back is worth a trace, not a failure.
    if (previous) {
        if (const auto back = s.activate(*previous); !back)
            spdlog::debug("stealth activation: could not give the front back to {}: {}", *previous,
                          back.error().reason);
    }
    return pressed;
}

}  // namespace ovrin::input
