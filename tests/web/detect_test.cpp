// Electron detection, the CDP port cache and relaunch, with small desktop services
// standing in for the process list and quitting (and the real process list for another
// user's process).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "darwin/mac_tools.h"
#include "process/process.h"
#include "web/detect.h"
#include "support/temp_home.h"

namespace {

using namespace ovrin;
using namespace ovrin::web;
using Clock = std::chrono::steady_clock;

// Desktop services that answer every request with success and an empty list; the
// stand-ins below answer the process list and quitting their own ways.
class QuietServices : public sys::DesktopServices {
public:
    sys::ServiceResult<void> activate(std::string_view) override { return {}; }
    sys::ServiceResult<void> quit(std::string_view) override { return {}; }
    sys::ServiceResult<std::string> frontmost() override { return std::string(); }
    sys::ServiceResult<void> open(std::string_view) override { return {}; }
    sys::ServiceResult<void> capture(const std::string&, std::optional<std::uint32_t>) override { return {}; }
    sys::ServiceResult<void> set_clipboard(std::string_view) override { return {}; }
    sys::ServiceResult<std::string> clipboard() override { return std::string(); }
    sys::ServiceResult<std::vector<sys::ProcessInfo>> processes() override { return std::vector<sys::ProcessInfo>{}; }
};

// Answers the process list from `list`; records every listing and quit request.
class FakeServices final : public QuietServices {
public:
    std::vector<sys::ProcessInfo> list;
    bool ps_missing = false;
    int listings = 0;
    std::vector<std::string> quits;

