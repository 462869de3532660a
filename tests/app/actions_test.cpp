// click and type_into: which path each situation takes, and what it reports.
#include "app/actions.h"
#include "core/utf8.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/targeting_fixture.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::ManualClock;
using test::node;
using test::placed;

constexpr std::size_t kClick = 0, kType = 1, kKeyPress = 2;

SelectorChain named(std::string name, std::optional<std::string> app = "App") {
    Selector s;
    s.app = std::move(app);
    s.name = std::move(name);
    return SelectorChain::single(std::move(s));
}

SelectorChain by_id(std::string id) {
    Selector s;
    s.app = "App";
    s.id = std::move(id);
    return SelectorChain::single(std::move(s));
}

FakePlatform desktop_with(AccessibilityNode n) {
    FakePlatform p;
    p.apps["App"] = node(Role::Application, "App", {std::move(n)});
    return p;
}

AccessibilityNode ok_button() { return placed(node(Role::Button, "OK"), 100, 200, 80, 30); }

AccessibilityNode field(std::string value = "") {
    AccessibilityNode f = placed(node(Role::TextField, "Name"), 10, 20, 100, 20);
    f.value = std::move(value);
    return f;
}

AccessibilityNode with_id(AccessibilityNode n, std::string id) {
    n.id = std::move(id);
    return n;
}

const ClickAction& click_of(const Action& a) { return std::get<ClickAction>(a); }
const KeyPressAction& key_of(const Action& a) { return std::get<KeyPressAction>(a); }

TEST(Click, AccessibilityPressReportsLabelAndCentre) {
    struct Case {
        AccessibilityNode n;
        std::string message;
    };
    AccessibilityNode unnamed = placed(node(Role::Button), 0, 0, 10, 10);
    AccessibilityNode quoted = node(Role::Button, "Say \"hi\"");
    std::vector<Case> cases = {
        {ok_button(), "pressed \"OK\" at (140, 215)"},
        {placed(node(Role::Button, "Half"), 100, 200, 81, 30), "pressed \"Half\" at (140.5, 215)"},
        {unnamed, "pressed \"element\" at (5, 5)"},
        {quoted, "pressed \"Say \\\"hi\\\"\""},  // no geometry: no suffix
    };
    for (const auto& c : cases) {
        FakePlatform p = desktop_with(c.n);
        Selector s;
        s.app = "App";
        s.role = Role(Role::Button);
        auto r = click(p, SelectorChain::single(s), MouseButton::Left, 1, 0s);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->message, c.message);
        EXPECT_TRUE(r->success);
        EXPECT_TRUE(p.performed.empty());
        EXPECT_TRUE(p.activated.empty());
        ASSERT_EQ(p.presses.size(), 1u);
        EXPECT_EQ(p.presses[0].name, c.n.name);  // the found node, pinned
        EXPECT_EQ(p.presses[0].role, Role(Role::Button));
        EXPECT_EQ(p.presses[0].app, "App");
    }
}

TEST(Click, FallsBackToACoordinateClickAfterActivating) {
    for (Result<bool> answer : {Result<bool>(false), Result<bool>(std::unexpected(Error::platform("AX down")))}) {
        FakePlatform p = desktop_with(ok_button());
        p.press_answer = answer;
        auto r = click(p, named("OK"), MouseButton::Left, 1, 0s);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->message, "performed");  // the platform's own result
        EXPECT_EQ(p.activated, (std::vector<std::string>{"App"}));
        ASSERT_EQ(p.performed_kinds(), (std::vector<std::size_t>{kClick}));
        const ClickAction& c = click_of(p.performed[0]);
        EXPECT_FALSE(c.selector.has_value());
        EXPECT_EQ(c.coordinates, (Coordinates{140, 215}));
        EXPECT_EQ(c.button, MouseButton::Left);
        EXPECT_EQ(c.count, 1u);
    }

    // Without an application in the selector nothing is activated.
    FakePlatform p = desktop_with(ok_button());
    p.press_answer = false;
    ASSERT_TRUE(click(p, named("OK", std::nullopt), MouseButton::Left, 1, 0s).has_value());
    EXPECT_TRUE(p.activated.empty());
}

TEST(Click, DoubleAndOtherButtonClicksSkipThePress) {
    struct Case {
        MouseButton button;
        std::uint32_t count;
    };
    for (const auto& c : {Case{MouseButton::Left, 2}, Case{MouseButton::Right, 1}, Case{MouseButton::Middle, 3}}) {
        FakePlatform p = desktop_with(ok_button());
        auto r = click(p, named("OK"), c.button, c.count, 0s);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(p.presses.empty());
        ASSERT_EQ(p.performed.size(), 1u);
        EXPECT_EQ(click_of(p.performed[0]).count, c.count);
        EXPECT_EQ(click_of(p.performed[0]).button, c.button);
    }
}

