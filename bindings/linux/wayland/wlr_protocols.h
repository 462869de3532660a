// wlr_protocols: the wire descriptions (interfaces, requests, events) of the compositor
// protocols the Wayland client speaks beyond the core ones libwayland-client ships:
// virtual keyboard, wlroots virtual pointer, screencopy, foreign-toplevel and xdg-output.
// Written from the protocols' published documentation; request and event numbers below
// are their positions in those documents, which is what goes on the wire.
#pragma once

#include <cstdint>

#include <wayland-client-core.h>

namespace ovrin::wayland::proto {

extern const wl_interface virtual_keyboard_manager;  // zwp_virtual_keyboard_manager_v1
extern const wl_interface virtual_keyboard;          // zwp_virtual_keyboard_v1
extern const wl_interface virtual_pointer_manager;   // zwlr_virtual_pointer_manager_v1
extern const wl_interface virtual_pointer;           // zwlr_virtual_pointer_v1
extern const wl_interface screencopy_manager;        // zwlr_screencopy_manager_v1
extern const wl_interface screencopy_frame;          // zwlr_screencopy_frame_v1
extern const wl_interface toplevel_manager;          // zwlr_foreign_toplevel_manager_v1
extern const wl_interface toplevel_handle;           // zwlr_foreign_toplevel_handle_v1
extern const wl_interface xdg_output_manager;        // zxdg_output_manager_v1
extern const wl_interface xdg_output;                // zxdg_output_v1

// Request numbers.
namespace vk_manager { inline constexpr std::uint32_t create_virtual_keyboard = 0; }
namespace vk {
inline constexpr std::uint32_t keymap = 0, key = 1, modifiers = 2, destroy = 3;
inline constexpr std::uint32_t keymap_format_xkb_v1 = 1;
}  // namespace vk
namespace vp_manager {
inline constexpr std::uint32_t create_virtual_pointer = 0, destroy = 1;
}
namespace vp {
inline constexpr std::uint32_t motion = 0, motion_absolute = 1, button = 2, axis = 3, frame = 4,
                               axis_source = 5, axis_stop = 6, axis_discrete = 7, destroy = 8;
}
namespace sc_manager {
inline constexpr std::uint32_t capture_output = 0, capture_output_region = 1, destroy = 2;
}
namespace sc_frame {
inline constexpr std::uint32_t copy = 0, destroy = 1;
inline constexpr std::uint32_t flag_y_invert = 1;
}  // namespace sc_frame
namespace tl_manager { inline constexpr std::uint32_t stop = 0; }
namespace tl_handle {
inline constexpr std::uint32_t set_maximized = 0, unset_maximized = 1, set_minimized = 2,
                               unset_minimized = 3, activate = 4, close = 5, set_rectangle = 6,
                               destroy = 7;
// Values of the state array.
inline constexpr std::uint32_t state_maximized = 0, state_minimized = 1, state_activated = 2,
                               state_fullscreen = 3;
}  // namespace tl_handle
namespace xo_manager { inline constexpr std::uint32_t destroy = 0, get_xdg_output = 1; }
namespace xo { inline constexpr std::uint32_t destroy = 0; }

// Event listeners, in event order.
struct ScreencopyFrameListener {
    void (*buffer)(void*, wl_proxy*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                   std::uint32_t stride);
    void (*flags)(void*, wl_proxy*, std::uint32_t flags);
    void (*ready)(void*, wl_proxy*, std::uint32_t sec_hi, std::uint32_t sec_lo, std::uint32_t nsec);
    void (*failed)(void*, wl_proxy*);
    void (*damage)(void*, wl_proxy*, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
    void (*linux_dmabuf)(void*, wl_proxy*, std::uint32_t format, std::uint32_t width, std::uint32_t height);
    void (*buffer_done)(void*, wl_proxy*);
};

struct ToplevelManagerListener {
    void (*toplevel)(void*, wl_proxy*, wl_proxy* handle);
    void (*finished)(void*, wl_proxy*);
};

struct ToplevelHandleListener {
    void (*title)(void*, wl_proxy*, const char*);
    void (*app_id)(void*, wl_proxy*, const char*);
    void (*output_enter)(void*, wl_proxy*, wl_proxy* output);
    void (*output_leave)(void*, wl_proxy*, wl_proxy* output);
    void (*state)(void*, wl_proxy*, wl_array* states);
    void (*done)(void*, wl_proxy*);
    void (*closed)(void*, wl_proxy*);
    void (*parent)(void*, wl_proxy*, wl_proxy* parent);
};

struct XdgOutputListener {
    void (*logical_position)(void*, wl_proxy*, std::int32_t x, std::int32_t y);
    void (*logical_size)(void*, wl_proxy*, std::int32_t w, std::int32_t h);
    void (*done)(void*, wl_proxy*);
    void (*name)(void*, wl_proxy*, const char*);
    void (*description)(void*, wl_proxy*, const char*);
};

}  // namespace ovrin::wayland::proto