    sys::ServiceResult<void> quit(std::string_view app) override {
        quits.emplace_back(app);
        return {};
    }
    sys::ServiceResult<std::vector<sys::ProcessInfo>> processes() override {
        ++listings;
        if (ps_missing) return std::unexpected(sys::ServiceFailure{true, "No such file or directory"});
        return list;
    }
};

// The host's real process list, through the same two runs of ps a Mac makes (procps
// reads them alike).
class RealProcessList final : public QuietServices {
public:
    sys::ServiceResult<std::vector<sys::ProcessInfo>> processes() override {
        const sys::ToolRun owners = sys::run_process(mac_tools::process_owners().argv, std::nullopt, true);
        const sys::ToolRun arguments = sys::run_process(mac_tools::process_arguments().argv, std::nullopt, true);
        if (!owners.started || !arguments.started) return std::unexpected(sys::ServiceFailure{true, "no ps"});
        return mac_tools::parse_processes(owners.out, arguments.out);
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

// A process as a system lists it: the line's words are its arguments, the first word's
// base name its executable.
sys::ProcessInfo info(std::uint32_t pid, std::uint32_t uid, const std::string& line) {
    sys::ProcessInfo p{pid, uid, {}, {}};
    for (std::size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        p.arguments.push_back(line.substr(at, end - at));
        at = end;
    }
    if (!p.arguments.empty()) p.executable = std::filesystem::path(p.arguments[0]).filename().string();
    return p;
}

class Detect : public ::testing::Test {
protected:
    // The process list, each process given as its command line ("args": pid 0, our uid)
    // or {pid, uid, args}; the executable is the first word's base name.
    struct Process {
        Process(std::string a) : args(std::move(a)) {}  // NOLINT: a plain line is the common case
        Process(std::uint32_t p, unsigned u, std::string a) : pid(p), uid(u), args(std::move(a)) {}
        std::uint32_t pid = 0;
        unsigned uid = ::getuid();
        std::string args;
    };
    void processes(const std::vector<Process>& list) {
        tools.list.clear();
        for (const auto& p : list) tools.list.push_back(info(p.pid, p.uid, p.args));
    }

    TempHome home;
    FakeServices tools;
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

// Which processes speak for an application: ours, and its own process or executable;
// never one whose arguments merely mention the name.
TEST_F(Detect, OnlyTheApplicationsOwnProcessesCount) {
    const unsigned me = 1000, other = 65534;
    const AppIdentity textedit = running("TextEdit", 300);
    const AppIdentity chrome = running("Google Chrome", 400);
    const std::string chrome_exe = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
    struct Case {
        sys::ProcessInfo process;
        const AppIdentity* app;
        bool counts;
    };
    const Case cases[] = {
        {info(300, me, "/System/Applications/TextEdit.app/Contents/MacOS/TextEdit"), &textedit, true},
        {info(0, me, "/usr/bin/textedit"), &textedit, true},  // by executable name, any case
        {{0, me, "textedit", {"/usr/bin/other-name"}}, &textedit, true},  // by the executable alone
        {{0, me, "launcher", {"/usr/bin/TextEdit"}}, &textedit, true},    // by the first argument alone
        {info(300, other, "/x/TextEdit"), &textedit, false},              // another user's
        {info(0, other, "/usr/bin/textedit --remote-debugging-port=1"), &textedit, false},
        {info(0, me, "/usr/bin/chromium --user-data-dir=/tmp/TextEdit"), &textedit, false},
        {info(0, me, "/usr/bin/textedit2"), &textedit, false},
        {info(0, me, "/usr/bin/text"), &textedit, false},
        // macOS names the executable by its whole path, spaces and all; the arguments are
        // its words.
        {{0, me, chrome_exe, {"/Applications/Google", "Chrome.app/Contents/MacOS/Google", "Chrome"}}, &chrome, true},
        {info(0, me, "/Applications/Google Chrome.app/Contents/Frameworks/Helper (Renderer) --type=renderer"), &chrome,
         true},
        {info(0, me, "/opt/Google Chrome.app/Contents/MacOS/Google Chrome"), &chrome, false},
        {info(400, me, "anything at all"), &chrome, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process.executable);
        EXPECT_EQ(is_app_process(c.process, *c.app, me), c.counts);
    }
    EXPECT_FALSE(is_app_process(info(300, me, "TextEdit x"), AppIdentity{"TextEdit", 300, false}, me));
}

// ---------------------------------------------------------------------------------------
// find_cdp_port

TEST_F(Detect, FindsThePortOfTheApplicationsOwnProcess) {
    processes({{"/usr/bin/foo --remote-debugging-port=1111 Slack"},
               {"/Applications/Slack.app/Contents/MacOS/Slack --type=renderer --remote-debugging-port=9333 --x"},
               {"/Applications/Slack.app/Contents/MacOS/Slack --remote-debugging-port=9444"}});
    EXPECT_EQ(find_cdp_port(tools, running("Slack")), 9333);
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Slack\": 9333\n}");
    EXPECT_EQ(tools.listings, 1);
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
    processes({{300, ::getuid(), "/usr/bin/textedit-bin --remote-debugging-port=4444"}});
    EXPECT_EQ(find_cdp_port(tools, running("TextEdit", 300)), 4444);
}

TEST_F(Detect, PortValuesThatDoNotCount) {
    processes({{"App --remote-debugging-port= --remote-debugging-port=0 --remote-debugging-port=-1"},
               {"App --remote-debugging-port=65536 --remote-debugging-port=99999999999999999999999"},
               {"App --remote-debugging-port=12a --remote-debugging-port=+0 --remote-debugging-port=+ x"},
               {"App --remote-debugging-port=+4242 --remote-debugging-port=5555"}});
    EXPECT_EQ(find_cdp_port(tools, running("app")), 4242);
    // Words split at Unicode white space inside an argument too.
    tools.list = {{0, ::getuid(), "\xC3\x89lan", {"/opt/\xC3\x89lan\xC2\xA0--remote-debugging-port=2222"}}};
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
    const ovrin::test::TempDir folder("ovrin-foreign");  // the running helpers keep their open files
    const std::filesystem::path& dir = folder.path();
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    const auto exe = dir / "ForeignApp";
    std::filesystem::copy_file(OVRIN_WEB_LISTEN_HELPER, exe, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(exe, std::filesystem::perms::all);
    const std::uint16_t port = closed_port();
    const std::string start = "runuser -u nobody -- " + exe.string() + " --remote-debugging-port=" +
                              std::to_string(port) + " > /dev/null 2>&1 &";
    ASSERT_EQ(std::system(start.c_str()), 0);  // the helper exits by itself after a few seconds
    RealProcessList real;
    // Wait until the foreign process shows up in the real list, then scan.
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        const auto list = real.processes();
        seen =
            list && std::ranges::any_of(*list, [](const sys::ProcessInfo& p) { return p.executable == "ForeignApp"; });
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(seen) << "the foreign process did not start";
    EXPECT_EQ(find_cdp_port(real, running("ForeignApp", 0)), std::nullopt);
    EXPECT_FALSE(check_electron(real, running("ForeignApp", 0)));
    // The same program run by this user is found.
    const std::string mine =
        exe.string() + " --remote-debugging-port=" + std::to_string(closed_port()) + " > /dev/null 2>&1 &";
    ASSERT_EQ(std::system(mine.c_str()), 0);
    std::optional<std::uint16_t> found;
    for (int i = 0; i < 50 && !found; ++i) {
        found = find_cdp_port(real, running("ForeignApp", 0));
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(found);
    EXPECT_NE(found, port);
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
    EXPECT_EQ(tools.listings, 6);  // once for each running application
}

TEST_F(Detect, BundleCheckNeedsNoProcess) {
    std::filesystem::create_directories(home.dir() /
                                        "Applications/Fancy.app/Contents/Frameworks/Electron Framework.framework");
    EXPECT_TRUE(check_electron(tools, AppIdentity{"Fancy"}));
    EXPECT_EQ(tools.listings, 0);
}

TEST_F(Detect, VerdictsAreCachedBothWays) {
    processes({{"/x/Slack --type=renderer"}});
    ElectronVerdicts verdicts;
    EXPECT_FALSE(verdicts.is_electron_app(tools, running("Mail"), "Mail"));
    EXPECT_FALSE(verdicts.is_electron_app(tools, running("Mail"), "Mail"));
    EXPECT_TRUE(verdicts.is_electron_app(tools, running("Slack"), "Slack"));
    EXPECT_TRUE(verdicts.is_electron_app(tools, running("Slack"), "Slack"));
    EXPECT_EQ(tools.listings, 2);
    ElectronVerdicts afresh;  // as a rebuilt platform's
    EXPECT_FALSE(afresh.is_electron_app(tools, running("Mail"), "Mail"));
    EXPECT_EQ(tools.listings, 3);
}

// ---------------------------------------------------------------------------------------
// relaunch_with_cdp

TEST_F(Detect, NoBundleMeansNoRelaunchAndNothingQuit) {
    EXPECT_EQ(relaunch_with_cdp(tools, "NoSuchOvrinApp"), std::nullopt);
    EXPECT_TRUE(tools.quits.empty());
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
    EXPECT_EQ(tools.quits, std::vector<std::string>{"Stand In"});
    EXPECT_EQ(read_text(*port_cache_path()), "{\n  \"Stand In\": " + std::to_string(*port) + "\n}");
    EXPECT_TRUE(is_port_open(*port));
}

}  // namespace
