// Electron detection, the CDP port cache and relaunch, with a small fake
// ToolRunner standing in for `ps` and `osascript`.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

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
    TempHome home;
    FakeTools tools;
};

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

TEST_F(Detect, SavePortCacheWritesSortedTwoSpaceJsonWhole) {
    save_port_cache("b", 2);
    save_port_cache("a", 1);
    save_port_cache("B", 3);
    save_port_cache("b", 22);
    EXPECT_EQ(read_text(port_cache_path()), "{\n  \"B\": 3,\n  \"a\": 1,\n  \"b\": 22\n}");
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(home.dir() / ".ovrin")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);  // no temporary file left behind
    auto cache = load_port_cache();
    EXPECT_EQ(cache["a"], 1);
}

TEST_F(Detect, SavePortCacheReplacesAnUnparsableFile) {
    write_text(port_cache_path(), "{not json");
    save_port_cache("Slack", 9222);
    EXPECT_EQ(read_text(port_cache_path()), "{\n  \"Slack\": 9222\n}");
    write_text(port_cache_path(), "[1,2]");
    save_port_cache("Slack", 9223);
    EXPECT_EQ(read_text(port_cache_path()), "{\n  \"Slack\": 9223\n}");
}

TEST_F(Detect, HomeUnsetUsesTheWorkingDirectory) {
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(home.dir());
    unsetenv("HOME");
    EXPECT_EQ(port_cache_path(), std::filesystem::path("./.ovrin/cdp-ports.json"));
    save_port_cache("Code", 9229);
    EXPECT_EQ(read_text(home.dir() / ".ovrin/cdp-ports.json"), "{\n  \"Code\": 9229\n}");
    // The bundle checks use the empty text for HOME: nothing under "/Applications" here.
    EXPECT_FALSE(check_electron(tools, "NoSuchOvrinApp"));
    EXPECT_EQ(relaunch_with_cdp(tools, "NoSuchOvrinApp"), std::nullopt);
    std::filesystem::current_path(old_cwd);
}

// ---------------------------------------------------------------------------------------
// find_cdp_port

TEST_F(Detect, FindsThePortInTheProcessList) {
    tools.ps["args"] =
        "/usr/bin/foo --remote-debugging-port=1111\n"
        "/Applications/Slack.app/Contents/MacOS/Slack --type=renderer --remote-debugging-port=9333 --x\n"
        "/Applications/Slack.app/Contents/MacOS/Slack --remote-debugging-port=9444\n";
    EXPECT_EQ(find_cdp_port(tools, "slack"), 9333);
    EXPECT_EQ(read_text(port_cache_path()), "{\n  \"slack\": 9333\n}");
    EXPECT_EQ(tools.count("ps"), 1);
    EXPECT_EQ(tools.calls[0], (std::vector<std::string>{"ps", "-eo", "args"}));
}

TEST_F(Detect, PortValuesThatDoNotCount) {
    tools.ps["args"] =
        "App --remote-debugging-port= --remote-debugging-port=0 --remote-debugging-port=-1\r\n"
        "App --remote-debugging-port=65536 --remote-debugging-port=99999999999999999999999\r\n"
        "App --remote-debugging-port=12a --remote-debugging-port=+0 --remote-debugging-port=+ x\r\n"
        "App --remote-debugging-port=+4242 --remote-debugging-port=5555\r\n";
    EXPECT_EQ(find_cdp_port(tools, "app"), 4242);
}

TEST_F(Detect, TheNameMustBeOnTheLineAndWordsSplitAtUnicodeSpace) {
    tools.ps["args"] =
        "Other --remote-debugging-port=1111\n"
        "/opt/\xC3\x89LAN/\xC3\x89lan\xC2\xA0--remote-debugging-port=2222\n";
    EXPECT_EQ(find_cdp_port(tools, "\xC3\xA9lan"), 2222);  // "élan" matches "Élan"
    tools.ps["args"] = "Other --remote-debugging-port=1111\n";
    EXPECT_EQ(find_cdp_port(tools, "Nothing"), std::nullopt);
}

TEST_F(Detect, PsMissingIsNone) {
    tools.ps_missing = true;
    EXPECT_EQ(find_cdp_port(tools, "Slack"), std::nullopt);
    EXPECT_FALSE(check_electron(tools, "Slack"));
}

TEST_F(Detect, CachedOpenPortIsUsedWithoutPs) {
    Listener l;
    save_port_cache("Slack", l.port());
    EXPECT_EQ(find_cdp_port(tools, "Slack"), l.port());
    EXPECT_EQ(tools.count("ps"), 0);
}

