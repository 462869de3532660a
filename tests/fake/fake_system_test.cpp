#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "support/desktop_fixture.h"
#include "fake/fake_system.h"

namespace ovrin {
namespace {

// The result codes the tests compare, from the results the interface returns.
template <class T>
int code(const sys::AxResult<T>& r) {
    return r ? sys::kAxSuccess : r.error();
}
template <class T, class U>
int read_into(sys::AxResult<T> r, U& out) {
    if (!r) return r.error();
    out = std::move(*r);
    return sys::kAxSuccess;
}

using sys::Element;
using sys::Value;
using test::Desktop;
using json = nlohmann::json;

template <class T>
std::optional<T> read_as(sys::System& s, const Element& e, std::string_view attr) {
    Value v;
    if (read_into(s.copy_attribute(e, attr), v) != sys::kAxSuccess) return std::nullopt;
    if (const T* p = std::get_if<T>(&v)) return *p;
    return std::nullopt;
}

std::vector<Element> kids(sys::System& s, const Element& e, std::string_view attr = "AXChildren") {
    return read_as<std::vector<Element>>(s, e, attr).value_or(std::vector<Element>{});
}

std::string title(sys::System& s, const Element& e) { return read_as<std::string>(s, e, "AXTitle").value_or("<none>"); }

std::vector<std::string> titles(sys::System& s, const std::vector<Element>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(title(s, e));
    return out;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

// ---- reads ---------------------------------------------------------------------------------

constexpr std::string_view kKinds = R"({
  "frontmost": "Kinds",
  "apps": [{"name": "Kinds", "pid": 7, "root": {"children": [
    {"AXRole": "AXWindow", "AXTitle": "Main", "AXSize": {"width": 640, "height": 480}, "children": [
      {"AXRole": "AXCheckBox", "AXTitle": "Box", "AXValue": 1, "AXEnabled": true,
       "AXPosition": {"x": 1.5, "y": 2}, "AXSize": {"width": 3, "height": 4},
       "AXList": [1, 2], "AXPoint3": {"x": 1, "y": 2, "z": 3}, "AXNothing": null},
      {"AXRole": "AXButton", "AXTitle": "Late", "hidden_until_ms": 99999999999999},
      {"AXRole": "AXButton", "AXTitle": "Early", "hidden_until_ms": 1},
      {"AXRole": "AXTextField", "AXTitle": "Field", "AXFocused": true, "no_batch": true}
    ]},
    {"AXRole": "AXMenuBar", "AXTitle": "Menus"},
    {"AXRole": "AXWindow", "AXTitle": "Second"}
  ]}}]
})";

TEST(FakeSystemReads, EachValueKind) {
    Desktop d{kKinds};
    auto s = d.system();
    auto box = kids(*s, kids(*s, s->application(7))[0])[0];

    EXPECT_EQ(read_as<std::string>(*s, box, "AXRole"), "AXCheckBox");
    EXPECT_EQ(read_as<double>(*s, box, "AXValue"), 1.0);
    EXPECT_EQ(read_as<bool>(*s, box, "AXEnabled"), true);
    EXPECT_EQ(read_as<Point>(*s, box, "AXPosition"), (Point{1.5, 2}));
    EXPECT_EQ(read_as<Size>(*s, box, "AXSize"), (Size{3, 4}));
    EXPECT_TRUE(kids(*s, box).empty());  // a leaf answers an empty list

    Value v;
    for (const char* other : {"AXList", "AXPoint3"}) {
        ASSERT_EQ(read_into(s->copy_attribute(box, other), v), sys::kAxSuccess) << other;
        EXPECT_TRUE(std::holds_alternative<sys::OtherValue>(v)) << other;
    }
    EXPECT_EQ(read_into(s->copy_attribute(box, "AXNothing"), v), sys::kAxNoValue);
    EXPECT_EQ(read_into(s->copy_attribute(box, "AXHelp"), v), sys::kAxAttributeUnsupported);
    EXPECT_EQ(read_into(s->copy_attribute(box, "children"), v), sys::kAxAttributeUnsupported);  // not an attribute
    EXPECT_EQ(read_into(s->copy_attribute(nullptr, "AXRole"), v), sys::kAxIllegalArgument);

    std::int32_t pid = 0;
    ASSERT_EQ(read_into(s->pid_of(box), pid), sys::kAxSuccess);
    EXPECT_EQ(pid, 7);
}

TEST(FakeSystemReads, HiddenUntilItsTime) {
    Desktop d{kKinds};
    auto s = d.system();
    auto window = kids(*s, s->application(7))[0];
    EXPECT_EQ(titles(*s, kids(*s, window)), (std::vector<std::string>{"Box", "Early", "Field"}));
}

TEST(FakeSystemReads, ApplicationAndSystemWideAreDerived) {
    Desktop d{kKinds};
    auto s = d.system();
    auto app = s->application(7);
    EXPECT_EQ(read_as<std::string>(*s, app, "AXRole"), "AXApplication");
    EXPECT_EQ(read_as<std::string>(*s, app, "AXTitle"), "Kinds");
    EXPECT_EQ(read_as<bool>(*s, app, "AXFrontmost"), true);
    EXPECT_EQ(titles(*s, kids(*s, app, "AXWindows")), (std::vector<std::string>{"Main", "Second"}));
    EXPECT_EQ(titles(*s, kids(*s, app, "AXFocusedUIElement")), std::vector<std::string>{"Field"});
    EXPECT_EQ(titles(*s, kids(*s, s->system_wide(), "AXFocusedUIElement")), std::vector<std::string>{"Field"});
    EXPECT_EQ(read_as<std::string>(*s, s->system_wide(), "AXRole"), "AXSystemWide");
}

TEST(FakeSystemReads, UnknownProcessFailsEveryRead) {
    Desktop d{kKinds};
    auto s = d.system();
    auto ghost = s->application(8);
    Value v;
    for (const char* attr : {"AXRole", "AXTitle", "AXChildren", "AXFrontmost", "AXWindows"})
        EXPECT_NE(read_into(s->copy_attribute(ghost, attr), v), sys::kAxSuccess) << attr;
    EXPECT_EQ(s->copy_attributes(ghost, {"AXRole"}), std::nullopt);
    std::int32_t pid = 0;
    EXPECT_NE(read_into(s->pid_of(ghost), pid), sys::kAxSuccess);
}

TEST(FakeSystemReads, BatchAlignsValuesOrRefuses) {
    Desktop d{kKinds};
    auto s = d.system();
    auto window = kids(*s, s->application(7))[0];
    auto batch = s->copy_attributes(kids(*s, window)[0], {"AXTitle", "AXHelp", "AXNothing", "AXEnabled"});
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->size(), 4u);
    EXPECT_EQ((*batch)[0], Value(std::string("Box")));
    EXPECT_TRUE(std::holds_alternative<sys::OtherValue>((*batch)[1]));
    EXPECT_TRUE(std::holds_alternative<sys::OtherValue>((*batch)[2]));
    EXPECT_EQ((*batch)[3], Value(true));
    // "no_batch" refuses the batch while single reads still answer.
    auto field = kids(*s, window)[2];
    EXPECT_EQ(s->copy_attributes(field, {"AXTitle"}), std::nullopt);
    EXPECT_EQ(title(*s, field), "Field");
}

