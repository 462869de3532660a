// Workflows: what the reader accepts and refuses (with which message), and how the
// executor runs steps against an in-memory platform on a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/workflow.h"
#include "support/targeting_fixture.h"

namespace ovrin {
namespace {

using test::ManualClock;
using test::node;
using test::placed;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Workflow parse_ok(const std::string& yaml) {
    auto wf = parse_workflow(yaml);
    EXPECT_TRUE(wf.has_value()) << yaml << "\n" << (wf ? "" : wf.error().message());
    return wf ? *wf : Workflow{};
}

// ---------------------------------------------------------------------------------------
// Reading

TEST(WorkflowParse, EveryStepKindWithItsFields) {
    Workflow wf = parse_ok(R"(app: Calculator
timeout: 10
steps:
  - open:
      app: Calculator
      wait: true
    timeout: 20
  - wait-for: 'role=button name="7"'
  - click: 'name="7"'
  - key: 'cmd+a'
  - type: 'hello'
  - type:
      selector: 'role=textfield'
      text: 'hello'
      submit: true
  - scroll:
      direction: down
      amount: 5
      at: 'role=scrollarea'
  - ensure-text:
      selector: 'role=textfield'
      text: 'hello'
  - open: Safari
    app: Safari
)");
    EXPECT_EQ(wf.app, "Calculator");
    EXPECT_EQ(wf.timeout, 10.0);
    ASSERT_EQ(wf.steps.size(), 9u);
    const StepAction actions[] = {
        OpenStep{"Calculator", true},
        WaitForStep{"role=button name=\"7\""},
        ClickStep{"name=\"7\""},
        KeyStep{"cmd+a"},
        TypeStep{"hello", std::nullopt, false},
        TypeStep{"hello", "role=textfield", true},
        ScrollStep{"down", 5, "role=scrollarea"},
        EnsureTextStep{"role=textfield", "hello"},
        OpenStep{"Safari", false},
    };
    for (std::size_t i = 0; i < wf.steps.size(); ++i) EXPECT_EQ(wf.steps[i].action, actions[i]) << "step " << i;
    EXPECT_EQ(wf.steps[0].timeout, 20.0);
    EXPECT_EQ(wf.steps[8].app, "Safari");
}

TEST(WorkflowParse, DefaultsAndLenientCases) {
    Workflow empty = parse_ok("steps: []");
    EXPECT_EQ(empty.timeout, 5.0);
    EXPECT_FALSE(empty.app);
    EXPECT_TRUE(empty.steps.empty());

    // Unknown keys are ignored everywhere, even twice; only app and timeout is a step.
    Workflow wf = parse_ok(R"(comment: top
comment: again
timeout: 0.25
steps:
  - click: a
    key: b
    note: ignored
  - app: Notes
    timeout: 3
  - scroll: {direction: sideways, amount: 0, extra: 1}
  - type: {selector: s, text: t}
  - scroll: {direction: UP, amount: 4294967295}
  - click: ~
    app: ~
  - click: '7'
)");
    EXPECT_EQ(wf.timeout, 0.25);
    ASSERT_EQ(wf.steps.size(), 7u);
    EXPECT_EQ(wf.steps[0].action, StepAction(ClickStep{"a"}));
    EXPECT_EQ(wf.steps[1].app, "Notes");
    EXPECT_EQ(wf.steps[1].timeout, 3.0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(wf.steps[1].action));
    EXPECT_EQ(wf.steps[2].action, StepAction(ScrollStep{"sideways", 0, std::nullopt}));
    EXPECT_EQ(wf.steps[3].action, StepAction(TypeStep{"t", "s", false}));
    EXPECT_EQ(wf.steps[4].action, StepAction(ScrollStep{"UP", 4294967295u, std::nullopt}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(wf.steps[5].action));  // null is absent
    EXPECT_FALSE(wf.steps[5].app);
    EXPECT_EQ(wf.steps[6].action, StepAction(ClickStep{"7"}));  // quoted digits are text
}

// A step naming several actions runs one: the first in the order click, type, key,
// scroll, wait-for, open, ensure-text, whatever the order of the file's keys. Every one
// given must still be well formed.
TEST(WorkflowParse, TheFirstActionInPrecedenceWins) {
    struct Case {
        const char* step;
        StepAction action;
    };
    const Case cases[] = {
        {"{click: a, key: b}", ClickStep{"a"}},
        {"{key: b, click: a}", ClickStep{"a"}},
        {"{ensure-text: {selector: s, text: t}, open: X, wait-for: w}", WaitForStep{"w"}},
        {"{open: X, scroll: {direction: up}}", ScrollStep{"up", 3, std::nullopt}},
        {"{key: k, type: t}", TypeStep{"t", std::nullopt, false}},
        {"{click: ~, key: k}", KeyStep{"k"}},  // null is absent, not a click
    };
    for (const Case& c : cases) {
        const Workflow wf = parse_ok(std::string("steps:\n  - ") + c.step + "\n");
        ASSERT_EQ(wf.steps.size(), 1u) << c.step;
        EXPECT_EQ(wf.steps[0].action, c.action) << c.step;
    }
    EXPECT_FALSE(parse_workflow("steps:\n  - {click: a, scroll: 5}\n"));
}

struct BadCase {
    const char* yaml;
    const char* reason;  // what the message holds after "invalid workflow YAML: "
};

TEST(WorkflowParse, RefusedFilesNameTheReason) {
    const BadCase cases[] = {
        {"app: Calculator", "missing field `steps`"},
        {"", "missing field `steps`"},
        {"steps: []\nsteps: []", "duplicate field `steps`"},
        {"app: a\napp: b\nsteps: []", "duplicate field `app`"},
        {"steps:\n  - click: a\n    click: b", "steps[0]: duplicate field `click`"},
        {"steps:\n  - click: a\n    timeout: 1\n    timeout: 2", "duplicate field `timeout`"},
        {"steps:\n  - scroll: {direction: up, direction: down}", "duplicate field `direction`"},
        {"steps:\n  - ensure-text: {selector: a, text: b, text: c}", "duplicate field `text`"},
        {"steps:\n  - scroll: {amount: 2}", "steps[0].scroll: missing field `direction`"},
        {"steps:\n  - ensure-text: {}", "missing field `selector`"},
        {"steps:\n  - ensure-text: {selector: a}", "missing field `text`"},
        {"steps:\n  - ensure-text: {text: a}", "missing field `selector`"},
        {"steps:\n  - type: {text: hi}", "data did not match any variant of untagged enum TypeStep"},
        {"steps:\n  - type: {selector: s}", "data did not match any variant of untagged enum TypeStep"},
        {"steps:\n  - type: 42", "data did not match any variant of untagged enum TypeStep"},
        {"steps:\n  - type: [a]", "data did not match any variant of untagged enum TypeStep"},
        {"steps:\n  - type: {selector: s, text: t, text: u}", "data did not match any variant of untagged enum TypeStep"},
        {"steps:\n  - type: {selector: s, text: t, submit: 'yes'}",
         "data did not match any variant of untagged enum TypeStep"},
        {"steps:\n  - open: {wait: true}", "data did not match any variant of untagged enum OpenStep"},
        {"steps:\n  - open: {app: X, app: Y}", "data did not match any variant of untagged enum OpenStep"},
        {"steps:\n  - open: 3", "data did not match any variant of untagged enum OpenStep"},
        {"steps:\n  - scroll: {direction: up, amount: x}", "invalid type: string \"x\", expected u32"},
        {"steps:\n  - scroll: {direction: up, amount: -1}", "invalid value: integer `-1`, expected u32"},
        {"steps:\n  - scroll: {direction: up, amount: 4294967296}", "invalid value: integer `4294967296`"},
        {"steps:\n  - scroll: {direction: up, amount: 1.5}", "invalid type: floating point `1.5`, expected u32"},
        {"steps:\n  - key: 7", "steps[0].key: invalid type: integer `7`, expected a string"},
        {"steps:\n  - click: true", "invalid type: boolean `true`, expected a string"},
        {"steps:\n  - click", "steps[0]: invalid type: string \"click\", expected struct Step"},
        {"steps: {click: a}", "steps: invalid type: map, expected a sequence"},
        {"- click: a", "invalid type: sequence, expected struct Workflow"},
        {"steps:\n  - scroll: down", "invalid type: string \"down\", expected struct ScrollStep"},
        {"timeout: -1\nsteps: []", "timeout: invalid value: `-1`"},
        {"timeout: .inf\nsteps: []", "invalid value: `.inf`"},
        {"timeout: .nan\nsteps: []", "invalid value: `.nan`"},
        {"timeout: 1e10\nsteps: []", "invalid value: `1e10`"},
        {"timeout: '5'\nsteps: []", "invalid type: string \"5\", expected f64"},
        {"steps:\n  - click: a\n    timeout: -0.5", "steps[0].timeout: invalid value: `-0.5`"},
        {"steps: [", "at line"},
        {"steps: []\n---\nsteps: []", "more than one document"},
        {"a: 1\n---\nb: 2\n---\nc: 3", "more than one document"},
        // A stray ',' where a document may start: found by fuzzing, the reader used to
        // yield empty documents there without end.
        {",a:", "unexpected character ',' at line 1 column 1"},
        {",", "unexpected character ','"},
        {" ,steps: []", "unexpected character ','"},
        {"- a\n,", "unexpected character ',' at line 2 column 1"},
        {"\"s\"\n,", "unexpected character ','"},
        {"---\n,a:", "unexpected character ','"},
        {",ste\xb7ps:\x10 \xe4 ", "unexpected character ','"},
    };
    for (const auto& c : cases) {
        auto wf = parse_workflow(c.yaml);
        ASSERT_FALSE(wf.has_value()) << c.yaml;
        EXPECT_EQ(wf.error().kind, ErrorKind::PlatformError) << c.yaml;
        EXPECT_THAT(wf.error().text, StartsWith("invalid workflow YAML: ")) << c.yaml;
        EXPECT_THAT(wf.error().text, HasSubstr(c.reason)) << c.yaml;
    }
}

TEST(WorkflowParse, MessagesCarryTheirPlaceInTheFile) {
    auto wf = parse_workflow("steps:\n  - click: a\n  - scroll:\n      amount: 2\n");
    ASSERT_FALSE(wf);
    EXPECT_EQ(wf.error().text,
              "invalid workflow YAML: steps[1].scroll: missing field `direction` at line 4 column 7");
    auto dup = parse_workflow("steps:\n  - open: {app: X, app: Y}\n");
    ASSERT_FALSE(dup);
    // The two-form payloads never tell which detail failed.
    EXPECT_EQ(dup.error().text,
              "invalid workflow YAML: steps[0].open: data did not match any variant of untagged enum OpenStep at "
              "line 2 column 11");
}

// ---------------------------------------------------------------------------------------
// Records and texts

TEST(WorkflowRecords, StepResultJsonOrderAndOmittedMessage) {
    EXPECT_EQ(to_json(StepResult{1, "click", true, "pressed \"7\""}).dump(),
              R"({"step":1,"action":"click","success":true,"message":"pressed \"7\""})");
    EXPECT_EQ(to_json(std::vector<StepResult>{{2, "key", true, std::nullopt}}).dump(),
              R"([{"step":2,"action":"key","success":true}])");
    EXPECT_EQ(to_json(std::vector<StepResult>{}).dump(), "[]");
}

TEST(WorkflowRecords, DescribeStepNamesItsAction) {
    struct Case {
        StepAction action;
        const char* text;
    };
    const Case cases[] = {
        {ClickStep{"name=\"7\""}, "click 'name=\"7\"'"},
        {TypeStep{"hi", std::nullopt, false}, "type 'hi'"},
        {TypeStep{"hi", "role=textfield", true}, "type 'hi' into 'role=textfield'"},
        {KeyStep{"cmd+a"}, "key 'cmd+a'"},
        {ScrollStep{"up", 3, std::nullopt}, "scroll"},
        {WaitForStep{"id=x"}, "wait-for 'id=x'"},
        {OpenStep{"Safari", true}, "open 'Safari'"},
        {EnsureTextStep{"id=f", "t"}, "ensure-text 'id=f'"},
        {std::monostate{}, "unknown step"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_step(Step{c.action, "Notes", std::nullopt}), c.text);
}

TEST(WorkflowRecords, ErrorDisplay) {
    WorkflowError e{"click 'name=\"7\"'", Error::platform("boom"), 3};
    EXPECT_EQ(e.message(), "step 3: click 'name=\"7\"' \u2014 platform error: boom");
}

// ---------------------------------------------------------------------------------------
// Running

class WorkflowPlatform : public test::FakePlatform {
public:
    std::vector<std::string> opened;
    Result<void> open_application(const std::string& app) override {
        opened.push_back(app);
        return {};
    }
};

// Notes with an OK button, a nameless window, a Title field holding "Draft", a list that
// can be scrolled over and a label without a frame; Safari with a single button.
AccessibilityNode notes_app() {
    AccessibilityNode ok = placed(node(Role::Button, "OK"), 10, 20, 100, 40);
    AccessibilityNode title = placed(node(Role::TextField, "Title"), 10, 80, 200, 24);
    title.value = "Draft";
    AccessibilityNode list = placed(node(Role::List, "Items"), 0, 200, 300, 101);
    AccessibilityNode label = node(Role::StaticText, "Floating");
    return node(Role::Application, "Notes", {placed(node(Role::Window, std::nullopt, {ok, title, list, label}), 0, 0, 400, 400)});
}

struct Runner {
    WorkflowPlatform platform;
    ManualClock clock;

    Runner() {
        platform.apps["Notes"] = notes_app();
        platform.apps["Safari"] = node(Role::Application, "Safari", {node(Role::Button, "Go")});
    }
    std::expected<std::vector<StepResult>, WorkflowError> operator()(const std::string& yaml,
                                                                     std::optional<std::string> fallback = std::nullopt,
                                                                     double global = 5) {
        Workflow wf = parse_ok(yaml);
        return execute(platform, wf, fallback, std::chrono::duration<double>(global), clock);
    }
};

std::vector<std::string> messages(const std::vector<StepResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.action + ": " + r.message.value_or("-"));
    return out;
}

TEST(WorkflowExecute, ZeroStepsSucceedWithNoResults) {
    Runner run;
    auto r = run("steps: []");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
}

TEST(WorkflowExecute, StepsReportWhatTheyDid) {
    Runner run;
    auto r = run(R"(app: Notes
steps:
  - open: {app: Notes, wait: true}
  - wait-for: 'role=button name="OK"'
  - wait-for: 'role=window'
  - click: 'name="OK"'
  - ensure-text: {selector: 'name="Title"', text: Draft}
  - key: cmd+s
)");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_THAT(messages(*r), ElementsAre("open: opened 'Notes'", "wait-for: found Button \"OK\"",
                                          "wait-for: found Window \"\"", "click: pressed \"OK\" at (60, 40)",
                                          "ensure-text: text already matches", "key: performed"));
    EXPECT_EQ((*r)[3].step, 4u);
    EXPECT_EQ(run.platform.opened, std::vector<std::string>{"Notes"});
    // The click was scoped to the workflow's application; ensure-text typed nothing.
    ASSERT_EQ(run.platform.presses.size(), 1u);
    EXPECT_EQ(run.platform.presses[0].app, "Notes");
    EXPECT_TRUE(run.platform.sets.empty());
    ASSERT_EQ(run.platform.performed.size(), 1u);
    EXPECT_EQ(std::get<KeyPressAction>(run.platform.performed[0]).app, "Notes");
}

