// The X11 layer on the virtual desktop against real clients: a bare Xlib window that
// prints what the server delivered to it, and the GTK probe for typed text.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_env.h"
#include "native/input.h"
#include "support/temp_dir.h"
#include "x11desk/x11_desktop.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the test framework's names.
#include <X11/Xlib.h>

namespace ovrin::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine is shared and slow at times. Nothing here measures time.
constexpr auto kPatience = 10s;

using test::eventually;
using test::png_size;
using test::PngSize;

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& vd = test::VirtualDesktop::get();
        ASSERT_TRUE(vd.ok()) << vd.error();
        auto d = X11Desktop::open();
        ASSERT_TRUE(d) << d.error().message();
        desk_ = std::make_unique<X11Desktop>(std::move(*d));
    }

    // Starts the Xlib probe and waits until it is listed and in front. The window
    // manager focuses a new window unless keys were typed elsewhere a moment ago (as the
    // test before may have done), so the window is activated when it is not.
    std::unique_ptr<test::Program> probe(std::vector<std::string> args = {}) {
        args.insert(args.begin(), OVRIN_X11_PROBE);
        auto p = test::VirtualDesktop::get().launch(args);
        if (!p) return nullptr;
        const pid_t pid = p->pid();
        if (!p->wait_for_line("ready", kPatience) || !in_front(pid)) return nullptr;
        return p;
    }

    bool in_front(pid_t pid) {
        return eventually([&] {
            const auto a = desk_->active_window();
            if (a && a->pid == pid) return true;
            (void)desk_->activate_pid(pid);  // fails until the window is listed
            return false;
        });
    }

    WindowInfo window_of(const test::Program& p) {
        const auto ws = desk_->windows_of(p.pid());
        return ws.empty() ? WindowInfo{} : ws.front();
    }

    static sys::MouseEvent mouse(int type, double x, double y, int button = 0) {
        sys::MouseEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = button;
        return e;
    }

    // A key of the expression language, pressed and released.
    void press(std::string_view expr, std::optional<std::int64_t> pid = std::nullopt) {
        const auto combo = input::key_combo(expr);
        ASSERT_TRUE(combo) << expr;
        sys::KeyEvent e;
        e.code = combo->code;
        e.flags = combo->flags;
        e.target_pid = pid;
        ASSERT_TRUE(desk_->post_key(e));
        e.down = false;
        ASSERT_TRUE(desk_->post_key(e));
    }

    // Text as the backend types it: one down/up pair per character.
    void type(std::u32string_view text) {
        for (char32_t c : text) {
            sys::KeyEvent e;
            e.text = input::utf16_of(c);
            ASSERT_TRUE(desk_->post_key(e));
            e.down = false;
            ASSERT_TRUE(desk_->post_key(e));
        }
    }

    std::unique_ptr<X11Desktop> desk_;
};

TEST(X11DesktopOpen, NoDisplayNamesWhatToStart) {
    const auto missing = X11Desktop::open(":250");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find(":250"), std::string::npos) << missing.error().message();
    EXPECT_NE(missing.error().message().find("virtual-desktop start"), std::string::npos);

    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    const auto unset = X11Desktop::open();
    if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(unset);
    EXPECT_NE(unset.error().message().find("DISPLAY is not set"), std::string::npos) << unset.error().message();
}

