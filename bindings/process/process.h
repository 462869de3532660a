// Running a command-line tool as a child process: argv, optional standard input,
// captured or inherited output. The ToolRunner interface is how the native backend and
// the web bridge ask for tools, so a binding can stand in for them; run_process
// is the real POSIX runner every binding that runs real tools shares (macOS and Linux).
#pragma once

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
};

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Runs a tool (argv[0] is its name). With `capture`, standard output and error are
    // captured; otherwise they are inherited. `input` is written to standard input.
    virtual ToolRun run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                             bool capture) = 0;
};

// Starts argv[0] (looked up in PATH), writes `input` to its standard input and closes
// it (without input the child inherits ours), and waits for it to exit. With `capture`
// its standard output and error are collected; otherwise they are inherited.
// A child killed by a signal reports exit status 128 + the signal number.
ToolRun run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    bool capture);

// Starts the program at `path` (no PATH lookup) with `args`, its output discarded, and
// does not wait for it: for programs that outlive the command. The OS error's text
// ("{description} (os error {code})") when it could not be started.
std::optional<std::string> spawn_detached(const std::string& path, const std::vector<std::string>& args);

// The real tools, as they are.
class PosixToolRunner final : public ToolRunner {
public:
    ToolRun run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                     bool capture) override {
        return run_process(argv, input, capture);
    }
};

}  // namespace ovrin::sys