TEST(WorkflowExecute, EnsureTextTypesWhenTheValueDiffersEvenOnlyInCase) {
    Runner run;
    auto r = run("steps:\n  - ensure-text: {selector: 'name=\"Title\"', text: draft}\n", "Notes");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(run.platform.sets.size(), 1u);
    EXPECT_EQ(run.platform.sets[0].second, "draft");
    EXPECT_NE((*r)[0].message, "text already matches");
}

TEST(WorkflowExecute, ApplicationOfEachStep) {
    const char* yaml_with_app = "app: Safari\nsteps:\n  - key: a\n  - key: b\n    app: Notes\n";
    const char* yaml_without = "steps:\n  - key: a\n";
    auto key_apps = [](const WorkflowPlatform& p) {
        std::vector<std::optional<std::string>> apps;
        for (const auto& a : p.performed) apps.push_back(std::get<KeyPressAction>(a).app);
        return apps;
    };
    {
        Runner run;
        ASSERT_TRUE(run(yaml_with_app, "Calculator"));  // the workflow's own app wins over --app
        EXPECT_THAT(key_apps(run.platform), ElementsAre("Safari", "Notes"));
    }
    {
        Runner run;
        ASSERT_TRUE(run(yaml_without, "Calculator"));
        EXPECT_THAT(key_apps(run.platform), ElementsAre("Calculator"));
    }
    {
        Runner run;
        ASSERT_TRUE(run(yaml_without));
        EXPECT_THAT(key_apps(run.platform), ElementsAre(std::nullopt));
    }
}

