// Screenshots as an agent sees them: an RGB image cropped to a rectangle, scaled down to
// a width a model reads, and marked with the references of the elements it shows. Pure
// pixels, no files: the PNG side is posix/png.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "posix/png.h"

namespace ovrin {

// 8-bit RGB, rows top to bottom, no padding: what a PNG file is read into.
using Image = posix::RgbPixels;

// A rectangle of pixels; may reach beyond an image, which clip() cuts away.
struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// `rect` cut to the image's bounds, in whole pixels (outward); empty (width or height 0)
// when nothing of it lies on the image.
PixelRect clip(const PixelRect& rect, const Image& image);

// The pixels of `rect`, which must be clip()ped and not empty.
Image crop(const Image& image, const PixelRect& rect);

// Scaled down, keeping the proportions, so that it is at most `max_width` wide and
// `max_height` high (each at least 1); an image already within both is returned as is.
// Each new pixel averages the pixels it covers, so thin lines and text stay legible.
Image scale_down(const Image& image, std::uint32_t max_width, std::uint32_t max_height);

// One reference to draw: the element's rectangle in the image's pixels and its label.
struct Mark {
    PixelRect rect;
    std::string label;  // "@e4"
};

// Draws each mark's outline and, above its top-left corner (inside when there is no
// room above), its label in a small built-in font on a filled tag, in one of a few
// colours that cycle so that neighbours tell apart. Marks off the image are left out;
// a label is clipped at the image's edge.
void draw_marks(Image& image, const std::vector<Mark>& marks);

}  // namespace ovrin
