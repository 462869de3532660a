// Batch mode: reading and checking the input, running each line through the dispatcher
// with its own timeout, the summary entries, --bail, and the batch command itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/batch.h"
#include "support/targeting_fixture.h"

namespace ovrin::cli {
namespace {

using test::node;
using test::placed;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::ordered_json;

constexpr std::string_view kExpected = " — expected [[\"cmd\", \"arg\"], ...]";

// A pipe already holding `bytes`, its writing end closed: what standard input looks like
// when a batch is piped in.
class Pipe {
public:
    explicit Pipe(const std::string& bytes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_ = fds[0];
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
    }
    ~Pipe() { ::close(read_); }
    int fd() const { return read_; }

private:
    int read_ = -1;
};

// Standard input itself replaced by a pipe holding `bytes` for as long as this lives.
class StdinFrom {
public:
    explicit StdinFrom(const std::string& bytes) : pipe_(bytes), saved_(::dup(STDIN_FILENO)) {
        ::dup2(pipe_.fd(), STDIN_FILENO);
    }
    ~StdinFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    Pipe pipe_;
    int saved_;
};

TEST(ReadBatchInput, TakesEverythingUntilTheEndAndRefusesWhatIsNotUtf8) {
    std::string big(200'000, ' ');  // more than one read and more than a pipe holds at once
    big += "[]";
    struct Case {
        std::string bytes;
        bool ok;
    } cases[] = {
        {"[[\"click\", \"@e5\"]]\n", true},
        {"[[\"type\", \"\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD\"]]", true},  // é and a real U+FFFD
        {"", true},
        {"[[\"type\", \"\xFF\"]]", false},
        {"[[\"type\", \"\xC0\xAF\"]]", false},   // overlong slash
        {"[[\"type\", \"\xED\xA0\x80\"]]", false},  // surrogate
        {"[[\"type\", \"\xE2\x82", false},        // cut off at the end
    };
    for (const Case& c : cases) {
        Pipe p(c.bytes);
        auto text = read_batch_input(p.fd());
        if (c.ok) {
            ASSERT_TRUE(text.has_value()) << c.bytes;
            EXPECT_EQ(*text, c.bytes);
        } else {
            ASSERT_FALSE(text.has_value()) << c.bytes;
            EXPECT_EQ(text.error().kind, ErrorKind::Io);
            EXPECT_EQ(text.error().message(), "io error: stream did not contain valid UTF-8");
        }
    }

    // A pipe holds only so much before its writer blocks: the big input comes from a file.
    char name[] = "/tmp/ovrin-batch-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    ::lseek(fd, 0, SEEK_SET);
    auto text = read_batch_input(fd);
    ::close(fd);
    ::unlink(name);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), big.size());

    auto closed = read_batch_input(-1);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, ErrorKind::Io);
}

