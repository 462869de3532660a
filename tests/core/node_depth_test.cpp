// Trees far deeper than the stack allows for recursion, and the JSON printer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/node.h"
#include "core/selector.h"

namespace ovrin {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kDeep = 100'000;

// A chain of groups `depth` levels deep, each named by its level, ending in a button.
AccessibilityNode chain(std::size_t depth) {
    AccessibilityNode root;
    root.role = Role::Group;
    root.name = "0";
    AccessibilityNode* at = &root;
    for (std::size_t i = 1; i < depth; ++i) {
        AccessibilityNode next;
        next.role = i + 1 == depth ? Role(Role::Button) : Role(Role::Group);
        next.name = std::to_string(i);
        at->children.push_back(std::move(next));
        at = &at->children.back();
    }
    return root;
}

TEST(DeepTree, EveryOperationWorksAtAnyDepth) {
    AccessibilityNode root = chain(kDeep);
    EXPECT_EQ(node_count(root), kDeep);

    Selector buttons;
    buttons.role = Role::Button;
    auto found = find_all(root, buttons);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->name, std::to_string(kDeep - 1));
    Selector groups;
    groups.role = Role::Group;
    auto all = find_all(root, groups);
    ASSERT_EQ(all.size(), kDeep - 1);
    EXPECT_EQ(all[1]->name, "1");  // pre-order

    AccessibilityNode copy = root;
    EXPECT_TRUE(copy == root);
    copy.children[0].children[0].name = "changed";
    EXPECT_FALSE(copy == root);
    AccessibilityNode assigned;
    assigned = root;
    EXPECT_EQ(node_count(assigned), kDeep);

    const std::string text = dump_json(to_json(root));
    EXPECT_TRUE(text.starts_with(R"({"role":"group","name":"0","children":[{"role":"group","name":"1",)"));
    EXPECT_TRUE(text.ends_with("}]}"));
    // Destroying root, copy and assigned at the end of the test must not overflow either.
}

TEST(DeepTree, CopiesAndComparisonsKeepShapeAndOrder) {
    AccessibilityNode a;
    a.role = Role::Window;
    AccessibilityNode group, button, text;
    group.role = Role::Group;
    button.role = Role::Button;
    button.name = "b";
    text.role = Role::StaticText;
    text.value = "v";
    a.children = {group, button};
    a.children[0].children.push_back(text);
    const AccessibilityNode b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(to_json(a), to_json(b));
    std::vector<AccessibilityNode> plain = a.children;  // a copy as a plain vector
    EXPECT_EQ(plain[0].children[0].value, "v");

    const std::vector<std::pair<const char*, void (*)(AccessibilityNode&)>> changes = {
        {"leaf value", [](AccessibilityNode& n) { n.children[0].children[0].value = "w"; }},
        {"extra child", [](AccessibilityNode& n) { n.children[1].children.push_back({}); }},
        {"missing child", [](AccessibilityNode& n) { n.children[0].children.clear(); }},
        {"own member", [](AccessibilityNode& n) { n.enabled = false; }},
    };
    for (const auto& [what, change] : changes) {
        AccessibilityNode c = a;
        change(c);
        EXPECT_NE(c, a) << what;
    }
}

TEST(DumpJson, SameTextAsDumpForEveryKindAndLayout) {
    const ordered_json value = ordered_json::parse(R"({
        "a": [1, -2, 3.5, true, false, null, "x\"\n\u00e9\u0001", [], {}, [[]], {"k": {}}],
        "b": {"nested": {"deeper": [0.1, 1e21, 1e-5, 123456789012345.0, -0.0, 0.0]}},
        "": "empty key", "u": 18446744073709551615
    })");
    for (int indent : {-1, 0, 2, 4}) EXPECT_EQ(dump_json(value, indent), value.dump(indent)) << indent;
    for (const char* scalar : {"null", "3", "\"s\"", "[]", "{}", "2.5"}) {
        const ordered_json j = ordered_json::parse(scalar);
        EXPECT_EQ(dump_json(j, 2), j.dump(2)) << scalar;
    }
}

TEST(DumpJson, NumbersTakeTheShortestDigitsThatReadBack) {
    // nlohmann's own dump writes one digit more for these.
    const std::vector<std::pair<double, std::string>> cases = {
        {8958.74106405568, "8958.74106405568"},
        {3809.811985018727, "3809.811985018727"},
        {2.317417490382675e-178, "2.317417490382675e-178"},
        {-5.950215050061723e-99, "-5.950215050061723e-99"},
        {0.1, "0.1"},
        {200.0, "200.0"},
        {1e21, "1e+21"},
        {1e-5, "1e-05"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(dump_json(ordered_json(v)), text);
        if (std::isfinite(v)) {
            EXPECT_EQ(ordered_json::parse(text).get<double>(), v) << text;
        }
    }
}

TEST(DumpJson, InvalidUtf8FailsAsDumpDoesUnlessReplaced) {
    const ordered_json j = {{"k", std::string("a\xff")}};
    EXPECT_THROW((void)dump_json(j), ordered_json::type_error);
    EXPECT_EQ(dump_json(j, -1, true), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

TEST(DumpJson, DeepNestingPrints) {
    ordered_json root = ordered_json::array();
    ordered_json* at = &root;
    for (std::size_t i = 0; i < kDeep; ++i) {
        at->push_back(ordered_json::array());
        at = &(*at)[0];
    }
    const std::string text = dump_json(root);
    EXPECT_EQ(text.size(), 2 * (kDeep + 1));
    EXPECT_EQ(text.substr(0, 3), "[[[");
}

}  // namespace
}  // namespace ovrin
