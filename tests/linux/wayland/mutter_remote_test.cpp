// Input on GNOME through mutter's remote-desktop service, against a real headless mutter
// (mutter_session.sh starts it with pipewire) and the GTK 4 probe, whose output says what
// the toolkit took: typed text read back whole, key combinations, a wheel, and an absolute
// click once the window is maximized at the monitor's corner (bare mutter tells nobody
// where a floating window is).
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "core/utf8.h"
#include "linux/wayland/wayland_program.h"
#include "linuxsys/wayland/wayland_desktop.h"
#include "mutterdesk/mutter_remote.h"
#include "support/temp_dir.h"

namespace ovrin::wayland {
namespace {

using test::eventually;
using test::Program;
using namespace std::chrono_literals;

struct Point {
    int x = 0;
    int y = 0;
};

// The last "WHAT at X Y" of the probe's output (it says it again after each resize).
std::optional<Point> point_line(const Program& p, const std::string& what) {
    std::optional<Point> last;
    for (const auto& line : p.lines()) {
        std::istringstream in(line);
        std::string w, at;
        Point pt;
        if (in >> w >> at >> pt.x >> pt.y && w == what && at == "at") last = pt;
    }
    return last;
}

// The last "rows at N" (the list's scroll offset).
int rows_at(const Program& p) {
    int last = -1;
    for (const auto& line : p.lines()) {
        std::istringstream in(line);
        std::string rows, at;
        int n = 0;
        if (in >> rows >> at >> n && rows == "rows" && at == "at") last = n;
    }
    return last;
}

// Runs the ovrin binary in the session (its choice of binding left to it): its exit
// status and what it printed on each stream, or nothing when it did not start or took
// too long.
struct Ran {
    int status = -1;
    std::string out, err;
};
std::optional<Ran> run_ovrin(const ovrin::test::TempDir& dir, std::vector<std::string> args) {
    static int n = 0;
    const auto out = dir.path() / ("ovrin-" + std::to_string(++n) + ".out");
    args.insert(args.begin(), OVRIN_BINARY);
    auto p = Program::start(args, out);
    if (!p) return std::nullopt;
    if (!eventually([&] { return !p->running(); }, 60s)) return std::nullopt;
    std::ifstream err(out.string() + ".err");
    return Ran{p->exit_status(), p->output(), std::string(std::istreambuf_iterator<char>(err), {})};
}

// Its standard output, or nothing when it failed.
std::optional<std::string> ovrin(const ovrin::test::TempDir& dir, std::vector<std::string> args) {
    auto ran = run_ovrin(dir, std::move(args));
    if (!ran || ran->status != 0) return std::nullopt;
    return ran->out;
}

// Its error output when it failed as expected, or nothing when it succeeded.
std::optional<std::string> ovrin_refused(const ovrin::test::TempDir& dir, std::vector<std::string> args) {
    auto ran = run_ovrin(dir, std::move(args));
    if (!ran || ran->status == 0) return std::nullopt;
    return ran->err;
}

// The reference the compact snapshot gives the first line containing `what`.
std::string ref_of(const std::string& snapshot, const std::string& what) {
    std::istringstream in(snapshot);
    for (std::string line; std::getline(in, line);) {
        const auto open = line.find("[@");
        const auto close = line.find(']', open);
        if (open != std::string::npos && close != std::string::npos && line.find(what, close) != std::string::npos)
            return line.substr(open + 1, close - open - 1);
    }
    return {};
}

class MutterSessionTest : public ::testing::Test {
protected:
    static inline ovrin::test::TempDir* dir = nullptr;
    static inline std::unique_ptr<MutterSession> session;
    static inline std::unique_ptr<Program> probe;
    static inline std::string skip_reason;

