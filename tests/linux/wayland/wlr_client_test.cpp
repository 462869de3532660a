// The Wayland client: its keymap against xkbcommon's own reading of it, and the session
// against a real headless sway (wlr_session.sh starts it) with a GTK 4 probe whose output
// says what the toolkit took, and gtk3-widget-factory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "core/utf8.h"
#include "linux/wayland/wayland_program.h"
#include "support/temp_dir.h"
#include "wlrdesk/wlr_client.h"
#include "wlrdesk/wlr_keymap.h"
#include "wlrdesk/wlr_pixels.h"


namespace ovrin::wayland {
namespace {

using test::eventually;
using test::Program;

using namespace std::chrono_literals;

// --- Keymap ------------------------------------------------------------------------------

struct Xkb {
    xkb_context* ctx = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    xkb_keymap* map = nullptr;
    explicit Xkb(const std::string& text) {
        // The text ends in the NUL the protocol wants; xkb reads up to it.
        map = xkb_keymap_new_from_string(ctx, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~Xkb() {
        xkb_keymap_unref(map);
        xkb_context_unref(ctx);
    }
    // The one keysym of the key with this Linux code.
    xkb_keysym_t sym(std::uint32_t code) const {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(map, code + 8, 0, 0, &syms) != 1) return XKB_KEY_NoSymbol;
        return syms[0];
    }
};

void expect_reads_back(const Keymap& km, const std::vector<unsigned long>& syms) {
    const std::string text = km.text();
    ASSERT_EQ(text.back(), '\0');
    Xkb xkb(text);
    ASSERT_NE(xkb.map, nullptr) << text;
    for (const auto s : syms) {
        const auto code = km.code_of(s);
        ASSERT_TRUE(code) << std::hex << s;
        EXPECT_EQ(xkb.sym(*code), s) << std::hex << s;
    }
}

TEST(WlrKeymap, EveryKeyReadsBackAsItsKeysym) {
    Keymap km;
    std::vector<unsigned long> base;
    for (char32_t c = 0x20; c <= 0x7E; ++c) base.push_back(x11::keysym_of_char(c));
    for (unsigned long s : {XKB_KEY_Return, XKB_KEY_Tab, XKB_KEY_BackSpace, XKB_KEY_Delete, XKB_KEY_Escape,
                            XKB_KEY_Left, XKB_KEY_Prior, XKB_KEY_F12, XKB_KEY_Shift_L, XKB_KEY_Control_R,
                            XKB_KEY_Alt_L, XKB_KEY_Super_L})
        base.push_back(s);
    expect_reads_back(km, base);

    // Growing keeps every key where it was and reads back too: accented Latin, a
    // currency sign, CJK, an emoji past the first plane, a keysym without a name.
    std::map<unsigned long, std::uint32_t> before;
    for (const auto s : base) before[s] = *km.code_of(s);
    std::vector<unsigned long> more;
    for (char32_t c : decode_utf8("é€ßж漢😀")) more.push_back(x11::keysym_of_char(c));
    more.push_back(0x10fffff);
    EXPECT_EQ(km.missing(more), more.size());
    ASSERT_TRUE(km.add(more));
    EXPECT_EQ(km.missing(more), 0u);
    for (const auto& [s, code] : before) EXPECT_EQ(km.code_of(s), code);
    auto all = base;
    all.insert(all.end(), more.begin(), more.end());
    expect_reads_back(km, all);
}

TEST(WlrKeymap, AFullKeymapRefusesWithoutChanging) {
    Keymap km;
    std::vector<unsigned long> many;
    for (unsigned long i = 0; i < Keymap::kMaxKeys; ++i) many.push_back(0x1000000 + 0x4E00 + i);
    const std::size_t size = km.size();
    EXPECT_FALSE(km.add(many));
    EXPECT_EQ(km.size(), size);
    EXPECT_FALSE(km.code_of(many.front()));
    // What fits still goes in, and the biggest keymap still reads back.
    many.resize(Keymap::kMaxKeys - size);
    ASSERT_TRUE(km.add(many));
    EXPECT_EQ(km.size(), Keymap::kMaxKeys);
    expect_reads_back(km, many);
}

TEST(WlrKeymap, ModifierBitsAreXkbsOwn) {
    Keymap km;
    Xkb xkb(km.text());
    ASSERT_NE(xkb.map, nullptr);
    const struct {
        unsigned long sym;
        const char* mod;
    } cases[] = {{XKB_KEY_Shift_L, XKB_MOD_NAME_SHIFT}, {XKB_KEY_Shift_R, XKB_MOD_NAME_SHIFT},
                 {XKB_KEY_Control_L, XKB_MOD_NAME_CTRL}, {XKB_KEY_Alt_R, XKB_MOD_NAME_ALT},
                 {XKB_KEY_Super_L, XKB_MOD_NAME_LOGO}};
    std::uint32_t all = 0;
    std::vector<std::uint32_t> codes;
    for (const auto& c : cases) {
        const std::uint32_t bit = 1u << xkb_keymap_mod_get_index(xkb.map, c.mod);
        EXPECT_EQ(Keymap::modifier_bit(c.sym), bit) << c.mod;
        EXPECT_EQ(km.modifiers_held(std::vector{*km.code_of(c.sym)}), bit) << c.mod;
        all |= bit;
        codes.push_back(*km.code_of(c.sym));
    }
    EXPECT_EQ(km.modifiers_held(codes), all);
    EXPECT_EQ(Keymap::modifier_bit(XKB_KEY_a), 0u);
    EXPECT_EQ(km.modifiers_held(std::vector{*km.code_of(XKB_KEY_a)}), 0u);
}

// --- Screencopy buffers ------------------------------------------------------------------

TEST(WlrPixels, EachFormatAndRowOrderReadsAsRgb) {
    // A 2x2 image, red green / blue white, with 4 bytes of padding a row, written in
    // each format's byte order.
    const std::uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const struct {
        std::uint32_t format;
        int r, g, b;
    } cases[] = {{0, 2, 1, 0}, {1, 2, 1, 0}, {0x34324241, 0, 1, 2}, {0x34324258, 0, 1, 2}};
    for (const auto& c : cases) {
        for (const bool invert : {false, true}) {
            const ShmOffer offer{c.format, 2, 2, 12};
            std::vector<std::uint8_t> bytes(offer.size(), 0xEE);
            for (int i = 0; i < 4; ++i) {
                const int row = invert ? 1 - i / 2 : i / 2;
                std::uint8_t* px = &bytes[row * 12 + (i % 2) * 4];
                px[c.r] = rgb[i][0];
                px[c.g] = rgb[i][1];
                px[c.b] = rgb[i][2];
            }
            const auto out = to_rgb(offer, bytes, invert);
            ASSERT_TRUE(out) << c.format;
            EXPECT_EQ(out->width, 2u);
            EXPECT_EQ(out->height, 2u);
            const std::vector<std::uint8_t> want = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
            EXPECT_EQ(out->rgb, want) << std::hex << c.format << " inverted " << invert;
        }
    }
}

TEST(WlrPixels, OffersOutOfBoundsAreRefused) {
    const struct {
        ShmOffer offer;
        const char* why;
    } refused[] = {
        {{1, 0, 10, 0}, "no width"},
        {{1, 10, 0, 40}, "no height"},
        {{0x3231564E, 10, 10, 40}, "a format this side does not read (NV12)"},
        {{1, 10, 10, 39}, "rows shorter than their pixels"},
        {{1, 10, 10, 40 + 4097}, "more padding than a row needs"},
        {{1, kMaxBufferSide + 1, 1, (kMaxBufferSide + 1) * 4}, "a side past the bound"},
        {{1, 16384, 8192, 16384 * 4}, "more pixels than a screenshot may hold"},
        {{1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, "sizes that overflow"},
    };
    for (const auto& r : refused) EXPECT_FALSE(check_offer(r.offer)) << r.why;
    EXPECT_TRUE(check_offer({1, 1280, 800, 5120}));
    EXPECT_TRUE(check_offer({0x34324258, 1, 1, 64}));
    // Fewer bytes than the offer needs: refused, not read past.
    const ShmOffer offer{1, 4, 4, 16};
    const std::vector<std::uint8_t> short_buffer(offer.size() - 1);
    EXPECT_FALSE(to_rgb(offer, short_buffer, false));
}

// --- A compositor that misbehaves ---------------------------------------------------------

// A listening socket at a path of its own that accepts nothing: a compositor that hangs.
struct SilentSocket {
    ovrin::test::TempDir dir{"ovrin-wlr-silent"};
    std::string path = (dir.path() / "wayland-silent").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SilentSocket() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~SilentSocket() { ::close(fd); }
};

TEST(WlrMisbehaving, SilentCompositorTimesOutAndClosedOneFails) {
    {
        SilentSocket silent;
        const auto r = WlrSession::connect(silent.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Timeout) << r.error().message();
    }
    {
        // One that takes the connection and hangs up at once.
        SilentSocket closing;
        std::thread peer([&] {
            const int c = ::accept(closing.fd, nullptr, nullptr);
            if (c >= 0) ::close(c);
        });
        const auto r = WlrSession::connect(closing.path);
        peer.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::PlatformError);
        EXPECT_NE(r.error().message().find("lost"), std::string::npos) << r.error().message();
    }
}

// --- Session on a headless sway ----------------------------------------------------------

bool in_session() { return std::getenv("WAYLAND_DISPLAY") && std::getenv("SWAYSOCK"); }

struct Point {
    int x = 0, y = 0;
};

// The last "what at X Y" of the probe's output (it says it again after each resize).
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

class WlrSessionTest : public ::testing::Test {
protected:
    static inline ovrin::test::TempDir* dir = nullptr;
    static inline std::unique_ptr<WlrSession> session;

