// Parsing the command line into Cli: the table of subcommands, aliases, global options
// before the subcommand only, typed values, and what ends parsing early.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cli/args.h"

// The tables name only the fields a case sets; every other field keeps its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ovrin::cli {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> words(std::string line) {
    std::vector<std::string> out{"ovrin"};
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

Cli parse_ok(const std::vector<std::string>& argv) {
    ParseResult r = parse_args(argv);
    if (auto* e = std::get_if<ParseExit>(&r)) {
        ADD_FAILURE() << "did not parse: " << e->text;
        return {};
    }
    return std::get<Cli>(r);
}
Cli parse_ok(const std::string& line) { return parse_ok(words(line)); }

ParseExit parse_exit(const std::vector<std::string>& argv) {
    ParseResult r = parse_args(argv);
    if (auto* e = std::get_if<ParseExit>(&r)) return *e;
    ADD_FAILURE() << "parsed, but should not have";
    return {};
}
ParseExit parse_exit(const std::string& line) { return parse_exit(words(line)); }

TEST(ParseArgs, EveryNameAndAliasSelectsItsCommand) {
    struct Case {
        const char* line;
        const char* command;
    };
    const Case cases[] = {
        {"tree", "tree"}, {"t", "tree"}, {"find x", "find"}, {"f x", "find"}, {"click", "click"}, {"c", "click"},
        {"type hi", "type"}, {"key Return", "key"}, {"k Return", "key"}, {"scroll-to x", "scroll-to"},
        {"scroll down", "scroll"}, {"s down", "scroll"}, {"drag", "drag"}, {"wait-for x", "wait-for"},
        {"wait x", "wait-for"}, {"ensure-text x y", "ensure-text"}, {"get-value x", "get-value"},
        {"gv x", "get-value"}, {"open Safari", "open"}, {"run w.yaml", "run"}, {"r w.yaml", "run"},
        {"observe", "observe"}, {"snapshot", "snapshot"}, {"snap", "snapshot"}, {"batch", "batch"},
        {"screenshot", "screenshot"}, {"windows", "windows"}, {"move-window --x 1 --y 2", "move-window"},
        {"resize-window --width 1 --height 2", "resize-window"}, {"focused", "focused"}, {"text", "text"},
        {"apps", "apps"}, {"check-permissions", "check-permissions"}, {"check", "check-permissions"},
        {"completions zsh", "completions"}, {"mcp", "mcp"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_name(parse_ok(c.line).command), c.command) << c.line;
}

TEST(ParseArgs, UsageErrorsEndWithStatus2) {
    const char* cases[] = {
        "",                               // a subcommand is required
        "apps --compact",                 // global options only before the subcommand
        "tree --timeout 3",               //
        "find",                           // missing selector
        "scroll down --at x",             // only --at-selector exists
        "move-window --x 10",             // --y is required
        "resize-window --height 1",       // --width is required
        "click --count -1",               // unsigned
        "click --count 101",              // more clicks than any use needs
        "key a --app=",                   // an empty application name would match every app
        "move-window --x 1 --y 1 --app=", //
        "click --count 4294967295",       //
        "click --count 1.5",              //
        "click --count 0x10",             // decimal only
        "click --count +-1",              //
        "click --x +",                    //
        "click --x 1a",                   // not a number
        "tree --depth 4294967296",        // beyond 32 bits
        "--cdp-port 70000 apps",          // beyond 16 bits
        "wait-for x --interval -1",       // unsigned 64-bit must not wrap
        "observe --refresh fast",         //
        "nonsense",                       // unknown subcommand
        "apps extra",                     // stray positional
        "apps tree",                      // one subcommand only
        "ensure-text x",                  // both positionals required
    };
    for (const char* line : cases) {
        ParseExit e = parse_exit(line);
        EXPECT_EQ(e.status, 2) << line;
        EXPECT_FALSE(e.text.empty()) << line;
        EXPECT_FALSE(e.message.empty()) << line;
    }
}

TEST(ParseArgs, UnknownSubcommandIsNamed) {
    ParseExit e = parse_exit("bogus --compact");
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.message, "unrecognized subcommand 'bogus'");
    EXPECT_THAT(e.text, HasSubstr("unrecognized subcommand 'bogus'\n"));
    EXPECT_EQ(parse_exit("--compact").message, "A subcommand is required");
}