TEST_F(X11DesktopTest, WindowListShowsClientsFrontFirstWithPidOwnerAndSize) {
    auto back = probe({"--class", "ovrin-back", "--title", "Back"});
    ASSERT_TRUE(back);
    auto front = probe({"--title", "Front ü"});
    ASSERT_TRUE(front);
    const auto list = desk_->windows();
    ASSERT_TRUE(list) << list.error().message();
    std::vector<pid_t> order;
    for (const auto& w : *list)
        if (w.pid == back->pid() || w.pid == front->pid()) order.push_back(static_cast<pid_t>(*w.pid));
    EXPECT_EQ(order, (std::vector<pid_t>{front->pid(), back->pid()}));

    const WindowInfo f = window_of(*front);
    // Without a class of its own the program's executable names it.
    EXPECT_EQ(f.owner, "ovrin_x11_probe");
    EXPECT_EQ(f.title, "Front ü");
    EXPECT_EQ(window_of(*back).owner, "ovrin-back");
    EXPECT_EQ(f.client.width, 300);
    EXPECT_EQ(f.client.height, 200);
    // The window manager's frame holds the client.
    EXPECT_LE(f.frame.x, f.client.x);
    EXPECT_LE(f.frame.y, f.client.y);
    EXPECT_GE(f.frame.x + f.frame.width, f.client.x + f.client.width);
    EXPECT_GT(f.frame.height, f.client.height);  // a title bar

    const sys::WindowDescription d = f.description();
    EXPECT_EQ(d.pid, front->pid());
    EXPECT_EQ(d.owner, "ovrin_x11_probe");
    EXPECT_EQ(d.number, static_cast<std::int64_t>(f.id));
    EXPECT_EQ(d.width, f.frame.width);
    EXPECT_EQ(d.height, f.frame.height);

    // A panel is the desktop's, not an application's.
    auto panel = test::VirtualDesktop::get().launch({OVRIN_X11_PROBE, "--type", "dock", "--class", "ovrin-panel"});
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->wait_for_line("ready", kPatience));
    const auto with_panel = desk_->windows();
    ASSERT_TRUE(with_panel);
    for (const auto& w : *with_panel) EXPECT_NE(w.owner, "ovrin-panel");
    EXPECT_TRUE(desk_->windows_of(panel->pid()).empty());

    // Activating the back window brings it to the front of the list.
    ASSERT_TRUE(desk_->activate_pid(back->pid()));
    EXPECT_EQ(desk_->active_window()->pid, back->pid());
    EXPECT_EQ(desk_->windows()->front().pid, back->pid());
    EXPECT_FALSE(desk_->activate_pid(999999));
}

TEST_F(X11DesktopTest, MoveAndResizeSetTheFrame) {
    auto p = probe();
    ASSERT_TRUE(p);
    const WindowId id = window_of(*p).id;
    ASSERT_TRUE(desk_->move_window(id, 100, 120));
    EXPECT_TRUE(eventually([&] {
        const auto w = desk_->window(id);
        return w && w->frame.x == 100 && w->frame.y == 120;
    })) << desk_->window(id)->frame.x << "," << desk_->window(id)->frame.y;
    ASSERT_TRUE(desk_->resize_window(id, 500, 400));
    EXPECT_TRUE(eventually([&] {
        const auto w = desk_->window(id);
        return w && w->frame.width == 500 && w->frame.height == 400;
    })) << desk_->window(id)->frame.width << "x" << desk_->window(id)->frame.height;
    // The corner stayed put, and the decorations are the difference to the client.
    const WindowInfo w = *desk_->window(id);
    EXPECT_EQ(w.frame.x, 100);
    EXPECT_EQ(w.frame.y, 120);
    EXPECT_LT(w.client.height, 400);
    EXPECT_FALSE(desk_->move_window(0x7fffff0, 1, 1));
}

