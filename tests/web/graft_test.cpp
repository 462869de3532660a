// Where the page lands in an application's native tree.
#include "web/electron_aware_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin::web {
namespace {

AccessibilityNode node(Role role, std::string name, std::vector<AccessibilityNode> children = {}) {
    AccessibilityNode n;
    n.role = role;
    n.name = std::move(name);
    n.children = std::move(children);
    return n;
}

AccessibilityNode page() {
    return node(Role::WebArea, "Web Content", {node(Role::Button, "Go"), node(Role::Link, "More")});
}

std::vector<std::string> names(const AccessibilityNode& n) {
    std::vector<std::string> out;
    for (const auto& c : n.children) out.push_back(c.name.value_or(""));
    return out;
}

TEST(Graft, PageFillsEveryOutermostWebAreaAndKeepsItsFields) {
    AccessibilityNode area = node(Role::WebArea, "tab one", {node(Role::StaticText, "native leftover")});
    area.id = "area-1";
    AccessibilityNode inner = node(Role::WebArea, "frame");
    AccessibilityNode outer_with_inner = node(Role::WebArea, "tab two", {node(Role::Group, "g", {inner})});
    AccessibilityNode root = node(Role::Application, "Browser",
                                  {node(Role::MenuBar, "menu"),
                                   node(Role::Window, "w", {node(Role::Group, "split", {area, outer_with_inner})})});

    AccessibilityNode out = graft_web_content(root, page());

    const auto& split = out.children[1].children[0];
    EXPECT_EQ(split.children[0].name, "tab one");
    EXPECT_EQ(split.children[0].id, "area-1");
    EXPECT_EQ(names(split.children[0]), (std::vector<std::string>{"Go", "More"}));
    // Nothing inside a web area that received the page is looked at again.
    EXPECT_EQ(names(split.children[1]), (std::vector<std::string>{"Go", "More"}));
    EXPECT_EQ(out.children[0], root.children[0]);
    EXPECT_EQ(out.children.size(), 2u);
}

TEST(Graft, WithoutWebAreaThePageGoesUnderTheFirstWindowElseTheRoot) {
    AccessibilityNode root = node(Role::Application, "App",
                                  {node(Role::MenuBar, "menu"), node(Role::Window, "first", {node(Role::Button, "x")}),
                                   node(Role::Window, "second")});
    AccessibilityNode out = graft_web_content(root, page());
    EXPECT_EQ(names(out.children[1]), (std::vector<std::string>{"x", "Web Content"}));
    EXPECT_EQ(out.children[1].children[1], page());
    EXPECT_TRUE(out.children[2].children.empty());

    AccessibilityNode windowless = node(Role::Application, "App", {node(Role::MenuBar, "menu")});
    out = graft_web_content(windowless, page());
    EXPECT_EQ(names(out), (std::vector<std::string>{"menu", "Web Content"}));
}

TEST(Graft, RootThatIsAWebAreaTakesThePage) {
    AccessibilityNode root = node(Role::WebArea, "document", {node(Role::StaticText, "native")});
    AccessibilityNode out = graft_web_content(root, page());
    EXPECT_EQ(out.name, "document");
    EXPECT_EQ(names(out), (std::vector<std::string>{"Go", "More"}));
}

TEST(ReplaceWebarea, NeverReplacesTheNodeItIsGiven) {
    AccessibilityNode root = node(Role::WebArea, "document", {node(Role::WebArea, "frame")});
    AccessibilityNode out = replace_webarea(root, page());
    EXPECT_EQ(out.name, "document");
    ASSERT_EQ(out.children.size(), 1u);
    EXPECT_EQ(names(out.children[0]), (std::vector<std::string>{"Go", "More"}));
}

}  // namespace
}  // namespace ovrin::web
