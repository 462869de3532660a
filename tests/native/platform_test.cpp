#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/text.h"
#include "support/desktop_fixture.h"
#include "native/platform.h"

namespace ovrin {

namespace {

using test::Desktop;
using nlohmann::json;

// Calc: a window with buttons and a display, not frontmost. Notes (frontmost): a menu
// bar, an untitled window with an editable field, and a second window.
constexpr const char* kDesktop = R"({
  "frontmost": "Notes",
  "installed": {"Maps": {"pid": 300, "root": {"AXRole": "AXApplication", "AXTitle": "Maps"}}},
  "apps": [
    {"name": "Calc", "pid": 100, "root": {"AXRole": "AXApplication", "AXTitle": "Calc", "children": [
      {"AXRole": "AXWindow", "AXTitle": "Calculator", "settable": ["AXPosition", "AXSize"],
       "AXPosition": {"x": 100, "y": 100}, "AXSize": {"width": 1000, "height": 800}, "children": [
        {"AXRole": "AXButton", "AXTitle": "Equals", "AXIdentifier": "eq", "actions": ["AXPress"],
         "AXPosition": {"x": 200, "y": 300}, "AXSize": {"width": 40, "height": 20}},
        {"AXRole": "AXButton", "AXTitle": "Equals", "AXIdentifier": "eq2",
         "AXPosition": {"x": 300, "y": 300}, "AXSize": {"width": 40, "height": 20}},
        {"AXRole": "AXButton", "AXTitle": "Sizeless", "AXPosition": {"x": 1, "y": 1}},
        {"AXRole": "AXStaticText", "AXTitle": "Display", "AXValue": "42"},
        {"AXRole": "AXButton", "AXTitle": ""}]}]}},
    {"name": "Notes", "pid": 200, "root": {"AXRole": "AXApplication", "AXTitle": "Notes", "children": [
      {"AXRole": "AXMenuBar", "AXTitle": "Menu"},
      {"AXRole": "AXWindow", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 500, "height": 400}, "children": [
        {"AXRole": "AXTextField", "AXTitle": "Body", "AXIdentifier": "body", "AXValue": "old",
         "settable": ["AXValue", "AXFocused"], "actions": ["AXScrollToVisible"],
         "AXPosition": {"x": 10, "y": 10}, "AXSize": {"width": 200, "height": 100}}]},
      {"AXRole": "AXWindow", "AXTitle": "Second"}]}}
  ]
})";

template <class T>
void expect_error(const Result<T>& r, ErrorKind kind, std::string_view text) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, kind) << r.error().message();
    EXPECT_EQ(r.error().text, text);
}

Selector sel(std::optional<std::string> app, std::optional<Role> role, std::optional<std::string> name) {
    Selector s;
    s.app = std::move(app);
    s.role = std::move(role);
    s.name = std::move(name);
    return s;
}

std::vector<std::string> names(const std::vector<AccessibilityNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name.value_or("<none>"));
    return out;
}

class MacOSPlatformTest : public ::testing::Test {
protected:
    Desktop desktop{kDesktop};
    MacOSPlatform platform{desktop.system()};

    json element_state(std::size_t app, std::initializer_list<std::size_t> path) {
        json e = desktop.state()["apps"][app]["root"];
        for (std::size_t i : path) e = e["children"][i];
        return e;
    }
    std::string message(const Action& a) {
        auto r = platform.perform(a);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        if (!r) return {};
        EXPECT_TRUE(r->success);
        return r->message.value_or("<none>");
    }
};

}  // namespace

TEST(MacOSPlatformPermission, TreeAndSearchesNeedIt) {
    Desktop desktop(R"({"trusted": false, "apps": [{"name": "Calc", "pid": 100, "root": {"AXRole": "AXApplication"}}]})");
    MacOSPlatform platform(desktop.system());
    const std::string text =
        "Accessibility permission not granted. Go to System Settings > Privacy & Security > Accessibility and "
        "add this application.";
    expect_error(platform.tree(std::nullopt, std::nullopt), ErrorKind::PermissionDenied, text);
    expect_error(platform.find(Selector{}), ErrorKind::PermissionDenied, text);
    expect_error(platform.find_one(Selector{}), ErrorKind::PermissionDenied, text);
    EXPECT_EQ(platform.check_permissions(), false);
    // Listing applications comes from the window list and needs no permission.
    auto apps = platform.applications();
    ASSERT_TRUE(apps.has_value());
    EXPECT_EQ(apps->size(), 1u);
}

