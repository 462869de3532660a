// Applications and windows over a simulated desktop: which processes count as running
// applications, name resolution and its cache, activation, window numbers, the default
// scroll point, window moves, and the quoting of names inside scripts.
#include "native/apps.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/desktop_fixture.h"

namespace ovrin {
namespace {

using ::testing::ElementsAre;
using apps::RunningApp;

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    apps::PidCache::Clock fn() {
        return [this] { return now; };
    }
};

constexpr std::string_view kTwoCalcs = R"({
  "frontmost": "Finder",
  "apps": [
    {"name": "Finder", "pid": 100, "root": {"AXRole": "AXApplication"}},
    {"name": "Calculator", "pid": 200, "root": {"AXRole": "AXApplication"}},
    {"name": "Calendar", "pid": 300, "root": {"AXRole": "AXApplication"}}
  ],
  "window_list": [
    {"pid": 100, "owner": "Finder", "number": 1000, "width": 800, "height": 600},
    {"pid": 200, "owner": "Calculator", "number": 2000, "width": 230, "height": 400},
    {"pid": 300, "owner": "Calendar", "number": 3000, "width": 900, "height": 700}
  ]
})";

// ---- running applications ------------------------------------------------------------

TEST(RunningApps, OnePerProcessAtItsFirstWindowWithoutSystemProcesses) {
    test::Desktop d{R"({
      "window_list": [
        {"pid": 50, "owner": "Window Server", "number": 1},
        {"pid": 60, "owner": "Dock", "number": 2},
        {"pid": 100, "owner": "Finder", "number": 3},
        {"pid": 60, "owner": "Helper", "number": 4},
        {"pid": 200, "owner": "Notes", "number": 5},
        {"pid": 100, "owner": "Finder", "number": 6},
        {"pid": 0, "owner": "Zero", "number": 7},
        {"pid": -4, "owner": "Negative", "number": 8},
        {"owner": "No pid", "number": 9},
        {"pid": "300", "owner": "Text pid", "number": 10},
        {"pid": 400, "number": 11},
        {"pid": 400, "owner": "Late name", "number": 12},
        {"pid": 500, "owner": "", "number": 13},
        {"pid": 600, "owner": "dock", "number": 14},
        {"pid": 700, "owner": "Control Centre Helper"},
        {"pid": 800, "owner": "ThemeWidgetControlViewService"}
      ]
    })"};
    auto sys = d.system();
    // The Dock's process stays out even under a later window's name, a nameless first
    // window hides its process, and the list is case-sensitive ("dock" is an app).
    EXPECT_THAT(apps::running_apps(*sys),
                ElementsAre(RunningApp{100, "Finder", {}}, RunningApp{200, "Notes", {}}, RunningApp{600, "dock", {}}));
}

TEST(RunningApps, ExclusionListIsExact) {
    for (const char* name : {"", "Dock", "AutoFill", "Spotlight", "Wallpaper", "coreautha", "loginwindow",
                             "Accessibility", "ControlCenter", "Window Server", "WindowManager",
                             "Control Centre", "ScreenCaptureKit", "Universal Control", "NotificationCenter",
                             "CursorUIViewService", "Notification Centre", "Control Centre Helper",
                             "ThemeWidgetControlViewService"})
        EXPECT_TRUE(apps::is_excluded_app_name(name)) << name;
    for (const char* name : {"Finder", "Docker", "Control Center Helper", "Spotlight ", "WINDOWMANAGER"})
        EXPECT_FALSE(apps::is_excluded_app_name(name)) << name;
}

TEST(RunningApps, EmptyWindowListGivesNoApplications) {
    test::Desktop d{R"({"window_list": []})"};
    auto sys = d.system();
    EXPECT_TRUE(apps::running_apps(*sys).empty());
}

// ---- name resolution -------------------------------------------------------------------

TEST(FindAppPid, ExactNameFirstThenPrefixInListOrder) {
    test::Desktop d{kTwoCalcs};
    auto sys = d.system();
    apps::PidCache cache;
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"calculator", 200}, {"CALCULATOR", 200}, {"Calendar", 300}, {"cal", 200},
        {"calc", 200},       {"calend", 300},     {"f", 100},        {"FINDER", 100},
    };
    for (const auto& [name, pid] : cases) {
        const auto r = apps::find_app_pid(*sys, cache, name);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(*r, pid) << name;
    }
}

