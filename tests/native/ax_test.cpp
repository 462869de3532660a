#include <gtest/gtest.h>

#include "core/selector.h"
#include "support/desktop_fixture.h"
#include "native/ax.h"

namespace ovrin {

namespace {

using test::Desktop;

// The element reached from `from` by child indices.
sys::Element child_at(sys::System& s, sys::Element from, std::initializer_list<std::size_t> path) {
    for (std::size_t i : path) {
        auto kids = ax::child_elements(s, from);
        if (i >= kids.size()) return nullptr;
        from = kids[i];
    }
    return from;
}

std::vector<std::string> names(const std::vector<AccessibilityNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name.value_or("<none>"));
    return out;
}

Selector by_role(Role r) {
    Selector s;
    s.role = r;
    return s;
}

}  // namespace

TEST(MapRole, PlatformStringsToRoles) {
    struct Case { const char* in; Role out; };
    const Case cases[] = {
        {"AXButton", Role::Button},
        {"AXRow", Role::ListItem},
        {"AXAlert", Role::Dialog},
        {"AXIncrementor", Role::Stepper},
        {"AXDateField", Role::DatePicker},
        {"AXColumn", Role::TableColumn},
        {"AXBrowser", Role::Tree},
        {"AXTabButton", Role::Tab},
        {"AXSearchField", Role::Search},
        {"AXDisclosureTriangle", Role::DisclosureTriangle},
        {"AXSystemWide", Role::SystemWide},
        {"AXUnknown", Role::Unknown},
        {"", Role::Unknown},
        {"axbutton", Role::other("axbutton")},  // case-sensitive
        {"AXCell", Role::other("AXCell")},      // unknown strings are carried unchanged
        {"AXTreeItem", Role::other("AXTreeItem")},
    };
    for (const auto& c : cases) EXPECT_EQ(ax::map_role(c.in), c.out) << c.in;
}

// Each element appears twice: once readable in one batch, once refusing it ("no_batch"),
// so the two read paths can be compared on the same attributes.
class ElementToNode : public ::testing::Test {
protected:
    Desktop desktop{R"({
      "apps": [{"name": "Form", "pid": 42, "root": {"AXRole": "AXApplication", "AXTitle": "Form", "children": [
        {"AXRole": "AXTextField", "AXValue": "", "AXTitle": "Empty"},
        {"AXRole": "AXTextField", "AXValue": "", "AXTitle": "Empty", "no_batch": true},
        {"AXRole": "AXCheckBox", "AXValue": 1, "AXTitle": "Agree"},
        {"AXRole": "AXCheckBox", "AXValue": 1, "AXTitle": "Agree", "no_batch": true},
        {"AXRole": "AXButton", "AXDescription": "Close", "AXHelp": "Closes it", "AXIdentifier": "close-btn",
         "AXPosition": {"x": 10, "y": 20}, "AXSize": {"width": 30, "height": 40}, "AXEnabled": true, "AXFocused": false},
        {"AXRole": "AXButton", "AXDescription": "Close", "AXHelp": "Closes it", "AXIdentifier": "close-btn",
         "AXPosition": {"x": 10, "y": 20}, "AXSize": {"width": 30, "height": 40}, "AXEnabled": true, "AXFocused": false,
         "no_batch": true},
        {"AXRole": "AXButton", "AXTitle": "", "AXDescription": "Hidden by empty title"},
        {"AXRole": "AXButton", "AXTitle": "", "AXDescription": "Hidden by empty title", "no_batch": true},
        {"AXTitle": "No role", "AXPosition": "not a point", "AXEnabled": "yes"}
      ]}}]
    })"};
    std::unique_ptr<sys::FakeSystem> sys = desktop.system();
    sys::Element app = sys->application(42);

    AccessibilityNode child(std::size_t i) { return ax::element_to_node(*sys, child_at(*sys, app, {i}), 0); }
};

TEST_F(ElementToNode, EmptyValueIsAbsentOnlyInTheBatch) {
    EXPECT_EQ(child(0).value, std::nullopt);
    EXPECT_EQ(child(1).value, "");
}

TEST_F(ElementToNode, NumericValueIsAbsentOnBothPaths) {
    EXPECT_EQ(child(2).value, std::nullopt);
    EXPECT_EQ(child(3).value, std::nullopt);
    EXPECT_EQ(child(2).name, "Agree");
    EXPECT_EQ(child(3).name, "Agree");
}

