// Running a command-line tool as a child process: argv, optional standard input,
// captured or inherited output. run_process is the real POSIX runner every binding
// that runs real tools shares (macOS and Linux).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ovrin::sys {

struct ToolRun {
    bool started = false;
    std::string start_error;  // OS error text when not started
    int exit_status = -1;
    std::string out;          // captured standard output (when captured)
    std::string err;          // captured standard error (when captured)
    bool timed_out = false;   // stopped at its deadline (exit_status -1, a line in `err` says so)
};

// How long a tool may run when its caller sets no bound: the command's timeout when the
// composition gives none. A bound below the shortest is raised to it, since starting a
// program alone can take a good part of a second.
inline constexpr std::chrono::milliseconds kDefaultToolTimeout{10'000};
inline constexpr std::chrono::milliseconds kShortestToolTimeout{1'000};
// The most of each captured stream that is kept; the rest is read and dropped.
inline constexpr std::size_t kToolOutputLimit = std::size_t{16} << 20;

// Starts argv[0] (looked up in PATH), writes `input` to its standard input and closes
// it (without input the child inherits ours), and waits for it to exit, at most
// `timeout`: then the child is killed and the run is `timed_out`. With `capture` its
// standard output and error are collected (what it wrote before it exited; a program it
// left running is not waited for); otherwise they are inherited. The child inherits no
// descriptor but its standard streams. A child killed by a signal reports exit status
// 128 + the signal number.
ToolRun run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    bool capture, std::chrono::milliseconds timeout = kDefaultToolTimeout);

// Whether a program's name is looked up in PATH, as a shell would (a name holding a
// slash never is), or taken as the path it is.
enum class ProgramLookup { as_given, search_path };

// The executable file `name` in a folder of PATH (an empty entry is the working
// folder); nothing when `name` is empty or holds a slash.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Starts argv (argv[0] the program) for a life of its own, never through a shell: in a
// session of its own, adopted by init so it never becomes our zombie, with our
// environment, its input, output and errors on /dev/null (our input may carry requests
// meant for us), no other descriptor of ours
// (a bus or display connection must not outlive us in it) and no signal blocked or
// ignored. Returns once it has been executed; fails with "cannot start {program}: {OS
// error}" when it could not be.
[[nodiscard]] Result<void> spawn_detached(const std::vector<std::string>& argv, ProgramLookup lookup);

}  // namespace ovrin::sys
