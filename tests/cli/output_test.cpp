// What leaves the process: JSON results in both layouts, the error report, the
// expectation report and the exit status of each run outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "core/action.h"
#include "cli/output.h"

namespace ovrin::cli {
namespace {

struct Captured {
    std::ostringstream out, err;
    Output output(bool human, bool compact) { return Output(human, compact, out, err); }
};

AccessibilityNode ok_button() {
    AccessibilityNode n;
    n.role = Role::Button;
    n.name = "OK";
    return n;
}

TEST(OutputPrint, CompactIsOneLineIndentedUsesTwoSpaces) {
    Captured c;
    ASSERT_TRUE(c.output(false, true).print(to_json(ok_button())));
    EXPECT_EQ(c.out.str(), "{\"role\":\"button\",\"name\":\"OK\"}\n");

    Captured d;
    ASSERT_TRUE(d.output(false, false).print(to_json(ok_button())));
    EXPECT_EQ(d.out.str(), "{\n  \"role\": \"button\",\n  \"name\": \"OK\"\n}\n");
    EXPECT_EQ(d.err.str(), "");
}

TEST(OutputPrint, EmptyContainersAndHumanStillJson) {
    Captured c;
    nlohmann::ordered_json v;
    v["a"] = nlohmann::ordered_json::array();
    v["b"] = nlohmann::ordered_json::object();
    ASSERT_TRUE(c.output(true, false).print(v));
    EXPECT_EQ(c.out.str(), "{\n  \"a\": [],\n  \"b\": {}\n}\n");
}

TEST(OutputPrint, NonAsciiStaysUtf8AndControlCharactersAreEscaped) {
    Captured c;
    ASSERT_TRUE(c.output(false, true).print(nlohmann::ordered_json("Grüße \"x\"\n\x01")));
    EXPECT_EQ(c.out.str(), "\"Grüße \\\"x\\\"\\n\\u0001\"\n");
}

// A value that cannot be encoded prints nothing; the command ends with the plain
// "error: failed to serialize output: ..." line and status 1 (no process exit mid-run, so
// a batch keeps its summary).
TEST(OutputPrint, ValueThatCannotBeEncodedFailsWithStatus1) {
    Captured c;
    const Output out = c.output(false, false);
    auto printed = out.print(nlohmann::ordered_json("bad \xff byte"));
    ASSERT_FALSE(printed);
    EXPECT_EQ(c.out.str(), "");
    EXPECT_EQ(finish(std::unexpected(Failure(printed.error())), out), 1);
    EXPECT_THAT(c.err.str(), ::testing::MatchesRegex("^error: failed to serialize output: .*invalid UTF-8.*\n"));
}

TEST(OutputError, JsonReportIsAlwaysIndentedInFixedOrder) {
    for (bool compact : {false, true}) {
        for (bool human : {false, true}) {
            if (human && !compact) continue;
            Captured c;
            c.output(human, compact).error(Error::element_not_found("no button"));
            EXPECT_EQ(c.err.str(),
                      "{\n  \"error\": true,\n  \"message\": \"element not found: no button\",\n"
                      "  \"type\": \"element_not_found\"\n}\n")
                << "human=" << human << " compact=" << compact;
            EXPECT_EQ(c.out.str(), "");
        }
    }
}

TEST(OutputError, HumanAloneWritesOneLine) {
    Captured c;
    c.output(true, false).error(Error::timeout(5, "element not found matching x"));
    EXPECT_EQ(c.err.str(), "error: timeout after 5s: element not found matching x\n");
    EXPECT_EQ(c.out.str(), "");
}

TEST(OutputError, ReportSurvivesBytesThatAreNotUtf8) {
    Captured c;
    c.output(false, false).error(Error::app_not_found("bad\xff name"));
    auto report = nlohmann::json::parse(c.err.str());
    EXPECT_EQ(report["type"], "application_not_found");
    EXPECT_EQ(report["message"], "application not found: bad\xEF\xBF\xBD name");
}

TEST(ExpectResultJson, MembersInOrderAndAbsentOnesLeftOut) {
    ExpectResult met{true, "clicked \"OK\"", ExpectOutcome{true, std::nullopt, ok_button()}};
    EXPECT_EQ(to_json(met).dump(),
              R"({"success":true,"message":"clicked \"OK\"","expect":{"met":true,"element":{"role":"button","name":"OK"}}})");
    ExpectResult missed{false, std::nullopt, ExpectOutcome{false, "expect timed out after 1s: x", std::nullopt}};
    EXPECT_EQ(to_json(missed).dump(),
              R"({"success":false,"expect":{"met":false,"message":"expect timed out after 1s: x"}})");
}

TEST(Finish, ExitStatusOfEachOutcome) {
    struct Case {
        RunOutcome outcome;
        int status;
        bool prints_out;
        bool prints_err;
    };
    const Case cases[] = {
        {RunOutcome{}, 0, false, false},
        {std::unexpected(Failure(Error::platform("x"))), 1, false, true},
        {std::unexpected(Failure(Error::ambiguous(2))), 1, false, true},
        {std::unexpected(Failure(Error::permission_denied("x"))), 1, false, true},
        {std::unexpected(Failure(Error::timeout(0.5, "x"))), 2, false, true},
        {std::unexpected(Failure(ExpectationFailed{ExpectResult{true, "done", {false, "why", std::nullopt}}})), 3,
         true, false},
    };
    for (const auto& k : cases) {
        Captured c;
        EXPECT_EQ(finish(k.outcome, c.output(false, true)), k.status);
        EXPECT_EQ(!c.out.str().empty(), k.prints_out) << k.status;
        EXPECT_EQ(!c.err.str().empty(), k.prints_err) << k.status;
    }
}

TEST(Finish, FailedExpectationPrintsTheReportOnStandardOutput) {
    Captured c;
    RunOutcome o = std::unexpected(
        Failure(ExpectationFailed{ExpectResult{true, "pressed", {false, "expect timed out after 2s: t", std::nullopt}}}));
    EXPECT_EQ(finish(o, c.output(true, true)), 3);
    EXPECT_EQ(c.out.str(),
              R"({"success":true,"message":"pressed","expect":{"met":false,"message":"expect timed out after 2s: t"}})"
              "\n");
}

}  // namespace
}  // namespace ovrin::cli
