// batch end to end: command lines piped into one ovrin process against a private copy of
// the example desktop, checked through what it printed, its status and the desktop file.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const std::string kExpected = " — expected [[\"cmd\", \"arg\"], ...]";

class BatchE2E : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_ = copy_desktop(dir_, example_desktop());
        fs::create_directories(dir_.path() / "home");
    }

    // `ovrin <globals> batch <options>` with `input` on standard input.
    RunResult batch(const std::string& input, std::vector<std::string> globals = {"--compact"},
                    const std::vector<std::string>& options = {}) const {
        RunOptions opts;
        opts.env["HOME"] = (dir_.path() / "home").string();
        opts.env["OVRIN_FAKE_DESKTOP"] = desktop_.string();
        opts.stdin_text = input;
        globals.push_back("batch");
        globals.insert(globals.end(), options.begin(), options.end());
        return run_ovrin(globals, opts);
    }

    // Standard output of a compact run, one JSON document per line.
    static std::vector<json> documents(const std::string& out) {
        std::vector<json> docs;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) docs.push_back(json::parse(line));
        return docs;
    }

    json state() const { return json::parse(read_file(desktop_).value()); }

    // What the Calculator's display shows now.
    std::string display() const {
        json d = state();
        for (const auto& app : d["apps"])
            if (app["name"] == "Calculator")
                for (const auto& el : app["root"]["children"][1]["children"])
                    if (el.value("AXIdentifier", "") == "calc-display") return el["AXValue"];
        return "<no display>";
    }

    std::size_t presses() const {
        auto log = read_file(events_path(desktop_));
        std::size_t n = 0;
        for (std::size_t at = 0; log && (at = log->find("\"ax_action\"", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    TempDir dir_;
    fs::path desktop_;
};

const std::string kSeven = R"(["click", "name=\"7\"", "--app", "Calculator"])";
const std::string kPlus = R"(["click", "id=calc-add", "--app", "Calculator"])";
const std::string kMissing = R"(["click", "name=\"Nope\"", "--app", "Calculator"])";

TEST_F(BatchE2E, TwoClicksBySelectorPrintTheirResultsThenTheSummary) {
    auto r = batch("[" + kSeven + ", " + kPlus + "]");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto docs = documents(r.out);
    ASSERT_EQ(docs.size(), 3u) << r.out;
    EXPECT_EQ(docs[0], (json{{"success", true}, {"message", "pressed \"7\" at (135, 284)"}}));
    EXPECT_EQ(docs[1], (json{{"success", true}, {"message", "pressed \"+\" at (297, 372)"}}));
    EXPECT_EQ(docs[2], json::parse("[{\"command\": " + kSeven + ", \"success\": true}, {\"command\": " + kPlus +
                                   ", \"success\": true}]"));
    EXPECT_EQ(display(), "7 + ");
}

TEST_F(BatchE2E, NothingToRunPrintsAnEmptyArray) {
    for (std::string input : {"[]", "[[]]", " [ [ ] , [ ] ]\n"}) {
        auto r = batch(input, {});
        EXPECT_EQ(r.status, 0) << input << r.err;
        EXPECT_EQ(r.out, "[]\n") << input;
    }
    EXPECT_EQ(presses(), 0u);
}