// An application listed under its accessibility name is found by the names its windows
// carry too (class, instance): listed names first, then other names, each exactly
// before by prefix; the list shows the listed name only.
TEST(FindAppPid, OtherNamesFindTheApplicationAfterListedNames) {
    test::Desktop d{R"({
      "window_list": [
        {"pid": 300, "owner": "Firefox", "other_names": ["Navigator", "firefox-esr"], "number": 1},
        {"pid": 400, "owner": "Navigator Tools", "number": 2},
        {"pid": 500, "owner": "firefox-esr helper", "other_names": ["Firefox"], "number": 3}
      ]
    })"};
    auto sys = d.system();
    EXPECT_EQ(apps::running_apps(*sys)[0].name, "Firefox");
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"Firefox", 300},   {"navigator", 300}, {"FIREFOX-ESR", 300}, {"nav", 400},
        {"firefox-e", 500}, {"Navigator T", 400},
    };
    for (const auto& [name, pid] : cases) {
        apps::PidCache cache;
        const auto r = apps::find_app_pid(*sys, cache, name);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(*r, pid) << name;
        // A second look comes from the cache and says the same.
        EXPECT_EQ(apps::find_app_pid(*sys, cache, name).value(), pid) << name;
    }
}

TEST(FindAppPid, UnknownNameFailsWithTheNameAsTyped) {
    test::Desktop d{kTwoCalcs};
    auto sys = d.system();
    apps::PidCache cache;
    for (const std::string name : {"NoSuchApp", "calculators", " Finder"}) {
        const auto r = apps::find_app_pid(*sys, cache, name);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().kind, ErrorKind::ApplicationNotFound);
        EXPECT_EQ(r.error().text, name);
    }
}

TEST(FindAppPid, AnApplicationListedOnlyUnderTheDockCannotBeResolved) {
    test::Desktop d{R"({
      "apps": [{"name": "Sneaky", "pid": 77, "root": {"AXRole": "AXApplication"}}],
      "window_list": [{"pid": 77, "owner": "Dock", "number": 770, "width": 10, "height": 10}]
    })"};
    auto sys = d.system();
    apps::PidCache cache;
    EXPECT_TRUE(apps::running_apps(*sys).empty());
    EXPECT_EQ(apps::find_app_pid(*sys, cache, "Sneaky").error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(apps::find_app_pid(*sys, cache, "Dock").error().kind, ErrorKind::ApplicationNotFound);
}

TEST(FindAppPid, CacheAnswersFullNamesForThirtySecondsButNeverPrefixes) {
    test::Desktop d{kTwoCalcs};
    auto sys = d.system();
    ManualClock clock;
    apps::PidCache cache(clock.fn());
    ASSERT_EQ(apps::find_app_pid(*sys, cache, "Finder").value(), 100);

    // Calculator quits. Its full name still resolves from the cache (every application
    // was stored by the first lookup); a prefix rescans and now finds only Calendar.
    ASSERT_TRUE(sys->quit("Calculator").has_value());
    clock.now += std::chrono::seconds(29);
    EXPECT_EQ(apps::find_app_pid(*sys, cache, "calculator").value(), 200);
    EXPECT_EQ(apps::find_app_pid(*sys, cache, "calc").error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(apps::find_app_pid(*sys, cache, "cal").value(), 300);

    // The "cal" rescan refreshed the others but not Calculator, whose entry, written at
    // the first lookup, now runs out: the next lookup rescans and fails.
    clock.now += std::chrono::seconds(2);
    const auto gone = apps::find_app_pid(*sys, cache, "calculator");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().text, "calculator");
}

TEST(FindAppPid, SharedLowerCasedNameResolvesFirstButCachesLast) {
    test::Desktop d{R"({
      "window_list": [
        {"pid": 10, "owner": "Notes", "number": 1},
        {"pid": 20, "owner": "notes", "number": 2}
      ]
    })"};
    auto sys = d.system();
    apps::PidCache cache;
    EXPECT_EQ(apps::find_app_pid(*sys, cache, "NOTES").value(), 10);
    EXPECT_EQ(apps::find_app_pid(*sys, cache, "Notes").value(), 20);
}

