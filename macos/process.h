// Running a command-line tool as a child process: argv, optional standard input,
// captured or inherited output. Shared by every System binding that runs real tools.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "macos/system.h"

namespace ovrin::sys {

// Starts argv[0] (looked up in PATH), writes `input` to its standard input and closes
// it (without input the child inherits ours), and waits for it to exit. With `capture`
// its standard output and error are collected; otherwise they are inherited.
// A child killed by a signal reports exit status 128 + the signal number.
ToolRun run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    bool capture);

}  // namespace ovrin::sys
