// snapshot, click and type end to end: each command its own process against a simulated
// desktop, references carried between them by ~/.ovrin/refs.json.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json frame(double x, double y, double w, double h) {
    return {{"AXPosition", {{"x", x}, {"y", y}}}, {"AXSize", {{"width", w}, {"height", h}}}};
}

json element(json attrs, json extra = json::object()) {
    attrs.update(extra);
    return attrs;
}

// Calculator: a display, a digit that presses, a button that only reacts to real
// clicks, a field that keeps set values, one that ignores them, and a spreadsheet-like
// cell whose role the accessibility vocabulary does not know.
json calculator_desktop() {
    json display = element({{"AXRole", "AXStaticText"}, {"AXIdentifier", "display"}, {"AXValue", "0"}},
                           frame(10, 40, 280, 40));
    json seven = element({{"AXRole", "AXButton"}, {"AXTitle", "7"}, {"actions", {"AXPress"}},
                          {"on_press", {{{"set", {{"id", "display"}, {"attr", "AXValue"}, {"value", "7"}}}}}}},
                         frame(10, 100, 40, 40));
    json flat = element({{"AXRole", "AXButton"}, {"AXTitle", "Flat"}, {"actions", json::array()},
                         {"on_press", {{{"set", {{"id", "display"}, {"attr", "AXValue"}, {"value", "flat"}}}}}}},
                        frame(60, 100, 40, 40));
    json memo = element({{"AXRole", "AXTextField"}, {"AXTitle", "Memo"}, {"AXIdentifier", "memo"},
                         {"AXValue", "abc"}, {"AXFocused", false}, {"settable", {"AXValue", "AXFocused"}}},
                        frame(10, 160, 200, 24));
    json stubborn = element({{"AXRole", "AXTextField"}, {"AXTitle", "Stubborn"}, {"AXIdentifier", "stubborn"},
                             {"AXValue", "old"}, {"AXFocused", false}, {"settable", {"AXValue", "AXFocused"}},
                             {"value_policy", "ignore"}},
                            frame(10, 200, 200, 24));
    json cell = element({{"AXRole", "AXCell"}, {"AXTitle", "A1"}, {"actions", {"AXPress"}},
                         {"on_press", {{{"set", {{"id", "display"}, {"attr", "AXValue"}, {"value", "cell"}}}}}}},
                        frame(10, 240, 60, 20));
    json window = element({{"AXRole", "AXWindow"}, {"AXTitle", "Calculator"},
                           {"children", {display, seven, flat, memo, stubborn, cell}}},
                          frame(0, 0, 300, 300));
    return {
        {"frontmost", "Finder"},
        {"apps",
         {{{"name", "Finder"}, {"pid", 100}, {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Finder"}}}},
          {{"name", "Calculator"},
           {"pid", 200},
           {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Calculator"}, {"children", {window}}}}}}},
    };
}

class Targeting : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() / "home";
        fs::create_directories(home_);
        desktop_file_ = dir_.write("desktop.json", calculator_desktop().dump(2));
    }

    RunResult ovrin(std::vector<std::string> args) {
        RunOptions opts;
        opts.env["HOME"] = home_.string();
        opts.env["OVRIN_FAKE_DESKTOP"] = desktop_file_.string();
        args.insert(args.begin(), "--compact");
        return run_ovrin(args, opts);
    }

    json desktop() const { return json::parse(read_file(desktop_file_).value_or("{}")); }
    void set_desktop(const json& d) const { dir_.write("desktop.json", d.dump(2)); }

    std::vector<json> events() const {
        std::vector<json> out;
        for (const std::string& line : event_lines(desktop_file_)) out.push_back(json::parse(line));
        return out;
    }
    int count_events(const std::string& kind) const {
        int n = 0;
        for (const auto& e : events()) n += e.value("kind", "") == kind;
        return n;
    }
    void clear_events() const { fs::remove(events_path(desktop_file_)); }

    // The element of the Calculator window with this AXIdentifier, as the desktop file has it now.
    json by_id(const std::string& id) const {
        json d = desktop();
        for (const auto& app : d["apps"])
            if (app["name"] == "Calculator")
                for (const auto& el : app["root"]["children"][0]["children"])
                    if (el.value("AXIdentifier", "") == id) return el;
        return nullptr;
    }

    // Snapshot of the Calculator; returns the reference printed for the line containing `what`.
    std::string ref_for(const std::string& what) {
        auto r = ovrin({"snapshot", "--app", "Calculator", "-i", "-c"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        std::smatch m;
        static const std::regex ref(R"(\[(@e\d+)\])");
        for (std::string line; std::getline(in, line);)
            if (line.find(what) != std::string::npos && std::regex_search(line, m, ref)) return m[1];
        ADD_FAILURE() << "no reference for " << what << " in:\n" << r.out;
        return "@e0";
    }

    json refs_file() const { return json::parse(read_file(home_ / ".ovrin" / "refs.json").value_or("{}")); }

    TempDir dir_;
    fs::path home_;
    fs::path desktop_file_;
};

TEST_F(Targeting, SnapshotPrintsReferencesAndSavesThem) {
    auto r = ovrin({"snapshot", "--app", "Calculator", "-i", "-c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "application \"Calculator\"\n"
              "  window \"Calculator\"\n"
              "    statictext val=\"0\" id=display\n"
              "    [@e1] button \"7\"\n"
              "    [@e2] button \"Flat\"\n"
              "    [@e3] textfield \"Memo\" val=\"abc\" id=memo\n"
              "    [@e4] textfield \"Stubborn\" val=\"old\" id=stubborn\n"
              "    other(\"axcell\") \"A1\"\n");
    EXPECT_EQ(r.err, "");  // no depth option, no hint

    json refs = refs_file();
    EXPECT_EQ(refs["app"], "Calculator");
    EXPECT_EQ(refs["refs"].size(), 4u);
    EXPECT_EQ(refs["refs"]["e1"], json::parse(R"({"role":"button","name":"7","app":"Calculator","path":[0,1]})"));

    auto deep = ovrin({"snapshot", "--app", "Calculator", "-d", "8"});
    ASSERT_EQ(deep.status, 0);
    EXPECT_EQ(deep.err, "hint: 8 refs found at depth 8 \u2014 use -d 11 if elements are missing\n");
}

TEST_F(Targeting, ClickPressesThroughAccessibilityWithoutTheMouse) {
    std::string seven = ref_for("button \"7\"");
    clear_events();
    auto r = ovrin({"click", seven});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"pressed \\\"7\\\" at (30, 120)\"}\n");
    EXPECT_EQ(by_id("display")["AXValue"], "7");
    EXPECT_EQ(count_events("ax_action"), 1);
    EXPECT_EQ(count_events("mouse"), 0);
    EXPECT_EQ(desktop()["frontmost"], "Finder");  // no focus stolen
}

TEST_F(Targeting, ClickWithoutPressClicksTheCentreAfterActivating) {
    std::string flat = ref_for("\"Flat\"");
    clear_events();
    auto r = ovrin({"click", flat});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(desktop()["frontmost"], "Calculator");
    EXPECT_EQ(by_id("display")["AXValue"], "flat");
    std::vector<json> mouse;
    std::size_t activated_at = 0, first_mouse_at = 0;
    std::vector<json> log = events();
    for (std::size_t i = 0; i < log.size(); ++i) {
        const json& e = log[i];
        if (e["kind"] == "tool" && !activated_at) activated_at = i + 1;
        if (e["kind"] == "mouse") {
            if (!first_mouse_at) first_mouse_at = i + 1;
            mouse.push_back(e);
        }
    }
    ASSERT_FALSE(mouse.empty());
    EXPECT_EQ(mouse.back()["x"], 80);
    EXPECT_EQ(mouse.back()["y"], 120);
    ASSERT_NE(activated_at, 0u) << "no activation in the event log";
    EXPECT_LT(activated_at, first_mouse_at);  // activated before the click, not after
    EXPECT_NE(r.out.find("\"success\":true"), std::string::npos);
}

TEST_F(Targeting, ExampleCalculatorDigitIsPressedByReference) {
    set_desktop(json::parse(read_file(example_desktop()).value()));
    std::string frontmost = desktop()["frontmost"];
    auto snap = ovrin({"snapshot", "--app", "Calculator", "-i", "-c"});
    ASSERT_EQ(snap.status, 0) << snap.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(snap.out, m, std::regex(R"(\n      \[(@e\d+)\] button "7" id=calc-seven\n)")))
        << snap.out;
    json entry = refs_file()["refs"][std::string(m[1]).substr(1)];
    EXPECT_EQ(entry["app"], "Calculator");
    EXPECT_EQ(entry["id"], "calc-seven");

    clear_events();
    auto r = ovrin({"click", m[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\"success\":true,\"message\":\"pressed \\\"7\\\" at (")) << r.out;
    std::string display;
    json now = desktop();
    for (const auto& app : now["apps"])
        if (app["name"] == "Calculator")
            for (const auto& el : app["root"]["children"][1]["children"])
                if (el.value("AXIdentifier", "") == "calc-display") display = el["AXValue"];
    EXPECT_EQ(display, "7");
    EXPECT_EQ(count_events("ax_action"), 1);
    EXPECT_EQ(count_events("mouse"), 0);
    EXPECT_EQ(desktop()["frontmost"], frontmost);
}

// Unnamed look-alikes: a reference to the second of two unnamed fields (or buttons) acts
// on that one, not on the first element of its role.
TEST_F(Targeting, ReferencesToUnnamedLookAlikesReachTheirOwnElement) {
    auto field = [](const char* tag, double y) {
        return element({{"AXRole", "AXTextField"}, {"AXValue", tag}, {"AXFocused", false},
                        {"settable", {"AXValue", "AXFocused"}}},
                       frame(10, y, 200, 24));
    };
    auto button = [](const char* effect, double x) {
        return element({{"AXRole", "AXButton"}, {"actions", {"AXPress"}},
                        {"on_press", {{{"set", {{"id", "display"}, {"attr", "AXValue"}, {"value", effect}}}}}}},
                       frame(x, 100, 40, 40));
    };
    json d = desktop();
    json& window = d["apps"][1]["root"]["children"][0];
    window["children"] = {element({{"AXRole", "AXStaticText"}, {"AXIdentifier", "display"}, {"AXValue", "0"}},
                                  frame(10, 40, 280, 40)),
                          field("first", 160), field("second", 200), button("one", 10), button("two", 60)};
    set_desktop(d);

    const std::string second_field = ref_for("val=\"second\"");
    auto typed = ovrin({"type", "new", "-s", second_field});
    ASSERT_EQ(typed.status, 0) << typed.err;
    json fields = desktop()["apps"][1]["root"]["children"][0]["children"];
    EXPECT_EQ(fields[1]["AXValue"], "first");
    EXPECT_EQ(fields[2]["AXValue"], "new");
    EXPECT_EQ(count_events("key"), 0);  // the value took; no keys were needed

    auto snap = ovrin({"snapshot", "--app", "Calculator", "-i", "-c"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(snap.out, m, std::regex(R"(\[(@e\d+)\] button\n\s*\[@e\d+\] button\n?$)")))
        << snap.out;
    const std::string last = "@e" + std::to_string(std::stoi(std::string(m[1]).substr(2)) + 1);
    auto clicked = ovrin({"click", last});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    EXPECT_EQ(by_id("display")["AXValue"], "two");
}

TEST_F(Targeting, FreeTextRoleReferenceFindsItsNode) {
    // Not interactive, so only a plain snapshot numbers it.
    auto snap = ovrin({"snapshot", "--app", "Calculator"});
    ASSERT_EQ(snap.status, 0) << snap.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(snap.out, m, std::regex(R"(\[(@e\d+)\] other\("axcell"\) "A1")")));
    auto r = ovrin({"click", m[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(by_id("display")["AXValue"], "cell");
}

TEST_F(Targeting, TypeSetsTheValueWithoutKeystrokes) {
    std::string memo = ref_for("\"Memo\"");
    clear_events();
    auto r = ovrin({"type", "hello", "-s", memo});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"success\":true,\"message\":\"typed 5 characters\"}\n");
    EXPECT_EQ(by_id("memo")["AXValue"], "hello");
    EXPECT_EQ(count_events("key"), 0);
    EXPECT_EQ(count_events("mouse"), 0);
    EXPECT_EQ(count_events("ax_set"), 1);

    auto more = ovrin({"type", " world", "-s", memo, "--append"});
    ASSERT_EQ(more.status, 0) << more.err;
    EXPECT_EQ(by_id("memo")["AXValue"], "hello world");
}

TEST_F(Targeting, TypeFallsBackToTheKeyboardWhenTheValueIsIgnored) {
    std::string stubborn = ref_for("\"Stubborn\"");
    clear_events();
    auto r = ovrin({"type", "hello", "-s", stubborn});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(by_id("stubborn")["AXValue"], "hello");
    EXPECT_EQ(desktop()["frontmost"], "Calculator");

    std::vector<std::string> sequence;  // input in order: clicks, key presses, typed text
    for (const auto& e : events()) {
        if (e["kind"] == "mouse" && e["type"] == 1) sequence.push_back("click");
        if (e["kind"] == "key" && e.value("down", false)) {
            std::string text = e.value("text", "");
            int code = e.value("code", -1);
            bool cmd = (e.value("flags", 0LL) & 0x100000) != 0;
            sequence.push_back(!text.empty() ? text
                               : code == 0   ? (cmd ? "cmd+a" : "a")
                               : code == 51  ? (cmd ? "cmd+backspace" : "backspace")
                                             : "?");
        }
    }
    ASSERT_GE(sequence.size(), 4u) << events().size();
    EXPECT_EQ(sequence[0], "click");
    EXPECT_EQ(sequence[1], "cmd+a");
    EXPECT_EQ(sequence[2], "backspace");
    std::string typed;
    for (std::size_t i = 3; i < sequence.size(); ++i) typed += sequence[i];
    EXPECT_EQ(typed, "hello");
}

// In a spreadsheet's cell, selecting all would select the whole sheet and erasing would
// empty it: the cell is clicked and the keys typed, nothing selected or erased.
TEST_F(Targeting, TypingIntoACellSelectsAndErasesNothing) {
    clear_events();
    auto r = ovrin({"type", "42", "-s", "name=A1", "--app", "Calculator"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> sequence;
    for (const auto& e : events()) {
        if (e["kind"] == "mouse" && e["type"] == 1) sequence.push_back("click");
        if (e["kind"] == "key" && e.value("down", false)) {
            const std::string text = e.value("text", "");
            sequence.push_back(!text.empty() ? text : "key " + std::to_string(e.value("code", -1)));
        }
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"click", "4", "2"}));
}

TEST_F(Targeting, WithoutSelectorInputGoesToTheFocusedApplication) {
    // Clicking the field by coordinates activates Calculator and focuses the field.
    auto clicked = ovrin({"click", "--x", "50", "--y", "172", "--app", "Calculator"});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    EXPECT_EQ(clicked.out, "{\"success\":true,\"message\":\"clicked at (50, 172)\"}\n");
    EXPECT_EQ(by_id("memo")["AXFocused"], true);

    auto replaced = ovrin({"type", "xyz", "--app", "Calculator"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(by_id("memo")["AXValue"], "xyz");  // select-all first

    auto appended = ovrin({"type", "!", "--append"});
    ASSERT_EQ(appended.status, 0) << appended.err;
    EXPECT_EQ(by_id("memo")["AXValue"], "xyz!");

    auto nowhere = ovrin({"click"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("click requires either a selector or coordinates"), std::string::npos) << nowhere.err;
}

TEST_F(Targeting, ExpectMetAndNotMet) {
    std::string seven = ref_for("button \"7\"");
    auto met = ovrin({"click", seven, "--expect", "id=display"});
    ASSERT_EQ(met.status, 0) << met.err;
    json report = json::parse(met.out);
    EXPECT_EQ(report["expect"]["met"], true);
    EXPECT_EQ(report["expect"]["element"]["id"], "display");
    EXPECT_EQ(report["message"], "pressed \"7\" at (30, 120)");

    auto missed = ovrin({"--timeout", "0.3", "click", seven, "--expect", "name=\"Nope\""});
    EXPECT_EQ(missed.status, 3) << missed.err;
    json failed = json::parse(missed.out);
    EXPECT_EQ(failed["success"], true);
    EXPECT_EQ(failed["expect"]["met"], false);
    EXPECT_EQ(failed["expect"]["message"],
              "expect timed out after 0.3s: element not found matching SelectorChain { selectors: [Selector { "
              "app: None, role: None, name: Some(\"Nope\"), name_contains: None, id: None, id_contains: None, "
              "max_depth: None, path: None, index: None, css: None }] }");
    EXPECT_FALSE(failed["expect"].contains("element"));
}

TEST_F(Targeting, StaleRefsWarnAndStillResolve) {
    std::string seven = ref_for("button \"7\"");
    json refs = refs_file();
    refs["timestamp"] = refs["timestamp"].get<std::uint64_t>() - 1000;
    std::ofstream(home_ / ".ovrin" / "refs.json") << refs.dump(2);

    auto r = ovrin({"click", seven});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(warning: snapshot refs are 10\d\ds old)"))) << r.err;
    EXPECT_EQ(by_id("display")["AXValue"], "7");
}

TEST_F(Targeting, UnknownReferenceAndMissingRefsFile) {
    auto none = ovrin({"click", "@e1"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no snapshot refs cached"), std::string::npos) << none.err;

    ref_for("button \"7\"");
    auto r = ovrin({"click", "@e99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    json err = json::parse(r.err);
    EXPECT_EQ(err["type"], "element_not_found");
    EXPECT_EQ(err["message"], "element not found: ref '@e99' not found \u2014 run `ovrin snapshot` to refresh");
}

TEST_F(Targeting, StalePathFallsBackToSearch) {
    std::string seven = ref_for("button \"7\"");
    // A new element in front of the button moves it to another index path.
    json d = desktop();
    for (auto& app : d["apps"])
        if (app["name"] == "Calculator") {
            auto& kids = app["root"]["children"][0]["children"];
            kids.insert(kids.begin(), json{{"AXRole", "AXImage"}, {"AXTitle", "logo"}});
        }
    set_desktop(d);

    auto r = ovrin({"click", seven});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(by_id("display")["AXValue"], "7");
}

}  // namespace
}  // namespace ovrin::test
