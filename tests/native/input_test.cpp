// Input synthesis over a simulated desktop: the key-expression language, and the exact
// event sequences (read back from the event log) with their pauses and failures.
#include "native/input.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/desktop_fixture.h"
#include "native/apps.h"

namespace ovrin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using json = nlohmann::json;

// Passes everything on to the fake desktop, noting the order of posts, pauses and
// desktop services asked (the event log has no entry for a pause), and can refuse the
// event source or one numbered post, or answer the frontmost-application query itself.
class Recorder final : public test::ForwardingSystem {
public:
    explicit Recorder(sys::System& inner) : ForwardingSystem(inner) {}

    std::vector<std::string> calls;
    std::vector<sys::KeyEvent> keys;
    bool source_ok = true;
    int fail_post = -1;  // 0-based index among all posts
    // Answers the frontmost-application query with `run`; other tools run as usual.
    void answer_frontmost(sys::ServiceResult<std::string> answer) { frontmost_answer_ = std::move(answer); }
    void answer_activate(sys::ServiceResult<void> answer) { activate_answer_ = std::move(answer); }

    bool event_source_available() override { return source_ok && inner_.event_source_available(); }
    bool post_mouse(const sys::MouseEvent& e) override {
        calls.push_back(fmt::format("mouse {}", e.type));
        return allowed() && inner_.post_mouse(e);
    }
    bool post_key(const sys::KeyEvent& e) override {
        calls.push_back(e.down ? "key down" : "key up");
        keys.push_back(e);
        return allowed() && inner_.post_key(e);
    }
    bool post_scroll(const sys::ScrollEvent& e) override {
        calls.push_back("scroll");
        return allowed() && inner_.post_scroll(e);
    }
    sys::ServiceResult<std::string> frontmost() override {
        calls.push_back("frontmost");
        if (frontmost_answer_) return *frontmost_answer_;
        return inner_.frontmost();
    }
    sys::ServiceResult<void> activate(std::string_view app) override {
        calls.push_back(fmt::format("activate {}", app));
        if (activate_answer_) return *activate_answer_;
        return inner_.activate(app);
    }
    void sleep(std::chrono::milliseconds d) override {
        calls.push_back(fmt::format("sleep {}", d.count()));
        inner_.sleep(d);
    }

private:
    bool allowed() { return posts_++ != fail_post; }
    int posts_ = 0;
    std::optional<sys::ServiceResult<std::string>> frontmost_answer_;
    std::optional<sys::ServiceResult<void>> activate_answer_;
};

constexpr std::string_view kDesktop = R"({
  "frontmost": "Finder",
  "apps": [
    {"name": "Finder", "pid": 100, "root": {"AXRole": "AXApplication", "AXTitle": "Finder"}},
    {"name": "Calculator", "pid": 200, "root": {"AXRole": "AXApplication", "AXTitle": "Calculator"}}
  ]
})";

struct InputTest : ::testing::Test {
    test::Desktop desktop{kDesktop};
    std::unique_ptr<sys::FakeSystem> fake = desktop.system();
    Recorder rec{*fake};
    apps::PidCache cache;
};

// ---- key expressions -------------------------------------------------------------

struct KeyCase {
    std::string expr;
    std::uint16_t code;
    std::uint64_t flags;
};

TEST(KeyExpression, ParsesNamesCharactersAndModifiersInAnyCase) {
    const std::vector<KeyCase> cases = {
        {"Return", 36, 0},
        {"RETURN", 36, 0},
        {"enter", 36, 0},
        {"cmd+shift+p", 35, 0x120000},
        {"Cmd+C", 8, 0x100000},
        {"ctrl+alt+delete", 51, 0xC0000},
        {"command+option+control+shift+a", 0, 0x1E0000},
        {"super+opt+esc", 53, 0x180000},
        {"cmd+cmd+v", 9, 0x100000},
        {"shift+`", 50, 0x20000},
        {"cmd+\\", 42, 0x100000},
        {"cmd+-", 27, 0x100000},
        {"cmd+=", 24, 0x100000},
        {"backspace", 51, 0},
        {"ForwardDelete", 117, 0},
        {"PageDown", 121, 0},
        {"f1", 122, 0},
        {"F12", 111, 0},
        {"up", 126, 0},
        {"5", 23, 0},
        {"'", 39, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.expr);
        const auto combo = input::key_combo(c.expr);
        ASSERT_TRUE(combo.has_value()) << combo.error().message();
        EXPECT_EQ(combo->code, c.code);
        EXPECT_EQ(combo->flags, c.flags);
    }
}

