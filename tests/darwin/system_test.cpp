// DarwinSystem against the model of Apple's frameworks: every call, its value
// conversions, and that each object the frameworks hand out is released exactly once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "darwin/cf.h"
#include "darwin/darwin_system.h"
#include "model/model.h"

namespace ovrin::sys {
namespace {

using nlohmann::json;

constexpr const char* kDesktop = R"({
  "frontmost": "Notes",
  "apps": [
    {"name": "Notes", "pid": 200, "root": {"AXRole": "AXApplication", "AXTitle": "Notes", "children": [
      {"AXRole": "AXWindow", "AXTitle": "Note", "settable": ["AXPosition", "AXSize"],
       "AXPosition": {"x": 10, "y": 20}, "AXSize": {"width": 500, "height": 400}, "children": [
        {"AXRole": "AXTextField", "AXTitle": "Body", "AXValue": "old", "AXFocused": true, "AXEnabled": true,
         "settable": ["AXValue", "AXFocused"], "actions": ["AXPress"],
         "AXPosition": {"x": 15, "y": 30}, "AXSize": {"width": 100, "height": 20}},
        {"AXRole": "AXCheckBox", "AXValue": 1, "AXHelp": null, "AXIdentifier": ["not", "text"]},
        {"AXRole": "AXStaticText", "AXTitle": {"utf16": [72, 55296, 105]}, "AXValue": "\u00fcn\u00ef"}]}]}}
  ]
})";

class DarwinSystemTest : public ::testing::Test {
protected:
    void SetUp() override { model::load(kDesktop); }
    void TearDown() override {
        // Whatever the test held is gone by now: nothing may stay retained, nothing may
        // have been released twice or used after its release.
        const model::Counts c = model::counts();
        EXPECT_EQ(c.live, 0);
        EXPECT_EQ(c.over_releases, 0);
        EXPECT_EQ(c.dead_uses, 0);
        EXPECT_EQ(c.bad_arguments, 0);
    }

    DarwinSystem sys;

    std::vector<Element> children(const Element& e) {
        auto v = sys.copy_attribute(e, "AXChildren");
        if (!v) return {};
        auto* list = std::get_if<std::vector<Element>>(&*v);
        return list ? *list : std::vector<Element>{};
    }
    Element window() { return children(sys.application(200)).at(0); }
    Element field() { return children(window()).at(0); }
};

TEST_F(DarwinSystemTest, AttributeValuesByKind) {
    const Element f = field();
    const Element box = children(window()).at(1);
    struct Case {
        Element element;
        const char* attr;
        AxResult<Value> expected;
    };
    const std::vector<Case> cases = {
        {f, "AXTitle", Value{std::string("Body")}},
        {f, "AXEnabled", Value{true}},
        {f, "AXPosition", Value{Point{15, 30}}},
        {f, "AXSize", Value{Size{100, 20}}},
        {box, "AXValue", Value{1.0}},                            // a number, not text
        {box, "AXIdentifier", Value{OtherValue{}}},              // a list of names is no element list
        {box, "AXHelp", std::unexpected(kAxNoValue)},
        {box, "AXTitle", std::unexpected(kAxAttributeUnsupported)},
        {sys.system_wide(), "AXRole", Value{std::string("AXSystemWide")}},
        {nullptr, "AXRole", std::unexpected(kAxIllegalArgument)},
    };
    for (const Case& c : cases) EXPECT_EQ(sys.copy_attribute(c.element, c.attr), c.expected) << c.attr;
}

TEST_F(DarwinSystemTest, TextWithoutTheFastPathAndWithUnpairedSurrogates) {
    for (bool fast : {true, false}) {
        model::set_c_string_fast_path(fast);
        const Element text = children(window()).at(2);
        EXPECT_EQ(sys.copy_attribute(text, "AXValue"), Value{std::string("\xC3\xBCn\xC3\xAF")}) << fast;
        // A lone surrogate has no UTF-8 form: it reads as U+FFFD, the rest unchanged.
        EXPECT_EQ(sys.copy_attribute(text, "AXTitle"), Value{std::string("H\xEF\xBF\xBDi")}) << fast;
        EXPECT_EQ(sys.copy_attribute(field(), "AXTitle"), Value{std::string("Body")}) << fast;
    }
    EXPECT_GT(model::calls("CFStringGetBytes"), 0);
}

