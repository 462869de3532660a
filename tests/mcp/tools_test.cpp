// Tools generated from the command table, tool calls back to command lines, and
// command outcomes as tool results.
#include "cli/mcp/tools.h"

#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrin::cli::mcp {
namespace {

using ::testing::HasSubstr;

const CommandShape& commands() {
    static const CommandShape shape = describe_commands();
    return shape;
}

const json& tool(std::string_view name) {
    static const json tools = tool_list(commands());
    for (const json& t : tools)
        if (t["name"] == name) return t;
    static const json none;
    return none;
}

TEST(ToolList, EveryCommandIsAToolOrDeliberatelyLeftOut) {
    const std::set<std::string> left_out{"batch", "observe", "completions", "mcp"};
    for (const CommandShape& c : commands().subcommands) {
        EXPECT_NE(is_tool(c.name), left_out.contains(c.name)) << c.name;
        if (!is_tool(c.name)) continue;
        const json& t = tool(c.name);
        ASSERT_TRUE(t.is_object()) << c.name;
        EXPECT_FALSE(t["description"].get<std::string>().empty()) << c.name;
        const json& schema = t["inputSchema"];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        // A property for each argument and the call's timeout, each with a JSON Schema
        // type; the required ones exist.
        std::set<std::string> expected{"timeout"};
        for (const OptionSpec& o : c.positionals) {
            std::string name = o.value_name;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            expected.insert(name);
        }
        for (const OptionSpec& o : c.options)
            for (const std::string& n : o.names)
                if (n.starts_with("--") && n != "--help") expected.insert(n.substr(2));
        std::set<std::string> properties;
        for (const auto& [name, p] : schema["properties"].items()) properties.insert(name);
        EXPECT_EQ(properties, expected) << c.name;
        for (const auto& [name, p] : schema["properties"].items()) {
            EXPECT_THAT((std::set<std::string>{"string", "integer", "number", "boolean"}), ::testing::Contains(p["type"]))
                << c.name << "." << name;
            EXPECT_TRUE(p.contains("description")) << c.name << "." << name;
        }
        for (const json& r : schema.value("required", json::array())) EXPECT_TRUE(schema["properties"].contains(r));
        const json& hints = t["annotations"];
        EXPECT_EQ(hints["readOnlyHint"], is_read_only(c.name));
    }
}

TEST(ToolList, SchemasCarryTypesBoundsEnumsAndHints) {
    const json& click = tool("click")["inputSchema"]["properties"];
    EXPECT_EQ(click["selector"]["type"], "string");
    EXPECT_EQ(click["x"]["type"], "number");
    EXPECT_EQ(click["count"]["type"], "integer");
    EXPECT_EQ(click["count"]["minimum"], 0);
    EXPECT_EQ(click["count"]["maximum"], 100);
    EXPECT_EQ(click["button"]["enum"], json({"left", "right", "middle"}));
    EXPECT_EQ(click["timeout"]["type"], "number");
    EXPECT_EQ(tool("scroll")["inputSchema"]["properties"]["direction"]["enum"], json({"up", "down", "left", "right"}));
    EXPECT_EQ(tool("scroll")["inputSchema"]["required"], json({"direction"}));
    EXPECT_EQ(tool("move-window")["inputSchema"]["required"], json({"x", "y"}));
    EXPECT_EQ(tool("tree")["inputSchema"]["properties"]["depth"]["maximum"], 4294967295.0);
    EXPECT_EQ(tool("snapshot")["inputSchema"]["properties"]["prune"]["default"], true);
    EXPECT_EQ(tool("type")["inputSchema"]["properties"]["submit"]["type"], "boolean");

    for (const char* reader : {"apps", "windows", "tree", "find", "snapshot", "get-value", "text", "focused", "wait-for"})
        EXPECT_EQ(tool(reader)["annotations"]["readOnlyHint"], true) << reader;
    for (const char* actor : {"click", "type", "key", "drag", "ensure-text", "run"}) {
        EXPECT_EQ(tool(actor)["annotations"]["readOnlyHint"], false) << actor;
        EXPECT_EQ(tool(actor)["annotations"]["destructiveHint"], true) << actor;
    }
    EXPECT_EQ(tool("scroll")["annotations"]["destructiveHint"], false);
    EXPECT_THAT(tool("snapshot")["description"].get<std::string>(), HasSubstr("primary command for AI agent"));
}

// The command line a call stands for, parsed by the real parser.
Cli parsed(std::string_view name, const json& arguments) {
    auto line = tool_command_line(commands(), name, arguments);
    EXPECT_TRUE(line.has_value()) << (line ? "" : line.error());
    ParseResult p = parse_args(line.value_or(std::vector<std::string>{"ovrin", std::string(name)}));
    if (auto* e = std::get_if<ParseExit>(&p)) ADD_FAILURE() << e->message;
    return std::get<Cli>(p);
}

TEST(ToolCommandLine, ArgumentsBecomeTheCommandTheyName) {
    Cli type = parsed("type", json{{"text", "-5 --help"}, {"selector", "@e3"}, {"submit", true}, {"timeout", 2.5}});
    EXPECT_EQ(type.timeout, 2.5);
    EXPECT_EQ(std::get<TypeArgs>(type.command),
              (TypeArgs{"-5 --help", "@e3", std::nullopt, true, false, std::nullopt}));

    // Values that look like options or the parser's own words stay values.
    for (std::string text : {"--", "++", "-", "--app=x", "-h"}) {
        Cli t = parsed("type", json{{"text", text}, {"app", "-" + text}});
        EXPECT_EQ(std::get<TypeArgs>(t.command).text, text);
        EXPECT_EQ(std::get<TypeArgs>(t.command).app, "-" + text);
    }

    Cli click = parsed("click", json{{"selector", "@e5"}, {"count", 2}, {"button", "right"}});
    EXPECT_EQ(std::get<ClickArgs>(click.command).count, 2u);
    EXPECT_EQ(std::get<ClickArgs>(click.command).button, "right");

    EXPECT_TRUE(std::get<SnapshotArgs>(parsed("snapshot", json::object()).command).prune);
    EXPECT_FALSE(std::get<SnapshotArgs>(parsed("snapshot", json{{"prune", false}}).command).prune);
    EXPECT_EQ(std::get<MoveWindowArgs>(parsed("move-window", json{{"app", "A"}, {"x", -3}, {"y", 4.5}}).command).x, -3);
    EXPECT_TRUE(std::holds_alternative<AppsArgs>(parsed("apps", nullptr).command));
}

TEST(ToolCommandLine, RefusesWhatTheSchemaRefuses) {
    struct Case {
        const char* tool;
        json arguments;
        const char* says;
    };
    const Case cases[] = {
        {"nope", json::object(), "unknown tool"},
        {"batch", json::object(), "unknown tool"},
        {"mcp", json::object(), "unknown tool"},
        {"apps", json::array(), "must be an object"},
        {"apps", json{{"bogus", 1}}, "unknown argument \"bogus\""},
        {"find", json::object(), "missing required argument \"selector\""},
        {"find", json{{"selector", 5}}, "must be a string"},
        {"tree", json{{"depth", 1.5}}, "must be an integer"},
        {"tree", json{{"depth", -1}}, "out of range"},
        {"tree", json{{"depth", "3"}}, "must be an integer"},
        {"click", json{{"button", "left; rm"}}, "must be one of"},
        {"click", json{{"x", "1"}}, "must be a number"},
        {"type", json{{"text", "a"}, {"submit", "yes"}}, "must be a boolean"},
        {"drag", json{{"to", "@e2"}}, "needs the ones before it"},
        {"apps", json{{"timeout", -1}}, "out of range"},
        {"click", json{{"selector", "@e1"}, {"count", 101}}, "out of range"},
    };
    for (const Case& c : cases) {
        auto line = tool_command_line(commands(), c.tool, c.arguments);
        ASSERT_FALSE(line.has_value()) << c.tool << " " << c.arguments.dump();
        EXPECT_THAT(line.error(), HasSubstr(c.says)) << c.tool;
    }
}

TEST(ToolResult, OutputBecomesContentAndFailuresAreErrors) {
    json object = tool_result({0, "{\"success\":true}\n", "", ""});
    EXPECT_EQ(object["structuredContent"], json({{"success", true}}));
    EXPECT_FALSE(object.contains("isError"));

    json list = tool_result({0, "[{\"name\":\"A\"}]\n", "", ""});
    EXPECT_EQ(list["structuredContent"]["result"][0]["name"], "A");

    json text = tool_result({0, "[@e1] button \"OK\"\n", "hint: 1 refs found\n", ""});
    EXPECT_FALSE(text.contains("structuredContent"));
    ASSERT_EQ(text["content"].size(), 2u);
    EXPECT_EQ(text["content"][0]["text"], "[@e1] button \"OK\"\n");
    EXPECT_EQ(text["content"][1]["text"], "hint: 1 refs found\n");

    const std::string report = "{\n  \"error\": true,\n  \"message\": \"element not found: x\",\n  \"type\": \"element_not_found\"\n}\n";
    json error = tool_result({1, "", "", report});
    EXPECT_EQ(error["isError"], true);
    EXPECT_EQ(error["content"][0]["text"], report);
    EXPECT_EQ(error["structuredContent"]["type"], "element_not_found");

    json expectation = tool_result({3, "{\"success\":true,\"expect\":{\"met\":false}}\n", "", ""});
    EXPECT_EQ(expectation["isError"], true);
    EXPECT_EQ(expectation["structuredContent"]["expect"]["met"], false);

    json plain = tool_result({1, "", "", "Accessibility permissions: NOT granted\n"});
    EXPECT_EQ(plain["isError"], true);
    EXPECT_FALSE(plain.contains("structuredContent"));
}

// The server parses every call with one parser: each line must come out as a parser of
// its own gives it, whatever the lines before it set, chose, asked or got wrong.
TEST(ReusedParser, EachLineParsesAsIfAlone) {
    const std::vector<std::vector<std::string>> lines{
        {"ovrin", "--compact", "--timeout", "9", "--cdp-port", "9222", "click", "@e1", "--app", "A", "--count", "2",
         "--button", "right", "--expect", "x"},
        {"ovrin", "click", "@e2"},
        {"ovrin", "type", "hello", "-s", "@e3", "--submit", "--append"},
        {"ovrin", "type", "++"},
        {"ovrin", "type", "again"},
        {"ovrin", "click", "-h"},
        {"ovrin", "click", "--help"},
        {"ovrin", "snapshot", "--app", "B", "-i", "-c", "--prune", "--depth", "3"},
        {"ovrin", "snapshot"},
        {"ovrin", "click", "--count", "nope"},
        {"ovrin", "bogus"},
        {"ovrin", "get-value", "@e4"},
        {"ovrin", "--version"},
        {"ovrin", "wait-for", "@e5", "--interval", "50"},
        {"ovrin", "wait-for", "@e5"},
        {"ovrin", "--human", "-v", "--no-cdp", "apps"},
        {"ovrin", "apps"},
    };
    Parser parser;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& line : lines) {
            std::string text;
            for (const auto& word : line) text += word + " ";
            ParseResult reused = parser.parse(line);
            ParseResult alone = parse_args(line);
            ASSERT_EQ(reused.index(), alone.index()) << text;
            if (const auto* exit = std::get_if<ParseExit>(&alone)) {
                const auto& again = std::get<ParseExit>(reused);
                EXPECT_EQ(again.status, exit->status) << text;
                EXPECT_EQ(again.text, exit->text) << text;
                EXPECT_EQ(again.message, exit->message) << text;
                continue;
            }
            const Cli& a = std::get<Cli>(alone);
            const Cli& r = std::get<Cli>(reused);
            EXPECT_EQ(std::tie(r.human, r.compact, r.timeout, r.verbose, r.cdp, r.cdp_port, r.no_cdp),
                      std::tie(a.human, a.compact, a.timeout, a.verbose, a.cdp, a.cdp_port, a.no_cdp))
                << text;
            EXPECT_EQ(r.command, a.command) << text;
        }
    }
}

}  // namespace
}  // namespace ovrin::cli::mcp
