// The ovrin binary on a headless sway desktop (scripts/virtual-desktop start wayland, in a
// state folder of this program's own), with GTK 3, GTK 4 and Qt 6 (qt6ct) programs running
// natively on Wayland, and the GTK 3 probe as an X11 program under Xwayland. ovrin and the programs run as the desktop's user through the
// script's `run`. What each program printed, or what sway says, proves each effect.
//
// Skipped, with the reason printed, where the desktop cannot start (sway missing, not
// root to create its user).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process/process.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kScript = std::string(OVRIN_SOURCE_DIR) + "/scripts/virtual-desktop";
// Reads a radio button's state through pyatspi, as the desktop's user.
const std::string kCheckedReader = std::string(OVRIN_SOURCE_DIR) + "/tests/linux/wayland/programs/atspi_checked.py";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A program on the desktop, its output in a file; ended when destroyed.
struct Program {
    pid_t pid = 0;
    fs::path out;
    std::vector<std::string> lines() const { return lines_of(read_text(out)); }
    bool said(const std::string& line) const {
        const auto all = lines();
        return std::ranges::find(all, line) != all.end();
    }
    std::string last_starting(std::string_view prefix) const {
        std::string found;
        for (const std::string& l : lines())
            if (l.starts_with(prefix)) found = l;
        return found;
    }
};

class WaylandDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skip_ = "the Wayland desktop runs its programs as ovrin-desktop: run as root";
            return;
        }
        if (!sys::find_on_path("sway")) {
            skip_ = "sway is not installed (scripts/setup installs it)";
            return;
        }
        char dir[] = "/tmp/ovrin-wayland-tests-XXXXXX";
        if (!::mkdtemp(dir)) {
            skip_ = "no state folder";
            return;
        }
        state_ = dir;
        ::setenv("OVRIN_VD_STATE", state_.c_str(), 1);
        // X11 programs under Xwayland beside the native ones, where it is installed.
        const bool xwayland = sys::find_on_path("Xwayland").has_value();
        if (xwayland) ::setenv("OVRIN_VD_XWAYLAND", "1", 1);
        else xwayland_missing_ = "Xwayland is not installed (scripts/setup installs the package xwayland)";
        const sys::ToolRun start = sys::run_process({kScript, "start", "wayland"}, std::nullopt, true);
        if (!start.started || start.exit_status != 0) {
            failed_ = "the Wayland desktop did not start: " + start.out + start.err;
            return;
        }
        fs::permissions(state_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        gtk3_ = launch({OVRIN_GTK_PROBE, "--title", "Probe Three", "--name", "ovrin_probe3"}, "gtk3");
        gtk4_ = launch({OVRIN_WLR_GTK4_PROBE}, "gtk4");
        if (xwayland)
            x11_ = launch({"env", "GDK_BACKEND=x11", OVRIN_GTK_PROBE, "--title", "Probe X", "--name", "ovrin_probe_x"},
                          "x11");
        if (fs::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so") &&
            sys::find_on_path("qt6ct"))
            qt6_ = launch({"qt6ct"}, "qt6");
        else
            qt6_missing_ = "Qt 6 on Wayland needs qt6-wayland and qt6ct (scripts/setup installs them)";
        // Each on the accessibility bus and on the screen before any test looks.
        // (A busy machine starts GTK 4 slowly.)
        eventually(
            [] {
                const std::vector<std::string> names = apps();
                const auto has = [&](const char* n) { return std::ranges::find(names, n) != names.end(); };
                return has("ovrin_probe3") && has("wlr_gtk4_probe") && (!qt6_ || has("qt6ct")) &&
                       (!x11_ || has("ovrin_probe_x"));
            },
            90s);
    }

    static void TearDownTestSuite() {
        for (auto* p : {&gtk3_, &gtk4_, &qt6_, &x11_})
            if (*p) {
                ::kill((*p)->pid, SIGTERM);
                p->reset();
            }
        if (!state_.empty()) {
            sys::run_process({kScript, "stop"}, std::nullopt, true);
            std::error_code ec;
            fs::remove_all(state_, ec);
        }
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(failed_.empty()) << failed_;
    }

    // Runs argv on the desktop as its user, detached, its output to a file.
    static std::optional<Program> launch(std::vector<std::string> argv, const std::string& name) {
        Program p;
        p.out = state_ / (name + ".out");
        argv.insert(argv.begin(), {kScript, "run"});
        std::string command;
        for (const std::string& a : argv) command += "'" + a + "' ";
        const sys::ToolRun started = sys::run_process(
            {"sh", "-c", "exec " + command + ">'" + p.out.string() + "' 2>&1 & echo $!"}, std::nullopt, true);
        if (!started.started || started.exit_status != 0) return std::nullopt;
        p.pid = static_cast<pid_t>(std::stol(started.out));
        return p;
    }

    static sys::ToolRun ovrin(std::vector<std::string> args) {
        args.insert(args.begin(), {kScript, "run", OVRIN_BINARY, "--compact"});
        return sys::run_process(args, std::nullopt, true, std::chrono::milliseconds(60000));
    }

    // ovrin as above without sway's socket: a wlroots desktop that tells no window's place.
    static sys::ToolRun ovrin_without_sway(std::vector<std::string> args) {
        args.insert(args.begin(), {kScript, "run", "env", "-u", "SWAYSOCK", OVRIN_BINARY, "--compact"});
        return sys::run_process(args, std::nullopt, true, std::chrono::milliseconds(60000));
    }

    static json printed(const sys::ToolRun& r) { return json::parse(r.out, nullptr, false); }

    static std::vector<std::string> apps() {
        std::vector<std::string> names;
        const json all = printed(ovrin({"apps"}));
        if (all.is_array())
            for (const json& a : all) names.push_back(a.value("name", ""));
        return names;
    }

    // sway's own word on a process's window: its surface's rectangle.
    static std::optional<std::array<int, 4>> sway_rect(pid_t pid) {
        const json tree = json::parse(sys::run_process({kScript, "run", "swaymsg", "-r", "-t", "get_tree"}, std::nullopt,
                                                       true).out, nullptr, false);
        std::optional<std::array<int, 4>> found;
        std::function<void(const json&)> walk = [&](const json& n) {
            if (n.value("pid", 0) == pid && n.contains("window_rect")) {
                const json& r = n["rect"];
                const json& w = n["window_rect"];
                found = std::array<int, 4>{r["x"].get<int>() + w["x"].get<int>(), r["y"].get<int>() + w["y"].get<int>(),
                                           w["width"].get<int>(), w["height"].get<int>()};
            }
            for (const char* k : {"nodes", "floating_nodes"})
                if (n.contains(k))
                    for (const json& c : n[k]) walk(c);
        };
        if (tree.is_object()) walk(tree);
        return found;
    }

    // An element's middle on the screen, as get-value reports it.
    static std::optional<std::pair<double, double>> middle(const std::string& selector, const std::string& app) {
        const json v = printed(ovrin({"get-value", selector, "--app", app}));
        if (!v.is_object() || !v.contains("position") || !v.contains("size")) return std::nullopt;
        return std::pair{v["position"]["x"].get<double>() + v["size"]["width"].get<double>() / 2,
                         v["position"]["y"].get<double>() + v["size"]["height"].get<double>() / 2};
    }

    static inline fs::path state_;
    static inline std::string skip_, failed_, qt6_missing_, xwayland_missing_;
    static inline std::optional<Program> gtk3_, gtk4_, qt6_, x11_;
};

