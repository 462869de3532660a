// Electron detection, the CDP port cache and relaunch, with a small fake
// ToolRunner standing in for `ps` and `osascript` (and the real `ps` for another user's
// process).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "process/process.h"
#include "web/detect.h"
#include "support/temp_home.h"

namespace {

using namespace ovrin;
using namespace ovrin::web;
using Clock = std::chrono::steady_clock;

// `ps` answers from fixed text per format ("args", "comm,args"); every call is recorded.
class FakeTools final : public sys::ToolRunner {
public:
    std::map<std::string, std::string> ps;  // format -> output
    bool ps_missing = false;
    std::vector<std::vector<std::string>> calls;

    sys::ToolRun run_tool(const std::vector<std::string>& argv, const std::optional<std::string>&, bool) override {
        calls.push_back(argv);
        sys::ToolRun run;
        if (argv.at(0) == "ps") {
            if (ps_missing) {
                run.start_error = "No such file or directory";
                return run;
            }
            run.started = true;
            run.exit_status = 0;
            if (argv.size() == 3 && argv[1] == "-eo") run.out = ps[argv[2]];
            return run;
        }
        run.started = true;
        run.exit_status = 0;
        return run;
    }

    int count(std::string_view tool) const {
        int n = 0;
        for (auto& c : calls) n += c.at(0) == tool;
        return n;
    }
};

using ovrin::test::TempHome;
using ovrin::test::read_text;

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A listening socket on 127.0.0.1 for the lifetime of the object.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::uint16_t closed_port() {
    Listener l;
    return l.port();
}

class Detect : public ::testing::Test {
protected:
    void SetUp() override { clear_electron_cache(); }
    void TearDown() override { clear_electron_cache(); }

    // The process list as `ps -eo pid,uid,comm,args` prints it, each line given as
    // "args" (pid 0, our uid) or {pid, uid, args}.
    struct Process {
        Process(std::string a) : args(std::move(a)) {}  // NOLINT: a plain line is the common case
        Process(std::uint32_t p, unsigned u, std::string a) : pid(p), uid(u), args(std::move(a)) {}
        std::uint32_t pid = 0;
        unsigned uid = ::getuid();
        std::string args;
    };
    void processes(const std::vector<Process>& list, bool header = true) {
        std::string out = header ? "    PID   UID COMMAND         COMMAND\n" : "";
        for (const auto& p : list) {
            std::string first = p.args.substr(0, p.args.find(' '));
            std::string comm = first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
            char head[64];
            std::snprintf(head, sizeof head, "%7u %5u ", p.pid, p.uid);
            out += head + comm + " " + p.args + "\n";
        }
        tools.ps["pid,uid,comm,args"] = out;
    }

    TempHome home;
    FakeTools tools;
};

AppIdentity running(std::string name, std::uint32_t pid = 4242) { return AppIdentity{std::move(name), pid, true}; }

// ---------------------------------------------------------------------------------------

TEST_F(Detect, IsPortOpen) {
    Listener l;
    EXPECT_TRUE(is_port_open(l.port()));
    std::uint16_t port = l.port();
    l.close();
    auto start = Clock::now();
    EXPECT_FALSE(is_port_open(port));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
}

TEST_F(Detect, PortCachePathFollowsHome) {
    EXPECT_EQ(port_cache_path(), home.dir() / ".ovrin/cdp-ports.json");
}

TEST_F(Detect, SavePortCacheWritesSortedTwoSpaceJsonWholeAndPrivately) {
    save_port_cache("b", 2);
    save_port_cache("a", 1);
    save_port_cache("B", 3);
    save_port_cache("b", 22);
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"B\": 3,\n  \"a\": 1,\n  \"b\": 22\n}");
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(home.dir() / ".ovrin")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);  // no temporary file left behind
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(*port_cache_path()).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(home.dir() / ".ovrin").permissions() & perms::all, perms::owner_all);
    auto cache = load_port_cache();
    EXPECT_EQ(cache["a"], 1);
}

TEST_F(Detect, SavePortCacheReplacesAnUnparsableOrTooDeepFile) {
    for (std::string text : {std::string("{not json"), std::string("[1,2]"),
                             "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}) {
        write_text(*port_cache_path(), text);
        save_port_cache("Slack", 9222);
        EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Slack\": 9222\n}");
    }
}