TEST(WorkflowExecute, PlainTypeGoesToTheFocusEvenWithAnApplication) {
    Runner run;
    auto r = run("steps:\n  - type: hello\n    app: Notes\n");
    ASSERT_TRUE(r);
    ASSERT_EQ(run.platform.performed.size(), 1u);
    const auto& t = std::get<TypeAction>(run.platform.performed[0]);
    EXPECT_EQ(t.text, "hello");
    EXPECT_FALSE(t.selector);
    EXPECT_FALSE(t.submit);
    EXPECT_EQ((*r)[0].action, "type");
}

TEST(WorkflowExecute, TimeBudgetOfASteps) {
    struct Case {
        const char* yaml;
        double global;
        double budget;
    };
    const Case cases[] = {
        {"steps:\n  - wait-for: 'name=\"Missing\"'\n", 30, 5},
        {"timeout: 10\nsteps:\n  - wait-for: 'name=\"Missing\"'\n", 2, 2},
        {"timeout: 1.5\nsteps:\n  - wait-for: 'name=\"Missing\"'\n", 30, 1.5},
        {"steps:\n  - wait-for: 'name=\"Missing\"'\n    timeout: 60\n", 2, 60},
    };
    for (const auto& c : cases) {
        Runner run;
        auto r = run(c.yaml, std::nullopt, c.global);
        ASSERT_FALSE(r) << c.yaml;
        EXPECT_EQ(r.error().error.kind, ErrorKind::Timeout) << c.yaml;
        EXPECT_EQ(r.error().error.seconds, c.budget) << c.yaml;
        EXPECT_GE(run.clock.elapsed, std::chrono::duration<double>(c.budget)) << c.yaml;
    }
}

