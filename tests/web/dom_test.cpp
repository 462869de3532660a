// The page-independent half of dom: converting element records to nodes, page ids made
// from the browser's node numbers and read back, writing inputs into scripts, and naming
// keys for the page.
#include "web/dom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin::web {
namespace {

using ::testing::ElementsAre;

json record(const char* text) { return json::parse(text); }

TEST(JsonToNode, RejectsRecordsWithoutStringRole) {
    for (const char* text : {R"({})", R"({"role": 3})", R"({"role": null})", R"([])", R"("button")", "null"}) {
        EXPECT_FALSE(json_to_node(record(text), {0, 0})) << text;
    }
}

// The tag of a record only says which listed element it is; the id is the browser's
// number for that element. Page ids the page wrote itself never survive.
TEST(JsonToNode, PageIdsComeFromTheBrowsersNumbersOnly) {
    const std::vector<std::optional<ElementNumber>> elements = {41, std::nullopt, 43, 44};
    struct Case {
        const char* record;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"role": "button", "acId": "3", "id": "login"})", "__cdp:44:login"},
        {R"({"role": "button", "acId": "2", "id": null})", "__cdp:43"},
        {R"({"role": "button", "acId": "0"})", "__cdp:41"},
        {R"({"role": "button", "acId": "0", "id": "__cdp:7"})", "__cdp:41:__cdp:7"},
        {R"({"role": "button", "acId": null, "id": "login"})", "login"},
        {R"({"role": "button", "acId": 3, "id": "login"})", "login"},     // a tag must be text
        {R"({"role": "button", "acId": "1", "id": "login"})", "login"},   // the browser did not say
        {R"({"role": "button", "acId": "4", "id": "login"})", "login"},   // not listed
        {R"({"role": "button", "acId": "03x", "id": "login"})", "login"},
        {R"({"role": "button", "acId": "99999999999999999999"})", std::nullopt},
        // The page's own id attributes that look like ours are dropped.
        {R"({"role": "button", "id": "__cdp:7"})", std::nullopt},
        {R"({"role": "button", "acId": "9", "id": "__cdp:0:x"})", std::nullopt},
        {R"({"role": "button", "id": "__cdp:"})", std::nullopt},
        {R"({"role": "button", "id": "x__cdp:7"})", "x__cdp:7"},
        {R"({"role": "group"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto node = json_to_node(record(c.record), {0, 0}, elements);
        ASSERT_TRUE(node) << c.record;
        EXPECT_EQ(node->id, c.id) << c.record;
    }
    // Without the browser's numbers a tag gives nothing.
    EXPECT_EQ(json_to_node(record(R"({"role": "button", "acId": "0"})"), {0, 0})->id, std::nullopt);
}

