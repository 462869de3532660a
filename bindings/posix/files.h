// Whole-file reading and writing for the files ovrin keeps (refs, caches): a reader
// never sees half a file, and a writer killed mid-write leaves nothing behind for long.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ovrin::posix {

// The descriptor of standard input, for readers that take any descriptor.
inline constexpr int kStandardInput = 0;

// Everything readable from `fd` until its end, or the error that stopped the read.
[[nodiscard]] std::expected<std::string, std::error_code> read_all(int fd);

// The whole file, or nullopt when it cannot be read. Read errors count too: a
// directory reads nothing, which must not pass for an empty file.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes the whole file beside its final name (PATH.tmp.PID.N), flushes it to disk and
// renames it into place, so a reader sees the old or the new file, never a half-written
// one. The file gets the mode a plain create would give. Temporary files left by
// writers that are gone (killed before their rename) are removed first.
[[nodiscard]] std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                                        std::string_view bytes);

}  // namespace ovrin::posix