TEST(WorkflowExecute, FirstFailureStopsTheRun) {
    Runner run;
    auto r = run(R"(app: Notes
steps:
  - key: a
  - key: b
  - click: 'name="Nowhere"'
    timeout: 1
  - key: c
  - key: d
)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, 3u);
    EXPECT_EQ(r.error().action, "click 'name=\"Nowhere\"'");
    EXPECT_EQ(r.error().error.kind, ErrorKind::Timeout);
    EXPECT_THAT(r.error().message(), StartsWith("step 3: click 'name=\"Nowhere\"' \u2014 timeout after 1s: "));
    EXPECT_EQ(run.platform.performed.size(), 2u);  // keys c and d never ran
}

TEST(WorkflowExecute, StepFailures) {
    struct Case {
        const char* yaml;
        const char* action;
        const char* error;
    };
    const Case cases[] = {
        {"steps:\n  - app: Notes\n    timeout: 1\n", "unknown step", "platform error: step has no action defined"},
        {"steps:\n  - scroll: {direction: sideways}\n", "scroll",
         "platform error: invalid scroll direction: 'sideways' (use up/down/left/right)"},
        {"steps:\n  - scroll: {direction: ' up'}\n", "scroll",
         "platform error: invalid scroll direction: ' up' (use up/down/left/right)"},
        {"app: Notes\nsteps:\n  - scroll: {direction: down, at: 'name=\"Floating\"'}\n", "scroll",
         "platform error: element has no position/size"},
        {"steps:\n  - click: 'name=\"open'\n", "click 'name=\"open'", "platform error: invalid selector"},
    };
    for (const auto& c : cases) {
        Runner run;
        auto r = run(c.yaml);
        ASSERT_FALSE(r) << c.yaml;
        EXPECT_EQ(r.error().step, 1u);
        EXPECT_EQ(r.error().action, c.action);
        EXPECT_THAT(r.error().error.message(), StartsWith(c.error)) << c.yaml;
        EXPECT_TRUE(run.platform.performed.empty()) << c.yaml;  // nothing moved or scrolled
    }
}