TEST_F(MacOSPlatformTest, TreeWithoutApplicationIsASystemRoot) {
    auto root = platform.tree(std::nullopt, 0);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->role, Role::SystemWide);
    EXPECT_EQ(root->name, "System");
    EXPECT_EQ(root->pid, std::nullopt);
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0].name, "Calc");
    EXPECT_EQ(root->children[1].pid, 200u);
    for (const auto& app : root->children) EXPECT_TRUE(app.children.empty());

    // Application nodes sit at depth 1, so limit 2 gives them one level of children.
    auto two = platform.tree(std::nullopt, 2);
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->children[0].children.size(), 1u);
    EXPECT_TRUE(two->children[0].children[0].children.empty());

    auto calc = platform.tree("calc", std::nullopt);
    ASSERT_TRUE(calc.has_value());
    EXPECT_EQ(calc->role, Role::Application);
    EXPECT_EQ(node_count(*calc), 7u);
    expect_error(platform.tree("Nope", std::nullopt), ErrorKind::ApplicationNotFound, "Nope");
}

TEST_F(MacOSPlatformTest, FindAcrossApplicationsAndWithin) {
    using V = std::vector<std::string>;
    auto windows = platform.find(sel(std::nullopt, Role::Window, std::nullopt));
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(names(*windows), (V{"Calculator", "<none>", "Second"}));
    for (const auto& w : *windows) EXPECT_TRUE(w.children.empty());

    auto equals = platform.find(sel("Calc", Role::Button, "Equals"));
    ASSERT_TRUE(equals.has_value());
    ASSERT_EQ(equals->size(), 2u);
    EXPECT_EQ((*equals)[1].id, "eq2");
    expect_error(platform.find(sel("Nope", std::nullopt, std::nullopt)), ErrorKind::ApplicationNotFound, "Nope");
}

TEST_F(MacOSPlatformTest, FindOneTakesTheFirstMatchAndIgnoresIndex) {
    Selector s = sel(std::nullopt, Role::Button, "Equals");
    s.index = 1;
    auto one = platform.find_one(s);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->id, "eq");
    EXPECT_EQ(one->pid, 100u);

    Selector missing = sel("Notes", Role::Button, "Equals");
    expect_error(platform.find_one(missing), ErrorKind::ElementNotFound, debug_string(missing));
    Selector nowhere = sel(std::nullopt, Role::Slider, std::nullopt);
    expect_error(platform.find_one(nowhere), ErrorKind::ElementNotFound, debug_string(nowhere));
}

TEST_F(MacOSPlatformTest, PressAnswersFalseForAnUnknownApplicationSetValueFails) {
    EXPECT_EQ(platform.press(sel("Nope", Role::Button, "Equals")), false);
    expect_error(platform.set_value(sel("Nope", Role::TextField, std::nullopt), "x"),
                 ErrorKind::ApplicationNotFound, "Nope");
    expect_error(platform.scroll_to_visible(sel("Nope", Role::TextField, std::nullopt)),
                 ErrorKind::ApplicationNotFound, "Nope");
}

