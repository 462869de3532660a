// Where ovrin keeps its state (~/.ovrin) and who it runs as. Everything under that
// folder is read back by later processes, so the folder is private to the user and its
// location never falls back to the working directory or the filesystem root.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ovrin::posix {

// The real user id of this process.
[[nodiscard]] unsigned current_uid();

// The user's home: HOME, else USERPROFILE (empty, relative or non-UTF-8 values count as
// unset),
// else the password database's entry for this user. The message says what is missing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> home_directory();

// HOME/.ovrin, created 0700 when missing and narrowed to 0700 when it is ours but wider.
// Fails with a message when there is no home, when the folder cannot be created, or when
// it is not a directory of this user (a symbolic link counts as not a directory).
[[nodiscard]] std::expected<std::filesystem::path, std::string> state_directory();

// HOME/.ovrin/NAME as a folder, made and checked as state_directory makes its own.
// NAME is one plain component chosen by the program, never by outside input.
[[nodiscard]] std::expected<std::filesystem::path, std::string> state_subdirectory(const std::string& name);

// HOME/.ovrin/NAME, without creating anything: for readers, which must not fail only
// because the folder is missing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> state_file(const std::string& name);

}  // namespace ovrin::posix