// Without HOME the cache lives in the password database's home, never under the
// working directory.
TEST_F(Detect, HomeUnsetNeverMeansTheWorkingDirectory) {
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(home.dir());
    unsetenv("HOME");
    const char* profile = std::getenv("USERPROFILE");
    std::optional<std::string> saved_profile = profile ? std::optional<std::string>(profile) : std::nullopt;
    unsetenv("USERPROFILE");
    auto path = port_cache_path();
    if (path) {
        EXPECT_TRUE(path->is_absolute()) << *path;
        EXPECT_FALSE(path->string().starts_with(home.dir().string())) << *path;
    }
    // The bundle checks use the empty text for the home: nothing under "/Applications" here.
    EXPECT_FALSE(check_electron(tools, AppIdentity{"NoSuchOvrinApp"}));
    EXPECT_EQ(relaunch_with_cdp(tools, "NoSuchOvrinApp"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(home.dir() / ".ovrin"));
    if (saved_profile) setenv("USERPROFILE", saved_profile->c_str(), 1);
    std::filesystem::current_path(old_cwd);
}

// ---------------------------------------------------------------------------------------
// The process list

TEST_F(Detect, ProcessLinesOfRealAndSimulatedPs) {
    struct Case {
        std::string line;
        std::optional<ProcessLine> parsed;
    };
    const Case cases[] = {
        {"    PID   UID COMMAND         COMMAND", std::nullopt},
        {"  PID   UID COMM ARGS", std::nullopt},
        {"   12   501 /Applications/Slack.app/Contents/MacOS/Slack /Applications/Slack.app/Contents/MacOS/Slack",
         ProcessLine{12, 501, "/Applications/Slack.app/Contents/MacOS/Slack /Applications/Slack.app/Contents/MacOS/Slack"}},
        {"0 1000 chromium /usr/lib/chromium/chromium --x", ProcessLine{0, 1000, "chromium /usr/lib/chromium/chromium --x"}},
        {"7 0", std::nullopt},
        {"x 0 a b", std::nullopt},
        {"7 -1 a b", std::nullopt},
        {"99999999999 0 a b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_process_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->pid, c.parsed->pid);
        EXPECT_EQ(parsed->uid, c.parsed->uid);
        EXPECT_EQ(parsed->command, c.parsed->command);
    }
}

// Which lines speak for an application: ours, and its own process or executable; never a
// line that merely mentions the name.
TEST_F(Detect, OnlyTheApplicationsOwnProcessesCount) {
    const unsigned me = 1000, other = 65534;
    const AppIdentity textedit = running("TextEdit", 300);
    const AppIdentity chrome = running("Google Chrome", 400);
    struct Case {
        ProcessLine line;
        const AppIdentity* app;
        bool counts;
    };
    const Case cases[] = {
        {{300, me, "TextEdit /System/Applications/TextEdit.app/Contents/MacOS/TextEdit"}, &textedit, true},
        {{0, me, "textedit /usr/bin/textedit"}, &textedit, true},  // by executable name, any case
        {{300, other, "TextEdit /x/TextEdit"}, &textedit, false},   // another user's
        {{0, other, "textedit /usr/bin/textedit --remote-debugging-port=1"}, &textedit, false},
        {{0, me, "chromium /usr/bin/chromium --user-data-dir=/tmp/TextEdit"}, &textedit, false},
        {{0, me, "textedit2 /usr/bin/textedit2"}, &textedit, false},
        {{0, me, "text /usr/bin/text"}, &textedit, false},
        {{0, me, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome --remote-debugging-port=9"}, &chrome, true},
        {{0, me, "/Applications/Google Chrome.app/Contents/Frameworks/Helper (Renderer) --type=renderer"}, &chrome, true},
        {{0, me, "/opt/Google Chrome.app/Contents/MacOS/Google Chrome"}, &chrome, false},
        {{400, me, "anything at all"}, &chrome, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_process(c.line, *c.app, me), c.counts) << c.line.command;
    EXPECT_FALSE(is_app_process({300, me, "TextEdit x"}, AppIdentity{"TextEdit", 300, false}, me));
}

// ---------------------------------------------------------------------------------------
// find_cdp_port

TEST_F(Detect, FindsThePortOfTheApplicationsOwnProcess) {
    processes({{"/usr/bin/foo --remote-debugging-port=1111 Slack"},
               {"/Applications/Slack.app/Contents/MacOS/Slack --type=renderer --remote-debugging-port=9333 --x"},
               {"/Applications/Slack.app/Contents/MacOS/Slack --remote-debugging-port=9444"}});
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), 9333);
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Slack\": 9333\n}");
    EXPECT_EQ(tools.count("ps"), 1);
    EXPECT_EQ(tools.calls[0], (std::vector<std::string>{"ps", "-eo", "pid,uid,comm,args"}));
}

// The faults this guards against: a browser of the user's own that merely mentions the
// name, and another user's process naming the application and a port.
TEST_F(Detect, ForeignProcessesNeverLendTheirPort) {
    processes({{"/usr/lib/chromium/chromium --remote-debugging-port=1111 /home/me/text.html"},
               {7, 65534, "/opt/TextEdit --remote-debugging-port=2222"},
               {8, ::getuid() + 1, "/usr/bin/TextEdit --remote-debugging-port=3333"}});
    EXPECT_EQ(find_cdp_port(tools, running("TextEdit", 300)), std::nullopt);
    EXPECT_EQ(find_cdp_port(tools, AppIdentity{"text", 0, false}), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(*port_cache_path()));
    // The application's own process, by its pid, is taken.
    processes({{300, ::getuid(), "/usr/bin/textedit-bin --remote-debugging-port=4444"}}, false);
    EXPECT_EQ(find_cdp_port(tools, running("TextEdit", 300)), 4444);
}

TEST_F(Detect, PortValuesThatDoNotCount) {
    processes({{"App --remote-debugging-port= --remote-debugging-port=0 --remote-debugging-port=-1"},
               {"App --remote-debugging-port=65536 --remote-debugging-port=99999999999999999999999"},
               {"App --remote-debugging-port=12a --remote-debugging-port=+0 --remote-debugging-port=+ x"},
               {"App --remote-debugging-port=+4242 --remote-debugging-port=5555"}});
    EXPECT_EQ(find_cdp_port(tools, running("app")), 4242);
    // Lines end at "\r\n" too, and words split at Unicode white space.
    tools.ps["pid,uid,comm,args"] = "0 " + std::to_string(::getuid()) +
                                    " \xC3\x89lan /opt/\xC3\x89lan\xC2\xA0--remote-debugging-port=2222\r\n";
    EXPECT_EQ(find_cdp_port(tools, running("\xC3\x89lan")), 2222);
}

TEST_F(Detect, PsMissingIsNone) {
    tools.ps_missing = true;
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), std::nullopt);
    EXPECT_FALSE(check_electron(tools, running("Slack")));
}