    static void SetUpTestSuite() {
        if (auto why = mutter_unusable()) {
            skip_reason = "not inside a GNOME session (run through tests/linux/wayland/mutter_session.sh): " + *why;
            return;
        }
        setenv("GDK_BACKEND", "wayland", 1);
        dir = new ovrin::test::TempDir("ovrin-mutter-test");
        auto s = MutterSession::connect();
        ASSERT_TRUE(s) << s.error().message();
        session = std::move(*s);
        probe = Program::start({OVRIN_WLR_GTK4_PROBE}, dir->path() / "probe.out");
    }
    static void TearDownTestSuite() {
        probe.reset();
        session.reset();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(session);
    }
    Program& ready_probe() {
        EXPECT_TRUE(probe);
        EXPECT_TRUE(probe->wait_for_line("ready", 20s)) << probe->output();
        return *probe;
    }
};

TEST_F(MutterSessionTest, RecordsTheVirtualMonitor) {
    const Rect m = session->monitor();
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.width, 1280);
    EXPECT_EQ(m.height, 800);
    // Off the monitor: refused, not clamped to an edge.
    EXPECT_FALSE(session->pointer_move(1280, 10));
    EXPECT_FALSE(session->pointer_move(-1, 10));
    EXPECT_FALSE(session->pointer_move(10, std::numeric_limits<double>::quiet_NaN()));
}

TEST_F(MutterSessionTest, TypedTextAndKeyCombinationsArrive) {
    auto& p = ready_probe();
    // 100 characters: both cases, digits and every ASCII symbol, paced as on sway.
    const std::string text = test::mixed_text(100);
    const auto since = p.mark();
    ASSERT_TRUE(session->type_text(text));
    EXPECT_TRUE(p.wait_for_line("entry " + text, 10s, since)) << text << "\n" << p.lines(since).back();

    // Control+A selects all, the next key replaces it: the modifier reached the toolkit.
    const auto again = p.mark();
    const Keysym ctrl[] = {XKB_KEY_Control_L};
    ASSERT_TRUE(session->press_key(XKB_KEY_a, ctrl));
    ASSERT_TRUE(session->type_text("Q"));
    EXPECT_TRUE(p.wait_for_line("entry Q", 10s, again)) << testing::PrintToString(p.lines(again));
}

// The binding's choice on a Wayland session without a virtual keyboard: GNOME's desktop,
// whose keys reach the program, and which names why places and screenshots are missing.
TEST_F(MutterSessionTest, WaylandDesktopOnGnomeTypesAndSaysWhatIsMissing) {
    auto& p = ready_probe();
    auto desktop = open_wayland_desktop();
    ASSERT_TRUE(desktop) << desktop.error().message();
    auto& d = **desktop;
    EXPECT_TRUE(d.input_available());
    ASSERT_TRUE(d.places_unknown());
    EXPECT_EQ(*d.places_unknown(), mutter_places_unknown());
    const auto none = d.windows();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    const auto moved = d.move_window(1, 10, 10);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().text.find("mutter"), std::string::npos);
    EXPECT_FALSE(d.screenshot(dir->path() / "shot.png"));
    EXPECT_FALSE(std::filesystem::exists(dir->path() / "shot.png"));

    // Input aimed at one program is refused: mutter cannot focus it, and the keys would
    // reach whichever window has the focus.
    const auto raised = d.activate_app("wlr_gtk4_probe");
    ASSERT_FALSE(raised);
    EXPECT_NE(raised.error().text.find("cannot bring wlr_gtk4_probe to the front"), std::string::npos);
    sys::KeyEvent aimed;
    aimed.text = u"no";
    aimed.target_pid = 1;
    EXPECT_FALSE(d.post_key(aimed));

    const auto since = p.mark();
    sys::KeyEvent text;
    text.text = u"xY";
    ASSERT_TRUE(d.post_key(text));
    EXPECT_TRUE(p.wait_for_line("entry QxY", 10s, since)) << testing::PrintToString(p.lines(since));
}

// Through the binary: the program is listed from the accessibility bus, pressed and
// filled by reference, and untargeted keys reach the focused window through mutter.
TEST_F(MutterSessionTest, BinaryTypesKeysAndClicksByReference) {
    auto& p = ready_probe();
    const auto apps = ovrin(*dir, {"apps"});
    ASSERT_TRUE(apps);
    EXPECT_NE(apps->find("wlr_gtk4_probe"), std::string::npos) << *apps;
    const auto tree = ovrin(*dir, {"snapshot", "--app", "wlr_gtk4_probe", "-i", "-c"});
    ASSERT_TRUE(tree);
    const std::string entry = ref_of(*tree, "textarea");
    const std::string ok = ref_of(*tree, "button \"OK\"");
    ASSERT_FALSE(entry.empty()) << *tree;
    ASSERT_FALSE(ok.empty()) << *tree;

    auto since = p.mark();
    ASSERT_TRUE(ovrin(*dir, {"type", "Set by Reference 7!", "-s", entry}));
    EXPECT_TRUE(p.wait_for_line("entry Set by Reference 7!", 10s, since)) << testing::PrintToString(p.lines(since));

    since = p.mark();
    ASSERT_TRUE(ovrin(*dir, {"key", "ctrl+a"}));
    ASSERT_TRUE(ovrin(*dir, {"key", "x"}));
    EXPECT_TRUE(p.wait_for_line("entry x", 10s, since)) << testing::PrintToString(p.lines(since));

    since = p.mark();
    ASSERT_TRUE(ovrin(*dir, {"click", ok}));
    EXPECT_TRUE(p.wait_for_line("pressed OK", 10s, since)) << testing::PrintToString(p.lines(since));
}