TEST(ParseBatchInput, AcceptsOnlyAnArrayOfArraysOfStrings) {
    auto lines = parse_batch_input(" [[\"click\", \"@e5\"], [], [\"apps\"]]\n");
    ASSERT_TRUE(lines.has_value());
    EXPECT_THAT(*lines, ElementsAre(BatchLine{"click", "@e5"}, BatchLine{}, BatchLine{"apps"}));
    EXPECT_TRUE(parse_batch_input("[]")->empty());

    struct Case {
        std::string text;
        std::string why;  // what the message says between the prefix and the expected form
    } cases[] = {
        {"[[\"scroll\", \"down\", \"--amount\", 10]]", "argument 4 of command 1 is a number, not a string"},
        {"[[\"apps\"], [\"click\", true]]", "argument 2 of command 2 is a boolean, not a string"},
        {"[[\"click\", null]]", "argument 2 of command 1 is null, not a string"},
        {"[[[\"click\"]]]", "argument 1 of command 1 is an array, not a string"},
        {"[[\"apps\"], \"click\"]", "command 2 is a string, not an array of strings"},
        {"[{\"cmd\": \"apps\"}]", "command 1 is an object, not an array of strings"},
        {"{\"commands\": []}", "the input is an object, not an array"},
        {"\"apps\"", "the input is a string, not an array"},
    };
    for (const Case& c : cases) {
        auto r = parse_batch_input(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
        EXPECT_EQ(r.error().text, "invalid batch JSON: " + c.why + std::string(kExpected)) << c.text;
    }

    // Text the JSON parser refuses carries the parser's own message, which places the fault.
    for (std::string bad : {"", "click @e5", "[[\"apps\"]", "[[\"apps\"]] [[\"apps\"]]", "[[\"apps\",]]"}) {
        auto r = parse_batch_input(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
        EXPECT_THAT(r.error().text, StartsWith("invalid batch JSON: "));
        EXPECT_THAT(r.error().text, HasSubstr("line 1, column "));
        EXPECT_TRUE(r.error().text.ends_with(kExpected)) << r.error().text;
    }
}

TEST(BatchResultJson, MembersInOrderAndNoErrorWhenThereIsNone) {
    std::vector<BatchResult> results{{{"click", "@e5"}, true, std::nullopt, std::nullopt},
                                     {{"bogus"}, false, "parse error: unrecognized subcommand 'bogus'", std::nullopt}};
    EXPECT_EQ(to_json(results).dump(),
              R"([{"command":["click","@e5"],"success":true},)"
              R"({"command":["bogus"],"success":false,"error":"parse error: unrecognized subcommand 'bogus'"}])");
    EXPECT_EQ(to_json(std::vector<BatchResult>{}).dump(), "[]");
}

// Stands in for the dispatcher: records what it is asked to run and answers per subcommand.
struct Recorder {
    std::vector<std::string> names;
    std::vector<double> timeouts;
    std::map<std::string, RunOutcome> answers;  // by subcommand name; absent: success

    BatchRunner runner() {
        return [this](Command c, Seconds t) -> RunOutcome {
            std::string name(command_name(c));
            names.push_back(name);
            timeouts.push_back(t.count());
            auto it = answers.find(name);
            return it == answers.end() ? RunOutcome{} : it->second;
        };
    }
};

RunOutcome expectation_failed(std::string why) {
    return std::unexpected(Failure(ExpectationFailed{ExpectResult{true, "pressed", ExpectOutcome{false, why, {}}}}));
}

TEST(RunBatch, EachLineInOrderWithItsOwnEntryAndEmptyLinesSkipped) {
    Recorder rec;
    rec.answers["find"] = std::unexpected(Failure(Error::timeout(5, "element not found: x")));
    rec.answers["key"] = expectation_failed("expect timed out after 5s: y");
    std::vector<BatchLine> lines{{"click", "@e5"}, {}, {"find", "x"},      {"bogus"}, {"click", "--nope"},
                                 {"key", "Return"}, {"get-value"}, {"--version"}, {"apps"}};
    auto results = run_batch(lines, Seconds(5), false, rec.runner());

    EXPECT_THAT(rec.names, ElementsAre("click", "find", "key", "apps"));
    ASSERT_EQ(results.size(), 8u);
    EXPECT_EQ(to_json(results[0]), (json{{"command", {"click", "@e5"}}, {"success", true}}));
    EXPECT_EQ(results[1].error, "timeout after 5s: element not found: x");
    EXPECT_EQ(to_json(results[1])["type"], "timeout");  // the kind survives, not only its wording
    for (std::size_t i : {2, 3, 4}) EXPECT_FALSE(to_json(results[i]).contains("type")) << i;
    EXPECT_EQ(results[2].error, "parse error: unrecognized subcommand 'bogus'");
    EXPECT_THAT(*results[3].error, StartsWith("parse error: "));
    EXPECT_THAT(*results[3].error, HasSubstr("--nope"));
    EXPECT_EQ(results[4].error, "expect timed out after 5s: y");
    EXPECT_THAT(*results[5].error, StartsWith("parse error: "));  // get-value without its selector
    EXPECT_THAT(*results[6].error, StartsWith("parse error: "));  // a version request runs nothing
    EXPECT_EQ(results[7].command, BatchLine{"apps"});
    EXPECT_TRUE(results[7].success);
    for (std::size_t i = 1; i < 7; ++i) EXPECT_FALSE(results[i].success) << i;
}

TEST(RunBatch, BailStopsAfterTheFirstFailureOfAnyKind) {
    struct Case {
        BatchLine failing;
        RunOutcome answer;
    } cases[] = {
        {{"find", "x"}, std::unexpected(Failure(Error::element_not_found("x")))},
        {{"key", "Return"}, expectation_failed("expect timed out after 5s: y")},
        {{"bogus"}, {}},
    };
    for (const Case& c : cases) {
        for (bool bail : {true, false}) {
            Recorder rec;
            rec.answers[c.failing[0]] = c.answer;
            auto results = run_batch({{"apps"}, c.failing, {"windows"}}, Seconds(5), bail, rec.runner());
            ASSERT_EQ(results.size(), bail ? 2u : 3u) << c.failing[0];
            EXPECT_FALSE(results[1].success);
            EXPECT_EQ(rec.names.back() == "windows", !bail) << c.failing[0];
        }
    }
}

TEST(RunBatch, ALinesTimeoutOnlyShortensTheBatchsOwn) {
    Recorder rec;
    run_batch({{"--timeout", "30", "apps"}, {"--timeout", "0.5", "apps"}, {"apps"}, {"--compact", "--human", "apps"}},
              Seconds(2), false, rec.runner());
    // The line's default of 5 s is more than the batch's 2 s, so the batch's wins.
    EXPECT_THAT(rec.timeouts, ElementsAre(2.0, 0.5, 2.0, 2.0));

    Recorder longer;
    run_batch({{"apps"}}, Seconds(60), false, longer.runner());
    EXPECT_THAT(longer.timeouts, ElementsAre(5.0));
}

// The real dispatcher over an in-memory desktop: a Calculator with two keys.
class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        AccessibilityNode seven = placed(node(Role::Button, "7"), 10, 10, 40, 40);
        AccessibilityNode plus = placed(node(Role::Button, "+"), 60, 10, 40, 40);
        plus.id = "add";
        platform.apps["Calculator"] =
            node(Role::Application, "Calculator", {placed(node(Role::Window, "Calculator", {seven, plus}), 0, 0, 200, 200)});
    }

    Result<std::vector<BatchResult>> execute(const std::string& input, bool bail = false) {
        Pipe p(input);
        return execute_batch(p.fd(), platform, output, Seconds(0.05), bail);
    }

    // Printed JSON documents, one per line (the output is compact).
    std::vector<json> printed() const {
        std::vector<json> docs;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) docs.push_back(json::parse(line));
        return docs;
    }

    std::vector<std::string> pressed() const {
        std::vector<std::string> names;
        for (const Selector& s : platform.presses) names.push_back(s.name.value_or("?"));
        return names;
    }

    class PermissionPlatform : public test::FakePlatform {
    public:
        bool trusted = true;
        Result<bool> check_permissions() override { return trusted; }
    } platform;
    std::ostringstream out, err;
    Output output{false, true, out, err};
};

