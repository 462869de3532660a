// The element command handlers against an in-memory platform and a manual clock: what
// each asks of the platform, in which order, and what it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <sstream>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "cli/element_handlers.h"
#include "support/targeting_fixture.h"

namespace ovrin::cli {
namespace {

using test::ManualClock;
using test::node;
using test::placed;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The shared fake answers scroll_to_visible with false and every perform alike; these
// commands need to steer both.
class ElementPlatform : public test::FakePlatform {
public:
    Result<bool> scroll_answer = true;
    std::vector<Selector> scrolled;
    std::optional<Error> perform_error;

    Result<bool> scroll_to_visible(const Selector& s) override {
        scrolled.push_back(s);
        return scroll_answer;
    }
    Result<ActionResult> perform(const Action& a) override {
        performed.push_back(a);
        if (perform_error) return fail(*perform_error);
        return ActionResult{"performed", std::nullopt, std::nullopt, true};
    }
};

// Notes: a window with a Save button, a nameless button, an Email field holding a value,
// an unplaced Draft field, and a list to scroll in.
AccessibilityNode notes_app() {
    AccessibilityNode save = placed(node(Role::Button, "Save"), 10, 20, 100, 40);
    save.id = "save-btn";
    AccessibilityNode nameless = placed(node(Role::Button), 200, 20, 30, 30);
    AccessibilityNode email = placed(node(Role::TextField, "Email"), 10, 80, 200, 24);
    email.value = "a@b.c";
    AccessibilityNode draft = node(Role::TextField, "Draft");
    AccessibilityNode list = placed(node(Role::List, "Items"), 0, 200, 300, 101);
    return node(Role::Application, "Notes",
                {placed(node(Role::Window, "Notes", {save, nameless, email, draft, list}), 0, 0, 400, 400)});
}

struct Runner {
    ElementPlatform platform;
    ManualClock clock;
    std::ostringstream out, err;
    double timeout = 5;

    Runner() { platform.apps["Notes"] = notes_app(); }

    template <class Args>
    RunOutcome operator()(const Args& args) {
        Output o(false, true, out, err);
        Context ctx{platform, o, Seconds(timeout)};
        if constexpr (std::is_same_v<Args, FindArgs>) return handle_find(args, ctx);  // never waits
        if constexpr (std::is_same_v<Args, GetValueArgs>) return handle_get_value(args, ctx, clock);
        if constexpr (std::is_same_v<Args, WaitForArgs>) return handle_wait_for(args, ctx, clock);
        if constexpr (std::is_same_v<Args, KeyArgs>) return handle_key(args, ctx, clock);
        if constexpr (std::is_same_v<Args, ScrollToArgs>) return handle_scroll_to(args, ctx, clock);
        if constexpr (std::is_same_v<Args, ScrollArgs>) return handle_scroll(args, ctx, clock);
        if constexpr (std::is_same_v<Args, DragArgs>) return handle_drag(args, ctx, clock);
        if constexpr (std::is_same_v<Args, EnsureTextArgs>) return handle_ensure_text(args, ctx, clock);
        if constexpr (std::is_same_v<Args, TypeArgs>) return handle_type(args, ctx, clock);
    }

    nlohmann::json printed() const { return nlohmann::json::parse(out.str()); }
};

const Error& error_of(const RunOutcome& o) { return std::get<Error>(o.error()); }

template <class A>
const A& action(const ElementPlatform& p, std::size_t i) {
    return std::get<A>(p.performed.at(i));
}

// ---- find ----

TEST(HandleFind, PrintsEveryMatchAsAnArrayAndNeverWaits) {
    Runner r;
    ASSERT_TRUE(r(FindArgs{"role=button", "Notes", std::nullopt}));
    auto printed = r.printed();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0]["name"], "Save");
    EXPECT_EQ(printed[1].contains("name"), false);
    ASSERT_EQ(r.platform.finds.size(), 1u);
    EXPECT_EQ(r.platform.finds[0].app, "Notes");