TEST(Click, WebIdentifiers) {
    AccessibilityNode web = placed(with_id(node(Role::Button, "Go"), "__cdp:3"), 0, 0, 20, 20);

    // Left click on a selector carrying a web id: pressed directly, nothing searched.
    FakePlatform p = desktop_with(web);
    auto pressed = click(p, by_id("__cdp:3"), MouseButton::Left, 2, 0s);
    ASSERT_TRUE(pressed.has_value());
    EXPECT_EQ(pressed->message, "pressed \"element\" via CDP");  // the selector has no name
    EXPECT_EQ(p.reads, 0);
    ASSERT_EQ(p.presses.size(), 1u);
    EXPECT_EQ(p.presses[0], by_id("__cdp:3").selectors[0]);

    p.press_answer = false;
    auto refused = click(p, by_id("__cdp:3"), MouseButton::Left, 1, 0s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "platform error: CDP press failed for \"element\"");
    EXPECT_TRUE(p.performed.empty());

    // Right button: searched, no press at all, clicked at the centre.
    FakePlatform q = desktop_with(web);
    auto right = click(q, by_id("__cdp:3"), MouseButton::Right, 1, 0s);
    ASSERT_TRUE(right.has_value());
    EXPECT_TRUE(q.presses.empty());
    EXPECT_EQ(click_of(q.performed.at(0)).coordinates, (Coordinates{10, 10}));

    // Found by name to be a web element: pressed through the bridge.
    FakePlatform w = desktop_with(web);
    auto found = click(w, named("Go"), MouseButton::Left, 1, 0s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->message, "pressed \"Go\" via CDP");
}

// Pointer input goes where the element is now: a platform that keeps reads between
// commands may hold an old place (a menu that scrolled without a word), so the element
// is found again from reads made afresh, and one that has gone meanwhile is an error.
TEST(PointerInput, GoesWhereAFreshReadFindsTheElement) {
    const auto moved = [](FakePlatform& self) {
        self.apps["App"] = node(Role::Application, "App", {placed(node(Role::Button, "OK"), 300, 40, 80, 30)});
    };
    const auto gone = [](FakePlatform& self) { self.apps["App"] = node(Role::Application, "App"); };
    struct Case {
        const char* what;
        std::function<Result<ActionResult>(FakePlatform&)> act;
        Coordinates expected;
    };
    ManualClock clock;
    const std::vector<Case> cases = {
        {"double click", [](FakePlatform& p) { return click(p, named("OK"), MouseButton::Left, 2, 0s); }, {340, 55}},
        {"right click", [](FakePlatform& p) { return click(p, named("OK"), MouseButton::Right, 1, 0s); }, {340, 55}},
        {"click the press refused",
         [](FakePlatform& p) {
             p.press_answer = false;
             return click(p, named("OK"), MouseButton::Left, 1, 0s);
         },
         {340, 55}},
        {"scroll at", [&](FakePlatform& p) { return scroll_at(p, ScrollDirection::Down, 3, "App", named("OK"), 0s, clock); },
         {340, 55}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p = desktop_with(ok_button());
        p.on_read_afresh = moved;
        auto r = c.act(p);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(p.afresh, 1);
        ASSERT_FALSE(p.performed.empty());
        const Action& first = p.performed.front();
        const auto& at = std::holds_alternative<ClickAction>(first) ? click_of(first).coordinates
                                                                    : std::get<MoveMouseAction>(first).coordinates;
        EXPECT_EQ(at, c.expected);

        FakePlatform q = desktop_with(ok_button());
        q.on_read_afresh = gone;
        auto lost = c.act(q);
        ASSERT_FALSE(lost.has_value());
        EXPECT_EQ(lost.error().kind, ErrorKind::ElementNotFound);
        EXPECT_TRUE(q.performed.empty());
    }

    // A press needs no place: nothing is read again for it.
    FakePlatform p = desktop_with(ok_button());
    ASSERT_TRUE(click(p, named("OK"), MouseButton::Left, 1, 0s).has_value());
    EXPECT_EQ(p.afresh, 0);
}

TEST(Click, CoordinateFallbackNeedsUsableGeometry) {
    FakePlatform p = desktop_with(node(Role::Button, "OK"));
    p.press_answer = false;
    auto r = click(p, named("OK"), MouseButton::Left, 1, 0s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "platform error: element has no position/size and AXPress is unsupported");

    auto dbl = click(p, named("OK"), MouseButton::Left, 2, 0s);
    ASSERT_FALSE(dbl.has_value());
    EXPECT_EQ(dbl.error().text, "element has no position/size and AXPress is unsupported");

    FakePlatform z = desktop_with(placed(node(Role::Button, "OK"), 1, 1, 0, 30));
    z.press_answer = false;
    auto zero = click(z, named("OK"), MouseButton::Left, 1, 0s);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().text, "element \"OK\" has zero size (0x30)");
    EXPECT_TRUE(z.performed.empty());
    EXPECT_TRUE(z.activated.empty());
}