TEST(JsonToNode, GeometryIsMovedByTheOffsetAndNeedsAnArea) {
    struct Case {
        const char* record;
        std::optional<Point> position;
        std::optional<Size> size;
    };
    const Case cases[] = {
        {R"({"role": "a", "x": 10, "y": 20, "w": 30, "h": 40})", Point{110, 98}, Size{30, 40}},
        {R"({"role": "a", "x": 10.5, "y": 0.25, "w": 1.5, "h": 2})", Point{110.5, 78.25}, Size{1.5, 2}},
        {R"({"role": "a", "w": 5, "h": 5})", Point{100, 78}, Size{5, 5}},  // missing x, y read as 0
        {R"({"role": "a", "x": "10", "y": 20, "w": 5, "h": 5})", Point{100, 98}, Size{5, 5}},
        {R"({"role": "a", "x": 10, "y": 20, "w": 0, "h": 40})", std::nullopt, std::nullopt},
        {R"({"role": "a", "x": 10, "y": 20, "w": 30, "h": 0})", std::nullopt, std::nullopt},
        {R"({"role": "a", "x": 10, "y": 20, "w": -3, "h": 4})", std::nullopt, std::nullopt},
        {R"({"role": "a", "x": 10, "y": 20})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto node = json_to_node(record(c.record), {100, 78});
        ASSERT_TRUE(node) << c.record;
        EXPECT_EQ(node->position, c.position) << c.record;
        EXPECT_EQ(node->size, c.size) << c.record;
    }
}

TEST(JsonToNode, FieldsOfTheWrongTypeAreAbsentAndBadChildrenDropped) {
    auto node = json_to_node(record(R"({
        "role": "textfield", "name": 5, "value": "hi", "focused": "yes", "enabled": false,
        "x": 1, "y": 2, "w": 3, "h": 4,
        "children": [
            {"role": "button", "name": "ok", "x": 0, "y": 0, "w": 10, "h": 10,
             "children": [{"role": "link", "acId": "1"}]},
            {"name": "no role"},
            7,
            {"role": "statictext", "children": "not a list"}
        ]})"),
                             {5, 5}, std::vector<std::optional<ElementNumber>>{std::nullopt, 21});
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role, Role::parse("textfield"));
    EXPECT_EQ(node->name, std::nullopt);
    EXPECT_EQ(node->value, "hi");
    EXPECT_EQ(node->focused, std::nullopt);
    EXPECT_EQ(node->enabled, false);
    EXPECT_EQ(node->description, std::nullopt);
    EXPECT_EQ(node->pid, std::nullopt);
    ASSERT_EQ(node->children.size(), 2u);
    EXPECT_EQ(node->children[0].name, "ok");
    EXPECT_EQ(node->children[0].position, (Point{5, 5}));  // children share the offset
    ASSERT_EQ(node->children[0].children.size(), 1u);
    EXPECT_EQ(node->children[0].children[0].id, "__cdp:21");
    EXPECT_EQ(node->children[1].role, Role::parse("statictext"));
    EXPECT_TRUE(node->children[1].children.empty());
}

TEST(JsonToNode, AnyNestingDepthConvertsInOrder) {
    // Built as text and parsed, as the bridge receives it; far deeper than a stack
    // frame per level would survive under the sanitizers.
    constexpr int kDepth = 200'000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += R"({"role":"group","name":")" + std::to_string(i) + R"(","children":[7,)";
    text += R"({"role":"button"})";
    for (int i = 0; i < kDepth; ++i) text += "]}";
    auto node = json_to_node(json::parse(text), {0, 0});
    ASSERT_TRUE(node);
    const AccessibilityNode* at = &*node;
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(at->name, std::to_string(i));
        ASSERT_EQ(at->children.size(), 1u);
        at = &at->children[0];
    }
    EXPECT_EQ(at->role, Role::parse("button"));
}