TEST_F(X11DesktopTest, ClicksDragsAndWheelReachTheWindowWhereAimed) {
    auto p = probe();
    ASSERT_TRUE(p);
    ASSERT_TRUE(desk_->move_window(window_of(*p).id, 200, 150));
    const WindowInfo w = window_of(*p);
    const double x = w.client.x + 50, y = w.client.y + 40;

    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kMouseMoved, x, y)));
    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kLeftDown, x, y)));
    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kLeftUp, x, y)));
    EXPECT_TRUE(p->wait_for_line("press 1 50 40", kPatience)) << p->output();
    EXPECT_TRUE(p->wait_for_line("release 1 50 40", kPatience)) << p->output();

    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kRightDown, x + 10, y)));
    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kRightUp, x + 10, y)));
    EXPECT_TRUE(p->wait_for_line("press 3 60 40", kPatience)) << p->output();
    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kOtherDown, x, y + 10, 2)));
    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kOtherUp, x, y + 10, 2)));
    EXPECT_TRUE(p->wait_for_line("press 2 50 50", kPatience)) << p->output();

    // A drag: down at one point, moves with the button held, up at another.
    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kLeftDown, x, y)));
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(desk_->post_mouse(mouse(sys::kLeftDragged, x + 25 * i, y + 10 * i)));
    ASSERT_TRUE(desk_->post_mouse(mouse(sys::kLeftUp, x + 100, y + 40)));
    EXPECT_TRUE(p->wait_for_line("release 1 150 80", kPatience)) << p->output();

    // Wheel: 15 lines down are three notches, 5 lines left one.
    sys::ScrollEvent down;
    down.wheel1 = -15;
    ASSERT_TRUE(desk_->post_scroll(down));
    sys::ScrollEvent left;
    left.wheel2 = 5;
    ASSERT_TRUE(desk_->post_scroll(left));
    sys::ScrollEvent up;
    up.wheel1 = 1;
    ASSERT_TRUE(desk_->post_scroll(up));
    ASSERT_TRUE(p->wait_for_line("press 4 150 80", kPatience)) << p->output();
    std::istringstream lines(p->output());
    int down_notches = 0, left_notches = 0;
    for (std::string l; std::getline(lines, l);) {
        down_notches += l == "press 5 150 80";
        left_notches += l == "press 6 150 80";
    }
    EXPECT_EQ(down_notches, 3);
    EXPECT_EQ(left_notches, 1);
}

TEST_F(X11DesktopTest, KeysCarryTheirModifiersAndCommandIsControl) {
    auto p = probe();
    ASSERT_TRUE(p);
    const struct {
        const char* expr;
        const char* line;
    } cases[] = {
        {"a", "key a -"},
        {"cmd+a", "key a ctrl"},
        {"ctrl+shift+z", "key Z ctrl+shift"},
        {"alt+f5", "key F5 alt"},
        {"return", "key Return -"},
        {"delete", "key BackSpace -"},
        {"cmd+option+shift+left", "key Left ctrl+alt+shift"},
    };
    for (const auto& c : cases) {
        press(c.expr);
        EXPECT_TRUE(p->wait_for_line(c.line, kPatience)) << c.expr << "\n" << p->output();
    }
    // Modifiers were let go: a plain key afterwards has none.
    press("b");
    EXPECT_TRUE(p->wait_for_line("key b -", kPatience)) << p->output();
}

TEST_F(X11DesktopTest, EventsForAProcessActivateItFirst) {
    auto target = probe({"--title", "Target"});
    ASSERT_TRUE(target);
    auto other = probe({"--title", "Other"});
    ASSERT_TRUE(other);
    ASSERT_EQ(desk_->active_window()->pid, other->pid());
    press("q", target->pid());
    EXPECT_TRUE(target->wait_for_line("key q -", kPatience)) << target->output();
    EXPECT_EQ(desk_->active_window()->pid, target->pid());
    EXPECT_EQ(other->output().find("key q"), std::string::npos);
}

// Keycodes whose mapping holds `sym`, read straight from the server.
int keys_producing(unsigned long sym) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return -1;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    int n = 0;
    for (int i = 0; i < (max - min + 1) * per; ++i) n += map[i] == sym;
    XFree(map);
    XCloseDisplay(dpy);
    return n;
}

TEST_F(X11DesktopTest, AnyUnicodeTextArrivesInAGtkEntry) {
    auto p = test::VirtualDesktop::get().launch({OVRIN_GTK_PROBE, "--title", "Typing"});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->wait_for_line("ready", kPatience));
    ASSERT_TRUE(in_front(p->pid()));
    // The entry has the focus and holds "initial": select it all with cmd+a, as the
    // backend's typing fallback does, then type over it. Neither the euro sign, the
    // Cyrillic letter nor the emoji is on any key of the keyboard.
    press("cmd+a", p->pid());
    type(U"Zé€ж😀 a-1");
    EXPECT_TRUE(p->wait_for_line("entry Zé€ж😀 a-1", kPatience)) << p->output();
    // The borrowed key codes are given back when the desktop connection ends.
    EXPECT_GE(keys_producing(0x10020AC), 1);
    desk_.reset();
    EXPECT_EQ(keys_producing(0x10020AC), 0);
    EXPECT_EQ(keys_producing(0x101F600), 0);
}

