// The simulated desktop under hostile conditions: files that are not desktops, commands
// running in parallel, writers killed mid-write, cycles, and pauses in tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/desktop_fixture.h"
#include "fake/fake_system.h"

namespace ovrin {
namespace {

using test::Desktop;
namespace fs = std::filesystem;

TEST(FakeDesktopFile, UnusableFilesSayWhichAndWhy) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        std::string reason;  // after "desktop file PATH"
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& p) { fs::remove(p); }, ": No such file or directory"},
        {"a folder", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); }, ": Is a directory"},
        {"not JSON", [](const fs::path& p) { std::ofstream(p) << "{ not json"; }, ": [json.exception.parse_error"},
        {"empty", [](const fs::path& p) { std::ofstream(p) << ""; }, ": [json.exception.parse_error"},
        {"an array", [](const fs::path& p) { std::ofstream(p) << "[1, 2]"; }, " is not a JSON object"},
    };
    for (const Case& c : cases) {
        Desktop d{"{}"};
        c.make(d.file());
        auto s = d.system();
        const auto why = s->load_error();
        ASSERT_TRUE(why.has_value()) << c.what;
        EXPECT_TRUE(why->starts_with("desktop file " + d.file().string() + c.reason)) << c.what << ": " << *why;
    }
    Desktop fine{R"({"apps": []})"};
    EXPECT_EQ(fine.system()->load_error(), std::nullopt);
}

// Each press appends one letter to the field; every process presses a few times.
constexpr std::string_view kCounter = R"({
  "frontmost": "Count",
  "apps": [{"name": "Count", "pid": 5, "root": {"children": [
    {"AXRole": "AXButton", "AXTitle": "Add", "actions": ["AXPress"],
     "on_press": [{"append": {"id": "total", "attr": "AXValue", "value": "x"}}]},
    {"AXRole": "AXStaticText", "AXIdentifier": "total", "AXValue": ""}
  ]}}]
})";

TEST(FakeDesktopFile, ParallelCommandsLoseNoChange) {
    Desktop d{kCounter};
    constexpr int kProcesses = 8, kPresses = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A process of its own, as a command would be: its own FakeSystem.
            auto s = d.system();
            int ok = 0;
            for (int i = 0; i < kPresses; ++i) {
                auto kids = s->copy_attribute(s->application(5), "AXChildren");
                const auto* list = kids ? std::get_if<std::vector<sys::Element>>(&*kids) : nullptr;
                if (list && !list->empty() && s->perform_action(list->front(), "AXPress")) ++ok;
            }
            ::_exit(ok == kPresses ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto total = d.state()["apps"][0]["root"]["children"][1]["AXValue"].get<std::string>();
    EXPECT_EQ(total.size(), static_cast<std::size_t>(kProcesses * kPresses));
}

TEST(FakeDesktopFile, TemporaryFilesOfKilledWritersAreRemoved) {
    Desktop d{kCounter};
    // A writer that is gone (its pid reaped), and one that is still running: this one.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path orphan = d.dir() / ("desktop.json.tmp." + std::to_string(gone) + ".0");
    const fs::path alive = d.dir() / ("desktop.json.tmp." + std::to_string(::getpid()) + ".999");
    const fs::path other = d.dir() / "other.json.tmp.1.0";
    for (const auto& p : {orphan, alive, other}) std::ofstream(p) << "{";

    auto s = d.system();
    (void)s->set_clipboard("x");  // any change writes the desktop
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(d.state()["clipboard"], "x");
}

// A focused text field, for changes made by typing.
constexpr std::string_view kField = R"({"frontmost": "Ed", "apps": [{"name": "Ed", "pid": 6, "root": {"children": [
    {"AXRole": "AXTextField", "AXIdentifier": "f", "AXValue": "", "AXFocused": true}]}}]})";

sys::KeyEvent typed(char16_t c) {
    sys::KeyEvent e;
    e.text = std::u16string(1, c);
    return e;
}