    // The id of the last listed window that `matches`, once one is (30 s at most); 0 when
    // none came.
    template <class F>
    static std::uint64_t toplevel_where(F matches) {
        std::uint64_t id = 0;
        eventually(
            [&] {
                const auto list = session->toplevels();
                if (!list) return false;
                for (const auto& t : *list)
                    if (matches(t)) id = t.id;
                return id != 0;
            },
            30s);
        return id;
    }
    static inline std::unique_ptr<Program> probe;
    static inline std::string skip_reason;

    static std::unique_ptr<Program> launch(const std::vector<std::string>& argv) {
        static int n = 0;
        return Program::start(argv, dir->path() / ("program-" + std::to_string(++n) + ".out"));
    }

    static void SetUpTestSuite() {
        if (!in_session()) {
            skip_reason = "not inside a sway session (run through tests/linux/wayland/wlr_session.sh)";
            return;
        }
        setenv("GDK_BACKEND", "wayland", 1);
        dir = new ovrin::test::TempDir("ovrin-wlr-test");
        auto s = WlrSession::connect();
        if (!s) {
            skip_reason = "cannot connect: " + s.error().message();
            return;
        }
        session = std::move(*s);
        probe = launch({OVRIN_WLR_GTK4_PROBE});
    }
    static void TearDownTestSuite() {
        probe.reset();
        session.reset();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    }

