// wlr_pixels: what a screencopy buffer offer may be and how its pixels become RGB. The
// compositor names the format, size and row stride; only an offer inside these bounds is
// taken, and the buffer is then one this side sizes itself. Pure: no display needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"
#include "posix/png.h"

namespace ovrin::wayland {

// A shared-memory buffer the compositor offers to copy a frame into.
struct ShmOffer {
    std::uint32_t format = 0;  // wl_shm format code
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;  // bytes per row

    // The bytes such a buffer holds.
    std::size_t size() const { return std::size_t{stride} * height; }
};

// Largest side accepted, in pixels.
inline constexpr std::uint32_t kMaxBufferSide = 1u << 15;

// Nothing when the offer is one this side reads: xrgb8888, argb8888, xbgr8888 or
// abgr8888, sides in 1..kMaxBufferSide, at most posix::kMaxPngPixels pixels, a stride of
// at least four bytes a pixel and no more than 4096 bytes of padding a row. Otherwise
// why not.
[[nodiscard]] Result<void> check_offer(const ShmOffer& offer);

// The pixels of a filled buffer (offer.size() bytes, the offer already checked) as RGB,
// rows top to bottom; `y_invert` says the buffer holds them bottom to top.
[[nodiscard]] Result<posix::RgbPixels> to_rgb(const ShmOffer& offer, std::span<const std::uint8_t> bytes, bool y_invert);

}  // namespace ovrin::wayland