TEST_F(X11DesktopTest, ScreenshotsHaveTheScreensOrTheWindowsSize) {
    auto p = probe();
    ASSERT_TRUE(p);
    const test::TempDir shots("ovrin-x11-shots");
    const fs::path& dir = shots.path();
    const Rect screen = desk_->screen();
    const PngSize screen_size{static_cast<std::uint32_t>(screen.width), static_cast<std::uint32_t>(screen.height)};
    ASSERT_TRUE(desk_->screenshot(dir / "screen.png"));
    EXPECT_EQ(png_size(dir / "screen.png"), screen_size);

    const WindowInfo w = window_of(*p);
    ASSERT_TRUE(desk_->move_window(w.id, 40, 30));
    const WindowInfo moved = *desk_->window(w.id);
    const auto shot = desk_->screenshot(dir / "w.png", w.id);
    ASSERT_TRUE(shot) << shot.error().message();
    EXPECT_EQ(png_size(dir / "w.png"), (PngSize{static_cast<std::uint32_t>(moved.frame.width), static_cast<std::uint32_t>(moved.frame.height)}));

    // A window partly off the screen is cut at the edge.
    ASSERT_TRUE(desk_->move_window(w.id, screen.width - 100, 30));
    ASSERT_TRUE(desk_->screenshot(dir / "edge.png", w.id));
    EXPECT_EQ(png_size(dir / "edge.png").width, 100u);

    // A minimised window is not on the screen either: no picture of what lies beneath.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XIconifyWindow(dpy, static_cast<::Window>(w.id), DefaultScreen(dpy));
    XFlush(dpy);
    EXPECT_TRUE(eventually([&] {
        XWindowAttributes at{};
        return XGetWindowAttributes(dpy, static_cast<::Window>(w.id), &at) && at.map_state != IsViewable;
    }));
    XCloseDisplay(dpy);
    const auto minimised = desk_->screenshot(dir / "min.png", w.id);
    ASSERT_FALSE(minimised);
    EXPECT_NE(minimised.error().text.find("not on the screen"), std::string::npos) << minimised.error().text;
    EXPECT_FALSE(fs::exists(dir / "min.png"));

    // A window that does not exist, and a file that cannot be written, are said so.
    const auto gone = desk_->screenshot(dir / "x.png", WindowId{1});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "no window 1");
    const auto unwritable = desk_->screenshot(dir / "no" / "such" / "x.png");
    ASSERT_FALSE(unwritable);
    EXPECT_NE(unwritable.error().text.find("cannot write"), std::string::npos) << unwritable.error().text;
}

TEST_F(X11DesktopTest, ApplicationsByNameComeForwardQuitAndNameTheFront) {
    auto calc = probe({"--class", "calcprobe"});
    ASSERT_TRUE(calc);
    auto edit = probe({"--class", "editprobe"});
    ASSERT_TRUE(edit);
    EXPECT_EQ(desk_->frontmost_app(), "editprobe");
    // A prefix names the application, as names resolve elsewhere, whatever its case.
    EXPECT_TRUE(desk_->activate_app("CALC"));
    EXPECT_EQ(desk_->active_window()->pid, calc->pid());
    EXPECT_EQ(desk_->frontmost_app(), "calcprobe");

    EXPECT_TRUE(desk_->quit_app("editprobe"));
    EXPECT_TRUE(edit->wait_for_line("closing", kPatience)) << edit->output();
    EXPECT_EQ(calc->output().find("closing"), std::string::npos);
    // Quitting what is not running is nothing to do.
    EXPECT_TRUE(desk_->quit_app("nothing-here"));

    // A name with quotes in it is only a name.
    const auto missing = desk_->activate_app("no \"such\" app");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(missing.error().text, "no \"such\" app");
}

