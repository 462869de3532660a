// The ovrin binary on the virtual desktop, with no simulated desktop: the commands that
// read and act through AT-SPI, against the GTK probe, whose output proves each effect.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_env.h"
#include "process/process.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using test::Program;
using test::VirtualDesktop;

constexpr const char* kApp = "ovrin_cli_probe";

sys::ToolRun ovrin(std::vector<std::string> args) {
    args.insert(args.begin(), {OVRIN_BINARY, "--compact"});
    return sys::run_process(args, std::nullopt, true);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class OvrinOnLinux : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("OVRIN_FAKE_DESKTOP");
        VirtualDesktop& d = VirtualDesktop::get();
        if (!d.ok()) return;
        probe_ = d.launch({OVRIN_GTK_PROBE, "--name", kApp, "--title", "Cli Probe"}).release();
        if (probe_ && !probe_->wait_for_line("ready", 15s)) {
            delete probe_;
            probe_ = nullptr;
        }
        // Until the binary sees it among the applications.
        for (int i = 0; probe_ && i < 100; ++i) {
            if (contains(ovrin({"apps"}).out, kApp)) break;
            std::this_thread::sleep_for(100ms);
        }
    }
    static void TearDownTestSuite() {
        delete probe_;
        probe_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(VirtualDesktop::get().ok()) << VirtualDesktop::get().error();
        ASSERT_NE(probe_, nullptr) << "the GTK probe did not start";
    }

    static Program* probe_;
};

Program* OvrinOnLinux::probe_ = nullptr;

TEST_F(OvrinOnLinux, AppsTreeAndFindShowTheRealProgram) {
    const sys::ToolRun apps = ovrin({"apps"});
    EXPECT_EQ(apps.exit_status, 0) << apps.err;
    EXPECT_TRUE(contains(apps.out, std::string("\"name\":\"") + kApp + "\"")) << apps.out;

    const sys::ToolRun tree = ovrin({"tree", "--app", kApp});
    EXPECT_EQ(tree.exit_status, 0) << tree.err;
    EXPECT_TRUE(contains(tree.out, "\"name\":\"Cli Probe\"")) << tree.out;
    EXPECT_TRUE(contains(tree.out, "\"id\":\"ok-button\"")) << tree.out;

    const sys::ToolRun found = ovrin({"find", "role=button name=\"OK\"", "--app", kApp});
    EXPECT_EQ(found.exit_status, 0) << found.err;
    EXPECT_TRUE(contains(found.out, "\"id\":\"ok-button\"")) << found.out;
    EXPECT_TRUE(contains(found.out, "\"position\"")) << found.out;

    const sys::ToolRun windows = ovrin({"windows", "--app", kApp});
    EXPECT_EQ(windows.exit_status, 0) << windows.err;
    EXPECT_TRUE(contains(windows.out, "Cli Probe")) << windows.out;

    const sys::ToolRun snapshot = ovrin({"snapshot", "-i", "--app", kApp});
    EXPECT_EQ(snapshot.exit_status, 0) << snapshot.err;
    EXPECT_TRUE(contains(snapshot.out, "ok-button")) << snapshot.out;

    const sys::ToolRun permissions = ovrin({"check-permissions"});
    EXPECT_EQ(permissions.exit_status, 0) << permissions.out << permissions.err;
}

TEST_F(OvrinOnLinux, ClickTypeAndReadBack) {
    const sys::ToolRun click = ovrin({"click", "role=button name=\"OK\"", "--app", kApp});
    EXPECT_EQ(click.exit_status, 0) << click.out << click.err;
    EXPECT_TRUE(probe_->wait_for_line("pressed OK", 5s)) << probe_->output();

    const sys::ToolRun type = ovrin({"type", "typed on linux", "-s", "id=name-entry", "--app", kApp});
    EXPECT_EQ(type.exit_status, 0) << type.out << type.err;
    EXPECT_TRUE(probe_->wait_for_line("entry typed on linux", 5s)) << probe_->output();

    const sys::ToolRun value = ovrin({"get-value", "id=name-entry", "--app", kApp});
    EXPECT_EQ(value.exit_status, 0) << value.err;
    EXPECT_TRUE(contains(value.out, "\"value\":\"typed on linux\"")) << value.out;

    const sys::ToolRun text = ovrin({"text", "--app", kApp});
    EXPECT_EQ(text.exit_status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "Hello from the probe")) << text.out;
}

// A program that stops answering its accessibility requests: the command ends (with a
// failure) instead of waiting for it, and the other programs still answer.
TEST_F(OvrinOnLinux, AFrozenProgramDoesNotHangCommands) {
    std::unique_ptr<Program> frozen = VirtualDesktop::get().launch(
        {OVRIN_GTK_PROBE, "--name", "ovrin_frozen_probe", "--title", "Frozen", "--freeze-after-ms", "1500"});
    ASSERT_TRUE(frozen);
    ASSERT_TRUE(frozen->wait_for_line("freezing", 15s));
    const sys::ToolRun tree = ovrin({"--timeout", "2", "tree", "--app", "ovrin_frozen_probe"});
    EXPECT_TRUE(tree.started);
    const sys::ToolRun apps = ovrin({"--timeout", "2", "apps"});
    EXPECT_EQ(apps.exit_status, 0) << apps.err;
    EXPECT_TRUE(contains(apps.out, kApp)) << apps.out;
    const sys::ToolRun other = ovrin({"--timeout", "2", "find", "id=ok-button", "--app", kApp});
    EXPECT_EQ(other.exit_status, 0) << other.err;
}

// Without the accessibility bus the binary names what to start.
TEST_F(OvrinOnLinux, WithoutTheAccessibilityBusItSaysWhatToStart) {
    const std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovrin-session-bus", 1);
    const sys::ToolRun tree = ovrin({"tree"});
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    EXPECT_NE(tree.exit_status, 0);
    EXPECT_TRUE(contains(tree.out + tree.err, "virtual-desktop start")) << tree.out << tree.err;
}

}  // namespace
}  // namespace ovrin
