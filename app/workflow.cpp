// Running a workflow's steps (reading its file is workflow_file.cpp).
#include "app/workflow.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "app/actions.h"
#include "app/selector_dsl.h"
#include "app/wait.h"

namespace ovrin {
namespace {

struct StepRun {
    std::string action;
    std::optional<std::string> message;
};

struct StepContext {
    Platform& platform;
    const std::optional<std::string>& app;
    Duration budget;
    WaitClock& clock;
    std::string* warnings;

    Result<SelectorChain> parse(const std::string& text) const {
        return parse_selector_with_app(text, app, warnings);
    }
};

StepRun named(const char* action, const ActionResult& r) { return StepRun{action, r.message}; }

Result<StepRun> run_scroll(const ScrollStep& s, const StepContext& c) {
    // The direction is settled first: a mistyped one must not move the pointer.
    ScrollDirection direction = TRY(parse_direction(s.direction));
    std::optional<SelectorChain> at;
    if (s.at) at = TRY(c.parse(*s.at));
    ActionResult r = TRY(scroll_at(c.platform, direction, s.amount, c.app, at, c.budget, c.clock));
    return named("scroll", r);
}

struct StepRunner {
    const StepContext& c;

    Result<StepRun> operator()(std::monostate) const { return fail(Error::platform("step has no action defined")); }
    Result<StepRun> operator()(const ClickStep& s) const {
        SelectorChain chain = TRY(c.parse(s.selector));
        ActionResult r = TRY(click(c.platform, chain, MouseButton::Left, 1, c.budget, c.clock));
        return named("click", r);
    }
    Result<StepRun> operator()(const TypeStep& t) const {
        if (!t.selector) {
            // Goes to whatever has focus: the step's application plays no part.
            ActionResult r = TRY(c.platform.perform(TypeAction{t.text, std::nullopt, false}));
            return named("type", r);
        }
        SelectorChain chain = TRY(c.parse(*t.selector));
        ActionResult r = TRY(type_into(c.platform, chain, t.text, t.submit, c.budget, c.clock));
        return named("type", r);
    }
    Result<StepRun> operator()(const KeyStep& k) const {
        ActionResult r = TRY(c.platform.perform(KeyPressAction{k.keys, c.app}));
        return named("key", r);
    }
    Result<StepRun> operator()(const ScrollStep& s) const { return run_scroll(s, c); }
    Result<StepRun> operator()(const WaitForStep& w) const {
        SelectorChain chain = TRY(c.parse(w.selector));
        AccessibilityNode node = TRY(poll_for_element(c.platform, chain, c.budget, kPollInterval, c.clock));
        return StepRun{"wait-for", fmt::format("found {} {}", node.role.display_name(), quote(node.name.value_or("")))};
    }
    Result<StepRun> operator()(const OpenStep& o) const {
        TRY(open_and_wait(c.platform, o.app, o.wait, c.budget, kOpenPollInterval, c.clock));
        return StepRun{"open", fmt::format("opened '{}'", o.app)};
    }
    Result<StepRun> operator()(const EnsureTextStep& e) const {
        SelectorChain chain = TRY(c.parse(e.selector));
        std::optional<ActionResult> typed = TRY(ensure_text(c.platform, chain, e.text, c.budget, c.clock));
        if (!typed) return StepRun{"ensure-text", "text already matches"};
        return named("ensure-text", *typed);
    }
};

Result<StepRun> execute_step(const Step& step, const StepContext& c) { return std::visit(StepRunner{c}, step.action); }

}  // namespace

nlohmann::ordered_json to_json(const StepResult& r) {
    nlohmann::ordered_json j;
    j["step"] = r.step;
    j["action"] = r.action;
    j["success"] = r.success;
    if (r.message) j["message"] = *r.message;
    return j;
}

nlohmann::ordered_json to_json(const std::vector<StepResult>& results) {
    auto j = nlohmann::ordered_json::array();
    for (const auto& r : results) j.push_back(to_json(r));
    return j;
}

std::string WorkflowError::message() const { return fmt::format("step {}: {} \u2014 {}", step, action, error.message()); }

namespace {

struct StepDescription {
    std::string operator()(std::monostate) const { return "unknown step"; }
    std::string operator()(const ClickStep& s) const { return fmt::format("click '{}'", s.selector); }
    std::string operator()(const TypeStep& t) const {
        if (t.selector) return fmt::format("type '{}' into '{}'", t.text, *t.selector);
        return fmt::format("type '{}'", t.text);
    }
    std::string operator()(const KeyStep& k) const { return fmt::format("key '{}'", k.keys); }
    std::string operator()(const ScrollStep&) const { return "scroll"; }
    std::string operator()(const WaitForStep& w) const { return fmt::format("wait-for '{}'", w.selector); }
    std::string operator()(const OpenStep& o) const { return fmt::format("open '{}'", o.app); }
    std::string operator()(const EnsureTextStep& e) const { return fmt::format("ensure-text '{}'", e.selector); }
};

}  // namespace

std::string describe_step(const Step& step) { return std::visit(StepDescription{}, step.action); }

std::expected<std::vector<StepResult>, WorkflowError> execute(Platform& platform, const Workflow& workflow,
                                                              const std::optional<std::string>& fallback_app,
                                                              std::chrono::duration<double> global_timeout,
                                                              WaitClock& clock, std::string* warnings) {
    const std::optional<std::string>& default_app = workflow.app ? workflow.app : fallback_app;
    // A longer global timeout never lengthens a step that relies on the workflow's budget.
    double default_budget = std::min(global_timeout.count(), workflow.timeout);
    std::vector<StepResult> results;
    for (std::size_t i = 0; i < workflow.steps.size(); ++i) {
        const Step& step = workflow.steps[i];
        const std::optional<std::string>& app = step.app ? step.app : default_app;
        double seconds = step.timeout.value_or(default_budget);
        Duration budget = std::chrono::round<Duration>(std::chrono::duration<double>(seconds));
        platform.next_command();
        auto run = execute_step(step, StepContext{platform, app, budget, clock, warnings});
        if (!run) return std::unexpected(WorkflowError{describe_step(step), std::move(run.error()), i + 1});
        results.push_back(StepResult{static_cast<std::uint32_t>(i + 1), std::move(run->action), true,
                                     std::move(run->message)});
    }
    return results;
}

}  // namespace ovrin