TEST_F(ElementToNode, DescriptionNamesAnUntitledElement) {
    AccessibilityNode batched = child(4);
    EXPECT_EQ(batched.role, Role::Button);
    EXPECT_EQ(batched.name, "Close");
    EXPECT_EQ(batched.description, "Close");
    EXPECT_EQ(batched.id, "close-btn");
    EXPECT_EQ(batched.position, (Point{10, 20}));
    EXPECT_EQ(batched.size, (Size{30, 40}));
    EXPECT_EQ(batched.enabled, true);
    EXPECT_EQ(batched.focused, false);
    EXPECT_EQ(batched.pid, 42u);

    // The fallback takes its description from the help text instead; all else agrees.
    AccessibilityNode single = child(5);
    EXPECT_EQ(single.description, "Closes it");
    single.description = batched.description;
    EXPECT_EQ(single, batched);
}

TEST_F(ElementToNode, EmptyTitleHidesDescriptionOnlyInTheFallback) {
    EXPECT_EQ(child(6).name, "Hidden by empty title");
    EXPECT_EQ(child(7).name, "");
}

TEST_F(ElementToNode, WrongKindsAndMissingRoleAreAbsent) {
    AccessibilityNode n = child(8);
    EXPECT_EQ(n.role, Role::Unknown);
    EXPECT_EQ(n.name, "No role");
    EXPECT_EQ(n.position, std::nullopt);
    EXPECT_EQ(n.enabled, std::nullopt);
}

TEST_F(ElementToNode, NullElementReadsAsAnEmptyUnknownNode) {
    AccessibilityNode n = ax::element_to_node(*sys, nullptr, std::nullopt);
    EXPECT_EQ(n, AccessibilityNode{});
}

TEST_F(ElementToNode, UnknownProcessReadsAsAnEmptyNode) {
    AccessibilityNode n = ax::element_to_node(*sys, sys->application(999), std::nullopt);
    EXPECT_EQ(n.role, Role::Unknown);
    EXPECT_TRUE(n.children.empty());
    EXPECT_EQ(n.name, std::nullopt);
}

TEST(ElementToNodeDepth, LimitCountsFromTheStartingDepth) {
    Desktop desktop(R"({"apps": [{"name": "Deep", "pid": 7, "root": {"AXRole": "AXApplication", "children": [
        {"AXRole": "AXWindow", "AXTitle": "W", "children": [
          {"AXRole": "AXGroup", "children": [{"AXRole": "AXButton", "AXTitle": "B"}]}]}]}}]})");
    auto sys = desktop.system();
    sys::Element app = sys->application(7);

    EXPECT_TRUE(ax::element_to_node(*sys, app, 0).children.empty());
    EXPECT_EQ(node_count(ax::element_to_node(*sys, app, 2)), 3u);  // app, window, group
    EXPECT_EQ(node_count(ax::element_to_node(*sys, app, std::nullopt)), 4u);
    // A read starting at depth 1 with limit 2 carries one level below the start.
    AccessibilityNode window = ax::element_to_node(*sys, child_at(*sys, app, {0}), 2, 1);
    ASSERT_EQ(window.children.size(), 1u);
    EXPECT_TRUE(window.children[0].children.empty());
    // Nodes come out of the fallback path with children too.
    AccessibilityNode group = ax::element_to_node(*sys, child_at(*sys, app, {0, 0}), std::nullopt);
    ASSERT_EQ(group.children.size(), 1u);
    EXPECT_EQ(group.children[0].name, "B");
}

TEST(ElementToNodeDepth, FallbackElementsReadTheirChildren) {
    Desktop desktop(R"({"apps": [{"name": "Deep", "pid": 7, "root": {"AXRole": "AXApplication", "no_batch": true,
        "children": [{"AXRole": "AXWindow", "AXTitle": "W", "no_batch": true}]}}]})");
    auto sys = desktop.system();
    AccessibilityNode app = ax::element_to_node(*sys, sys->application(7), std::nullopt);
    EXPECT_EQ(app.role, Role::Application);
    EXPECT_EQ(app.pid, 7u);
    ASSERT_EQ(app.children.size(), 1u);
    EXPECT_EQ(app.children[0].name, "W");
    EXPECT_TRUE(ax::element_to_node(*sys, sys->application(7), 0).children.empty());
}

