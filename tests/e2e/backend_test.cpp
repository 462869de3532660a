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

// A desktop file copied into a temporary directory, and the commands run against it.
class Desktop {
public:
    explicit Desktop(const fs::path& source) : file_(copy_desktop(dir_, source)) {}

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
        for (const std::string& line : event_lines(file_)) out.push_back(json::parse(line));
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

// The example desktop shipped with the program: Finder, the Dock, Calculator, TextEdit and
// Safari running, TextEdit in front with its document focused, Notes installed.
Desktop example() { return Desktop(example_desktop()); }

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

TEST(BackendApps, ListsTheExampleDesktopsAppsInWindowListOrder) {
    auto desk = example();
    // The Dock's and the window server's windows name no application.
    auto r = desk.run({"apps"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"([
  {
    "name": "TextEdit",
    "pid": 523,
    "frontmost": true
  },
  {
    "name": "Calculator",
    "pid": 412,
    "frontmost": false
  },
  {
    "name": "Safari",
    "pid": 634,
    "frontmost": false
  },
  {
    "name": "Finder",
    "pid": 301,
    "frontmost": false
  }
]
)");

    auto compact = desk.run({"--compact", "apps"});
    EXPECT_EQ(compact.status, 0) << compact.err;
    EXPECT_EQ(compact.out,
              R"([{"name":"TextEdit","pid":523,"frontmost":true},{"name":"Calculator","pid":412,"frontmost":false},)"
              R"({"name":"Safari","pid":634,"frontmost":false},{"name":"Finder","pid":301,"frontmost":false}]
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
    auto desk = example();
    auto r = desk.run({"tree", "--app", "Calculator", "-d", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The keys sit at depth 3 and are left out; the display's empty value is absent; the
    // menu bar items' role is not one of ours and is printed as the platform names it.
    // The expected output is a file of its own: 130 lines of JSON read better as JSON.
    EXPECT_EQ(r.out, read_file(fixture("calculator_tree_depth2.json")).value_or("<missing fixture>"));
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
        // The Dock runs, but its only window is the Dock's, so it names no application.
        {{"tree", "--app", "Dock"}, error_json("application not found: Dock", "application_not_found")},
        {{"windows", "--app", "Nonexistent"}, not_found},
        {{"text", "--app", "Nonexistent"}, not_found},
    };
    auto desk = example();
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        auto r = desk.run(c.args);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
    auto prefix = desk.run({"--compact", "tree", "--app", "calc", "-d", "0"});
    EXPECT_EQ(prefix.status, 0) << prefix.err;
    EXPECT_EQ(prefix.out, "{\"role\":\"application\",\"name\":\"Calculator\",\"pid\":412}\n");
}

TEST(BackendWindows, ListsTheWindowsOfEveryAppSkippingMenuBars) {
    auto desk = example();
    auto r = desk.run({"windows"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"([
  {
    "title": "Untitled",
    "app": "TextEdit",
    "pid": 523,
    "position": {
      "x": 380.0,
      "y": 140.0
    },
    "size": {
      "width": 600.0,
      "height": 500.0
    }
  },
  {
    "title": "Calculator",
    "app": "Calculator",
    "pid": 412,
    "position": {
      "x": 100.0,
      "y": 120.0
    },
    "size": {
      "width": 232.0,
      "height": 330.0
    }
  },
  {
    "title": "Example Domain",
    "app": "Safari",
    "pid": 634,
    "position": {
      "x": 200.0,
      "y": 80.0
    },
    "size": {
      "width": 1000.0,
      "height": 700.0
    }
  },
  {
    "title": "Documents",
    "app": "Finder",
    "pid": 301,
    "position": {
      "x": 60.0,
      "y": 480.0
    },
    "size": {
      "width": 700.0,
      "height": 360.0
    }
  }
]
)");
}

TEST(BackendWindows, UntitledWindowsAndTheAppNameAsTyped) {
    auto desk = office();
    auto r = desk.run({"--compact", "windows", "--app", "text"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"([{"title":"Notes.txt","app":"text","pid":202,"position":{"x":300.0,"y":50.0},)"
              R"("size":{"width":500.0,"height":400.0}},)"
              R"x({"title":"(untitled)","app":"text","pid":202,"position":{"x":850.0,"y":50.0},)x"
              R"("size":{"width":300.0,"height":200.0}}]
)");
}

TEST(BackendPermissions, GrantedPrintsOnePlainLineEvenWhenCompact) {
    auto desk = example();
    for (auto args : {std::vector<std::string>{"check-permissions"},
                      std::vector<std::string>{"--compact", "check-permissions"}}) {
        auto r = desk.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Accessibility permissions: granted\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(BackendPermissions, NotTrustedExplainsOnStandardErrorAndTreeIsRefused) {
    auto desk = example();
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
    auto desk = example();
    auto r = desk.run({"--compact", "focused"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"({"role":"textArea","name":"document text","description":"document text","id":"document",)"
              R"("position":{"x":380.0,"y":202.0},"size":{"width":585.0,"height":438.0},"focused":true,)"
              R"("enabled":true,"pid":523}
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

TEST(BackendText, PrintsEveryVisibleTextOfTheAppOneALine) {
    auto desk = example();
    // Text fields and static texts give their values, the rest their names; the
    // newsletter link is not shown yet and gives nothing.
    auto r = desk.run({"text", "--app", "Safari"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Safari\nSafari\nFile\nEdit\nView\nHistory\nBookmarks\nWindow\nHelp\n"
              "Example Domain\nBack\nForward\nhttps://example.com/\nReload this page\n"
              "Example Domain\nExample Domain\nThis domain is for use in illustrative examples in documents.\n"
              "Documentation\nBlog\nAbout us\nMore information...\n");
}

TEST(BackendText, PrefersValuesSkipsEmptyNamesAndStaysRawWhenCompact) {
    auto desk = office();
    auto r = desk.run({"--compact", "text", "--app", "Calendar"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Calendar\nCalendar\nDecember 2026\nToday\n");
}

// ---- open ----

TEST(BackendOpen, LaunchesAnInstalledAppThatLaterProcessesSee) {
    auto desk = example();
    auto r = desk.run({"open", "Notes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("opened 'Notes'"));

    auto tools = events_of_kind(desk, "tool");
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back()["argv"], json({"open", "-a", "Notes"}));

    auto apps = desk.run({"--compact", "apps"});
    EXPECT_EQ(apps.status, 0) << apps.err;
    EXPECT_EQ(apps.out,
              R"([{"name":"TextEdit","pid":523,"frontmost":false},{"name":"Calculator","pid":412,"frontmost":false},)"
              R"({"name":"Safari","pid":634,"frontmost":false},{"name":"Finder","pid":301,"frontmost":false},)"
              R"({"name":"Notes","pid":745,"frontmost":true}]
)");
}

TEST(BackendOpen, WaitSucceedsOnceTheAppHasAnElement) {
    auto desk = example();
    auto r = desk.run({"open", "Notes", "--wait"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("opened 'Notes'"));
}

TEST(BackendOpen, AnAppThatIsNeitherRunningNorInstalledIsNotFound) {
    auto desk = example();
    const std::string before = desk.state().dump();
    auto r = desk.run({"open", "Nonexistent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The launcher's own complaint may come first: its streams are the command's.
    const std::string report = error_json("application not found: Nonexistent", "application_not_found");
    ASSERT_GE(r.err.size(), report.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - report.size()), report) << r.err;
    EXPECT_EQ(desk.state().dump(), before);
}

// ---- move-window and resize-window ----

TEST(BackendWindowMoves, MoveAndResizeChangeTheWindowForTheNextProcess) {
    auto desk = example();
    auto moved = desk.run({"move-window", "--app", "Safari", "--x", "10.5", "--y", "20"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, action_json("moved Safari to (10.5, 20)"));

    auto resized = desk.run({"resize-window", "--app", "saf", "--width", "800", "--height", "600.25"});
    EXPECT_EQ(resized.status, 0) << resized.err;
    EXPECT_EQ(resized.out, action_json("resized saf to (800, 600.25)"));

    auto r = desk.run({"--compact", "windows", "--app", "Safari"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"([{"title":"Example Domain","app":"Safari","pid":634,"position":{"x":10.5,"y":20.0},)"
              R"("size":{"width":800.0,"height":600.25}}]
)");
}

TEST(BackendWindowMoves, RefusedMovesAreResultsAndAMissingAppIsAnError) {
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
    auto desk = example();
    const fs::path shot = desk.dir() / "shots" / "screen.png";
    fs::create_directories(shot.parent_path());
    auto r = desk.run({"screenshot", "--path", shot.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"success\": true,\n  \"message\": \"screenshot saved to " + shot.string() +
                         "\",\n  \"path\": \"" + shot.string() + "\"\n}\n");
    auto png = read_file(shot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto tools = events_of_kind(desk, "tool");
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back()["argv"], json({"screencapture", "-x", shot.string()}));
}

TEST(BackendScreenshot, WithoutAPathWritesATemporaryFileNamedAfterTheProcess) {
    auto desk = example();
    auto r = desk.run({"--compact", "screenshot"});
    EXPECT_EQ(r.status, 0) << r.err;
    json result = json::parse(r.out);
    const std::string path = result.value("path", "");
    // Removed before any check can stop the test: it lives outside the temporary directory.
    std::error_code ec;
    const bool written = !path.empty() && fs::remove(path, ec);
    EXPECT_TRUE(written) << r.out;
    const std::string prefix = "/tmp/ovrin-screenshot-";
    ASSERT_TRUE(path.starts_with(prefix) && path.ends_with(".png")) << r.out;
    const std::string pid = path.substr(prefix.size(), path.size() - prefix.size() - 4);
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << path;
    EXPECT_EQ(r.out, R"({"success":true,"message":"screenshot saved to )" + path + R"(","path":")" + path + "\"}\n");
}

TEST(BackendScreenshot, OfAnAppCapturesItsLargestWindow) {
    auto desk = office();
    const fs::path shot = desk.dir() / "textedit.png";
    auto r = desk.run({"--compact", "screenshot", "--app", "TextEdit", "--path", shot.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"success":true,"message":"screenshot saved to )" + shot.string() + R"(","path":")" +
                         shot.string() + "\"}\n");
    auto png = read_file(shot);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto tools = events_of_kind(desk, "tool");
    ASSERT_FALSE(tools.empty());
    // TextEdit's windows are 500x400 (number 2020) and 300x200 (number 2021).
    EXPECT_EQ(tools.back()["argv"], json({"screencapture", "-x", "-l", "2020", shot.string()}));
}

TEST(BackendScreenshot, OfAnUnknownAppWritesNothing) {
    auto desk = example();
    const fs::path shot = desk.dir() / "none.png";
    auto r = desk.run({"screenshot", "--app", "Nonexistent", "--path", shot.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_json("application not found: Nonexistent", "application_not_found"));
    EXPECT_FALSE(fs::exists(shot));
}

// ---- simulated input across processes ----

// The display node as `tree --app Calculator -d 2` prints it, compact.
std::string calculator_display(const Desktop& desk) {
    auto r = desk.run({"--compact", "tree", "--app", "Calculator", "-d", "2"});
    if (r.status != 0) return "tree failed: " + r.err;
    const std::string head = R"({"role":"staticText")";
    auto at = r.out.find(head);
    if (at == std::string::npos) return "no display in " + r.out;
    return r.out.substr(at, r.out.find('}', r.out.find("\"size\"", at)) + 1 - at);
}

TEST(BackendInput, ClicksPressButtonsAndTheNextProcessSeesTheChange) {
    auto desk = example();
    const std::string display_tail =
        R"("description":"display","id":"calc-display","position":{"x":110.0,"y":155.0},)"
        R"("size":{"width":212.0,"height":55.0})";

    // Naming the application brings it to the front, then the 7 key is under the point.
    auto seven = desk.run({"click", "--app", "Calculator", "--x", "135", "--y", "284"});
    EXPECT_EQ(seven.status, 0) << seven.err;
    EXPECT_EQ(seven.out, action_json("clicked at (135, 284)"));
    EXPECT_EQ(desk.state()["frontmost"], "Calculator");
    EXPECT_EQ(calculator_display(desk), R"({"role":"staticText","name":"display","value":"7",)" + display_tail);

    // A selector presses the element itself, without the mouse.
    const auto mice = events_of_kind(desk, "mouse").size();
    auto eight = desk.run({"click", "name=\"8\"", "--app", "Calculator"});
    EXPECT_EQ(eight.status, 0) << eight.err;
    EXPECT_EQ(eight.out, action_json("pressed \\\"8\\\" at (189, 284)"));
    EXPECT_EQ(events_of_kind(desk, "mouse").size(), mice);
    auto presses = events_of_kind(desk, "ax_action");
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back()["action"], "AXPress");
    EXPECT_EQ(presses.back()["element"], "calc-eight");
    EXPECT_EQ(calculator_display(desk), R"({"role":"staticText","name":"display","value":"78",)" + display_tail);

    // Calculator stays in front for a later plain click at the C key.
    auto clear = desk.run({"click", "--x", "135", "--y", "240"});
    EXPECT_EQ(clear.status, 0) << clear.err;
    EXPECT_EQ(calculator_display(desk), R"({"role":"staticText","name":"display",)" + display_tail);

    // Each coordinate click is a button-down and a button-up at its point.
    std::vector<std::pair<int, int>> seen;
    for (const auto& e : events_of_kind(desk, "mouse"))
        if (e["type"] == 1 || e["type"] == 2) seen.emplace_back(e["type"].get<int>(), e["y"].get<int>());
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 284}, {2, 284}, {1, 240}, {2, 240}}));
}

TEST(BackendInput, PressingALinkRetitlesTheWindowOtherCommandsList) {
    auto desk = example();
    auto r = desk.run({"click", "name=\"Documentation\"", "--app", "Safari"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("pressed \\\"Documentation\\\" at (600, 411)"));
    auto windows = desk.run({"--compact", "windows", "--app", "Safari"});
    EXPECT_EQ(windows.status, 0) << windows.err;
    EXPECT_EQ(windows.out,
              R"([{"title":"Documentation","app":"Safari","pid":634,"position":{"x":200.0,"y":80.0},)"
              R"("size":{"width":1000.0,"height":700.0}}]
)");
}

TEST(BackendInput, ClicksLandOnTheFrontmostApp) {
    auto desk = office();
    // TextEdit is in front, so a click where Calculator's 7 key is hits nothing of Calculator.
    auto stray = desk.run({"click", "--x", "135", "--y", "195"});
    EXPECT_EQ(stray.status, 0) << stray.err;
    EXPECT_EQ(stray.out, action_json("clicked at (135, 195)"));
    EXPECT_EQ(desk.run({"text", "--app", "Calculator"}).out, "Calculator\nCalculator\n0\nKeypad\n7\nClear\nView\n");

    ASSERT_EQ(desk.run({"open", "Calculator"}).status, 0);
    auto click = desk.run({"click", "--x", "135", "--y", "195"});
    EXPECT_EQ(click.status, 0) << click.err;
    EXPECT_EQ(desk.run({"text", "--app", "Calculator"}).out, "Calculator\nCalculator\n07\nKeypad\n7\nClear\nView\n");
}

TEST(BackendInput, TypingReplacesTheFocusedTextForTheNextProcess) {
    auto desk = example();
    auto r = desk.run({"type", "Bonjour", "--app", "TextEdit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, action_json("typed 7 characters"));
    auto focused = desk.run({"--compact", "focused"});
    EXPECT_EQ(focused.status, 0) << focused.err;
    EXPECT_NE(focused.out.find(R"("name":"document text","value":"Bonjour","description":"document text")"),
              std::string::npos)
        << focused.out;
}

}  // namespace
}  // namespace ovrin::test