TEST_F(MacOSPlatformTest, ElementActions) {
    Selector equals = sel("Calc", Role::Button, "Equals");
    EXPECT_EQ(platform.press(equals), true);
    auto actions = desktop.events("ax_action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["action"], "AXPress");
    EXPECT_EQ(actions[0]["pid"], 100);

    Selector by_id;
    by_id.app = "Calc";
    by_id.id = "eq2";
    EXPECT_EQ(platform.press(by_id), false);  // the application refuses the action
    EXPECT_EQ(platform.press(sel("Calc", Role::Button, "Missing")), false);

    Selector body = sel("Notes", Role::TextField, "Body");
    EXPECT_EQ(platform.set_value(body, "new"), true);
    EXPECT_EQ(element_state(1, {1, 0})["AXValue"], "new");
    EXPECT_EQ(platform.set_value(sel("Calc", Role::StaticText, std::nullopt), "x"), false);  // not settable
    EXPECT_EQ(platform.set_value(sel("Notes", Role::Slider, std::nullopt), "x"), false);

    EXPECT_EQ(platform.scroll_to_visible(body), true);
    EXPECT_EQ(platform.scroll_to_visible(equals), false);
    EXPECT_EQ(desktop.events("ax_action").back()["action"], "AXScrollToVisible");
}

TEST_F(MacOSPlatformTest, ElementActionsWithoutApplicationSearchFromTheSystemWideElement) {
    // The system-wide element has no children, so only it is searched.
    EXPECT_EQ(platform.press(sel(std::nullopt, Role::Button, "Equals")), false);
    EXPECT_EQ(platform.set_value(sel(std::nullopt, Role::TextField, "Body"), "x"), false);
}

TEST_F(MacOSPlatformTest, ClickAtCoordinatesOrAtTheElementCentre) {
    ClickAction at;
    at.coordinates = Coordinates{12.5, 40};
    EXPECT_EQ(message(at), "clicked at (12.5, 40)");
    auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0]["type"], 5);
    EXPECT_EQ(mouse[1]["type"], 1);
    EXPECT_EQ(mouse[2]["type"], 2);
    EXPECT_EQ(mouse[2]["x"], 12.5);
    EXPECT_EQ(mouse[2]["click_state"], 1);
    EXPECT_FALSE(mouse[2].contains("target_pid"));

    ClickAction on = {sel("Calc", Role::Button, "Equals"), std::nullopt, MouseButton::Left, 1};
    EXPECT_EQ(message(on), "clicked at (220, 310)");
    mouse = desktop.events("mouse");
    EXPECT_EQ(mouse.back()["target_pid"], 100);
    EXPECT_EQ(mouse.back()["y"], 310);

    // Coordinates with a selector's application: the coordinates decide, the application
    // is still resolved for the target process.
    ClickAction both = {sel("Calc", Role::Button, "No such"), Coordinates{5, 6}, MouseButton::Right, 2};
    EXPECT_EQ(message(both), "clicked at (5, 6)");
    mouse = desktop.events("mouse");
    EXPECT_EQ(mouse.back()["type"], 4);
    EXPECT_EQ(mouse.back()["click_state"], 2);
    EXPECT_EQ(mouse.back()["target_pid"], 100);
}

TEST_F(MacOSPlatformTest, ClickAndMoveErrors) {
    const std::size_t before = desktop.events("mouse").size();
    expect_error(platform.perform(ClickAction{}), ErrorKind::PlatformError,
                 "click requires either a selector or coordinates");
    expect_error(platform.perform(ClickAction{sel("Nope", std::nullopt, std::nullopt), Coordinates{1, 2}}),
                 ErrorKind::ApplicationNotFound, "Nope");
    expect_error(platform.perform(ClickAction{sel("Calc", Role::Button, "Sizeless"), std::nullopt}), ErrorKind::PlatformError,
                 "element has no position/size — cannot compute click target");
    Selector missing = sel("Calc", Role::Button, "Missing");
    expect_error(platform.perform(ClickAction{missing, std::nullopt}), ErrorKind::ElementNotFound, debug_string(missing));

    expect_error(platform.perform(MoveMouseAction{}), ErrorKind::PlatformError,
                 "move_mouse requires either a selector or coordinates");
    expect_error(platform.perform(MoveMouseAction{sel("Calc", Role::Button, "Sizeless"), std::nullopt}), ErrorKind::PlatformError,
                 "element has no position");
    EXPECT_EQ(desktop.events("mouse").size(), before);  // nothing was posted
}

