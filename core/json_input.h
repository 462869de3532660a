// JSON that ovrin reads from outside itself (state files under ~/.ovrin, a debugging
// endpoint's answers, batch input): one nesting bound for all of it, checked before the
// parser runs.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovrin {

// The deepest nesting of arrays and objects accepted. ovrin's own files and the bridge's
// answers nest a few dozen levels; a value nested far deeper would be copied, compared
// and printed by recursive code, and one nested 200,000 levels deep must get an error,
// not a crash.
inline constexpr std::size_t kMaxJsonDepth = 256;

// True when the arrays and objects of the text nest at most `limit` levels (brackets
// inside strings do not count). A linear scan, done before parsing.
[[nodiscard]] bool nesting_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The text parsed, or why not: the parser's message, or "JSON nested deeper than 256
// levels" (then the parser never sees the text).
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_bounded_json(std::string_view text);

}  // namespace ovrin