    // The probe, ready for input.
    Program& ready_probe() {
        EXPECT_TRUE(probe);
        EXPECT_TRUE(probe->wait_for_line("ready", 20s)) << probe->output();
        return *probe;
    }

    // Moves the pointer onto the probe's widget `what` (where it last said it is); the
    // point, or nothing when it could not.
    std::optional<Point> pointer_onto(const std::string& what) {
        const auto at = point_line(ready_probe(), what);
        if (!at || !session->pointer_move(at->x, at->y)) return std::nullopt;
        return at;
    }
};

TEST_F(WlrSessionTest, SwayOffersEveryProtocolAndOneOutput) {
    const Globals& g = session->globals();
    EXPECT_TRUE(g.keyboard());
    EXPECT_TRUE(g.pointer());
    EXPECT_TRUE(g.screenshots());
    EXPECT_TRUE(g.windows());
    EXPECT_GE(g.xdg_output, 1u);
    const auto outs = session->outputs();
    ASSERT_TRUE(outs) << outs.error().message();
    ASSERT_EQ(outs->size(), 1u);
    EXPECT_EQ((*outs)[0].name, "HEADLESS-1");
    EXPECT_EQ((*outs)[0].width, 1280);
    EXPECT_EQ((*outs)[0].height, 800);
    const auto box = session->layout();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->x, 0);
    EXPECT_EQ(box->width, 1280);