std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(dir))
        if (f.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(f.path().filename());
    return out;
}

// A desktop holding a very deep value (under a key the simulated desktop ignores) is
// written back whole and at once: without indentation, which would grow with the
// square of the depth.
TEST(FakeDesktopFile, AVeryDeepFileIsWrittenCompactly) {
    constexpr std::size_t kDeep = 100'000;
    Desktop d{kField};
    {
        std::string text(kField);
        text.pop_back();  // the closing brace
        text += R"(, "custom": )" + std::string(kDeep, '[') + std::string(kDeep, ']') + "}";
        std::ofstream(d.file()) << text;
    }
    auto s = d.system();
    ASSERT_FALSE(s->load_error());
    ASSERT_TRUE(s->post_key(typed(u'z')));
    const auto size = fs::file_size(d.file());
    EXPECT_LT(size, 4 * kDeep);  // compact: about two bytes a level
    const auto state = d.state();
    EXPECT_EQ(state["apps"][0]["root"]["children"][0]["AXValue"], "z");
    EXPECT_TRUE(leftovers(d.dir()).empty());

    // An ordinary desktop stays indented for people to read.
    Desktop plain{kField};
    ASSERT_TRUE(plain.system()->post_key(typed(u'y')));
    std::ifstream in(plain.file());
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "{");
    EXPECT_TRUE(second.starts_with("  \"")) << second;
}

// A change that cannot be written is reported (the key event, the tool run fail), the
// desktop file stays as it was, and no temporary file is left behind.
TEST(FakeDesktopFile, AWriteThatFailsIsReportedAndLeavesNothing) {
    Desktop d{kField};
    const std::string before = d.state().dump();
    const pid_t child = ::fork();
    if (child == 0) {
        // Files may grow to 16 bytes: the desktop cannot be written (root included).
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit small{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto s = d.system();
        const bool key_failed = !s->post_key(typed(u'q'));
        const auto copy = s->set_clipboard("x");
        const bool tool_failed = !copy && copy.error().reason.find("could not be written") != std::string::npos;
        ::_exit(key_failed && tool_failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(d.state().dump(), before);
    EXPECT_TRUE(leftovers(d.dir()).empty());
}

TEST(FakeElementIdentity, SameAsIsTheElementItNames) {
    Desktop d{R"({"apps": [{"name": "Loop", "pid": 7, "root": {"children": [
        {"AXRole": "AXWindow", "AXIdentifier": "w", "AXTitle": "W", "children": [
          {"same_as": "w"}, {"same_as": "nowhere"}, {"AXRole": "AXButton", "AXTitle": "B"}]}]}}]})"};
    auto s = d.system();
    auto list = [&](const sys::Element& e) {
        auto v = s->copy_attribute(e, "AXChildren");
        return v ? std::get<std::vector<sys::Element>>(*v) : std::vector<sys::Element>{};
    };
    const auto window = list(s->application(7)).at(0);
    const auto inside = list(window);
    // The entry naming a missing identifier is not listed.
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_TRUE(s->same_element(inside[0], window));
    EXPECT_EQ(s->element_hash(inside[0]), s->element_hash(window));
    EXPECT_FALSE(s->same_element(inside[1], window));
    EXPECT_EQ(std::get<std::string>(*s->copy_attribute(inside[0], "AXTitle")), "W");
    // Going round the cycle again still names the same window.
    EXPECT_TRUE(s->same_element(list(inside[0]).at(0), window));
    EXPECT_FALSE(s->same_element(s->application(7), s->application(8)));
    EXPECT_TRUE(s->same_element(s->system_wide(), s->system_wide()));
}

TEST(FakeSleep, VirtualPausesOnlyCount) {
    Desktop d{"{}"};
    auto s = d.system();
    s->use_virtual_sleep();
    s->sleep(std::chrono::hours(1));
    s->sleep(std::chrono::milliseconds(5));
    EXPECT_EQ(s->slept(), std::chrono::hours(1) + std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace ovrin
