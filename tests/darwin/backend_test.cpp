// The native backend over DarwinSystem and the model of Apple's frameworks gives what it
// gives over the simulated desktop, scenario by scenario, for one desktop text read by
// both; and every framework object is released exactly once afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/snapshot.h"
#include "core/action.h"
#include "core/node.h"
#include "darwin/darwin_system.h"
#include "model/model.h"
#include "native/platform.h"
#include "support/desktop_fixture.h"

namespace ovrin {
namespace {

using json = nlohmann::json;

// Calc: a window with a button whose press changes the display, a checkbox whose value is
// a number, a button named only by its description, a group that refuses batched reads,
// a scroll area, and an element whose every attribute is of the wrong kind. Notes
// (frontmost): a menu bar, a window with a focused editable field, and a second window.
// Empty: an application without windows.
constexpr const char* kDesktop = R"({
  "frontmost": "Notes",
  "apps": [
    {"name": "Calc", "pid": 100, "root": {"AXRole": "AXApplication", "AXTitle": "Calc", "children": [
      {"AXRole": "AXWindow", "AXTitle": "Calculator", "settable": ["AXPosition", "AXSize"],
       "AXPosition": {"x": 100, "y": 100}, "AXSize": {"width": 1000, "height": 800}, "children": [
        {"AXRole": "AXButton", "AXTitle": "Equals", "AXIdentifier": "eq", "actions": ["AXPress"],
         "on_press": [{"set": {"id": "display", "attr": "AXValue", "value": "4"}}],
         "AXPosition": {"x": 200, "y": 300}, "AXSize": {"width": 40, "height": 20}},
        {"AXRole": "AXStaticText", "AXTitle": "Display", "AXIdentifier": "display", "AXValue": "42"},
        {"AXRole": "AXCheckBox", "AXTitle": "Scientific", "AXValue": 1, "AXEnabled": true, "AXFocused": false},
        {"AXRole": "AXButton", "AXDescription": "Close"},
        {"AXRole": "AXGroup", "AXTitle": "Keys", "AXHelp": "digits", "AXValue": "", "no_batch": true, "children": [
          {"AXRole": "AXButton", "AXTitle": "Seven", "AXPosition": {"x": 210, "y": 400},
           "AXSize": {"width": 30, "height": 30}}]},
        {"AXRole": "AXScrollArea", "AXPosition": {"x": 120, "y": 500}, "AXSize": {"width": 300, "height": 200}},
        {"AXRole": "AXButton", "AXTitle": 7, "AXPosition": "left", "AXSize": {"width": "wide", "height": 3},
         "AXFocused": "yes", "AXEnabled": 1, "AXIdentifier": ["x"], "AXChildren": {"not": "a list"},
         "children": [{"AXRole": "AXButton", "AXTitle": "Hidden by AXChildren"}]}]}]}},
    {"name": "Notes", "pid": 200, "root": {"AXRole": "AXApplication", "AXTitle": "Notes", "children": [
      {"AXRole": "AXMenuBar", "AXTitle": "Menu", "children": [{"AXRole": "AXMenuItem", "AXTitle": "File"}]},
      {"AXRole": "AXWindow", "AXTitle": "Notes \u2014 \u00fcn\u00ef", "AXPosition": {"x": 0, "y": 0},
       "AXSize": {"width": 500, "height": 400}, "children": [
        {"AXRole": "AXTextField", "AXTitle": "Body", "AXIdentifier": "body", "AXValue": "old", "AXFocused": true,
         "settable": ["AXValue", "AXFocused"], "actions": ["AXScrollToVisible"],
         "AXPosition": {"x": 10, "y": 10}, "AXSize": {"width": 200, "height": 100}}]},
      {"AXRole": "AXWindow", "AXTitle": "Second"}]}},
    {"name": "Empty", "pid": 300, "root": {"AXRole": "AXApplication"}}
  ]
})";

template <class T>
json output(const Result<T>& r) {
    if (!r) return json{{"error", std::string(r.error().code())}, {"text", r.error().text}};
    if constexpr (std::is_void_v<T>)
        return "done";
    else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
        return *r;
    else
        return json::parse(to_json(*r).dump());
}

Selector sel(std::optional<std::string> app, std::optional<Role> role, std::optional<std::string> name,
             std::optional<std::string> id = std::nullopt) {
    Selector s;
    s.app = std::move(app);
    s.role = std::move(role);
    s.name = std::move(name);
    s.id = std::move(id);
    return s;
}

class Backends : public ::testing::Test {
protected:
    void SetUp() override { load(kDesktop); }
    void TearDown() override {
        darwin_.reset();
        const model::Counts c = model::counts();
        EXPECT_EQ(c.live, 0) << "objects left retained";
        EXPECT_EQ(c.over_releases, 0) << "objects released twice";
        EXPECT_EQ(c.dead_uses, 0) << "objects used after their release";
        EXPECT_EQ(c.bad_arguments, 0);
    }