TEST(PidCache, ExpiresExactlyAfterItsLifetime) {
    ManualClock clock;
    apps::PidCache cache(clock.fn());
    cache.refresh({{42, "Ünïcode App", {}}});
    EXPECT_EQ(cache.lookup("ünïcode app"), 42);
    EXPECT_EQ(cache.lookup("Ünïcode App"), std::nullopt);
    clock.now += apps::PidCache::kLifetime - std::chrono::nanoseconds(1);
    EXPECT_EQ(cache.lookup("ünïcode app"), 42);
    clock.now += std::chrono::nanoseconds(1);
    EXPECT_EQ(cache.lookup("ünïcode app"), std::nullopt);
}

// ---- activation --------------------------------------------------------------------------

constexpr std::string_view kWindowed = R"({
  "frontmost": "Finder",
  "apps": [
    {"name": "Finder", "pid": 100, "root": {"AXRole": "AXApplication"}},
    {"name": "Editor", "pid": 200, "root": {"AXRole": "AXApplication", "children": [
      {"AXRole": "AXMenuBar", "actions": ["AXRaise"]},
      {"AXRole": "AXWindow", "AXTitle": "Doc", "AXPosition": {"x": 0, "y": 0},
       "AXSize": {"width": 400, "height": 300}, "actions": ["AXRaise"], "settable": ["AXPosition", "AXSize"]},
      {"AXRole": "AXWindow", "AXTitle": "Other", "actions": ["AXRaise"], "settable": ["AXPosition"]}
    ]}},
    {"name": "Stiff", "pid": 300, "root": {"AXRole": "AXApplication", "children": [
      {"AXRole": "AXWindow", "AXPosition": {"x": 5, "y": 5}}
    ]}},
    {"name": "Bare", "pid": 400, "root": {"AXRole": "AXApplication"}}
  ]
})";

TEST(ActivateApp, RaisesTheFirstWindowAndFrontsTheApplication) {
    test::Desktop d{kWindowed};
    auto sys = d.system();
    apps::PidCache cache;
    ASSERT_TRUE(apps::activate_app(*sys, cache, "editor").has_value());
    EXPECT_EQ(d.state()["frontmost"], "Editor");
    const auto actions = d.events("ax_action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["action"], "AXRaise");
    EXPECT_EQ(actions[0]["pid"], 200);
    const auto tools = d.events("tool");
    ASSERT_EQ(tools.size(), 1u);
    // The script carries the name as the caller wrote it, not the listed one.
    EXPECT_EQ(tools[0]["argv"], (nlohmann::json{"osascript", "-e", "tell application \"editor\" to activate"}));
}

TEST(ActivateApp, UnknownNameFailsBeforeAnyScript) {
    test::Desktop d{kWindowed};
    auto sys = d.system();
    apps::PidCache cache;
    const auto r = apps::activate_app(*sys, cache, "Nope");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(r.error().text, "Nope");
    EXPECT_TRUE(d.events("tool").empty());
}

TEST(ActivateApp, ScriptFailureCarriesTheToolsOwnErrorText) {
    // Listed in the window list, but unknown to the script tool.
    test::Desktop d{R"({"window_list": [{"pid": 900, "owner": "Ghost", "number": 1}]})"};
    auto sys = d.system();
    apps::PidCache cache;
    const auto r = apps::activate_app(*sys, cache, "Ghost");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
    EXPECT_TRUE(r.error().text.starts_with("failed to activate Ghost: ")) << r.error().text;
    EXPECT_GT(r.error().text.size(), std::string_view("failed to activate Ghost: ").size());
}

// ---- window numbers -----------------------------------------------------------------------

TEST(GetWindowId, LargestWindowOfTheProcessWins) {
    test::Desktop d{R"({
      "window_list": [
        {"pid": 200, "owner": "Viewer", "number": 21, "width": 800, "height": 600},
        {"pid": 300, "owner": "Huge", "number": 31, "width": 5000, "height": 5000},
        {"pid": 200, "owner": "Viewer", "number": 22, "width": 1200, "height": 800},
        {"pid": 200, "owner": "Viewer", "number": 23, "width": 1600, "height": 600},
        {"pid": 200, "owner": "Viewer", "width": 3000, "height": 3000},
        {"pid": 200, "owner": "Viewer", "number": 25, "width": 4000},
        {"pid": 400, "owner": "Slim", "number": 41, "width": 0.9, "height": 900},
        {"pid": 400, "owner": "Slim", "number": 42, "width": 10.9, "height": 10.9},
        {"pid": 400, "owner": "Slim", "number": 43, "width": 11, "height": 10}
      ]
    })"};
    auto sys = d.system();
    apps::PidCache cache;
    // 22 and 23 have equal areas: the first listed stays. A window without a number or
    // without a height never counts.
    EXPECT_EQ(apps::get_window_id(*sys, cache, "viewer").value(), 22u);
    // Fractions are dropped: 0.9 wide is area 0, 10.9 × 10.9 is 100, less than 11 × 10.
    EXPECT_EQ(apps::get_window_id(*sys, cache, "Slim").value(), 43u);
}

