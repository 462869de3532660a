// wlr_client: one connection to a wlroots compositor (sway and its kin) for input,
// screenshots and the window list, through the compositor's own protocols: the virtual
// keyboard and virtual pointer for input, screencopy for pixels, foreign-toplevel for the
// windows. No accessibility here and no window positions (those protocols give none).
//
// Everything the compositor sends is untrusted: strings and counts are bounded, a
// screenshot buffer is one this side sized and agreed to, and a compositor that goes away
// or breaks the protocol turns every later call into an error, never a crash or a hang.
//
// A connection the compositor dropped is made again on the next call: a compositor drops
// a client that falls behind reading its events, which an idle session does while
// windows change titles. Reads (outputs, screenshots, the window list) that find the
// connection lost try once more on a new one; input reports the loss (keys already sent
// must not be sent twice) and the next call connects again. Window ids from before then
// are gone (ElementNotFound), never reused. A protocol error (the compositor refusing a
// request) is reported, not retried.
//
// Not thread-safe: one session belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "posix/png.h"
#include "x11desk/keys.h"

namespace ovrin::wayland {

// Keysyms are the X11 ones on Wayland too (xkb uses the same numbers), so the key tables
// of the X11 side (x11desk/keys.h: key names, typed characters, modifiers) serve here.
using Keysym = x11::Keysym;

// Which of the globals this side uses the compositor offers, with the version bound.
// Zero means absent. check-permissions reports from this.
struct Globals {
    std::uint32_t seat = 0;
    std::uint32_t output = 0;             // number of wl_output globals (not a version)
    std::uint32_t xdg_output = 0;
    std::uint32_t shm = 0;
    std::uint32_t virtual_keyboard = 0;   // zwp_virtual_keyboard_manager_v1
    std::uint32_t virtual_pointer = 0;    // zwlr_virtual_pointer_manager_v1
    std::uint32_t screencopy = 0;         // zwlr_screencopy_manager_v1
    std::uint32_t foreign_toplevel = 0;   // zwlr_foreign_toplevel_manager_v1

    bool keyboard() const { return seat && virtual_keyboard; }
    bool pointer() const { return virtual_pointer && output; }
    bool screenshots() const { return screencopy && shm && output; }
    bool windows() const { return foreign_toplevel != 0; }
};

// One output in the compositor's logical layout (the space pointer positions and sway's
// window rectangles use). Logical size comes from xdg-output when offered, else the
// current mode divided by the scale.
struct Output {
    std::string name;            // "HEADLESS-1", bounded; may be empty on old compositors
    std::int32_t x = 0;          // logical position
    std::int32_t y = 0;
    std::int32_t width = 0;      // logical size
    std::int32_t height = 0;
    std::int32_t pixel_width = 0;   // current mode
    std::int32_t pixel_height = 0;
    std::int32_t scale = 1;
};

// A rectangle in logical layout coordinates.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Pointer buttons, as Linux input codes (BTN_LEFT...), which is what the protocol sends.
enum class Button : std::uint32_t { Left = 0x110, Right = 0x111, Middle = 0x112 };

// One top-level window as foreign-toplevel tells it. `id` is this session's handle for
// activate/close; it stays the same while the window lives and is never reused.
struct Toplevel {
    std::uint64_t id = 0;
    std::string title;    // bounded, valid UTF-8
    std::string app_id;   // bounded, valid UTF-8
    bool activated = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
};

// How type_text paces keys. Events reach a client in order and one keymap for the
// session keeps every key's meaning, so GTK 4 took 200 characters whole even unpaced;
// the pause is a margin for a busy client, whose events wait in the compositor's
// bounded per-client buffer (a client that falls too far behind can be disconnected).
// The defaults type about 170 keys a second on the headless compositor.
struct TypePacing {
    std::chrono::microseconds after_press{2000};
    std::chrono::microseconds after_release{2000};
};

class WlrSession {
public:
    // Connects to `display` (a socket name under $XDG_RUNTIME_DIR or an absolute socket
    // path); empty means $WAYLAND_DISPLAY. Binds every global above that is present and
    // learns the outputs. Fails only when there is no connection at all: a compositor
    // without some protocol still gives a session, and globals() says what is missing.
    [[nodiscard]] static Result<std::unique_ptr<WlrSession>> connect(std::string_view display = {});