// Texts are converted only up to 1 MiB, cut where a character begins, whichever way
// the framework hands them over.
TEST_F(DarwinSystemTest, TextsAreBoundedAtACharacterBoundary) {
    std::string accented = "a";
    for (int i = 0; i < 800'000; ++i) accented += "\u00e9";  // two bytes each, after one
    const std::string ascii(3u << 20, 'x');
    model::load(json{{"apps", {{{"name", "Big"}, {"pid", 300}, {"root", {{"AXTitle", ascii}, {"AXValue", accented}}}}}}}.dump());
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        model::set_c_string_fast_path(fast);
        const Element big = sys.application(300);
        EXPECT_EQ(sys.copy_attribute(big, "AXTitle"), Value{ascii.substr(0, kMaxTextBytes)});
        EXPECT_EQ(sys.copy_attribute(big, "AXValue"), Value{accented.substr(0, kMaxTextBytes - 1)});
        const auto batch = sys.copy_attributes(big, {"AXValue"});
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->at(0), Value{accented.substr(0, kMaxTextBytes - 1)});
    }
}

// An application that has stopped answering costs a command about one timeout: each
// request waits at most the command's timeout, and once one has run out the application
// is not asked again; the others still are.
TEST_F(DarwinSystemTest, AStalledApplicationIsAskedOnce) {
    model::load(R"({"apps": [
      {"name": "Hung", "pid": 300, "stalls": true, "root": {"AXRole": "AXApplication", "actions": ["AXPress"]}},
      {"name": "Notes", "pid": 200, "root": {"AXRole": "AXApplication", "AXTitle": "Notes"}},
      {"name": "Picky", "pid": 400, "root": {"AXTitle": "P", "no_batch": true}}]})");
    DarwinSystem bounded(DarwinOptions{std::chrono::milliseconds(200), nullptr});
    EXPECT_FLOAT_EQ(model::messaging_timeout(), 0.2f);
    {
        const Element hung = bounded.application(300);
        EXPECT_EQ(bounded.copy_attribute(hung, "AXRole"), std::unexpected(kAxCannotComplete));
        EXPECT_EQ(bounded.copy_attributes(hung, {"AXRole", "AXTitle"}), std::nullopt);
        EXPECT_EQ(bounded.set_attribute(hung, "AXFocused", Value{true}), std::unexpected(kAxCannotComplete));
        EXPECT_EQ(bounded.perform_action(hung, "AXPress"), std::unexpected(kAxCannotComplete));
    }
    const long asked = model::calls("AXUIElementCopyAttributeValue") +
                       model::calls("AXUIElementCopyMultipleAttributeValues") +
                       model::calls("AXUIElementSetAttributeValue") + model::calls("AXUIElementPerformAction");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(bounded.copy_attribute(bounded.application(200), "AXTitle"), Value{std::string("Notes")});

    // A refusal that comes at once (an element that refuses the batch) is no stall.
    EXPECT_EQ(bounded.copy_attributes(bounded.application(400), {"AXTitle"}), std::nullopt);
    EXPECT_EQ(bounded.copy_attribute(bounded.application(400), "AXTitle"), Value{std::string("P")});
}

TEST_F(DarwinSystemTest, BatchedReadKeepsPlacesOfUnreadableAttributes) {
    auto values = sys.copy_attributes(children(window()).at(1), {"AXRole", "AXTitle", "AXValue", "AXHelp"});
    ASSERT_TRUE(values.has_value());
    const std::vector<Value> expected = {std::string("AXCheckBox"), OtherValue{}, 1.0, OtherValue{}};
    EXPECT_EQ(*values, expected);
    EXPECT_EQ(model::calls("AXUIElementCopyMultipleAttributeValues"), 1);
    EXPECT_EQ(sys.copy_attributes(nullptr, {"AXRole"}), std::nullopt);
}

TEST_F(DarwinSystemTest, ElementsCompareByIdentityNotByHandle) {
    const Element a = field(), b = field(), other = children(window()).at(1);
    ASSERT_NE(a.get(), b.get());
    EXPECT_TRUE(sys.same_element(a, b));
    EXPECT_EQ(sys.element_hash(a), sys.element_hash(b));
    EXPECT_FALSE(sys.same_element(a, other));
    EXPECT_TRUE(sys.same_element(nullptr, nullptr));
    EXPECT_FALSE(sys.same_element(a, nullptr));

    // The focused element arrives as one element alone, given as a list of one.
    auto focused = sys.copy_attribute(sys.system_wide(), "AXFocusedUIElement");
    ASSERT_TRUE(focused.has_value());
    auto* list = std::get_if<std::vector<Element>>(&*focused);
    ASSERT_TRUE(list && list->size() == 1);
    EXPECT_TRUE(sys.same_element(list->front(), a));
}

