// Input on GNOME through mutter's remote-desktop service, against a real headless mutter
// (mutter_session.sh starts it with pipewire) and the GTK 4 probe, whose output says what
// the toolkit took: typed text read back whole, key combinations, a wheel, and an absolute
// click once the window is maximized at the monitor's corner (bare mutter tells nobody
// where a floating window is).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <dbus/dbus.h>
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

    expect_select_all_then_replace(*session, p);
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

// mutter's replies as a hostile or broken peer could send them, built here: each reader
// takes only the shape it expects, within its bounds, and names what was wrong.
struct MessageFree {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Reply = std::unique_ptr<DBusMessage, MessageFree>;

Reply reply(const std::function<void(DBusMessageIter*)>& fill) {
    Reply m(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
    DBusMessageIter it;
    dbus_message_iter_init_append(m.get(), &it);
    fill(&it);
    return m;
}

void append_string(DBusMessageIter* it, int type, const std::string& text) {
    const char* v = text.c_str();
    dbus_message_iter_append_basic(it, type, &v);
}

void append_variant(DBusMessageIter* it, const char* sig, const std::function<void(DBusMessageIter*)>& fill) {
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, sig, &v);
    fill(&v);
    dbus_message_iter_close_container(it, &v);
}

// Parameters: a variant of a{sv}, each value a variant of `sig` filled by `fill`.
using Entry = std::tuple<std::string, const char*, std::function<void(DBusMessageIter*)>>;
Reply parameters(const std::vector<Entry>& entries) {
    return reply([&](DBusMessageIter* it) {
        append_variant(it, "a{sv}", [&](DBusMessageIter* v) {
            DBusMessageIter dict;
            dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "{sv}", &dict);
            for (const auto& [key, sig, fill] : entries) {
                DBusMessageIter entry;
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                append_string(&entry, DBUS_TYPE_STRING, key);
                append_variant(&entry, sig, fill);
                dbus_message_iter_close_container(&dict, &entry);
            }
            dbus_message_iter_close_container(v, &dict);
        });
    });
}

std::function<void(DBusMessageIter*)> ints(std::vector<std::int32_t> values) {
    return [values](DBusMessageIter* v) {
        DBusMessageIter s;
        dbus_message_iter_open_container(v, DBUS_TYPE_STRUCT, nullptr, &s);
        for (std::int32_t n : values) dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &n);
        dbus_message_iter_close_container(v, &s);
    };
}

TEST(MutterReplies, ObjectPathsAndSessionIdsOfTheWrongShapeAreRefused) {
    const std::string overlong = "/" + std::string(300, 'a');
    EXPECT_EQ(*mutter_object_path(reply([](DBusMessageIter* it) {
                  append_string(it, DBUS_TYPE_OBJECT_PATH, "/org/gnome/Mutter/RemoteDesktop/Session/u1");
              }).get(), "CreateSession"),
              "/org/gnome/Mutter/RemoteDesktop/Session/u1");
    struct Case {
        const char* what;
        Reply r;
    };
    Case paths[] = {
        {"a string, not a path", reply([](DBusMessageIter* it) { append_string(it, DBUS_TYPE_STRING, "/a/b"); })},
        {"two paths", reply([](DBusMessageIter* it) {
             append_string(it, DBUS_TYPE_OBJECT_PATH, "/a");
             append_string(it, DBUS_TYPE_OBJECT_PATH, "/b");
         })},
        {"nothing", reply([](DBusMessageIter*) {})},
        {"an overlong path", reply([&](DBusMessageIter* it) { append_string(it, DBUS_TYPE_OBJECT_PATH, overlong); })},
    };
    for (Case& c : paths) {
        const auto got = mutter_object_path(c.r.get(), "RecordMonitor");
        ASSERT_FALSE(got) << c.what;
        EXPECT_NE(got.error().text.find("RecordMonitor"), std::string::npos) << c.what << ": " << got.error().text;
    }

    EXPECT_EQ(*mutter_session_id(reply([](DBusMessageIter* it) {
                  append_variant(it, "s", [](DBusMessageIter* v) { append_string(v, DBUS_TYPE_STRING, "u7"); });
              }).get()),
              "u7");
    Case ids[] = {
        {"a bare string", reply([](DBusMessageIter* it) { append_string(it, DBUS_TYPE_STRING, "u7"); })},
        {"a number in the variant", reply([](DBusMessageIter* it) {
             append_variant(it, "u", [](DBusMessageIter* v) {
                 dbus_uint32_t n = 7;
                 dbus_message_iter_append_basic(v, DBUS_TYPE_UINT32, &n);
             });
         })},
        {"an empty id", reply([](DBusMessageIter* it) {
             append_variant(it, "s", [](DBusMessageIter* v) { append_string(v, DBUS_TYPE_STRING, ""); });
         })},
        {"an overlong id", reply([&](DBusMessageIter* it) {
             append_variant(it, "s", [&](DBusMessageIter* v) { append_string(v, DBUS_TYPE_STRING, overlong); });
         })},
    };
    for (Case& c : ids) EXPECT_FALSE(mutter_session_id(c.r.get())) << c.what;
}