TEST_F(MacOSPlatformTest, MoveMouse) {
    EXPECT_EQ(message(MoveMouseAction{std::nullopt, Coordinates{1.5, 2}}), "moved mouse to (1.5, 2)");
    EXPECT_EQ(message(MoveMouseAction{sel("Calc", Role::Button, "Equals"), std::nullopt}), "moved mouse to (220, 310)");
    auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[1]["type"], 5);
    EXPECT_FALSE(mouse[1].contains("target_pid"));
}

TEST_F(MacOSPlatformTest, DragFromStartToEnd) {
    EXPECT_EQ(message(DragAction{1, 2, 30.5, 40}), "dragged from (1, 2) to (30.5, 40)");
    auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 23u);  // move, down, 20 drag steps, up
    EXPECT_EQ(mouse.front()["type"], 5);
    EXPECT_EQ(mouse.front()["x"], 1);
    EXPECT_EQ(mouse.back()["type"], 2);
    EXPECT_EQ(mouse.back()["x"], 30.5);
    EXPECT_EQ(mouse.back()["y"], 40);
}

TEST_F(MacOSPlatformTest, ScrollWithApplicationUsesTheFallbackPoint) {
    EXPECT_EQ(message(ScrollAction{ScrollDirection::Down, 3, "Calc", std::nullopt}), "scrolled Down by 3");
    // No scroll area: right of the centre of the first window at (100, 100), 1000×800.
    auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0]["x"], 750);
    EXPECT_EQ(mouse[0]["y"], 500);
    EXPECT_EQ(mouse[0]["target_pid"], 100);
    auto scrolls = desktop.events("scroll");
    ASSERT_EQ(scrolls.size(), 8u);
    EXPECT_EQ(scrolls[0]["wheel1"], -15);
    EXPECT_EQ(scrolls[7]["target_pid"], 100);
    // The application was activated before the scroll.
    EXPECT_EQ(desktop.state()["frontmost"], "Calc");
}

TEST_F(MacOSPlatformTest, ScrollOverASelectedElementOrNowhere) {
    EXPECT_EQ(message(ScrollAction{ScrollDirection::Up, 1, "Calc", sel(std::nullopt, Role::Button, "Equals")}),
              "scrolled Up by 1");
    auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0]["x"], 220);

    // A selector that matches nothing scrolls without moving the pointer.
    EXPECT_EQ(message(ScrollAction{ScrollDirection::Left, 1, "Calc", sel(std::nullopt, Role::Slider, std::nullopt)}),
              "scrolled Left by 1");
    EXPECT_EQ(desktop.events("mouse").size(), 1u);

    EXPECT_EQ(message(ScrollAction{ScrollDirection::Right, 2, std::nullopt, std::nullopt}), "scrolled Right by 2");
    auto scrolls = desktop.events("scroll");
    EXPECT_FALSE(scrolls.back().contains("target_pid"));
    expect_error(platform.perform(ScrollAction{ScrollDirection::Up, 1, "Nope", std::nullopt}), ErrorKind::ApplicationNotFound,
                 "Nope");
}

TEST_F(MacOSPlatformTest, TypeCountsCharactersNotBytes) {
    struct Case { const char* text; bool submit; const char* message; };
    const Case cases[] = {
        {"", false, "typed 0 characters"},
        {"", true, "typed 0 characters and submitted"},
        {"ünï", false, "typed 3 characters"},
        {"a😀", true, "typed 2 characters and submitted"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(TypeAction{c.text, std::nullopt, c.submit}), c.message) << c.text;
    // The submitted ones end with Return.
    auto keys = desktop.events("key");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back()["code"], 36);
}

TEST_F(MacOSPlatformTest, TypeReportsAsManyCharactersAsItTyped) {
    // Each byte that does not begin a well-formed character is typed as U+FFFD; the
    // count must agree with the key presses actually sent.
    struct Case { const char* what; std::string text; std::size_t typed; };
    const Case cases[] = {
        {"lone continuation byte", "\x80x", 2},
        {"overlong NUL", "\xC0\x80", 2},
        {"cut-off sequence", "a\xE2\x82", 3},
    };
    for (const auto& c : cases) {
        const std::size_t before = desktop.events("key").size();
        EXPECT_EQ(message(TypeAction{c.text, std::nullopt, false}), fmt::format("typed {} characters", c.typed)) << c.what;
        EXPECT_EQ(desktop.events("key").size() - before, 2 * c.typed) << c.what;
    }
}

