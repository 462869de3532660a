#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"

namespace ovrin {

TEST(NextChar, DecodesAndReplacesMalformedBytes) {
    struct Case { std::string in; std::vector<char32_t> chars; };
    const Case cases[] = {
        {"a\u00A0\u3000\U0001F600", {U'a', U'\u00A0', U'\u3000', U'\U0001F600'}},
        {"\xff" "a", {U'\uFFFD', U'a'}},
        {"\xc0\xa0", {U'\uFFFD', U'\uFFFD'}},          // overlong space is not a space
        {"\xed\xa0\x80", {U'\uFFFD', U'\uFFFD', U'\uFFFD'}},  // surrogate
        {"\xe3\x80", {U'\uFFFD', U'\uFFFD'}},          // cut off
    };
    for (const auto& c : cases) {
        std::vector<char32_t> got;
        for (std::size_t pos = 0; pos < c.in.size();) got.push_back(next_char(c.in, pos));
        EXPECT_EQ(got, c.chars);
    }
}

// One rule for every reader: what decodes as a replacement is invalid, an overlong form
// included (a reader that accepted one would let "\xc0\xa0" pass for a space).
TEST(ValidUtf8, RejectsEveryMalformedFormAndAcceptsARealReplacement) {
    struct Case { std::string in; bool valid; };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"caf\u00e9 \u3000 \U0001F600", true},
        {"\uFFFD", true},                 // written by the user, not a decoding failure
        {"\xc0\xa0", false},             // overlong space
        {"\xe0\x80\xaf", false},         // overlong slash
        {"\xf0\x80\x80\xaf", false},     // four-byte overlong
        {"\xed\xa0\x80", false},         // surrogate
        {"\xf4\x90\x80\x80", false},     // past U+10FFFF
        {"\xe3\x80", false},             // cut off
        {"\x80", false},                 // lone continuation
        {"a\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
}

TEST(Utf8Text, CountsCutsAndPopsOnCharacterBoundaries) {
    struct Case { std::string in; std::size_t count; std::size_t prefix_max; std::string prefix; std::string popped; };
    const Case cases[] = {
        {"", 0, 3, "", ""},
        {"abc", 3, 2, "ab", "ab"},
        {"a\u00e9", 2, 2, "a", "a"},                   // never half of the two-byte e-acute
        {"\U0001F600x", 2, 4, "\U0001F600", "\U0001F600"},
        {"ab\xff", 3, 3, "ab\xff", "ab"},               // a malformed byte is one character
        {"\xc0\xa0", 2, 1, "\xc0", "\xc0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_characters(c.in), c.count) << testing::PrintToString(c.in);
        EXPECT_EQ(utf8_prefix(c.in, c.prefix_max), c.prefix) << testing::PrintToString(c.in);
        std::string popped = c.in;
        pop_character(popped);
        EXPECT_EQ(popped, c.popped) << testing::PrintToString(c.in);
    }
}

TEST(Utf8Text, LossyReplacesEachMalformedByteAndRoundTripsTheRest) {
    EXPECT_EQ(utf8_lossy("a\xff" "b\xc0\xa0"), "a\uFFFDb\uFFFD\uFFFD");
    for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'})
        EXPECT_EQ(decode_utf8(encode_utf8(c)), std::u32string(1, c));
}

}  // namespace ovrin