TEST_F(BatchE2E, AFailingCommandDoesNotStopTheBatchUnlessBailing) {
    const std::string input = "[" + kMissing + ", " + kSeven + "]";
    auto r = batch(input, {"--compact", "--timeout", "0.3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // the error is the entry's, not reported
    auto docs = documents(r.out);
    ASSERT_EQ(docs.size(), 2u) << r.out;
    EXPECT_EQ(docs[0]["message"], "pressed \"7\" at (135, 284)");
    ASSERT_EQ(docs[1].size(), 2u);
    EXPECT_EQ(docs[1][0]["success"], false);
    EXPECT_TRUE(docs[1][0]["error"].get<std::string>().starts_with("timeout after 0.3s: element not found"))
        << docs[1][0];
    EXPECT_EQ(docs[1][1], json::parse("{\"command\": " + kSeven + ", \"success\": true}"));
    EXPECT_EQ(display(), "7");

    auto bailed = batch(input, {"--compact", "--timeout", "0.3"}, {"--bail"});
    ASSERT_EQ(bailed.status, 0) << bailed.err;
    auto only = documents(bailed.out);
    ASSERT_EQ(only.size(), 1u) << bailed.out;  // no click result, a summary of one entry
    ASSERT_EQ(only[0].size(), 1u);
    EXPECT_EQ(only[0][0]["success"], false);
    EXPECT_EQ(display(), "7");  // the second click never ran
}

TEST_F(BatchE2E, MalformedInputFailsTheWholeBatchBeforeAnythingRuns) {
    struct Case {
        std::string input;
        std::string type;
        std::string message;  // the start of the error's message
    } cases[] = {
        {"click @e5", "platform_error", "platform error: invalid batch JSON: "},
        {"[" + kSeven + ", [\"scroll\", \"down\", \"--amount\", 10]]", "platform_error",
         "platform error: invalid batch JSON: argument 4 of command 2 is a number, not a string" + kExpected},
        {"[" + kSeven + ", \"apps\"]", "platform_error",
         "platform error: invalid batch JSON: command 2 is a string, not an array of strings" + kExpected},
        {"{\"commands\": [" + kSeven + "]}", "platform_error",
         "platform error: invalid batch JSON: the input is an object, not an array" + kExpected},
        {"", "platform_error", "platform error: invalid batch JSON: "},
        {"[" + kSeven + ", [\"type\", \"\xFF\"]]", "io", "io error: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        auto r = batch(c.input);
        EXPECT_EQ(r.status, 1) << c.input;
        EXPECT_EQ(r.out, "") << c.input;
        json e = json::parse(r.err);
        EXPECT_EQ(e["type"], c.type) << c.input;
        std::string message = e["message"];
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        if (c.type != "io") {
            EXPECT_TRUE(message.ends_with(kExpected)) << message;
        }
    }
    EXPECT_EQ(presses(), 0u);
    EXPECT_EQ(display(), "");
}

TEST_F(BatchE2E, AUsageErrorInOneLineIsAParseErrorEntry) {
    const std::string input =
        R"([["bogus"], ["click", "name=\"7\"", "--app", "Calculator", "--nope"], ["find"], ["gv", "id=calc-display", "--app", "Calculator"]])";
    auto r = batch(input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto docs = documents(r.out);
    ASSERT_EQ(docs.size(), 2u) << r.out;
    EXPECT_EQ(docs[0]["id"], "calc-display");  // get-value ran after the three refusals
    ASSERT_EQ(docs[1].size(), 4u);
    EXPECT_EQ(docs[1][0]["error"], "parse error: unrecognized subcommand 'bogus'");
    for (int i : {1, 2}) {
        EXPECT_EQ(docs[1][i]["success"], false);
        EXPECT_TRUE(docs[1][i]["error"].get<std::string>().starts_with("parse error: ")) << docs[1][i];
    }
    EXPECT_EQ(docs[1][3]["success"], true);
    EXPECT_EQ(presses(), 0u);

    auto bailed = batch(input, {"--compact"}, {"--bail"});
    ASSERT_EQ(bailed.status, 0);
    EXPECT_EQ(bailed.out, R"([{"command":["bogus"],"success":false,"error":"parse error: unrecognized subcommand 'bogus'"}])"
                          "\n");
}

TEST_F(BatchE2E, AnUnmetExpectationIsAnEntryNotTheBatchsStatus) {
    auto r = batch(R"([["click", "name=\"7\"", "--app", "Calculator", "--expect", "name=\"Result\""]])",
                   {"--compact", "--timeout", "0.3"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto docs = documents(r.out);
    ASSERT_EQ(docs.size(), 1u) << r.out;  // neither the click's result nor the report
    EXPECT_EQ(docs[0][0]["success"], false);
    EXPECT_TRUE(docs[0][0]["error"].get<std::string>().starts_with("expect timed out after 0.3s: element not found"))
        << docs[0][0];
    EXPECT_EQ(display(), "7");  // the click itself happened
}

