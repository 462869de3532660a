// `run` end to end: workflow files executed by the binary against a copy of a simulated
// desktop, checked through what it printed, its status and the desktop file afterwards.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Workflow : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() / "home";
        fs::create_directories(home_);
        copy_desktop(dir_, example_desktop());
    }

    RunResult ovrin(std::vector<std::string> args, bool compact = true) {
        RunOptions opts;
        opts.env["HOME"] = home_.string();
        opts.env["OVRIN_FAKE_DESKTOP"] = (dir_.path() / "desktop.json").string();
        if (compact) args.insert(args.begin(), "--compact");
        return run_ovrin(args, opts);
    }
    std::string file(const std::string& yaml) const { return dir_.write("workflow.yaml", yaml).string(); }

    // The first element (pre-order) with this identifier, in any application.
    json element(const std::string& id) const {
        json desktop = json::parse(read_file(dir_.path() / "desktop.json").value_or("{}"));
        std::function<json(const json&)> find = [&](const json& e) -> json {
            if (e.value("AXIdentifier", "") == id) return e;
            for (const auto& c : e.value("children", json::array()))
                if (json m = find(c); !m.is_null()) return m;
            return nullptr;
        };
        for (const auto& app : desktop["apps"])
            if (json m = find(app["root"]); !m.is_null()) return m;
        return nullptr;
    }

    TempDir dir_;
    fs::path home_;
};

TEST_F(Workflow, ExampleCalculatorWorkflowAddsOnTheDisplay) {
    std::string example = (source_dir() / "examples" / "calculator.yaml").string();
    RunResult dry = ovrin({"run", example, "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(json::parse(dry.out), json::parse(R"({"app":"Calculator","steps":7,"valid":true})"));

    RunResult r = ovrin({"run", example});
    ASSERT_EQ(r.status, 0) << r.err;
    json results = json::parse(r.out);
    ASSERT_EQ(results.size(), 7u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]["step"], i + 1);
        EXPECT_EQ(results[i]["success"], true);
    }
    EXPECT_EQ(results[0]["message"], "opened 'Calculator'");
    EXPECT_EQ(results[1]["message"], "found Button \"7\"");
    EXPECT_EQ(element("calc-display")["AXValue"], "7 + 3");
}

TEST_F(Workflow, DryRunPrintsTheSummaryInOrderAndRunsNothing) {
    std::string wf = file("steps:\n  - click: 'id=calc-seven'\n  - key: cmd+a\n");
    RunResult r = ovrin({"run", wf, "--dry-run", "--app", "Calculator"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"app\": null,\n  \"steps\": 2,\n  \"valid\": true\n}\n");
    EXPECT_EQ(element("calc-display")["AXValue"], "");
}

TEST_F(Workflow, StepsUseTheFallbackApplicationAndReportEachResult) {
    std::string wf = file(R"(steps:
  - click: 'id=calc-seven'
  - ensure-text: {selector: 'id=document', text: 'note'}
    app: TextEdit
  - ensure-text: {selector: 'id=document', text: 'note'}
    app: TextEdit
  - wait-for: 'id=calc-display'
)");
    RunResult r = ovrin({"run", wf, "--app", "Calculator"});
    ASSERT_EQ(r.status, 0) << r.err;
    json results = json::parse(r.out);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["action"], "click");
    EXPECT_EQ(results[1]["action"], "ensure-text");
    EXPECT_EQ(results[2]["message"], "text already matches");
    EXPECT_EQ(results[3]["message"], "found StaticText \"display\"");
    EXPECT_EQ(element("calc-display")["AXValue"], "7");
    EXPECT_EQ(element("document")["AXValue"], "note");
}

TEST_F(Workflow, EmptyWorkflowPrintsAnEmptyArray) {
    RunResult r = ovrin({"run", file("steps: []\n")}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
}

TEST_F(Workflow, FailingStepStopsTheRunAndOnlyTheErrorIsPrinted) {
    std::string wf = file(R"(app: Calculator
steps:
  - click: 'id=calc-seven'
  - click: 'id=calc-eight'
  - click: 'name="Nowhere"'
    timeout: 0.2
  - click: 'id=calc-nine'
  - click: 'id=calc-one'
)");
    RunResult r = ovrin({"run", wf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    json err = json::parse(r.err);
    EXPECT_EQ(err["type"], "platform_error");
    std::string message = err["message"];
    EXPECT_EQ(message.rfind("platform error: workflow failed: step 3: click 'name=\"Nowhere\"' \u2014 timeout after "
                            "0.2s: element not found matching ",
                            0),
              0u)
        << message;
    EXPECT_EQ(element("calc-display")["AXValue"], "78");  // steps 4 and 5 never ran
}

// A workflow is the user's own script, but its texts stay data: an application name
// built to close the quoted name and add a command is passed on as one name.
TEST_F(Workflow, TextsFromTheFileCannotBecomeScript) {
    std::string wf = file(
        "steps:\n  - key: cmd+a\n    app: \"Calculator\\\" to quit\\ntell application \\\"Calculator\"\n");
    RunResult r = ovrin({"run", wf});
    // No application has that name, so after the activation no key is pressed.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("application not found"), std::string::npos) << r.err;
    json desktop = json::parse(read_file(dir_.path() / "desktop.json").value_or("{}"));
    bool calculator_running = false;
    for (const auto& app : desktop["apps"]) calculator_running = calculator_running || app["name"] == "Calculator";
    EXPECT_TRUE(calculator_running);
    // The name reached the activation script as one quoted literal.
    std::vector<std::string> scripts;
    for (const std::string& line : event_lines(dir_.path() / "desktop.json")) {
        json e = json::parse(line);
        if (e["kind"] == "tool" && e["argv"][0] == "osascript") scripts.push_back(e["argv"].back());
    }
    EXPECT_NE(std::find(scripts.begin(), scripts.end(),
                        "tell application \"Calculator\\\" to quit\ntell application \\\"Calculator\" to activate"),
              scripts.end());
}

TEST_F(Workflow, UnreadableOrInvalidFilesFailBeforeAnyStep) {
    RunResult missing = ovrin({"--human", "run", (dir_.path() / "absent.yaml").string()}, false);
    EXPECT_EQ(missing.status, 1);
    // The message names the file it could not read.
    EXPECT_EQ(missing.err, "error: io error: " + (dir_.path() / "absent.yaml").string() + ": No such file or directory\n");

    RunResult invalid = ovrin({"run", file("app: Calculator\nsteps:\n  - click: 'id=calc-seven'\n  - scroll: {}\n")});
    EXPECT_EQ(invalid.status, 1);
    json err = json::parse(invalid.err);
    EXPECT_EQ(err["message"],
              "platform error: invalid workflow YAML: steps[1].scroll: missing field `direction` at line 4 column 13");
    EXPECT_EQ(element("calc-display")["AXValue"], "");  // the valid first step did not run either

    RunResult dry = ovrin({"run", file("steps:\n  - type: {text: hi}\n"), "--dry-run"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_NE(dry.err.find("data did not match any variant of untagged enum TypeStep"), std::string::npos) << dry.err;
}

}  // namespace
}  // namespace ovrin::test