TEST_F(WaylandDesktop, AppsAndWindowsAtTheirTruePlaces) {
    const std::vector<std::string> names = apps();
    for (const char* wanted : {"ovrin_probe3", "wlr_gtk4_probe"})
        EXPECT_NE(std::ranges::find(names, wanted), names.end()) << wanted << " in " << json(names).dump();
    struct Case {
        const std::optional<Program>* program;
        const char* app;
    };
    for (const Case c : {Case{&gtk3_, "ovrin_probe3"}, Case{&gtk4_, "wlr_gtk4_probe"}, Case{&qt6_, "qt6ct"}}) {
        if (!*c.program) continue;
        // Moved first, so that a place of 0, 0 cannot pass for a true one.
        ASSERT_EQ(ovrin({"move-window", "--app", c.app, "--x", "97", "--y", "61"}).exit_status, 0) << c.app;
        std::optional<std::array<int, 4>> rect;
        ASSERT_TRUE(eventually([&] { return (rect = sway_rect((*c.program)->pid)) && (*rect)[0] == 97; })) << c.app;
        const json windows = printed(ovrin({"windows", "--app", c.app}));
        ASSERT_TRUE(windows.is_array() && !windows.empty()) << c.app << windows.dump();
        EXPECT_EQ(windows[0]["position"]["x"].get<double>(), (*rect)[0]) << c.app << windows.dump();
        EXPECT_EQ(windows[0]["position"]["y"].get<double>(), (*rect)[1]) << c.app << windows.dump();
        EXPECT_EQ(windows[0]["size"]["width"].get<double>(), (*rect)[2]) << c.app << windows.dump();
        EXPECT_EQ(windows[0]["size"]["height"].get<double>(), (*rect)[3]) << c.app << windows.dump();
    }
    // Qt 6 joins the bus natively on Wayland too.
    if (qt6_) EXPECT_NE(std::ranges::find(names, "qt6ct"), names.end()) << json(names).dump();
    else std::cout << "Qt 6 skipped: " << qt6_missing_ << "\n";
}

// qt6ct's window is a plain widget (a "filler" to AT-SPI), its places are its surface's
// own. The pointer lands on its radio buttons, by reference and by the place get-value
// gives, as pyatspi (no part of ovrin) reads the buttons afterwards.
TEST_F(WaylandDesktop, QtClicksLandOnTheElement) {
    if (!qt6_) GTEST_SKIP() << qt6_missing_;
    const auto checked = [](const char* name) {
        return sys::run_process({kScript, "run", "/usr/bin/python3", kCheckedReader, "qt6ct", name}, std::nullopt, true)
            .out;
    };
    ASSERT_EQ(ovrin({"move-window", "--app", "qt6ct", "--x", "143", "--y", "89"}).exit_status, 0);
    ASSERT_TRUE(eventually([&] { return sway_rect(qt6_->pid) && (*sway_rect(qt6_->pid))[0] == 143; }));

    // By reference: a double click goes through the pointer (a single one is an
    // accessibility press).
    const sys::ToolRun snap = ovrin({"snapshot", "-i", "--app", "qt6ct"});
    ASSERT_EQ(snap.exit_status, 0) << snap.err;
    std::string custom;
    for (const std::string& line : lines_of(snap.out))
        if (const auto at = line.find("[@e"); at != std::string::npos && line.ends_with("radiobutton \"Custom\""))
            custom = line.substr(at + 1, line.find(']', at) - at - 1);
    ASSERT_FALSE(custom.empty()) << snap.out;
    ASSERT_EQ(checked("Custom"), "unchecked\n");
    const sys::ToolRun by_ref = ovrin({"click", custom, "--count", "2"});
    ASSERT_EQ(by_ref.exit_status, 0) << by_ref.out << by_ref.err;
    EXPECT_TRUE(eventually([&] { return checked("Custom") == "checked\n"; })) << by_ref.out;

    // At the place get-value tells.
    const auto at = middle("name=\"Default\" role=radiobutton", "qt6ct");
    ASSERT_TRUE(at);
    const sys::ToolRun by_place = ovrin({"click", "--x", std::to_string(int(at->first)), "--y",
                                         std::to_string(int(at->second)), "--app", "qt6ct"});
    ASSERT_EQ(by_place.exit_status, 0) << by_place.out << by_place.err;
    EXPECT_TRUE(eventually([&] { return checked("Default") == "checked\n"; })) << at->first << "," << at->second;
}

