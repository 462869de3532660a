// The native backend through the whole binary: every command runs as its own process
// against a private copy of a simulated desktop file, so what one process changes (a
// press, a launch, a moved window) is what the next one reads.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string must_read(const fs::path& path) {
    auto text = read_file(path);
    if (!text) throw std::runtime_error("cannot read " + path.string());
    return *text;
}

// A desktop file copied into a temporary directory: FakeSystem writes every change back
// into the file it was given, and the originals in the source tree must stay as they are.
class Desktop {
public:
    explicit Desktop(const fs::path& source) : file_(dir_.write("desktop.json", must_read(source))) {}

    // Runs one ovrin process against this desktop.
    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.env["OVRIN_FAKE_DESKTOP"] = file_.string();
        return run_ovrin(args, options);
    }

    json state() const { return json::parse(must_read(file_)); }

    void edit(const std::function<void(json&)>& change) const {
        json desk = state();
        change(desk);
        dir_.write("desktop.json", desk.dump(2));
    }

    // The event log, one object per line.
    std::vector<json> events() const {
        std::vector<json> out;
        auto text = read_file(fs::path(file_.string() + ".events.jsonl"));
        if (!text) return out;
        std::size_t at = 0;
        while (at < text->size()) {
            std::size_t end = text->find('\n', at);
            if (end == std::string::npos) end = text->size();
            if (end > at) out.push_back(json::parse(text->substr(at, end - at)));
            at = end + 1;
        }
        return out;
    }

    const fs::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    fs::path file_;
};

fs::path fixture(const std::string& name) { return source_dir() / "tests" / "e2e" / "fixtures" / name; }

// Calculator, TextEdit (two windows, a focused text area), Calendar, an application whose
// only window is the Dock's, and Notes installed but not running. The window list puts
// Calendar before Calculator, so "cal" and "calc" name different applications.
Desktop office() { return Desktop(fixture("backend_desktop.json")); }

// What a command that failed with an error prints on standard error.
std::string error_json(const std::string& message, const std::string& type) {
    return "{\n  \"error\": true,\n  \"message\": \"" + message + "\",\n  \"type\": \"" + type + "\"\n}\n";
}

std::string action_json(const std::string& message) {
    return "{\n  \"success\": true,\n  \"message\": \"" + message + "\"\n}\n";
}

std::vector<json> events_of_kind(const Desktop& desk, const std::string& kind) {
    std::vector<json> out;
    for (auto& e : desk.events())
        if (e.value("kind", "") == kind) out.push_back(e);
    return out;
}

// ---- listing: apps, tree, windows, check-permissions ----

TEST(BackendApps, ListsApplicationsInWindowListOrderWithoutTheDock) {
    auto desk = office();
    auto r = desk.run({"apps"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"([
  {
    "name": "TextEdit",
    "pid": 202,
    "frontmost": true
  },
  {
    "name": "Calendar",
    "pid": 105,
    "frontmost": false
  },
  {
    "name": "Calculator",
    "pid": 101,
    "frontmost": false
  }
]
)");

    auto compact = desk.run({"--compact", "apps"});
    EXPECT_EQ(compact.status, 0) << compact.err;
    EXPECT_EQ(compact.out,
              R"([{"name":"TextEdit","pid":202,"frontmost":true},{"name":"Calendar","pid":105,"frontmost":false},)"
              R"({"name":"Calculator","pid":101,"frontmost":false}]
)");
}