// A text of any length reads as at most 1 MiB of it, cut where a character begins, in
// single and batched reads alike.
TEST(FakeSystemReads, TextsAreBoundedAtACharacterBoundary) {
    std::string accented = "a";
    for (int i = 0; i < 800'000; ++i) accented += "\u00e9";
    Desktop d{json{{"apps", {{{"name", "Big"}, {"pid", 9}, {"root", {{"AXValue", accented}}}}}}}.dump()};
    auto s = d.system();
    const std::string cut = accented.substr(0, sys::kMaxTextBytes - 1);
    EXPECT_EQ(read_as<std::string>(*s, s->application(9), "AXValue"), cut);
    const auto batch = s->copy_attributes(s->application(9), {"AXValue"});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->at(0), Value{cut});
}

TEST(FakeSystemReads, UntrustedRefusesAccessibility) {
    Desktop d{R"({"trusted": false, "apps": [{"name": "A", "pid": 1, "root": {"AXTitle": "A"}}]})"};
    auto s = d.system();
    EXPECT_FALSE(s->is_trusted());
    Value v;
    EXPECT_EQ(read_into(s->copy_attribute(s->application(1), "AXTitle"), v), sys::kAxApiDisabled);
    EXPECT_TRUE(Desktop{"{}"}.system()->is_trusted());
}

// ---- setting and actions -------------------------------------------------------------------

constexpr std::string_view kForm = R"({
  "frontmost": "Form",
  "apps": [{"name": "Form", "pid": 5, "root": {"AXTitle": "Form", "children": [
    {"AXRole": "AXWindow", "AXTitle": "W", "AXPosition": {"x": 100, "y": 100}, "AXSize": {"width": 400, "height": 300},
     "settable": ["AXPosition", "AXSize"], "children": [
      {"AXRole": "AXTextField", "AXIdentifier": "keep", "AXValue": "", "settable": ["AXValue", "AXFocused"],
       "AXFocused": false, "AXPosition": {"x": 110, "y": 110}, "AXSize": {"width": 200, "height": 20}},
      {"AXRole": "AXTextField", "AXIdentifier": "ignore", "AXValue": "old", "value_policy": "ignore", "settable": ["AXValue"]},
      {"AXRole": "AXTextField", "AXIdentifier": "upper", "AXValue": "", "value_policy": "upper", "settable": ["AXValue"]},
      {"AXRole": "AXTextArea", "AXIdentifier": "notes", "AXValue": "x", "AXFocused": true, "settable": ["AXFocused"],
       "AXPosition": {"x": 110, "y": 140}, "AXSize": {"width": 380, "height": 200}},
      {"AXRole": "AXStaticText", "AXIdentifier": "display", "AXValue": "1"},
      {"AXRole": "AXButton", "AXTitle": "Two", "actions": ["AXPress"],
       "AXPosition": {"x": 320, "y": 110}, "AXSize": {"width": 40, "height": 20},
       "on_press": [{"append": {"id": "display", "attr": "AXValue", "value": "2"}},
                    {"set": {"id": "notes", "attr": "AXTitle", "value": "pressed"}}]}
    ]}
  ]}}],
  "custom": {"kept": [1, 2, 3]}
})";