TEST(PageElementOf, ReadsTheBrowsersNumberUpToTheFirstColon) {
    struct Case {
        const char* id;
        std::optional<ElementNumber> element;
    };
    const Case cases[] = {
        {"__cdp:7:login", 7},
        {"__cdp:12", 12},
        {"__cdp:7:a:b", 7},
        {"__cdp:9007199254740993", 9007199254740993},
        {"__cdp:", std::nullopt},
        {"__cdp::login", std::nullopt},
        {"__cdp:0", std::nullopt},
        {"__cdp:-3", std::nullopt},
        {"__cdp:+3", std::nullopt},
        {"__cdp:3x", std::nullopt},
        {"__cdp: 3", std::nullopt},
        {"__cdp:99999999999999999999", std::nullopt},
        {"__cdp", std::nullopt},
        {"", std::nullopt},
        {"x__cdp:7", std::nullopt},
        {"__CDP:7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_element_of(c.id), c.element) << c.id;
    EXPECT_EQ(page_node_id(7, "login"), "__cdp:7:login");
    EXPECT_EQ(page_node_id(12, std::nullopt), "__cdp:12");
    EXPECT_EQ(page_element_of(page_node_id(5, ":x:")), 5);
}

TEST(DropPageIds, RemovesEveryIdOfThePageFormFromATree) {
    AccessibilityNode root;
    root.id = "__cdp:1";
    root.children.resize(2);
    root.children[0].id = "native-id";
    root.children[1].id = "__cdp:7:x";
    root.children[1].children.resize(1);
    root.children[1].children[0].id = "__cdp:";
    drop_page_ids(root);
    EXPECT_EQ(root.id, std::nullopt);
    EXPECT_EQ(root.children[0].id, "native-id");
    EXPECT_EQ(root.children[1].id, std::nullopt);
    EXPECT_EQ(root.children[1].children[0].id, std::nullopt);
}

TEST(ScriptLiteral, WritesEveryInputAsAnInertLiteral) {
    struct Case {
        json value;
        std::string literal;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"it's", R"("it's")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed\rreturn\ttab", R"("line\nfeed\rreturn\ttab")"},
        {"\xE2\x80\xA8 and \xE2\x80\xA9", R"("\u2028 and \u2029")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},  // other text stays as is
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},                     // invalid UTF-8 replaced
        {"'); alert(1); ('", R"("'); alert(1); ('")"},
        {"</script>", R"("</script>")"},
        {-360, "-360"},
        {120, "120"},
    };
    for (const auto& c : cases) EXPECT_EQ(script_literal(c.value), c.literal) << c.literal;
}

TEST(Scripts, InputsAreArgumentsOfTheScriptFunction) {
    const std::string script = click_by_css_script("it's \"x\"\n");
    EXPECT_TRUE(script.starts_with("("));
    EXPECT_TRUE(script.ends_with("\n)(\"it's \\\"x\\\"\\n\")")) << script;
    EXPECT_TRUE(scroll_in_element_script("#a", 0, -360).ends_with("\n)(\"#a\", 0, -360)"));
    EXPECT_TRUE(scroll_page_script(120, 0).ends_with("\n)(120, 0)"));
    EXPECT_TRUE(tree_script().ends_with("\n)()"));
}

TEST(KeyEventFor, NamesKeysAsThePageKnowsThem) {
    struct Case {
        const char* expression;
        KeyEvent event;
    };
    const Case cases[] = {
        {"cmd+shift+p", {"p", "KeyP", 80, kModMeta | kModShift}},
        {"Control+ENTER", {"Enter", "Enter", 13, kModCtrl, "\r"}},
        {"ctrl+Return", {"Enter", "Enter", 13, kModCtrl, "\r"}},
        {"space", {" ", "Space", 32, 0}},
        {"f6", {"f6", "", 0, 0}},
        {"F5", {"F5", "F5", 116, 0}},
        {"Option+Up", {"ArrowUp", "ArrowUp", 38, kModAlt}},
        {"alt+command+meta+arrowleft", {"ArrowLeft", "ArrowLeft", 37, kModAlt | kModMeta}},
        {" cmd + a ", {"a", "KeyA", 65, kModMeta}},
        {"A", {"a", "KeyA", 65, 0}},
        {"1", {"1", "Key1", 49, 0}},
        {";", {";", "Key;", 59, 0}},
        {"super+opt+a", {"a", "KeyA", 65, kModMeta | kModAlt}},  // the native words mean the same
        {"F12", {"f12", "", 0, 0}},  // only F1-F5 have codes for the page; the rest pass through
        {"ctrl+forwarddelete", {"forwarddelete", "", 0, kModCtrl}},
        {"esc", {"Escape", "Escape", 27, 0}},
        {"tab", {"Tab", "Tab", 9, 0}},
        {"pagedown", {"PageDown", "PageDown", 34, 0}},
        {"\xC3\x89", {"\xC3\xA9", "", 0, 0}},  // one character, but not one byte
    };
    for (const auto& c : cases) {
        const auto event = key_event_for(c.expression);
        ASSERT_TRUE(event.has_value()) << c.expression << ": " << event.error().message();
        EXPECT_EQ(*event, c.event) << c.expression;
    }
}

TEST(KeyEventFor, MalformedExpressionsSendNothing) {
    // The same errors as the native backend's: a misspelt modifier must not press the
    // bare key, and an expression without a key names none.
    const std::pair<const char*, const char*> cases[] = {
        {"hyper+delete", "unknown modifier: 'hyper'"},
        {"cmd + + a", "unknown modifier: ''"},
        {"shift+ ", "unknown key: ''"},
        {"", "unknown key: ''"},
    };
    for (const auto& [expression, text] : cases) {
        const auto event = key_event_for(expression);
        ASSERT_FALSE(event.has_value()) << expression;
        EXPECT_EQ(event.error().text, text) << expression;
    }
}

}  // namespace
}  // namespace ovrin::web
