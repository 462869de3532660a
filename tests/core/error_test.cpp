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

namespace ovrin {

TEST(Error, CodesTextsAndExitStatuses) {
    struct Case { Error e; const char* code; const char* message; int status; };
    const Case cases[] = {
        {Error::element_not_found("x"), "element_not_found", "element not found: x", 1},
        {Error::ambiguous(3), "ambiguous_selector", "ambiguous selector: found 3 elements matching the query", 1},
        {Error::action_not_supported("x"), "action_not_supported", "action not supported: x", 1},
        {Error::permission_denied("x"), "permission_denied", "accessibility permission denied: x", 1},
        {Error::app_not_found("Mail"), "application_not_found", "application not found: Mail", 1},
        {Error::platform("x"), "platform_error", "platform error: x", 1},
        {Error::unsupported("x"), "unsupported_platform", "unsupported platform: x", 1},
        {Error::timeout(5, "waiting"), "timeout", "timeout after 5s: waiting", 2},
        {Error::timeout(0.25, "waiting"), "timeout", "timeout after 0.25s: waiting", 2},
        {Error::serialization("bad json"), "serialization", "serialization error: bad json", 1},
        {Error::io("No such file"), "io", "io error: No such file", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.code(), c.code);
        EXPECT_EQ(c.e.message(), c.message);
        EXPECT_EQ(c.e.exit_status(), c.status);
    }
}

}  // namespace ovrin