    Runner none;
    ASSERT_TRUE(none(FindArgs{"name=Missing", "Notes", std::nullopt}));
    EXPECT_EQ(none.out.str(), "[]\n");
    EXPECT_EQ(none.platform.reads, 1);
    EXPECT_TRUE(none.clock.sleeps.empty());
}

TEST(HandleFind, DepthOptionReplacesTheExpressionsDepthOfTheFirstSelector) {
    Runner r;
    ASSERT_TRUE(r(FindArgs{"button depth=7", std::nullopt, 3}));
    ASSERT_EQ(r.platform.finds.size(), 1u);
    EXPECT_EQ(r.platform.finds[0].max_depth, 3u);
    EXPECT_EQ(r.platform.finds[0].app, std::nullopt);

    Runner kept;  // without the option the expression's depth stands
    ASSERT_TRUE(kept(FindArgs{"button depth=7", std::nullopt, std::nullopt}));
    EXPECT_EQ(kept.platform.finds[0].max_depth, 7u);

    Runner chain;  // a chain searches the tree read to that depth
    ASSERT_TRUE(chain(FindArgs{"window >> button", "Notes", 3}));
    ASSERT_EQ(chain.platform.tree_depths.size(), 1u);
    EXPECT_EQ(chain.platform.tree_depths[0], 3u);
    EXPECT_EQ(chain.printed().size(), 2u);
}