    void load(std::string_view desktop) {
        darwin_.reset();
        desktop_ = std::make_unique<test::Desktop>(desktop);
        fake_ = std::make_unique<MacOSPlatform>(desktop_->system());
        model::load(desktop);
        darwin_ = std::make_unique<MacOSPlatform>(std::make_unique<sys::DarwinSystem>());
    }

    // Runs one operation on both backends; their outputs must agree. Returns the output.
    template <class Op>
    json both(Op op, std::string_view what = {}) {
        json fake = output(op(*fake_));
        json darwin = output(op(*darwin_));
        EXPECT_EQ(darwin, fake) << what;
        return darwin;
    }

    // Posted input and accessibility changes, without the fake's time stamps.
    std::vector<json> fake_events() const {
        std::vector<json> out;
        for (json e : desktop_->events()) {
            const std::string kind = e.value("kind", "");
            if (kind == "tool") continue;
            e.erase("t");
            out.push_back(json::parse(e.dump()));
        }
        return out;
    }

    std::unique_ptr<test::Desktop> desktop_;
    std::unique_ptr<MacOSPlatform> fake_;
    std::unique_ptr<MacOSPlatform> darwin_;
};

TEST_F(Backends, TreesAtEveryDepth) {
    struct Case {
        std::optional<std::string> app;
        std::optional<std::uint32_t> depth;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt}, {std::nullopt, 0}, {std::nullopt, 2},
                                           {"Calc", std::nullopt}, {"notes", 1}, {"Calc", 3}, {"Nothing", 2}})
        both([&](Platform& p) { return p.tree(c.app, c.depth); }, c.app.value_or("-"));
}

TEST_F(Backends, SnapshotsOfEachApplication) {
    for (const std::optional<std::string>& app : {std::optional<std::string>{"Calc"}, {"Notes"}, {}}) {
        for (bool interactive : {false, true}) {
            auto fake = fake_->tree(app, std::nullopt);
            auto darwin = darwin_->tree(app, std::nullopt);
            ASSERT_TRUE(fake && darwin);
            const SnapshotResult a = create_snapshot(*fake, app, interactive, false);
            const SnapshotResult b = create_snapshot(*darwin, app, interactive, false);
            EXPECT_EQ(b.text, a.text) << app.value_or("-") << interactive;
            EXPECT_EQ(b.refs, a.refs);
            EXPECT_FALSE(b.text.empty());
        }
    }
}

TEST_F(Backends, BatchedAndOneByOneReads) {
    const json calc = both([](Platform& p) { return p.tree("Calc", std::nullopt); });
    EXPECT_GT(model::calls("AXUIElementCopyMultipleAttributeValues"), 0);

    // The group refused the batch, so it was read attribute by attribute: its help text
    // is its description and its empty value stays present.
    const json keys = calc["children"][0]["children"][4];
    EXPECT_EQ(keys["name"], "Keys");
    EXPECT_EQ(keys["description"], "digits");
    EXPECT_EQ(keys["value"], "");
    EXPECT_EQ(keys["children"][0]["name"], "Seven");

    // Values of the wrong kind count as absent: a number title, a text position, a size
    // of text, a text focus, a number for enabled, a list identifier, a child list that
    // is no list.
    const json odd = calc["children"][0]["children"][6];
    EXPECT_EQ(odd, (json{{"role", "button"}, {"pid", 100}})) << odd.dump();
    // A description alone names the element too.
    EXPECT_EQ(calc["children"][0]["children"][3]["name"], "Close");
    // A number value is no text value.
    EXPECT_FALSE(calc["children"][0]["children"][2].contains("value"));
}

TEST_F(Backends, Searches) {
    std::vector<Selector> selectors = {
        Selector{},
        sel(std::nullopt, Role::Button, std::nullopt),
        sel("Calc", Role::Button, std::nullopt),
        sel("Notes", std::nullopt, "File"),
        sel("Notes", Role::MenuItem, std::nullopt),
        sel(std::nullopt, std::nullopt, std::nullopt, "body"),
        sel("Calc", std::nullopt, "Seven"),
        sel("Calc", std::nullopt, "Nowhere"),
        sel("Nothing", Role::Button, std::nullopt),
    };
    Selector contains;
    contains.name_contains = "E";
    selectors.push_back(contains);
    Selector shallow = sel("Calc", std::nullopt, std::nullopt);
    shallow.max_depth = 1;
    selectors.push_back(shallow);
    for (const Selector& s : selectors) {
        both([&](Platform& p) { return p.find(s); }, debug_string(s));
        both([&](Platform& p) { return p.find_one(s); }, debug_string(s));
    }
}

TEST_F(Backends, TextFocusApplicationsAndWindows) {
    both([](Platform& p) { return p.text("Calc"); });
    both([](Platform& p) { return p.text(std::nullopt); });
    both([](Platform& p) { return p.focused(); });
    both([](Platform& p) { return p.check_permissions(); });
    both([](Platform& p) { return p.applications(); });
    both([](Platform& p) { return p.windows(std::nullopt); });
    const json notes = both([](Platform& p) { return p.windows("Notes"); });
    EXPECT_EQ(notes.size(), 2u);
    both([](Platform& p) { return p.windows("Nothing"); });
}

