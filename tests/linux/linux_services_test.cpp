// LinuxSystem's desktop services on the virtual desktop against real programs (the GTK
// probe and the bare Xlib probe), and the process list read from a /proc of our making,
// where every file is as a hostile or vanishing process could leave it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "desktop_env.h"
#include "linuxsys/linux_system.h"
#include "linuxsys/proc_list.h"
#include "support/temp_dir.h"

namespace ovrin::linuxsys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::PngSize;

// ---- the process list ----

class ProcTree : public ::testing::Test {
protected:
    // One process folder; a file given as nothing is left out (the process went away
    // between listing and reading).
    void add(const std::string& name, std::optional<std::string> status, std::optional<std::string> comm,
             std::optional<std::string> cmdline) {
        const fs::path dir = root() / name;
        fs::create_directories(dir);
        if (status) std::ofstream(dir / "status", std::ios::binary) << *status;
        if (comm) std::ofstream(dir / "comm", std::ios::binary) << *comm;
        if (cmdline) std::ofstream(dir / "cmdline", std::ios::binary) << *cmdline;
    }

    static std::string uid_line(std::string_view uid) {
        return "Name:\tx\nState:\tS (sleeping)\nUid:\t" + std::string(uid) + "\t1001\t1000\t1000\nGid:\t5\t5\t5\t5\n";
    }

    const fs::path& root() const { return proc_.path(); }

    test::TempDir proc_{"ovrin-proc"};
};

using namespace std::string_literals;

TEST_F(ProcTree, ListsWhatCanBeReadByIncreasingPid) {
    add("100", uid_line("1000"), "prog\n", "prog\0--flag\0a b\0"s);
    add("7", uid_line("0"), "kworker/0:1\n", "");                  // a kernel thread: no arguments
    add("203", uid_line("1000"), "retitled\n", "a\0b"s);            // rewritten, last NUL missing
    add("206", uid_line("1000"), "we\nird\n", "x\0"s);              // a command name may hold anything
    add("207", uid_line("1000"), "empty-arg\n", "p\0\0q\0"s);       // an empty argument is one
    const struct {
        const char* name;
        std::optional<std::string> status, comm, cmdline;
    } unlisted[] = {
        {"self", uid_line("1"), "a\n", "a\0"s},                         // not a pid
        {"12abc", uid_line("1"), "a\n", "a\0"s},
        {"0", uid_line("1"), "a\n", "a\0"s},
        {"99999999999", uid_line("1"), "a\n", "a\0"s},                  // past 32 bits
        {"200", std::nullopt, "gone\n", "gone\0"s},                      // vanished
        {"201", "Name:\tx\n", "nouid\n", "nouid\0"s},                    // no Uid line
        {"202", uid_line("abc"), "baduid\n", "baduid\0"s},
        {"208", uid_line("4294967296"), "bigduid\n", "x\0"s},
        {"209", uid_line("1000"), std::nullopt, "x\0"s},
        {"210", uid_line("1000"), "nocmd\n", std::nullopt},
    };
    for (const auto& u : unlisted) add(u.name, u.status, u.comm, u.cmdline);

    const auto listed = list_processes(root());
    std::vector<std::uint32_t> pids;
    for (const auto& p : listed) pids.push_back(p.pid);
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{7, 100, 203, 206, 207}));
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].uid, 0u);
    EXPECT_EQ(listed[0].executable, "kworker/0:1");
    EXPECT_TRUE(listed[0].arguments.empty());
    EXPECT_EQ(listed[1].uid, 1000u);  // the real uid, not the effective one beside it
    EXPECT_EQ(listed[1].executable, "prog");
    EXPECT_EQ(listed[1].arguments, (std::vector<std::string>{"prog", "--flag", "a b"}));
    EXPECT_EQ(listed[2].arguments, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(listed[3].executable, "we\nird");
    EXPECT_EQ(listed[4].arguments, (std::vector<std::string>{"p", "", "q"}));
}

TEST_F(ProcTree, FilesThatAreNotFilesOrTooLargeAreNotRead) {
    add("300", uid_line("1000"), "fifo\n", std::nullopt);
    // A FIFO in a file's place would block a reader for good.
    ASSERT_EQ(::mkfifo((root() / "300" / "cmdline").c_str(), 0600), 0);
    add("301", uid_line("1000"), "huge\n", std::string(kMaxCommandLineBytes + 1, 'x'));
    add("302", uid_line("1000"), "fine\n", "fine\0"s);
    const auto listed = list_processes(root());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].pid, 302u);
}

TEST(ProcessList, ListsThisProcessWithItsArgumentsAndUser) {
    const auto listed = list_processes();
    const auto self = std::ranges::find(listed, static_cast<std::uint32_t>(::getpid()), &sys::ProcessInfo::pid);
    ASSERT_NE(self, listed.end());
    EXPECT_EQ(self->uid, static_cast<std::uint32_t>(::getuid()));
    EXPECT_EQ(self->arguments, ::testing::internal::GetArgvs());
    EXPECT_EQ(self->executable, fs::path(::testing::internal::GetArgvs().front()).filename().string().substr(0, 15));
}

// ---- the services on the virtual desktop ----

constexpr auto kPatience = 10s;