TEST(HandleFind, ParseAndPlatformErrorsEndTheCommandWithoutOutput) {
    Runner bad;
    RunOutcome o = bad(FindArgs{"colour=red", "Notes", std::nullopt});
    ASSERT_FALSE(o);
    EXPECT_EQ(error_of(o).text, "invalid selector: unknown filter key: 'colour'");
    EXPECT_EQ(bad.platform.reads, 0);

    Runner down;
    down.platform.tree_error = Error::app_not_found("Notes");
    RunOutcome d = down(FindArgs{"button", "Notes", std::nullopt});
    ASSERT_FALSE(d);
    EXPECT_EQ(error_of(d).kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(down.out.str(), "");
}

// ---- get-value ----

TEST(HandleGetValue, PrintsTheWholeNodeOfTheOneMatch) {
    Runner r;
    ASSERT_TRUE(r(GetValueArgs{"name=Email", "Notes"}));
    EXPECT_EQ(r.out.str(),
              "{\"role\":\"textField\",\"name\":\"Email\",\"value\":\"a@b.c\",\"position\":{\"x\":10.0,\"y\":80.0},"
              "\"size\":{\"width\":200.0,\"height\":24.0}}\n");
    EXPECT_EQ(r.platform.finds[0].app, "Notes");
}

TEST(HandleGetValue, ResolutionFailuresKeepTheirKinds) {
    Runner ambiguous;  // two equally ranked Save buttons: no waiting, status 1
    ambiguous.platform.apps["Notes"].children[0].children.push_back(placed(node(Role::Button, "Save"), 0, 0, 5, 5));
    RunOutcome a = ambiguous(GetValueArgs{"name=Save", std::nullopt});
    ASSERT_FALSE(a);
    EXPECT_EQ(error_of(a).kind, ErrorKind::AmbiguousSelector);
    EXPECT_EQ(error_of(a).exit_status(), 1);
    EXPECT_TRUE(ambiguous.clock.sleeps.empty());

    Runner missing;  // nothing within the timeout: status 2
    missing.timeout = 0.4;
    RunOutcome m = missing(GetValueArgs{"name=Nowhere", "Notes"});
    ASSERT_FALSE(m);
    EXPECT_EQ(error_of(m).kind, ErrorKind::Timeout);
    EXPECT_EQ(error_of(m).exit_status(), 2);
    EXPECT_THAT(missing.clock.sleeps, ElementsAre(200, 200));
    EXPECT_EQ(missing.out.str(), "");
}

// ---- wait-for ----

TEST(HandleWaitFor, PollsAtTheGivenIntervalUntilTheElementShows) {
    Runner r;
    AccessibilityNode late = node(Role::Button, "Done");
    // The button shows up once 1.2 s have passed on the test clock.
    r.platform.before_read = [&](test::FakePlatform& p) {
        auto& window = p.apps["Notes"].children[0].children;
        if (r.clock.elapsed_ms().count() >= 1200 && window.back() != late) window.push_back(late);
    };
    ASSERT_TRUE(r(WaitForArgs{"name=Done", 500}));
    EXPECT_THAT(r.clock.sleeps, ElementsAre(500, 500, 500));
    EXPECT_EQ(r.out.str(), "{\"role\":\"button\",\"name\":\"Done\"}\n");
}

TEST(HandleWaitFor, TextIsTakenUnscopedAndARunOutWaitIsATimeout) {
    Runner r;
    r.timeout = 1;
    RunOutcome o = r(WaitForArgs{"name=Done", 200});
    ASSERT_FALSE(o);
    EXPECT_EQ(error_of(o).kind, ErrorKind::Timeout);
    EXPECT_EQ(error_of(o).exit_status(), 2);
    EXPECT_THAT(error_of(o).message(), ::testing::StartsWith("timeout after 1s: element not found matching "));
    EXPECT_EQ(r.clock.sleeps.size(), 5u);
    EXPECT_EQ(r.platform.finds[0].app, std::nullopt);
    EXPECT_EQ(r.out.str(), "");
}

TEST(HandleWaitFor, AnIntervalBeyondTheClockIsCappedNotWrapped) {
    Runner r;
    r.timeout = 1;
    RunOutcome o = r(WaitForArgs{"name=Done", std::numeric_limits<std::uint64_t>::max()});
    ASSERT_FALSE(o);
    EXPECT_EQ(error_of(o).kind, ErrorKind::Timeout);
    ASSERT_EQ(r.clock.sleeps.size(), 1u);
    EXPECT_GT(r.clock.sleeps[0], 0);
}

// ---- key ----

TEST(HandleKey, PressesTheExpressionForTheAppAndPrintsTheResult) {
    Runner r;
    ASSERT_TRUE(r(KeyArgs{"cmd+shift+p", "Notes", std::nullopt}));
    ASSERT_EQ(r.platform.performed.size(), 1u);
    EXPECT_EQ(action<KeyPressAction>(r.platform, 0).key, "cmd+shift+p");
    EXPECT_EQ(action<KeyPressAction>(r.platform, 0).app, "Notes");
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"performed\"}\n");

    Runner bare;
    ASSERT_TRUE(bare(KeyArgs{"Return", std::nullopt, std::nullopt}));
    EXPECT_EQ(action<KeyPressAction>(bare.platform, 0).app, std::nullopt);
}

TEST(HandleKey, HonoursExpect) {
    Runner met;
    ASSERT_TRUE(met(KeyArgs{"Return", "Notes", "name=Save"}));
    auto printed = met.printed();
    EXPECT_EQ(printed["success"], true);
    EXPECT_EQ(printed["message"], "performed");
    EXPECT_EQ(printed["expect"]["met"], true);
    EXPECT_EQ(printed["expect"]["element"]["name"], "Save");

    Runner missed;
    missed.timeout = 0;
    RunOutcome o = missed(KeyArgs{"Return", "Notes", "name=Done"});
    ASSERT_FALSE(o);
    const auto& failed = std::get<ExpectationFailed>(o.error());
    EXPECT_EQ(failed.result.success, true);
    EXPECT_THAT(*failed.result.expect.message, ::testing::StartsWith("expect timed out after 0s: "));
    EXPECT_EQ(missed.platform.performed.size(), 1u);  // the key was pressed all the same
}

