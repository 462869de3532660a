// Output: the printer every handler uses, the expectation report, and the run outcome
// (success, an Error, or a failed expectation) with its exit status.
#pragma once

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/node.h"

namespace ovrin::cli {

// A failure told in plain text for a person (not the JSON error report): the text goes
// to standard error as it is, and the status is 1.
struct PlainFailure {
    std::string text;
};

class Output {
public:
    bool human = false;
    bool compact = false;

    Output() = default;
    Output(bool human_, bool compact_) : human(human_), compact(compact_) {}
    // Writes to the given streams instead of standard output and standard error (tests).
    Output(bool human_, bool compact_, std::ostream& out, std::ostream& err)
        : human(human_), compact(compact_), out_(&out), err_(&err) {}

    // The value as JSON (single line with `compact`, else two-space indented) and a line
    // feed, on standard output. A value that cannot be encoded (invalid UTF-8) prints
    // nothing and fails with "error: failed to serialize output: ..." (status 1).
    [[nodiscard]] std::expected<void, PlainFailure> print(const nlohmann::ordered_json& value) const;
    // The error report on standard error: "error: {}\n" with `human` alone, else the
    // indented {"error": true, "message", "type"} object.
    void error(const Error& e) const;
    // Plain text, exactly as given, on standard output (text, snapshot, completions ...).
    void write(std::string_view text) const;
    // Plain text, exactly as given, on standard error.
    void write_error(std::string_view text) const;

    // JSON text as `print` would write it, without the line feed (throws on invalid UTF-8).
    std::string encode(const nlohmann::ordered_json& value) const;

private:
    std::ostream* out_ = nullptr;  // null: standard output
    std::ostream* err_ = nullptr;  // null: standard error
};

// What happened to a post-action expectation (--expect).
struct ExpectOutcome {
    bool met = false;
    std::optional<std::string> message;
    std::optional<AccessibilityNode> element;
};

// An action's result combined with its expectation.
struct ExpectResult {
    bool success = true;
    std::optional<std::string> message;
    ExpectOutcome expect;
};

// {"met", "message"?, "element"?}
nlohmann::ordered_json to_json(const ExpectOutcome& e);
// {"success", "message"?, "expect"}
nlohmann::ordered_json to_json(const ExpectResult& r);

// The third way a command ends: the action ran but the expected element never showed.
// `result.expect.message` holds "expect timed out after {}s: {}".
struct ExpectationFailed {
    ExpectResult result;
};

using Failure = std::variant<Error, ExpectationFailed, PlainFailure>;

// Success (a value), an Error, or a failed expectation. TRY(...) on a Result<T> works
// inside functions returning RunOutcome: its Error converts to Failure.
using RunOutcome = std::expected<void, Failure>;

// Prints what the outcome leaves to the entry point and returns the exit status:
// success 0 (nothing printed); Error -> `error` report, 2 for Timeout, else 1;
// expectation failed -> `print` of the report, 3; plain failure -> its text, 1.
int finish(const RunOutcome& outcome, const Output& out);

}  // namespace ovrin::cli
