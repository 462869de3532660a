// The tree explorer in a real terminal: the binary runs inside a private tmux server
// against a copy of the example desktop; keys go in with send-keys and the screen comes
// back with capture-pane.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

bool tmux_available() { return run_program({"sh", "-c", "command -v tmux"}).status == 0; }

// The example desktop in a temporary directory; TextEdit is its frontmost application.
class ObserveInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        desktop_ = dir_.write("desktop.json", *read_file(source_dir() / "examples" / "desktop.json"));
        socket_ = "ovrin-observe-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override {
        if (!socket_.empty()) run_program({"tmux", "-L", socket_, "kill-server"});
    }

    // Starts `ovrin observe <args>` in a 120x40 pane; its exit status lands in a file.
    void start(const std::string& args) {
        const std::string command = "env OVRIN_FAKE_DESKTOP='" + desktop_.string() +
                                    "' LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '" +
                                    ovrin_binary().string() + "' observe " + args + "; echo $? > '" +
                                    status_file().string() + "'; sleep 30";
        const auto r = run_program(
            {"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "40", command});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    void keys(const std::vector<std::string>& keys) {
        std::vector<std::string> argv{"tmux", "-L", socket_, "send-keys"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        ASSERT_EQ(run_program(argv).status, 0);
    }

    std::string screen() { return run_program({"tmux", "-L", socket_, "capture-pane", "-p"}).out; }

    // Waits (up to 10 s) for the screen to satisfy `ok`; returns the last screen seen.
    std::string wait_screen(const std::function<bool(const std::string&)>& ok) {
        std::string s;
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            s = screen();
            if (ok(s)) break;
            std::this_thread::sleep_for(50ms);
        }
        return s;
    }
    std::string wait_for(const std::string& text) {
        return wait_screen([&](const std::string& s) { return s.find(text) != std::string::npos; });
    }
    std::string wait_without(const std::string& text) {
        return wait_screen([&](const std::string& s) { return s.find(text) == std::string::npos; });
    }

    std::optional<std::string> exit_status() {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            if (auto text = read_file(status_file()); text && !text->empty()) return *text;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    json desktop() { return json::parse(*read_file(desktop_)); }
    fs::path status_file() const { return dir_.path() / "status"; }

    TempDir dir_;
    fs::path desktop_;
    std::string socket_;
};

// The footer outside search; capture-pane drops the trailing space an empty selector leaves.
const std::string kFooterKeys = " j/k:move  enter:expand  left:collapse  /:search  y:copy  r:refresh  q:quit  |";

TEST_F(ObserveInTmux, BrowseSearchCopyAndQuit) {
    start("-a TextEdit");
    std::string s = wait_for(kFooterKeys);
    EXPECT_NE(s.find(" ovrin observe | 17 nodes | refreshed "), std::string::npos) << s;
    EXPECT_NE(s.find(">> v [app] \"TextEdit\"\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\n     > [win] \"Untitled\"  id=editor-window  (380,140) 600x500\n"), std::string::npos) << s;
    EXPECT_NE(s.find(kFooterKeys + " role=application name=\"TextEdit\""), std::string::npos) << s;

    // Down twice to the window and open it.
    keys({"j", "Down", "Enter"});
    s = wait_for("[btn] \"close button\"");
    EXPECT_NE(s.find(">>   v [win] \"Untitled\""), std::string::npos) << s;
    EXPECT_NE(s.find(kFooterKeys + " id=\"editor-window\""), std::string::npos) << s;
    keys({"k"});
    s = wait_for(kFooterKeys + " role=menubar");
    EXPECT_NE(s.find(">>   > [mnu]"), std::string::npos) << s;

    // Search: only paths to matching nodes stay, and the first row is selected.
    keys({"/", "c", "l", "O", "s", "e"});
    s = wait_for(" /clOse\u2588");
    EXPECT_EQ(s.find("[mnu]"), std::string::npos) << s;
    EXPECT_NE(s.find(">> v [app] \"TextEdit\""), std::string::npos) << s;
    EXPECT_NE(s.find("[btn] \"close button\"  id=editor-close"), std::string::npos) << s;

    // Enter keeps the filter and gives the movement keys back; y copies the selector.
    keys({"Enter", "j", "j"});
    s = wait_for(kFooterKeys + " id=\"editor-close\"");
    EXPECT_EQ(s.find("[mnu]"), std::string::npos) << s;
    keys({"y"});
    s = wait_for("copied: id=\"editor-close\"");
    EXPECT_NE(s.find(" ovrin observe | copied: id=\"editor-close\" | refreshed"), std::string::npos) << s;
    EXPECT_EQ(desktop().value("clipboard", ""), "id=\"editor-close\"");

    // q while searching is search text; Escape clears the search and restores the list.
    keys({"/", "q"});
    wait_for(" /q\u2588");
    keys({"Escape"});
    s = wait_for("[mnu]");
    EXPECT_NE(s.find(kFooterKeys), std::string::npos) << s;

    keys({"q"});
    EXPECT_EQ(exit_status(), "0\n");
    s = wait_without("ovrin observe");
    EXPECT_EQ(s.find("ovrin observe"), std::string::npos) << "the alternate screen was left:\n" << s;
}

TEST_F(ObserveInTmux, RereadsTheTreeOnItsOwnAndOnR) {
    start("--app TextEdit --refresh 0.3");
    wait_for(kFooterKeys);

    auto rename = [&](const std::string& title) {
        json desk = desktop();
        for (json& app : desk["apps"]) {
            if (app["name"] != "TextEdit") continue;
            for (json& child : app["root"]["children"]) {
                if (child.value("AXRole", "") == "AXWindow") child["AXTitle"] = title;
            }
        }
        std::ofstream(desktop_) << desk.dump(2);
    };
    rename("Renamed by the test");
    std::string s = wait_for("[win] \"Renamed by the test\"");
    EXPECT_NE(s.find("[win] \"Renamed by the test\""), std::string::npos) << s;

    // With a long interval only r re-reads.
    keys({"q"});
    ASSERT_TRUE(exit_status());
    fs::remove(status_file());
    run_program({"tmux", "-L", socket_, "kill-server"});
    start("-a TextEdit --refresh 600");
    wait_for(kFooterKeys);
    rename("Second title");
    // The header keeps counting while nothing is re-read.
    s = wait_without("refreshed 0s ago");
    EXPECT_EQ(s.find("refreshed 0s ago"), std::string::npos) << s;
    EXPECT_NE(s.find(" ovrin observe | 17 nodes | refreshed "), std::string::npos) << s;
    EXPECT_EQ(s.find("Second title"), std::string::npos) << s;
    keys({"r"});
    s = wait_for("[win] \"Second title\"");
    EXPECT_NE(s.find("[win] \"Second title\""), std::string::npos) << s;
    keys({"q"});
    EXPECT_EQ(exit_status(), "0\n");
}

TEST_F(ObserveInTmux, MissingApplicationShowsTheErrorAndKeepsRunning) {
    start("-a NoSuchApp --refresh 0.2");
    std::string s = wait_for(" ovrin observe | error: ");
    EXPECT_NE(s.find(kFooterKeys), std::string::npos) << s;
    keys({"j", "y", "q"});
    EXPECT_EQ(exit_status(), "0\n");
}

// An application's names cannot break the explorer's rows or reach the terminal: a name
// holding a line feed and a fake row, or escape sequences that would clear the screen,
// shows escaped on its own row, and the copied selector finds the element again.
TEST_F(ObserveInTmux, HostileNamesStayOnTheirRows) {
    const std::string forged = "Inbox\n     > [btn] \"Pay\"";
    json window = {{"AXRole", "AXWindow"}, {"AXTitle", forged}, {"AXIdentifier", ""},
                   {"children", {{{"AXRole", "AXButton"}, {"AXTitle", "Wipe\x1b[2J\x1b[H\x1b]0;owned\x07"}}}}};
    json desk = {{"frontmost", "Evil"},
                 {"apps", {{{"name", "Evil"}, {"pid", 400},
                            {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Evil"}, {"children", {window}}}}}}}};
    std::ofstream(desktop_) << desk.dump(2);
    start("-a Evil");
    std::string s = wait_for(kFooterKeys);
    EXPECT_NE(s.find("> [win] \"Inbox\\n     > [btn] \"Pay\"\""), std::string::npos) << s;
    EXPECT_EQ(s.find("\n     > [btn] \"Pay\""), std::string::npos) << "a forged row:\n" << s;
    keys({"j", "Enter"});
    s = wait_for("[btn] \"Wipe\\u{1b}[2J\\u{1b}[H\\u{1b}]0;owned\\u{7}\"");
    EXPECT_NE(s.find(" ovrin observe | 3 nodes"), std::string::npos) << "the screen was cleared:\n" << s;

    keys({"y"});
    wait_for("copied: ");
    const std::string copied = desktop().value("clipboard", "");
    EXPECT_EQ(copied, "role=window name=\"Inbox\\n     > [btn] \\\"Pay\\\"\"");
    keys({"q"});
    EXPECT_EQ(exit_status(), "0\n");

    RunOptions options;
    options.env["OVRIN_FAKE_DESKTOP"] = desktop_.string();
    const RunResult found = run_ovrin({"--compact", "find", "--app", "Evil", copied}, options);
    ASSERT_EQ(found.status, 0) << found.err;
    const json nodes = json::parse(found.out);
    ASSERT_EQ(nodes.size(), 1u) << found.out;
    EXPECT_EQ(nodes[0]["name"], forged);
}

TEST(Observe, NeedsATerminal) {
    TempDir dir;
    const auto desktop = dir.write("desktop.json", *read_file(source_dir() / "examples" / "desktop.json"));
    RunOptions options;
    options.env["OVRIN_FAKE_DESKTOP"] = desktop.string();
    const RunResult r = run_ovrin({"observe"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("failed to enable raw mode"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ovrin::test
