// Attribute values across the framework boundary and back: the same checks run against
// the model of the frameworks here and against the real ones on a Mac.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "darwin/cf.h"

namespace ovrin::sys::darwin {
namespace {

TEST(DarwinText, RoundTripsThroughCFString) {
    for (const std::string& text : std::vector<std::string>{"", "Save", "h\xC3\xA9llo w\xC3\xB6rld", "\xF0\x9F\x98\x80 grin",
                                   "\xE6\x97\xA5\xE6\x9C\xAC", std::string("nul\0inside", 10)}) {
        CfRef<CFStringRef> s = make_cf_string(text);
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(string_from_cf(s.get()), text);
    }
}

TEST(DarwinText, MalformedUtf8IsKeptWithReplacementCharacters) {
    CfRef<CFStringRef> s = make_cf_string("a\xFF" "b\xE2\x82");
    ASSERT_TRUE(s);
    EXPECT_EQ(string_from_cf(s.get()), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DarwinValues, SettableValuesRoundTrip) {
    const std::vector<Value> values = {std::string("typed \xE2\x9C\x93"), true, false, Point{12.5, -3},
                                       Size{640, 480}};
    for (const Value& v : values) {
        CfRef<CFTypeRef> cf = value_to_cf(v);
        ASSERT_TRUE(cf) << v.index();
        EXPECT_EQ(value_from_cf(cf.get()), v) << v.index();
    }
}

TEST(DarwinValues, ValuesNoAttributeTakesAreRefused) {
    for (const Value& v : {Value{OtherValue{}}, Value{2.5}, Value{std::vector<Element>{}}})
        EXPECT_FALSE(value_to_cf(v)) << v.index();
}

TEST(DarwinValues, TheFalseConstantReadsAsFalse) {
    // Only the true constant is true; anything else of boolean kind is false.
    EXPECT_EQ(value_from_cf(kCFBooleanFalse), Value{false});
    EXPECT_EQ(value_from_cf(kCFBooleanTrue), Value{true});
    EXPECT_EQ(value_from_cf(nullptr), Value{OtherValue{}});
}

}  // namespace
}  // namespace ovrin::sys::darwin
