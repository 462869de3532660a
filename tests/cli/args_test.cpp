// Parsing the command line into Cli: the table of subcommands, aliases, global options
// before the subcommand only, typed values, and what ends parsing early.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cli/args.h"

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
        {"completions zsh", "completions"},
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
    EXPECT_EQ(s.app, "Calculator");
    EXPECT_EQ(s.depth, 8u);
}

TEST(ParseArgs, ArgumentsLandInTheirFields) {
    auto tree = std::get<TreeArgs>(parse_ok("tree").command);
    EXPECT_EQ(tree.app, std::nullopt);
    EXPECT_EQ(tree.depth, std::nullopt);
    tree = std::get<TreeArgs>(parse_ok("tree -a Finder -d 3").command);
    EXPECT_EQ(tree.app, "Finder");
    EXPECT_EQ(tree.depth, 3u);

    auto click = std::get<ClickArgs>(parse_ok("click @e5 --x -5.5 --y 20 --button right --count 2 --expect done").command);
    EXPECT_EQ(click.selector, "@e5");
    EXPECT_EQ(click.x, -5.5);
    EXPECT_EQ(click.y, 20);
    EXPECT_EQ(click.button, "right");
    EXPECT_EQ(click.count, 2u);
    EXPECT_EQ(click.expect, "done");
    EXPECT_EQ(std::get<ClickArgs>(parse_ok("click").command).selector, std::nullopt);
    EXPECT_EQ(std::get<ClickArgs>(parse_ok("click --count 010").command).count, 10u);
    EXPECT_EQ(std::get<ClickArgs>(parse_ok("click --count +3 --x +1.5").command).count, 3u);
    EXPECT_EQ(std::get<ClickArgs>(parse_ok("click --x +1.5").command).x, 1.5);

    // Words that are also subcommand names or aliases are plain values after the subcommand.
    EXPECT_EQ(std::get<TypeArgs>(parse_ok("type c").command).text, "c");
    EXPECT_EQ(std::get<ClickArgs>(parse_ok("click --app tree").command).app, "tree");
    EXPECT_EQ(std::get<OpenArgs>(parse_ok("open apps").command).app, "apps");

    auto type = std::get<TypeArgs>(parse_ok("type hello -s @e3 --app Safari --submit --append").command);
    EXPECT_EQ(type.text, "hello");
    EXPECT_EQ(type.selector, "@e3");
    EXPECT_EQ(type.app, "Safari");
    EXPECT_TRUE(type.submit);
    EXPECT_TRUE(type.append);
    EXPECT_EQ(std::get<TypeArgs>(parse_ok(std::vector<std::string>{"ovrin", "type", "two words"}).command).text,
              "two words");

    auto scroll = std::get<ScrollArgs>(parse_ok("scroll down --at-selector x --app Music --expect y").command);
    EXPECT_EQ(scroll.direction, "down");
    EXPECT_EQ(scroll.amount, std::nullopt);
    EXPECT_EQ(scroll.at_selector, "x");
    EXPECT_EQ(scroll.app, "Music");
    EXPECT_EQ(scroll.expect, "y");
    EXPECT_EQ(std::get<ScrollArgs>(parse_ok("scroll up --amount 10").command).amount, 10u);

    auto drag = std::get<DragArgs>(parse_ok("drag a b --from-x 1 --from-y 2 --to-x 3 --to-y 4").command);
    EXPECT_EQ(drag.from, "a");
    EXPECT_EQ(drag.to, "b");
    EXPECT_EQ(drag.from_x, 1);
    EXPECT_EQ(drag.to_y, 4);
    EXPECT_EQ(std::get<DragArgs>(parse_ok("drag").command).from, std::nullopt);

    EXPECT_EQ(std::get<WaitForArgs>(parse_ok("wait-for x").command).interval, 200u);
    EXPECT_EQ(std::get<WaitForArgs>(parse_ok("wait x --interval 500").command).interval, 500u);

    auto ensure = std::get<EnsureTextArgs>(parse_ok("ensure-text @e3 hello@example.com").command);
    EXPECT_EQ(ensure.selector, "@e3");
    EXPECT_EQ(ensure.text, "hello@example.com");

    auto open = std::get<OpenArgs>(parse_ok("open Safari --wait").command);
    EXPECT_EQ(open.app, "Safari");
    EXPECT_TRUE(open.wait);

    auto run = std::get<RunArgs>(parse_ok("run w.yaml --app Calculator --dry-run").command);
    EXPECT_EQ(run.file, "w.yaml");
    EXPECT_EQ(run.app, "Calculator");
    EXPECT_TRUE(run.dry_run);

    auto observe = std::get<ObserveArgs>(parse_ok("observe").command);
    EXPECT_EQ(observe.depth, 10u);
    EXPECT_EQ(observe.refresh, 2.0);
    observe = std::get<ObserveArgs>(parse_ok("observe -d 4 --refresh 0.5 -a Mail").command);
    EXPECT_EQ(observe.depth, 4u);
    EXPECT_EQ(observe.refresh, 0.5);
    EXPECT_EQ(observe.app, "Mail");

    EXPECT_TRUE(std::get<BatchArgs>(parse_ok("batch --bail").command).bail);

    auto shot = std::get<ScreenshotArgs>(parse_ok("screenshot --path /tmp/a.png -a Calculator").command);
    EXPECT_EQ(shot.path, "/tmp/a.png");
    EXPECT_EQ(shot.app, "Calculator");

    auto move = std::get<MoveWindowArgs>(parse_ok("move-window --x 10 --y 20").command);
    EXPECT_EQ(move.app, std::nullopt);
    EXPECT_EQ(move.x, 10);
    EXPECT_EQ(move.y, 20);
    auto resize = std::get<ResizeWindowArgs>(parse_ok("resize-window -a Notes --width 800.5 --height 600").command);
    EXPECT_EQ(resize.app, "Notes");
    EXPECT_EQ(resize.width, 800.5);

    EXPECT_EQ(std::get<CompletionsArgs>(parse_ok("completions powershell").command).shell, Shell::Powershell);
    EXPECT_EQ(std::get<CompletionsArgs>(parse_ok("completions elvish").command).shell, Shell::Elvish);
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
          "resize-window", "focused", "text", "apps", "check-permissions", "completions"}) {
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
    ASSERT_EQ(root.subcommands.size(), 25u);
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