TEST_F(MacOSPlatformTest, TypeIntoAnElementReplacesItsValue) {
    Selector body = sel("Notes", Role::TextField, "Body");
    EXPECT_EQ(message(TypeAction{"hi", body, false}), "typed 2 characters");
    EXPECT_EQ(element_state(1, {1, 0})["AXValue"], "hi");
    auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[1]["x"], 110);  // centre of (10, 10) 200×100
    EXPECT_EQ(mouse[1]["y"], 60);
    EXPECT_FALSE(mouse[1].contains("target_pid"));

    Selector missing = sel("Notes", Role::TextField, "Missing");
    expect_error(platform.perform(TypeAction{"x", missing, false}), ErrorKind::ElementNotFound,
                 debug_string(missing));
    expect_error(platform.perform(TypeAction{"x", sel("Calc", Role::StaticText, std::nullopt), false}),
                 ErrorKind::PlatformError, "element has no position/size");
}

TEST_F(MacOSPlatformTest, KeyPress) {
    EXPECT_EQ(message(KeyPressAction{"cmd+shift+p", std::nullopt}), "pressed cmd+shift+p");
    auto keys = desktop.events("key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["code"], 35);
    EXPECT_EQ(keys[0]["flags"], 0x120000);

    EXPECT_EQ(message(KeyPressAction{"Return", "Calc"}), "pressed Return");
    EXPECT_FALSE(desktop.events("tool").empty());  // the application was fronted by script
    expect_error(platform.perform(KeyPressAction{"hyper+a", std::nullopt}), ErrorKind::PlatformError, "unknown modifier: 'hyper'");
}

TEST_F(MacOSPlatformTest, FocusAndFocused) {
    expect_error(platform.focused(), ErrorKind::ElementNotFound, "no element is currently focused");
    EXPECT_EQ(message(FocusAction{sel("Notes", Role::TextField, "Body")}), "focused element");
    auto focused = platform.focused();
    ASSERT_TRUE(focused.has_value());
    EXPECT_EQ(focused->id, "body");

    expect_error(platform.perform(FocusAction{sel("Calc", Role::Button, "Equals")}), ErrorKind::PlatformError,
                 "failed to set focus on element");
    Selector missing = sel("Calc", Role::Button, "Missing");
    expect_error(platform.perform(FocusAction{missing}), ErrorKind::ElementNotFound, debug_string(missing));
}

TEST_F(MacOSPlatformTest, TextCollectsValuesAndNames) {
    auto text = platform.text("Calc");
    ASSERT_TRUE(text.has_value());
    // The static text gives its value; the button with an empty name gives nothing.
    EXPECT_EQ(*text, "Calc\nCalculator\nEquals\nEquals\nSizeless\n42");
    // Without an application the walk starts at the synthetic root, which is named too.
    auto all = platform.text(std::nullopt);
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(all->starts_with("System\nCalc\nCalculator\n")) << *all;
    EXPECT_TRUE(all->ends_with("\nNotes\nMenu\nold\nSecond")) << *all;  // the field shows its value
    expect_error(platform.text("Nope"), ErrorKind::ApplicationNotFound, "Nope");
}

TEST(CollectText, TextRolesPreferTheirValue) {
    auto node = [](Role r, std::optional<std::string> name, std::optional<std::string> value) {
        AccessibilityNode n;
        n.role = std::move(r);
        n.name = std::move(name);
        n.value = std::move(value);
        return n;
    };
    AccessibilityNode root = node(Role::Window, "W", "ignored");
    root.children = {
        node(Role::TextField, "Label", "typed"),
        node(Role::Heading, "Title", std::nullopt),
        node(Role::Paragraph, std::nullopt, ""),  // an empty text still counts for text roles
        node(Role::Link, std::nullopt, std::nullopt),
        node(Role::Button, "", std::nullopt),
        node(Role::other("AXCell"), "Cell", "v"),
    };
    root.children[1].children = {node(Role::StaticText, "n", "v")};
    std::vector<std::string> lines;
    collect_text(root, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"W", "typed", "Title", "v", "", "Cell"}));

    // A tree far deeper than the stack allows for recursion reads whole, in order.
    AccessibilityNode deep;
    deep.role = Role::Group;
    deep.name = "0";
    AccessibilityNode* at = &deep;
    for (int i = 1; i < 100'000; ++i) {
        AccessibilityNode next;
        next.role = Role::Group;
        next.name = std::to_string(i);
        at->children.push_back(std::move(next));
        at = &at->children.back();
    }
    lines.clear();
    collect_text(deep, lines);
    ASSERT_EQ(lines.size(), 100'000u);
    EXPECT_EQ(lines.front(), "0");
    EXPECT_EQ(lines.back(), "99999");
}