TEST(KeyExpression, FailuresNameTheLowerCasedPart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cmd++", "unknown modifier: ''"},
        {"shift+", "unknown key: ''"},
        {"cmd + c", "unknown modifier: 'cmd '"},
        {"hyper+a", "unknown modifier: 'hyper'"},
        {"cmd+F13", "unknown key: 'f13'"},
        {"", "unknown key: ''"},
        {"plus", "unknown key: 'plus'"},
        {"capslock", "unknown key: 'capslock'"},
        {"SHIFT+Hyper+x", "unknown modifier: 'hyper'"},
        {"Fn+a", "unknown modifier: 'fn'"},
        {"ÄLT+a", "unknown modifier: 'ält'"},
    };
    for (const auto& [expr, text] : cases) {
        SCOPED_TRACE(expr);
        const auto combo = input::key_combo(expr);
        ASSERT_FALSE(combo.has_value());
        EXPECT_EQ(combo.error().kind, ErrorKind::PlatformError);
        EXPECT_EQ(combo.error().text, text);
    }
}

TEST_F(InputTest, KeyPressPostsDownThenUpWithFlagsAndTarget) {
    ASSERT_TRUE(input::press_key_expression(rec, "cmd+shift+p", 200).has_value());
    ASSERT_TRUE(input::press_key_expression(rec, "tab").has_value());
    const auto keys = desktop.events("key");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0]["code"], 35);
    EXPECT_EQ(keys[0]["down"], true);
    EXPECT_EQ(keys[0]["flags"], 0x120000);
    EXPECT_EQ(keys[0]["target_pid"], 200);
    EXPECT_EQ(keys[1]["code"], 35);
    EXPECT_EQ(keys[1]["down"], false);
    EXPECT_EQ(keys[1]["flags"], 0x120000);
    EXPECT_EQ(keys[1]["target_pid"], 200);
    // Without modifiers the flags are still set, to zero, and no target is written.
    EXPECT_EQ(keys[2]["code"], 48);
    EXPECT_EQ(keys[2]["flags"], 0);
    EXPECT_FALSE(keys[2].contains("target_pid"));
    EXPECT_FALSE(keys[3]["down"].get<bool>());
    EXPECT_THAT(rec.calls, ElementsAre("key down", "key up", "key down", "key up"));
}

TEST_F(InputTest, KeyPressOfAnUnknownKeyPostsNothing) {
    const auto r = input::press_key_expression(rec, "cmd+F13");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "unknown key: 'f13'");
    EXPECT_TRUE(desktop.events("key").empty());
}

// ---- pointer ----------------------------------------------------------------------

TEST_F(InputTest, ClickWithCountZeroOnlyMovesThePointer) {
    ASSERT_TRUE(input::click_at(rec, MouseButton::Left, 0, std::nullopt, 10, 20).has_value());
    const auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0]["type"], 5);
    EXPECT_EQ(mouse[0]["button"], 0);
    EXPECT_EQ(mouse[0]["x"], 10.0);
    EXPECT_EQ(mouse[0]["y"], 20.0);
    EXPECT_FALSE(mouse[0].contains("click_state"));
    EXPECT_FALSE(mouse[0].contains("target_pid"));
}

TEST_F(InputTest, TripleClickNumbersItsPairsAndPausesBetweenThem) {
    ASSERT_TRUE(input::click_at(rec, MouseButton::Left, 3, 200, 5.5, 7.25).has_value());
    EXPECT_THAT(rec.calls, ElementsAre("mouse 5", "mouse 1", "mouse 2", "sleep 50", "mouse 1", "mouse 2",
                                       "sleep 50", "mouse 1", "mouse 2"));
    const auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 7u);
    const std::vector<int> states = {1, 1, 2, 2, 3, 3};
    for (std::size_t i = 0; i < mouse.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mouse[i]["x"], 5.5);
        EXPECT_EQ(mouse[i]["y"], 7.25);
        EXPECT_EQ(mouse[i]["target_pid"], 200);
        if (i > 0) {
            EXPECT_EQ(mouse[i]["click_state"], states[i - 1]);
        }
    }
}

