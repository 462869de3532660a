// sway_ipc: sway's own socket ($SWAYSOCK), which tells every window's rectangle and
// process and takes commands that move, size, focus and close them. Framing: the magic
// "i3-ipc", the payload's length and the message type (native byte order, 32 bits each),
// then the payload; the answer comes framed the same way.
//
// The answer is untrusted: its size is bounded before anything is read, its JSON is
// walked with bounded depth and count, and a command is built here from numbers only,
// never from a window's title (a command string is a small language).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "x11desk/x11_desktop.h"

namespace ovrin::wayland {

// One window sway manages.
struct SwayWindow {
    std::int64_t con_id = 0;            // sway's container id: the window's number here
    std::optional<std::int64_t> pid;
    std::string app_id;                 // Wayland app_id, else the X11 class under Xwayland
    std::string title;
    x11::Rect frame;                    // the container on the screen, borders included
    x11::Rect client;                   // the window's own surface on the screen
    bool focused = false;
};

// The largest answer read (a tree of thousands of windows is well under it).
inline constexpr std::uint32_t kMaxSwayAnswer = 8u << 20;

// The windows of a get_tree answer, in the tree's order (outputs, workspaces, tiled
// before floating). Fails on an answer that is not a tree.
[[nodiscard]] Result<std::vector<SwayWindow>> parse_sway_tree(std::string_view json);

// Commands on one window, from numbers only.
[[nodiscard]] std::string sway_move_command(std::int64_t con_id, int x, int y);
[[nodiscard]] std::string sway_resize_command(std::int64_t con_id, int width, int height);
[[nodiscard]] std::string sway_focus_command(std::int64_t con_id);
[[nodiscard]] std::string sway_kill_command(std::int64_t con_id);

class SwayIpc {
public:
    // Connects to the socket at `path`; fails naming it when nothing answers there.
    [[nodiscard]] static Result<SwayIpc> connect(const std::string& path);
    SwayIpc(SwayIpc&&) noexcept;
    SwayIpc& operator=(SwayIpc&&) noexcept;
    ~SwayIpc();

    [[nodiscard]] Result<std::vector<SwayWindow>> windows();
    // Runs one command; fails with sway's own reason when it refuses.
    [[nodiscard]] Result<void> command(const std::string& command);

private:
    explicit SwayIpc(int fd) : fd_(fd) {}
    Result<std::string> exchange(std::uint32_t type, std::string_view payload);
    int fd_ = -1;
};

}  // namespace ovrin::wayland
