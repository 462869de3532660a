// event_input: the binding's input events (sys::MouseEvent, KeyEvent, ScrollEvent) turned
// into a compositor session's calls, for any session offering WlrSession's input
// operations (pointer_move, pointer_button, scroll, press_key, type_text): the wlroots
// protocols and mutter's remote desktop alike, so both read events one way.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "native/system.h"
#include "wlrdesk/wlr_client.h"
#include "x11desk/keys.h"

namespace ovrin::wayland {

// As on X11: a wheel notch is five of the backend's lines, and one event turns the wheel
// at most fifty notches.
inline constexpr std::int64_t kLinesPerNotch = 5;
inline constexpr std::int64_t kMaxNotchesPerEvent = 50;

// Moves the pointer to the event's point, then presses or releases its button.
template <class Session>
[[nodiscard]] bool post_mouse_to(Session& session, const sys::MouseEvent& e) {
    if (!std::isfinite(e.x) || !std::isfinite(e.y)) return false;
    if (!session.pointer_move(e.x, e.y)) return false;
    const auto button = [&](Button b, bool down) { return bool(session.pointer_button(b, down)); };
    switch (e.type) {
        case sys::kMouseMoved:
        case sys::kLeftDragged: return true;
        case sys::kLeftDown: return button(Button::Left, true);
        case sys::kLeftUp: return button(Button::Left, false);
        case sys::kRightDown: return button(Button::Right, true);
        case sys::kRightUp: return button(Button::Right, false);
        // Buttons beyond these have no use here: the middle one stands for every other.
        case sys::kOtherDown: return button(Button::Middle, true);
        case sys::kOtherUp: return button(Button::Middle, false);
        default: return false;
    }
}

// A key is pressed and let go whole on its down event (the session releases what it
// held); the up event has nothing left to do. Text is typed as it is.
template <class Session>
[[nodiscard]] bool post_key_to(Session& session, const sys::KeyEvent& e) {
    if (!e.down) return true;
    if (e.text) {
        std::string utf8;
        for (char32_t c : x11::code_points(*e.text)) utf8 += encode_utf8(c);
        return bool(session.type_text(utf8));
    }
    const auto sym = x11::keysym_of_code(e.code);
    if (!sym) return false;
    const std::vector<x11::Keysym> mods = x11::modifier_keysyms(e.flags);
    return bool(session.press_key(*sym, mods));
}

// Wheel 1 is vertical (positive up), wheel 2 horizontal (positive left); the sessions'
// steps are positive down and right.
template <class Session>
[[nodiscard]] bool post_scroll_to(Session& session, const sys::ScrollEvent& e) {
    const auto notches = [](std::int32_t lines) {
        const std::int64_t n =
            std::min((std::abs(std::int64_t{lines}) + kLinesPerNotch - 1) / kLinesPerNotch, kMaxNotchesPerEvent);
        return static_cast<std::int32_t>(lines > 0 ? -n : n);
    };
    return bool(session.scroll(notches(e.wheel1), notches(e.wheel2)));
}

}  // namespace ovrin::wayland
