// Completion scripts: help texts with the characters each shell treats specially must
// come out as data, and every script must at least be valid for its shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/completions.h"
#include "support/temp_dir.h"

namespace ovrin::cli {
namespace {

using ::testing::HasSubstr;

// A definition whose texts carry quotes, brackets, colons, backslashes and `$(...)`.
CommandShape nasty() {
    CommandShape root;
    root.name = "ovrin";
    root.about = "top";
    root.options.push_back({{"--timeout"}, "TIMEOUT", "Seconds [default: 5]", true, false, {}, "number", 0.0, {}});
    CommandShape sub;
    sub.name = "say";
    sub.aliases = {"s"};
    sub.about = "It's [odd]: a \\ b $(touch /tmp/ovrin-pwned) `x`";
    sub.options.push_back({{"-a", "--app"}, "APP", "Don't: [x] \\ '$HOME'", true, false, {}, "string", {}, {}});
    sub.options.push_back({{"--loud"}, "", "Shout 'now'", false, false, {}, "boolean", {}, {}});
    sub.positionals.push_back({{}, "SHELL", "Which: one", true, true, {"bash", "zsh"}, "string", {}, {}});
    root.subcommands.push_back(sub);
    return root;
}

bool shell_accepts(const char* shell, const std::string& script) {
    const test::TempDir dir("ovrin-completion");
    const auto path = dir.write("script", script);
    int rc = std::system((std::string(shell) + " -n '" + path.string() + "' 2>/dev/null").c_str());
    return rc == 0;
}

TEST(CompletionScript, SpecialCharactersAreEscapedPerShell) {
    CommandShape def = nasty();
    std::string zsh = completion_script(Shell::Zsh, def);
    EXPECT_THAT(zsh, HasSubstr("'(-a --app)'{-a+,--app=}'[Don'\\''t\\: \\[x\\] \\\\ '\\''$HOME'\\'']:APP:_default'"));
    EXPECT_THAT(zsh, HasSubstr("'say:It'\\''s [odd]: a \\ b $(touch /tmp/ovrin-pwned) `x`'"));
    EXPECT_THAT(zsh, HasSubstr("':SHELL -- Which\\: one:(bash zsh)'"));
    EXPECT_THAT(zsh, HasSubstr("(say|s)"));

    std::string fish = completion_script(Shell::Fish, def);
    EXPECT_THAT(fish, HasSubstr("-s a -l app -d 'Don\\'t: [x] \\\\ \\'$HOME\\'' -r"));
    EXPECT_THAT(fish, HasSubstr("__fish_seen_subcommand_from say s"));

    std::string elvish = completion_script(Shell::Elvish, def);
    EXPECT_THAT(elvish, HasSubstr("cand --app 'Don''t: [x] \\ ''$HOME'''"));
    EXPECT_THAT(elvish, HasSubstr("&'ovrin;s'= {"));

    std::string ps = completion_script(Shell::Powershell, def);
    EXPECT_THAT(ps, HasSubstr("[CompletionResult]::new('--loud', '--loud', [CompletionResultType]::ParameterName, "
                              "'Shout ''now''')"));
    EXPECT_THAT(ps, HasSubstr("'ovrin;say' {"));
}

TEST(CompletionScript, BashAndZshScriptsParse) {
    for (const CommandShape& def : {nasty(), describe_commands()}) {
        EXPECT_TRUE(shell_accepts("bash", completion_script(Shell::Bash, def)));
        EXPECT_TRUE(shell_accepts("zsh", completion_script(Shell::Zsh, def)));
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/ovrin-pwned"));
}

TEST(CompletionScript, BashRecognisesAliasesAndSkipsGlobalOptionValues) {
    std::string bash = completion_script(Shell::Bash, describe_commands());
    EXPECT_THAT(bash, HasSubstr("        get-value|gv)\n"));
    EXPECT_THAT(bash, HasSubstr("            --timeout|--cdp-port|--session)\n                i=$((i + 1))"));
    EXPECT_THAT(bash, HasSubstr("complete -F _ovrin"));
}

}  // namespace
}  // namespace ovrin::cli
