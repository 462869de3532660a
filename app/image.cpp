#include "app/image.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ovrin {

namespace {

// Glyphs 5 pixels wide and 7 high, one row a byte (bit 4 the leftmost pixel), for the
// only characters a label holds: '@', 'e' and the digits.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'@', {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0E}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
};
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kGlyphScale = 2, kGap = 1;

const Glyph* glyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;  // drawn as a gap: labels only ever hold the characters above
}

struct Colour {
    std::uint8_t r, g, b;
};
// Strong colours that read on light and dark interfaces, each with white text.
constexpr Colour kColours[] = {{220, 20, 60}, {0, 110, 220}, {0, 150, 70}, {200, 90, 0}, {140, 40, 200}};

void fill(Image& image, long x0, long y0, long x1, long y1, Colour c) {
    x0 = std::max(x0, 0L);
    y0 = std::max(y0, 0L);
    x1 = std::min(x1, static_cast<long>(image.width));
    y1 = std::min(y1, static_cast<long>(image.height));
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x) {
            std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

void draw_text(Image& image, long x, long y, std::string_view text, Colour c) {
    for (char ch : text) {
        if (const Glyph* g = glyph(ch))
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int col = 0; col < kGlyphWidth; ++col)
                    if (g->rows[static_cast<std::size_t>(row)] & (0x10 >> col))
                        fill(image, x + col * kGlyphScale, y + row * kGlyphScale, x + (col + 1) * kGlyphScale,
                             y + (row + 1) * kGlyphScale, c);
        x += (kGlyphWidth + kGap) * kGlyphScale;
    }
}

}  // namespace

PixelRect clip(const PixelRect& r, const Image& image) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        return {};
    const double x0 = std::max(std::floor(r.x), 0.0), y0 = std::max(std::floor(r.y), 0.0);
    const double x1 = std::min(std::ceil(r.x + r.width), static_cast<double>(image.width));
    const double y1 = std::min(std::ceil(r.y + r.height), static_cast<double>(image.height));
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Image crop(const Image& image, const PixelRect& rect) {
    Image out;
    out.width = static_cast<std::uint32_t>(rect.width);
    out.height = static_cast<std::uint32_t>(rect.height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    const auto x0 = static_cast<std::size_t>(rect.x), y0 = static_cast<std::size_t>(rect.y);
    for (std::size_t y = 0; y < out.height; ++y)
        std::copy_n(&image.rgb[((y0 + y) * image.width + x0) * 3], static_cast<std::size_t>(out.width) * 3,
                    &out.rgb[y * out.width * 3]);
    return out;
}

Image scale_down(const Image& image, std::uint32_t max_width, std::uint32_t max_height) {
    max_width = std::max(max_width, 1u);
    max_height = std::max(max_height, 1u);
    if (image.width <= max_width && image.height <= max_height) return image;
    const double factor = std::min(static_cast<double>(max_width) / image.width,
                                   static_cast<double>(max_height) / image.height);
    Image out;
    out.width = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(image.width * factor)), 1, max_width);
    out.height =
        std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(image.height * factor)), 1, max_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // Box filter: each output pixel averages the block of source pixels it stands for.
    for (std::uint32_t oy = 0; oy < out.height; ++oy) {
        const std::size_t sy0 = static_cast<std::size_t>(oy) * image.height / out.height;
        const std::size_t sy1 = std::max(sy0 + 1, static_cast<std::size_t>(oy + 1) * image.height / out.height);
        for (std::uint32_t ox = 0; ox < out.width; ++ox) {
            const std::size_t sx0 = static_cast<std::size_t>(ox) * image.width / out.width;
            const std::size_t sx1 = std::max(sx0 + 1, static_cast<std::size_t>(ox + 1) * image.width / out.width);
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::size_t sy = sy0; sy < sy1; ++sy)
                for (std::size_t sx = sx0; sx < sx1; ++sx) {
                    const std::uint8_t* p = &image.rgb[(sy * image.width + sx) * 3];
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            const std::uint64_t n = (sy1 - sy0) * (sx1 - sx0);
            std::uint8_t* q = &out.rgb[(static_cast<std::size_t>(oy) * out.width + ox) * 3];
            for (int k = 0; k < 3; ++k) q[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
        }
    }
    return out;
}

void draw_marks(Image& image, const std::vector<Mark>& marks) {
    constexpr long kLine = 2;
    constexpr long kPad = 2;
    const long tag_height = kGlyphHeight * kGlyphScale + 2 * kPad;
    std::size_t n = 0;
    for (const Mark& m : marks) {
        const PixelRect r = clip(m.rect, image);
        if (r.width <= 0 || r.height <= 0) continue;
        const Colour c = kColours[n++ % std::size(kColours)];
        const auto x0 = static_cast<long>(r.x), y0 = static_cast<long>(r.y);
        const auto x1 = static_cast<long>(r.x + r.width), y1 = static_cast<long>(r.y + r.height);
        fill(image, x0, y0, x1, std::min(y0 + kLine, y1), c);
        fill(image, x0, std::max(y1 - kLine, y0), x1, y1, c);
        fill(image, x0, y0, std::min(x0 + kLine, x1), y1, c);
        fill(image, std::max(x1 - kLine, x0), y0, x1, y1, c);
        const long tag_width =
            static_cast<long>(m.label.size()) * (kGlyphWidth + kGap) * kGlyphScale - kGap * kGlyphScale + 2 * kPad;
        const long ty = y0 >= tag_height ? y0 - tag_height : y0;
        fill(image, x0, ty, x0 + tag_width, ty + tag_height, c);
        draw_text(image, x0 + kPad, ty + kPad, m.label, {255, 255, 255});
    }
}

}  // namespace ovrin