Element form_child(sys::System& s, std::size_t i) { return kids(s, kids(s, s.application(5))[0])[i]; }

TEST(FakeSystemSet, ValuePolicies) {
    struct Case { std::size_t child; const char* set; const char* stored; };
    const Case cases[] = {
        {0, "hello", "hello"},          // keep
        {1, "new", "old"},              // ignore: success, value unchanged
        {2, "caf\u00e9 ok", "CAF\u00c9 OK"},  // upper, beyond ASCII too
    };
    Desktop d{kForm};
    auto s = d.system();
    for (const auto& c : cases) {
        auto e = form_child(*s, c.child);
        EXPECT_EQ(code(s->set_attribute(e, "AXValue", std::string(c.set))), sys::kAxSuccess) << c.set;
        EXPECT_EQ(read_as<std::string>(*s, e, "AXValue"), c.stored) << c.set;
    }
    EXPECT_EQ(d.events("ax_set").size(), 3u);
}

TEST(FakeSystemSet, RefusalsAndKinds) {
    Desktop d{kForm};
    auto s = d.system();
    auto field = form_child(*s, 0);
    EXPECT_EQ(code(s->set_attribute(field, "AXTitle", std::string("x"))), sys::kAxAttributeUnsupported);  // not settable
    EXPECT_EQ(code(s->set_attribute(field, "AXValue", true)), sys::kAxIllegalArgument);
    EXPECT_EQ(code(s->set_attribute(field, "AXFocused", std::string("yes"))), sys::kAxIllegalArgument);
    EXPECT_EQ(code(s->set_attribute(s->application(99), "AXValue", std::string("x"))), sys::kAxCannotComplete);
    EXPECT_EQ(read_as<std::string>(*s, field, "AXValue"), "");
    EXPECT_TRUE(d.events("ax_set").empty());
}

TEST(FakeSystemSet, FocusMovesAndWindowsCarryTheirContents) {
    Desktop d{kForm};
    auto s = d.system();
    ASSERT_EQ(code(s->set_attribute(form_child(*s, 0), "AXFocused", true)), sys::kAxSuccess);
    EXPECT_EQ(read_as<bool>(*s, form_child(*s, 3), "AXFocused"), false);
    EXPECT_EQ(titles(*s, kids(*s, s->system_wide(), "AXFocusedUIElement")), std::vector<std::string>{"<none>"});
    EXPECT_EQ(read_as<std::string>(*s, kids(*s, s->system_wide(), "AXFocusedUIElement")[0], "AXIdentifier"), "keep");

    auto window = kids(*s, s->application(5))[0];
    ASSERT_EQ(code(s->set_attribute(window, "AXPosition", Point{150, 90})), sys::kAxSuccess);
    EXPECT_EQ(read_as<Point>(*s, window, "AXPosition"), (Point{150, 90}));
    EXPECT_EQ(read_as<Point>(*s, form_child(*s, 0), "AXPosition"), (Point{160, 100}));
    ASSERT_EQ(code(s->set_attribute(window, "AXSize", Size{800, 600})), sys::kAxSuccess);
    EXPECT_EQ(d.state()["apps"][0]["root"]["children"][0]["AXSize"], (json{{"width", 800}, {"height", 600}}));
}

TEST(FakeSystemActions, PressRunsEffectsOthersAreRefused) {
    Desktop d{kForm};
    auto s = d.system();
    auto two = form_child(*s, 5);
    EXPECT_EQ(code(s->perform_action(two, "AXShowMenu")), sys::kAxActionUnsupported);
    EXPECT_EQ(code(s->perform_action(form_child(*s, 4), "AXPress")), sys::kAxActionUnsupported);
    ASSERT_EQ(code(s->perform_action(two, "AXPress")), sys::kAxSuccess);
    ASSERT_EQ(code(s->perform_action(two, "AXPress")), sys::kAxSuccess);
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 4), "AXValue"), "122");
    EXPECT_EQ(title(*s, form_child(*s, 3)), "pressed");

    const auto actions = d.events("ax_action");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["action"], "AXPress");
    EXPECT_EQ(actions[0]["pid"], 5);
    EXPECT_EQ(actions[0]["element"], "Two");
}

