// Where input and window changes land, through the binary against a simulated desktop:
// input meant for an application that is not running never reaches the one in front, a
// window manager that ignores a move is not taken at its word, and an application whose
// elements are shared between parents cannot make a tree read run on.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// TextEdit in front with a focused text area; Notes installed but not running. Its
// windows ignore moves and resizes while saying yes.
json desktop() {
    json text = {{"AXRole", "AXTextArea"}, {"AXIdentifier", "body"}, {"AXValue", ""}, {"AXFocused", true},
                 {"settable", {"AXValue", "AXFocused"}},
                 {"AXPosition", {{"x", 10}, {"y", 40}}}, {"AXSize", {{"width", 400}, {"height", 300}}}};
    json window = {{"AXRole", "AXWindow"}, {"AXTitle", "Doc"}, {"AXPosition", {{"x", 0}, {"y", 20}}},
                   {"AXSize", {{"width", 500}, {"height", 400}}}, {"settable", {"AXPosition", "AXSize"}},
                   {"children", {text}}};
    json stuck = {{"AXRole", "AXWindow"}, {"AXTitle", "Fixed"}, {"AXPosition", {{"x", 600}, {"y", 20}}},
                  {"AXSize", {{"width", 200}, {"height", 100}}}, {"settable", {"AXPosition", "AXSize"}},
                  {"value_policy", "ignore"}};
    json notes_window = {{"AXRole", "AXWindow"}, {"AXTitle", "Notes"}};
    json apps = json::array();
    apps.push_back({{"name", "TextEdit"}, {"pid", 100}, {"root", {{"children", {window}}}}});
    apps.push_back({{"name", "Stuck"}, {"pid", 200}, {"root", {{"children", {stuck}}}}});
    json installed = json::object();
    installed["Notes"] = {{"pid", 300}, {"root", {{"children", {notes_window}}}}};
    return {{"frontmost", "TextEdit"}, {"apps", apps}, {"installed", installed}};
}

class InputTarget : public ::testing::Test {
protected:
    void SetUp() override { file_ = dir_.write("desktop.json", desktop().dump(2)); }

    RunResult run(const std::vector<std::string>& args) const {
        RunOptions options;
        options.env["OVRIN_FAKE_DESKTOP"] = file_.string();
        return run_ovrin(args, options);
    }

    json state() const { return json::parse(read_file(file_).value_or("null")); }

    // Key, mouse and scroll events posted so far.
    std::size_t input_events() const {
        std::size_t n = 0;
        for (const std::string& line : event_lines(file_)) {
            const std::string kind = json::parse(line).value("kind", "");
            n += kind == "key" || kind == "mouse" || kind == "scroll";
        }
        return n;
    }

    TempDir dir_;
    fs::path file_;
};

TEST_F(InputTarget, InputForAnApplicationThatIsNotRunningIsNeverPosted) {
    const std::vector<std::vector<std::string>> commands = {
        {"key", "cmd+w", "--app", "NotRunning"},
        {"type", "hello", "--app", "NotRunning"},
        {"scroll", "down", "--app", "NotRunning"},
        {"click", "--x", "20", "--y", "50", "--app", "NotRunning"},
        {"drag", "--from-x", "20", "--from-y", "50", "--to-x", "90", "--to-y", "90", "--app", "NotRunning"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(json::parse(r.err), (json{{"error", true},
                                            {"message", "application not found: NotRunning"},
                                            {"type", "application_not_found"}}));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(input_events(), 0u);
    EXPECT_EQ(state()["frontmost"], "TextEdit");
    EXPECT_EQ(state()["apps"][0]["root"]["children"][0]["children"][0]["AXValue"], "");
}

// The activation may launch an installed application; then the key goes to it.
TEST_F(InputTarget, AKeyForAnInstalledApplicationLaunchesItFirst) {
    const RunResult r = run({"key", "cmd+n", "--app", "Notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(input_events(), 2u);  // down and up
    EXPECT_EQ(state()["apps"].size(), 3u);
}

TEST_F(InputTarget, AWindowManagerThatIgnoresAMoveIsReported) {
    const RunResult moved = run({"move-window", "--app", "Stuck", "--x", "50", "--y", "60"});
    EXPECT_EQ(moved.status, 1);
    EXPECT_EQ(json::parse(moved.err)["message"],
              "platform error: the window manager did not move the window to (50, 60): it is at (600, 20)");
    const RunResult resized = run({"resize-window", "--app", "Stuck", "--width", "300", "--height", "250"});
    EXPECT_EQ(resized.status, 1);
    EXPECT_EQ(json::parse(resized.err)["message"],
              "platform error: the window manager did not resize the window to (300, 250): it is (200, 100)");

    // One that does what it is asked still reports it.
    const RunResult ok = run({"move-window", "--app", "TextEdit", "--x", "50", "--y", "60"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(json::parse(ok.out), (json{{"success", true}, {"message", "moved TextEdit to (50, 60)"}}));
}

// 24 levels of two panels, each listing both panels of the next level: 48 elements, read
// once each, however many paths lead to them.
TEST_F(InputTarget, SharedElementsDoNotMultiplyATreeRead) {
    constexpr int kLevels = 24;
    json level = json::array();
    for (int i = kLevels - 1; i >= 0; --i) {
        const std::string next = std::to_string(i + 1);
        json a = {{"AXRole", "AXGroup"}, {"AXIdentifier", "a" + std::to_string(i)}, {"children", level}};
        json b = {{"AXRole", "AXGroup"}, {"AXIdentifier", "b" + std::to_string(i)}, {"children", json::array()}};
        if (i < kLevels - 1) b["children"] = {{{"same_as", "a" + next}}, {{"same_as", "b" + next}}};
        level = {a, b};
    }
    dir_.write("desktop.json",
               json{{"apps", {{{"name", "Shared"}, {"pid", 8}, {"root", {{"children", level}}}}}}}.dump());
    RunOptions options;
    options.env["OVRIN_FAKE_DESKTOP"] = file_.string();
    options.timeout = std::chrono::milliseconds(60'000);  // "did not hang", nothing tighter
    const RunResult r = run_ovrin({"--compact", "tree", "--app", "Shared"}, options);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t groups = 0;
    for (std::size_t at = r.out.find("\"group\""); at != std::string::npos; at = r.out.find("\"group\"", at + 1))
        ++groups;
    EXPECT_EQ(groups, 2u * kLevels);
}

}  // namespace
}  // namespace ovrin::test
