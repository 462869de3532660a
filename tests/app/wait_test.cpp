// Element resolution: chains, index paths, ranking and the waits.
#include "app/wait.h"

#include <gtest/gtest.h>

#include <set>

#include "support/targeting_fixture.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::ManualClock;
using test::node;
using test::placed;

Selector by_name(std::string name, std::optional<Role> role = std::nullopt) {
    Selector s;
    s.role = std::move(role);
    s.name = std::move(name);
    return s;
}

SelectorChain chain_of(Selector s) { return SelectorChain::single(std::move(s)); }

AccessibilityNode save_button() { return placed(node(Role::Button, "Save"), 0, 0, 10, 10); }

TEST(FindOneByChain, RanksAmbiguousMatches) {
    AccessibilityNode zero_size = placed(node(Role::Button, "Save"), 0, 0, 0, 10);
    AccessibilityNode disabled = save_button();
    disabled.enabled = false;
    AccessibilityNode text = placed(node(Role::StaticText, "Save"), 0, 0, 10, 10);
    AccessibilityNode unplaced = node(Role::Button, "Save");
    AccessibilityNode menu_item = placed(node(Role::MenuItem, "Save"), 0, 0, 10, 10);

    struct Case {
        const char* what;
        std::vector<AccessibilityNode> children;
        std::optional<std::size_t> picked;  // index among children; absent: ambiguous
        std::size_t tie_count = 0;
    };
    std::vector<Case> cases = {
        {"two equal buttons", {save_button(), save_button()}, std::nullopt, 2},
        {"tie count, not total", {zero_size, save_button(), save_button()}, std::nullopt, 2},
        {"visible beats zero-size", {zero_size, save_button()}, 1},
        {"visible beats no geometry", {unplaced, save_button()}, 1},
        {"enabled beats disabled", {disabled, save_button()}, 1},
        {"button beats static text", {text, save_button()}, 1},
        {"menu item beats static text", {text, menu_item}, 1},
        {"visibility outranks role", {unplaced, text}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.apps["App"] = node(Role::Application, "App", c.children);
        auto r = find_one_by_chain(p, chain_of(by_name("Save")));
        if (c.picked) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(*r, p.find(by_name("Save")).value()[*c.picked]);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, ErrorKind::AmbiguousSelector);
            EXPECT_EQ(r.error().count, c.tie_count);
        }
    }
}

TEST(FindOneByChain, RankRendering) {
    EXPECT_EQ(rank_string(rank_of(save_button())), "(true, true, 2)");
    AccessibilityNode n = node(Role::Other);
    n.enabled = false;
    EXPECT_EQ(rank_string(rank_of(n)), "(false, false, 0)");
}