TEST(SingleAttributeReaders, KindsAndEmptyTexts) {
    Desktop desktop(R"({"apps": [{"name": "R", "pid": 5, "root": {"AXRole": "AXApplication", "children": [
        {"AXRole": "AXTextField", "AXValue": "", "AXFocused": true, "AXTitle": 3}]}}]})");
    auto sys = desktop.system();
    sys::Element field = child_at(*sys, sys->application(5), {0});
    EXPECT_EQ(ax::get_string_attribute(*sys, field, "AXValue"), "");
    EXPECT_EQ(ax::get_string_attribute(*sys, field, "AXTitle"), std::nullopt);  // a number, not a text
    EXPECT_EQ(ax::get_string_attribute(*sys, field, "AXMissing"), std::nullopt);
    EXPECT_EQ(ax::get_bool_attribute(*sys, field, "AXFocused"), true);
    EXPECT_EQ(ax::get_bool_attribute(*sys, field, "AXValue"), std::nullopt);
    EXPECT_TRUE(ax::child_elements(*sys, field).empty());
    EXPECT_TRUE(ax::child_elements(*sys, nullptr).empty());
    EXPECT_EQ(ax::non_empty_text(sys::Value{std::string()}), std::nullopt);
    EXPECT_EQ(ax::non_empty_text(sys::Value{std::string("x")}), "x");
    EXPECT_EQ(ax::non_empty_text(sys::Value{1.0}), std::nullopt);
}

TEST(FocusedElement, FirstFocusedElementOfTheFrontmostApp) {
    Desktop desktop(R"({"frontmost": "Front", "apps": [
        {"name": "Back", "pid": 1, "root": {"AXRole": "AXApplication", "children": [
          {"AXRole": "AXTextField", "AXTitle": "Behind", "AXFocused": true}]}},
        {"name": "Front", "pid": 2, "root": {"AXRole": "AXApplication", "children": [
          {"AXRole": "AXWindow", "children": [{"AXRole": "AXTextField", "AXTitle": "Here", "AXFocused": true,
            "children": [{"AXRole": "AXStaticText"}]}]}]}}]})");
    auto sys = desktop.system();
    auto focused = ax::get_focused_element(*sys);
    ASSERT_TRUE(focused.has_value());
    EXPECT_EQ(focused->name, "Here");
    EXPECT_EQ(focused->pid, 2u);
    EXPECT_TRUE(focused->children.empty());

    Desktop nothing(R"({"frontmost": "Back", "apps": [{"name": "Back", "pid": 1, "root": {"AXRole": "AXApplication"}}]})");
    EXPECT_EQ(ax::get_focused_element(*nothing.system()), std::nullopt);
}

// Menus sit in a menu bar; one menu item and one button are outside it.
class MenuSearch : public ::testing::Test {
protected:
    Desktop desktop{R"({"apps": [{"name": "Edit", "pid": 3, "root": {"AXRole": "AXApplication", "AXTitle": "Edit", "children": [
        {"AXRole": "AXMenuBar", "AXTitle": "Bar", "children": [
          {"AXRole": "AXMenu", "AXTitle": "File", "children": [
            {"AXRole": "AXMenuItem", "AXTitle": "Save", "children": [{"AXRole": "AXButton", "AXTitle": "In item"}]}]},
          {"AXRole": "AXButton", "AXTitle": "Bar button"}]},
        {"AXRole": "AXWindow", "AXTitle": "Doc", "children": [
          {"AXRole": "AXButton", "AXTitle": "Save"},
          {"AXRole": "AXMenuItem", "AXTitle": "Stray", "children": [{"AXRole": "AXMenuItem", "AXTitle": "Nested"}]}]}]}}]})"};
    std::unique_ptr<sys::FakeSystem> sys = desktop.system();

    std::vector<std::string> find(const Selector& s) {
        return names(ax::find_all_under(*sys, sys->application(3), s));
    }
};

