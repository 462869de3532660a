#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/text.h"

namespace ovrin {

TEST(ToLower, UsesTheFullDefaultMapping) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"BUTTON", "button"},
        {"", ""},
        {"Straße", "straße"},        // lower-casing, not case folding: ß stays
        {"İ", "i\u0307"},            // dotted capital I becomes i + combining dot
        {"ΟΔΟΣ", "οδος"},            // final sigma at the end of a word
        {"ΣΑ", "σα"},                // medial sigma
        {"ÀÉÎ", "àéî"},
        {"Ab\xff", "ab\uFFFD"},      // invalid UTF-8 becomes the replacement character
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(IsWhiteSpace, FollowsTheUnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\0', U'\u200B', U'=', U'"'})
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(Trim, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"  Safari \n", "Safari"},
        {"\xC2\xA0Mail\xE3\x80\x80", "Mail"},  // no-break and ideographic spaces
        {"a b", "a b"},                          // inner blanks stay
        {" \t\r\n", ""},
        {"", ""},
        {"\xFF x", "\xFF x"},                    // invalid bytes are not white space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // zero-width space has no White_Space
    };
    for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(FormatNumber, ShortestPlainDecimal) {
    struct Case { double in; const char* out; };
    const Case cases[] = {
        {512, "512"},
        {384.5, "384.5"},
        {0.1, "0.1"},
        {0.25, "0.25"},
        {5, "5"},
        {0, "0"},
        {-3.5, "-3.5"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {1.2345678901234568e20, "123456789012345680000"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.in), c.out) << c.out;
    // The extremes still fit and read back exactly.
    for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()})
        EXPECT_EQ(std::strtod(format_number(v).c_str(), nullptr), v);
}

TEST(Quote, EscapesQuotesBackslashesAndControls) {
    struct Case { std::string in; const char* out; };
    const Case cases[] = {
        {"Save", R"("Save")"},
        {"", R"("")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"\u0085", R"("\u{85}")"},
        {"it's café 日本", "\"it's café 日本\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

TEST(EscapeText, NoApplicationTextReachesTheTerminalAsAControl) {
    struct Case { std::string in; const char* one_line; const char* kept; };
    const Case cases[] = {
        {"Save", "Save", "Save"},
        // Quotes stay as they are; backslashes are doubled so every escape reads back.
        {R"(say "hi")", R"(say "hi")", R"(say "hi")"},
        {R"(C:\dir \n)", R"(C:\\dir \\n)", R"(C:\\dir \\n)"},
        {"a\nb\tc", R"(a\nb\tc)", "a\nb\tc"},
        {"a\r\nb", R"(a\r\nb)", "a\\r\nb"},
        {std::string("a\0b", 3), R"(a\0b)", R"(a\0b)"},
        {"\x1b[2J\x07\x7f\b", R"(\u{1b}[2J\u{7}\u{7f}\u{8})", R"(\u{1b}[2J\u{7}\u{7f}\u{8})"},
        {"\u0085\u009b", R"(\u{85}\u{9b})", R"(\u{85}\u{9b})"},
        // A byte that is not UTF-8 (a lone 0x9B is CSI to some terminals).
        {"a\x9b" "b", "a\uFFFDb", "a\uFFFDb"},
        {"caf\u00e9 \u65e5\u672c \uFFFD", "caf\u00e9 \u65e5\u672c \uFFFD", "caf\u00e9 \u65e5\u672c \uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_text(c.in), c.one_line) << c.one_line;
        EXPECT_EQ(escape_text(c.in, LineBreaks::kept), c.kept) << c.kept;
    }
}

// What escape_text and quote() write, read_escape reads back to the same text.
TEST(ReadEscape, ReadsBackWhatTheEscapesWrite) {
    auto unescape = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            const char c = s[i++];
            if (c != '\\') out += c;
            else if (!read_escape(s, i, out)) out += "<end>";
        }
        return out;
    };
    const std::string texts[] = {
        "plain", R"(C:\dir\n)", "a\nb\r\tc", std::string("nul\0after\0", 11), "\x1b]0;title\x07",
        "\u0085\u009f\u00a0", R"(\u{1b} literally)", "emoji \U0001F600",
    };
    for (const std::string& t : texts) {
        EXPECT_EQ(unescape(escape_text(t)), t) << escape_text(t);
        const std::string q = quote(t);
        EXPECT_EQ(unescape(std::string_view(q).substr(1, q.size() - 2)), t) << q;
    }

    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {R"(\u{41}\u{10FFFF})", "A\U0010FFFF"},
        // Not an escape of ours: the character after the backslash is taken literally.
        {R"(\q\"\u\u{}\u{zz}\u{1234567}\u{d800}\u{110000})", R"(q"uu{}u{zz}u{1234567}u{d800}u{110000})"},
        {"\\", "<end>"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}
}  // namespace ovrin

namespace ovrin {

}  // namespace ovrin