TEST_F(Batch, TwoClicksBySelectorPrintTheirResultsInOrder) {
    auto results = execute(R"([["click", "name=\"7\"", "--app", "Calculator"], ["click", "id=add", "--app", "Calculator"]])");
    ASSERT_TRUE(results.has_value()) << results.error().message();
    EXPECT_EQ(to_json(*results), json::parse(R"([
        {"command": ["click", "name=\"7\"", "--app", "Calculator"], "success": true},
        {"command": ["click", "id=add", "--app", "Calculator"], "success": true}])"));
    EXPECT_THAT(pressed(), ElementsAre("7", "+"));
    auto docs = printed();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0]["success"], true);
    EXPECT_THAT(docs[0]["message"].get<std::string>(), HasSubstr("\"7\""));
    EXPECT_THAT(docs[1]["message"].get<std::string>(), HasSubstr("\"+\""));
    EXPECT_EQ(err.str(), "");
}

TEST_F(Batch, AFailedCommandPrintsNothingAndTheNextStillRunsUnlessBailing) {
    const std::string input = R"([["click", "name=\"Nope\"", "--app", "Calculator"], ["click", "name=\"7\"", "--app", "Calculator"]])";
    auto results = execute(input);
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 2u);
    EXPECT_FALSE((*results)[0].success);
    EXPECT_THAT(*(*results)[0].error, StartsWith("timeout after 0.05s: element not found"));
    EXPECT_TRUE((*results)[1].success);
    EXPECT_EQ(printed().size(), 1u);  // the second click's result only
    EXPECT_EQ(err.str(), "");         // the error is in the entry, not reported
    EXPECT_THAT(pressed(), ElementsAre("7"));

    out.str("");
    platform.presses.clear();
    auto bailed = execute(input, true);
    ASSERT_TRUE(bailed.has_value());
    EXPECT_EQ(bailed->size(), 1u);
    EXPECT_TRUE(platform.presses.empty());
    EXPECT_EQ(out.str(), "");
}

