#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/selector_dsl.h"
#include "app/snapshot.h"
#include "support/temp_home.h"

// Expected selectors are written with designated initializers, naming only the fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ovrin {

namespace {

using Chain = std::vector<Selector>;

struct ParseCase {
    const char* text;
    Chain expected;
};

struct ErrorCase {
    std::string text;
    const char* detail;
};

}  // namespace

TEST(ParseSelector, Accepts) {
    const ParseCase cases[] = {
        {"role=button", {{.role = Role::Button}}},
        {"button", {{.role = Role::Button}}},
        {"BUTTON", {{.role = Role::Button}}},
        {"  button\t", {{.role = Role::Button}}},
        {"\u00A0button\u3000", {{.role = Role::Button}}},  // Unicode spaces trim too
        {"text", {{.role = Role::StaticText}}},
        {"toggle", {{.role = Role::other("toggle")}}},
        {R"("Submit")", {{.name = "Submit"}}},
        {R"("")", {{.name = ""}}},
        {R"(name~="Submit")", {{.name_contains = "Submit"}}},
        {"name~=sub", {{.name_contains = "sub"}}},
        {R"(id="login-btn")", {{.id = "login-btn"}}},
        {"id~=LOGIN", {{.id_contains = "LOGIN"}}},
        {"id=a data-testid=b", {{.id = "b"}}},
        {"data-testid=x", {{.id = "x"}}},
        {"role=button name=Save role=link", {{.role = Role::Link, .name = "Save"}}},
        {R"(app=Mail css="#x .y" depth=+3 index=0)",
         {{.app = "Mail", .max_depth = 3u, .index = 0u, .css = "#x .y"}}},
        {"button\u3000name=OK", {{.role = Role::Button, .name = "OK"}}},
        // A quoted text right after a word reads as a separate token.
        {R"(button"OK")", {{.role = Role::Button, .name = "OK"}}},
        // A word followed by = with nothing after it is a pair with an empty value.
        {"name=", {{.name = ""}}},
        {"name= OK", {{.role = Role::other("ok"), .name = ""}}},
        // An unquoted value keeps quotes and equals signs inside it.
        {R"(name=a"b=c)", {{.name = R"(a"b=c)"}}},
        {R"(name="say \"hi\"")", {{.name = R"(say "hi")"}}},
        // The escapes snapshot lines print read back to the characters they stand for.
        {R"("C:\\dir\n")", {{.name = "C:\\dir\n"}}},
        {R"(name="a\r\tb\0\u{1b}[2J\u{85}")", {{.name = std::string("a\r\tb\0\x1b[2J\u0085", 11)}}},
        {R"(id="\u{zz}\q\u")", {{.id = "u{zz}qu"}}},
        {"name=\"\\é\"", {{.name = "é"}}},
        {"index=+2", {{.index = 2u}}},
        {"index=\"7\"", {{.index = 7u}}},
        {"index=18446744073709551615", {{.index = 18446744073709551615ull}}},
        {"depth=4294967295", {{.max_depth = 4294967295u}}},
        {"depth=0007", {{.max_depth = 7u}}},
        {"window >> button", {{.role = Role::Window}, {.role = Role::Button}}},
        {"app=Mail window >> \"Send\" >> index=1",
         {{.app = "Mail", .role = Role::Window}, {.name = "Send"}, {.index = 1u}}},
        {"window>>button", {{.role = Role::other("window>>button")}}},
        {"name~", {{.role = Role::other("name~")}}},
        // Only a first byte '@' is a reference; after a blank it is a free-text role.
        {" @e5", {{.role = Role::other("@e5")}}},
    };
    for (const auto& c : cases) {
        auto chain = parse_selector(c.text);
        ASSERT_TRUE(chain.has_value()) << c.text << ": " << chain.error().message();
        EXPECT_EQ(chain->selectors, c.expected) << c.text << "\n  got " << debug_string(*chain);
    }
}

