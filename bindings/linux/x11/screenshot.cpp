// X11Desktop's screenshots: the screen, or one window as it shows, read from the root
// window and written as PNG.
#include <png.h>

#include "x11desk/x11_state.h"

namespace ovrin::x11 {

namespace fs = std::filesystem;

namespace {

Result<void> write_png(const fs::path& path, int width, int height, const std::vector<unsigned char>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return fail(Error::io(fmt::format("cannot write {}: {}", path.string(), why)));
    }
    return {};
}

// One colour channel of a pixel, scaled to 8 bits, whatever the visual's masks.
unsigned char channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

Result<void> X11Desktop::screenshot(const fs::path& path, std::optional<WindowId> window) {
    const std::lock_guard lock(s_->mutex);
    const Rect whole = screen();
    Rect r = whole;
    if (window) {
        const WindowInfo w = TRY(s_->existing(*window));
        // A minimised window keeps its place but shows nothing there: the image would be
        // of whatever lies beneath.
        XWindowAttributes at{};
        if (XGetWindowAttributes(s_->dpy, static_cast<Window>(*window), &at) && at.map_state != IsViewable)
            return fail(Error::platform(fmt::format("window {} is not on the screen (minimised or hidden)", *window)));
        const int x0 = std::max(w.frame.x, 0), y0 = std::max(w.frame.y, 0);
        const int x1 = std::min(w.frame.x + w.frame.width, whole.width);
        const int y1 = std::min(w.frame.y + w.frame.height, whole.height);
        if (x1 <= x0 || y1 <= y0) return fail(Error::platform(fmt::format("window {} is not on the screen", *window)));
        r = {x0, y0, x1 - x0, y1 - y0};
    }
    XImage* img = XGetImage(s_->dpy, s_->root, r.x, r.y, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!img) return fail(Error::platform("cannot read the screen's image"));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(r.width) * r.height * 3);
    const bool common = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                        img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
    auto* out = rgb.data();
    for (int y = 0; y < r.height; ++y) {
        if (common) {
            // The usual 24-bit true-colour layout: blue, green, red, pad in each word.
            const auto* row = reinterpret_cast<const unsigned char*>(img->data) + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line;
            for (int x = 0; x < r.width; ++x, row += 4) {
                *out++ = row[2];
                *out++ = row[1];
                *out++ = row[0];
            }
        } else {
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                *out++ = channel(p, img->red_mask);
                *out++ = channel(p, img->green_mask);
                *out++ = channel(p, img->blue_mask);
            }
        }
    }
    XDestroyImage(img);
    return write_png(path, r.width, r.height, rgb);
}

}  // namespace ovrin::x11
