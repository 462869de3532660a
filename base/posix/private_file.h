// Files made for one run in a folder other users can write to (the shared /tmp), where
// a name we would pick could already be theirs: a planted symbolic link would make us
// write through it, a planted file would hand them what we write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ovrin::posix {

// This process's id, for names that belong to one run.
[[nodiscard]] std::int64_t current_pid();

// Creates `path` as a new empty file that only this user may read and write (0600). It
// fails, with std::errc::file_exists, when the name is taken in any way, by a file, a
// folder or a symbolic link (dangling or not), and never follows a link: afterwards the
// file under that name is the caller's own, to write into by name.
[[nodiscard]] std::expected<void, std::error_code> create_private_file(const std::filesystem::path& path);

// As create_private_file, under a fresh name nobody can guess in advance: PREFIX, six
// random characters, SUFFIX. Returns the name.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> create_private_file_unique(
    std::string_view prefix, std::string_view suffix);

}  // namespace ovrin::posix