TEST_F(BatchE2E, TheBatchsOwnOptionsRuleItsLines) {
    // The line asks for 30 s and human output; the batch's 0.3 s and compact JSON apply,
    // and the wait running out is an entry, not status 2.
    auto r = batch(R"([["--timeout", "30", "--human", "wait-for", "name=\"Never\""], ["--timeout", "30", "apps"]])",
                   {"--compact", "--timeout", "0.3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto docs = documents(r.out);
    ASSERT_EQ(docs.size(), 2u) << r.out;
    ASSERT_TRUE(docs[0].is_array() && !docs[0].empty()) << r.out;  // the apps list, on one line
    EXPECT_TRUE(docs[0][0].contains("name"));
    EXPECT_TRUE(docs[1][0]["error"].get<std::string>().starts_with("timeout after 0.3s: ")) << docs[1][0];

    auto pretty = batch(R"([["apps"]])", {});
    ASSERT_EQ(pretty.status, 0);
    EXPECT_TRUE(pretty.out.ends_with("[\n  {\n    \"command\": [\n      \"apps\"\n    ],\n    \"success\": true\n  }\n]\n"))
        << pretty.out;
}

TEST_F(BatchE2E, ASnapshotsReferencesServeTheLinesAfterIt) {
    auto r = batch(R"([["snapshot", "--app", "Calculator", "-i", "-c"], ["click", "@e6"]])");
    ASSERT_EQ(r.status, 0) << r.err;
    // The snapshot's plain text, then the click's result, then the summary.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"re(\[@e6\] button "(\d)")re"))) << r.out;
    auto tail = r.out.substr(r.out.find("\n{\"success\"") + 1);
    auto docs = documents(tail);
    ASSERT_EQ(docs.size(), 2u) << r.out;
    EXPECT_EQ(docs[0]["success"], true);
    EXPECT_EQ(docs[1][1]["success"], true);
    EXPECT_EQ(display(), m[1].str());
}

TEST_F(BatchE2E, ANestedBatchFindsItsInputUsedUp) {
    auto r = batch(R"([["batch"], ["batch", "--bail"]])");
    ASSERT_EQ(r.status, 0) << r.err;
    auto docs = documents(r.out);
    ASSERT_EQ(docs.size(), 1u) << r.out;
    ASSERT_EQ(docs[0].size(), 2u);
    for (const json& entry : docs[0]) {
        std::string why = entry["error"];
        EXPECT_TRUE(why.starts_with("platform error: invalid batch JSON: ")) << why;
        EXPECT_TRUE(why.ends_with(kExpected)) << why;
    }
}

TEST_F(BatchE2E, MissingPermissionFailsItsEntryInsteadOfEndingTheBatch) {
    json desk = state();
    desk["trusted"] = false;
    dir_.write("desktop.json", desk.dump());
    auto r = batch(R"([["check-permissions"], ["check"]])", {"--compact"}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    auto docs = documents(r.out);
    ASSERT_EQ(docs.size(), 1u) << r.out;
    ASSERT_EQ(docs[0].size(), 2u);  // the first did not end the process
    EXPECT_EQ(docs[0][0]["error"], "accessibility permission denied: Accessibility permissions: NOT granted");

    desk["trusted"] = true;
    dir_.write("desktop.json", desk.dump());
    auto granted = batch(R"([["check"]])");
    EXPECT_EQ(granted.status, 0);
    EXPECT_EQ(granted.out, "Accessibility permissions: granted\n[{\"command\":[\"check\"],\"success\":true}]\n");
}

}  // namespace
}  // namespace ovrin::test