TEST_F(Backends, PressSetValueAndScrollIntoView) {
    EXPECT_EQ(both([](Platform& p) { return p.press(sel("Calc", std::nullopt, std::nullopt, "eq")); }), true);
    EXPECT_EQ(both([](Platform& p) { return p.press(sel("Calc", std::nullopt, "Close")); }), false);
    EXPECT_EQ(both([](Platform& p) { return p.press(sel("Nothing", std::nullopt, "Close")); }), false);
    EXPECT_EQ(both([](Platform& p) { return p.set_value(sel("Notes", std::nullopt, std::nullopt, "body"),
                                                        "new \xE2\x9C\x93 text"); }),
              true);
    EXPECT_EQ(both([](Platform& p) { return p.set_value(sel("Calc", std::nullopt, "Display"), "x"); }), false);
    EXPECT_EQ(both([](Platform& p) { return p.scroll_to_visible(sel("Notes", std::nullopt, "Body")); }), true);
    both([](Platform& p) { return p.perform(FocusAction{sel("Notes", Role::TextField, "Body")}); });

    // The effects read back the same.
    const json calc = both([](Platform& p) { return p.tree("Calc", std::nullopt); });
    EXPECT_EQ(calc["children"][0]["children"][1]["value"], "4");
    const json notes = both([](Platform& p) { return p.tree("Notes", std::nullopt); });
    EXPECT_EQ(notes["children"][1]["children"][0]["value"], "new \xE2\x9C\x93 text");
    EXPECT_EQ(model::events(), fake_events());
}

TEST_F(Backends, WindowMovesAndResizes) {
    EXPECT_EQ(both([](Platform& p) { return p.move_window("Calc", 50, 60.5); }), true);
    EXPECT_EQ(both([](Platform& p) { return p.resize_window("calc", 640, 480); }), true);
    EXPECT_EQ(both([](Platform& p) { return p.move_window("Empty", 1, 2); }), false);
    // Notes' first window does not accept moves.
    EXPECT_EQ(both([](Platform& p) { return p.resize_window("Notes", 1, 2); }), false);
    both([](Platform& p) { return p.move_window("Nothing", 1, 2); });
    const json calc = both([](Platform& p) { return p.tree("Calc", 2); });
    EXPECT_EQ(calc["children"][0]["position"], (json{{"x", 50}, {"y", 60.5}}));
    EXPECT_EQ(calc["children"][0]["size"], (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(model::events(), fake_events());
}

TEST_F(Backends, InputEvents) {
    ClickAction on_element;
    on_element.selector = sel("Calc", std::nullopt, std::nullopt, "eq");
    ClickAction right_double;
    right_double.coordinates = Coordinates{5, 6.5};
    right_double.button = MouseButton::Right;
    right_double.count = 2;
    ClickAction middle;
    middle.coordinates = Coordinates{1, 2};
    middle.button = MouseButton::Middle;
    ClickAction sizeless;
    sizeless.selector = sel("Calc", std::nullopt, "Close");
    MoveMouseAction move;
    move.coordinates = Coordinates{300, 200};

    const std::vector<Action> actions = {
        KeyPressAction{"cmd+shift+p", std::nullopt},
        KeyPressAction{"Return", std::nullopt},
        KeyPressAction{"ctrl+alt+delete", std::nullopt},
        KeyPressAction{"hyper+a", std::nullopt},
        TypeAction{"h\xC3\xA9\xF0\x9F\x98\x80", std::nullopt, true},
        TypeAction{"", std::nullopt, false},
        ScrollAction{ScrollDirection::Down, 3, std::nullopt, std::nullopt},
        ScrollAction{ScrollDirection::Left, 1, std::nullopt, std::nullopt},
        DragAction{10, 20, 110, 220},
        on_element,
        right_double,
        middle,
        sizeless,
        move,
    };
    for (const Action& a : actions) both([&](Platform& p) { return p.perform(a); }, std::to_string(a.index()));
    EXPECT_EQ(model::events(), fake_events());
    EXPECT_GT(model::events().size(), 60u);
}

TEST_F(Backends, UntrustedProcessGetsThePermissionError) {
    load(R"({"trusted": false, "apps": [{"name": "Calc", "pid": 100, "root": {"AXRole": "AXApplication",
              "children": [{"AXRole": "AXButton", "AXTitle": "Go", "actions": ["AXPress"]}]}}]})");
    const json denied = both([](Platform& p) { return p.tree(std::nullopt, std::nullopt); });
    EXPECT_EQ(denied["error"], "permission_denied");
    both([](Platform& p) { return p.find(Selector{}); });
    both([](Platform& p) { return p.find_one(Selector{}); });
    EXPECT_EQ(both([](Platform& p) { return p.check_permissions(); }), false);
    EXPECT_EQ(both([](Platform& p) { return p.press(sel("Calc", std::nullopt, "Go")); }), false);
    both([](Platform& p) { return p.applications(); });
}

}  // namespace
}  // namespace ovrin
