// The process list as the kernel shows it under /proc. Every file there is written by
// someone else (a process may rename itself, rewrite its command line, or be gone by the
// time it is read), so each read is bounded, and a process that vanishes or cannot be
// read is left out rather than guessed at.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "native/services.h"

namespace ovrin::linuxsys {

// The most each process may contribute: its command line (the kernel's own bound on
// arguments is a few megabytes) and the status lines read for its user.
inline constexpr std::size_t kMaxCommandLineBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxStatusBytes = std::size_t{64} << 10;
// The most processes listed, and the most argument bytes of all of them together.
inline constexpr std::size_t kMaxProcesses = std::size_t{1} << 16;
inline constexpr std::size_t kMaxListBytes = std::size_t{64} << 20;

// Every process under `proc` (a folder laid out as /proc), by increasing pid: its pid
// (the folder's name, digits only), its real uid (the first number of status's "Uid:"
// line), its executable (comm, without its line feed: the kernel cuts it to 15 bytes)
// and its arguments (cmdline split at NULs). Kernel threads have no arguments.
std::vector<sys::ProcessInfo> list_processes(const std::filesystem::path& proc = "/proc");

}  // namespace ovrin::linuxsys
