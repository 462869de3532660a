#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "core/node.h"
#include "core/selector.h"

namespace ovrin {

namespace {
AccessibilityNode leaf(Role role, std::optional<std::string> name = std::nullopt) {
    AccessibilityNode n;
    n.role = std::move(role);
    n.name = std::move(name);
    return n;
}
}  // namespace

TEST(NodeJson, OnlyRole) {
    EXPECT_EQ(to_json(leaf(Role::Button)).dump(), R"({"role":"button"})");
    EXPECT_EQ(to_json(leaf(Role::other("axcustom"))).dump(), R"({"role":"axcustom"})");
}

TEST(NodeJson, EveryMemberInOrder) {
    AccessibilityNode n = leaf(Role::TextField, "Email");
    // Set in the reverse order to show the output order does not follow assignment.
    n.children.push_back(leaf(Role::StaticText));
    n.pid = 42;
    n.enabled = true;
    n.focused = false;
    n.size = Size{200, 24.5};
    n.position = Point{100, 200};
    n.id = "email";
    n.description = "address";
    n.value = "a@b.c";
    EXPECT_EQ(to_json(n).dump(),
              R"({"role":"textField","name":"Email","value":"a@b.c","description":"address","id":"email",)"
              R"("position":{"x":100.0,"y":200.0},"size":{"width":200.0,"height":24.5},"focused":false,)"
              R"("enabled":true,"pid":42,"children":[{"role":"staticText"}]})");
    // The indented form keeps the same members in the same order.
    EXPECT_EQ(nlohmann::ordered_json::parse(to_json(n).dump(2)).dump(), to_json(n).dump());
}

TEST(NodeJson, EmptyChildrenAndEmptyStringsAndNonFinite) {
    AccessibilityNode n = leaf(Role::Group, "");
    n.position = Point{std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
    n.size = Size{0.1, 1e21};
    EXPECT_EQ(to_json(n).dump(),
              R"({"role":"group","name":"","position":{"x":null,"y":null},"size":{"width":0.1,"height":1e+21}})");
}

TEST(NodeJson, AppsAndWindows) {
    AppInfo app{"Mail", 501, true, std::nullopt};
    EXPECT_EQ(to_json(app).dump(), R"({"name":"Mail","pid":501,"frontmost":true})");
    app.bundle_id = "com.apple.mail";
    EXPECT_EQ(to_json(std::vector<AppInfo>{app}).dump(),
              R"([{"name":"Mail","pid":501,"frontmost":true,"bundle_id":"com.apple.mail"}])");

    WindowInfo w{"Inbox", "Mail", 501, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(to_json(w).dump(), R"({"title":"Inbox","app":"Mail","pid":501})");
    w.frontmost = true;
    w.minimized = false;
    w.size = Size{800, 600};
    w.position = Point{0, 25};
    EXPECT_EQ(to_json(w).dump(),
              R"({"title":"Inbox","app":"Mail","pid":501,"position":{"x":0.0,"y":25.0},)"
              R"("size":{"width":800.0,"height":600.0},"minimized":false,"frontmost":true})");
    EXPECT_EQ(to_json(std::vector<WindowInfo>{}).dump(), "[]");
    EXPECT_EQ(to_json(std::vector<AccessibilityNode>{}).dump(), "[]");
}

TEST(Node, FindAllIsPreOrderAndIncludesTheRoot) {
    AccessibilityNode root = leaf(Role::Group, "a");
    AccessibilityNode mid = leaf(Role::Group, "b");
    mid.children.push_back(leaf(Role::Button, "c"));
    root.children.push_back(mid);
    root.children.push_back(leaf(Role::Group, "d"));

    Selector groups;
    groups.role = Role::Group;
    std::vector<std::string> names;
    for (const auto* n : find_all(root, groups)) names.push_back(*n->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(find_all(root, Selector{}).size(), 4u);
    EXPECT_EQ(find_all(root, Selector{}).front(), &root);
    EXPECT_EQ(node_count(root), 4u);
    EXPECT_EQ(node_count(leaf(Role::Button)), 1u);
}

}  // namespace ovrin
