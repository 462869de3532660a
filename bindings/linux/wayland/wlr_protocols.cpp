#include "wlrdesk/wlr_protocols.h"

#include <wayland-client-protocol.h>

namespace ovrin::wayland::proto {

namespace {

// Signatures: u uint, i int, f fixed, s string, o object, n new object, a array, h file
// descriptor; '?' makes the next argument nullable, a leading digit is the version that
// brought the message. `types` names the interface of each o/n argument (null otherwise).
const wl_interface* kNone[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const wl_interface* kSeatKeyboard[] = {&wl_seat_interface, &virtual_keyboard};
const wl_message kVkManagerRequests[] = {
    {"create_virtual_keyboard", "on", kSeatKeyboard},
};

const wl_message kVkRequests[] = {
    {"keymap", "uhu", kNone},
    {"key", "uuu", kNone},
    {"modifiers", "uuuu", kNone},
    {"destroy", "", kNone},
};

const wl_interface* kSeatPointer[] = {&wl_seat_interface, &virtual_pointer};
const wl_interface* kSeatOutputPointer[] = {&wl_seat_interface, &wl_output_interface, &virtual_pointer};
const wl_message kVpManagerRequests[] = {
    {"create_virtual_pointer", "?on", kSeatPointer},
    {"destroy", "", kNone},
    {"create_virtual_pointer_with_output", "2?o?on", kSeatOutputPointer},
};

const wl_message kVpRequests[] = {
    {"motion", "uff", kNone},
    {"motion_absolute", "uuuuu", kNone},
    {"button", "uuu", kNone},
    {"axis", "uuf", kNone},
    {"frame", "", kNone},
    {"axis_source", "u", kNone},
    {"axis_stop", "uu", kNone},
    {"axis_discrete", "uufi", kNone},
    {"destroy", "", kNone},
};

const wl_interface* kFrameOutput[] = {&screencopy_frame, nullptr, &wl_output_interface};
const wl_interface* kFrameOutputRegion[] = {&screencopy_frame, nullptr, &wl_output_interface,
                                                  nullptr, nullptr, nullptr, nullptr};
const wl_message kScManagerRequests[] = {
    {"capture_output", "nio", kFrameOutput},
    {"capture_output_region", "nioiiii", kFrameOutputRegion},
    {"destroy", "", kNone},
};

const wl_interface* kBuffer[] = {&wl_buffer_interface};
const wl_message kScFrameRequests[] = {
    {"copy", "o", kBuffer},
    {"destroy", "", kNone},
    {"copy_with_damage", "2o", kBuffer},
};
const wl_message kScFrameEvents[] = {
    {"buffer", "uuuu", kNone},
    {"flags", "u", kNone},
    {"ready", "uuu", kNone},
    {"failed", "", kNone},
    {"damage", "2uuuu", kNone},
    {"linux_dmabuf", "3uuu", kNone},
    {"buffer_done", "3", kNone},
};

const wl_message kTlManagerRequests[] = {
    {"stop", "", kNone},
};
const wl_interface* kHandle[] = {&toplevel_handle};
const wl_message kTlManagerEvents[] = {
    {"toplevel", "n", kHandle},
    {"finished", "", kNone},
};

const wl_interface* kSeat[] = {&wl_seat_interface};
const wl_interface* kSurfaceRect[] = {&wl_surface_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface* kOutput[] = {&wl_output_interface};
const wl_message kTlHandleRequests[] = {
    {"set_maximized", "", kNone},
    {"unset_maximized", "", kNone},
    {"set_minimized", "", kNone},
    {"unset_minimized", "", kNone},
    {"activate", "o", kSeat},
    {"close", "", kNone},
    {"set_rectangle", "oiiii", kSurfaceRect},
    {"destroy", "", kNone},
    {"set_fullscreen", "2?o", kOutput},
    {"unset_fullscreen", "2", kNone},
};
const wl_message kTlHandleEvents[] = {
    {"title", "s", kNone},
    {"app_id", "s", kNone},
    {"output_enter", "o", kOutput},
    {"output_leave", "o", kOutput},
    {"state", "a", kNone},
    {"done", "", kNone},
    {"closed", "", kNone},
    {"parent", "3?o", kHandle},
};

const wl_interface* kXdgOutputOutput[] = {&xdg_output, &wl_output_interface};
const wl_message kXoManagerRequests[] = {
    {"destroy", "", kNone},
    {"get_xdg_output", "no", kXdgOutputOutput},
};
const wl_message kXoRequests[] = {
    {"destroy", "", kNone},
};
const wl_message kXoEvents[] = {
    {"logical_position", "ii", kNone},
    {"logical_size", "ii", kNone},
    {"done", "", kNone},
    {"name", "2s", kNone},
    {"description", "2s", kNone},
};

template <std::size_t N>
constexpr int count(const wl_message (&)[N]) {
    return static_cast<int>(N);
}

}  // namespace

const wl_interface virtual_keyboard_manager = {
    "zwp_virtual_keyboard_manager_v1", 1, count(kVkManagerRequests), kVkManagerRequests, 0, nullptr};
const wl_interface virtual_keyboard = {"zwp_virtual_keyboard_v1", 1, count(kVkRequests), kVkRequests, 0, nullptr};
const wl_interface virtual_pointer_manager = {
    "zwlr_virtual_pointer_manager_v1", 2, count(kVpManagerRequests), kVpManagerRequests, 0, nullptr};
const wl_interface virtual_pointer = {"zwlr_virtual_pointer_v1", 2, count(kVpRequests), kVpRequests, 0, nullptr};
const wl_interface screencopy_manager = {
    "zwlr_screencopy_manager_v1", 3, count(kScManagerRequests), kScManagerRequests, 0, nullptr};
const wl_interface screencopy_frame = {"zwlr_screencopy_frame_v1", 3, count(kScFrameRequests), kScFrameRequests,
                                       count(kScFrameEvents), kScFrameEvents};
const wl_interface toplevel_manager = {"zwlr_foreign_toplevel_manager_v1", 3, count(kTlManagerRequests),
                                       kTlManagerRequests, count(kTlManagerEvents), kTlManagerEvents};
const wl_interface toplevel_handle = {"zwlr_foreign_toplevel_handle_v1", 3, count(kTlHandleRequests),
                                      kTlHandleRequests, count(kTlHandleEvents), kTlHandleEvents};
const wl_interface xdg_output_manager = {"zxdg_output_manager_v1", 3, count(kXoManagerRequests), kXoManagerRequests,
                                         0, nullptr};
const wl_interface xdg_output = {"zxdg_output_v1", 3, count(kXoRequests), kXoRequests, count(kXoEvents), kXoEvents};

}  // namespace ovrin::wayland::proto