TEST(GetWindowId, NoWindowWithAnAreaFails) {
    test::Desktop d{R"({
      "window_list": [
        {"pid": 200, "owner": "Flat", "number": 21, "width": 800, "height": 0},
        {"pid": 200, "owner": "Flat", "number": 22}
      ]
    })"};
    auto sys = d.system();
    apps::PidCache cache;
    const auto r = apps::get_window_id(*sys, cache, "flat");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
    EXPECT_EQ(r.error().text, "no window found for flat");
    EXPECT_EQ(apps::get_window_id(*sys, cache, "Missing").error().kind, ErrorKind::ApplicationNotFound);
}

// ---- scroll point -------------------------------------------------------------------------

TEST(FindBestScrollPoint, CentreOfTheLargestScrollArea) {
    test::Desktop d{R"({
      "window_list": [{"pid": 200, "owner": "Mail", "number": 1}],
      "apps": [{"name": "Mail", "pid": 200, "root": {"AXRole": "AXApplication", "children": [
        {"AXRole": "AXWindow", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 1000, "height": 800},
         "children": [
          {"AXRole": "AXScrollArea", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 200, "height": 800}},
          {"AXRole": "AXGroup", "children": [
            {"AXRole": "AXScrollArea", "AXPosition": {"x": 200, "y": 100}, "AXSize": {"width": 800, "height": 700}},
            {"AXRole": "AXScrollArea", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 700, "height": 800}},
            {"AXRole": "AXScrollArea", "AXSize": {"width": 5000, "height": 5000}}
          ]}
        ]}
      ]}}]
    })"};
    auto sys = d.system();
    const auto p = apps::find_best_scroll_point(*sys, 200);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (Point{600, 450}));
}

TEST(FindBestScrollPoint, FallsBackToTheContentSideOfTheFirstWindow) {
    test::Desktop d{R"({
      "apps": [
        {"name": "Notes", "pid": 200, "root": {"AXRole": "AXApplication", "children": [
          {"AXRole": "AXWindow", "AXPosition": {"x": 100, "y": 100}, "AXSize": {"width": 1000, "height": 800},
           "children": [{"AXRole": "AXScrollArea", "AXPosition": {"x": 100, "y": 100}}]}
        ]}},
        {"name": "Headless", "pid": 300, "root": {"AXRole": "AXApplication", "children": [
          {"AXRole": "AXWindow", "AXPosition": {"x": 100, "y": 100}}
        ]}},
        {"name": "Empty", "pid": 400, "root": {"AXRole": "AXApplication"}}
      ]
    })"};
    auto sys = d.system();
    EXPECT_EQ(apps::find_best_scroll_point(*sys, 200), (Point{750, 500}));
    EXPECT_EQ(apps::find_best_scroll_point(*sys, 300), std::nullopt);
    EXPECT_EQ(apps::find_best_scroll_point(*sys, 400), std::nullopt);
    EXPECT_EQ(apps::find_best_scroll_point(*sys, 999), std::nullopt);
}

TEST(FindBestScrollPoint, LooksNoDeeperThanEightLevels) {
    // A scroll area at depth 9 is out of reach; the one at depth 8 is found.
    auto nest = [](int depth, std::string_view leaf) {
        std::string s(leaf);
        for (int i = 0; i < depth - 1; ++i) s = R"({"AXRole": "AXGroup", "children": [)" + s + "]}";
        return s;
    };
    const std::string area8 = R"({"AXRole": "AXScrollArea", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 10, "height": 10}})";
    const std::string area9 = R"({"AXRole": "AXScrollArea", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 90, "height": 90}})";
    test::Desktop d{R"({"apps": [{"name": "Deep", "pid": 200, "root": {"AXRole": "AXApplication", "children": [)" +
                    nest(8, area8) + "," + nest(9, area9) + "]}}]}"};
    auto sys = d.system();
    EXPECT_EQ(apps::find_best_scroll_point(*sys, 200), (Point{5, 5}));
}

