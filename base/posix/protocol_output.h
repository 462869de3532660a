// Standard output kept for one writer. A server that speaks a protocol on standard
// output cannot let anything else write there: a launched application inherits the
// descriptor, and a library may print. So the protocol gets a descriptor of its own and
// descriptor 1 is pointed at standard error.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace ovrin::posix {

// A new close-on-exec descriptor on what standard output was; from now on descriptor 1
// is standard error's. Call before starting any thread or child.
[[nodiscard]] std::expected<int, std::error_code> reserve_standard_output();

// All of `bytes` to `fd`, through short writes and interruptions.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace ovrin::posix