TEST(FindElement, AmbiguityFailsAtOnceWithoutWaiting) {
    FakePlatform p;
    p.apps["App"] = node(Role::Application, "App", {save_button(), save_button()});
    ManualClock clock;
    auto r = find_element(p, chain_of(by_name("Save")), 5s, clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "ambiguous selector: found 2 elements matching the query");
    EXPECT_EQ(p.reads, 1);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(FindElement, WaitsForAnElementThatAppearsLater) {
    FakePlatform p;
    ManualClock clock;
    p.apps["App"] = node(Role::Application, "App");
    p.before_read = [&](FakePlatform& self) {
        if (clock.elapsed >= 700ms && self.apps["App"].children.empty())
            self.apps["App"].children.push_back(save_button());
    };
    auto r = find_element(p, chain_of(by_name("Save")), 5s, clock);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(p.reads, 5);  // attempts at 0, 200, 400, 600 and 800 ms
    EXPECT_EQ(clock.sleeps, (std::vector<long>{200, 200, 200, 200}));
}

TEST(FindElement, TimesOutWithTheChainInTheMessage) {
    FakePlatform p;
    p.apps["App"] = node(Role::Application, "App");
    ManualClock clock;
    Selector s = by_name("Submit", Role::Button);
    auto r = find_element(p, chain_of(s), 0s, clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(p.reads, 1);
    EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(r.error().message(),
              "timeout after 0s: element not found matching SelectorChain { selectors: [Selector { app: None, "
              "role: Some(Button), name: Some(\"Submit\"), name_contains: None, id: None, id_contains: None, "
              "max_depth: None, path: None, index: None, css: None }] }");

    ManualClock clock2;
    auto r2 = find_element(p, chain_of(s), 1500ms, clock2);
    ASSERT_FALSE(r2.has_value());
    EXPECT_TRUE(r2.error().message().starts_with("timeout after 1.5s: element not found matching")) << r2.error().message();
    EXPECT_EQ(clock2.elapsed_ms(), 1500ms);  // the last sleep is cut to the deadline
}

// No wait sleeps past its deadline: the last sleep is cut to what is left, so the last
// attempt falls on the deadline, whatever the interval (wait-for's --interval can be far
// longer than its timeout) and however long the attempts themselves take.
TEST(Waits, NeverSleepPastTheDeadline) {
    struct Case {
        const char* what;
        bool one_element;  // find_element's kind of wait, else poll_for_element's
        Duration timeout, interval, attempt_takes;
        std::vector<long> sleeps;
        int reads;
    };
    const Case cases[] = {
        {"interval longer than the timeout", false, 1s, 5s, 0ms, {1000}, 2},
        {"timeout not a multiple of the interval", true, 1500ms, 200ms, 0ms, {200, 200, 200, 200, 200, 200, 200, 100}, 9},
        {"slow attempts", false, 1s, 500ms, 150ms, {500, 200}, 3},
        {"attempt outlasting the timeout", true, 100ms, 200ms, 300ms, {}, 1},
        {"zero timeout", false, 0s, 200ms, 0ms, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.apps["App"] = node(Role::Application, "App");
        ManualClock clock;
        p.before_read = [&](FakePlatform&) { clock.elapsed += c.attempt_takes; };
        auto r = c.one_element ? poll_for_one_element(p, chain_of(by_name("Save")), c.timeout, c.interval, clock)
                               : poll_for_element(p, chain_of(by_name("Save")), c.timeout, c.interval, clock);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
        EXPECT_EQ(clock.sleeps, c.sleeps);
        EXPECT_EQ(p.reads, c.reads);
    }
}

TEST(FindElement, IndexOutOfRangeKeepsPolling) {
    FakePlatform p;
    p.apps["App"] = node(Role::Application, "App", {save_button(), save_button(), save_button()});
    Selector s = by_name("Save");
    s.index = 5;
    ManualClock clock;
    auto r = find_element(p, chain_of(s), 1s, clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(p.reads, 6);

    s.index = 1;
    auto picked = find_element(p, chain_of(s), 1s, clock);
    EXPECT_TRUE(picked.has_value());  // the index removes the ambiguity
}

TEST(PollForElement, RetriesPlatformErrorsWhileFindElementDoesNot) {
    FakePlatform p;
    ManualClock clock;
    p.tree_error = Error::app_not_found("Mail");
    p.before_read = [&](FakePlatform& self) {
        if (clock.elapsed >= 400ms) {
            self.tree_error.reset();
            self.apps["Mail"] = node(Role::Application, "Mail", {save_button(), save_button()});
        }
    };
    auto polled = poll_for_element(p, chain_of(by_name("Save")), 5s, 200ms, clock);
    ASSERT_TRUE(polled.has_value()) << polled.error().message();  // first of two, no ranking
    EXPECT_EQ(p.reads, 3);

    FakePlatform q;
    q.tree_error = Error::app_not_found("Mail");
    ManualClock clock2;
    auto found = find_element(q, chain_of(by_name("Save")), 5s, clock2);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(q.reads, 1);
}

// An application that does not answer: the wait ends with its own timeout, which names
// it, rather than with "element not found".
TEST(PollForElement, EndsWithTheTimeoutOfAnApplicationThatDidNotAnswer) {
    FakePlatform p;
    ManualClock clock;
    p.tree_error = Error::timeout(5, "application \"Mail\" is not answering");
    auto polled = poll_for_element(p, chain_of(by_name("Save")), 1s, 200ms, clock);
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(polled.error().message(), "timeout after 5s: application \"Mail\" is not answering");
    EXPECT_GT(p.reads, 1);  // it kept asking: the application may come back
}

TEST(FindByChain, NestedMatchesCountOnceAndUseTheChainDepth) {
    // group(outer) > group(inner) > button
    FakePlatform p;
    p.apps["App"] = node(Role::Application, "App",
                         {node(Role::Group, "outer", {node(Role::Group, "inner", {node(Role::Button, "OK")})})});
    Selector groups;
    groups.app = "App";
    groups.role = Role(Role::Group);
    Selector buttons;
    buttons.role = Role(Role::Button);
    SelectorChain chain{{groups, buttons}};

    auto r = find_by_chain(p, chain);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);  // the button is inside both groups, and found once
    EXPECT_EQ((*r)[0].name, "OK");
    EXPECT_TRUE(p.finds.empty());  // chains are searched in one tree read
    EXPECT_EQ(p.tree_depths.back(), 15u);

    chain.selectors[0].max_depth = 3;
    chain.selectors[0].index = 1;  // the inner group only
    r = find_by_chain(p, chain);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 1u);
    EXPECT_EQ(p.tree_depths.back(), 3u);
}

// A chain of groups, `depth` deep, each holding a button after the next group.
AccessibilityNode nested_groups(std::size_t depth) {
    AccessibilityNode root = node(Role::Group, "0");
    AccessibilityNode* at = &root;
    for (std::size_t i = 1; i < depth; ++i) {
        at->children.push_back(node(Role::Group, std::to_string(i)));
        at->children.push_back(node(Role::Button, "b" + std::to_string(i)));
        at = &at->children.front();
    }
    return root;
}

TEST(FindByChain, EveryMatchOnceInPreOrderHoweverTheStepsNest) {
    FakePlatform p;
    p.apps["App"] = node(Role::Application, "App", {nested_groups(60)});
    Selector group;
    group.app = "App";
    group.role = Role(Role::Group);
    group.max_depth = 200;
    Selector any_group;
    any_group.role = Role(Role::Group);
    Selector button;
    button.role = Role(Role::Button);
    Selector fifth = button;
    fifth.index = 4;

    struct Case {
        std::vector<Selector> steps;
        std::size_t count;
        std::string first;
    };
    const std::vector<Case> cases = {
        // Each step used to multiply the list: 60 groups, then about 1,800, then 36,000.
        {{group, any_group, any_group, any_group}, 60, "0"},
        {{group, any_group, button}, 59, "b59"},  // the deepest first: pre-order
        {{group, any_group, any_group, fifth}, 1, "b55"},
        {{group, button, any_group}, 0, ""},
    };
    for (const Case& c : cases) {
        auto r = find_by_chain(p, SelectorChain{c.steps});
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->size(), c.count) << c.steps.size();
        if (c.count) {
            EXPECT_EQ(r->front().name, c.first);
        }
        std::set<std::optional<std::string>> names;
        for (const auto& n : *r) names.insert(n.name);
        EXPECT_EQ(names.size(), r->size());  // no duplicates
    }
}

TEST(FindByChain, SingleSelectorUsesThePlatformSearchAndIndex) {
    FakePlatform p;
    p.apps["App"] = node(Role::Application, "App", {node(Role::Button, "A"), node(Role::Button, "B")});
    Selector s;
    s.role = Role(Role::Button);
    s.index = 1;
    auto r = find_by_chain(p, chain_of(s));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].name, "B");
    EXPECT_EQ(p.finds.size(), 1u);
    EXPECT_TRUE(p.tree_depths.empty());
}