TEST_F(InputTest, EachButtonHasItsOwnEventTypesAndNumber) {
    struct Case {
        MouseButton button;
        int down, up, number;
    };
    for (const Case c : {Case{MouseButton::Left, 1, 2, 0}, Case{MouseButton::Right, 3, 4, 1},
                         Case{MouseButton::Middle, 25, 26, 2}}) {
        test::Desktop d{kDesktop};
        auto sys = d.system();
        ASSERT_TRUE(input::click_at(*sys, c.button, 1, std::nullopt, 1, 1).has_value());
        const auto mouse = d.events("mouse");
        ASSERT_EQ(mouse.size(), 3u);
        EXPECT_EQ(mouse[0]["type"], 5);
        EXPECT_EQ(mouse[0]["button"], 0);
        EXPECT_EQ(mouse[1]["type"], c.down);
        EXPECT_EQ(mouse[2]["type"], c.up);
        EXPECT_EQ(mouse[1]["button"], c.number);
        EXPECT_EQ(mouse[2]["button"], c.number);
        EXPECT_EQ(mouse[1]["click_state"], 1);
    }
}

TEST_F(InputTest, MoveMousePostsOneMove) {
    ASSERT_TRUE(input::move_pointer_to(rec, 100, 3, 4).has_value());
    const auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0]["type"], 5);
    EXPECT_EQ(mouse[0]["target_pid"], 100);
}

TEST_F(InputTest, DragEasesThroughTwentyStepsAndLandsExactlyOnTheEnd) {
    // Endpoints that do not survive from + (to - from) in floating point.
    const double fx = 0.1, fy = -1e16, tx = 0.3, ty = 0.7;
    ASSERT_TRUE(input::drag(rec, 100, fx, fy, tx, ty).has_value());
    const auto mouse = desktop.events("mouse");
    ASSERT_EQ(mouse.size(), 23u);
    EXPECT_EQ(mouse[0]["type"], 5);
    EXPECT_EQ(mouse[0]["x"], fx);
    EXPECT_EQ(mouse[0]["y"], fy);
    EXPECT_EQ(mouse[1]["type"], 1);
    EXPECT_EQ(mouse[1]["x"], fx);
    for (std::size_t i = 2; i < 22; ++i) EXPECT_EQ(mouse[i]["type"], 6) << i;
    // Smooth-step: slow at both ends, halfway at the middle step.
    const double x1 = mouse[2]["x"], x10 = mouse[11]["x"];
    EXPECT_NEAR(x1, fx + (tx - fx) * 0.00725, 1e-12);
    EXPECT_NEAR(x10, fx + (tx - fx) * 0.5, 1e-12);
    EXPECT_EQ(mouse[21]["x"], tx);
    EXPECT_EQ(mouse[21]["y"], ty);
    EXPECT_EQ(mouse[22]["type"], 2);
    EXPECT_EQ(mouse[22]["x"], tx);
    EXPECT_EQ(mouse[22]["y"], ty);
    for (const auto& m : mouse) EXPECT_EQ(m["target_pid"], 100);

    std::vector<std::string> expected = {"mouse 5", "sleep 50", "mouse 1", "sleep 100"};
    for (int i = 0; i < 20; ++i) {
        expected.push_back("mouse 6");
        expected.push_back("sleep 8");
    }
    expected.push_back("sleep 50");
    expected.push_back("mouse 2");
    EXPECT_THAT(rec.calls, ElementsAreArray(expected));
}

// ---- scrolling --------------------------------------------------------------------

TEST(Scroll, WheelValuesFollowTheDirection) {
    struct Case {
        ScrollDirection dir;
        std::uint32_t amount;
        int wheel1, wheel2;
    };
    for (const Case c : {Case{ScrollDirection::Up, 3, 15, 0}, Case{ScrollDirection::Down, 3, -15, 0},
                         Case{ScrollDirection::Left, 1, 0, 5}, Case{ScrollDirection::Right, 2, 0, -10},
                         Case{ScrollDirection::Down, 0, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.dir));
        test::Desktop d{kDesktop};
        auto sys = d.system();
        ASSERT_TRUE(input::scroll_with_pid(*sys, c.dir, c.amount, std::nullopt).has_value());
        const auto scrolls = d.events("scroll");
        ASSERT_EQ(scrolls.size(), 8u);
        for (const auto& e : scrolls) {
            EXPECT_EQ(e["wheel1"], c.wheel1);
            EXPECT_EQ(e["wheel2"], c.wheel2);
        }
    }
}