TEST(ParseArgs, EmptyNumberIsAUsageError) {
    EXPECT_EQ(parse_exit(std::vector<std::string>{"ovrin", "click", "--x", ""}).status, 2);
    EXPECT_EQ(parse_exit(std::vector<std::string>{"ovrin", "scroll", "up", "--amount", ""}).status, 2);
}

TEST(ParseArgs, NumbersThatAreNotFiniteAreUsageErrors) {
    const char* lines[] = {"move-window --app A --x nan --y 0", "move-window --app A --x 0 --y -inf",
                           "resize-window --app A --width inf --height 1", "click --x NaN --y 1",
                           "drag --from-x infinity", "observe --refresh nan"};
    for (const char* line : lines) {
        ParseExit e = parse_exit(std::string(line));
        EXPECT_EQ(e.status, 2) << line;
        EXPECT_THAT(e.text, HasSubstr("expected a number")) << line;
    }
}

TEST(ParseArgs, UnusableTimeoutIsRefusedWithAClearMessage) {
    for (const char* value : {"-1", "nan", "NaN", "inf", "-inf", "1e300", "9300000000", "soon", ""}) {
        ParseExit e = parse_exit(std::vector<std::string>{"ovrin", "--timeout", value, "apps"});
        EXPECT_EQ(e.status, 2) << value;
        EXPECT_THAT(e.text, HasSubstr("--timeout")) << value;
    }
    EXPECT_EQ(parse_ok("--timeout 0 apps").timeout, 0);
    EXPECT_EQ(parse_ok("--timeout 2.5 apps").timeout, 2.5);
    EXPECT_EQ(parse_ok("--timeout 9000000000 apps").timeout, 9e9);
}

TEST(ParseArgs, GlobalOptionsBeforeTheSubcommand) {
    Cli c = parse_ok("--human --compact --timeout 7 -v --cdp --cdp-port 9222 --no-cdp apps");
    EXPECT_TRUE(c.human);
    EXPECT_TRUE(c.compact);
    EXPECT_EQ(c.timeout, 7);
    EXPECT_TRUE(c.verbose);
    EXPECT_TRUE(c.cdp);
    EXPECT_EQ(c.cdp_port, 9222);
    EXPECT_TRUE(c.no_cdp);

    Cli d = parse_ok("apps");
    EXPECT_FALSE(d.human || d.compact || d.verbose || d.cdp || d.no_cdp);
    EXPECT_EQ(d.timeout, 5);
    EXPECT_EQ(d.cdp_port, std::nullopt);
}

TEST(ParseArgs, SnapshotCompactIsItsOwnFlag) {
    Cli c = parse_ok("snapshot -c");
    EXPECT_FALSE(c.compact);
    EXPECT_TRUE(std::get<SnapshotArgs>(c.command).compact);
    Cli d = parse_ok("--compact snap --app Calculator -i --compact -d 8");
    EXPECT_TRUE(d.compact);
    auto s = std::get<SnapshotArgs>(d.command);
    EXPECT_TRUE(s.compact);
    EXPECT_TRUE(s.interactive);
    EXPECT_FALSE(s.prune);
    EXPECT_TRUE(std::get<SnapshotArgs>(parse_ok("snapshot -i -c --prune").command).prune);
    EXPECT_EQ(s.app, "Calculator");
    EXPECT_EQ(s.depth, 8u);
}

// One table per command: a command line and the arguments it must produce (every field
// compared, so a value landing in the wrong field shows).
template <class A>
struct ArgsCase {
    std::vector<std::string> argv;  // after the program name
    A want;
};