// A cached port counts only while the application's own process still declares it.
TEST_F(Detect, CachedPortIsUsedWhileTheApplicationDeclaresIt) {
    Listener declared, other;
    processes({{"/usr/bin/slack --remote-debugging-port=" + std::to_string(other.port())},
               {"/usr/bin/slack --remote-debugging-port=" + std::to_string(declared.port())}});
    save_port_cache("Slack", declared.port());
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), declared.port());
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Slack\": " + std::to_string(declared.port()) + "\n}");

    // A port that is open but that the application does not declare (someone else's now)
    // is dropped for the one the scan finds.
    Listener squatter;
    write_text(*port_cache_path(), "{\"Slack\": " + std::to_string(squatter.port()) + "}");
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), other.port());
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Slack\": " + std::to_string(other.port()) + "\n}");
}

TEST_F(Detect, StaleCachedPortIsDropped) {
    std::uint16_t stale = closed_port();
    write_text(*port_cache_path(), "{\"Alpha\": 1, \"Slack\": " + std::to_string(stale) + ", \"Zed\": 3}");
    processes({{"/usr/bin/slack --remote-debugging-port=" + std::to_string(stale)}});
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), stale);  // declared, but closed: the scan's answer
    write_text(*port_cache_path(), "{\"Alpha\": 1, \"Slack\": " + std::to_string(stale) + ", \"Zed\": 3}");
    processes({});
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), std::nullopt);
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Alpha\": 1,\n  \"Zed\": 3\n}");
}

TEST_F(Detect, OddCacheEntriesSkipToTheScanWithoutTouchingTheFile) {
    for (std::string text : {"{not json", "{\"Slack\": -4}", "{\"Slack\": \"9222\"}", "{\"Slack\": 1.5}"}) {
        write_text(*port_cache_path(), text);
        processes({});
        EXPECT_EQ(find_cdp_port(tools, running("Slack")), std::nullopt) << text;
        EXPECT_EQ(read_text(*port_cache_path()), text);
    }
}

TEST_F(Detect, CachedPortTakesTheLow16Bits) {
    Listener l;
    processes({{"/usr/bin/slack --remote-debugging-port=" + std::to_string(l.port())}});
    write_text(*port_cache_path(), "{\"Slack\": " + std::to_string(65536 + l.port()) + "}");
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), l.port());
}

