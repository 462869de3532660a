// ToolRunner: how a binding that carries the desktop services out with command-line
// tools runs them, so that a test can stand in for the tools and watch their argv.
// PosixToolRunner runs the real ones.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process/process.h"

namespace ovrin::sys {

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Runs a tool (argv[0] is its name). With `capture`, standard output and error are
    // captured; otherwise they are inherited. `input` is written to standard input.
    virtual ToolRun run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                             bool capture) = 0;
};

// The real tools, as they are, each bounded by `timeout`.
class PosixToolRunner final : public ToolRunner {
public:
    explicit PosixToolRunner(std::chrono::milliseconds timeout = kDefaultToolTimeout) : timeout_(timeout) {}
    ToolRun run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                     bool capture) override {
        return run_process(argv, input, capture, timeout_);
    }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace ovrin::sys