TEST_F(MacOSPlatformTest, ApplicationsAndWindows) {
    auto apps = platform.applications();
    ASSERT_TRUE(apps.has_value());
    ASSERT_EQ(apps->size(), 2u);
    EXPECT_EQ((*apps)[0].name, "Calc");
    EXPECT_FALSE((*apps)[0].frontmost);
    EXPECT_TRUE((*apps)[1].frontmost);

    auto notes = platform.windows("notes");
    ASSERT_TRUE(notes.has_value());
    ASSERT_EQ(notes->size(), 2u);  // the menu bar is not a window
    EXPECT_EQ((*notes)[0].title, "(untitled)");
    EXPECT_EQ((*notes)[0].app, "notes");  // as the caller wrote it
    EXPECT_EQ((*notes)[0].size, (Size{500, 400}));
    EXPECT_EQ((*notes)[1].title, "Second");

    auto all = platform.windows(std::nullopt);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].app, "Calc");
    EXPECT_EQ((*all)[0].pid, 100u);
    expect_error(platform.windows("Nope"), ErrorKind::ApplicationNotFound, "Nope");
}

TEST_F(MacOSPlatformTest, WindowMovesAndLaunches) {
    EXPECT_EQ(platform.move_window("Calc", 5, 6), true);
    EXPECT_EQ(element_state(0, {0})["AXPosition"], (json{{"x", 5}, {"y", 6}}));
    EXPECT_EQ(platform.resize_window("Notes", 5, 6), false);  // its window refuses
    expect_error(platform.move_window("Nope", 1, 1), ErrorKind::ApplicationNotFound, "Nope");

    expect_error(platform.open_application("Nope"), ErrorKind::ApplicationNotFound, "Nope");
    ASSERT_TRUE(platform.open_application("Maps").has_value());
    auto apps = platform.applications();
    ASSERT_TRUE(apps.has_value());
    EXPECT_EQ(apps->back().name, "Maps");
    auto tools = desktop.events("tool");
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back()["argv"], (json{"open", "-a", "Maps"}));
}

TEST_F(MacOSPlatformTest, ScreenshotToTheDefaultPath) {
    const std::string path = fmt::format("/tmp/ovrin-screenshot-{}.png", ::getpid());
    auto r = platform.perform(ScreenshotAction{});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->message, "screenshot saved to " + path);
    EXPECT_EQ(r->path, path);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    EXPECT_EQ(desktop.events("tool").back()["argv"], (json{"screencapture", "-x", path}));
}

// The fake desktop, except that no service can be asked (its tool would not start).
class ToolsCannotStart final : public test::ForwardingSystem {
public:
    explicit ToolsCannotStart(std::unique_ptr<sys::FakeSystem> fake) : ForwardingSystem(*fake), fake_(std::move(fake)) {}
    sys::ServiceResult<void> activate(std::string_view) override { return missing(); }
    sys::ServiceResult<void> open(std::string_view) override { return missing(); }
    sys::ServiceResult<void> capture(const std::string&, std::optional<std::uint32_t>) override { return missing(); }

private:
    static sys::ServiceResult<void> missing() {
        return std::unexpected(sys::ServiceFailure{true, "No such file or directory"});
    }

