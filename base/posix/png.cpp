#include "posix/png.h"

#include <png.h>

namespace ovrin::posix {

std::expected<RgbPixels, std::string> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::unexpected(std::string("cannot read ") + path.string() + ": " + image.message);
    if (image.width == 0 || image.height == 0 ||
        static_cast<std::uint64_t>(image.width) * image.height > kMaxPngPixels) {
        png_image_free(&image);
        return std::unexpected(path.string() + " is larger than a screenshot can be");
    }
    image.format = PNG_FORMAT_RGB;
    RgbPixels out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return std::unexpected("cannot read " + path.string() + ": " + why);
    }
    return out;
}

std::expected<std::string, std::string> encode_png(const RgbPixels& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    image.format = PNG_FORMAT_RGB;
    if (pixels.rgb.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 3)
        return std::unexpected(std::string("pixels do not fill the image"));
    // First the size, then the bytes: the library says how much room it needs.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.rgb.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return std::unexpected("cannot encode an image: " + why);
    }
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.rgb.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        return std::unexpected("cannot encode an image: " + why);
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace ovrin::posix
