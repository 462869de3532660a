#include <gtest/gtest.h>

#include "core/error.h"

namespace ovrin {
namespace {
Result<int> half(int v) {
    if (v % 2) return fail(Error::platform("odd"));
    return v / 2;
}
Result<int> quarter(int v) { return half(TRY(half(v))); }
}  // namespace

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().text, "odd");
}
}  // namespace ovrin