// An X11 program under Xwayland tells the X screen's places, which are sway's layout:
// its window is where sway has it, and the pointer lands on its button.
TEST_F(WaylandDesktop, AnX11ProgramUnderXwaylandIsPlacedAndClicked) {
    if (!x11_) GTEST_SKIP() << xwayland_missing_;
    ASSERT_EQ(ovrin({"move-window", "--app", "ovrin_probe_x", "--x", "211", "--y", "133"}).exit_status, 0);
    std::optional<std::array<int, 4>> rect;
    ASSERT_TRUE(eventually([&] { return (rect = sway_rect(x11_->pid)) && (*rect)[0] == 211; }));
    const json windows = printed(ovrin({"windows", "--app", "ovrin_probe_x"}));
    ASSERT_TRUE(windows.is_array() && !windows.empty()) << windows.dump();
    EXPECT_EQ(windows[0]["position"]["x"].get<double>(), (*rect)[0]) << windows.dump();
    EXPECT_EQ(windows[0]["position"]["y"].get<double>(), (*rect)[1]) << windows.dump();

    // Inside the window, not at twice its origin. The program learns of its move a
    // moment after sway makes it: its button's place is taken once two reads agree.
    std::optional<std::pair<double, double>> at;
    EXPECT_TRUE(eventually([&] {
        const auto first = middle("name=\"OK\"", "ovrin_probe_x");
        at = middle("name=\"OK\"", "ovrin_probe_x");
        return first && at && *first == *at && at->first >= (*rect)[0] && at->first < (*rect)[0] + (*rect)[2] &&
               at->second >= (*rect)[1] && at->second < (*rect)[1] + (*rect)[3];
    })) << (at ? std::to_string(at->first) + "," + std::to_string(at->second) : "no place");
    ASSERT_TRUE(at);
    const std::size_t before = x11_->lines().size();
    const sys::ToolRun click = ovrin({"click", "--x", std::to_string(int(at->first)), "--y",
                                      std::to_string(int(at->second)), "--app", "ovrin_probe_x"});
    ASSERT_EQ(click.exit_status, 0) << click.out << click.err;
    EXPECT_TRUE(eventually([&] {
        const auto all = x11_->lines();
        return std::find(all.begin() + std::min(before, all.size()), all.end(), "pressed OK") != all.end();
    })) << at->first << "," << at->second;
}

// The window takes the size asked, as sway tells it; a drag on the GTK 4 probe's canvas
// ends as far from its start as asked (the probe says how far).
TEST_F(WaylandDesktop, ResizeAndDragThroughTheBinary) {
    ASSERT_TRUE(gtk4_);
    const sys::ToolRun resized = ovrin({"resize-window", "--app", "wlr_gtk4_probe", "--width", "600", "--height", "520"});
    ASSERT_EQ(resized.exit_status, 0) << resized.out << resized.err;
    std::optional<std::array<int, 4>> rect;
    ASSERT_TRUE(eventually([&] { return (rect = sway_rect(gtk4_->pid)) && (*rect)[2] == 600 && (*rect)[3] == 520; }))
        << (rect ? json(*rect).dump() : "no window");
    const json windows = printed(ovrin({"windows", "--app", "wlr_gtk4_probe"}));
    ASSERT_TRUE(windows.is_array() && !windows.empty()) << windows.dump();
    EXPECT_EQ(windows[0]["size"]["width"].get<double>(), 600) << windows.dump();
    EXPECT_EQ(windows[0]["size"]["height"].get<double>(), 520) << windows.dump();

    // The canvas is the probe's bottom 200 pixels.
    const int x = (*rect)[0] + (*rect)[2] / 2, y = (*rect)[1] + (*rect)[3] - 100;
    const std::size_t before = gtk4_->lines().size();
    const sys::ToolRun dragged = ovrin({"drag", "--from-x", std::to_string(x), "--from-y", std::to_string(y), "--to-x",
                                        std::to_string(x + 60), "--to-y", std::to_string(y + 30), "--app",
                                        "wlr_gtk4_probe"});
    ASSERT_EQ(dragged.exit_status, 0) << dragged.out << dragged.err;
    EXPECT_TRUE(eventually([&] {
        const auto all = gtk4_->lines();
        return std::find(all.begin() + std::min(before, all.size()), all.end(), "drag by 60 30") != all.end();
    })) << gtk4_->last_starting("drag by ");
}