TEST_F(Detect, StaleCachedPortIsDroppedBeforeTheScan) {
    std::uint16_t stale = closed_port();
    write_text(port_cache_path(), "{\"Alpha\": 1, \"Slack\": " + std::to_string(stale) + ", \"Zed\": 3}");
    tools.ps["args"] = "";
    EXPECT_EQ(find_cdp_port(tools, "Slack"), std::nullopt);
    EXPECT_EQ(read_text(port_cache_path()), "{\n  \"Alpha\": 1,\n  \"Zed\": 3\n}");
    EXPECT_EQ(tools.count("ps"), 1);

    // A port the scan then finds is written back and returned without a probe.
    write_text(port_cache_path(), "{\"Slack\": " + std::to_string(stale) + "}");
    std::uint16_t found = closed_port();
    tools.ps["args"] = "Slack --remote-debugging-port=" + std::to_string(found) + "\n";
    EXPECT_EQ(find_cdp_port(tools, "Slack"), found);
    EXPECT_EQ(read_text(port_cache_path()), "{\n  \"Slack\": " + std::to_string(found) + "\n}");
}

TEST_F(Detect, OddCacheEntriesSkipToTheScanWithoutTouchingTheFile) {
    for (std::string text : {"{not json", "{\"Slack\": -4}", "{\"Slack\": \"9222\"}", "{\"Slack\": 1.5}"}) {
        write_text(port_cache_path(), text);
        tools.ps["args"] = "";
        EXPECT_EQ(find_cdp_port(tools, "Slack"), std::nullopt) << text;
        EXPECT_EQ(read_text(port_cache_path()), text);
    }
}

TEST_F(Detect, CachedPortTakesTheLow16Bits) {
    Listener l;
    write_text(port_cache_path(), "{\"Slack\": " + std::to_string(65536 + l.port()) + "}");
    EXPECT_EQ(find_cdp_port(tools, "Slack"), l.port());
}

// ---------------------------------------------------------------------------------------
// check_electron / is_electron_app

TEST_F(Detect, ProcessCheck) {
    tools.ps["comm,args"] =
        "Mail /System/Applications/Mail.app/Contents/MacOS/Mail\n"
        "Slack Helper /Applications/Slack.app/Contents/Frameworks/Slack Helper (Renderer).app --type=renderer\n"
        "Code /Applications/Visual Studio Code.app/Contents/Frameworks/Electron Framework.framework/x\n"
        "chrome /opt/google/CHROMIUM/chrome --flag\n";
    EXPECT_FALSE(check_electron(tools, "Mail"));
    EXPECT_TRUE(check_electron(tools, "slack"));
    EXPECT_TRUE(check_electron(tools, "Visual Studio Code"));
    EXPECT_TRUE(check_electron(tools, "Chrome"));
    EXPECT_FALSE(check_electron(tools, "Notes"));
    for (auto& c : tools.calls) EXPECT_EQ(c, (std::vector<std::string>{"ps", "-eo", "comm,args"}));
}

TEST_F(Detect, BundleCheckNeedsNoProcess) {
    std::filesystem::create_directories(home.dir() /
                                        "Applications/Fancy.app/Contents/Frameworks/Electron Framework.framework");
    EXPECT_TRUE(check_electron(tools, "Fancy"));
    EXPECT_EQ(tools.count("ps"), 0);
}

TEST_F(Detect, VerdictsAreCachedBothWays) {
    tools.ps["comm,args"] = "Slack /x/Slack --type=renderer\n";
    EXPECT_FALSE(is_electron_app(tools, "Mail"));
    EXPECT_FALSE(is_electron_app(tools, "Mail"));
    EXPECT_TRUE(is_electron_app(tools, "Slack"));
    EXPECT_TRUE(is_electron_app(tools, "Slack"));
    EXPECT_EQ(tools.count("ps"), 2);
    clear_electron_cache();
    EXPECT_FALSE(is_electron_app(tools, "Mail"));
    EXPECT_EQ(tools.count("ps"), 3);
}

// ---------------------------------------------------------------------------------------
// relaunch_with_cdp

TEST_F(Detect, NoBundleMeansNoRelaunchAndNothingQuit) {
    EXPECT_EQ(relaunch_with_cdp(tools, "NoSuchOvrinApp"), std::nullopt);
    EXPECT_TRUE(tools.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(port_cache_path()));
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
    EXPECT_EQ(read_text(port_cache_path()), "{\n  \"Stand In\": " + std::to_string(*port) + "\n}");
    EXPECT_TRUE(is_port_open(*port));
}

}  // namespace
