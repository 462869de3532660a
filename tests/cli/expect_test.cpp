// output_or_expect: plain results, met and unmet expectations, and their reports.
#include "cli/expect.h"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/targeting_fixture.h"

namespace ovrin::cli {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::ManualClock;
using test::node;

struct Harness {
    FakePlatform platform;
    std::ostringstream out, err;
    Output output{false, true, out, err};
    ManualClock clock;

    RunOutcome run(const std::optional<std::string>& expect, Seconds timeout = 1s) {
        Context ctx{platform, output, timeout};
        return output_or_expect(ActionResult{"pressed \"OK\"", std::nullopt, std::nullopt, true}, expect, ctx, clock);
    }
};

TEST(OutputOrExpect, WithoutExpectationPrintsTheActionResult) {
    Harness h;
    EXPECT_TRUE(h.run(std::nullopt).has_value());
    EXPECT_EQ(h.out.str(), "{\"success\":true,\"message\":\"pressed \\\"OK\\\"\"}\n");
    EXPECT_EQ(h.platform.reads, 0);
}

TEST(OutputOrExpect, MetExpectationPrintsTheElement) {
    Harness h;
    h.platform.apps["App"] = node(Role::Application, "App", {node(Role::StaticText, "Done")});
    ASSERT_TRUE(h.run("name=\"Done\"").has_value());
    EXPECT_EQ(h.out.str(),
              "{\"success\":true,\"message\":\"pressed \\\"OK\\\"\",\"expect\":{\"met\":true,\"element\":"
              "{\"role\":\"staticText\",\"name\":\"Done\"}}}\n");
}

TEST(OutputOrExpect, UnmetExpectationIsItsOwnOutcome) {
    Harness h;
    h.platform.apps["App"] = node(Role::Application, "App");
    auto r = h.run("name=\"Done\"", 1s);
    ASSERT_FALSE(r.has_value());
    const auto* failed = std::get_if<ExpectationFailed>(&r.error());
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->result.success);
    EXPECT_EQ(failed->result.message, "pressed \"OK\"");
    EXPECT_FALSE(failed->result.expect.met);
    EXPECT_TRUE(failed->result.expect.message->starts_with("expect timed out after 1s: element not found matching "
                                                           "SelectorChain"));
    EXPECT_FALSE(failed->result.expect.element.has_value());
    EXPECT_EQ(h.clock.sleeps, std::vector<long>(5, 200));
    EXPECT_TRUE(h.out.str().empty());  // the entry point prints the report
    EXPECT_EQ(finish(r, h.output), 3);
}

TEST(OutputOrExpect, ReportsTheTimeoutAsGiven) {
    // 1.001 s truncated to whole nanoseconds would read back as 1.000999999.
    for (auto [seconds, shown] : {std::pair{0.0, "0"}, {1.001, "1.001"}, {2.5, "2.5"}, {7.0, "7"}}) {
        Harness h;
        auto r = h.run("name=\"Done\"", Seconds(seconds));
        ASSERT_FALSE(r.has_value());
        const auto& failed = std::get<ExpectationFailed>(r.error());
        EXPECT_TRUE(failed.result.expect.message->starts_with(fmt::format("expect timed out after {}s: ", shown)))
            << *failed.result.expect.message;
    }
}

TEST(OutputOrExpect, ExpectationErrorsAreOrdinaryErrors) {
    Harness h;
    auto bad = h.run("role=button name=\"open");
    ASSERT_FALSE(bad.has_value());
    const auto* e = std::get_if<Error>(&bad.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code(), "platform_error");
    EXPECT_TRUE(h.out.str().empty());
}

}  // namespace
}  // namespace ovrin::cli
