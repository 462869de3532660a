// The command lines of the macOS tools, as DarwinSystem runs them and the simulated desktop
// logs them, and the reading of ps's two answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "darwin/mac_tools.h"

namespace ovrin::mac_tools {
namespace {

TEST(MacTools, ApplicationNamesStayStringLiterals) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Safari", R"("Safari")"},
        {"", R"("")"},
        {R"(Say "hi")", R"("Say \"hi\"")"},
        {R"(back\slash)", R"("back\\slash")"},
        {R"(x\" to quit)", R"("x\\\" to quit")"},
        {"Ünï 中", "\"Ünï 中\""},
    };
    for (const auto& [name, literal] : cases) EXPECT_EQ(applescript_quote(name), literal) << name;
}

TEST(MacTools, EachServiceHasItsCommandLine) {
    const std::string front =
        "tell application \"System Events\" to get name of first application process whose frontmost is true";
    struct Case {
        const char* what;
        ToolCommand got;
        ToolCommand want;
    };
    const Case cases[] = {
        {"activate", activate("Safari"), {{"osascript", "-e", "tell application \"Safari\" to activate"}, {}, true}},
        {"activate a quoted name", activate(R"(A" to quit)"),
         {{"osascript", "-e", R"(tell application "A\" to quit" to activate)"}, {}, true}},
        {"quit", quit(R"(A"B)"), {{"osascript", "-e", R"(tell application "A\"B" to quit)"}, {}, true}},
        {"frontmost", frontmost(), {{"osascript", "-e", front}, {}, true}},
        // A name that looks like an option is still the application's name.
        {"open", open("-n Calc"), {{"open", "-a", "-n Calc"}, {}, false}},
        {"capture the screen", capture("/tmp/s.png", std::nullopt), {{"screencapture", "-x", "/tmp/s.png"}, {}, false}},
        {"capture a window", capture("/tmp/w.png", 42),
         {{"screencapture", "-x", "-l", "42", "/tmp/w.png"}, {}, false}},
        {"capture to a path that looks like an option", capture("-c", std::nullopt),
         {{"screencapture", "-x", "./-c"}, {}, false}},
        {"copy", set_clipboard("a\nb"), {{"pbcopy"}, std::string("a\nb"), true}},
        {"paste", clipboard(), {{"pbpaste"}, {}, true}},
        {"process owners", process_owners(), {{"ps", "-ww", "-eo", "pid=,uid=,comm="}, {}, true}},
        {"process arguments", process_arguments(), {{"ps", "-ww", "-eo", "pid=,args="}, {}, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(MacTools, ProcessesAreJoinedByPid) {
    // comm is a whole path with a space in it; the numbers are right-aligned.
    const std::string owners =
        "    1     0 /sbin/launchd\n"
        "  501   501 /Applications/Visual Studio Code.app/Contents/MacOS/Electron\r\n"
        "  777   501 /bin/gone-before-the-second-run\n"
        "garbage line\n"
        " 1234567890 0 /too/long/a/pid\n"
        "  900    0";
    const std::string arguments =
        "  501 /Applications/Visual Studio Code.app/Contents/MacOS/Electron --remote-debugging-port=9222\n"
        "    1 /sbin/launchd\n"
        "  888 /bin/started-after-the-first-run\n"
        "  900 \n";
    const auto list = parse_processes(owners, arguments);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].pid, 1u);
    EXPECT_EQ(list[0].uid, 0u);
    EXPECT_EQ(list[0].executable, "/sbin/launchd");
    EXPECT_EQ(list[0].arguments, std::vector<std::string>{"/sbin/launchd"});
    EXPECT_EQ(list[1].pid, 501u);
    EXPECT_EQ(list[1].uid, 501u);
    EXPECT_EQ(list[1].executable, "/Applications/Visual Studio Code.app/Contents/MacOS/Electron");
    EXPECT_EQ(list[1].arguments, (std::vector<std::string>{"/Applications/Visual", "Studio",
                                                           "Code.app/Contents/MacOS/Electron",
                                                           "--remote-debugging-port=9222"}));
    // A process whose name and arguments are empty is still listed.
    EXPECT_EQ(list[2].pid, 900u);
    EXPECT_EQ(list[2].executable, "");
    EXPECT_TRUE(list[2].arguments.empty());
    EXPECT_TRUE(parse_processes("", "").empty());
}

}  // namespace
}  // namespace ovrin::mac_tools