// A real process of another user, seen by the real `ps`: its port is never taken.
TEST_F(Detect, AnotherUsersRealProcessIsIgnored) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as nobody (runuser)";
    if (std::system("command -v runuser > /dev/null 2>&1") != 0) GTEST_SKIP() << "runuser is not installed";
    // The stand-in application, in a folder nobody can read, under the application's name.
    auto dir = std::filesystem::temp_directory_path() / ("ovrin-foreign-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    const auto exe = dir / "ForeignApp";
    std::filesystem::copy_file(OVRIN_WEB_LISTEN_HELPER, exe, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(exe, std::filesystem::perms::all);
    const std::uint16_t port = closed_port();
    const std::string start = "runuser -u nobody -- " + exe.string() + " --remote-debugging-port=" +
                              std::to_string(port) + " > /dev/null 2>&1 &";
    ASSERT_EQ(std::system(start.c_str()), 0);  // the helper exits by itself after a few seconds
    sys::PosixToolRunner real;
    // Wait until the foreign process shows up in the real list, then scan.
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        seen = real.run_tool(kProcessListArgv, std::nullopt, true).out.find("ForeignApp") != std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(seen) << "the foreign process did not start";
    clear_electron_cache();
    EXPECT_EQ(find_cdp_port(real, running("ForeignApp", 0)), std::nullopt);
    EXPECT_FALSE(check_electron(real, running("ForeignApp", 0)));
    // The same program run by this user is found.
    const std::string mine = exe.string() + " --remote-debugging-port=" + std::to_string(closed_port()) + " > /dev/null 2>&1 &";
    ASSERT_EQ(std::system(mine.c_str()), 0);
    std::optional<std::uint16_t> found;
    for (int i = 0; i < 50 && !found; ++i) {
        found = find_cdp_port(real, running("ForeignApp", 0));
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(found);
    EXPECT_NE(found, port);
    std::filesystem::remove_all(dir);  // the running helpers keep their open files
}

// ---------------------------------------------------------------------------------------
// check_electron / is_electron_app

TEST_F(Detect, ProcessCheck) {
    processes({{"/System/Applications/Mail.app/Contents/MacOS/Mail"},
               {"/Applications/Slack.app/Contents/Frameworks/Slack Helper (Renderer).app/x --type=renderer"},
               {"/Applications/Code.app/Contents/Frameworks/Electron Framework.framework/x"},
               {"/opt/google/CHROMIUM/chrome --flag"},
               {"/usr/bin/notes --open /tmp/electron-notes.txt"},
               {9, 65534, "/usr/bin/mail --type=renderer"}});
    EXPECT_FALSE(check_electron(tools, running("Mail")));
    EXPECT_TRUE(check_electron(tools, running("Slack")));
    EXPECT_TRUE(check_electron(tools, running("Code")));
    EXPECT_TRUE(check_electron(tools, running("Chrome")));
    EXPECT_TRUE(check_electron(tools, running("notes")));  // its own line mentions "electron"
    EXPECT_FALSE(check_electron(tools, running("Notes2")));
    EXPECT_FALSE(check_electron(tools, AppIdentity{"Slack", 0, false}));  // not running: the bundle only
    for (auto& c : tools.calls) EXPECT_EQ(c, (std::vector<std::string>{"ps", "-eo", "pid,uid,comm,args"}));
}

TEST_F(Detect, BundleCheckNeedsNoProcess) {
    std::filesystem::create_directories(home.dir() /
                                        "Applications/Fancy.app/Contents/Frameworks/Electron Framework.framework");
    EXPECT_TRUE(check_electron(tools, AppIdentity{"Fancy"}));
    EXPECT_EQ(tools.count("ps"), 0);
}

TEST_F(Detect, VerdictsAreCachedBothWays) {
    processes({{"/x/Slack --type=renderer"}});
    EXPECT_FALSE(is_electron_app(tools, running("Mail")));
    EXPECT_FALSE(is_electron_app(tools, running("Mail")));
    EXPECT_TRUE(is_electron_app(tools, running("Slack")));
    EXPECT_TRUE(is_electron_app(tools, running("Slack")));
    EXPECT_EQ(tools.count("ps"), 2);
    clear_electron_cache();
    EXPECT_FALSE(is_electron_app(tools, running("Mail")));
    EXPECT_EQ(tools.count("ps"), 3);
}

// ---------------------------------------------------------------------------------------
// relaunch_with_cdp

TEST_F(Detect, NoBundleMeansNoRelaunchAndNothingQuit) {
    EXPECT_EQ(relaunch_with_cdp(tools, "NoSuchOvrinApp"), std::nullopt);
    EXPECT_TRUE(tools.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(*port_cache_path()));
}

TEST_F(Detect, RelaunchStartsTheUserBundleAndWaitsForItsPort) {
    auto exe = home.dir() / "Applications/Stand In.app/Contents/MacOS/Stand In";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(OVRIN_WEB_LISTEN_HELPER, exe);
    auto start = Clock::now();
    auto port = relaunch_with_cdp(tools, "Stand In");
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(port);
    EXPECT_GE(took, 2.0);
    ASSERT_EQ(tools.calls.size(), 1u);
    EXPECT_EQ(tools.calls[0], (std::vector<std::string>{"osascript", "-e", "tell application \"Stand In\" to quit"}));
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Stand In\": " + std::to_string(*port) + "\n}");
    EXPECT_TRUE(is_port_open(*port));
}

}  // namespace