// ---- first window -------------------------------------------------------------------------

TEST(WindowOps, RaiseMovesAndResizesOnlyTheFirstWindow) {
    test::Desktop d{kWindowed};
    auto sys = d.system();
    EXPECT_TRUE(apps::raise_window(*sys, 200));
    EXPECT_EQ(apps::set_window_position(*sys, 200, 50, 60.5), true);
    EXPECT_EQ(apps::set_window_size(*sys, 200, 640, 480), true);
    const auto window = d.state()["apps"][1]["root"]["children"][1];
    EXPECT_EQ(window["AXPosition"], (nlohmann::json{{"x", 50}, {"y", 60.5}}));
    EXPECT_EQ(window["AXSize"], (nlohmann::json{{"width", 640}, {"height", 480}}));
    EXPECT_FALSE(d.state()["apps"][1]["root"]["children"][2].contains("AXPosition"));
    const auto sets = d.events("ax_set");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["attr"], "AXPosition");
    EXPECT_EQ(sets[1]["attr"], "AXSize");
    // The menu bar before it is passed over, although it would accept the action.
    EXPECT_EQ(d.events("ax_action").size(), 1u);
}

TEST(WindowOps, NoWindowOrARefusingOneAnswersFalse) {
    test::Desktop d{kWindowed};
    auto sys = d.system();
    for (std::int32_t pid : {400, 999}) {
        EXPECT_FALSE(apps::raise_window(*sys, pid)) << pid;
        EXPECT_EQ(apps::set_window_position(*sys, pid, 1, 1), false) << pid;
        EXPECT_EQ(apps::set_window_size(*sys, pid, 1, 1), false) << pid;
    }
    EXPECT_FALSE(apps::raise_window(*sys, 300));
    EXPECT_EQ(apps::set_window_position(*sys, 300, 1, 1), false);
    EXPECT_EQ(apps::set_window_size(*sys, 300, 1, 1), false);
    EXPECT_EQ(d.state()["apps"][2]["root"]["children"][0]["AXPosition"], (nlohmann::json{{"x", 5}, {"y", 5}}));
}

// A window manager that says yes and leaves the window where it was (or puts it
// elsewhere) is read back and reported, never taken at its word.
TEST(WindowOps, AWindowThatDidNotMoveFailsSayingWhereItIs) {
    test::Desktop d{R"({"apps": [{"name": "Fixed", "pid": 500, "root": {"AXRole": "AXApplication", "children": [
      {"AXRole": "AXWindow", "AXPosition": {"x": 10, "y": 20}, "AXSize": {"width": 300, "height": 200},
       "settable": ["AXPosition", "AXSize"], "value_policy": "ignore"}]}}]})"};
    auto sys = d.system();
    const auto moved = apps::set_window_position(*sys, 500, 400, 300);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().kind, ErrorKind::PlatformError);
    EXPECT_EQ(moved.error().text, "the window manager did not move the window to (400, 300): it is at (10, 20)");
    const auto resized = apps::set_window_size(*sys, 500, 640.5, 480);
    ASSERT_FALSE(resized.has_value());
    EXPECT_EQ(resized.error().text, "the window manager did not resize the window to (640.5, 480): it is (300, 200)");
    // Where it already is, within a point, counts as done.
    EXPECT_EQ(apps::set_window_position(*sys, 500, 10.5, 19.25), true);
    EXPECT_EQ(apps::set_window_size(*sys, 500, 300, 201), true);
}

// ---- activation ----------------------------------------------------------------------------

TEST(AppleScript, ActivatingAQuotedNameReachesThatApplicationOnly) {
    test::Desktop d{R"({
      "frontmost": "Finder",
      "apps": [
        {"name": "Finder", "pid": 100, "root": {"AXRole": "AXApplication"}},
        {"name": "My \"Best\" App", "pid": 200, "root": {"AXRole": "AXApplication"}}
      ]
    })"};
    auto sys = d.system();
    apps::PidCache cache;
    ASSERT_TRUE(apps::activate_app(*sys, cache, "My \"Best\" App").has_value());
    EXPECT_EQ(d.state()["frontmost"], "My \"Best\" App");
    EXPECT_EQ(d.events("tool")[0]["argv"][2], R"(tell application "My \"Best\" App" to activate)");
}

}  // namespace
}  // namespace ovrin