TEST_F(X11DesktopTest, OpenStartsADesktopEntryOrAProgramDetached) {
    const test::TempDir folder("ovrin-x11-open");
    const fs::path& dir = folder.path();
    fs::create_directories(dir / "data" / "applications");
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "data" / "applications" / "probe-entry.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe From Entry\nExec=" << OVRIN_X11_PROBE
        << " --class entryprobe --title \"From entry\" %U\nStartupWMClass=EntryProbe\n";
    fs::create_symlink(OVRIN_X11_PROBE, dir / "bin" / "pathprobe");
    const std::string old_path = std::getenv("PATH");
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::string saved_data = old_data ? old_data : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);

    // Started programs are not our children: they are found, and ended, by their pid.
    const auto started = [&](const std::string& owner) -> std::optional<WindowInfo> {
        std::optional<WindowInfo> found;
        eventually([&] {
            for (const auto& w : desk_->windows().value_or(std::vector<WindowInfo>{}))
                if (w.owner == owner) found = w;
            return found.has_value();
        });
        return found;
    };
    const auto open = [&](const std::string& name) { return desk_->open_app(name); };
    const auto activate = [&](const std::string& name) { return desk_->activate_app(name); };
    const auto said = [](const Result<void>& r) { return r ? std::string() : r.error().message(); };

    // Activating what is not running starts an application the desktop lists, never a
    // program that is only on PATH: a key sent "to shutdown" must not run it.
    const auto not_an_application = activate("pathprobe");
    ASSERT_FALSE(not_an_application);
    EXPECT_EQ(not_an_application.error().kind, ErrorKind::ApplicationNotFound);

    const auto by_name = open("probe from entry");
    EXPECT_TRUE(by_name) << said(by_name);
    const auto entry_window = started("entryprobe");
    ASSERT_TRUE(entry_window);
    EXPECT_EQ(entry_window->title, "From entry");

    // Opened again, by its entry's name, the running program comes to the front: no
    // second one starts.
    auto other = probe({"--title", "In front"});
    ASSERT_TRUE(other);
    const auto again = open("Probe From Entry");
    EXPECT_TRUE(again) << said(again);
    EXPECT_EQ(desk_->active_window()->id, entry_window->id);
    std::this_thread::sleep_for(300ms);  // a second window would have had time to show
    int entry_windows = 0;
    for (const auto& w : desk_->windows().value_or(std::vector<WindowInfo>{})) entry_windows += w.owner == "entryprobe";
    EXPECT_EQ(entry_windows, 1);

    const auto by_program = open("pathprobe");
    EXPECT_TRUE(by_program) << said(by_program);
    const auto path_window = started("pathprobe");
    ASSERT_TRUE(path_window);

    const auto none = open("no-such-application");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::ApplicationNotFound);
    EXPECT_EQ(none.error().text, "no-such-application");

    // The PATH program never started before open asked for it.
    int path_windows = 0;
    for (const auto& w : desk_->windows().value_or(std::vector<WindowInfo>{})) path_windows += w.owner == "pathprobe";
    EXPECT_EQ(path_windows, 1);

    // Ended, the entry's program is started again by activating it.
    ::kill(static_cast<pid_t>(*entry_window->pid), SIGTERM);
    ASSERT_TRUE(eventually([&] { return !desk_->window(entry_window->id); }));
    const auto restarted = activate("Probe From Entry");
    EXPECT_TRUE(restarted) << said(restarted);
    const auto entry_again = started("entryprobe");
    ASSERT_TRUE(entry_again);

    for (const auto& w : {entry_again, path_window})
        if (w && w->pid) ::kill(static_cast<pid_t>(*w->pid), SIGTERM);
    ::setenv("PATH", old_path.c_str(), 1);
    if (old_data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace ovrin::x11
