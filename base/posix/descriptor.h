// Descriptors that must not leak into the programs ovrin starts: a socket that a library
// opened without close-on-exec would be inherited by every application launched later
// in the same command.
#pragma once

namespace ovrin::posix {

// Marks an open descriptor close-on-exec; false (errno kept) when the system refuses.
[[nodiscard]] bool set_close_on_exec(int fd);

// Whether the descriptor is marked close-on-exec (false for a descriptor that is not
// open): for tests.
[[nodiscard]] bool is_close_on_exec(int fd);

}  // namespace ovrin::posix