template <class A>
void expect_args(const std::vector<ArgsCase<A>>& cases) {
    for (const auto& c : cases) {
        std::vector<std::string> argv{"ovrin"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const Cli cli = parse_ok(argv);
        const A* got = std::get_if<A>(&cli.command);
        ASSERT_NE(got, nullptr) << testing::PrintToString(c.argv);
        EXPECT_TRUE(*got == c.want) << testing::PrintToString(c.argv);
    }
}

TEST(ParseArgsFields, Tree) {
    expect_args<TreeArgs>({
        {{"tree"}, {}},
        {{"tree", "-a", "Finder", "-d", "3"}, {.app = "Finder", .depth = 3u}},
    });
}

TEST(ParseArgsFields, Click) {
    expect_args<ClickArgs>({
        {{"click", "@e5", "--x", "-5.5", "--y", "20", "--button", "right", "--count", "2", "--expect", "done"},
         {.selector = "@e5", .x = -5.5, .y = 20.0, .button = "right", .count = 2u, .expect = "done"}},
        {{"click"}, {}},
        {{"click", "--count", "010"}, {.count = 10u}},  // decimal, never octal
        {{"click", "--count", "+3", "--x", "+1.5"}, {.x = 1.5, .count = 3u}},
        // Words that are also subcommand names or aliases are plain values after the subcommand.
        {{"click", "--app", "tree"}, {.app = "tree"}},
    });
}

TEST(ParseArgsFields, Type) {
    expect_args<TypeArgs>({
        {{"type", "hello", "-s", "@e3", "--app", "Safari", "--submit", "--append"},
         {.text = "hello", .selector = "@e3", .app = "Safari", .submit = true, .append = true}},
        {{"type", "c"}, {.text = "c"}},
        {{"type", "two words"}, {.text = "two words"}},
        // The parser's own "++" (end of a subcommand's arguments) is text like any other.
        {{"type", "++"}, {.text = "++"}},
        {{"type", "++", "-s", "@e3"}, {.text = "++", .selector = "@e3"}},
        {{"type", "x", "--expect", "++"}, {.text = "x", .expect = "++"}},
    });
}

TEST(ParseArgsFields, Scroll) {
    expect_args<ScrollArgs>({
        {{"scroll", "down", "--at-selector", "x", "--app", "Music", "--expect", "y"},
         {.direction = "down", .app = "Music", .at_selector = "x", .expect = "y"}},
        {{"scroll", "up", "--amount", "10"}, {.direction = "up", .amount = 10u}},
    });
}

TEST(ParseArgsFields, Drag) {
    expect_args<DragArgs>({
        {{"drag", "a", "b", "--from-x", "1", "--from-y", "2", "--to-x", "3", "--to-y", "4"},
         {.from = "a", .to = "b", .from_x = 1.0, .from_y = 2.0, .to_x = 3.0, .to_y = 4.0}},
        {{"drag"}, {}},
    });
}

TEST(ParseArgsFields, WaitForAndEnsureText) {
    expect_args<WaitForArgs>({
        {{"wait-for", "x"}, {.selector = "x", .interval = 200}},
        {{"wait", "x", "--interval", "500"}, {.selector = "x", .interval = 500}},
    });
    expect_args<EnsureTextArgs>({
        {{"ensure-text", "@e3", "hello@example.com"}, {.selector = "@e3", .text = "hello@example.com"}},
    });
}

TEST(ParseArgsFields, OpenAndRun) {
    expect_args<OpenArgs>({
        {{"open", "Safari", "--wait"}, {.app = "Safari", .wait = true}},
        {{"open", "apps"}, {.app = "apps"}},
    });
    expect_args<RunArgs>({
        {{"run", "w.yaml", "--app", "Calculator", "--dry-run"}, {.file = "w.yaml", .app = "Calculator", .dry_run = true}},
    });
}

TEST(ParseArgsFields, ObserveAndBatch) {
    expect_args<ObserveArgs>({
        {{"observe"}, {.depth = 10, .refresh = 2.0}},
        {{"observe", "-d", "4", "--refresh", "0.5", "-a", "Mail"}, {.app = "Mail", .depth = 4, .refresh = 0.5}},
    });
    expect_args<BatchArgs>({{{"batch", "--bail"}, {.bail = true}}});
}

TEST(ParseArgsFields, ScreenshotAndWindows) {
    expect_args<ScreenshotArgs>({
        {{"screenshot", "--path", "/tmp/a.png", "-a", "Calculator"}, {.path = "/tmp/a.png", .app = "Calculator"}},
    });
    expect_args<MoveWindowArgs>({{{"move-window", "--x", "10", "--y", "20"}, {.x = 10, .y = 20}}});
    expect_args<ResizeWindowArgs>({
        {{"resize-window", "-a", "Notes", "--width", "800.5", "--height", "600"},
         {.app = "Notes", .width = 800.5, .height = 600}},
    });
}

TEST(ParseArgsFields, Completions) {
    expect_args<CompletionsArgs>({
        {{"completions", "powershell"}, {.shell = Shell::Powershell}},
        {{"completions", "elvish"}, {.shell = Shell::Elvish}},
    });
}

TEST(ParseArgs, CompletionsNamesTheFiveShellsWhenGivenAnother) {
    ParseExit e = parse_exit("completions tcsh");
    EXPECT_EQ(e.status, 2);
    for (const char* shell : {"bash", "elvish", "fish", "powershell", "zsh"}) EXPECT_THAT(e.text, HasSubstr(shell));
}

TEST(ParseArgs, HelpListsTheSubcommandsInOrderAndNoAlias) {
    ParseExit e = parse_exit("--help");
    ASSERT_EQ(e.status, 0);
    EXPECT_THAT(e.text, HasSubstr("control any desktop app from the command line"));
    EXPECT_THAT(e.text, HasSubstr("Quick start:"));
    EXPECT_THAT(parse_exit("-h").text, HasSubstr("Computer use for AI agents"));
    EXPECT_THAT(parse_exit("apps --help").text, ::testing::Not(HasSubstr("Quick start:")));
    std::size_t at = 0;
    for (const char* name :
         {"tree", "find", "click", "type", "key", "scroll-to", "scroll", "drag", "wait-for", "ensure-text",
          "get-value", "open", "run", "observe", "snapshot", "batch", "screenshot", "windows", "move-window",
          "resize-window", "focused", "text", "apps", "check-permissions", "completions", "mcp"}) {
        std::size_t found = e.text.find("\n  " + std::string(name) + " ", at);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
        at = found;
    }
    std::istringstream lines(e.text);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* alias : {"t", "f", "c", "k", "s", "wait", "gv", "r", "snap", "check"}) {
            EXPECT_FALSE(line.starts_with("  " + std::string(alias) + " ")) << line;
            EXPECT_THAT(line, ::testing::Not(HasSubstr(", " + std::string(alias) + " "))) << line;
        }
    }
}