TEST(MutterReplies, TheStreamsAreaIsTakenOnlyWhenUsable) {
    const auto area = mutter_stream_area(parameters({{"position", "(ii)", ints({1920, 0})},
                                                     {"size", "(ii)", ints({1024, 768})},
                                                     {"video-format", "s", [](DBusMessageIter* v) {
                                                          append_string(v, DBUS_TYPE_STRING, "BGRx");
                                                      }}}).get());
    const auto sides = [](const Rect& r) { return std::array{r.x, r.y, r.width, r.height}; };
    ASSERT_TRUE(area) << area.error().text;
    EXPECT_EQ(sides(*area), (std::array{1920, 0, 1024, 768}));
    // No position: the monitor is at the origin.
    const auto origin = mutter_stream_area(parameters({{"size", "(ii)", ints({800, 600})}}).get());
    ASSERT_TRUE(origin) << origin.error().text;
    EXPECT_EQ(sides(*origin), (std::array{0, 0, 800, 600}));

    struct Case {
        const char* what;
        Reply r;
    };
    std::vector<Entry> many;
    for (int i = 0; i < 100; ++i) many.emplace_back("k" + std::to_string(i), "(ii)", ints({1, 1}));
    many.emplace_back("size", "(ii)", ints({800, 600}));  // past the 64 entries read
    Case bad[] = {
        {"no size", parameters({{"position", "(ii)", ints({0, 0})}})},
        {"a size of zero", parameters({{"size", "(ii)", ints({0, 600})}})},
        {"a negative size", parameters({{"size", "(ii)", ints({800, -600})}})},
        {"a size past 65536", parameters({{"size", "(ii)", ints({70000, 600})}})},
        {"three numbers", parameters({{"size", "(iii)", ints({800, 600, 1})}})},
        {"one number", parameters({{"size", "(i)", ints({800})}})},
        {"a size as text", parameters({{"size", "s", [](DBusMessageIter* v) { append_string(v, DBUS_TYPE_STRING, "800x600"); }}})},
        {"a far position", parameters({{"size", "(ii)", ints({800, 600})}, {"position", "(ii)", ints({1 << 21, 0})}})},
        {"the most negative position",
         parameters({{"size", "(ii)", ints({800, 600})}, {"position", "(ii)", ints({INT32_MIN, INT32_MIN})}})},
        {"not a dictionary", reply([](DBusMessageIter* it) {
             append_variant(it, "s", [](DBusMessageIter* v) { append_string(v, DBUS_TYPE_STRING, "size"); });
         })},
        {"no variant", reply([](DBusMessageIter* it) { append_string(it, DBUS_TYPE_STRING, "size"); })},
        {"the size after 100 other entries", parameters(many)},
    };
    for (Case& c : bad) {
        const auto got = mutter_stream_area(c.r.get());
        ASSERT_FALSE(got) << c.what;
        EXPECT_NE(got.error().text.find("stream"), std::string::npos) << c.what << ": " << got.error().text;
    }
}

// Error names and texts from the bus go into messages: valid UTF-8, no control
// characters (no line of output forged), bounded.
TEST(MutterReplies, BusTextsAreMadeSafeToShow) {
    EXPECT_EQ(mutter_text(nullptr), "");
    EXPECT_EQ(mutter_text("org.gnome.Mutter.Error: no"), "org.gnome.Mutter.Error: no");
    EXPECT_EQ(mutter_text("line\nforged\x1b[31m"), "line forged [31m");
    EXPECT_EQ(mutter_text("bad \xff byte"), "bad \xef\xbf\xbd byte");
    const std::string long_text(5000, 'x');
    EXPECT_EQ(mutter_text(long_text.c_str()).size(), 256u);
    EXPECT_TRUE(valid_utf8(mutter_text(std::string(255, 'x').append("\xc3\xa9").c_str())));
}

}  // namespace
}  // namespace ovrin::wayland