    // No compositor at a name: a clear error, not a session.
    const auto none = WlrSession::connect("ovrin-no-such-display");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("ovrin-no-such-display"), std::string::npos);
}

TEST_F(WlrSessionTest, ListsTheProbeWindow) {
    ready_probe();
    std::vector<Toplevel> list;
    ASSERT_TRUE(eventually([&] {
        auto r = session->toplevels();
        if (!r) return false;
        list = *r;
        return std::ranges::any_of(list, [](const Toplevel& t) { return t.title == "Wlr Probe 4"; });
    })) << list.size();
    const auto it = std::ranges::find(list, std::string("Wlr Probe 4"), &Toplevel::title);
    EXPECT_EQ(it->app_id, "org.ovrin.WlrProbe4");
    EXPECT_TRUE(it->activated);
    EXPECT_FALSE(it->minimized);
    EXPECT_FALSE(session->activate(0xFFFFFFFFull));
}

TEST_F(WlrSessionTest, TypedTextArrivesWholeInGtk4) {
    auto& p = ready_probe();
    // 200 characters: both cases, digits, every ASCII symbol the keymap starts with, and
    // a few that grow it (each text needs at most one keymap change).
    std::string text = test::mixed_text(197) + "é€ß";
    ASSERT_EQ(count_characters(text), 200u);
    const auto since = p.mark();
    ASSERT_TRUE(session->type_text(text));
    EXPECT_TRUE(p.wait_for_line("entry " + text, 10s, since)) << testing::PrintToString(p.lines(since));

    expect_select_all_then_replace(*session, p);
}

TEST_F(WlrSessionTest, AbsoluteClickPressesTheButton) {
    auto& p = ready_probe();
    const auto since = p.mark();
    ASSERT_TRUE(pointer_onto("button"));
    ASSERT_TRUE(session->pointer_button(Button::Left, true));
    ASSERT_TRUE(session->pointer_button(Button::Left, false));
    EXPECT_TRUE(p.wait_for_line("pressed OK", 10s, since)) << p.output();
    // Off every output: refused, not clamped to an edge.
    EXPECT_FALSE(session->pointer_move(5000, 10));
    EXPECT_FALSE(session->pointer_move(-1, 10));
}

TEST_F(WlrSessionTest, WheelStepsScrollTheList) {
    auto& p = ready_probe();
    const auto since = p.mark();
    ASSERT_TRUE(pointer_onto("list"));
    ASSERT_TRUE(session->scroll(3, 0));
    int offset = 0;
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : p.lines(since))
            if (line.starts_with("rows at ")) offset = std::atoi(line.c_str() + 8);
        return offset > 0;
    })) << p.output();
    const int down = offset;
    const auto back = p.mark();
    ASSERT_TRUE(session->scroll(-3, 0));
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : p.lines(back))
            if (line.starts_with("rows at ")) offset = std::atoi(line.c_str() + 8);
        return offset < down;
    })) << p.output();
}

TEST_F(WlrSessionTest, PressMoveReleaseDrags) {
    auto& p = ready_probe();
    const auto since = p.mark();
    const auto at = pointer_onto("canvas");
    ASSERT_TRUE(at);
    ASSERT_TRUE(session->pointer_button(Button::Left, true));
    for (int step = 1; step <= 6; ++step) ASSERT_TRUE(session->pointer_move(at->x + step * 10, at->y + step * 5));
    ASSERT_TRUE(session->pointer_button(Button::Left, false));
    EXPECT_TRUE(p.wait_for_line("drag by 60 30", 10s, since)) << testing::PrintToString(p.lines(since));
}

// Distinct colours in the pixels, up to a few: a screen of one colour has one.
std::size_t colours(const posix::RgbPixels& px) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 2 < px.rgb.size() && seen.size() < 16; i += 3 * 7)
        seen.insert(px.rgb[i] << 16 | px.rgb[i + 1] << 8 | px.rgb[i + 2]);
    return seen.size();
}

TEST_F(WlrSessionTest, ScreencopyGivesTheWindowsPixels) {
    ready_probe();
    const auto full = session->screenshot();
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->width, 1280u);
    EXPECT_EQ(full->height, 800u);
    EXPECT_GT(colours(*full), 3u);
    // GTK's default theme paints its window light: the corner is not black.
    EXPECT_GT(int(full->rgb[0]) + full->rgb[1] + full->rgb[2], 3 * 128);
    const auto png = posix::encode_png(*full);
    ASSERT_TRUE(png);

    const auto part = session->screenshot(Rect{100, 50, 300, 200});
    ASSERT_TRUE(part) << part.error().message();
    EXPECT_EQ(part->width, 300u);
    EXPECT_EQ(part->height, 200u);
    // The region is the same pixels as that part of the whole screen.
    std::size_t same = 0;
    for (std::uint32_t y = 0; y < 200; y += 10)
        for (std::uint32_t x = 0; x < 300; x += 10) {
            const auto* a = &part->rgb[(y * 300 + x) * 3];
            const auto* b = &full->rgb[((y + 50) * 1280 + x + 100) * 3];
            same += a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
        }
    EXPECT_GE(same, 20u * 30u * 9 / 10);
    // Clipped to the output; nothing of it on any output is an error.
    const auto edge = session->screenshot(Rect{1200, 700, 500, 500});
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->width, 80u);
    EXPECT_EQ(edge->height, 100u);
    EXPECT_FALSE(session->screenshot(Rect{2000, 2000, 10, 10}));
    EXPECT_FALSE(session->screenshot(Rect{0, 0, 0, 10}));
}