TEST(Click, NotFoundIsTheWaitTimeout) {
    FakePlatform p = desktop_with(ok_button());
    auto r = click(p, named("Cancel"), MouseButton::Left, 1, 0s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
}

TEST(TypeInto, ValueThatSticksNeedsNoInput) {
    FakePlatform p = desktop_with(field("old"));
    ManualClock clock;
    auto r = type_into(p, named("Name"), "hello", false, 0s, clock);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->message, "typed 5 characters");
    EXPECT_TRUE(p.performed.empty());
    EXPECT_TRUE(p.activated.empty());
    EXPECT_EQ(clock.sleeps, (std::vector<long>{30}));
    ASSERT_EQ(p.sets.size(), 1u);
    EXPECT_EQ(p.sets[0].first.role, Role(Role::TextField));
    EXPECT_EQ(p.sets[0].second, "hello");

    ManualClock clock2;
    auto submitted = type_into(p, named("Name"), "h\u00e9\u00e9", true, 0s, clock2);
    ASSERT_TRUE(submitted.has_value());
    EXPECT_EQ(submitted->message, "typed 3 characters and submitted");
    EXPECT_EQ(clock2.sleeps, (std::vector<long>{30, 100}));
    ASSERT_EQ(p.performed_kinds(), (std::vector<std::size_t>{kKeyPress}));
    EXPECT_EQ(key_of(p.performed[0]).key, "return");
    EXPECT_EQ(key_of(p.performed[0]).app, "App");
}

TEST(TypeInto, KeyboardFallbackWhenTheValueDoesNotTakeEffect) {
    struct Case {
        const char* what;
        std::function<void(FakePlatform&)> setup;
        std::vector<long> sleeps;
    };
    std::vector<Case> cases = {
        // A value that does not show is looked at three times more before the keys.
        {"value ignored", [](FakePlatform& p) { p.value_sticks = false; }, {30, 100, 100, 100, 100, 50, 100}},
        {"value reformatted", [](FakePlatform& p) { p.reformat = [](const std::string&) { return "HELLO"; }; },
         {30, 100, 100, 100, 100, 50, 100}},
        {"set unsupported", [](FakePlatform& p) { p.set_answer = false; }, {100, 50, 100}},
        {"set failed", [](FakePlatform& p) { p.set_answer = std::unexpected(Error::platform("x")); }, {100, 50, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p = desktop_with(field("old"));
        c.setup(p);
        ManualClock clock;
        auto r = type_into(p, named("Name"), "hello", true, 0s, clock);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->message, "performed");
        EXPECT_EQ(p.activated, (std::vector<std::string>{"App"}));
        ASSERT_EQ(p.performed_kinds(), (std::vector<std::size_t>{kClick, kKeyPress, kKeyPress, kType}));
        EXPECT_EQ(click_of(p.performed[0]).coordinates, (Coordinates{60, 30}));
        EXPECT_EQ(key_of(p.performed[1]).key, "cmd+a");
        EXPECT_FALSE(key_of(p.performed[1]).app.has_value());
        EXPECT_EQ(key_of(p.performed[2]).key, "backspace");
        const auto& typed = std::get<TypeAction>(p.performed[3]);
        EXPECT_EQ(typed.text, "hello");
        EXPECT_TRUE(typed.submit);
        EXPECT_FALSE(typed.selector.has_value());
        EXPECT_EQ(clock.sleeps, c.sleeps);
    }

    // Without geometry there is nothing to click before selecting all.
    AccessibilityNode f = node(Role::TextField, "Name");
    FakePlatform p = desktop_with(f);
    p.set_answer = false;
    ASSERT_TRUE(type_into(p, named("Name"), "x", false, 0s).has_value());
    EXPECT_EQ(p.performed_kinds(), (std::vector<std::size_t>{kKeyPress, kKeyPress, kType}));

    // ... but a field that says it has not the focus gets no keys: they would erase and
    // fill whatever has it.
    f.focused = false;
    FakePlatform unfocused = desktop_with(f);
    unfocused.set_answer = false;
    const auto refused = type_into(unfocused, named("Name"), "x", false, 0s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "platform error: element has no position/size to click into and does not have the focus, and its "
              "value could not be set");
    EXPECT_TRUE(unfocused.performed.empty());
}

// Keys wait for the clicked field to take the focus: sent before, they would select
// and erase the text of the field that had it.
TEST(TypeInto, KeysWaitForTheClickedFieldToTakeTheFocus) {
    AccessibilityNode f = field("old");
    f.focused = false;
    FakePlatform p = desktop_with(f);
    p.set_answer = false;
    ManualClock clock;
    ASSERT_TRUE(type_into(p, named("Name"), "x", false, 0s, clock).has_value());
    // Never focused: it looked twenty times, then typed all the same.
    EXPECT_EQ(std::count(clock.sleeps.begin(), clock.sleeps.end(), 50), 21);
    EXPECT_EQ(p.performed_kinds(), (std::vector<std::size_t>{kClick, kKeyPress, kKeyPress, kType}));

    // In a program whose every look takes long (a spreadsheet), the wait is bounded by
    // time, not by looks: twenty looks of 600 ms kept the keys back for twelve seconds.
    FakePlatform slow = desktop_with(f);
    slow.set_answer = false;
    ManualClock slow_clock;
    int looks_after_click = 0;
    slow.before_read = [&](FakePlatform& self) {
        if (self.performed.empty()) return;
        ++looks_after_click;
        slow_clock.elapsed += std::chrono::milliseconds(600);
    };
    ASSERT_TRUE(type_into(slow, named("Name"), "x", false, 0s, slow_clock).has_value());
    EXPECT_LE(looks_after_click, 3);
    EXPECT_EQ(slow.performed_kinds(), (std::vector<std::size_t>{kClick, kKeyPress, kKeyPress, kType}));
}

TEST(TypeInto, ADisabledFieldThatRefusesTheValueGetsNoKeys) {
    AccessibilityNode f = field("old");
    f.enabled = false;
    for (bool sticks : {false, true}) {
        SCOPED_TRACE(sticks);
        FakePlatform p = desktop_with(f);
        p.value_sticks = sticks;
        auto r = type_into(p, named("Name"), "hello", false, 0s);
        if (sticks) {
            // Where the application still takes the value, it is typed and verified.
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->message, "typed 5 characters");
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::ActionNotSupported);
        EXPECT_EQ(r.error().text, "element is disabled");
        EXPECT_TRUE(p.performed.empty());
        EXPECT_TRUE(p.activated.empty());
    }
}

