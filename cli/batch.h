// Batch mode: many command lines, read as one JSON array from standard input, run one
// after another in this process through the same dispatcher, with one summary entry each.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/platform.h"
#include "cli/handlers.h"
#include "cli/output.h"

namespace ovrin::cli {

// One command line as typed after the program name: subcommand first (or global options).
using BatchLine = std::vector<std::string>;

// The summary entry of one command. The command's own output is not part of it.
struct BatchResult {
    BatchLine command;
    bool success = false;
    std::optional<std::string> error;
    // The failure's kind, as a failed command alone reports it ("timeout",
    // "element_not_found"...), so a caller can tell kinds apart without parsing the text;
    // absent for a line that did not parse and for an unmet expectation.
    std::optional<std::string> type;
};

// {"command", "success", "error"?, "type"?}
nlohmann::ordered_json to_json(const BatchResult& r);
// A JSON array of the entries, in order.
nlohmann::ordered_json to_json(const std::vector<BatchResult>& results);

// Everything readable from `fd` until its end. Io error when reading fails or the bytes
// are not valid UTF-8.
Result<std::string> read_batch_input(int fd);

// The input text as a list of command lines: a JSON array of arrays of strings, nothing
// else. Anything else is a PlatformError "invalid batch JSON: {} — expected ...".
Result<std::vector<BatchLine>> parse_batch_input(std::string_view text);

// Runs one parsed command with its own timeout: `run` over the batch's platform and output
// in the program, a recorder in tests.
using BatchRunner = std::function<RunOutcome(Command, Seconds)>;

// Parses and runs every line in order, each with the smaller of `timeout` and its own
// --timeout; empty lines are skipped. With `bail`, stops after the first failing line.
std::vector<BatchResult> run_batch(const std::vector<BatchLine>& lines, Seconds timeout, bool bail,
                                   const BatchRunner& runner);

// Reads the lines from `fd` (standard input in the program) and runs them through the
// dispatcher on `platform`, printing through `out`.
Result<std::vector<BatchResult>> execute_batch(int fd, Platform& platform, const Output& out, Seconds timeout,
                                               bool bail, sys::DesktopServices* services = nullptr);

}  // namespace ovrin::cli