TEST(ParseSelector, Rejects) {
    const ErrorCase cases[] = {
        {"", "empty selector"},
        {" \t\u3000\u00A0", "empty selector"},
        {"a >>  >> b", "empty selector segment (check >> usage)"},
        {"a >> \u2003 >> b", "empty selector segment (check >> usage)"},
        // The chain is split before quotes are read.
        {R"(name="a >> b")", "unterminated quoted string"},
        {R"("Submit)", "unterminated quoted string"},
        {R"(name=")", "unterminated quoted string"},
        {R"("abc\)", "unexpected end of string after backslash"},
        {R"(name="\)", "unexpected end of string after backslash"},
        {"=x", "unknown filter key: ''"},
        {"Role=button", "unknown filter key: 'Role'"},
        {"title=Save", "unknown filter key: 'title'"},
        // Every token is read before any is interpreted.
        {R"(foo=1 "open)", "unterminated quoted string"},
        // One bad segment fails the whole chain.
        {"window >> Role=x", "unknown filter key: 'Role'"},
        {"index=-1", "invalid index value: '-1'"},
        {"index=", "invalid index value: ''"},
        {"index=1.5", "invalid index value: '1.5'"},
        {"index=+", "invalid index value: '+'"},
        {"index=++2", "invalid index value: '++2'"},
        {"index=\" 2\"", "invalid index value: ' 2'"},
        {"index=\u0662", "invalid index value: '\u0662'"},  // only ASCII digits
        {"index=18446744073709551616", "invalid index value: '18446744073709551616'"},
        {"depth=4294967296", "invalid depth value: '4294967296'"},
        {"depth=x", "invalid depth value: 'x'"},
        // Every application name contains the empty one.
        {"app= button", "empty application name in app="},
        {"app=\"\" button", "empty application name in app="},
        {"window >> app=", "empty application name in app="},
    };
    for (const auto& c : cases) {
        auto chain = parse_selector(c.text);
        ASSERT_FALSE(chain.has_value()) << c.text;
        EXPECT_EQ(chain.error().kind, ErrorKind::PlatformError) << c.text;
        EXPECT_EQ(chain.error().text, std::string("invalid selector: ") + c.detail) << c.text;
    }
}

TEST(ConsumeUntilQuote, StopsAfterTheClosingQuote) {
    std::string_view text = R"(a\"b" rest)";
    std::size_t pos = 0;
    auto got = consume_until_quote(text, pos);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, R"(a"b)");
    EXPECT_EQ(text.substr(pos), " rest");
}

TEST(ParseSelector, ReferencesGoToTheRefsFile) {
    // A private HOME with one saved reference; restored afterwards for other tests.
    test::TempHome home;
    RefsMap refs;
    refs["e5"] = RefEntry{.role = "button", .name = "Send", .app = "Mail", .path = {0, 2}};
    ASSERT_TRUE(save_refs(refs, std::string("Mail")).has_value());
    auto chain = parse_selector("@e5");
    auto direct = resolve_ref("@e5");
    auto missing = parse_selector("@e99");

    ASSERT_TRUE(chain.has_value()) << chain.error().message();
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*chain, *direct);
    EXPECT_EQ(chain->selectors.front().name, "Send");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text.find("invalid selector"), std::string::npos);
}

TEST(ParseSelectorWithApp, FillsOnlyTheFirstSelectorWithoutApp) {
    const std::optional<std::string> safari = "Safari";
    auto one = parse_selector_with_app("button", safari);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->selectors, (Chain{{.app = "Safari", .role = Role::Button}}));

    auto own = parse_selector_with_app("app=Mail button", safari);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->selectors.front().app, "Mail");

    auto two = parse_selector_with_app("window >> button", safari);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->selectors, (Chain{{.app = "Safari", .role = Role::Window}, {.role = Role::Button}}));

    auto none = parse_selector_with_app("button", std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->selectors.front().app, std::nullopt);

    auto bad = parse_selector_with_app("", safari);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text, "invalid selector: empty selector");

    for (const char* text : {"button", "app=Mail button"}) {
        auto empty_app = parse_selector_with_app(text, std::string());
        ASSERT_FALSE(empty_app.has_value()) << text;
        EXPECT_EQ(empty_app.error().text, "invalid selector: empty application name");
    }
}

TEST(SelectorFromNode, PinsTheNode) {
    AccessibilityNode node;
    node.role = Role::other("axcell");
    node.name = "Row 1";
    node.value = "ignored";
    node.id = "cell-1";
    node.pid = 7;

    Selector first{.app = "Mail", .role = Role::Table, .name_contains = "x", .id_contains = "y",
                   .max_depth = 3u, .path = std::vector<std::size_t>{0, 4}, .index = 2u, .css = "td"};
    SelectorChain chain{{first, Selector{.app = "Other", .path = std::vector<std::size_t>{9}}}};
    EXPECT_EQ(selector_from_node(node, chain),
              (Selector{.app = "Mail", .role = Role::other("axcell"), .name = "Row 1", .id = "cell-1",
                        .path = std::vector<std::size_t>{0, 4}}));

    AccessibilityNode bare;
    bare.role = Role::Button;
    EXPECT_EQ(selector_from_node(bare, SelectorChain::single({})), (Selector{.role = Role::Button}));
}

TEST(ParseDirection, AcceptsFourWordsInAnyCase) {
    EXPECT_EQ(parse_direction("Down"), ScrollDirection::Down);
    EXPECT_EQ(parse_direction("UP"), ScrollDirection::Up);
    EXPECT_EQ(parse_direction("left"), ScrollDirection::Left);
    EXPECT_EQ(parse_direction("rIgHt"), ScrollDirection::Right);
    for (const char* bad : {"forward", "", " up", "Upward"}) {
        auto r = parse_direction(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
        EXPECT_EQ(r.error().text, std::string("invalid scroll direction: '") + bad + "' (use up/down/left/right)");
    }
}

}  // namespace ovrin
