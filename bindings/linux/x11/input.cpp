// X11Desktop's input: mouse, keys and the wheel through XTest, typed text through a
// borrowed key code when no key produces a character.
#include <X11/XKBlib.h>

#include <cmath>

#include "x11desk/keys.h"
#include "x11desk/x11_state.h"

namespace ovrin::x11 {

namespace {

// Each macOS "line" of a wheel event is a fifth of a wheel notch: the backend's scroll of
// amount N sends 8 events of 5 × N lines, which becomes 8 × N notches. Capped so an
// absurd amount cannot keep us clicking for hours.
constexpr std::int64_t kLinesPerNotch = 5;
constexpr std::int64_t kMaxNotchesPerEvent = 50;

// X coordinates are 16-bit.
int to_coordinate(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

void X11Desktop::State::load_keymap() {
    XDisplayKeycodes(dpy, &min_code, &max_code);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    keymap.clear();
    per_code = 0;
    if (!syms) return;
    per_code = per;
    keymap.assign(syms, syms + static_cast<std::size_t>(max_code - min_code + 1) * per);
    XFree(syms);
    if (spare.empty()) {
        for (int k = max_code; k >= min_code; --k) {
            const auto row = keymap.begin() + static_cast<std::ptrdiff_t>(k - min_code) * per;
            if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; }))
                spare.push_back(static_cast<KeyCode>(k));
        }
    }
}

KeySym X11Desktop::State::sym_at(int code, int column) const {
    if (column >= per_code) return NoSymbol;
    return keymap[static_cast<std::size_t>(code - min_code) * per_code + column];
}

std::optional<Key> X11Desktop::State::find_key(KeySym sym) const {
    for (int column = 0; column < 2; ++column)
        for (int k = min_code; k <= max_code; ++k)
            if (sym_at(k, column) == sym) return Key{static_cast<KeyCode>(k), column == 1};
    return std::nullopt;
}

std::optional<Key> X11Desktop::State::borrow_key(KeySym sym) {
    if (spare.empty()) return std::nullopt;
    const KeyCode k = spare[next_spare++ % spare.size()];
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy, k, 2, both, 1);
    XSync(dpy, False);
    remapped.insert(k);
    for (int column = 0; column < per_code; ++column)
        keymap[static_cast<std::size_t>(k - min_code) * per_code + column] = column < 2 ? sym : NoSymbol;
    return Key{k, false};
}

std::optional<Key> X11Desktop::State::key_for(KeySym sym) {
    if (auto k = find_key(sym)) return k;
    return borrow_key(sym);
}

void X11Desktop::State::press(KeyCode k, bool down) const { XTestFakeKeyEvent(dpy, k, down ? True : False, CurrentTime); }

bool X11Desktop::State::type_char(char32_t c) {
    const auto key = key_for(keysym_of_char(c));
    if (!key) return false;
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (key->shift) press(shift, true);
    press(key->code, true);
    press(key->code, false);
    if (key->shift) press(shift, false);
    XSync(dpy, False);
    return true;
}

bool X11Desktop::input_available() const { return s_->xtest; }

bool X11Desktop::post_mouse(const sys::MouseEvent& e) {
    const std::lock_guard lock(s_->mutex);
    if (!s_->xtest) return false;
    s_->aim_at(e.target_pid);
    Display* dpy = s_->dpy;
    // Every event carries its point; X takes the pointer there before any button.
    XTestFakeMotionEvent(dpy, -1, to_coordinate(e.x), to_coordinate(e.y), CurrentTime);
    // macOS numbers buttons from 0 (left, right, middle, then extras); X from 1 with the
    // wheel on 4 to 7, so extra buttons move past it.
    const auto other = [](int b) { return static_cast<unsigned>(b == 2 ? 2 : b >= 3 ? b + 5 : 2); };
    switch (e.type) {
        case sys::kMouseMoved:
        case sys::kLeftDragged: break;
        case sys::kLeftDown: XTestFakeButtonEvent(dpy, 1, True, CurrentTime); break;
        case sys::kLeftUp: XTestFakeButtonEvent(dpy, 1, False, CurrentTime); break;
        case sys::kRightDown: XTestFakeButtonEvent(dpy, 3, True, CurrentTime); break;
        case sys::kRightUp: XTestFakeButtonEvent(dpy, 3, False, CurrentTime); break;
        case sys::kOtherDown: XTestFakeButtonEvent(dpy, other(e.button), True, CurrentTime); break;
        case sys::kOtherUp: XTestFakeButtonEvent(dpy, other(e.button), False, CurrentTime); break;
        default: return false;
    }
    // The click count needs nothing: X applications count clicks by their timing, which
    // the backend's pauses give.
    XSync(dpy, False);
    return true;
}

bool X11Desktop::post_key(const sys::KeyEvent& e) {
    const std::lock_guard lock(s_->mutex);
    if (!s_->xtest) return false;
    s_->aim_at(e.target_pid);
    s_->load_keymap();
    if (e.text) {
        // The whole character goes with the down event; its up event has nothing left to do.
        if (!e.down) return true;
        for (char32_t c : code_points(*e.text))
            if (!s_->type_char(c)) return false;
        return true;
    }
    const auto sym = keysym_of_code(e.code);
    if (!sym) return false;
    const auto key = s_->key_for(*sym);
    if (!key) return false;
    Display* dpy = s_->dpy;
    if (e.down) {
        std::vector<KeyCode> mods;
        for (Keysym m : modifier_keysyms(e.flags))
            if (const KeyCode k = XKeysymToKeycode(dpy, m)) mods.push_back(k);
        const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
        if (key->shift && std::find(mods.begin(), mods.end(), shift) == mods.end()) mods.push_back(shift);
        for (KeyCode k : mods)
            if (std::find(s_->held.begin(), s_->held.end(), k) == s_->held.end()) {
                s_->press(k, true);
                s_->held.push_back(k);
            }
        s_->press(key->code, true);
    } else {
        s_->press(key->code, false);
        for (auto k = s_->held.rbegin(); k != s_->held.rend(); ++k) s_->press(*k, false);
        s_->held.clear();
    }
    XSync(dpy, False);
    return true;
}

bool X11Desktop::post_scroll(const sys::ScrollEvent& e) {
    const std::lock_guard lock(s_->mutex);
    if (!s_->xtest) return false;
    s_->aim_at(e.target_pid);
    Display* dpy = s_->dpy;
    const auto notches = [](std::int32_t lines) {
        const std::int64_t n = std::abs(static_cast<std::int64_t>(lines));
        return std::min((n + kLinesPerNotch - 1) / kLinesPerNotch, kMaxNotchesPerEvent);
    };
    // Wheel 1 is vertical (positive up: button 4), wheel 2 horizontal (positive left: 6).
    const auto turn = [&](std::int32_t lines, unsigned positive, unsigned negative) {
        const unsigned button = lines > 0 ? positive : negative;
        for (std::int64_t i = 0; i < notches(lines); ++i) {
            XTestFakeButtonEvent(dpy, button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        }
    };
    turn(e.wheel1, 4, 5);
    turn(e.wheel2, 6, 7);
    XSync(dpy, False);
    return true;
}

}  // namespace ovrin::x11