// ---- write-back ----------------------------------------------------------------------------

TEST(FakeSystemWriteBack, NextInstanceSeesChangesAndOtherMembersSurvive) {
    Desktop d{kForm};
    auto first = d.system();
    auto second = d.system();
    ASSERT_EQ(code(first->set_attribute(form_child(*first, 0), "AXValue", std::string("typed"))), sys::kAxSuccess);
    // An instance that was already open notices the file changed.
    EXPECT_EQ(read_as<std::string>(*second, form_child(*second, 0), "AXValue"), "typed");
    EXPECT_EQ(read_as<std::string>(*d.system(), form_child(*d.system(), 0), "AXValue"), "typed");

    const json state = d.state();
    EXPECT_EQ(state["custom"], (json{{"kept", {1, 2, 3}}}));
    EXPECT_EQ(state["apps"][0]["root"]["children"][0]["children"][1]["value_policy"], "ignore");
    // Written whole and renamed into place: no temporary files are left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(d.dir())) ++files;
    EXPECT_EQ(files, 3u);  // the desktop, its event log and its lock file

    const auto sets = d.events("ax_set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], (json{{"t", sets[0]["t"]}, {"kind", "ax_set"}, {"attr", "AXValue"}, {"value", "typed"},
                             {"pid", 5}, {"element", "keep"}}));
}

TEST(FakeSystemWriteBack, MalformedTextStillWritesAValidFile) {
    Desktop d{kForm};
    auto s = d.system();
    ASSERT_EQ(code(s->set_attribute(form_child(*s, 0), "AXValue", std::string("a\xff"))), sys::kAxSuccess);
    EXPECT_EQ(d.state()["apps"][0]["root"]["children"][0]["children"][0]["AXValue"], "a\ufffd");
    EXPECT_EQ(d.events("ax_set").at(0)["value"], "a\ufffd");
}

TEST(FakeSystemWriteBack, UnreadableFileIsNeverOverwritten) {
    Desktop d{"{}"};
    { std::ofstream(d.file()) << "{ not json"; }
    auto s = d.system();
    EXPECT_TRUE(s->load_error().has_value());
    (void)s->set_clipboard("x");
    EXPECT_EQ(slurp(d.file()), "{ not json");

    // A missing file is an empty desktop that the first change creates; it still says
    // why there is nothing on it.
    std::filesystem::remove(d.file());
    auto fresh = d.system();
    EXPECT_EQ(fresh->load_error(), "desktop file " + d.file().string() + ": No such file or directory");
    EXPECT_TRUE(fresh->window_list().empty());
    ASSERT_TRUE(fresh->set_clipboard("copied").has_value());
    EXPECT_EQ(d.state()["clipboard"], "copied");
}

// ---- the window list -----------------------------------------------------------------------

TEST(FakeSystemWindowList, DerivedFromTheApplications) {
    Desktop d{R"({"apps": [
      {"name": "Dock", "pid": 10, "root": {}},
      {"name": "Editor", "pid": 20, "root": {"children": [
        {"AXRole": "AXMenuBar", "AXSize": {"width": 1, "height": 1}},
        {"AXRole": "AXWindow", "AXSize": {"width": 800, "height": 600}},
        {"AXRole": "AXWindow", "AXSize": {"width": 1200, "height": 900}}]}}]})"};
    auto list = d.system()->window_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].pid, 10);
    EXPECT_EQ(list[0].owner, "Dock");
    EXPECT_EQ(list[0].number, 100);
    EXPECT_EQ(list[0].width, std::nullopt);
    EXPECT_EQ(list[1].number, 200);
    EXPECT_EQ(list[1].width, 800);
    EXPECT_EQ(list[1].height, 600);
}

TEST(FakeSystemWindowList, GivenMembersOfAnotherTypeAreAbsent) {
    Desktop d{R"({"window_list": [
      {"pid": 1, "owner": "A", "number": 11, "width": 10.5, "height": 20},
      {"pid": "1", "owner": 5, "number": null, "width": "wide"},
      "not an object"]})"};
    auto list = d.system()->window_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].pid, 1);
    EXPECT_EQ(list[0].owner, "A");
    EXPECT_EQ(list[0].number, 11);
    EXPECT_EQ(list[0].width, 10.5);
    EXPECT_EQ(list[0].height, 20);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(list[i].pid, std::nullopt) << i;
        EXPECT_EQ(list[i].owner, std::nullopt) << i;
        EXPECT_EQ(list[i].number, std::nullopt) << i;
        EXPECT_EQ(list[i].width, std::nullopt) << i;
        EXPECT_EQ(list[i].height, std::nullopt) << i;
    }
}

