// The command line end to end: parsing, help, exit statuses, output formats, logging,
// the application and window commands and the completion scripts of the built binary,
// run against a simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

constexpr const char* kDesktop = R"({
  "frontmost": "Calculator",
  "apps": [
    {"name": "Calculator", "pid": 101, "root": {
      "AXRole": "AXApplication", "AXTitle": "Calculator",
      "children": [
        {"AXRole": "AXWindow", "AXTitle": "Calculator",
         "AXPosition": {"x": 100, "y": 100}, "AXSize": {"width": 300, "height": 400},
         "settable": ["AXPosition", "AXSize"],
         "children": [
           {"AXRole": "AXButton", "AXTitle": "7", "AXIdentifier": "seven", "actions": ["AXPress"],
            "AXPosition": {"x": 110, "y": 200}, "AXSize": {"width": 40, "height": 40}},
           {"AXRole": "AXTextField", "AXTitle": "Display", "AXValue": "42", "AXFocused": true,
            "AXIdentifier": "display"}
         ]}
      ]}},
    {"name": "Fixed", "pid": 102, "root": {
      "AXRole": "AXApplication", "AXTitle": "Fixed",
      "children": [{"AXRole": "AXWindow", "AXTitle": "Fixed",
                    "AXPosition": {"x": 0, "y": 0}, "AXSize": {"width": 10, "height": 10}}]}}
  ],
  "installed": {
    "Notes": {"pid": 202, "root": {"AXRole": "AXApplication", "AXTitle": "Notes",
                                   "children": [{"AXRole": "AXWindow", "AXTitle": "Notes"}]}}
  }
})";

// A private desktop per test: commands write their changes back to it.
struct Desktop {
    TempDir dir;
    std::filesystem::path file;
    explicit Desktop(const std::string& content = kDesktop) : file(dir.write("desktop.json", content)) {}

    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.env["OVRIN_FAKE_DESKTOP"] = file.string();
        options.env["HOME"] = dir.path().string();
        return run_ovrin(args, options);
    }
    // The event log: every action, attribute set and tool run the commands caused.
    std::string events() const { return read_file(events_path(file)).value_or(""); }
};

json parse(const std::string& text) { return json::parse(text); }

// ---- parsing and its exits -------------------------------------------------------------

TEST(CliUsage, NoSubcommandIsAUsageErrorBeforeAnyPlatform) {
    Desktop d;
    RunResult r = d.run({"-v"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // not even the debug line that follows start-up
    EXPECT_THAT(r.err, HasSubstr("subcommand is required"));
    EXPECT_EQ(d.events(), "");
}

TEST(CliUsage, UsageErrorsExitWith2OnStandardError) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"apps", "--compact"}, "--compact"},
        {{"scroll", "down", "--at", "x"}, "--at"},
        {{"completions", "tcsh"}, "bash,elvish,fish,powershell,zsh"},
        {{"find"}, "SELECTOR"},
        {{"click", "--count", "-1"}, "--count"},
        {{"--timeout", "-1", "apps"}, "--timeout"},
        {{"--timeout", "nan", "apps"}, "--timeout"},
        {{"--timeout", "inf", "apps"}, "--timeout"},
        {{"--timeout", "1e300", "apps"}, "--timeout"},
        {{"move-window", "--app", "Calculator", "--x", "nan", "--y", "0"}, "--x"},
    };
    Desktop d;
    for (const auto& c : cases) {
        RunResult r = d.run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_THAT(r.err, HasSubstr(c.says)) << c.args[0];
    }
}

