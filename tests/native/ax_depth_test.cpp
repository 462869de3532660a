// Reading simulated trees that are very deep or hold cycles: every walk ends, and none
// uses stack in proportion to the depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/selector.h"
#include "support/desktop_fixture.h"
#include "native/ax.h"
#include "native/platform.h"

namespace ovrin {
namespace {

using test::Desktop;

constexpr std::size_t kDeep = 100'000;

// A desktop whose one application holds a chain of `depth` groups ending in a button.
// Written as text: building it as a JSON value and dumping it would recurse.
std::string deep_desktop(std::size_t depth) {
    std::string s = R"({"frontmost": "Deep", "apps": [{"name": "Deep", "pid": 9, "root": )";
    for (std::size_t i = 0; i < depth; ++i) s += R"({"AXRole": "AXGroup", "children": [)";
    s += R"({"AXRole": "AXButton", "AXTitle": "Bottom", "AXIdentifier": "bottom"})";
    for (std::size_t i = 0; i < depth; ++i) s += "]}";
    s += "}]}";
    return s;
}

std::size_t depth_of(const AccessibilityNode& root) {
    std::size_t d = 0;
    for (const AccessibilityNode* n = &root; !n->children.empty(); n = &n->children.front()) ++d;
    return d;
}

TEST(AxDepth, AHundredThousandLevelsReadWhole) {
    Desktop d{"{}"};
    { std::ofstream(d.file()) << deep_desktop(kDeep); }
    auto s = d.system();
    ASSERT_FALSE(s->load_error());
    const AccessibilityNode root = ax::element_to_node(*s, s->application(9), std::nullopt);
    EXPECT_EQ(node_count(root), kDeep + 1);
    EXPECT_EQ(depth_of(root), kDeep);

    // The search, asked to go that deep, finds the bottom.
    Selector bottom;
    bottom.id = "bottom";
    bottom.max_depth = kDeep + 1;
    ASSERT_TRUE(ax::find_first_element(*s, s->application(9), bottom).has_value());

    // And so does the platform's tree of the application.
    MacOSPlatform platform(std::shared_ptr<sys::System>(std::move(s)));
    auto tree = platform.tree(std::string("Deep"), std::nullopt);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(node_count(*tree), kDeep + 1);
}

// Cycles expressed with "same_as": the window lists its own ancestor group again, and a
// group lists itself.
constexpr std::string_view kCyclic = R"({
  "frontmost": "Loop",
  "apps": [{"name": "Loop", "pid": 7, "root": {"AXIdentifier": "app", "children": [
    {"AXRole": "AXWindow", "AXTitle": "W", "AXIdentifier": "w", "children": [
      {"AXRole": "AXGroup", "AXIdentifier": "g", "children": [
        {"same_as": "w"},
        {"same_as": "g"},
        {"AXRole": "AXButton", "AXTitle": "OK", "AXIdentifier": "ok"},
        {"same_as": "app"}
      ]}
    ]}
  ]}}]
})";

TEST(AxDepth, CyclesEndWhereAnElementIsMetAgain) {
    Desktop d{kCyclic};
    auto s = d.system();
    const AccessibilityNode root = ax::element_to_node(*s, s->application(7), std::nullopt);
    // app > window > group > button: each back edge is left out.
    EXPECT_EQ(node_count(root), 4u);
    ASSERT_EQ(root.children.size(), 1u);
    ASSERT_EQ(root.children[0].children.size(), 1u);
    const AccessibilityNode& group = root.children[0].children[0];
    ASSERT_EQ(group.children.size(), 1u);
    EXPECT_EQ(group.children[0].name, "OK");

    // The searches visit each element once, however deep they are allowed to go.
    for (const char* id : {"ok", "w", "missing"}) {
        Selector sel;
        sel.id = id;
        sel.max_depth = 1000;
        const auto found = ax::find_all_under(*s, s->application(7), sel);
        EXPECT_EQ(found.size(), std::string(id) == "missing" ? 0u : 1u) << id;
    }
}

// Elements shared between parents: 24 levels of two panels, each panel listing both
// panels of the next level (the first holds them, the second names them with "same_as").
// 48 elements, but 2^24 paths through them: a walk that reads each element once per path
// would never end.
std::string shared_desktop(int levels) {
    std::string level;  // the two panels of the deepest level, and upwards
    for (int i = levels - 1; i >= 0; --i) {
        const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
        const std::string next_a = "a" + std::to_string(i + 1), next_b = "b" + std::to_string(i + 1);
        const bool last = i == levels - 1;
        std::string a_kids = last ? "" : level;
        std::string b_kids = last ? "" : R"({"same_as": ")" + next_a + R"("}, {"same_as": ")" + next_b + R"("})";
        level = R"({"AXRole": "AXGroup", "AXIdentifier": ")" + a + R"(", "children": [)" + a_kids + "]}, " +
                R"({"AXRole": "AXGroup", "AXIdentifier": ")" + b + R"(", "children": [)" + b_kids + "]}";
    }
    return R"({"frontmost": "Shared", "apps": [{"name": "Shared", "pid": 8, "root": {"children": [)" + level + "]}}]}";
}

TEST(AxDepth, SharedElementsAreReadOnceUnderTheirFirstParent) {
    constexpr int kLevels = 24;
    Desktop d{shared_desktop(kLevels)};
    auto s = d.system();
    const AccessibilityNode root = ax::element_to_node(*s, s->application(8), std::nullopt);
    EXPECT_EQ(node_count(root), 2u * kLevels + 1);
    // The first panel of a level carries the next level; the second lists nothing new.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].children.size(), 2u);
    EXPECT_TRUE(root.children[1].children.empty());
    EXPECT_EQ(depth_of(root), static_cast<std::size_t>(kLevels));

    // The searches, and the platform's tree of the application, visit each once too.
    Selector groups;
    groups.role = Role::Group;
    groups.max_depth = 1000;
    EXPECT_EQ(ax::find_all_under(*s, s->application(8), groups).size(), 2u * kLevels);
    MacOSPlatform platform(std::shared_ptr<sys::System>(std::move(s)));
    auto tree = platform.tree(std::string("Shared"), std::nullopt);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(node_count(*tree), 2u * kLevels + 1);
}

TEST(AxDepth, DepthLimitStillApplies) {
    Desktop d{"{}"};
    { std::ofstream(d.file()) << deep_desktop(50); }
    auto s = d.system();
    for (std::uint32_t limit : {0u, 1u, 7u, 50u}) {
        const AccessibilityNode root = ax::element_to_node(*s, s->application(9), limit);
        EXPECT_EQ(depth_of(root), limit) << limit;
    }
}

}  // namespace
}  // namespace ovrin