TEST_F(WaylandDesktop, SnapshotGivesReferences) {
    const sys::ToolRun snap = ovrin({"snapshot", "--app", "wlr_gtk4_probe", "-i"});
    ASSERT_EQ(snap.exit_status, 0) << snap.err;
    EXPECT_NE(snap.out.find("OK"), std::string::npos) << snap.out;
    EXPECT_NE(snap.out.find("@e"), std::string::npos) << snap.out;
}

// The pointer goes where the element is: the window's origin from sway, plus the
// element's place in its window, less the toolkit's own decoration.
TEST_F(WaylandDesktop, PointerClicksLandOnTheElement) {
    struct Case {
        const std::optional<Program>* program;
        const char* app;
        const char* selector;
        const char* effect;
    };
    for (const Case c : {Case{&gtk4_, "wlr_gtk4_probe", "name=\"OK\"", "pressed OK"},
                         Case{&gtk3_, "ovrin_probe3", "name=\"OK\"", "pressed OK"}}) {
        ASSERT_TRUE(*c.program) << c.app;
        const auto at = middle(c.selector, c.app);
        ASSERT_TRUE(at) << c.app;
        const std::size_t before = (*c.program)->lines().size();
        const sys::ToolRun click = ovrin({"click", "--x", std::to_string(int(at->first)), "--y",
                                          std::to_string(int(at->second)), "--app", c.app});
        ASSERT_EQ(click.exit_status, 0) << c.app << click.out << click.err;
        EXPECT_TRUE(eventually([&] {
            const auto all = (*c.program)->lines();
            return std::find(all.begin() + std::min(before, all.size()), all.end(), c.effect) != all.end();
        })) << c.app << " at " << at->first << "," << at->second;
    }
}

// Every character arrives, GTK 4 included: 200 of them, mixed case and symbols.
TEST_F(WaylandDesktop, TypedTextArrivesWhole) {
    std::string text;
    const std::string pool = "aB3$xY_9-zQ!w@E#r%T^u&I*o(P)=+[]{};:',.<>/?|~`";
    for (int i = 0; text.size() < 200; ++i) text += pool[(i * 7) % pool.size()];
    for (const auto& [program, app] : {std::pair{&gtk4_, "wlr_gtk4_probe"}, std::pair{&gtk3_, "ovrin_probe3"}}) {
        ASSERT_TRUE(*program);
        const auto entry = middle(std::string(app) == "ovrin_probe3" ? "name=\"Name\"" : "role=textarea", app);
        ASSERT_TRUE(entry) << app;
        ASSERT_EQ(ovrin({"click", "--x", std::to_string(int(entry->first)), "--y", std::to_string(int(entry->second)),
                         "--app", app}).exit_status, 0);
        ASSERT_EQ(ovrin({"key", "ctrl+a", "--app", app}).exit_status, 0);
        ASSERT_EQ(ovrin({"key", "BackSpace", "--app", app}).exit_status, 0);
        const sys::ToolRun typed = ovrin({"type", text, "--app", app});
        ASSERT_EQ(typed.exit_status, 0) << typed.out << typed.err;
        EXPECT_TRUE(eventually([&] { return (*program)->last_starting("entry ") == "entry " + text; }))
            << app << ": " << (*program)->last_starting("entry ");
    }
}