TEST_F(MenuSearch, WhichSearchesEnterMenus) {
    using V = std::vector<std::string>;
    Selector save_contains;
    save_contains.name_contains = "save";
    Selector in_item_contains;
    in_item_contains.name_contains = "in item";
    Selector named_in_item;
    named_in_item.name = "In item";
    Selector stray_id;
    stray_id.id = "none";

    // Filtering only by a "contains" filter descends everywhere.
    EXPECT_EQ(find(save_contains), (V{"Save", "Save"}));  // BFS: the window's button comes first
    EXPECT_EQ(find(in_item_contains), (V{"In item"}));
    // A name filter tests menus but does not enter them.
    EXPECT_EQ(find(named_in_item), V{});
    // A role filter enters only menus of its own role.
    EXPECT_EQ(find(by_role(Role::Button)), (V{"Save"}));
    EXPECT_EQ(find(by_role(Role::MenuBar)), (V{"Bar"}));
    EXPECT_EQ(find(by_role(Role::Menu)), V{});  // the menu bar around them is not entered
    EXPECT_EQ(find(by_role(Role::MenuItem)), (V{"Stray", "Nested"}));
}

// A menu that is open (its items have a place on the screen) is searched by name like the
// rest of the window; a closed one beside it is not.
TEST(MenuSearchOpen, AnOpenMenusItemsAreFoundByName) {
    Desktop desktop{R"({"apps": [{"name": "Edit", "pid": 3, "root": {"AXRole": "AXApplication", "AXTitle": "Edit", "children": [
        {"AXRole": "AXMenuBar", "AXTitle": "Bar", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 300, "height": 20}, "children": [
          {"AXRole": "AXMenu", "AXTitle": "File", "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 40, "height": 20}, "children": [
            {"AXRole": "AXMenuItem", "AXTitle": "Save As", "AXPosition": {"x": 0, "y": 20}, "AXSize": {"width": 120, "height": 20}}]},
          {"AXRole": "AXMenu", "AXTitle": "Edit", "AXPosition": {"x": 40, "y": 0}, "AXSize": {"width": 40, "height": 20}, "children": [
            {"AXRole": "AXMenuItem", "AXTitle": "Undo"}]}]}]}}]})"};
    std::unique_ptr<sys::FakeSystem> sys = desktop.system();
    auto find = [&](const char* name) {
        Selector s;
        s.name = name;
        return names(ax::find_all_under(*sys, sys->application(3), s));
    };
    EXPECT_EQ(find("Save As"), std::vector<std::string>{"Save As"});
    EXPECT_EQ(find("Undo"), std::vector<std::string>{});
}

// app → w1 → g1 → B ; app → w2 → C ; app → w2 → g2 → D
class BreadthFirst : public ::testing::Test {
protected:
    Desktop desktop{R"({"apps": [{"name": "Order", "pid": 9, "root": {"AXRole": "AXApplication", "AXTitle": "Order", "children": [
        {"AXRole": "AXWindow", "AXTitle": "w1", "children": [
          {"AXRole": "AXGroup", "AXTitle": "g1", "children": [{"AXRole": "AXButton", "AXTitle": "B"}]}]},
        {"AXRole": "AXWindow", "AXTitle": "w2", "children": [
          {"AXRole": "AXButton", "AXTitle": "C", "children": [{"AXRole": "AXStaticText", "AXValue": "c"}]},
          {"AXRole": "AXGroup", "AXTitle": "g2", "children": [{"AXRole": "AXButton", "AXTitle": "D"}]}]}]}}]})"};
    std::unique_ptr<sys::FakeSystem> sys = desktop.system();
    sys::Element app = sys->application(9);
};

TEST_F(BreadthFirst, LevelByLevelInChildOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(names(ax::find_all_under(*sys, app, Selector{})),
              (V{"Order", "w1", "w2", "g1", "C", "g2", "B", "<none>", "D"}));
    auto buttons = ax::find_all_under(*sys, app, by_role(Role::Button));
    EXPECT_EQ(names(buttons), (V{"C", "B", "D"}));
    EXPECT_TRUE(buttons[0].children.empty());  // matches are read without children

    auto first = ax::find_first_element(*sys, app, by_role(Role::Button));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(ax::get_string_attribute(*sys, *first, "AXTitle"), "C");  // the shallowest, not the first in pre-order
    EXPECT_EQ(ax::find_first_element(*sys, app, by_role(Role::Slider)), std::nullopt);
}

TEST_F(BreadthFirst, DepthLimit) {
    using V = std::vector<std::string>;
    Selector s;
    s.max_depth = 0;
    EXPECT_EQ(names(ax::find_all_under(*sys, app, s)), V{"Order"});
    Selector buttons = by_role(Role::Button);
    buttons.max_depth = 2;
    EXPECT_EQ(names(ax::find_all_under(*sys, app, buttons)), V{"C"});
    buttons.max_depth = 0;
    EXPECT_EQ(ax::find_first_element(*sys, app, buttons), std::nullopt);
}