TEST_F(InputTest, ScrollMarksAContinuousGestureEndingOnTheLastEvent) {
    ASSERT_TRUE(input::scroll_with_pid(rec, ScrollDirection::Down, 3, 200).has_value());
    const auto scrolls = desktop.events("scroll");
    ASSERT_EQ(scrolls.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scrolls[i]["fields"], (json{{"99", 1}, {"123", i < 7 ? 2 : 4}}));
        EXPECT_EQ(scrolls[i]["target_pid"], 200);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        expected.push_back("scroll");
        expected.push_back("sleep 16");
    }
    EXPECT_THAT(rec.calls, ElementsAreArray(expected));
}

TEST(Scroll, AHugeAmountSaturatesInsteadOfTurningRound) {
    test::Desktop d{kDesktop};
    auto sys = d.system();
    ASSERT_TRUE(input::scroll_with_pid(*sys, ScrollDirection::Down, 4'000'000'000u, std::nullopt).has_value());
    const auto scrolls = d.events("scroll");
    ASSERT_FALSE(scrolls.empty());
    EXPECT_EQ(scrolls[0]["wheel1"], -2147483647);
}

// ---- typing -----------------------------------------------------------------------

TEST_F(InputTest, TypeTextSendsEachCharacterInItsUtf16Form) {
    // 'a', U+00E9, U+1F600 (a surrogate pair), U+4E2D.
    ASSERT_TRUE(input::type_text(rec, "a\u00e9\U0001F600\u4e2d").has_value());
    ASSERT_EQ(rec.keys.size(), 8u);
    const std::vector<std::u16string> units = {u"a", u"\u00e9", u"\U0001F600", u"\u4e2d"};
    for (std::size_t i = 0; i < rec.keys.size(); ++i) {
        SCOPED_TRACE(i);
        const sys::KeyEvent& k = rec.keys[i];
        EXPECT_EQ(k.code, 0);
        EXPECT_EQ(k.flags, 0u);
        EXPECT_EQ(k.down, i % 2 == 0);
        EXPECT_FALSE(k.target_pid.has_value());
        ASSERT_TRUE(k.text.has_value());
        EXPECT_EQ(*k.text, units[i / 2]);
    }
    EXPECT_EQ(rec.keys[4].text->size(), 2u);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"key down", "key up", "sleep 15", "key down", "key up",
                                                   "sleep 15", "key down", "key up", "sleep 15", "key down",
                                                   "key up", "sleep 15"}));
    const auto keys = desktop.events("key");
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(keys[4]["text"], "\U0001F600");
}

TEST_F(InputTest, TypeTextOfNothingPostsNothing) {
    ASSERT_TRUE(input::type_text(rec, "").has_value());
    EXPECT_TRUE(rec.calls.empty());
}

// ---- failures ---------------------------------------------------------------------

TEST_F(InputTest, NoEventSourceFailsEveryFunctionBeforeAnyEvent) {
    rec.source_ok = false;
    const std::vector<Result<void>> results = {
        input::click_at(rec, MouseButton::Left, 1, std::nullopt, 0, 0),
        input::press_key_expression(rec, "a"),
        input::move_pointer_to(rec, std::nullopt, 0, 0),
        input::scroll_with_pid(rec, ScrollDirection::Up, 1, std::nullopt),
        input::drag(rec, std::nullopt, 0, 0, 1, 1),
        input::type_text(rec, "x"),
    };
    for (const auto& r : results) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
        EXPECT_EQ(r.error().text, "failed to create CGEventSource");
    }
    EXPECT_TRUE(rec.calls.empty());
}