// ---- input ---------------------------------------------------------------------------------

void click(sys::System& s, double x, double y) {
    s.post_mouse({sys::kLeftDown, x, y, 0, 1, std::nullopt});
    s.post_mouse({sys::kLeftUp, x, y, 0, 1, std::nullopt});
}

void type(sys::System& s, std::u16string text) {
    s.post_key({0, true, 0, text, std::nullopt});
    s.post_key({0, false, 0, text, std::nullopt});
}

void key(sys::System& s, std::uint16_t code, std::uint64_t flags = 0) {
    s.post_key({code, true, flags, std::nullopt, std::nullopt});
    s.post_key({code, false, flags, std::nullopt, std::nullopt});
}

TEST(FakeSystemInput, ClickFocusesTheDeepestElementAndPresses) {
    Desktop d{kForm};
    auto s = d.system();
    click(*s, 120, 115);  // the text field inside the window
    EXPECT_EQ(read_as<bool>(*s, form_child(*s, 0), "AXFocused"), true);
    EXPECT_EQ(read_as<bool>(*s, form_child(*s, 3), "AXFocused"), false);

    click(*s, 330, 115);  // the button: pressed, and it does not take the focus
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 4), "AXValue"), "12");
    EXPECT_EQ(read_as<bool>(*s, form_child(*s, 0), "AXFocused"), true);

    // A drag that ends on the button is no click; neither is a right click.
    s->post_mouse({sys::kLeftDown, 200, 250, 0, 1, std::nullopt});
    s->post_mouse({sys::kLeftUp, 330, 115, 0, 1, std::nullopt});
    s->post_mouse({sys::kRightDown, 330, 115, 1, 1, std::nullopt});
    s->post_mouse({sys::kRightUp, 330, 115, 1, 1, std::nullopt});
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 4), "AXValue"), "12");
}

TEST(FakeSystemInput, InputGoesOnlyToTheFrontmostApplication) {
    std::string desk(kForm);
    desk.replace(desk.find("\"frontmost\": \"Form\""), 19, "\"frontmost\": \"None\"");
    Desktop d{desk};
    auto s = d.system();
    click(*s, 330, 115);
    type(*s, u"zz");
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 4), "AXValue"), "1");
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 3), "AXValue"), "x");
}

TEST(FakeSystemInput, TypingSelectAllAndBackspace) {
    Desktop d{kForm};
    auto s = d.system();  // the text area holds the focus and the text "x"
    type(*s, u"y");
    type(*s, u"\u00e9");
    type(*s, u"\U0001F600");
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 3), "AXValue"), "xy\u00e9\U0001F600");
    key(*s, 51);  // a character, not a byte
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 3), "AXValue"), "xy\u00e9");
    key(*s, 51);
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 3), "AXValue"), "xy");

    key(*s, 0, 0x100000);  // cmd+a, then typing replaces everything
    type(*s, u"new");
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 3), "AXValue"), "new");

    // The selection survives into the next process, where backspace clears it all.
    key(*s, 0, 0x100000);
    auto next = d.system();
    key(*next, 51);
    EXPECT_EQ(read_as<std::string>(*next, form_child(*next, 3), "AXValue"), "");
    key(*next, 51);  // nothing left to delete
    EXPECT_EQ(read_as<std::string>(*next, form_child(*next, 3), "AXValue"), "");
    // A key press without text (plain "a") types nothing.
    key(*next, 0);
    EXPECT_EQ(read_as<std::string>(*next, form_child(*next, 3), "AXValue"), "");
}

TEST(FakeSystemEvents, OneLinePerEventWithItsMembers) {
    Desktop d{kForm};
    auto s = d.system();
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    s->post_mouse({sys::kLeftDown, 1.5, 2, 0, 1, 5});
    s->post_mouse({sys::kMouseMoved, 3, 4, 0, std::nullopt, std::nullopt});
    s->sleep(std::chrono::milliseconds(30));
    s->post_key({36, true, 0x20000, u"\u00e9", 5});
    s->post_scroll({-15, 0, {{99, 1}, {123, 2}}, std::nullopt});
    ASSERT_TRUE(s->set_clipboard("clip").has_value());
    ASSERT_TRUE(s->activate("Form").has_value());

    std::ifstream in(d.file().string() + ".events.jsonl");
    std::vector<json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    ASSERT_EQ(lines.size(), 6u);
    for (auto& l : lines) {
        EXPECT_GE(l["t"].get<std::int64_t>(), before);
        l.erase("t");
    }
    EXPECT_EQ(lines[0], (json{{"kind", "mouse"}, {"type", 1}, {"x", 1.5}, {"y", 2}, {"button", 0},
                              {"click_state", 1}, {"target_pid", 5}}));
    EXPECT_EQ(lines[1], (json{{"kind", "mouse"}, {"type", 5}, {"x", 3}, {"y", 4}, {"button", 0}}));
    EXPECT_EQ(lines[2], (json{{"kind", "key"}, {"code", 36}, {"down", true}, {"flags", 0x20000},
                              {"text", "\u00e9"}, {"target_pid", 5}}));
    EXPECT_EQ(lines[3], (json{{"kind", "scroll"}, {"wheel1", -15}, {"wheel2", 0},
                              {"fields", {{"99", 1}, {"123", 2}}}}));
    EXPECT_EQ(lines[4], (json{{"kind", "tool"}, {"argv", {"pbcopy"}}, {"stdin", "clip"}}));
    EXPECT_EQ(lines[5], (json{{"kind", "tool"}, {"argv", {"osascript", "-e", "tell application \"Form\" to activate"}}}));
}