    std::unique_ptr<sys::FakeSystem> fake_;
};

TEST(MacOSPlatformTools, FailuresCarryTheirOwnTexts) {
    Desktop desktop{kDesktop};
    MacOSPlatform platform(desktop.system());
    // The tool runs but cannot write there.
    expect_error(platform.perform(ScreenshotAction{(desktop.dir() / "missing" / "shot.png").string(), std::nullopt}),
                 ErrorKind::PlatformError, "screencapture returned non-zero exit code");

    MacOSPlatform toolless(std::make_unique<ToolsCannotStart>(desktop.system()));
    expect_error(toolless.perform(ScreenshotAction{(desktop.dir() / "shot.png").string(), std::nullopt}), ErrorKind::PlatformError,
                 "screencapture failed: No such file or directory");
    expect_error(toolless.open_application("Maps"), ErrorKind::PlatformError,
                 "failed to open 'Maps': No such file or directory");
    expect_error(toolless.activate("calc"), ErrorKind::PlatformError,
                 "failed to activate calc: No such file or directory");
}

// The fake desktop, where Calc did not answer within its time in this command: its tree
// still shows what the fake holds, but finding nothing there proves nothing.
class CalcSilent final : public test::ForwardingSystem {
public:
    explicit CalcSilent(std::unique_ptr<sys::FakeSystem> fake) : ForwardingSystem(*fake), fake_(std::move(fake)) {}
    std::optional<std::chrono::milliseconds> unanswered(const sys::Element& app) override {
        if (pid_of(app) == 100) return std::chrono::milliseconds(2500);
        return std::nullopt;
    }

private:
    std::unique_ptr<sys::FakeSystem> fake_;
};

TEST(MacOSPlatformUnanswered, FindingNothingInASilentApplicationIsItsTimeout) {
    Desktop desktop{kDesktop};
    MacOSPlatform platform(std::make_unique<CalcSilent>(desktop.system()));
    const Selector nothing = sel("Calc", Role::Button, "Nothing");
    for (const auto& error : {platform.find(nothing).error(), platform.find_one(nothing).error()}) {
        EXPECT_EQ(error.kind, ErrorKind::Timeout);
        EXPECT_EQ(error.message(), "timeout after 2.5s: application \"Calc\" is not answering");
    }
    // What it did show is found; another application's "nothing" is still nothing.
    auto found = platform.find(sel("Calc", Role::Button, "Sizeless"));
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->size(), 1u);
    auto none = platform.find(sel("Notes", Role::Button, "Nothing"));
    ASSERT_TRUE(none.has_value()) << none.error().message();
    EXPECT_TRUE(none->empty());
    auto missing = platform.find_one(sel("Notes", Role::Button, "Nothing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::ElementNotFound);
}

TEST(MacOSPlatformScreenshot, LargestWindowOfTheApplication) {
    Desktop desktop(R"({"apps": [{"name": "Calc", "pid": 100, "root": {"AXRole": "AXApplication"}}],
        "window_list": [{"pid": 100, "owner": "Calc", "number": 5, "width": 800, "height": 600},
                        {"pid": 100, "owner": "Calc", "number": 6, "width": 1200, "height": 800},
                        {"pid": 100, "owner": "Calc", "number": 7, "width": 1200, "height": 800}]})");
    MacOSPlatform platform(desktop.system());
    const std::string path = (desktop.dir() / "shot.png").string();
    auto r = platform.perform(ScreenshotAction{path, "calc"});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(desktop.events("tool").back()["argv"], (json{"screencapture", "-x", "-l", "6", path}));
    EXPECT_TRUE(std::filesystem::exists(path));

    expect_error(platform.perform(ScreenshotAction{path, "Nope"}), ErrorKind::ApplicationNotFound, "Nope");
}

}  // namespace ovrin