TEST_F(DarwinSystemTest, PidOfApplicationsOnly) {
    EXPECT_EQ(sys.pid_of(field()), 200);
    EXPECT_EQ(sys.pid_of(sys.system_wide()), std::unexpected(kAxIllegalArgument));
    EXPECT_EQ(sys.pid_of(sys.application(999)), std::unexpected(kAxInvalidElement));
}

TEST_F(DarwinSystemTest, SettingAttributes) {
    const Element f = field();
    EXPECT_TRUE(sys.set_attribute(f, "AXValue", std::string("new \xE2\x9C\x93")).has_value());
    EXPECT_TRUE(sys.set_attribute(f, "AXFocused", false).has_value());
    EXPECT_TRUE(sys.set_attribute(window(), "AXPosition", Point{50, 60}).has_value());
    EXPECT_TRUE(sys.set_attribute(window(), "AXSize", Size{640, 480}).has_value());
    // The application decides what fits its attribute; the binding passes the kind on.
    EXPECT_EQ(sys.set_attribute(f, "AXValue", true), std::unexpected(kAxIllegalArgument));
    EXPECT_EQ(sys.set_attribute(f, "AXTitle", std::string("x")), std::unexpected(kAxAttributeUnsupported));
    // Numbers and lists are set on nothing here: refused before the framework is asked.
    EXPECT_EQ(sys.set_attribute(f, "AXValue", 3.0), std::unexpected(kAxIllegalArgument));
    EXPECT_EQ(sys.set_attribute(nullptr, "AXValue", std::string("x")), std::unexpected(kAxIllegalArgument));
    EXPECT_EQ(model::calls("AXUIElementSetAttributeValue"), 6);

    const json win = model::desktop()["apps"][0]["root"]["children"][0];
    EXPECT_EQ(win["AXPosition"], (json{{"x", 50}, {"y", 60}}));
    EXPECT_EQ(win["AXSize"], (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(win["children"][0]["AXValue"], "new \xE2\x9C\x93");
    EXPECT_EQ(win["children"][0]["AXFocused"], false);
    EXPECT_EQ(win["children"][0]["AXPosition"], (json{{"x", 55}, {"y", 70}}));  // moved with its window
}

TEST_F(DarwinSystemTest, Actions) {
    EXPECT_TRUE(sys.perform_action(field(), "AXPress").has_value());
    EXPECT_EQ(sys.perform_action(field(), "AXRaise"), std::unexpected(kAxActionUnsupported));
    EXPECT_EQ(sys.perform_action(nullptr, "AXPress"), std::unexpected(kAxIllegalArgument));
}

TEST_F(DarwinSystemTest, WithoutThePermissionEveryReadFails) {
    model::load(R"({"trusted": false, "apps": [{"name": "Notes", "pid": 200, "root": {"AXTitle": "Notes"}}]})");
    EXPECT_FALSE(sys.is_trusted());
    EXPECT_EQ(sys.copy_attribute(sys.application(200), "AXTitle"), std::unexpected(kAxApiDisabled));
    EXPECT_EQ(sys.copy_attributes(sys.application(200), {"AXTitle"}), std::nullopt);
}

TEST_F(DarwinSystemTest, WindowListMembersOfTheWrongKindAreMissing) {
    EXPECT_EQ(sys.window_list().size(), 1u);
    const auto synthesised = sys.window_list().at(0);
    EXPECT_EQ(synthesised.pid, 200);
    EXPECT_EQ(synthesised.owner, "Notes");
    EXPECT_EQ(synthesised.number, 2000);
    EXPECT_EQ(synthesised.width, 500.0);
    EXPECT_EQ(synthesised.height, 400.0);

    model::load(R"({"window_list": [
      {"pid": 7, "owner": "Seven", "number": 70, "width": 800.5, "height": 600},
      {"pid": "7", "owner": 7, "number": 1.5, "width": "wide", "height": true},
      "not a description",
      {}
    ]})");
    const auto list = sys.window_list();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].pid, 7);
    EXPECT_EQ(list[0].width, 800.5);
    EXPECT_EQ(list[0].height, 600.0);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(list[i].pid || list[i].owner || list[i].number || list[i].width || list[i].height) << i;
    }

    model::load(R"({"no_window_server": true})");
    EXPECT_TRUE(sys.window_list().empty());
}

