// find, get-value, wait-for, key, scroll-to, scroll, drag and ensure-text end to end:
// each command its own process against a simulated desktop, checked through what it
// printed, its status, the desktop file and the event log.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json framed(json attrs, double x, double y, double w, double h) {
    attrs["AXPosition"] = {{"x", x}, {"y", y}};
    attrs["AXSize"] = {{"width", w}, {"height", h}};
    return attrs;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Notes, behind Finder: an Email field that keeps set values, a Save button that scrolls
// into view, a Flat button that does not, a list to scroll in, a label with no frame,
// and a button that only shows up `later_ms` from now.
json notes_desktop(std::int64_t later_ms = 600'000) {
    json email = framed({{"AXRole", "AXTextField"}, {"AXTitle", "Email"}, {"AXIdentifier", "email"},
                         {"AXValue", "a@b.c"}, {"AXFocused", false}, {"settable", {"AXValue", "AXFocused"}}},
                        10, 40, 200, 24);
    json save = framed({{"AXRole", "AXButton"}, {"AXTitle", "Save"}, {"AXIdentifier", "save"},
                        {"actions", {"AXPress", "AXScrollToVisible"}}},
                       10, 80, 100, 40);
    json flat = framed({{"AXRole", "AXButton"}, {"AXTitle", "Flat"}, {"actions", json::array()}}, 120, 80, 100, 40);
    json items = framed({{"AXRole", "AXList"}, {"AXTitle", "Items"}}, 0, 200, 300, 101);
    json ghost = {{"AXRole", "AXStaticText"}, {"AXTitle", "Ghost"}};
    json later = {{"AXRole", "AXButton"}, {"AXTitle", "Later"}, {"hidden_until_ms", now_ms() + later_ms}};
    json window = framed({{"AXRole", "AXWindow"}, {"AXTitle", "Notes"},
                          {"children", {email, save, flat, items, ghost, later}}},
                         0, 0, 400, 400);
    return {
        {"frontmost", "Finder"},
        {"apps",
         {{{"name", "Finder"}, {"pid", 100}, {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Finder"}}}},
          {{"name", "Notes"},
           {"pid", 200},
           {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Notes"}, {"children", {window}}}}}}},
    };
}

class Element : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() / "home";
        fs::create_directories(home_);
        set_desktop(notes_desktop());
    }

    RunResult ovrin(std::vector<std::string> args) {
        RunOptions opts;
        opts.env["HOME"] = home_.string();
        opts.env["OVRIN_FAKE_DESKTOP"] = (dir_.path() / "desktop.json").string();
        args.insert(args.begin(), "--compact");
        return run_ovrin(args, opts);
    }

    json desktop() const { return json::parse(read_file(dir_.path() / "desktop.json").value_or("{}")); }
    void set_desktop(const json& d) const { dir_.write("desktop.json", d.dump(2)); }

    // The log's entries of one kind (all kinds when empty). The process listings the web
    // bridge reads to tell whether an application is built on Chromium are left out: they
    // come before any command that names an application and change nothing.
    std::vector<json> events(const std::string& kind = "") const {
        std::vector<json> out;
        for (const std::string& line : event_lines(dir_.path() / "desktop.json")) {
            json e = json::parse(line);
            if (e["kind"] == "tool" && e["argv"].size() > 0 && e["argv"][0] == "ps") continue;
            if (kind.empty() || e["kind"] == kind) out.push_back(std::move(e));
        }
        return out;
    }

    json notes_element(const std::string& title) const {
        json d = desktop();
        for (const auto& el : d["apps"][1]["root"]["children"][0]["children"])
            if (el.value("AXTitle", "") == title) return el;
        return nullptr;
    }

    static json error_json(const std::string& message, const std::string& type) {
        return {{"error", true}, {"message", message}, {"type", type}};
    }

    TempDir dir_;
    fs::path home_;
};

TEST_F(Element, FindListsEveryMatchWithoutWaiting) {
    auto r = ovrin({"find", "role=button", "--app", "Notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    json found = json::parse(r.out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["name"], "Save");
    EXPECT_EQ(found[0]["pid"], 200);
    EXPECT_EQ(found[1]["name"], "Flat");

    auto none = ovrin({"f", "name=Nope"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[]\n");
    EXPECT_EQ(none.err, "");

    // --depth bounds the chain search (the buttons sit two levels below the application)
    // and replaces a depth the expression gave its first selector.
    auto shallow = ovrin({"find", "window >> button", "--app", "Notes", "-d", "1"});
    ASSERT_EQ(shallow.status, 0) << shallow.err;
    EXPECT_EQ(shallow.out, "[]\n");
    auto deep = ovrin({"find", "window depth=1 >> button", "--app", "Notes", "-d", "2"});
    ASSERT_EQ(deep.status, 0) << deep.err;
    EXPECT_EQ(json::parse(deep.out).size(), 2u);
    EXPECT_TRUE(events().empty());
}

TEST_F(Element, GetValuePrintsTheWholeNode) {
    auto r = ovrin({"gv", "name=Email", "--app", "Notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"role\":\"textField\",\"name\":\"Email\",\"value\":\"a@b.c\",\"id\":\"email\","
              "\"position\":{\"x\":10.0,\"y\":40.0},\"size\":{\"width\":200.0,\"height\":24.0},"
              "\"focused\":false,\"pid\":200}\n");

    auto ambiguous = ovrin({"get-value", "role=button", "--app", "Notes"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.out, "");
    EXPECT_EQ(json::parse(ambiguous.err),
              error_json("ambiguous selector: found 2 elements matching the query", "ambiguous_selector"));
}

TEST_F(Element, WaitForReturnsTheElementOnceItShows) {
    set_desktop(notes_desktop(700));
    auto r = ovrin({"wait", "name=Later", "--interval", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"role\":\"button\",\"name\":\"Later\",\"pid\":200}\n");
}

TEST_F(Element, WaitForThatRunsOutExitsWithTwo) {
    auto r = ovrin({"--timeout", "0.3", "wait-for", "name=Later", "--interval", "500"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    json e = json::parse(r.err);
    EXPECT_EQ(e["type"], "timeout");
    EXPECT_TRUE(e["message"].get<std::string>().starts_with(
        "timeout after 0.3s: element not found matching SelectorChain { selectors: [Selector { app: None, "))
        << e["message"];

    // However long the interval, the wait ends at its deadline, not ten minutes later.
    auto long_interval = ovrin({"--timeout", "0.3", "wait-for", "name=Later", "--interval", "600000"});
    EXPECT_FALSE(long_interval.timed_out);
    EXPECT_EQ(long_interval.status, 2);
}

TEST_F(Element, KeyPressesTheComboInTheAppAndGivesFocusBack) {
    auto r = ovrin({"key", "cmd+a", "--app", "Notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"pressed cmd+a\"}\n");
    auto keys = events("key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["code"], 0);  // the A key
    EXPECT_EQ(keys[0]["down"], true);
    EXPECT_EQ(keys[0]["flags"], 1 << 20);  // command
    EXPECT_EQ(keys[1]["down"], false);
    EXPECT_EQ(desktop()["frontmost"], "Finder");
}

TEST_F(Element, KeyWithUnknownExpressionPressesNothing) {
    struct Case {
        std::string key, message;
    };
    for (const Case& c : {Case{"hyper+x", "platform error: unknown modifier: 'hyper'"},
                          Case{"frobnicate", "platform error: unknown key: 'frobnicate'"}}) {
        auto r = ovrin({"key", c.key});
        EXPECT_EQ(r.status, 1) << c.key;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(json::parse(r.err), error_json(c.message, "platform_error"));
        EXPECT_TRUE(events("key").empty()) << c.key;
    }
}

TEST_F(Element, KeyHonoursExpect) {
    auto met = ovrin({"k", "Return", "--app", "Notes", "--expect", "name=Save"});
    ASSERT_EQ(met.status, 0) << met.err;
    json printed = json::parse(met.out);
    EXPECT_EQ(printed["success"], true);
    EXPECT_EQ(printed["message"], "pressed Return");
    EXPECT_EQ(printed["expect"]["met"], true);
    EXPECT_EQ(printed["expect"]["element"]["name"], "Save");

    auto missed = ovrin({"--timeout", "0.3", "key", "Return", "--expect", "name=Later"});
    EXPECT_EQ(missed.status, 3);
    json report = json::parse(missed.out);
    EXPECT_EQ(report["expect"]["met"], false);
    EXPECT_TRUE(report["expect"]["message"].get<std::string>().starts_with("expect timed out after 0.3s: "));
    EXPECT_EQ(missed.err, "");
}

TEST_F(Element, ScrollToAsksTheElementAndReportsARefusalAsAResult) {
    auto r = ovrin({"scroll-to", "name=Save", "--app", "Notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"scrolled \\\"Save\\\" into view\"}\n");
    auto actions = events("ax_action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["action"], "AXScrollToVisible");
    EXPECT_EQ(actions[0]["element"], "save");

    auto flat = ovrin({"scroll-to", "name=Flat", "--app", "Notes"});
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.out, "{\"success\":false,\"message\":\"element does not support scroll-to-visible\"}\n");

    auto missing = ovrin({"--timeout", "0", "scroll-to", "name=Nope", "--app", "Notes"});
    EXPECT_EQ(missing.status, 2);
}

TEST_F(Element, ScrollWithInvalidDirectionMovesNothing) {
    auto r = ovrin({"scroll", "sideways", "--at-selector", "name=Items", "--app", "Notes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(json::parse(r.err),
              error_json("platform error: invalid scroll direction: 'sideways' (use up/down/left/right)",
                         "platform_error"));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(desktop()["frontmost"], "Finder");
}

TEST_F(Element, ScrollDefaultsToThreeTicks) {
    auto lines_per_event = [this] {
        std::vector<int> wheel;
        for (const auto& e : events("scroll")) wheel.push_back(e["wheel1"]);
        return wheel;
    };
    auto r = ovrin({"s", "down", "--app", "Notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"scrolled Down by 3\"}\n");
    auto three = lines_per_event();
    ASSERT_FALSE(three.empty());
    for (int w : three) EXPECT_EQ(w, -15);  // five lines a tick, downwards

    fs::remove(events_path(dir_.path() / "desktop.json"));
    auto ten = ovrin({"scroll", "up", "--amount", "10"});
    ASSERT_EQ(ten.status, 0) << ten.err;
    EXPECT_EQ(ten.out, "{\"success\":true,\"message\":\"scrolled Up by 10\"}\n");
    for (int w : lines_per_event()) EXPECT_EQ(w, 50);
}

TEST_F(Element, ScrollAtSelectorPutsThePointerOnTheElementFirst) {
    auto r = ovrin({"scroll", "up", "--at-selector", "name=Items"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto log = events();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0]["kind"], "mouse");
    EXPECT_EQ(log[0]["x"], 150);
    EXPECT_EQ(log[0]["y"], 250.5);
    EXPECT_EQ(log[1]["kind"], "scroll");

    auto ghost = ovrin({"scroll", "up", "--at-selector", "name=Ghost"});
    EXPECT_EQ(ghost.status, 1);
    EXPECT_EQ(json::parse(ghost.err), error_json("platform error: element has no position/size", "platform_error"));
    EXPECT_EQ(events().size(), log.size());  // nothing more posted
}

TEST_F(Element, DragByCoordinates) {
    auto r = ovrin({"drag", "--from-x", "1", "--from-y", "2", "--to-x", "30.5", "--to-y", "40"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"dragged from (1, 2) to (30.5, 40)\"}\n");
    auto mouse = events("mouse");
    ASSERT_GE(mouse.size(), 3u);
    EXPECT_EQ(mouse[1]["x"], 1);  // button down at the start
    EXPECT_EQ(mouse[1]["y"], 2);
    EXPECT_EQ(mouse.back()["x"], 30.5);  // button up at the end
    EXPECT_EQ(mouse.back()["y"], 40);
    EXPECT_TRUE(events("tool").empty());  // no --app, nothing activated
}

TEST_F(Element, DragSelectorsWinOverCoordinatesAndTheAppIsActivatedFirst) {
    auto r = ovrin({"drag", "name=Save", "name=Items", "--app", "Notes", "--from-x", "1", "--from-y", "1", "--to-x",
                    "2", "--to-y", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"dragged from (60, 100) to (150, 250.5)\"}\n");
    auto log = events();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["kind"], "tool");
    EXPECT_EQ(log[0]["argv"], json({"osascript", "-e", "tell application \"Notes\" to activate"}));
    EXPECT_EQ(desktop()["frontmost"], "Notes");
}

TEST_F(Element, DragWithoutEnoughToGoOnFails) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"drag"}, "drag requires either a selector or --from-x/--from-y"},
        {{"drag", "--from-x", "1", "--to-x", "3", "--to-y", "4"}, "drag requires either a selector or --from-x/--from-y"},
        {{"drag", "--from-x", "1", "--from-y", "2", "--to-y", "4"}, "drag requires either a selector or --to-x/--to-y"},
        {{"drag", "name=Save", "--app", "Notes"}, "drag requires either a selector or --to-x/--to-y"},
        {{"drag", "name=Ghost", "--to-x", "1", "--to-y", "2"}, "drag source has no position"},
        {{"drag", "name=Save", "name=Ghost", "--app", "Notes"}, "drag target has no position"},
    };
    for (const auto& c : cases) {
        auto r = ovrin(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(json::parse(r.err), error_json("platform error: " + c.message, "platform_error"));
    }
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(desktop()["frontmost"], "Finder");
}

TEST_F(Element, EnsureTextLeavesAMatchingFieldAlone) {
    json before = desktop();
    auto r = ovrin({"ensure-text", "name=Email", "a@b.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"text already matches, no action taken\"}\n");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(desktop(), before);
}

TEST_F(Element, EnsureTextTypesADifferentValue) {
    // Scoped by the text itself: the value is set through accessibility, no keys.
    auto r = ovrin({"ensure-text", "app=Notes name=Email", "x@y.z"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"typed 5 characters\"}\n");
    EXPECT_EQ(notes_element("Email")["AXValue"], "x@y.z");
    auto sets = events("ax_set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["value"], "x@y.z");
    EXPECT_TRUE(events("key").empty());

    // Unscoped, the value is typed on the keyboard of the frontmost application.
    json d = desktop();
    d["frontmost"] = "Notes";
    set_desktop(d);
    auto again = ovrin({"ensure-text", "name=Email", "hello"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(notes_element("Email")["AXValue"], "hello");
    EXPECT_FALSE(events("key").empty());

    auto missing = ovrin({"--timeout", "0", "ensure-text", "name=Nope", "x"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(json::parse(missing.err)["type"], "timeout");
}

}  // namespace
}  // namespace ovrin::test