TEST_F(WaylandDesktop, ScrollTurnsTheList) {
    ASSERT_TRUE(gtk4_);
    const auto list = middle("role=scrollarea", "wlr_gtk4_probe");
    std::vector<std::string> args = {"scroll", "down", "--amount", "5", "--app", "wlr_gtk4_probe"};
    ASSERT_TRUE(list);
    // The pointer over the list first: the wheel turns what is under it.
    ASSERT_EQ(ovrin({"click", "--x", std::to_string(int(list->first)), "--y", std::to_string(int(list->second)),
                     "--app", "wlr_gtk4_probe"}).exit_status, 0);
    const sys::ToolRun scrolled = ovrin(args);
    ASSERT_EQ(scrolled.exit_status, 0) << scrolled.err;
    EXPECT_TRUE(eventually([&] {
        const std::string at = gtk4_->last_starting("rows at ");
        return !at.empty() && at != "rows at 0";
    }));
}

TEST_F(WaylandDesktop, ScreenshotHoldsTheWindowsPixels) {
    const fs::path shot = state_ / "home" / "window.png";
    const sys::ToolRun taken = ovrin({"screenshot", "--app", "wlr_gtk4_probe", "--path", shot.string()});
    ASSERT_EQ(taken.exit_status, 0) << taken.out << taken.err;
    const std::string png = read_text(shot);
    ASSERT_GT(png.size(), 24u);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    const auto be = [&](std::size_t o) {
        return (std::uint32_t(std::uint8_t(png[o])) << 24) | (std::uint32_t(std::uint8_t(png[o + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[o + 2])) << 8) | std::uint8_t(png[o + 3]);
    };
    const auto rect = sway_rect(gtk4_->pid);
    ASSERT_TRUE(rect);
    EXPECT_EQ(be(16), std::uint32_t((*rect)[2]));
    EXPECT_EQ(be(20), std::uint32_t((*rect)[3]));
}

// Each ability on its own line; a missing one fails the check and names what to enable.
TEST_F(WaylandDesktop, CheckPermissionsSaysEachAbility) {
    const sys::ToolRun all = ovrin({"check-permissions"});
    EXPECT_EQ(all.exit_status, 0) << all.out << all.err;
    for (const char* line : {"Reading (accessibility): available", "Keyboard: available", "Pointer: available",
                             "Window positions: available", "Screenshots: available"})
        EXPECT_NE(all.out.find(line), std::string::npos) << line << " in " << all.out;

    const sys::ToolRun no_places = ovrin_without_sway({"check-permissions"});
    EXPECT_NE(no_places.exit_status, 0) << no_places.out << no_places.err;
    const std::string said = no_places.out + no_places.err;
    EXPECT_NE(said.find("Keyboard: available"), std::string::npos) << said;
    EXPECT_NE(said.find("Window positions: NOT available ("), std::string::npos) << said;
    EXPECT_NE(said.find("SWAYSOCK"), std::string::npos) << said;
}

// Without sway's socket no element has a place: pointer input at one fails naming why,
// while a press through accessibility still lands.
TEST_F(WaylandDesktop, WithoutSwaysPlacesPointerAtAnElementSaysWhy) {
    const sys::ToolRun twice = ovrin_without_sway({"click", "name=\"OK\"", "--app", "wlr_gtk4_probe", "--count", "2"});
    EXPECT_NE(twice.exit_status, 0) << twice.out << twice.err;
    EXPECT_NE(twice.err.find("SWAYSOCK"), std::string::npos) << twice.err;

    const std::size_t before = gtk4_->lines().size();
    const sys::ToolRun pressed = ovrin_without_sway({"click", "name=\"OK\"", "--app", "wlr_gtk4_probe"});
    ASSERT_EQ(pressed.exit_status, 0) << pressed.out << pressed.err;
    EXPECT_TRUE(eventually([&] {
        const auto all = gtk4_->lines();
        return std::find(all.begin() + std::min(before, all.size()), all.end(), "pressed OK") != all.end();
    }));
}

}  // namespace
}  // namespace ovrin
