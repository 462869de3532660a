// The key-expression grammar both sides share: which words are modifiers, how pieces
// are split, lower-cased and (for the page) trimmed, and which malformed expressions
// fail with which text. What a key name means is each side's own table (tests/native,
// tests/web).
#include <gtest/gtest.h>

#include <string>

#include "core/keys.h"

namespace ovrin {
namespace {

constexpr std::uint8_t kCmd = kModifierCommand, kOpt = kModifierOption, kCtrl = kModifierControl,
                       kShift = kModifierShift;

TEST(KeyExpressionGrammar, AcceptedFormsOnBothSides) {
    struct Case {
        const char* text;
        KeyExpression exact;    // as the native backend reads it
        KeyExpression trimmed;  // as the page bridge reads it
    };
    const Case cases[] = {
        {"p", {0, "p"}, {0, "p"}},
        {"Return", {0, "return"}, {0, "return"}},
        {"cmd+shift+p", {kCmd | kShift, "p"}, {kCmd | kShift, "p"}},
        {"Command+Option+Control+Shift+A", {kCmd | kOpt | kCtrl | kShift, "a"}, {kCmd | kOpt | kCtrl | kShift, "a"}},
        // Every word for a modifier on either side means the same key everywhere.
        {"super+meta+cmd+x", {kCmd, "x"}, {kCmd, "x"}},
        {"alt+opt+option+up", {kOpt, "up"}, {kOpt, "up"}},
        {"ctrl+control+F6", {kCtrl, "f6"}, {kCtrl, "f6"}},
        {"SHIFT+`", {kShift, "`"}, {kShift, "`"}},
        // Names are only split and lower-cased here: knowing them is each side's table.
        {"hyperkey", {0, "hyperkey"}, {0, "hyperkey"}},
        {"ctrl+\xC3\x89", {kCtrl, "\xC3\xA9"}, {kCtrl, "\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto exact = parse_key_expression(c.text, KeySpacing::exact);
        ASSERT_TRUE(exact.has_value()) << exact.error().message();
        EXPECT_EQ(*exact, c.exact);
        const auto trimmed = parse_key_expression(c.text, KeySpacing::trimmed);
        ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();
        EXPECT_EQ(*trimmed, c.trimmed);
    }
}

TEST(KeyExpressionGrammar, BlanksAroundPiecesCountOnlyWhenExact) {
    // U+00A0 and U+3000 are white space too, not only the ASCII blank.
    for (const char* text : {" cmd + a ", "\tcmd\t+\ta\n", "\xC2\xA0" "cmd" "\xE3\x80\x80" "+a"}) {
        SCOPED_TRACE(text);
        const auto trimmed = parse_key_expression(text, KeySpacing::trimmed);
        ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();
        EXPECT_EQ(*trimmed, (KeyExpression{kCmd, "a"}));
        const auto exact = parse_key_expression(text, KeySpacing::exact);
        ASSERT_FALSE(exact.has_value());
        EXPECT_TRUE(exact.error().text.starts_with("unknown modifier: '")) << exact.error().text;
    }
    const auto spaced_key = parse_key_expression("cmd+ a", KeySpacing::exact);
    ASSERT_TRUE(spaced_key.has_value());
    EXPECT_EQ(spaced_key->key, " a");  // the native table then refuses it as unknown
}

TEST(KeyExpressionGrammar, MalformedExpressionsFailAlikeOnBothSides) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "unknown key: ''"},
        {"shift+", "unknown key: ''"},
        {"cmd+shift+", "unknown key: ''"},
        {"+", "unknown modifier: ''"},
        {"cmd++", "unknown modifier: ''"},
        {"+a", "unknown modifier: ''"},
        {"hyper+a", "unknown modifier: 'hyper'"},
        {"SHIFT+Hyper+x", "unknown modifier: 'hyper'"},  // the first unknown one, lower-cased
        {"Fn+a", "unknown modifier: 'fn'"},
        {"\xC3\x84LT+a", "unknown modifier: '\xC3\xA4lt'"},
        {"a+b", "unknown modifier: 'a'"},
    };
    for (const Case& c : cases) {
        for (const auto spacing : {KeySpacing::exact, KeySpacing::trimmed}) {
            SCOPED_TRACE(std::string(c.text) + (spacing == KeySpacing::exact ? " (exact)" : " (trimmed)"));
            const auto r = parse_key_expression(c.text, spacing);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
            EXPECT_EQ(r.error().text, c.error);
        }
    }
    // Only blanks is empty once trimmed.
    const auto blank = parse_key_expression("shift+  ", KeySpacing::trimmed);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().text, "unknown key: ''");
}

}  // namespace
}  // namespace ovrin