TEST(HandleKey, PlatformRefusalIsTheOutcome) {
    Runner r;
    r.platform.perform_error = Error::platform("unknown key: 'hyper'");
    RunOutcome o = r(KeyArgs{"hyper", std::nullopt, "name=Save"});
    ASSERT_FALSE(o);
    EXPECT_EQ(error_of(o).text, "unknown key: 'hyper'");
    EXPECT_EQ(r.out.str(), "");
    EXPECT_EQ(r.platform.reads, 0);  // no expectation wait after a failed press
}

// ---- scroll-to ----

TEST(HandleScrollTo, AsksForTheFoundNodePinnedAndNamesIt) {
    Runner r;
    ASSERT_TRUE(r(ScrollToArgs{"name~=Sav", "Notes"}));
    ASSERT_EQ(r.platform.scrolled.size(), 1u);
    Selector pinned;
    pinned.app = "Notes";
    pinned.role = Role::Button;
    pinned.name = "Save";
    pinned.id = "save-btn";
    EXPECT_EQ(r.platform.scrolled[0], pinned);
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"scrolled \\\"Save\\\" into view\"}\n");
}

TEST(HandleScrollTo, LabelsAndRefusal) {
    Runner nameless;
    ASSERT_TRUE(nameless(ScrollToArgs{"role=button index=1", "Notes"}));
    EXPECT_EQ(nameless.printed()["message"], "scrolled \"element\" into view");

    Runner quoted;  // a name with a quote is written escaped
    quoted.platform.apps["Notes"].children[0].children[0].name = "Say \"hi\"";
    ASSERT_TRUE(quoted(ScrollToArgs{"id=save-btn", "Notes"}));
    EXPECT_EQ(quoted.printed()["message"], "scrolled \"Say \\\"hi\\\"\" into view");

    Runner refused;
    refused.platform.scroll_answer = false;
    ASSERT_TRUE(refused(ScrollToArgs{"name=Save", "Notes"}));
    EXPECT_EQ(refused.out.str(),
              "{\"success\":false,\"message\":\"element does not support scroll-to-visible\"}\n");
}

// ---- scroll ----

TEST(HandleScroll, UnknownDirectionFailsBeforeAnythingMoves) {
    Runner r;
    RunOutcome o = r(ScrollArgs{"sideways", std::nullopt, "Notes", "name=Items", std::nullopt});
    ASSERT_FALSE(o);
    EXPECT_EQ(error_of(o).kind, ErrorKind::PlatformError);
    EXPECT_EQ(error_of(o).text, "invalid scroll direction: 'sideways' (use up/down/left/right)");
    EXPECT_EQ(r.platform.reads, 0);
    EXPECT_TRUE(r.platform.performed.empty());
}

