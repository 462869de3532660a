// The desktop services of the simulated desktop through the whole binary: each command
// that fronts, starts or captures an application leaves in the event log the command
// lines a Mac would have run for it, and a refusal reaches the user as the tool's own
// line and the command's error.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kFrontmostQuery =
    "tell application \"System Events\" to get name of first application process whose frontmost is true";

constexpr const char* kDesktop = R"({
  "frontmost": "Finder",
  "apps": [
    {"name": "Finder", "pid": 100, "root": {"AXRole": "AXApplication", "children": [
      {"AXRole": "AXWindow", "AXTitle": "Home", "AXSize": {"width": 400, "height": 300}}]}},
    {"name": "Calculator", "pid": 200, "root": {"AXRole": "AXApplication", "children": [
      {"AXRole": "AXWindow", "AXTitle": "Calculator", "AXSize": {"width": 230, "height": 400}}]}}
  ],
  "installed": {"Notes": {"pid": 300, "root": {"AXRole": "AXApplication"}}}
})";

class Services : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(file_) << kDesktop; }

    RunResult run(const std::vector<std::string>& args) const {
        RunOptions options;
        options.env["OVRIN_FAKE_DESKTOP"] = file_.string();
        return run_ovrin(args, options);
    }

    // The argv of each tool run logged since the last call.
    std::vector<json> tool_runs() {
        std::vector<json> out;
        const auto lines = event_lines(file_);
        for (std::size_t i = seen_; i < lines.size(); ++i) {
            const json e = json::parse(lines[i]);
            if (e.value("kind", "") == "tool") out.push_back(e["argv"]);
        }
        seen_ = lines.size();
        return out;
    }

    json state() const {
        std::ifstream in(file_);
        return json::parse(in);
    }

    TempDir dir_;
    fs::path file_ = dir_.path() / "desktop.json";
    std::size_t seen_ = 0;
};

TEST_F(Services, EachCommandLogsTheToolRunsOfAMac) {
    struct Case {
        std::vector<std::string> args;
        std::vector<json> argv;
    };
    const std::string shot = (dir_.path() / "calc.png").string();
    const Case cases[] = {
        // A key for an application in the back: whether it is built on Electron is read
        // from the process list (two runs of ps, joined by pid), then the front is asked,
        // the application fronted, and the front given back.
        {{"key", "cmd+c", "--app", "Calculator"},
         {json{"ps", "-ww", "-eo", "pid=,uid=,comm="}, json{"ps", "-ww", "-eo", "pid=,args="},
          json{"osascript", "-e", kFrontmostQuery},
          json{"osascript", "-e", "tell application \"Calculator\" to activate"},
          json{"osascript", "-e", "tell application \"Finder\" to activate"}}},
        {{"open", "Notes"}, {json{"open", "-a", "Notes"}}},
        {{"screenshot", "--path", shot, "--app", "Calculator"}, {json{"screencapture", "-x", "-l", "2000", shot}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tool_runs(), c.argv);
    }
    EXPECT_EQ(state()["frontmost"], "Notes");
    EXPECT_TRUE(fs::exists(shot));
}

TEST_F(Services, AnUnknownApplicationIsRefusedInTheToolsOwnWords) {
    const RunResult open = run({"open", "Nowhere"});
    EXPECT_NE(open.status, 0);
    EXPECT_NE(open.err.find("Unable to find application named 'Nowhere'\n"), std::string::npos) << open.err;
    EXPECT_EQ(tool_runs(), std::vector<json>{json({"open", "-a", "Nowhere"})});
    EXPECT_EQ(state()["frontmost"], "Finder");
}

}  // namespace
}  // namespace ovrin::test