TEST_F(WlrSessionTest, Gtk3WidgetFactoryIsListedFocusedAndClosed) {
    auto factory = launch({"gtk3-widget-factory"});
    ASSERT_TRUE(factory);
    const std::uint64_t id = toplevel_where([](const Toplevel& t) {
        return t.app_id == "gtk3-widget-factory" || t.title.find("Widget Factory") != std::string::npos;
    });
    ASSERT_NE(id, 0u);
    // Focus back and forth between the two windows through the compositor.
    std::uint64_t probe_id = 0;
    const auto now = session->toplevels();
    ASSERT_TRUE(now);
    for (const auto& t : *now)
        if (t.title == "Wlr Probe 4") probe_id = t.id;
    ASSERT_NE(probe_id, 0u);
    ASSERT_TRUE(session->activate(probe_id));
    auto active = [&](std::uint64_t which) {
        return eventually([&] {
            const auto list = session->toplevels();
            return list && std::ranges::any_of(*list, [&](const Toplevel& t) { return t.id == which && t.activated; });
        });
    };
    EXPECT_TRUE(active(probe_id));
    ASSERT_TRUE(session->activate(id));
    EXPECT_TRUE(active(id));
    const auto shot = session->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_GT(colours(*shot), 8u);

    ASSERT_TRUE(session->close(id));
    EXPECT_TRUE(eventually([&] {
        const auto list = session->toplevels();
        return list && std::ranges::none_of(*list, [&](const Toplevel& t) { return t.id == id; });
    }, 20s));
    EXPECT_TRUE(eventually([&] { return !factory->running(); }, 20s));
}

// GTK 3 too takes typed text whole from the session's keyboard (the project's own GTK 3
// probe, native on Wayland, prints its entry's text).
TEST_F(WlrSessionTest, TypedTextArrivesWholeInGtk3) {
    auto gtk3 = launch({OVRIN_GTK_PROBE, "--title", "Wlr Probe 3"});
    ASSERT_TRUE(gtk3);
    const std::uint64_t id = toplevel_where([](const Toplevel& t) { return t.title == "Wlr Probe 3" && t.activated; });
    ASSERT_NE(id, 0u);
    const std::string text = "Grüße, Wayland! <GTK 3> & {keys} 100% ~";
    const auto since = gtk3->mark();
    ASSERT_TRUE(session->type_text(text));
    EXPECT_TRUE(gtk3->wait_for_line("entry " + text, 10s, since)) << testing::PrintToString(gtk3->lines(since));
}

// A session that reads nothing while a window's title churns falls behind; the
// compositor drops it, and its next call connects again and answers.
TEST_F(WlrSessionTest, ADroppedConnectionIsMadeAgain) {
    ready_probe();
    auto idle = WlrSession::connect();
    ASSERT_TRUE(idle);
    std::uint64_t probe_before = 0;
    ASSERT_TRUE(eventually([&] {
        const auto before = (*idle)->toplevels();
        if (before)
            for (const auto& t : *before)
                if (t.title == "Wlr Probe 4") probe_before = t.id;
        return probe_before != 0;
    }));

    setenv("OVRIN_WLR_PROBE_TITLE_CHURN", "1", 1);
    auto churn = launch({OVRIN_WLR_GTK4_PROBE});
    unsetenv("OVRIN_WLR_PROBE_TITLE_CHURN");
    ASSERT_TRUE(churn);
    ASSERT_TRUE(churn->wait_for_line("ready", 20s));
    // 300 keys, each a 1000-byte title sent to every window lister: more than the idle
    // session's socket holds. The typing session keeps reading as it types. Typed slowly:
    // the toolkit's own buffer toward the compositor holds only a few such titles.
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(session->type_text(text, TypePacing{8ms, 8ms}));
    ASSERT_TRUE(churn->wait_for_line("entry " + text, 20s))
        << "running " << churn->running() << ", " << churn->lines().size() << " lines, last "
        << (churn->lines().empty() ? 0 : churn->lines().back().size()) << " bytes; errors: " << churn->errors();

    const auto after = (*idle)->toplevels();
    ASSERT_TRUE(after) << after.error().message();
    std::uint64_t probe_after = 0;
    for (const auto& t : *after)
        if (t.title == "Wlr Probe 4") probe_after = t.id;
    EXPECT_NE(probe_after, 0u);
    EXPECT_TRUE(std::ranges::any_of(*after, [](const Toplevel& t) { return t.title.starts_with("abcdefg"); }));
    if (probe_after == probe_before) {
        // Sockets here held the whole flood: nothing was dropped, nothing to make again.
        std::printf("note: the compositor did not drop the idle session; reconnection not exercised\n");
        return;
    }
    // A new connection numbers the windows anew, never reusing an id.
    EXPECT_GT(probe_after, probe_before);
    EXPECT_FALSE((*idle)->activate(probe_before));
}

}  // namespace
}  // namespace ovrin::wayland