TEST(TypeInto, EmptyTextCountsAsVerified) {
    FakePlatform p = desktop_with(field("keep"));
    p.value_sticks = false;
    auto r = type_into(p, named("Name"), "", false, 0s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->message, "typed 0 characters");
    EXPECT_TRUE(p.performed.empty());
}

TEST(TypeInto, WebFields) {
    AccessibilityNode web = field();
    web.id = "__cdp:9";

    // Filled directly through the bridge, without searching or verifying.
    FakePlatform p = desktop_with(web);
    ManualClock clock;
    auto r = type_into(p, by_id("__cdp:9"), "hi", true, 0s, clock);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->message, "typed 2 characters and submitted via CDP");
    EXPECT_EQ(p.reads, 0);
    EXPECT_EQ(clock.sleeps, (std::vector<long>{100}));
    EXPECT_EQ(key_of(p.performed.at(0)).key, "return");

    // A direct fill that fails falls back to searching; a found web node is not verified.
    FakePlatform q = desktop_with(web);
    int calls = 0;
    q.set_answer = false;
    q.before_read = [&](FakePlatform& self) {
        if (++calls == 1) self.set_answer = true;
    };
    auto fallback = type_into(q, by_id("__cdp:9"), "hi", false, 0s);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->message, "typed 2 characters via CDP");
    EXPECT_EQ(q.sets.size(), 2u);
    EXPECT_EQ(q.reads, 1);
}

TEST(CharCount, CountsCharactersAsTheyAreTyped) {
    struct Case {
        std::string text;
        std::size_t n;
    };
    for (const auto& c : std::vector<Case>{
             {"", 0},
             {"h\u00e9\u00e9", 3},
             {"\U0001F600!", 2},
             {"a\x80" "b", 3},      // a lone continuation byte is typed as U+FFFD
             {"\xe2\x82", 2},        // a cut-off sequence: each byte is one U+FFFD
             {"\xc0\xa0", 2},        // an overlong form is not one character
         }) {
        EXPECT_EQ(count_characters(c.text), c.n) << c.text;
    }
}

TEST(TypeAppend, TypesTheCurrentValueFollowedByTheText) {
    FakePlatform p = desktop_with(field("foo"));
    auto r = type_append(p, named("Name"), "bar", false, 0s);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(p.sets.size(), 1u);
    EXPECT_EQ(p.sets[0].second, "foobar");
    EXPECT_EQ(r->message, "typed 6 characters");

    // Through the keyboard too, when the value does not stick.
    FakePlatform q = desktop_with(field("foo"));
    q.set_answer = false;
    ASSERT_TRUE(type_append(q, named("Name"), "bar", false, 0s).has_value());
    EXPECT_EQ(std::get<TypeAction>(q.performed.back()).text, "foobar");
}

}  // namespace
}  // namespace ovrin