TEST_F(DarwinSystemTest, EventsCarryTheirFields) {
    ASSERT_TRUE(sys.event_source_available());
    MouseEvent click{.type = kRightDown, .x = 10.5, .y = 20, .button = 1, .click_state = 2, .target_pid = 200};
    ASSERT_TRUE(sys.post_mouse(click));
    KeyEvent combo;
    combo.code = 35;
    combo.flags = 0x120000;
    ASSERT_TRUE(sys.post_key(combo));
    KeyEvent plain;  // Return, no modifiers: the flags are still stated, as zero
    plain.code = 36;
    ASSERT_TRUE(sys.post_key(plain));
    KeyEvent typed;
    typed.down = false;
    typed.text = u"\U0001F600";
    ASSERT_TRUE(sys.post_key(typed));
    ASSERT_TRUE(sys.post_scroll(ScrollEvent{.wheel1 = -15, .wheel2 = 0, .fields = {{99, 1}, {123, 4}},
                                            .target_pid = 9}));
    const std::vector<json> expected = {
        {{"kind", "mouse"}, {"type", 3}, {"x", 10.5}, {"y", 20}, {"button", 1}, {"click_state", 2},
         {"target_pid", 200}},
        {{"kind", "key"}, {"code", 35}, {"down", true}, {"flags", 0x120000}},
        {{"kind", "key"}, {"code", 36}, {"down", true}, {"flags", 0}},
        {{"kind", "key"}, {"code", 0}, {"down", false}, {"flags", 0}, {"text", "\xF0\x9F\x98\x80"}},
        {{"kind", "scroll"}, {"wheel1", -15}, {"wheel2", 0}, {"fields", {{"99", 1}, {"123", 4}}}, {"target_pid", 9}},
    };
    EXPECT_EQ(model::events(), expected);
    // Typed text leaves the source's flags alone; a key combination always states its own.
    EXPECT_EQ(model::calls("CGEventSetFlags"), 2);
    EXPECT_EQ(model::calls("CGEventSourceCreate"), 6);
}

TEST_F(DarwinSystemTest, NoEventSourceMeansNoEvents) {
    model::load(R"({"no_event_source": true})");
    EXPECT_FALSE(sys.event_source_available());
    EXPECT_FALSE(sys.post_mouse(MouseEvent{}));
    EXPECT_FALSE(sys.post_key(KeyEvent{}));
    EXPECT_FALSE(sys.post_scroll(ScrollEvent{}));
    EXPECT_TRUE(model::events().empty());
}

TEST_F(DarwinSystemTest, HolderReleasesExactlyOnce) {
    using darwin::CfRef;
    auto a = darwin::make_cf_string("held");
    auto b = std::move(a);
    EXPECT_FALSE(a);
    auto c = CfRef<CFStringRef>::retain(b.get());
    c = std::move(b);  // drops c's own reference, takes b's
    EXPECT_EQ(model::counts().live, 1);
    CFTypeRef raw = c.release();
    EXPECT_EQ(model::counts().live, 1);
    CFRelease(raw);
}

// Without a runner of its own, DarwinSystem runs the real tools.
TEST(DarwinSystemTools, RunThroughThePosixRunner) {
    PosixToolRunner real;
    ToolRun r = real.run_tool({"sh", "-c", "cat; echo oops >&2; exit 3"}, std::string("typed"), true);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "typed");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_FALSE(real.run_tool({"ovrin-no-such-tool"}, std::nullopt, true).started);

    DarwinSystem sys;
    const auto copied = sys.set_clipboard("x");  // pbcopy: not on this host, or a real one
    if (!copied) {
        EXPECT_TRUE(copied.error().unavailable);
    }
    EXPECT_EQ(sys.own_pid(), ::getpid());
}

// Stands in for the tools: records each run and answers from a table by argv[0] and
// the run's number.
class RecordingTools final : public ToolRunner {
public:
    struct Run {
        std::vector<std::string> argv;
        std::optional<std::string> input;
        bool capture = false;
        friend bool operator==(const Run&, const Run&) = default;
    };
    std::vector<Run> runs;
    std::vector<ToolRun> answers;  // in order; past the end, a plain success

    ToolRun run_tool(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                     bool capture) override {
        runs.push_back({argv, input, capture});
        if (runs.size() <= answers.size()) return answers[runs.size() - 1];
        ToolRun ok;
        ok.started = true;
        ok.exit_status = 0;
        return ok;
    }
};