// mutter lets no program bring another's window forward: a key sent to one application
// fails with that reason rather than reaching whichever window has the focus.
TEST_F(MutterSessionTest, KeyForOneApplicationFailsRatherThanGoAstray) {
    auto& p = ready_probe();
    const auto since = p.mark();
    const auto said = ovrin_refused(*dir, {"key", "x", "--app", "wlr_gtk4_probe"});
    ASSERT_TRUE(said);
    EXPECT_NE(said->find("mutter lets no other program focus a window"), std::string::npos) << *said;
    std::this_thread::sleep_for(500ms);
    for (const std::string& line : p.lines(since)) EXPECT_FALSE(line.starts_with("entry")) << line;
}

// Pointer input at an element needs its place, which mutter tells nobody: the command
// says so rather than blaming the element; accessibility actions work all the same.
TEST_F(MutterSessionTest, PointerAtAnElementFailsNamingWhyPlacesAreUnknown) {
    auto& p = ready_probe();
    const auto tree = ovrin(*dir, {"snapshot", "--app", "wlr_gtk4_probe", "-i", "-c"});
    ASSERT_TRUE(tree);
    const std::string ok = ref_of(*tree, "button \"OK\"");
    ASSERT_FALSE(ok.empty()) << *tree;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"click", ok, "--count", "2"},
                                                std::vector<std::string>{"click", ok, "--button", "right"}}) {
        const auto said = ovrin_refused(*dir, args);
        ASSERT_TRUE(said) << args[2];
        EXPECT_NE(said->find(mutter_places_unknown()), std::string::npos) << *said;
    }
    const auto since = p.mark();
    ASSERT_TRUE(ovrin(*dir, {"click", ok}));
    EXPECT_TRUE(p.wait_for_line("pressed OK", 10s, since)) << testing::PrintToString(p.lines(since));
}

// Super+Up maximizes (mutter's own binding): the window then starts at the monitor's
// corner with no client-side shadow, so the probe's surface points are screen points.
TEST_F(MutterSessionTest, AbsoluteClickLandsOnTheMaximizedWindowsButton) {
    auto& p = ready_probe();
    const auto before = point_line(p, "button");
    ASSERT_TRUE(before);
    const Keysym super[] = {XKB_KEY_Super_L};
    ASSERT_TRUE(session->press_key(XKB_KEY_Up, super));
    std::optional<Point> at;
    ASSERT_TRUE(eventually([&] {
        at = point_line(p, "button");
        return at && (at->x != before->x || at->y != before->y);
    })) << p.output();
    // The toolkit takes the new size before mutter has moved the window to the corner:
    // a click counts once the probe says it was pressed at the very point clicked.
    const auto since = p.mark();
    const std::string landed = "press " + std::to_string(at->x) + " " + std::to_string(at->y);
    ASSERT_TRUE(eventually([&] {
        if (!session->pointer_move(at->x, at->y) || !session->pointer_button(Button::Left, true) ||
            !session->pointer_button(Button::Left, false))
            return false;
        return p.wait_for_line(landed, 500ms, since);
    })) << testing::PrintToString(p.lines(since));
    EXPECT_TRUE(p.wait_for_line("pressed OK", 10s, since)) << testing::PrintToString(p.lines(since));

    // Wheel steps over the list scroll it down, then back up.
    const auto list = point_line(p, "list");
    ASSERT_TRUE(list);
    ASSERT_TRUE(session->pointer_move(list->x, list->y));
    ASSERT_TRUE(session->scroll(5, 0));
    ASSERT_TRUE(eventually([&] { return rows_at(p) > 0; })) << p.output();
    const int down = rows_at(p);
    ASSERT_TRUE(session->scroll(-2, 0));
    EXPECT_TRUE(eventually([&] { return rows_at(p) >= 0 && rows_at(p) < down; })) << p.output();
}

TEST_F(MutterSessionTest, PlacesUnknownNamesTheReasonAndTheWayOut) {
    const std::string why = mutter_places_unknown();
    EXPECT_NE(why.find("window positions are unknown"), std::string::npos);
    EXPECT_NE(why.find("accessibility actions"), std::string::npos);
}

}  // namespace
}  // namespace ovrin::wayland
