// Whole-file reading and writing for the files ovrin keeps (refs, caches): a reader
// never sees half a file, and a writer killed mid-write leaves nothing behind for long.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The most a state file may hold: a refs file of 100,000 elements is about 20 MB.
inline constexpr std::size_t kStateFileLimit = std::size_t{64} << 20;

// The whole file, or nullopt when it cannot be read. Read errors count too: a
// directory reads nothing, which must not pass for an empty file. Only regular files
// are read (a FIFO or device in a file's place would block or never end), and a file
// larger than `limit` counts as unreadable rather than filling memory.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path,
                                                   std::size_t limit = kStateFileLimit);

// What tells one version of a file from the next: a file replaced by a rename is a new
// inode, one rewritten in place has a new modification time (and mostly a new size).
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

struct VersionedText {
    FileVersion version;
    std::optional<std::string> text;  // nullopt: the version was the known one, not read
};

// read_file, with the version of the file read, taken from the opened file itself so
// that the two always belong together. When that version is `known` the text is not
// read. Nullopt exactly when read_file gives nullopt.
[[nodiscard]] std::optional<VersionedText> read_file_versioned(const std::filesystem::path& path,
                                                               const std::optional<FileVersion>& known = std::nullopt,
                                                               std::size_t limit = kStateFileLimit);

// Writes the whole file beside its final name (PATH.tmp.PID.N), flushes it to disk and
// renames it into place, so a reader sees the old or the new file, never a half-written
// one. The file gets the mode a plain create would give, 0600 for `private_to_user`
// (everything under ~/.ovrin), or for `like_existing` the mode of the file it replaces
// (plain when there is none), so a file its owner made private stays private. Temporary
// files left by writers that are gone (killed before their rename) are removed first;
// a failed write leaves none behind.
enum class FileMode { plain, private_to_user, like_existing };
[[nodiscard]] std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                                        std::string_view bytes,
                                                                        FileMode mode = FileMode::plain);

}  // namespace ovrin::posix