class LinuxServices : public ::testing::Test {
protected:
    void SetUp() override {
        auto& vd = test::VirtualDesktop::get();
        ASSERT_TRUE(vd.ok()) << vd.error();
        sys_ = std::make_unique<LinuxSystem>();
        ASSERT_FALSE(sys_->unavailable_reason()) << *sys_->unavailable_reason();
    }

    // A program started on the desktop, once its window is listed under `name`.
    std::unique_ptr<test::Program> start(std::vector<std::string> argv, const std::string& name) {
        auto p = test::VirtualDesktop::get().launch(argv);
        if (!p || !p->wait_for_line("ready", kPatience)) return nullptr;
        if (!eventually([&] { return window_of(p->pid(), name).has_value(); })) return nullptr;
        return p;
    }

    std::optional<sys::WindowDescription> window_of(pid_t pid, const std::string& name) {
        for (const auto& w : sys_->window_list())
            if (w.pid == pid && w.owner == name) return w;
        return std::nullopt;
    }

    std::unique_ptr<LinuxSystem> sys_;
};

TEST_F(LinuxServices, ActivateBringsAnApplicationForwardAndFrontmostNamesIt) {
    auto gtk = start({OVRIN_GTK_PROBE, "--name", "servicesprobe"}, "servicesprobe");
    ASSERT_TRUE(gtk);
    auto bare = start({OVRIN_X11_PROBE, "--class", "bareprobe"}, "bareprobe");
    ASSERT_TRUE(bare);
    for (const std::string name : {"servicesprobe", "bareprobe", "SERVICESPROBE"}) {
        const auto activated = sys_->activate(name);
        ASSERT_TRUE(activated) << name << ": " << activated.error().reason;
        EXPECT_TRUE(eventually([&] {
            const auto front = sys_->frontmost();
            return front && to_lower(*front) == to_lower(name);
        })) << name;
    }
    // Quitting asks the window to close; the program says it was asked.
    ASSERT_TRUE(sys_->quit("bareprobe"));
    EXPECT_TRUE(bare->wait_for_line("closing", kPatience)) << bare->output();
}

TEST_F(LinuxServices, OpenOfAnUnknownNameIsRefusedNotUnavailable) {
    for (const std::string name : {"no-such-application", "no \"such\" app; touch /tmp/x", "../../bin/sh"}) {
        const auto opened = sys_->open(name);
        ASSERT_FALSE(opened) << name;
        EXPECT_FALSE(opened.error().unavailable) << name;
        EXPECT_EQ(opened.error().reason, "application not found: " + name);
        const auto activated = sys_->activate(name);
        ASSERT_FALSE(activated) << name;
        EXPECT_FALSE(activated.error().unavailable) << name;
    }
}

TEST_F(LinuxServices, CaptureWritesAPngOfTheScreenOrOneWindow) {
    auto bare = start({OVRIN_X11_PROBE, "--class", "shotprobe"}, "shotprobe");
    ASSERT_TRUE(bare);
    const test::TempDir shots("ovrin-services-shots");
    const fs::path& dir = shots.path();
    ASSERT_TRUE(sys_->capture((dir / "screen.png").string(), std::nullopt));
    const PngSize screen = test::png_size(dir / "screen.png");
    EXPECT_GT(screen.width, 0u);
    EXPECT_GT(screen.height, 0u);

    const auto w = window_of(bare->pid(), "shotprobe");
    ASSERT_TRUE(w && w->number && w->width && w->height);
    ASSERT_TRUE(sys_->capture((dir / "window.png").string(), static_cast<std::uint32_t>(*w->number)));
    EXPECT_EQ(test::png_size(dir / "window.png"),
              (PngSize{static_cast<std::uint32_t>(*w->width), static_cast<std::uint32_t>(*w->height)}));

    const auto gone = sys_->capture((dir / "gone.png").string(), 1u);
    ASSERT_FALSE(gone);
    EXPECT_FALSE(gone.error().unavailable);
    EXPECT_FALSE(fs::exists(dir / "gone.png"));
}

TEST_F(LinuxServices, TheClipboardGivesBackWhatItWasGiven) {
    for (const std::string text : {"héllo\nwörld 😀", "$(touch /tmp/x) `id` \"'\\", ""}) {
        const auto set = sys_->set_clipboard(text);
        ASSERT_TRUE(set) << set.error().reason;
        const auto got = sys_->clipboard();
        if (text.empty()) continue;  // an empty clipboard may answer as one with nothing to give
        ASSERT_TRUE(got) << got.error().reason;
        EXPECT_EQ(*got, text);
    }
}

TEST(LinuxServicesWithoutADisplay, EveryDesktopCallSaysWhyAsUnavailable) {
    LinuxOptions options;
    options.display = ":250";
    LinuxSystem sys(options);
    ASSERT_TRUE(sys.unavailable_reason());
    const auto activated = sys.activate("anything");
    ASSERT_FALSE(activated);
    EXPECT_TRUE(activated.error().unavailable);
    EXPECT_NE(activated.error().reason.find("virtual-desktop start"), std::string::npos) << activated.error().reason;
    const auto captured = sys.capture("/tmp/never.png", std::nullopt);
    ASSERT_FALSE(captured);
    EXPECT_TRUE(captured.error().unavailable);
    EXPECT_FALSE(sys.frontmost());
    // The process list needs no display.
    EXPECT_TRUE(sys.processes());
}

}  // namespace
}  // namespace ovrin::linuxsys
