// Running a command-line tool as a child process: argv, optional standard input,
// captured or inherited output. run_process is the real POSIX runner every binding
// that runs real tools shares (macOS and Linux).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// Starts the program at `path` (no PATH lookup) with `args`, its output discarded and no
// descriptor of ours but standard input, and does not wait for it: for programs that
// outlive the command. The OS error's text
// ("{description} (os error {code})") when it could not be started.
std::optional<std::string> spawn_detached(const std::string& path, const std::vector<std::string>& args);

}  // namespace ovrin::sys