TEST(InputFailure, EachEventOfASequenceHasItsOwnText) {
    struct Case {
        const char* what;
        int fail_post;
        std::function<Result<void>(sys::System&)> run;
        std::string text;
        std::size_t posted;  // events that stay posted
    };
    const std::vector<Case> cases = {
        {"click move", 0, [](sys::System& s) { return input::click_at(s, MouseButton::Left, 2, {}, 1, 1); },
         "failed to create mouse move event", 0},
        {"click down", 3, [](sys::System& s) { return input::click_at(s, MouseButton::Left, 2, {}, 1, 1); },
         "failed to create mouse down event", 3},
        {"click up", 2, [](sys::System& s) { return input::click_at(s, MouseButton::Right, 1, {}, 1, 1); },
         "failed to create mouse up event", 2},
        {"move", 0, [](sys::System& s) { return input::move_pointer_to(s, {}, 1, 1); },
         "failed to create mouse move event", 0},
        {"drag move", 0, [](sys::System& s) { return input::drag(s, {}, 0, 0, 9, 9); },
         "failed to create move event", 0},
        {"drag down", 1, [](sys::System& s) { return input::drag(s, {}, 0, 0, 9, 9); },
         "failed to create mouse down event", 1},
        {"drag step", 7, [](sys::System& s) { return input::drag(s, {}, 0, 0, 9, 9); },
         "failed to create drag event", 7},
        {"drag up", 22, [](sys::System& s) { return input::drag(s, {}, 0, 0, 9, 9); },
         "failed to create mouse up event", 22},
        {"key down", 0, [](sys::System& s) { return input::press_key_expression(s, "a"); },
         "failed to create key down event", 0},
        {"key up", 1, [](sys::System& s) { return input::press_key_expression(s, "a"); },
         "failed to create key up event", 1},
        {"type down", 2, [](sys::System& s) { return input::type_text(s, "x\u00fcz"); },
         "failed to create key down event for '\u00fc'", 2},
        {"type up", 3, [](sys::System& s) { return input::type_text(s, "x\u00fcz"); },
         "failed to create key up event for '\u00fc'", 3},
        {"scroll", 4, [](sys::System& s) { return input::scroll_with_pid(s, ScrollDirection::Up, 1, {}); },
         "failed to create scroll event", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Desktop d{kDesktop};
        auto fake = d.system();
        Recorder rec{*fake};
        rec.fail_post = c.fail_post;
        const auto r = c.run(rec);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
        EXPECT_EQ(r.error().text, c.text);
        // The refused event is the last thing tried: nothing is posted after it.
        std::size_t posts = 0;
        for (const auto& call : rec.calls)
            if (!call.starts_with("sleep")) ++posts;
        EXPECT_EQ(posts, c.posted + 1);
        std::size_t logged = 0;
        for (const auto& e : d.events())
            if (e["kind"] == "mouse" || e["kind"] == "key" || e["kind"] == "scroll") ++logged;
        EXPECT_EQ(logged, c.posted);
    }
}

// ---- stealth activation -------------------------------------------------------------

std::vector<std::string> scripts(const test::Desktop& d) {
    std::vector<std::string> out;
    for (const auto& e : d.events("tool")) {
        EXPECT_EQ(e["argv"][0], "osascript");
        EXPECT_EQ(e["argv"][1], "-e");
        out.push_back(e["argv"][2]);
    }
    return out;
}

TEST_F(InputTest, StealthActivateGivesTheFrontBack) {
    ASSERT_TRUE(input::stealth_activate(rec, cache, "Calculator", "cmd+c").has_value());
    EXPECT_THAT(scripts(desktop),
                ElementsAre("tell application \"System Events\" to get name of first application process whose "
                            "frontmost is true",
                            "tell application \"Calculator\" to activate",
                            "tell application \"Finder\" to activate"));
    EXPECT_THAT(rec.calls, ElementsAre("frontmost", "activate Calculator", "sleep 100", "key down", "key up",
                                       "activate Finder"));
    const auto keys = desktop.events("key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["code"], 8);
    EXPECT_FALSE(keys[0].contains("target_pid"));
    EXPECT_EQ(desktop.state()["frontmost"], "Finder");
}

TEST_F(InputTest, StealthActivateRestoresEvenWhenTheKeyIsUnknown) {
    const auto r = input::stealth_activate(rec, cache, "Calculator", "hyper+c");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "unknown modifier: 'hyper'");
    EXPECT_EQ(scripts(desktop).back(), "tell application \"Finder\" to activate");
}

TEST_F(InputTest, StealthActivateRestoresNothingWhenNoFrontmostNameComesBack) {
    for (const std::string out : {" \n\t \n", ""}) {
        Recorder r{*fake};
        r.answer_frontmost(out);
        ASSERT_TRUE(input::stealth_activate(r, cache, "Calculator", "a").has_value());
        EXPECT_EQ(r.calls.back(), "key up");
    }
    // A desktop that cannot say is the same: nothing to restore.
    Recorder r{*fake};
    r.answer_frontmost(std::unexpected(sys::ServiceFailure{true, "No such file or directory"}));
    ASSERT_TRUE(input::stealth_activate(r, cache, "Calculator", "a").has_value());
    EXPECT_EQ(r.calls.back(), "key up");
}

// A running application that could not be brought forward gets no key: it would reach
// whichever window has the focus while the command reported it pressed.
TEST_F(InputTest, StealthActivateFailsWhenTheRunningApplicationCannotComeForward) {
    rec.answer_activate(std::unexpected(sys::ServiceFailure{false, "no window may be raised here"}));
    const auto r = input::stealth_activate(rec, cache, "Calculator", "a");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "failed to activate Calculator: no window may be raised here");
    EXPECT_TRUE(rec.keys.empty());
    EXPECT_TRUE(desktop.events("key").empty());
}

