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
}  // namespace ovrin

namespace ovrin {

}  // namespace ovrin