TEST(FindByChain, PathResolutionAndStaleFallback) {
    FakePlatform p;
    AccessibilityNode target = placed(node(Role::Button, "Save", {node(Role::Image, "icon")}), 0, 0, 10, 10);
    p.apps["App"] = node(Role::Application, "App", {node(Role::Group, std::nullopt, {target})});

    Selector ref = by_name("Save", Role::Button);
    ref.app = "App";
    ref.path = std::vector<std::size_t>{0, 0};
    ref.index = 7;  // ignored when the path holds

    auto r = find_by_chain(p, chain_of(ref));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], target);  // with its subtree
    EXPECT_EQ(p.tree_depths.back(), std::nullopt);
    EXPECT_TRUE(p.finds.empty());

    // The element moved: the path now leads nowhere or to something else; the search
    // by role, name and app finds it, and ranking applies to what it finds.
    p.apps["App"] = node(Role::Application, "App",
                         {node(Role::StaticText, "Save"), node(Role::Group, std::nullopt, {target})});
    ref.index.reset();
    for (auto path : {std::vector<std::size_t>{0, 0}, std::vector<std::size_t>{0}, std::vector<std::size_t>{}}) {
        ref.path = path;
        auto found = find_element(p, chain_of(ref), 0s);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        EXPECT_EQ(found->role, Role(Role::Button));
    }
    EXPECT_EQ(p.finds.size(), 3u);

    ref.app = "Gone";
    auto missing = find_by_chain(p, chain_of(ref));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::ApplicationNotFound);
}

}  // namespace
}  // namespace ovrin