TEST_F(InputTest, StealthActivateTrimsTheRememberedName) {
    rec.answer_frontmost(std::string("  Finder\n"));
    ASSERT_TRUE(input::stealth_activate(rec, cache, "Calculator", "a").has_value());
    EXPECT_EQ(rec.calls.back(), "activate Finder");
}

// The command reports the key press: a front that cannot be given back (the remembered
// application has gone) does not turn a pressed key into a failure.
TEST_F(InputTest, StealthActivateReportsTheKeyPressWhenTheFrontCannotBeGivenBack) {
    rec.answer_frontmost(std::string("Gone"));
    ASSERT_FALSE(rec.activate("Gone").has_value());
    rec.calls.clear();
    ASSERT_TRUE(input::stealth_activate(rec, cache, "Calculator", "cmd+c").has_value());
    EXPECT_EQ(rec.calls.back(), "activate Gone");
    EXPECT_EQ(desktop.events("key").size(), 2u);
}

TEST_F(InputTest, StealthActivateKeepsAQuotedApplicationNameAString) {
    rec.answer_frontmost(std::string("Odd \"Name\"\n"));
    // No application has that name: the script stays one activation of a strange name,
    // and nothing is pressed.
    const auto r = input::stealth_activate(rec, cache, "x\" to quit\ntell application \"Finder", "a");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_THAT(scripts(desktop), ElementsAre("tell application \"x\\\" to quit\ntell application \\\"Finder\" to activate",
                                              "tell application \"Odd \\\"Name\\\"\" to activate"));
    EXPECT_TRUE(rec.keys.empty());
}

// Input for an application that is not running never goes to the front one: an
// activation that launches it is waited for; one that fails presses nothing.
TEST_F(InputTest, StealthActivateNeedsTheApplicationRunningAfterwards) {
    const auto missing = input::stealth_activate(rec, cache, "NotRunning", "cmd+w");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(missing.error().text, "NotRunning");
    EXPECT_TRUE(rec.keys.empty());
    EXPECT_TRUE(desktop.events("key").empty());
    EXPECT_EQ(desktop.state()["frontmost"], "Finder");

    // Installed but not running: the activation launches it, and the key follows.
    test::Desktop installed{R"({"frontmost": "Finder",
      "apps": [{"name": "Finder", "pid": 100, "root": {"AXRole": "AXApplication"}}],
      "installed": {"Notes": {"pid": 300, "root": {"children": [{"AXRole": "AXWindow", "AXTitle": "N"}]}}}})"};
    auto fake2 = installed.system();
    apps::PidCache cache2;
    ASSERT_TRUE(input::stealth_activate(*fake2, cache2, "Notes", "cmd+n").has_value());
    EXPECT_EQ(installed.events("key").size(), 2u);
}

}  // namespace
}  // namespace ovrin