TEST(BackendApps, WithoutAWindowListEveryAppIsListedOnceInFileOrder) {
    auto desk = office();
    desk.edit([](json& d) {
        d.erase("window_list");
        d["apps"].erase(3);  // the Dock would now be listed under its own name
    });
    auto r = desk.run({"--compact", "apps"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"([{"name":"Calculator","pid":101,"frontmost":false},{"name":"TextEdit","pid":202,"frontmost":true},)"
              R"({"name":"Calendar","pid":105,"frontmost":false}]
)");
}

TEST(BackendTree, PrintsTheApplicationToTheGivenDepth) {
    auto desk = office();
    auto r = desk.run({"tree", "--app", "Calculator", "-d", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The keypad's buttons sit at depth 3 and are left out; the menu bar item's role is
    // not one of ours and is printed as the platform names it.
    EXPECT_EQ(r.out, R"({
  "role": "application",
  "name": "Calculator",
  "pid": 101,
  "children": [
    {
      "role": "window",
      "name": "Calculator",
      "position": {
        "x": 100.0,
        "y": 100.0
      },
      "size": {
        "width": 232.0,
        "height": 320.0
      },
      "pid": 101,
      "children": [
        {
          "role": "staticText",
          "value": "0",
          "id": "display",
          "position": {
            "x": 110.0,
            "y": 110.0
          },
          "size": {
            "width": 212.0,
            "height": 50.0
          },
          "pid": 101
        },
        {
          "role": "group",
          "name": "Keypad",
          "description": "Keypad",
          "position": {
            "x": 110.0,
            "y": 170.0
          },
          "size": {
            "width": 212.0,
            "height": 240.0
          },
          "pid": 101
        }
      ]
    },
    {
      "role": "menuBar",
      "pid": 101,
      "children": [
        {
          "role": "AXMenuBarItem",
          "name": "View",
          "pid": 101
        }
      ]
    }
  ]
}
)");
}

TEST(BackendTree, CompactAndUnlimitedDepthReachTheButtons) {
    auto desk = office();
    auto r = desk.run({"--compact", "tree", "--app", "Calculator"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    EXPECT_NE(r.out.find(R"({"role":"button","name":"7","id":"seven","position":{"x":110.0,"y":170.0},)"
                         R"("size":{"width":50.0,"height":50.0},"enabled":true,"pid":101})"),
              std::string::npos)
        << r.out;
}

TEST(BackendTree, WithoutAnAppListsEveryRunningAppUnderTheSystemRoot) {
    auto desk = office();
    auto r = desk.run({"--compact", "tree", "-d", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"({"role":"systemWide","name":"System","children":[)"
              R"({"role":"application","name":"TextEdit","pid":202},)"
              R"({"role":"application","name":"Calendar","pid":105},)"
              R"({"role":"application","name":"Calculator","pid":101}]}
)");
}

TEST(BackendTree, ResolvesApplicationNamesByCaseAndPrefix) {
    struct Case {
        std::string typed;
        std::string name;
        int pid;
    };
    const std::vector<Case> cases = {
        {"Calculator", "Calculator", 101},
        {"CALCULATOR", "Calculator", 101},
        {"calc", "Calculator", 101},
        // Both Calendar and Calculator start with it: the first in the window list wins.
        {"cal", "Calendar", 105},
        {"text", "TextEdit", 202},
    };
    auto desk = office();
    for (const auto& c : cases) {
        auto r = desk.run({"--compact", "tree", "--app", c.typed, "-d", "0"});
        EXPECT_EQ(r.status, 0) << c.typed << ": " << r.err;
        EXPECT_EQ(r.out, R"({"role":"application","name":")" + c.name + R"(","pid":)" + std::to_string(c.pid) +
                             "}\n")
            << c.typed;
    }
}

TEST(BackendTree, UnknownApplicationsFailWithTheNameAsTyped) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string not_found = error_json("application not found: Nonexistent", "application_not_found");
    const std::vector<Case> cases = {
        {{"tree", "--app", "Nonexistent"}, not_found},
        // The error report stays indented under --compact, and --compact wins over --human.
        {{"--compact", "tree", "--app", "Nonexistent"}, not_found},
        {{"--human", "--compact", "tree", "--app", "Nonexistent"}, not_found},
        {{"--human", "tree", "--app", "Nonexistent"}, "error: application not found: Nonexistent\n"},
        // An application whose only window belongs to the Dock cannot be named either.
        {{"tree", "--app", "Dock"}, error_json("application not found: Dock", "application_not_found")},
        {{"windows", "--app", "Nonexistent"}, not_found},
        {{"text", "--app", "Nonexistent"}, not_found},
    };
    auto desk = office();
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        auto r = desk.run(c.args);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

TEST(BackendWindows, ListsEveryWindowOfEveryAppSkippingMenuBars) {
    auto desk = office();
    auto r = desk.run({"--compact", "windows"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"([{"title":"Notes.txt","app":"TextEdit","pid":202,"position":{"x":300.0,"y":50.0},)"
              R"("size":{"width":500.0,"height":400.0}},)"
              R"x({"title":"(untitled)","app":"TextEdit","pid":202,"position":{"x":850.0,"y":50.0},)x"
              R"("size":{"width":300.0,"height":200.0}},)"
              R"({"title":"Calendar","app":"Calendar","pid":105,"position":{"x":0.0,"y":0.0},)"
              R"("size":{"width":800.0,"height":600.0}},)"
              R"({"title":"Calculator","app":"Calculator","pid":101,"position":{"x":100.0,"y":100.0},)"
              R"("size":{"width":232.0,"height":320.0}}]
)");
}

TEST(BackendWindows, ForOneAppKeepsTheNameAsTyped) {
    auto desk = office();
    auto r = desk.run({"windows", "--app", "calc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"([
  {
    "title": "Calculator",
    "app": "calc",
    "pid": 101,
    "position": {
      "x": 100.0,
      "y": 100.0
    },
    "size": {
      "width": 232.0,
      "height": 320.0
    }
  }
]
)");
}

TEST(BackendPermissions, GrantedPrintsOnePlainLineEvenWhenCompact) {
    auto desk = office();
    for (auto args : {std::vector<std::string>{"check-permissions"},
                      std::vector<std::string>{"--compact", "check-permissions"}}) {
        auto r = desk.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Accessibility permissions: granted\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(BackendPermissions, NotTrustedExplainsOnStandardErrorAndTreeIsRefused) {
    auto desk = office();
    desk.edit([](json& d) { d["trusted"] = false; });

    auto r = desk.run({"check-permissions"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Accessibility permissions: NOT granted\n\nGo to: System Settings > Privacy & Security > "
              "Accessibility\n");

    auto tree = desk.run({"tree", "--app", "Calculator"});
    EXPECT_EQ(tree.status, 1);
    EXPECT_EQ(tree.out, "");
    EXPECT_EQ(tree.err, error_json("accessibility permission denied: Accessibility permission not granted. Go to "
                                   "System Settings > Privacy & Security > Accessibility and add this application.",
                                   "permission_denied"));

    // Listing applications reads only the window list and needs no permission.
    auto apps = desk.run({"--compact", "apps"});
    EXPECT_EQ(apps.status, 0) << apps.err;
    EXPECT_NE(apps.out.find(R"("name":"Calculator")"), std::string::npos) << apps.out;
}

// ---- focused and text ----

TEST(BackendFocused, PrintsTheFocusedElementOfTheFrontmostApp) {
    auto desk = office();
    auto r = desk.run({"--compact", "focused"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"({"role":"textArea","value":"Hello","id":"body","position":{"x":310.0,"y":60.0},)"
              R"("size":{"width":480.0,"height":380.0},"focused":true,"pid":202}
)");
}

TEST(BackendFocused, NothingFocusedIsElementNotFound) {
    auto desk = office();
    desk.edit([](json& d) { d["frontmost"] = "Calculator"; });
    auto r = desk.run({"focused"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_json("element not found: no element is currently focused", "element_not_found"));
}

TEST(BackendText, PrintsRawLinesEvenWhenCompact) {
    auto desk = office();
    // Static text gives its value rather than its title; a button with an empty title
    // gives nothing.
    auto r = desk.run({"--compact", "text", "--app", "Calendar"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Calendar\nCalendar\nDecember 2026\nToday\n");
}

// ---- open ----

TEST(BackendOpen, LaunchesAnInstalledAppThatLaterProcessesSee) {
    auto desk = office();
    auto r = desk.run({"open", "Notes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("opened 'Notes'"));

    auto tools = events_of_kind(desk, "tool");
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back()["argv"], json::parse(R"(["open","-a","Notes"])"));

    auto apps = desk.run({"--compact", "apps"});
    EXPECT_EQ(apps.status, 0) << apps.err;
    EXPECT_EQ(apps.out,
              R"([{"name":"TextEdit","pid":202,"frontmost":false},{"name":"Calendar","pid":105,"frontmost":false},)"
              R"({"name":"Calculator","pid":101,"frontmost":false},{"name":"Notes","pid":404,"frontmost":true}]
)");
}

TEST(BackendOpen, WaitSucceedsOnceTheAppHasAnElement) {
    auto desk = office();
    auto r = desk.run({"open", "Notes", "--wait"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("opened 'Notes'"));
}

TEST(BackendOpen, AnAppThatIsNeitherRunningNorInstalledIsNotFound) {
    auto desk = office();
    auto r = desk.run({"open", "Nonexistent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The launcher's own complaint may come first: its streams are the command's.
    const std::string report = error_json("application not found: Nonexistent", "application_not_found");
    ASSERT_GE(r.err.size(), report.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - report.size()), report) << r.err;
    EXPECT_EQ(desk.state()["apps"].size(), 4u);
}

// ---- move-window and resize-window ----

TEST(BackendWindowMoves, MoveAndResizeChangeTheFirstWindowForTheNextProcess) {
    auto desk = office();
    auto moved = desk.run({"move-window", "--app", "TextEdit", "--x", "10.5", "--y", "20"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, action_json("moved TextEdit to (10.5, 20)"));

    auto resized = desk.run({"resize-window", "--app", "text", "--width", "640", "--height", "480.25"});
    EXPECT_EQ(resized.status, 0) << resized.err;
    EXPECT_EQ(resized.out, action_json("resized text to (640, 480.25)"));

    auto r = desk.run({"--compact", "windows", "--app", "TextEdit"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the first window changed.
    EXPECT_EQ(r.out,
              R"([{"title":"Notes.txt","app":"TextEdit","pid":202,"position":{"x":10.5,"y":20.0},)"
              R"("size":{"width":640.0,"height":480.25}},)"
              R"x({"title":"(untitled)","app":"TextEdit","pid":202,"position":{"x":850.0,"y":50.0},)x"
              R"("size":{"width":300.0,"height":200.0}}]
)");
}

TEST(BackendWindowMoves, RefusedMovesAreResultsAndMissingAppIsAnError) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        // Calendar's window does not let its position or size be set.
        {{"move-window", "--app", "Calendar", "--x", "1", "--y", "2"}, 0,
         "{\n  \"success\": false,\n  \"message\": \"failed to move window\"\n}\n", ""},
        {{"resize-window", "--app", "Calendar", "--width", "1", "--height", "2"}, 0,
         "{\n  \"success\": false,\n  \"message\": \"failed to resize window\"\n}\n", ""},
        {{"move-window", "--x", "10", "--y", "20"}, 1, "",
         error_json("platform error: move-window requires --app", "platform_error")},
        {{"resize-window", "--width", "10", "--height", "20"}, 1, "",
         error_json("platform error: resize-window requires --app", "platform_error")},
        {{"move-window", "--app", "Nonexistent", "--x", "1", "--y", "2"}, 1, "",
         error_json("application not found: Nonexistent", "application_not_found")},
    };
    auto desk = office();
    const std::string before = desk.state().dump();
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        auto r = desk.run(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
    EXPECT_EQ(desk.state().dump(), before);
}

// ---- screenshot ----

TEST(BackendScreenshot, WritesAPngAtTheGivenPath) {
    auto desk = office();
    const fs::path shot = desk.dir() / "shots" / "screen.png";
    fs::create_directories(shot.parent_path());
    auto r = desk.run({"screenshot", "--path", shot.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"success\": true,\n  \"message\": \"screenshot saved to " + shot.string() +
                         "\",\n  \"path\": \"" + shot.string() + "\"\n}\n");
    auto png = read_file(shot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(BackendScreenshot, OfAnAppCapturesItsLargestWindow) {
    auto desk = office();
    const fs::path shot = desk.dir() / "textedit.png";
    auto r = desk.run({"--compact", "screenshot", "--app", "TextEdit", "--path", shot.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"success":true,"message":"screenshot saved to )" + shot.string() + R"(","path":")" +
                         shot.string() + "\"}\n");
    ASSERT_TRUE(fs::exists(shot));
    auto tools = events_of_kind(desk, "tool");
    ASSERT_FALSE(tools.empty());
    // TextEdit's windows are 500x400 (number 2020) and 300x200 (number 2021).
    EXPECT_EQ(tools.back()["argv"], json({"screencapture", "-x", "-l", "2020", shot.string()}));
}

TEST(BackendScreenshot, OfAnUnknownAppWritesNothing) {
    auto desk = office();
    const fs::path shot = desk.dir() / "none.png";
    auto r = desk.run({"screenshot", "--app", "Nonexistent", "--path", shot.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_json("application not found: Nonexistent", "application_not_found"));
    EXPECT_FALSE(fs::exists(shot));
}

// ---- simulated input across processes ----

TEST(BackendInput, ACoordinateClickPressesTheButtonUnderItAndTheNextProcessSeesIt) {
    auto desk = office();
    const std::string untouched = "Calculator\nCalculator\n0\nKeypad\n7\nClear\nView\n";

    // TextEdit is in front: a click at the 7 key's place lands on TextEdit, not Calculator.
    auto stray = desk.run({"click", "--x", "135", "--y", "195"});
    EXPECT_EQ(stray.status, 0) << stray.err;
    EXPECT_EQ(stray.out, action_json("clicked at (135, 195)"));
    EXPECT_EQ(desk.run({"text", "--app", "Calculator"}).out, untouched);

    // Naming the application brings it to the front first.
    auto click = desk.run({"click", "--app", "Calculator", "--x", "135", "--y", "195"});
    EXPECT_EQ(click.status, 0) << click.err;
    EXPECT_EQ(click.out, action_json("clicked at (135, 195)"));
    EXPECT_EQ(desk.state()["frontmost"], "Calculator");
    EXPECT_EQ(desk.run({"text", "--app", "Calculator"}).out, "Calculator\nCalculator\n07\nKeypad\n7\nClear\nView\n");

    // Calculator stays in front for a later plain click, which builds on the earlier one.
    auto again = desk.run({"click", "--x", "135", "--y", "195"});
    EXPECT_EQ(again.status, 0) << again.err;
    auto tree = desk.run({"--compact", "tree", "--app", "Calculator", "-d", "2"});
    EXPECT_NE(tree.out.find(R"({"role":"staticText","value":"077","id":"display")"), std::string::npos) << tree.out;

    auto apps = desk.run({"--compact", "apps"});
    EXPECT_NE(apps.out.find(R"({"name":"Calculator","pid":101,"frontmost":true})"), std::string::npos) << apps.out;

    // Each click is a button-down and a button-up at the point.
    int downs = 0, ups = 0;
    for (const auto& e : events_of_kind(desk, "mouse")) {
        if (e["x"] != 135 || e["y"] != 195) continue;
        downs += e["type"] == 1;
        ups += e["type"] == 2;
    }
    EXPECT_EQ(downs, 3);
    EXPECT_EQ(ups, 3);
}

TEST(BackendInput, ASelectorClickPressesTheElementWithoutTheMouse) {
    auto desk = office();
    ASSERT_EQ(desk.run({"click", "--app", "Calculator", "--x", "135", "--y", "195"}).status, 0);
    const auto mice = events_of_kind(desk, "mouse").size();

    auto r = desk.run({"click", "name=\"Clear\"", "--app", "Calculator"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("pressed \\\"Clear\\\" at (195, 195)"));
    EXPECT_EQ(events_of_kind(desk, "mouse").size(), mice);
    auto presses = events_of_kind(desk, "ax_action");
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back()["action"], "AXPress");
    EXPECT_EQ(presses.back()["element"], "clear");

    EXPECT_EQ(desk.run({"text", "--app", "Calculator"}).out, "Calculator\nCalculator\n0\nKeypad\n7\nClear\nView\n");
}

TEST(BackendInput, TypingReplacesTheFocusedTextForTheNextProcess) {
    auto desk = office();
    auto r = desk.run({"type", "Bonjour", "--app", "TextEdit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("typed 7 characters"));
    auto focused = desk.run({"--compact", "focused"});
    EXPECT_EQ(focused.status, 0) << focused.err;
    EXPECT_NE(focused.out.find(R"("value":"Bonjour","id":"body")"), std::string::npos) << focused.out;
}

}  // namespace
}  // namespace ovrin::test
