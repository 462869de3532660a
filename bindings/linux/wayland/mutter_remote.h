// mutter_remote: input on a GNOME (mutter) session through mutter's own D-Bus services on
// the session bus: a RemoteDesktop session for keys, buttons and wheel steps, with a
// linked ScreenCast session recording the primary monitor, whose stream is what absolute
// pointer motion is measured against. These services ask for no permission dialog: any
// program on the session's own bus may use them.
//
// The sessions belong to the D-Bus connection that made them (mutter ends them when it
// goes), so each MutterSession keeps one private connection for its life.
//
// Bare mutter tells other programs nothing of where windows are, so this gives input in
// the monitor's coordinates only; a caller that needs an element's place must learn it
// elsewhere or fail (see mutter_places_unknown).
//
// Everything the bus answers is untrusted: reply types are checked, strings bounded.
// Not thread-safe: one session belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "wlrdesk/wlr_client.h"

// libdbus's message, kept out of this header.
struct DBusMessage;

namespace ovrin::wayland {

// Why windows' places cannot be had on bare mutter, naming what would tell them. The one
// wording for every place that refuses coordinate input on GNOME.
[[nodiscard]] std::string mutter_places_unknown();

// Whether mutter's remote-desktop service is on the session bus at
// $DBUS_SESSION_BUS_ADDRESS: nothing when it is, else why not.
[[nodiscard]] std::optional<std::string> mutter_unusable(std::chrono::milliseconds timeout = std::chrono::seconds(2));

// What this side takes from mutter's replies, each checked for its type and bounded
// (mutter is as untrusted as any other peer). Each fails naming what was wrong.
// A text from the bus made safe to show: valid UTF-8, no control characters, at most 256
// bytes; empty for none.
[[nodiscard]] std::string mutter_text(const char* text);
// A reply of one object path (a new session or stream), `what` naming the call.
[[nodiscard]] Result<std::string> mutter_object_path(DBusMessage* reply, std::string_view what);
// The remote-desktop session's SessionId property: a variant holding a string.
[[nodiscard]] Result<std::string> mutter_session_id(DBusMessage* reply);
// The monitor stream's Parameters property: a variant of a{sv} with "size" (ii), both
// sides positive and at most 65536, and "position" (ii), within 2^20 of the origin.
[[nodiscard]] Result<Rect> mutter_stream_area(DBusMessage* reply);

class MutterSession {
public:
    // Connects to the session bus, creates the remote-desktop session, links a screen cast
    // of the primary monitor to it and starts both. Fails naming what is missing (no
    // session bus, no mutter, no pipewire for the screen cast). Each call waits at most
    // `call_timeout` for mutter's answer.
    [[nodiscard]] static Result<std::unique_ptr<MutterSession>> connect(
        std::chrono::milliseconds call_timeout = std::chrono::seconds(5));

    // Stops the sessions and closes the connection.
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    // The recorded monitor's rectangle in the compositor's logical layout.
    [[nodiscard]] Rect monitor() const;

    // --- Pointer ---------------------------------------------------------------------
    // Moves the pointer to (x, y) in layout coordinates; a point outside the recorded
    // monitor is an error (mutter would clamp it to an edge).
    [[nodiscard]] Result<void> pointer_move(double x, double y);
    [[nodiscard]] Result<void> pointer_button(Button button, bool down);
    // Whole wheel steps where the pointer is: positive vertical is down, positive
    // horizontal is right.
    [[nodiscard]] Result<void> scroll(std::int32_t vertical_steps, std::int32_t horizontal_steps);

    // --- Keyboard (keysyms; mutter finds the key and the level's modifiers) ----------
    // Presses `key` while holding `modifiers`, then releases everything in reverse order.
    [[nodiscard]] Result<void> press_key(Keysym key, std::span<const Keysym> modifiers = {});
    [[nodiscard]] Result<void> key(Keysym key, bool down);
    // Types UTF-8 text character by character (line feed and tab as their keys; a
    // malformed byte as U+FFFD), paced. Every key is acknowledged by mutter before the
    // next is sent.
    [[nodiscard]] Result<void> type_text(std::string_view utf8, TypePacing pacing = {});

    struct State;

private:
    explicit MutterSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ovrin::wayland
