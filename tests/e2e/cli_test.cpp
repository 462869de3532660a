// The command line end to end: parsing, help, exit statuses and output formats of the
// built binary.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

TEST(Harness, CapturesOutputErrorStatusAndInput) {
    RunOptions opts;
    opts.stdin_text = "from stdin";
    opts.env["EXTRA"] = "x";
    auto r = run_program({"sh", "-c", "cat; printf \" $EXTRA\"; echo oops >&2; exit 3"}, opts);
    EXPECT_EQ(r.out, "from stdin x");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
}

TEST(Harness, KillsAChildThatOutlivesItsTimeout) {
    RunOptions opts;
    opts.timeout = std::chrono::milliseconds(200);
    auto r = run_program({"sleep", "5"}, opts);
    EXPECT_TRUE(r.timed_out);
}

}  // namespace
}  // namespace ovrin::test