TEST(WorkflowExecute, ScrollMovesOverTheElementThenScrollsTheApplication) {
    Runner run;
    auto r = run("app: Notes\nsteps:\n  - scroll: {direction: Down, at: 'name=\"Items\"'}\n  - scroll: {direction: up, "
                 "amount: 7}\n    app: Safari\n");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(run.platform.performed.size(), 3u);
    const auto& move = std::get<MoveMouseAction>(run.platform.performed[0]);
    EXPECT_FALSE(move.selector);
    EXPECT_EQ(move.coordinates, (Coordinates{150, 250.5}));
    const auto& down = std::get<ScrollAction>(run.platform.performed[1]);
    EXPECT_EQ(down.direction, ScrollDirection::Down);
    EXPECT_EQ(down.amount, 3u);
    EXPECT_EQ(down.app, "Notes");
    EXPECT_FALSE(down.selector);
    const auto& up = std::get<ScrollAction>(run.platform.performed[2]);
    EXPECT_EQ(up.direction, ScrollDirection::Up);
    EXPECT_EQ(up.amount, 7u);
    EXPECT_EQ(up.app, "Safari");
    EXPECT_THAT(messages(*r), ElementsAre("scroll: performed", "scroll: performed"));
}

TEST(WorkflowExecute, OpenWaitsForTheApplicationToAnswer) {
    Runner run;
    // The application shows up a second after it was opened.
    AccessibilityNode later = node(Role::Application, "Mail", {node(Role::Window, "Inbox")});
    run.platform.before_read = [&](test::FakePlatform& p) {
        if (run.clock.elapsed >= std::chrono::seconds(1)) p.apps["Mail"] = later;
    };
    auto r = run("steps:\n  - open: {app: Mail, wait: true}\n  - open: Mail\n");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_THAT(messages(*r), ElementsAre("open: opened 'Mail'", "open: opened 'Mail'"));
    EXPECT_EQ(run.platform.opened, (std::vector<std::string>{"Mail", "Mail"}));
    EXPECT_EQ(run.clock.sleeps, (std::vector<long>{500, 500}));

    Runner never;
    auto timed_out = never("steps:\n  - open: {app: Mail, wait: true}\n    timeout: 2\n");
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().action, "open 'Mail'");
    EXPECT_EQ(timed_out.error().error.kind, ErrorKind::Timeout);
}

TEST(WorkflowExecute, TypeIntoAnElementWithSubmit) {
    Runner run;
    auto r = run("app: Notes\nsteps:\n  - type: {selector: 'name=\"Title\"', text: Hello, submit: true}\n");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)[0].action, "type");
    ASSERT_FALSE(run.platform.sets.empty());
    EXPECT_EQ(run.platform.sets[0].first.app, "Notes");
    EXPECT_EQ(run.platform.sets[0].second, "Hello");
}

}  // namespace
}  // namespace ovrin