TEST(DefaultSearchDepth, TwentyLevelsBelowTheRoot) {
    // A chain of 22 groups below the application: levels 1 .. 22.
    std::string chain = R"({"AXRole": "AXGroup", "AXTitle": "22"})";
    for (int level = 21; level >= 1; --level)
        chain = R"({"AXRole": "AXGroup", "AXTitle": ")" + std::to_string(level) + R"(", "children": [)" + chain + "]}";
    Desktop desktop(R"({"apps": [{"name": "Deep", "pid": 4, "root": {"AXRole": "AXApplication", "children": [)" + chain +
                    "]}}]}");
    auto sys = desktop.system();
    auto found = ax::find_all_under(*sys, sys->application(4), by_role(Role::Group));
    ASSERT_EQ(found.size(), 20u);
    EXPECT_EQ(found.back().name, "20");
}

TEST(MatchesSelectorNative, DiffersFromNodeMatching) {
    Desktop desktop(R"({"apps": [{"name": "M", "pid": 6, "root": {"AXRole": "AXApplication", "children": [
        {"AXRole": "AXButton"},
        {"AXRole": "AXButton", "AXTitle": "", "AXDescription": "Close"},
        {"AXRole": "AXButton", "AXDescription": "Close", "AXIdentifier": "Main-Close"}]}}]})");
    auto sys = desktop.system();
    sys::Element app = sys->application(6);
    sys::Element bare = child_at(*sys, app, {0});
    sys::Element empty_title = child_at(*sys, app, {1});
    sys::Element described = child_at(*sys, app, {2});

    struct Case { const char* what; Selector sel; sys::Element e; bool native; };
    auto sel = [](auto set) { Selector s; set(s); return s; };
    const Case cases[] = {
        {"empty name_contains, no name", sel([](Selector& s) { s.name_contains = ""; }), bare, true},
        {"empty id_contains, no id", sel([](Selector& s) { s.id_contains = ""; }), bare, true},
        {"empty title hides description", sel([](Selector& s) { s.name = "Close"; }), empty_title, false},
        {"description when no title", sel([](Selector& s) { s.name = "Close"; }), described, true},
        {"name_contains lower-cases", sel([](Selector& s) { s.name_contains = "CLO"; }), described, true},
        {"id exact", sel([](Selector& s) { s.id = "main-close"; }), described, false},
        {"id_contains lower-cases", sel([](Selector& s) { s.id_contains = "MAIN-"; }), described, true},
        {"role and name", sel([](Selector& s) { s.role = Role::Button; s.name = "Close"; }), described, true},
        {"other role", sel([](Selector& s) { s.role = Role::Link; }), described, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ax::matches_selector_native(*sys, c.e, c.sel), c.native) << c.what;

    // The same elements read as nodes match the other way round in the first and third case.
    EXPECT_FALSE(cases[0].sel.matches(ax::element_to_node(*sys, bare, 0)));
    EXPECT_TRUE(cases[2].sel.matches(ax::element_to_node(*sys, empty_title, 0)));
}

TEST(SetAttributes, ValueAndFocus) {
    Desktop desktop(R"({"apps": [{"name": "S", "pid": 8, "root": {"AXRole": "AXApplication", "children": [
        {"AXRole": "AXTextField", "AXIdentifier": "f", "settable": ["AXValue", "AXFocused"]},
        {"AXRole": "AXTextField", "AXIdentifier": "locked"}]}}]})");
    auto sys = desktop.system();
    sys::Element field = child_at(*sys, sys->application(8), {0});
    sys::Element locked = child_at(*sys, sys->application(8), {1});
    EXPECT_TRUE(ax::set_value(*sys, field, "hello"));
    EXPECT_EQ(ax::get_string_attribute(*sys, field, "AXValue"), "hello");
    EXPECT_TRUE(ax::set_focused(*sys, field, true));
    EXPECT_EQ(ax::get_bool_attribute(*sys, field, "AXFocused"), true);
    EXPECT_FALSE(ax::set_value(*sys, locked, "x"));
    EXPECT_FALSE(ax::set_focused(*sys, locked, true));
    EXPECT_FALSE(ax::set_focused(*sys, nullptr, true));
}

}  // namespace ovrin