TEST(FakeSystemEvents, LogPathRelativeToTheDesktop) {
    Desktop d{R"({"events": "log/ev.jsonl"})"};
    std::filesystem::create_directory(d.dir() / "log");
    auto s = d.system();
    EXPECT_EQ(s->events_file(), d.dir() / "log/ev.jsonl");
    s->post_key({1, true, 0, std::nullopt, std::nullopt});
    EXPECT_NE(slurp(d.dir() / "log/ev.jsonl").find("\"kind\":\"key\""), std::string::npos);
}

TEST(FakeSystemThreads, SharedBetweenThreads) {
    Desktop d{kForm};
    auto s = d.system();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto field = form_child(*s, 0);
                code(s->set_attribute(field, "AXValue", std::to_string(t * 100 + i)));
                code(s->perform_action(form_child(*s, 5), "AXPress"));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(read_as<std::string>(*s, form_child(*s, 4), "AXValue")->size(), 81u);
    EXPECT_EQ(d.events("ax_set").size(), 80u);
}

// ---- tools ---------------------------------------------------------------------------------

constexpr std::string_view kApps = R"({
  "frontmost": "Finder",
  "apps": [{"name": "Finder", "pid": 100, "root": {"children": [{"AXRole": "AXWindow", "AXSize": {"width": 10, "height": 10}}]}},
           {"name": "Notes", "pid": 200, "root": {"children": [{"AXRole": "AXWindow", "AXSize": {"width": 300, "height": 200}}]}}],
  "window_list": [{"pid": 100, "owner": "Finder", "number": 1000, "width": 10, "height": 10},
                  {"pid": 200, "owner": "Notes", "number": 2000, "width": 300, "height": 200}],
  "installed": {"Calculator": {"pid": 300, "root": {"children": [
    {"AXRole": "AXWindow", "AXTitle": "Calculator", "AXSize": {"width": 230, "height": 400}}]}}},
  "processes": ["/Applications/Slack.app/Contents/MacOS/Slack --type=renderer", "/sbin/launchd"]
})";

// The argv of every tool event in the log, in order.
std::vector<json> tool_argvs(const Desktop& d) {
    std::vector<json> out;
    for (const json& e : d.events("tool")) out.push_back(e["argv"]);
    return out;
}

const std::string kFrontmostQuery =
    "tell application \"System Events\" to get name of first application process whose frontmost is true";

TEST(FakeSystemServices, ActivateQuitAndFrontmostLogTheScriptsOfAMac) {
    Desktop d{kApps};
    auto s = d.system();
    EXPECT_EQ(s->frontmost().value(), "Finder");

    ASSERT_TRUE(s->activate("notes").has_value());
    EXPECT_EQ(d.state()["frontmost"], "Notes");
    EXPECT_EQ(s->frontmost().value(), "Notes");
    EXPECT_EQ(read_as<bool>(*s, s->application(200), "AXFrontmost"), true);
    EXPECT_EQ(read_as<bool>(*s, s->application(100), "AXFrontmost"), false);

    ASSERT_TRUE(s->quit("Notes").has_value());
    const json state = d.state();
    EXPECT_EQ(state["apps"].size(), 1u);
    EXPECT_EQ(state["window_list"].size(), 1u);
    EXPECT_EQ(state["frontmost"], "Finder");
    Value v;
    EXPECT_NE(read_into(s->copy_attribute(s->application(200), "AXRole"), v), sys::kAxSuccess);

    // Quitting an installed application that does not run changes nothing.
    ASSERT_TRUE(s->quit("Calculator").has_value());
    EXPECT_EQ(d.state()["apps"].size(), 1u);

    EXPECT_EQ(tool_argvs(d), (std::vector<json>{
                                 {"osascript", "-e", kFrontmostQuery},
                                 {"osascript", "-e", "tell application \"notes\" to activate"},
                                 {"osascript", "-e", kFrontmostQuery},
                                 {"osascript", "-e", "tell application \"Notes\" to quit"},
                                 {"osascript", "-e", "tell application \"Calculator\" to quit"},
                             }));
}

