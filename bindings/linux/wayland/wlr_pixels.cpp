#include "wlrdesk/wlr_pixels.h"

#include <fmt/format.h>

namespace ovrin::wayland {

namespace {

// wl_shm format codes (0 and 1 are the two every compositor has; the others are
// DRM fourcc codes), with where R, G and B sit in each 4-byte little-endian pixel.
struct PixelFormat {
    std::uint32_t code;
    int r, g, b;
};
constexpr PixelFormat kFormats[] = {
    {0, 2, 1, 0},           // argb8888: B G R A in memory
    {1, 2, 1, 0},           // xrgb8888: B G R X
    {0x34324241, 0, 1, 2},  // abgr8888 ("AB24"): R G B A
    {0x34324258, 0, 1, 2},  // xbgr8888 ("XB24"): R G B X
};

const PixelFormat* format_of(std::uint32_t code) {
    for (const auto& f : kFormats)
        if (f.code == code) return &f;
    return nullptr;
}

}  // namespace

Result<void> check_offer(const ShmOffer& o) {
    if (!format_of(o.format))
        return fail(Error::platform(fmt::format("pixel format 0x{:08x} is not one this side reads", o.format)));
    const std::uint64_t min_stride = std::uint64_t{o.width} * 4;
    if (o.width == 0 || o.height == 0 || o.width > kMaxBufferSide || o.height > kMaxBufferSide ||
        std::uint64_t{o.width} * o.height > posix::kMaxPngPixels || o.stride < min_stride ||
        o.stride > min_stride + 4096)
        return fail(Error::platform(
            fmt::format("a {}x{} buffer with stride {} is out of bounds", o.width, o.height, o.stride)));
    return {};
}

Result<posix::RgbPixels> to_rgb(const ShmOffer& o, std::span<const std::uint8_t> bytes, bool y_invert) {
    TRY(check_offer(o));
    if (bytes.size() < o.size())
        return fail(Error::platform(fmt::format("the buffer holds {} bytes, not {}", bytes.size(), o.size())));
    const PixelFormat& pf = *format_of(o.format);
    posix::RgbPixels out;
    out.width = o.width;
    out.height = o.height;
    out.rgb.resize(std::size_t{o.width} * o.height * 3);
    for (std::uint32_t y = 0; y < o.height; ++y) {
        const std::uint8_t* row = bytes.data() + std::size_t{y_invert ? o.height - 1 - y : y} * o.stride;
        std::uint8_t* dst = out.rgb.data() + std::size_t{y} * o.width * 3;
        for (std::uint32_t x = 0; x < o.width; ++x) {
            dst[x * 3] = row[x * 4 + pf.r];
            dst[x * 3 + 1] = row[x * 4 + pf.g];
            dst[x * 3 + 2] = row[x * 4 + pf.b];
        }
    }
    return out;
}

}  // namespace ovrin::wayland