TEST(ParseArgs, SubcommandHelpLongWithHelpShortWithH) {
    ParseExit full = parse_exit("gv --help");
    EXPECT_EQ(full.status, 0);
    EXPECT_THAT(full.text, HasSubstr("Lighter than `snapshot`"));
    EXPECT_THAT(full.text, HasSubstr("SELECTOR"));
    EXPECT_THAT(full.text, HasSubstr("--app APP"));

    ParseExit brief = parse_exit("gv -h");
    EXPECT_EQ(brief.status, 0);
    EXPECT_THAT(brief.text, HasSubstr("Get an element's value, name, role, and position"));
    EXPECT_THAT(brief.text, ::testing::Not(HasSubstr("Lighter than")));

    EXPECT_THAT(parse_exit("scroll --help").text, HasSubstr("--at-selector at"));
    EXPECT_THAT(parse_exit("wait --help").text, HasSubstr("Polls the accessibility tree"));
}

TEST(ParseArgs, VersionLine) {
    for (const char* flag : {"--version", "-V"}) {
        ParseExit e = parse_exit(flag);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.text, "ovrin 0.1.0\n");
    }
}

TEST(DescribeCommands, MirrorsTheParser) {
    CommandShape root = describe_commands();
    EXPECT_EQ(root.name, "ovrin");
    ASSERT_EQ(root.subcommands.size(), std::variant_size_v<Command>);
    EXPECT_EQ(root.subcommands.back().name, "mcp");
    EXPECT_EQ(root.subcommands[8].name, "wait-for");
    EXPECT_EQ(root.subcommands[8].aliases, std::vector<std::string>{"wait"});
    const CommandShape& completions = root.subcommands[24];
    ASSERT_EQ(completions.positionals.size(), 1u);
    EXPECT_EQ(completions.positionals[0].choices,
              (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
    bool found_timeout = false;
    for (const auto& o : root.options)
        if (o.names == std::vector<std::string>{"--timeout"}) found_timeout = o.takes_value && o.value_name == "TIMEOUT";
    EXPECT_TRUE(found_timeout);
}

}  // namespace
}  // namespace ovrin::cli