TEST(FakeSystemServices, UnknownApplicationsAreRefusedWithOneLine) {
    Desktop d{kApps};
    auto s = d.system();
    using Call = std::function<sys::ServiceResult<void>(sys::System&)>;
    const std::vector<std::pair<std::string, Call>> cases = {
        {"activate", [](sys::System& x) { return x.activate("Nope"); }},
        {"quit", [](sys::System& x) { return x.quit("Nope"); }},
        {"activate a quoted name", [](sys::System& x) { return x.activate("Evil\"\nName"); }},
        {"open", [](sys::System& x) { return x.open("Nope"); }},
        {"open a name of two lines", [](sys::System& x) { return x.open("Two\nLines"); }},
    };
    for (const auto& [what, call] : cases) {
        const auto r = call(*s);
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_FALSE(r.error().unavailable) << what;
        EXPECT_FALSE(r.error().reason.empty()) << what;
        EXPECT_EQ(r.error().reason.find('\n'), std::string::npos) << r.error().reason;
    }
    EXPECT_EQ(d.state()["frontmost"], "Finder");
    EXPECT_EQ(d.events("tool").size(), cases.size());  // refused runs are logged too
    EXPECT_EQ(d.events("tool")[2]["argv"][2], "tell application \"Evil\\\"\nName\" to activate");
}

TEST(FakeSystemServices, OpenAndActivateLaunchFromInstalled) {
    for (const bool by_open : {true, false}) {
        SCOPED_TRACE(by_open ? "open" : "activate");
        Desktop d{kApps};
        auto s = d.system();
        const auto launch = [&](std::string_view name) { return by_open ? s->open(name) : s->activate(name); };
        ASSERT_TRUE(launch("Notes").has_value());
        EXPECT_EQ(d.state()["apps"].size(), 2u);  // already running: fronted, not launched again

        ASSERT_TRUE(launch("calculator").has_value());
        const json state = d.state();
        ASSERT_EQ(state["apps"].size(), 3u);
        EXPECT_EQ(state["apps"][2]["name"], "Calculator");
        EXPECT_EQ(state["apps"][2]["pid"], 300);
        EXPECT_EQ(state["frontmost"], "Calculator");
        EXPECT_EQ(state["window_list"][2], (json{{"pid", 300}, {"owner", "Calculator"}, {"number", 3000},
                                                 {"width", 230}, {"height", 400}}));
        EXPECT_EQ(titles(*s, kids(*s, s->application(300), "AXWindows")), std::vector<std::string>{"Calculator"});
        if (by_open) {
            EXPECT_EQ(d.events("tool")[1]["argv"], (json{"open", "-a", "calculator"}));
        }
    }
}

TEST(FakeSystemServices, CaptureWritesAPngOfTheWindow) {
    Desktop d{kApps};
    auto s = d.system();
    const auto path = d.dir() / "shot.png";
    ASSERT_TRUE(s->capture(path.string(), 2000).has_value());
    const std::string png = slurp(path);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 30u);  // a tenth of the 300x200 window
    EXPECT_EQ(be32(20), 20u);
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");

    const auto no_window = s->capture(path.string(), 4242);
    ASSERT_FALSE(no_window.has_value());
    EXPECT_FALSE(no_window.error().unavailable);
    const auto unwritable = s->capture((d.dir() / "no/such/dir.png").string(), std::nullopt);
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_FALSE(unwritable.error().unavailable);
    EXPECT_EQ(tool_argvs(d), (std::vector<json>{{"screencapture", "-x", "-l", "2000", path.string()},
                                                {"screencapture", "-x", "-l", "4242", path.string()},
                                                {"screencapture", "-x", (d.dir() / "no/such/dir.png").string()}}));
}

TEST(FakeSystemServices, ProcessesAreTheListedOnes) {
    Desktop d{kApps};
    auto s = d.system();
    const auto me = static_cast<std::uint32_t>(::getuid());
    const auto list = s->processes();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    // A text entry is this user's, with pid 0, named by its first word's base name.
    EXPECT_EQ((*list)[0].pid, 0u);
    EXPECT_EQ((*list)[0].uid, me);
    EXPECT_EQ((*list)[0].executable, "Slack");
    EXPECT_EQ((*list)[0].arguments,
              (std::vector<std::string>{"/Applications/Slack.app/Contents/MacOS/Slack", "--type=renderer"}));
    EXPECT_EQ((*list)[1].executable, "launchd");
    // What a Mac runs for the list: two runs joined by pid.
    EXPECT_EQ(tool_argvs(d), (std::vector<json>{{"ps", "-ww", "-eo", "pid=,uid=,comm="},
                                                {"ps", "-ww", "-eo", "pid=,args="}}));
}