ToolRun answered(int status, std::string out, std::string err = {}) {
    ToolRun r;
    r.started = true;
    r.exit_status = status;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
}

TEST(DarwinSystemServices, EachRunsItsToolWithTheArgvOfAMac) {
    auto tools = std::make_shared<RecordingTools>();
    tools->answers = {answered(0, ""), answered(0, ""), answered(0, "Safari\n"), answered(0, ""), answered(0, ""),
                      answered(0, ""), answered(0, "pasted")};
    DarwinSystem sys(DarwinOptions{std::chrono::milliseconds(1000), tools});
    ASSERT_TRUE(sys.activate(R"(My "App")").has_value());
    ASSERT_TRUE(sys.quit("Notes").has_value());
    EXPECT_EQ(sys.frontmost().value(), "Safari");
    ASSERT_TRUE(sys.open("Maps").has_value());
    ASSERT_TRUE(sys.capture("/tmp/w.png", 7).has_value());
    ASSERT_TRUE(sys.set_clipboard("copied").has_value());
    EXPECT_EQ(sys.clipboard().value(), "pasted");
    using Run = RecordingTools::Run;
    EXPECT_EQ(tools->runs,
              (std::vector<Run>{
                  {{"osascript", "-e", R"(tell application "My \"App\"" to activate)"}, std::nullopt, true},
                  {{"osascript", "-e", "tell application \"Notes\" to quit"}, std::nullopt, true},
                  {{"osascript", "-e",
                    "tell application \"System Events\" to get name of first application process whose "
                    "frontmost is true"},
                   std::nullopt,
                   true},
                  {{"open", "-a", "Maps"}, std::nullopt, false},
                  {{"screencapture", "-x", "-l", "7", "/tmp/w.png"}, std::nullopt, false},
                  {{"pbcopy"}, std::string("copied"), true},
                  {{"pbpaste"}, std::nullopt, true},
              }));
}

TEST(DarwinSystemServices, RefusalsAndToolsThatWillNotStart) {
    auto tools = std::make_shared<RecordingTools>();
    ToolRun missing;
    missing.start_error = "No such file or directory";
    tools->answers = {answered(1, "", "execution error: Can't get application \"X\". (-1728)\nmore\n"), missing};
    DarwinSystem sys(DarwinOptions{std::chrono::milliseconds(1000), tools});
    const auto refused = sys.activate("X");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().unavailable);
    EXPECT_EQ(refused.error().reason, "execution error: Can't get application \"X\". (-1728)");
    const auto unavailable = sys.open("X");
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_TRUE(unavailable.error().unavailable);
    EXPECT_EQ(unavailable.error().reason, "No such file or directory");
}

TEST(DarwinSystemServices, ProcessesJoinTwoRunsOfPs) {
    auto tools = std::make_shared<RecordingTools>();
    tools->answers = {
        answered(0, "  412   501 /Applications/My Editor.app/Contents/MacOS/My Editor\n    1     0 /sbin/launchd\n"),
        answered(0, "    1 /sbin/launchd\n  412 /Applications/My Editor.app/Contents/MacOS/My Editor "
                    "--remote-debugging-port=9229\n")};
    DarwinSystem sys(DarwinOptions{std::chrono::milliseconds(1000), tools});
    const auto list = sys.processes();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].pid, 412u);
    EXPECT_EQ((*list)[0].uid, 501u);
    EXPECT_EQ((*list)[0].executable, "/Applications/My Editor.app/Contents/MacOS/My Editor");
    EXPECT_EQ((*list)[0].arguments.back(), "--remote-debugging-port=9229");
    EXPECT_EQ((*list)[1].executable, "/sbin/launchd");
    ASSERT_EQ(tools->runs.size(), 2u);
    EXPECT_EQ(tools->runs[0].argv, (std::vector<std::string>{"ps", "-ww", "-eo", "pid=,uid=,comm="}));
    EXPECT_EQ(tools->runs[1].argv, (std::vector<std::string>{"ps", "-ww", "-eo", "pid=,args="}));

    // Without ps there is no list, not an empty one.
    auto none = std::make_shared<RecordingTools>();
    none->answers = {ToolRun{}};
    DarwinSystem without(DarwinOptions{std::chrono::milliseconds(1000), none});
    EXPECT_FALSE(without.processes().has_value());
}

}  // namespace
}  // namespace ovrin::sys
