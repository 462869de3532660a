// PNG files for the screenshots the command line and the tool server hand on: read
// whole into RGB pixels (bounded), written back, or encoded in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrin::posix {

struct RgbPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// The most pixels a PNG read here may hold (a 8K screen has 33 million): a file that
// claims more is refused before anything is decoded.
inline constexpr std::uint64_t kMaxPngPixels = 64ull << 20;

// The image in the file at `path`, as 8-bit RGB whatever its stored format; the error
// says why it could not be read.
[[nodiscard]] std::expected<RgbPixels, std::string> read_png(const std::filesystem::path& path);

// The image as PNG bytes.
[[nodiscard]] std::expected<std::string, std::string> encode_png(const RgbPixels& pixels);

}  // namespace ovrin::posix