// Object entries stand for processes of their own pid and user; a line break in a
// command line cannot forge a second process; entries that are no process are skipped.
TEST(FakeSystemServices, ProcessesOfOtherUsersAndOddEntries) {
    Desktop d{R"({"processes": [{"pid": 41, "uid": 0, "line": "/usr/bin/chromium --remote-debugging-port=9222"},
                                {"pid": 42, "line": "/bin/x a\n43 0 evil --remote-debugging-port=1"},
                                {"pid": -1, "line": "/bin/negative"}, {"pid": 44}, 7]})"};
    auto s = d.system();
    const auto list = s->processes().value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].pid, 41u);
    EXPECT_EQ(list[0].uid, 0u);
    EXPECT_EQ(list[0].executable, "chromium");
    EXPECT_EQ(list[1].pid, 42u);
    EXPECT_EQ(list[1].uid, static_cast<std::uint32_t>(::getuid()));
    EXPECT_EQ(list[1].arguments,
              (std::vector<std::string>{"/bin/x", "a", "43", "0", "evil", "--remote-debugging-port=1"}));
}

// The simulated desktop never shows the host's processes: tests give the same answers on
// every machine.
TEST(FakeSystemServices, NoHostProcesses) {
    Desktop d{"{}"};
    auto s = d.system();
    EXPECT_TRUE(s->processes().value().empty());
    EXPECT_EQ(d.events("tool").size(), 2u);  // the runs a Mac would make are logged all the same
}

TEST(FakeSystemServices, TheClipboardKeepsWhatWasCopied) {
    Desktop d{kApps};
    auto s = d.system();
    ASSERT_TRUE(s->set_clipboard("héllo").has_value());
    EXPECT_EQ(d.state()["clipboard"], "héllo");
    EXPECT_EQ(d.state()["processes"].size(), 2u);
    EXPECT_EQ(s->clipboard().value(), "héllo");
    EXPECT_EQ(d.events("tool")[0], (json{{"t", d.events("tool")[0]["t"]}, {"kind", "tool"}, {"argv", {"pbcopy"}},
                                         {"stdin", "héllo"}}));
    EXPECT_EQ(d.events("tool")[1]["argv"], (json{"pbpaste"}));
}

}  // namespace
}  // namespace ovrin

namespace ovrin {
namespace {

// ---- the example desktop -------------------------------------------------------------------

Element by_identifier(sys::System& s, const Element& root, const std::string& id) {
    std::vector<Element> queue{root};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (read_as<std::string>(s, queue[i], "AXIdentifier") == id) return queue[i];
        for (auto& k : kids(s, queue[i])) queue.push_back(k);
    }
    return nullptr;
}

void click_centre(sys::System& s, const Element& e) {
    const auto p = read_as<Point>(s, e, "AXPosition").value();
    const auto z = read_as<Size>(s, e, "AXSize").value();
    click(s, p.x + z.width / 2, p.y + z.height / 2);
}

TEST(ExampleDesktop, CalculatorEditorAndBrowserWork) {
    std::ifstream in(std::string(OVRIN_SOURCE_DIR) + "/examples/desktop.json");
    std::stringstream text;
    text << in.rdbuf();
    Desktop d{text.str()};
    auto s = d.system();
    ASSERT_FALSE(s->load_error().has_value());

    const auto list = s->window_list();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& w) { return w.owner == "Dock"; }));

    // Typing goes to the editor, which is in front with its document focused.
    type(*s, u"Hi");
    auto document = by_identifier(*s, s->application(523), "document");
    EXPECT_EQ(read_as<std::string>(*s, document, "AXValue"), "Hi");

    ASSERT_TRUE(s->activate("Calculator").has_value());
    auto calc = s->application(412);
    for (const char* id : {"calc-seven", "calc-add", "calc-two"}) click_centre(*s, by_identifier(*s, calc, id));
    EXPECT_EQ(read_as<std::string>(*s, by_identifier(*s, calc, "calc-display"), "AXValue"), "7 + 2");
    click_centre(*s, by_identifier(*s, calc, "calc-clear"));
    EXPECT_EQ(read_as<std::string>(*s, by_identifier(*s, calc, "calc-display"), "AXValue"), "");

    auto browser = s->application(634);
    ASSERT_EQ(code(s->perform_action(by_identifier(*s, browser, "link-docs"), "AXPress")), sys::kAxSuccess);
    EXPECT_EQ(read_as<std::string>(*s, by_identifier(*s, browser, "address"), "AXValue"), "https://example.com/docs");
    EXPECT_EQ(title(*s, by_identifier(*s, browser, "browser-window")), "Documentation");
    EXPECT_EQ(by_identifier(*s, browser, "link-newsletter"), nullptr);  // not shown yet

    ASSERT_TRUE(s->open("Notes").has_value());
    type(*s, u"note");
    EXPECT_EQ(read_as<std::string>(*s, by_identifier(*s, s->application(745), "note-body"), "AXValue"), "note");
}

}  // namespace
}  // namespace ovrin