TEST(CliUsage, RefusedTimeoutRunsNothing) {
    Desktop d;
    RunResult r = d.run({"--timeout", "-5", "open", "Notes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(d.events(), "");
    EXPECT_THAT(read_file(d.file).value_or(""), Not(HasSubstr("\"Notes\", \"pid\"")));
}

TEST(CliUsage, HelpAndVersionExitWith0OnStandardOutput) {
    RunResult help = run_ovrin({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* name :
         {"tree", "find", "click", "type", "key", "scroll-to", "scroll", "drag", "wait-for", "ensure-text",
          "get-value", "open", "run", "observe", "snapshot", "batch", "screenshot", "windows", "move-window",
          "resize-window", "focused", "text", "apps", "check-permissions", "completions"})
        EXPECT_THAT(help.out, HasSubstr("\n  " + std::string(name) + " ")) << name;
    for (const char* alias : {"t", "f", "c", "k", "s", "wait", "gv", "r", "snap", "check"})
        EXPECT_THAT(help.out, Not(HasSubstr("\n  " + std::string(alias) + " "))) << alias;

    RunResult version = run_ovrin({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ovrin 0.1.0\n");
}

TEST(CliUsage, AliasesSelectTheirCommandsHelp) {
    struct Case {
        const char* alias;
        const char* usage;
    };
    for (const Case& c : {Case{"gv", "get-value"}, Case{"wait", "wait-for"}, Case{"snap", "snapshot"},
                          Case{"check", "check-permissions"}}) {
        RunResult r = run_ovrin({c.alias, "--help"});
        EXPECT_EQ(r.status, 0) << c.alias;
        EXPECT_THAT(r.out, HasSubstr("Usage: ovrin " + std::string(c.usage))) << c.alias;
    }
}

TEST(CliUsage, ScrollAcceptsAtSelector) {
    Desktop d;
    RunResult r = d.run({"--timeout", "0", "scroll", "down", "--at-selector", "role=button", "--app", "Calculator"});
    EXPECT_NE(r.status, 2) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Run with --help")));
}

// ---- output and errors -------------------------------------------------------------------

TEST(CliOutput, CompactBeforeTheSubcommandPrintsOneLine) {
    Desktop d;
    RunResult r = d.run({"--compact", "apps"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "[{\"name\":\"Calculator\",\"pid\":101,\"frontmost\":true},"
              "{\"name\":\"Fixed\",\"pid\":102,\"frontmost\":false}]\n");

    RunResult pretty = d.run({"apps"});
    EXPECT_THAT(pretty.out, StartsWith("[\n  {\n    \"name\": \"Calculator\",\n"));
    EXPECT_EQ(parse(pretty.out), parse(r.out));
}

TEST(CliOutput, ErrorReportsFollowHumanAndCompact) {
    Desktop d;
    struct Case {
        std::vector<std::string> args;
        bool json_report;
    };
    const Case cases[] = {
        {{"tree", "--app", "Nowhere"}, true},
        {{"--compact", "tree", "--app", "Nowhere"}, true},
        {{"--human", "--compact", "tree", "--app", "Nowhere"}, true},
        {{"--human", "tree", "--app", "Nowhere"}, false},
    };
    for (const auto& c : cases) {
        RunResult r = d.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (c.json_report) {
            EXPECT_THAT(r.err, StartsWith("{\n  \"error\": true,\n  \"message\": \"application not found"));
            EXPECT_THAT(r.err, HasSubstr("\n  \"type\": \"application_not_found\"\n}\n"));
        } else {
            EXPECT_THAT(r.err, StartsWith("error: application not found"));
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
        }
    }
}

TEST(CliOutput, WithoutADesktopBindingEveryCommandSaysHowToGetOne) {
    RunOptions plain;
    plain.unset = {"DISPLAY", "WAYLAND_DISPLAY"};  // no desktop of the machine's to fall back on
    RunResult r = run_ovrin({"apps"}, plain);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("OVRIN_FAKE_DESKTOP"));
    EXPECT_THAT(r.err, HasSubstr("\"type\": \"unsupported_platform\""));
}

// A desktop file that is missing or not a desktop is an error naming it, never an empty
// desktop on which a coordinate click "succeeds".
TEST(CliOutput, AnUnusableDesktopFileIsNamedAndNothingIsActedOn) {
    TempDir dir;
    const auto broken = dir.write("broken.json", "[1, 2");
    for (const std::string& path : {(dir.path() / "missing.json").string(), broken.string()}) {
        RunOptions o;
        o.env["OVRIN_FAKE_DESKTOP"] = path;
        RunResult r = run_ovrin({"click", "--x", "1", "--y", "1"}, o);
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_THAT(r.err, HasSubstr(path));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.json"));
}

// ---- logging -------------------------------------------------------------------------------

TEST(CliLogging, FilterFromEnvironmentVerboseForcesDebug) {
    Desktop d;
    struct Case {
        std::optional<std::string> ovrin_log;
        bool verbose;
        bool debug_shown;
    };
    const Case cases[] = {
        {std::nullopt, false, false},     // default warn
        {"debug", false, true},           //
        {"DEBUG", false, true},           // level names in any case
        {"ovrin=debug,error", false, false},  // a filter for another logger and an error floor
        {"error", false, false},          //
        {"loud", false, false},           // malformed: warn, and no complaint
        {"debug,", false, false},         // malformed as a whole: warn
        {"error", true, true},            // --verbose wins over the variable
    };
    for (const auto& c : cases) {
        RunOptions o;
        if (c.ovrin_log) o.env["OVRIN_LOG"] = *c.ovrin_log;
        std::vector<std::string> args;
        if (c.verbose) args.push_back("-v");
        args.push_back("--compact");
        args.push_back("apps");
        RunResult r = d.run(args, o);
        std::string label = c.ovrin_log.value_or("(unset)") + (c.verbose ? " -v" : "");
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(r.out.find("[debug]") != std::string::npos, c.debug_shown) << label << "\n" << r.out;
        EXPECT_THAT(r.out, HasSubstr("[{\"name\":\"Calculator\"")) << label;  // the result follows the log lines
    }
}

// ---- apps, check-permissions, tree --------------------------------------------------------

TEST(CliCommands, CheckPermissions) {
    Desktop granted;
    for (auto args : {std::vector<std::string>{"check-permissions"}, {"--compact", "check"}}) {
        RunResult r = granted.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Accessibility permissions: granted\n");
        EXPECT_EQ(r.err, "");
    }

    json untrusted = json::parse(kDesktop);
    untrusted["trusted"] = false;
    Desktop denied(untrusted.dump());
    RunResult r = denied.run({"check-permissions"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Accessibility permissions: NOT granted\n\nGo to: System Settings > Privacy & Security > "
              "Accessibility\n");
}

TEST(CliCommands, TreeOfAnAppWithAndWithoutDepth) {
    Desktop d;
    RunResult full = d.run({"tree", "--app", "Calculator"});
    ASSERT_EQ(full.status, 0) << full.err;
    json root = parse(full.out);
    EXPECT_EQ(root["role"], "application");
    EXPECT_EQ(root["children"][0]["children"][0]["name"], "7");

    RunResult shallow = d.run({"--compact", "t", "-a", "Calculator", "-d", "1"});
    ASSERT_EQ(shallow.status, 0) << shallow.err;
    json top = parse(shallow.out);
    EXPECT_EQ(top["children"][0]["role"], "window");
    EXPECT_FALSE(top["children"][0].contains("children"));

    RunResult everything = d.run({"tree"});
    ASSERT_EQ(everything.status, 0) << everything.err;
    EXPECT_THAT(everything.out, HasSubstr("\"Fixed\""));
}

// ---- applications and windows --------------------------------------------------------------

TEST(CliCommands, WindowsFocusedAndText) {
    Desktop d;
    RunResult windows = d.run({"windows", "--app", "Calculator"});
    ASSERT_EQ(windows.status, 0) << windows.err;
    json list = parse(windows.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Calculator");
    EXPECT_EQ(list[0]["app"], "Calculator");

    RunResult focused = d.run({"focused"});
    ASSERT_EQ(focused.status, 0) << focused.err;
    EXPECT_EQ(parse(focused.out)["id"], "display");

    RunResult text = d.run({"--compact", "text", "--app", "Calculator"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("42"));
    EXPECT_EQ(text.out.back(), '\n');
    EXPECT_THAT(text.out, Not(StartsWith("\"")));  // raw text, not a JSON string
}

TEST(CliCommands, MoveAndResizeWindow) {
    Desktop d;
    RunResult no_app = d.run({"move-window", "--x", "10", "--y", "20"});
    EXPECT_EQ(no_app.status, 1);
    EXPECT_EQ(no_app.out, "");
    EXPECT_THAT(no_app.err, HasSubstr("\"message\": \"platform error: move-window requires --app\""));
    EXPECT_THAT(no_app.err, HasSubstr("\"type\": \"platform_error\""));
    EXPECT_EQ(d.events(), "");  // the platform was never asked

    RunResult no_app2 = d.run({"resize-window", "--width", "1", "--height", "2"});
    EXPECT_EQ(no_app2.status, 1);
    EXPECT_THAT(no_app2.err, HasSubstr("resize-window requires --app"));

    RunResult moved = d.run({"--compact", "move-window", "--app", "Calculator", "--x", "10.5", "--y", "20"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, "{\"success\":true,\"message\":\"moved Calculator to (10.5, 20)\"}\n");

    RunResult resized = d.run({"--compact", "resize-window", "-a", "Calculator", "--width", "640", "--height",
                               "480.25"});
    ASSERT_EQ(resized.status, 0) << resized.err;
    EXPECT_EQ(resized.out, "{\"success\":true,\"message\":\"resized Calculator to (640, 480.25)\"}\n");

    json window = parse(d.run({"windows", "--app", "Calculator"}).out)[0];
    EXPECT_EQ(window["position"]["x"], 10.5);
    EXPECT_EQ(window["size"]["height"], 480.25);

    // A window that does not let itself be moved is a result, not an error.
    RunResult refused = d.run({"--compact", "move-window", "--app", "Fixed", "--x", "1", "--y", "2"});
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.out, "{\"success\":false,\"message\":\"failed to move window\"}\n");
    RunResult refused2 = d.run({"--compact", "resize-window", "--app", "Fixed", "--width", "1", "--height", "2"});
    EXPECT_EQ(refused2.status, 0) << refused2.err;
    EXPECT_EQ(refused2.out, "{\"success\":false,\"message\":\"failed to resize window\"}\n");
}

TEST(CliCommands, OpenLaunchesAndOptionallyWaits) {
    Desktop d;
    RunResult opened = d.run({"--compact", "open", "Notes", "--wait"});
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "{\"success\":true,\"message\":\"opened 'Notes'\"}\n");
    EXPECT_THAT(d.run({"--compact", "apps"}).out, HasSubstr("\"Notes\""));

    RunResult unknown = d.run({"open", "Nowhere"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
}

TEST(CliCommands, ScreenshotSavesWhereAsked) {
    Desktop d;
    auto path = d.dir.path() / "shot.png";
    RunResult r = d.run({"--compact", "screenshot", "--path", path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    json result = parse(r.out);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["path"], path.string());
    auto png = read_file(path);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(1, 3), "PNG");
}

// ---- the demo ----------------------------------------------------------------------------

// The README sends newcomers without a display to scripts/demo-simulated: every command
// it shows has to work today.
TEST(CliDemo, EveryStepSucceedsOnTheExampleDesktop) {
    RunOptions o;
    o.env["OVRIN_DEMO_BIN"] = ovrin_binary().string();
    RunResult r = run_program({"bash", (source_dir() / "scripts" / "demo-simulated").string()}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, Not(HasSubstr("(exit status"))) << r.out;
    EXPECT_THAT(r.out, HasSubstr("val=\"7 + 5\" id=calc-display"));  // the clicks reached the display
    EXPECT_THAT(r.out, HasSubstr("\nDone."));
}

// ---- completions -------------------------------------------------------------------------

TEST(CliCompletions, EveryShellGetsAScriptWithoutTouchingTheDesktop) {
    json untrusted = json::parse(kDesktop);
    untrusted["trusted"] = false;
    Desktop d(untrusted.dump());
    for (const char* shell : {"bash", "elvish", "fish", "powershell", "zsh"}) {
        RunResult r = d.run({"--compact", "completions", shell});
        EXPECT_EQ(r.status, 0) << shell;
        EXPECT_EQ(r.err, "") << shell;
        EXPECT_THAT(r.out, HasSubstr("ovrin")) << shell;
        EXPECT_THAT(r.out, HasSubstr("check-permissions")) << shell;
    }
    EXPECT_EQ(d.events(), "");
}

TEST(CliCompletions, BashScriptLoadsAndCompletesSubcommands) {
    TempDir dir;
    auto script = dir.write("ovrin.bash", run_ovrin({"completions", "bash"}).out);
    struct Case {
        const char* words;  // COMP_WORDS, the last one being completed
        const char* expected;
    };
    const Case cases[] = {
        {"ovrin sn", "snapshot"},
        {"ovrin --compact ap", "apps"},
        {"ovrin --timeout 5 wi", "windows"},
        {"ovrin scroll-", "scroll-to"},
        {"ovrin completions p", "powershell"},
        {"ovrin gv --a", "--app"},
        {"ovrin snapshot --inter", "--interactive"},
    };
    for (const auto& c : cases) {
        std::string program = "source '" + script.string() +
                               "' || exit 9\n"
                               "COMP_WORDS=(" + std::string(c.words) + ")\n"
                               "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                               "_ovrin\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        RunResult r = run_program({"bash", "-c", program});
        EXPECT_EQ(r.status, 0) << c.words << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.words;
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.words;
    }

    // After an option that takes a value nothing is offered, so the shell falls back to files.
    std::string program = "source '" + script.string() +
                          "'\nCOMP_WORDS=(ovrin tree --app '')\nCOMP_CWORD=3\n_ovrin\necho \"${#COMPREPLY[@]}\"\n"
                          "complete -p ovrin\n";
    RunResult r = run_program({"bash", "-c", program});
    EXPECT_THAT(r.out, StartsWith("0\n"));
    EXPECT_THAT(r.out, HasSubstr("-F _ovrin"));
    EXPECT_THAT(r.out, HasSubstr("-o default"));
}

TEST(CliCompletions, ZshScriptLoadsIntoCompinit) {
    TempDir dir;
    auto script = dir.write("_ovrin", run_ovrin({"completions", "zsh"}).out);
    RunOptions o;
    o.env["HOME"] = dir.path().string();  // no user zshrc, compinit dump goes here
    std::string program = "autoload -U compinit; compinit -u -d '" + (dir.path() / "zcompdump").string() +
                          "'; source '" + script.string() +
                          "' || exit 9; print -r -- ${_comps[ovrin]}; whence -w _ovrin_commands";
    RunResult r = run_program({"zsh", "-f", "-c", program}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "_ovrin\n_ovrin_commands: function\n");
}

TEST(CliCompletions, FishCompletesSubcommandsOptionsAndValues) {
    TempDir dir;
    auto script = dir.write("ovrin.fish", run_ovrin({"completions", "fish"}).out);
    RunOptions o;
    o.env["HOME"] = dir.path().string();
    struct Case {
        const char* typed;
        const char* first;
    };
    const Case cases[] = {
        {"ovrin sn", "snapshot\tSnapshot the accessibility tree with refs\n"},
        {"ovrin --compact ap", "apps\tList running applications\n"},
        {"ovrin gv --a", "--app\tTarget application name\n"},
        {"ovrin completions p", "powershell\tShell to generate completions for\n"},
    };
    for (const auto& c : cases) {
        RunResult r = run_program(
            {"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", script.string(), c.typed}, o);
        EXPECT_EQ(r.status, 0) << c.typed << ": " << r.err;
        EXPECT_EQ(r.out, c.first) << c.typed;
    }
}

// Elvish's editor exists only in an interactive shell: the test binds the completer to
// a variable instead and lists the candidate texts it produces.
TEST(CliCompletions, ElvishCompleterOffersCandidatesPerLevel) {
    TempDir dir;
    std::string script = run_ovrin({"completions", "elvish"}).out;
    const std::string bind = "set edit:completion:arg-completer[ovrin] =";
    const std::string candidate = "edit:complex-candidate $text &display=";
    ASSERT_NE(script.find(bind), std::string::npos);
    ASSERT_NE(script.find(candidate), std::string::npos);
    script.replace(script.find(bind), bind.size(), "var completer =");
    script.replace(script.find(candidate), candidate.size(), "put $text; nop ");
    script += "$completer ovrin sn | each {|c| if (str:has-prefix $c sn) { echo $c } }\n"
              "$completer ovrin gv '' | each {|c| echo $c }\n"
              "$completer ovrin --compact --timeout 5 completions '' | each {|c| echo $c }\n";
    auto path = dir.write("test.elv", script);
    RunOptions o;
    o.env["HOME"] = dir.path().string();
    RunResult r = run_program({"elvish", "-norc", path.string()}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "snapshot\n--help\n-h\n-a\n--app\n--help\n-h\nbash\nelvish\nfish\npowershell\nzsh\n");
}

// Drives an interactive zsh in a pseudo-terminal: types the words, presses Tab and waits
// for the completed line (or the listed candidates) to appear.
TEST(CliCompletions, ZshCompletesSubcommandsOptionsAndValues) {
    TempDir home;
    home.write("_ovrin", run_ovrin({"completions", "zsh"}).out);
    auto driver = home.write("drive.zsh", R"(setopt extendedglob
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='> '; autoload -U compinit; compinit -u -d \"\$HOME/zcompdump\"; source \"\$HOME/_ovrin\""
zpty -w -n z "$1"$'\t'
all=""
integer tries=0
while (( tries++ < 400 )); do
    if zpty -r -t z chunk; then
        all+=$chunk
        plain=${${all//$'\e'\[[0-9;?]#[a-zA-Z]/}//$'\r'/}
        [[ $plain == *"$2"* ]] && { print -r -- found; break }
    else
        sleep 0.05
    fi
done
zpty -d z
)");
    struct Case {
        const char* typed;
        const char* shows;
    };
    const Case cases[] = {
        {"ovrin sn", "ovrin snapshot "},
        {"ovrin --compact ap", "ovrin --compact apps "},
        {"ovrin --timeout 5 wi", "ovrin --timeout 5 windows "},
        {"ovrin gv --a", "ovrin gv --app="},
        {"ovrin completions pow", "ovrin completions powershell "},
        {"ovrin scr", "Scroll an element into view using AXScrollToVisible"},
    };
    RunOptions o;
    o.env["HOME"] = home.path().string();
    for (const auto& c : cases) {
        RunResult r = run_program({"zsh", "-f", driver.string(), c.typed, c.shows}, o);
        EXPECT_EQ(r.out, "found\n") << c.typed << "\n" << r.err;
    }
}

}  // namespace
}  // namespace ovrin::test