TEST_F(Batch, AnUnmetExpectationIsAnEntryAfterTheActionHappened) {
    auto results = execute(R"([["click", "name=\"7\"", "--app", "Calculator", "--expect", "name=Result"]])");
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 1u);
    EXPECT_FALSE((*results)[0].success);
    EXPECT_THAT(*(*results)[0].error, StartsWith("expect timed out after 0.05s: element not found"));
    EXPECT_THAT(pressed(), ElementsAre("7"));
    EXPECT_EQ(out.str(), "");  // neither the click's result nor the report
}

TEST_F(Batch, MissingPermissionIsAnEntryInsteadOfEndingTheProcess) {
    platform.trusted = false;
    auto results = execute(R"([["check-permissions"], ["click", "name=\"7\"", "--app", "Calculator"]])");
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].error, "accessibility permission denied: Accessibility permissions: NOT granted");
    EXPECT_EQ((*results)[0].type, "permission_denied");
    EXPECT_TRUE((*results)[1].success);

    platform.trusted = true;
    out.str("");
    auto granted = execute(R"([["check"]])");
    ASSERT_TRUE(granted.has_value());
    EXPECT_TRUE((*granted)[0].success);
    EXPECT_EQ(out.str(), "Accessibility permissions: granted\n");
}

TEST_F(Batch, InputErrorsRunNothing) {
    for (std::string bad : {"[[\"click\", \"name=\\\"7\\\"\", \"--app\", \"Calculator\"], [\"scroll\", \"down\", 10]]",
                            "[[\"click\", \"name=\\\"7\\\"\", \"--app\", \"Calculator\"]] trailing",
                            "[[\"click\", \"\xFF\"]]"}) {
        auto results = execute(bad);
        ASSERT_FALSE(results.has_value()) << bad;
        EXPECT_TRUE(platform.presses.empty());
    }
}

TEST_F(Batch, TheCommandPrintsTheSummaryAndANestedBatchFindsItsInputUsedUp) {
    // Standard input is read by the outer batch; the inner one finds it at its end.
    StdinFrom in(R"([["click", "name=\"7\"", "--app", "Calculator"], ["batch"], []])");
    RunOutcome outcome = run(BatchArgs{}, platform, output, Seconds(0.05));
    ASSERT_TRUE(outcome.has_value());
    auto docs = printed();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0]["success"], true);
    ASSERT_EQ(docs[1].size(), 2u);
    EXPECT_EQ(docs[1][1]["command"], json::array({"batch"}));
    EXPECT_EQ(docs[1][1]["success"], false);
    std::string why = docs[1][1]["error"];
    EXPECT_THAT(why, StartsWith("platform error: invalid batch JSON: "));
    EXPECT_TRUE(why.ends_with(kExpected)) << why;
}

TEST_F(Batch, TheCommandReportsUnreadableInputAsItsOutcome) {
    StdinFrom in("not json");
    RunOutcome outcome = run(BatchArgs{true}, platform, output, Seconds(0.05));
    ASSERT_FALSE(outcome.has_value());
    const Error& e = std::get<Error>(outcome.error());
    EXPECT_EQ(e.kind, ErrorKind::PlatformError);
    EXPECT_THAT(e.text, StartsWith("invalid batch JSON: "));
    EXPECT_EQ(out.str(), "");

    StdinFrom empty_list("[]");
    ASSERT_TRUE(run(BatchArgs{}, platform, output, Seconds(0.05)).has_value());
    EXPECT_EQ(out.str(), "[]\n");
}

}  // namespace
}  // namespace ovrin::cli
