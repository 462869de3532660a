// Workflows: a YAML file of automation steps (open, wait-for, click, type, key, scroll,
// ensure-text), its parsed form, and the executor that runs the steps one after another,
// stopping at the first failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/platform.h"
#include "app/wait.h"

namespace ovrin {

// Typing into whatever has focus (no selector: the file gave a plain text) or into an
// element (the mapping form, which always names one).
struct TypeStep {
    std::string text;
    std::optional<std::string> selector;
    bool submit = false;
    friend bool operator==(const TypeStep&, const TypeStep&) = default;
};

struct ScrollStep {
    std::string direction;  // checked when the step runs
    std::uint32_t amount = 3;
    std::optional<std::string> at;
    friend bool operator==(const ScrollStep&, const ScrollStep&) = default;
};

// Both the plain-text form (wait false) and the mapping form.
struct OpenStep {
    std::string app;
    bool wait = false;
    friend bool operator==(const OpenStep&, const OpenStep&) = default;
};

struct EnsureTextStep {
    std::string selector;
    std::string text;
    friend bool operator==(const EnsureTextStep&, const EnsureTextStep&) = default;
};

struct ClickStep {
    std::string selector;
    friend bool operator==(const ClickStep&, const ClickStep&) = default;
};

struct KeyStep {
    std::string keys;  // a key expression, "cmd+a"
    friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

struct WaitForStep {
    std::string selector;
    friend bool operator==(const WaitForStep&, const WaitForStep&) = default;
};

// The one action a step runs; monostate when the file gave none. The alternatives are
// in the order of precedence: a step that names several actions runs the earliest here,
// whatever their order in the file.
using StepAction = std::variant<std::monostate, ClickStep, TypeStep, KeyStep, ScrollStep, WaitForStep, OpenStep,
                                EnsureTextStep>;

struct Step {
    StepAction action;
    std::optional<std::string> app;
    std::optional<double> timeout;  // seconds
};

struct Workflow {
    std::optional<std::string> app;
    double timeout = 5.0;  // seconds
    std::vector<Step> steps;
};

inline constexpr double kDefaultStepTimeout = 5.0;

// Reads a workflow document. Failures are PlatformError "invalid workflow YAML: <reason>",
// the reason ending with the place in the file (" at line L column C").
Result<Workflow> parse_workflow(std::string_view yaml);

struct StepResult {
    std::uint32_t step = 0;  // 1-based
    std::string action;
    bool success = true;
    std::optional<std::string> message;
};

// {"step", "action", "success", "message"?}
nlohmann::ordered_json to_json(const StepResult& r);
nlohmann::ordered_json to_json(const std::vector<StepResult>& results);

struct WorkflowError {
    std::string action;  // describe_step of the failing step
    Error error;
    std::size_t step = 0;  // 1-based

    // "step {}: {} — {}"
    std::string message() const;
};

// "click 'name=\"7\"'", "type 'hi' into 'role=textfield'", "scroll", ..., "unknown step".
std::string describe_step(const Step& step);

// Runs the steps in order. `fallback_app` stands in for a workflow without "app"; each
// step without its own "timeout" gets the shorter of `global_timeout` and the workflow's.
// Warnings about stale snapshot references are appended to *warnings for the caller.
std::expected<std::vector<StepResult>, WorkflowError> execute(Platform& platform, const Workflow& workflow,
                                                              const std::optional<std::string>& fallback_app,
                                                              std::chrono::duration<double> global_timeout,
                                                              WaitClock& clock = real_clock(),
                                                              std::string* warnings = nullptr);

}  // namespace ovrin
