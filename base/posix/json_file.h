// The JSON files ovrin keeps under ~/.ovrin (caches of ports and endpoints): read with
// the size bound of read_file and the nesting bound of parse_bounded_json, written whole
// by write_file_replacing, private to the user.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

namespace ovrin::posix {

// The file parsed, or nullopt when it is missing, unreadable, larger than
// kStateFileLimit, nested deeper than kMaxJsonDepth or not JSON: the file was written by
// an earlier process, or by anyone, and a cache that cannot be read is a cache missed.
[[nodiscard]] std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

// Writes `value` as the whole file, replacing it atomically (mode 0600). `indent` as
// for nlohmann::json::dump (-1: one line). Text that is not UTF-8 is written as U+FFFD,
// so a value always serialises.
[[nodiscard]] std::expected<void, std::error_code> write_json_file(const std::filesystem::path& path,
                                                                   const nlohmann::json& value, int indent = -1);

}  // namespace ovrin::posix