    ~WlrSession();
    WlrSession(const WlrSession&) = delete;
    WlrSession& operator=(const WlrSession&) = delete;

    [[nodiscard]] const Globals& globals() const;

    // The outputs, as last announced (refreshed on each call by a round trip).
    [[nodiscard]] Result<std::vector<Output>> outputs();
    // The union of the outputs' logical rectangles.
    [[nodiscard]] Result<Rect> layout();

    // --- Pointer (one virtual pointer, created on first use) -------------------------
    // Moves the pointer to (x, y) in logical layout coordinates; a point on no output is
    // an error (the compositor would put the pointer on the nearest edge instead).
    [[nodiscard]] Result<void> pointer_move(double x, double y);
    // Presses or releases a button where the pointer is.
    [[nodiscard]] Result<void> pointer_button(Button button, bool down);
    // Scrolls by whole wheel steps where the pointer is: positive vertical is down,
    // positive horizontal is right.
    [[nodiscard]] Result<void> scroll(std::int32_t vertical_steps, std::int32_t horizontal_steps);

    // --- Keyboard (one virtual keyboard and one keymap for the session) --------------
    // The keymap is made once with every printable ASCII character, the named keys of
    // the key table and the modifiers; a character outside it grows the keymap before
    // the text that needs it is typed (once per text, never per key), because every
    // keymap change is a chance for a toolkit to lose keys.
    //
    // Presses `key` while holding `modifiers` (Control_L, Shift_L, Alt_L, Super_L and
    // their right-hand twins; x11::modifier_keysyms gives them from event flags), then
    // releases everything in reverse order.
    [[nodiscard]] Result<void> press_key(Keysym key, std::span<const Keysym> modifiers = {});
    // Holds a key down or lets it go (for drags with a modifier, or a key held by hand).
    // A modifier key held this way applies to the keys pressed after it.
    [[nodiscard]] Result<void> key(Keysym key, bool down);
    // Types UTF-8 text character by character (line feed and tab as their keys; a
    // malformed byte as U+FFFD), paced. Returns once every key is sent, in order, without
    // waiting for the compositor's answer: the next call, or the session's end, finds out
    // whether the connection held.
    [[nodiscard]] Result<void> type_text(std::string_view utf8, TypePacing pacing = {});

    // --- Screenshots (screencopy into shared memory) ---------------------------------
    // The whole layout, or the part of it in `region` (logical coordinates, clipped to
    // the outputs; an empty intersection is an error). Pixels are the output's own (a
    // scaled output gives more pixels than logical points); a rectangle across several
    // outputs needs them all at scale 1. Buffers in xrgb8888, argb8888, xbgr8888 or
    // abgr8888 are accepted (wlr_pixels.h), y-inverted ones turned upright.
    [[nodiscard]] Result<posix::RgbPixels> screenshot(std::optional<Rect> region = std::nullopt);

    // --- Windows (foreign-toplevel) --------------------------------------------------
    // The top-level windows the compositor lists now, oldest first.
    [[nodiscard]] Result<std::vector<Toplevel>> toplevels();
    // Asks the compositor to focus/raise or close the window; an unknown or closed id is
    // ElementNotFound. The compositor may still refuse silently.
    [[nodiscard]] Result<void> activate(std::uint64_t id);
    [[nodiscard]] Result<void> close(std::uint64_t id);

    struct State;

private:
    WlrSession(std::string display, std::unique_ptr<State> state);
    // The session's state, connected again first when the connection was lost.
    Result<State*> live();
    // Runs a read (no input: nothing it sends can happen twice) again on a new
    // connection when the first try found the connection lost.
    template <class F>
    auto read_again_if_lost(F read) -> decltype(read());
    std::string display_;
    std::unique_ptr<State> state_;
};

}  // namespace ovrin::wayland
