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

AccessibilityNode placed(AccessibilityNode n, double x, double y, double width, double height) {
    n.position = Point{x, y};
    n.size = Size{width, height};
    return n;
}

// A browser's own tree: web areas that show nothing to the user (its helper windows'
// empty ones, hidden or off-screen windows) never take the page, so it shows once; of
// several that show, the window that names the page takes it.
TEST(Graft, PageGoesOnlyWhereTheUserSeesIt) {
    auto window = [](std::string title, AccessibilityNode area) {
        return node(Role::Window, std::move(title), {node(Role::Group, "", {std::move(area)})});
    };
    auto area = [](double width, double height) { return placed(node(Role::WebArea, ""), 10, 10, width, height); };
    struct Case {
        const char* what;
        std::vector<AccessibilityNode> windows;
        std::vector<bool> gets_page;  // by window
    };
    const Case cases[] = {
        {"helper windows' empty web areas",
         {window("Page - Browser", area(0, 0)), window("Page - Browser", area(0, 0))},
         {true, false}},
        {"one real web area beside empty ones",
         {window("Page - Browser", area(0, 0)), window("Page - Browser", area(800, 600))},
         {false, true}},
        {"an off-screen window",
         {placed(window("Page - Browser", area(800, 600)), -2000, 0, 900, 700),
          window("Page - Browser", area(800, 600))},
         {false, true}},
        {"the window that names the page",
         {window("Other - Browser", area(800, 600)), window("Page - Browser", area(800, 600))},
         {false, true}},
        {"no window names it: every one that shows",
         {window("A - Browser", area(800, 600)), window("B - Browser", area(800, 600))},
         {true, true}},
    };
    for (const Case& c : cases) {
        AccessibilityNode root = node(Role::Application, "Browser", c.windows);
        AccessibilityNode out = graft_web_content(root, page(), std::string("Page"));
        for (std::size_t w = 0; w < c.gets_page.size(); ++w) {
            const AccessibilityNode& win = out.children[w];
            bool has_page = false;
            for (const AccessibilityNode* n : {&win, &win.children[0], &win.children[0].children[0]})
                has_page = has_page || names(*n) == std::vector<std::string>{"Go", "More"} ||
                           (!n->children.empty() && n->children.back().name == "Web Content");
            EXPECT_EQ(has_page, c.gets_page[w]) << c.what << ", window " << w;
        }
    }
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
