// The files ovrin keeps or makes on the local machine, through the binary: the refs file
// is private and lives in the user's own home whatever HOME says, a FIFO in its place
// cannot hold a command, and the default screenshot name in /tmp cannot be planted.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace ovrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

json mail_desktop() {
    json send = {{"AXRole", "AXButton"}, {"AXTitle", "Send"}, {"actions", {"AXPress"}}};
    json window = {{"AXRole", "AXWindow"}, {"AXTitle", "Inbox"}, {"children", {send}}};
    return {{"frontmost", "Mail"},
            {"apps",
             {{{"name", "Mail"},
               {"pid", 300},
               {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Mail"}, {"children", {window}}}}}}}};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class LocalState : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_.path() / "home";
        fs::create_directories(home_);
        desktop_ = dir_.write("desktop.json", mail_desktop().dump(2));
    }

    RunOptions options() const {
        RunOptions opts;
        opts.env["HOME"] = home_.string();
        opts.env["OVRIN_FAKE_DESKTOP"] = desktop_.string();
        return opts;
    }

    TempDir dir_;
    fs::path home_;
    fs::path desktop_;
};

TEST_F(LocalState, RefsFileIsPrivate) {
    // A folder left by an older version (0755) is narrowed too.
    fs::create_directories(home_ / ".ovrin");
    fs::permissions(home_ / ".ovrin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    RunResult r = run_ovrin({"snapshot", "--app", "Mail"}, options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(home_ / ".ovrin"), 0700u);
    EXPECT_EQ(mode_of(home_ / ".ovrin" / "refs.json"), 0600u);
    EXPECT_EQ(run_ovrin({"click", "@e3"}, options()).status, 0);
}

// Without a usable HOME the state goes to the password database's home, never to the
// working directory. The password home is the real one of whoever runs the tests, so the
// binary runs in a private mount namespace with an empty folder mounted over it.
TEST_F(LocalState, WithoutHomeThePasswordDatabaseHomeIsUsed) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string pw_home = pw->pw_dir;
    if (run_program({"unshare", "-m", "sh", "-c", "mount -t tmpfs none \"$0\"", pw_home}).status != 0)
        GTEST_SKIP() << "cannot mount a private folder over " << pw_home;

    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    // Snapshot, then click a reference the snapshot saved, then report what was made.
    const std::string script =
        "mount -t tmpfs none \"$PW_HOME\" || exit 90; "
        "\"$OVRIN\" snapshot --app Mail > /dev/null || exit 91; "
        "\"$OVRIN\" click @e3 > /dev/null || exit 92; "
        "stat -c %a \"$PW_HOME/.ovrin\" \"$PW_HOME/.ovrin/refs.json\"";
    for (const char* how : {"unset", "empty"}) {
        SCOPED_TRACE(how);
        RunOptions opts = options();
        opts.env.erase("HOME");
        opts.unset = {"HOME", "USERPROFILE"};
        if (std::string(how) == "empty") opts.env["HOME"] = "";
        opts.env["PW_HOME"] = pw_home;
        opts.env["OVRIN"] = ovrin_binary().string();
        opts.cwd = work;
        RunResult r = run_program({"unshare", "-m", "sh", "-c", script}, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "700\n600\n");
        EXPECT_FALSE(fs::exists(work / ".ovrin")) << "state written into the working directory";
    }
}

TEST_F(LocalState, FifoInPlaceOfTheRefsFileDoesNotBlock) {
    fs::create_directories(home_ / ".ovrin");
    fs::permissions(home_ / ".ovrin", fs::perms::owner_all);
    ASSERT_EQ(::mkfifo((home_ / ".ovrin" / "refs.json").c_str(), 0600), 0);
    RunOptions opts = options();
    opts.timeout = 20s;  // far beyond a prompt answer; only a blocked read gets there
    RunResult r = run_ovrin({"click", "@e1"}, opts);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no snapshot refs cached"), std::string::npos) << r.err;

    // A snapshot replaces it with a real file.
    ASSERT_EQ(run_ovrin({"snapshot", "--app", "Mail"}, opts).status, 0);
    EXPECT_TRUE(fs::is_regular_file(home_ / ".ovrin" / "refs.json"));
    EXPECT_EQ(run_ovrin({"click", "@e3"}, opts).status, 0);
}

// The default screenshot name is predictable (the process id): whatever someone planted
// there is neither followed nor overwritten, and the capture goes to a fresh private file.
TEST_F(LocalState, DefaultScreenshotNameCannotBePlanted) {
    const fs::path victim = dir_.path() / "victim.txt";
    struct Case {
        const char* what;
        const char* plant;  // shell command run with $P as the default name
    };
    const Case cases[] = {
        {"nothing planted", ":"},
        {"link to a file", "ln -s \"$VICTIM\" \"$P\""},
        {"dangling link", "ln -s \"$VICTIM.new\" \"$P\""},
        {"someone's file", "printf planted > \"$P\"; chmod 644 \"$P\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "precious";
        const fs::path pid_file = dir_.path() / "pid";
        RunOptions opts = options();
        opts.env["VICTIM"] = victim.string();
        opts.env["OVRIN"] = ovrin_binary().string();
        opts.env["PID_FILE"] = pid_file.string();
        // exec keeps the shell's process id, which names the default file.
        const std::string script = std::string("P=/tmp/ovrin-screenshot-$$.png; echo $$ > \"$PID_FILE\"; ") + c.plant +
                                   "; exec \"$OVRIN\" --compact screenshot";
        RunResult r = run_program({"sh", "-c", script}, opts);
        const std::string pid = read_file(pid_file).value_or("0\n");
        const fs::path planted = "/tmp/ovrin-screenshot-" + pid.substr(0, pid.size() - 1) + ".png";
        ASSERT_EQ(r.status, 0) << r.err;
        const json result = json::parse(r.out);
        const fs::path shot = result.value("path", "");

        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_FALSE(fs::exists(victim.string() + ".new"));
        if (std::string(c.what) == "nothing planted") {
            EXPECT_EQ(shot, planted);
        } else {
            EXPECT_TRUE(std::regex_match(shot.string(), std::regex(planted.stem().string().insert(0, "/tmp/") +
                                                                   "-[A-Za-z0-9]{6}\\.png")))
                << shot;
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shot)));
        EXPECT_EQ(mode_of(shot), 0600u);
        EXPECT_EQ(read_file(shot).value_or("").substr(0, 8), "\x89PNG\r\n\x1a\n");
        if (std::string(c.what) == "someone's file") {
            EXPECT_EQ(read_file(planted), "planted");
        }
        if (std::string(c.what).find("link") != std::string::npos) {
            EXPECT_TRUE(fs::is_symlink(planted));
        }

        std::error_code ignored;
        fs::remove(shot, ignored);
        fs::remove(planted, ignored);
    }
}

// Named sessions keep their references apart: each @eN reaches what that session's own
// last snapshot numbered, whatever another session or the unnamed default wrote since.
TEST_F(LocalState, SessionsKeepTheirOwnReferences) {
    json notes_button = {{"AXRole", "AXButton"}, {"AXTitle", "Save"}, {"actions", {"AXPress"}}};
    json notes_window = {{"AXRole", "AXWindow"}, {"AXTitle", "Note"}, {"children", {notes_button}}};
    json desktop = mail_desktop();
    desktop["apps"].push_back(
        {{"name", "Notes"},
         {"pid", 400},
         {"root", {{"AXRole", "AXApplication"}, {"AXTitle", "Notes"}, {"children", {notes_window}}}}});
    dir_.write("desktop.json", desktop.dump(2));

    ASSERT_EQ(run_ovrin({"--session", "mail", "snapshot", "--app", "Mail", "-i"}, options()).status, 0);
    RunOptions notes = options();
    notes.env["OVRIN_SESSION"] = "notes-1";
    ASSERT_EQ(run_ovrin({"snapshot", "--app", "Notes", "-i"}, notes).status, 0);
    ASSERT_EQ(run_ovrin({"snapshot", "--app", "Notes", "-i"}, options()).status, 0);

    const fs::path sessions = home_ / ".ovrin" / "sessions";
    EXPECT_EQ(mode_of(sessions), 0700u);
    EXPECT_EQ(mode_of(sessions / "mail.json"), 0600u);
    EXPECT_EQ(mode_of(sessions / "notes-1.json"), 0600u);
    // The unnamed default is the one file of old, in its old form.
    const json refs = json::parse(read_file(home_ / ".ovrin" / "refs.json").value_or(""));
    EXPECT_EQ(refs["app"], "Notes");
    EXPECT_EQ(refs["refs"]["e1"]["name"], "Save");

    RunResult mail = run_ovrin({"--session", "mail", "get-value", "@e1"}, options());
    RunResult from_env = run_ovrin({"get-value", "@e1"}, notes);
    // The option wins over the environment.
    RunResult both = run_ovrin({"--session", "mail", "get-value", "@e1"}, notes);
    ASSERT_EQ(mail.status, 0) << mail.err;
    ASSERT_EQ(from_env.status, 0) << from_env.err;
    EXPECT_NE(mail.out.find("Send"), std::string::npos) << mail.out;
    EXPECT_NE(from_env.out.find("Save"), std::string::npos) << from_env.out;
    EXPECT_NE(both.out.find("Send"), std::string::npos) << both.out;
    // A session that took no snapshot has no references, rather than someone else's.
    RunResult fresh = run_ovrin({"--session", "other", "click", "@e1"}, options());
    EXPECT_EQ(fresh.status, 1);
    EXPECT_NE(fresh.err.find("no snapshot refs"), std::string::npos) << fresh.err;
}

TEST_F(LocalState, SessionNamesThatCouldReachElsewhereAreRefused) {
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", ".hidden", "a b", std::string(65, 'n')}) {
        RunResult by_option = run_ovrin({"--session", name, "snapshot", "--app", "Mail"}, options());
        EXPECT_EQ(by_option.status, 2) << name;
        EXPECT_NE(by_option.err.find("session name"), std::string::npos) << name << ": " << by_option.err;
        if (name.empty()) continue;  // an empty OVRIN_SESSION means none
        RunOptions env = options();
        env.env["OVRIN_SESSION"] = name;
        RunResult by_env = run_ovrin({"snapshot", "--app", "Mail"}, env);
        EXPECT_EQ(by_env.status, 2) << name;
        EXPECT_NE(by_env.err.find("session name"), std::string::npos) << name << ": " << by_env.err;
    }
    EXPECT_FALSE(fs::exists(home_ / ".ovrin" / "sessions"));
    EXPECT_FALSE(fs::exists(home_ / "x.json"));
    EXPECT_EQ(run_ovrin({"--session", std::string(64, 'n'), "snapshot", "--app", "Mail"}, options()).status, 0);
}

}  // namespace
}  // namespace ovrin::test