TEST(HandleScroll, DefaultsToThreeTicksInTheNamedApp) {
    Runner r;
    ASSERT_TRUE(r(ScrollArgs{"DOWN", std::nullopt, "Notes", std::nullopt, std::nullopt}));
    EXPECT_THAT(r.platform.performed_kinds(), ElementsAre(3u));
    const auto& s = action<ScrollAction>(r.platform, 0);
    EXPECT_EQ(s.direction, ScrollDirection::Down);
    EXPECT_EQ(s.amount, 3u);
    EXPECT_EQ(s.app, "Notes");
    EXPECT_EQ(s.selector, std::nullopt);
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"performed\"}\n");

    Runner ten;
    ASSERT_TRUE(ten(ScrollArgs{"left", 10, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(action<ScrollAction>(ten.platform, 0).amount, 10u);
    EXPECT_EQ(action<ScrollAction>(ten.platform, 0).app, std::nullopt);
}

TEST(HandleScroll, AtSelectorMovesThePointerToTheCentreFirst) {
    Runner r;
    ASSERT_TRUE(r(ScrollArgs{"up", 1, "Notes", "name=Items", std::nullopt}));
    EXPECT_THAT(r.platform.performed_kinds(), ElementsAre(4u, 3u));
    const auto& move = action<MoveMouseAction>(r.platform, 0);
    EXPECT_EQ(move.selector, std::nullopt);
    EXPECT_EQ(move.coordinates, (Coordinates{150, 250.5}));
    // The option is taken as written: --app does not scope it.
    EXPECT_EQ(r.platform.finds[0].app, std::nullopt);
}

TEST(HandleScroll, AtSelectorWithoutGeometryFailsBeforeScrolling) {
    Runner r;
    RunOutcome o = r(ScrollArgs{"up", std::nullopt, "Notes", "name=Draft", std::nullopt});
    ASSERT_FALSE(o);
    EXPECT_EQ(error_of(o).text, "element has no position/size");
    EXPECT_TRUE(r.platform.performed.empty());

    Runner failing;  // a pointer move that fails ends the command before the scroll
    failing.platform.perform_error = Error::platform("failed to create mouse event");
    RunOutcome f = failing(ScrollArgs{"up", std::nullopt, "Notes", "name=Items", std::nullopt});
    ASSERT_FALSE(f);
    EXPECT_THAT(failing.platform.performed_kinds(), ElementsAre(4u));
}

TEST(HandleScroll, HonoursExpect) {
    Runner r;
    r.timeout = 0;
    RunOutcome o = r(ScrollArgs{"down", std::nullopt, "Notes", std::nullopt, "name=Footer"});
    ASSERT_FALSE(o);
    EXPECT_TRUE(std::holds_alternative<ExpectationFailed>(o.error()));
}

// ---- drag ----

TEST(HandleDrag, CoordinatesAndSelectorsMakeTheTwoPoints) {
    Runner r;
    ASSERT_TRUE(r(DragArgs{std::nullopt, std::nullopt, std::nullopt, 1.5, 2, 30, 40}));
    const auto& d = action<DragAction>(r.platform, 0);
    EXPECT_EQ((std::array{d.from_x, d.from_y, d.to_x, d.to_y}), (std::array{1.5, 2.0, 30.0, 40.0}));
    EXPECT_TRUE(r.platform.activated.empty());
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"performed\"}\n");

    // Selectors win over coordinates, are scoped to --app, and the app is activated first.
    Runner sel;
    ASSERT_TRUE(sel(DragArgs{"name=Save", "name=Items", "Notes", 1, 1, 2, 2}));
    const auto& s = action<DragAction>(sel.platform, 0);
    EXPECT_EQ((std::array{s.from_x, s.from_y, s.to_x, s.to_y}), (std::array{60.0, 40.0, 150.0, 250.5}));
    EXPECT_THAT(sel.platform.activated, ElementsAre("Notes"));
    EXPECT_EQ(sel.platform.finds[0].app, "Notes");
    EXPECT_EQ(sel.platform.finds[1].app, "Notes");
}

TEST(HandleDrag, MissingOrUnplacedEndsAreErrors) {
    struct Case {
        DragArgs args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "drag requires either a selector or --from-x/--from-y"},
        {{std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, 3, 4},
         "drag requires either a selector or --from-x/--from-y"},
        {{std::nullopt, std::nullopt, std::nullopt, 1, 2, 3, std::nullopt},
         "drag requires either a selector or --to-x/--to-y"},
        {{"name=Save", std::nullopt, "Notes", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "drag requires either a selector or --to-x/--to-y"},
        {{"name=Draft", "name=Save", "Notes", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "drag source has no position"},
        {{"name=Save", "name=Draft", "Notes", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "drag target has no position"},
        {{std::nullopt, "name=Draft", "Notes", 1, 2, std::nullopt, std::nullopt}, "drag target has no position"},
    };
    for (const auto& c : cases) {
        Runner r;
        RunOutcome o = r(c.args);
        ASSERT_FALSE(o) << c.message;
        EXPECT_EQ(error_of(o).kind, ErrorKind::PlatformError);
        EXPECT_EQ(error_of(o).text, c.message);
        EXPECT_TRUE(r.platform.performed.empty()) << c.message;
        EXPECT_TRUE(r.platform.activated.empty()) << c.message;
        EXPECT_EQ(r.out.str(), "");
    }
}

// ---- ensure-text ----

TEST(HandleEnsureText, MatchingValueTypesNothing) {
    Runner r;
    ASSERT_TRUE(r(EnsureTextArgs{"name=Email", "a@b.c"}));
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"text already matches, no action taken\"}\n");
    EXPECT_TRUE(r.platform.sets.empty());
    EXPECT_TRUE(r.platform.performed.empty());
    EXPECT_TRUE(r.platform.presses.empty());
}

TEST(HandleEnsureText, DifferentValueIsTypedThroughTheElement) {
    Runner r;
    ASSERT_TRUE(r(EnsureTextArgs{"name=Email", "x@y.z"}));
    ASSERT_EQ(r.platform.sets.size(), 1u);
    EXPECT_EQ(r.platform.sets[0].second, "x@y.z");
    EXPECT_EQ(r.platform.sets[0].first.name, "Email");
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"typed 5 characters\"}\n");

    // Byte equality: a value that differs only in letter case is typed.
    Runner cased;
    ASSERT_TRUE(cased(EnsureTextArgs{"name=Email", "A@B.C"}));
    EXPECT_EQ(cased.platform.sets.size(), 1u);

    // A field without a value is typed even for the empty text.
    Runner empty;
    ASSERT_TRUE(empty(EnsureTextArgs{"name=Draft", ""}));
    EXPECT_EQ(empty.platform.sets.size(), 1u);
}

TEST(HandleEnsureText, TargetIsNotScopedAndMustBeFound) {
    Runner r;
    r.timeout = 0;
    RunOutcome o = r(EnsureTextArgs{"name=Nowhere", "x"});
    ASSERT_FALSE(o);
    EXPECT_EQ(error_of(o).kind, ErrorKind::Timeout);
    EXPECT_EQ(r.platform.finds[0].app, std::nullopt);
    EXPECT_TRUE(r.platform.sets.empty());
}

// ---- the dispatcher reaches these handlers ----

TEST(RunElementCommands, DispatchesToTheElementHandlers) {
    ElementPlatform platform;
    platform.apps["Notes"] = notes_app();
    std::ostringstream out, err;
    Output o(false, true, out, err);
    ASSERT_TRUE(run(FindArgs{"name=Save", "Notes", std::nullopt}, platform, o, Seconds(0)));
    ASSERT_TRUE(run(GetValueArgs{"name=Email", "Notes"}, platform, o, Seconds(0)));
    ASSERT_TRUE(run(ScrollArgs{"down", 1, std::nullopt, std::nullopt, std::nullopt}, platform, o, Seconds(0)));
    EXPECT_THAT(out.str(), HasSubstr("\"name\":\"Save\""));
    EXPECT_THAT(out.str(), HasSubstr("\"value\":\"a@b.c\""));
    EXPECT_THAT(platform.performed_kinds(), ElementsAre(3u));
}


// ---- type without a target ----

// Typing into whatever has focus replaces its content: select all, a pause on the
// command's clock (never the real one), then the text; --append leaves the content.
TEST(HandleType, KeyboardPathSelectsAllFirstUnlessAppending) {
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "replace");
        Runner run;
        TypeArgs args;
        args.text = "hello";
        args.append = append;
        ASSERT_TRUE(run(args).has_value());
        ASSERT_EQ(run.platform.performed.size(), append ? 1u : 2u);
        if (!append) {
            EXPECT_EQ(action<KeyPressAction>(run.platform, 0).key, "cmd+a");
        }
        EXPECT_EQ(std::get<TypeAction>(run.platform.performed.back()).text, "hello");
        EXPECT_EQ(run.clock.sleeps, append ? std::vector<long>{} : std::vector<long>{50});
    }
}

}  // namespace
}  // namespace ovrin::cli
