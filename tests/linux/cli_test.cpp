// The ovrin binary on the virtual desktop, with no simulated desktop: the commands that
// read and act through AT-SPI and X11, against the GTK probe, whose output proves each
// effect (or the X server, for where its window is).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "desktop_env.h"
#include "process/process.h"
#include "support/temp_dir.h"
#include "x11desk/x11_desktop.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using test::eventually;
using test::Program;
using test::VirtualDesktop;

constexpr const char* kApp = "ovrin_cli_probe";
// For the commands whose selectors are not scoped by --app (wait-for, --expect): the
// other test programs' probes have the same widgets.
const std::string kInApp = std::string("app=") + kApp + " ";

sys::ToolRun ovrin(std::vector<std::string> args) {
    args.insert(args.begin(), {OVRIN_BINARY, "--compact"});
    return sys::run_process(args, std::nullopt, true);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// What a command printed as JSON; a discarded value when it printed something else.
json printed(const std::string& out) { return json::parse(out, nullptr, false); }

// A number as the command line takes it (and as the binary prints it back).
std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
    double cx() const { return x + width / 2; }
    double cy() const { return y + height / 2; }
};

// A probe widget's place on screen, as `get-value` reports it.
std::optional<Box> box_of(const std::string& id) {
    const json node = printed(ovrin({"get-value", "id=" + id, "--app", kApp}).out);
    if (!node.is_object() || !node.contains("position") || !node.contains("size")) return std::nullopt;
    return Box{node["position"]["x"].get<double>(), node["position"]["y"].get<double>(),
               node["size"]["width"].get<double>(), node["size"]["height"].get<double>()};
}

// Clicks the middle of a probe widget with the pointer (the window brought to the front
// first): what a person does to put the keyboard focus there.
void click_on(const std::string& id) {
    const std::optional<Box> b = box_of(id);
    ASSERT_TRUE(b) << id;
    const sys::ToolRun click = ovrin({"click", "--x", num(b->cx()), "--y", num(b->cy()), "--app", kApp});
    ASSERT_EQ(click.exit_status, 0) << click.out << click.err;
}

// The id of the element `focused` names; empty when it names none.
std::string focused_id() {
    const json node = printed(ovrin({"focused"}).out);
    return node.is_object() && node.contains("id") ? node["id"].get<std::string>() : "";
}

// The line the probe says when the whole text of its text view is selected.
std::string all_notes_selected() {
    const json notes = printed(ovrin({"get-value", "id=notes", "--app", kApp}).out);
    return "notes selection 0 " + std::to_string(count_characters(notes.value("value", "")));
}

// The probe's last word on its text view's selection; empty before the first.
std::string last_notes_selection(const Program& probe) {
    std::string last;
    for (const std::string& l : probe.lines())
        if (l.starts_with("notes selection ")) last = l;
    return last;
}

// The probe's "canvas WHAT X Y" lines.
struct Pointer {
    std::string what;
    double x = 0, y = 0;
};
std::vector<Pointer> canvas_events(const std::vector<std::string>& lines) {
    std::vector<Pointer> out;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        std::string word;
        Pointer p;
        if (in >> word >> p.what >> p.x >> p.y && word == "canvas") out.push_back(p);
    }
    return out;
}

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

// Clicking a field gives it the keyboard focus; `focused` names it.
TEST_F(OvrinOnLinux, FocusedNamesTheElementWithTheKeyboardFocus) {
    for (const std::string id : {"name-entry", "notes", "name-entry"}) {
        SCOPED_TRACE(id);
        ASSERT_NO_FATAL_FAILURE(click_on(id));
        EXPECT_TRUE(eventually([&] { return focused_id() == id; })) << ovrin({"focused"}).out;
    }
    const json node = printed(ovrin({"focused"}).out);
    EXPECT_EQ(node["name"], "Name") << node;
    EXPECT_EQ(node["focused"], true) << node;
}

// The selection key works on the real text view (the program reports the selection), and
// `cmd` is Control here: typing afterwards replaces the whole text.
TEST_F(OvrinOnLinux, SelectAllWithControlOrCommandThenTypingReplacesIt) {
    struct Case {
        const char* key;
        const char* typed;
    };
    for (const Case& c : {Case{"ctrl+a", "all replaced"}, Case{"cmd+a", "replaced again"}}) {
        SCOPED_TRACE(c.key);
        const std::string all = all_notes_selected();
        // A click puts the cursor into the text: what was selected is not any more.
        ASSERT_NO_FATAL_FAILURE(click_on("notes"));
        ASSERT_TRUE(eventually([] { return focused_id() == "notes"; }));
        ASSERT_NE(last_notes_selection(*probe_), all) << "selected before the key";

        const std::size_t mark = probe_->mark();
        const sys::ToolRun key = ovrin({"key", c.key, "--app", kApp});
        EXPECT_EQ(key.exit_status, 0) << key.err;
        EXPECT_EQ(printed(key.out), (json{{"success", true}, {"message", std::string("pressed ") + c.key}}));
        EXPECT_TRUE(probe_->wait_for_line(all, 5s, mark)) << probe_->output();

        // Plain keystrokes (without --append, type would select everything itself).
        const sys::ToolRun type = ovrin({"type", "--append", c.typed});
        EXPECT_EQ(type.exit_status, 0) << type.err;
        EXPECT_TRUE(probe_->wait_for_line(std::string("notes ") + c.typed, 5s, mark)) << probe_->output();
    }
}

// Clicks are counted by the program itself, from their timing: two select a word, three
// a line.
TEST_F(OvrinOnLinux, DoubleAndTripleClicksSelectAWordAndALine) {
    const std::size_t set_at = probe_->mark();
    const sys::ToolRun set = ovrin({"type", "first line\nsecond line", "-s", "id=notes", "--app", kApp});
    ASSERT_EQ(set.exit_status, 0) << set.err;
    ASSERT_TRUE(probe_->wait_for_line("notes first line\\nsecond line", 5s, set_at)) << probe_->output();
    const std::optional<Box> notes = box_of("notes");
    ASSERT_TRUE(notes);
    struct Case {
        const char* count;
        const char* selected;
    };
    for (const Case& c : {Case{"2", "notes selection 0 5"}, Case{"3", "notes selection 0 10"}}) {
        SCOPED_TRACE(c.count);
        // Apart from the clicks before, or the program would count them all together.
        std::this_thread::sleep_for(1s);
        const std::size_t mark = probe_->mark();
        // Inside "first", the first word of the first line.
        const sys::ToolRun click = ovrin(
            {"click", "--x", num(notes->x + 8), "--y", num(notes->y + 8), "--count", c.count, "--app", kApp});
        ASSERT_EQ(click.exit_status, 0) << click.err;
        EXPECT_TRUE(probe_->wait_for_line(c.selected, 5s, mark)) << probe_->output();
    }
}

// A key for an application behind another one reaches it, and the one in front gets the
// front back without having seen the key.
TEST_F(OvrinOnLinux, AKeyForAnApplicationBehindReachesItAndGivesTheFrontBack) {
    const std::string all = all_notes_selected();
    ASSERT_NO_FATAL_FAILURE(click_on("notes"));
    ASSERT_TRUE(eventually([] { return focused_id() == "notes"; }));
    ASSERT_NE(last_notes_selection(*probe_), all) << "selected before the key";

    auto desk = x11::X11Desktop::open();
    ASSERT_TRUE(desk) << desk.error().message();
    std::unique_ptr<Program> front = VirtualDesktop::get().launch({OVRIN_X11_PROBE, "--title", "In Front"});
    ASSERT_TRUE(front && front->wait_for_line("ready", 15s));
    const auto in_front = [&] {
        const auto active = desk->active_window();
        return active && active->pid == front->pid();
    };
    ASSERT_TRUE(eventually([&] {
        if (in_front()) return true;
        (void)desk->activate_pid(front->pid());  // fails until the window manager lists it
        return false;
    }));

    const std::size_t mark = probe_->mark();
    const sys::ToolRun key = ovrin({"key", "ctrl+a", "--app", kApp});
    EXPECT_EQ(key.exit_status, 0) << key.err;
    EXPECT_TRUE(probe_->wait_for_line(all, 5s, mark)) << probe_->output();
    EXPECT_TRUE(eventually(in_front));
    for (const std::string& line : front->lines()) EXPECT_FALSE(line.starts_with("key ")) << line;
}

// The wheel reaches the application's scrolled list (the largest scrolled area), which
// the window manager may have put behind another window.
TEST_F(OvrinOnLinux, ScrollMovesTheScrolledListDownAndBack) {
    const auto offset_after = [&](std::size_t mark) {
        double at = -1;
        for (const std::string& l : probe_->lines(mark))
            if (l.starts_with("rows at ")) at = std::stod(l.substr(8));
        return at;
    };
    std::size_t mark = probe_->mark();
    const sys::ToolRun down = ovrin({"scroll", "down", "--app", kApp});
    EXPECT_EQ(down.exit_status, 0) << down.err;
    EXPECT_EQ(printed(down.out), (json{{"success", true}, {"message", "scrolled Down by 3"}}));
    EXPECT_TRUE(eventually([&] { return offset_after(mark) > 0; })) << probe_->output();

    mark = probe_->mark();
    const sys::ToolRun up = ovrin({"scroll", "up", "--amount", "20", "--app", kApp});
    EXPECT_EQ(up.exit_status, 0) << up.err;
    EXPECT_TRUE(probe_->wait_for_line("rows at 0", 5s, mark)) << probe_->output();
}

// The program sees the button go down where the drag starts, the pointer move with the
// button held, and the button come up where it ends: from coordinates, or from the
// centre of an element.
TEST_F(OvrinOnLinux, DragPressesMovesAndReleasesWhereAsked) {
    const std::optional<Box> canvas = box_of("canvas");
    ASSERT_TRUE(canvas);
    const Box& c = *canvas;
    struct Case {
        const char* name;
        std::vector<std::string> from;
        double from_x, from_y, to_x, to_y;
    };
    const Case cases[] = {
        {"coordinates", {"--from-x", num(c.x + 20), "--from-y", num(c.y + 15)}, c.x + 20, c.y + 15,
         c.x + c.width - 20, c.y + c.height - 15},
        {"selector", {"id=canvas"}, c.cx(), c.cy(), c.x + 10, c.y + 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t mark = probe_->mark();
        std::vector<std::string> args = {"drag"};
        args.insert(args.end(), k.from.begin(), k.from.end());
        args.insert(args.end(), {"--to-x", num(k.to_x), "--to-y", num(k.to_y), "--app", kApp});
        const sys::ToolRun drag = ovrin(args);
        ASSERT_EQ(drag.exit_status, 0) << drag.err;
        EXPECT_EQ(printed(drag.out)["message"], "dragged from (" + num(k.from_x) + ", " + num(k.from_y) + ") to (" +
                                                    num(k.to_x) + ", " + num(k.to_y) + ")");
        ASSERT_TRUE(eventually([&] {
            const auto events = canvas_events(probe_->lines(mark));
            return !events.empty() && events.back().what == "release";
        })) << probe_->output();
        const std::vector<Pointer> events = canvas_events(probe_->lines(mark));
        ASSERT_GE(events.size(), 3U);
        EXPECT_EQ(events.front().what, "press");
        EXPECT_NEAR(events.front().x, k.from_x, 1);
        EXPECT_NEAR(events.front().y, k.from_y, 1);
        for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].what, "motion");
        EXPECT_NEAR(events.back().x, k.to_x, 1);
        EXPECT_NEAR(events.back().y, k.to_y, 1);
    }
}

// The window manager moves and resizes the window: the X server and `windows` agree.
TEST_F(OvrinOnLinux, MoveAndResizeWindowTakeEffect) {
    auto desk = x11::X11Desktop::open();
    ASSERT_TRUE(desk) << desk.error().message();
    const auto frame = [&]() -> x11::Rect {
        const auto ws = desk->windows_of(probe_->pid());
        return ws.empty() ? x11::Rect{} : ws.front().frame;
    };

    const sys::ToolRun move = ovrin({"move-window", "--app", kApp, "--x", "680", "--y", "40"});
    EXPECT_EQ(move.exit_status, 0) << move.err;
    EXPECT_EQ(printed(move.out), (json{{"success", true}, {"message", std::string("moved ") + kApp + " to (680, 40)"}}));
    EXPECT_TRUE(eventually([&] { return frame().x == 680 && frame().y == 40; }))
        << frame().x << "," << frame().y;

    const sys::ToolRun resize = ovrin({"resize-window", "--app", kApp, "--width", "580", "--height", "620.5"});
    EXPECT_EQ(resize.exit_status, 0) << resize.err;
    EXPECT_EQ(printed(resize.out),
              (json{{"success", true}, {"message", std::string("resized ") + kApp + " to (580, 620.5)"}}));
    EXPECT_TRUE(eventually([&] { return frame().width == 580 && std::abs(frame().height - 620.5) <= 0.5; }))
        << frame().width << "x" << frame().height;
    EXPECT_EQ(frame().x, 680);

    const json windows = printed(ovrin({"windows", "--app", kApp}).out);
    ASSERT_TRUE(windows.is_array() && !windows.empty()) << windows;
    EXPECT_EQ(windows[0]["title"], "Cli Probe");
    EXPECT_EQ(windows[0]["position"], (json{{"x", 680}, {"y", 40}}));
    EXPECT_EQ(windows[0]["size"]["width"], 580);
}

// All the window's texts, as plain lines whatever --compact says: labels, button names,
// both lines of the text view, and list rows scrolled out of sight.
TEST_F(OvrinOnLinux, TextPrintsTheProgramsTextsAsPlainLines) {
    const sys::ToolRun text = ovrin({"text", "--app", kApp});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    EXPECT_TRUE(printed(text.out).is_discarded()) << text.out;
    ASSERT_TRUE(text.out.ends_with("\n"));
    std::vector<std::string> lines;
    std::istringstream in(text.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const json notes = printed(ovrin({"get-value", "id=notes", "--app", kApp}).out);
    std::vector<std::string> wanted = {"Cli Probe", "Hello from the probe", "Remember", "OK", "Reveal", "Row 1", "Row 40"};
    std::istringstream notes_lines(notes.value("value", "?"));
    for (std::string l; std::getline(notes_lines, l);) wanted.push_back(l);
    for (const std::string& w : wanted)
        EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w << " in:\n" << text.out;
}

// A widget that shows up seconds later is waited for; one that never does ends the wait
// with the timeout status.
TEST_F(OvrinOnLinux, WaitForWaitsForAWidgetThatAppearsLater) {
    const std::size_t mark = probe_->mark();
    ASSERT_EQ(ovrin({"click", "id=reveal-button", "--app", kApp}).exit_status, 0);
    const sys::ToolRun now = ovrin({"find", "id=revealed", "--app", kApp});
    EXPECT_EQ(printed(now.out), json::array()) << "not yet there";

    const sys::ToolRun wait = ovrin({"--timeout", "20", "wait-for", kInApp + "id=revealed"});
    EXPECT_EQ(wait.exit_status, 0) << wait.err;
    EXPECT_EQ(printed(wait.out).value("name", ""), "Revealed") << wait.out;
    EXPECT_TRUE(probe_->wait_for_line("revealed", 1s, mark)) << probe_->output();

    const sys::ToolRun never = ovrin({"--timeout", "1", "wait-for", kInApp + "id=never-shown"});
    EXPECT_EQ(never.exit_status, 2);
    EXPECT_EQ(never.out, "");
    EXPECT_EQ(printed(never.err).value("type", ""), "timeout") << never.err;
}

// An action with --expect: the element it brings up is reported with the result; when
// nothing comes the action still happened, the report says so on standard output, and
// the status is 3.
TEST_F(OvrinOnLinux, ExpectReportsWhatTheActionBroughtUp) {
    const sys::ToolRun met =
        ovrin({"--timeout", "20", "click", "id=reveal-button", "--app", kApp, "--expect", kInApp + "id=revealed"});
    EXPECT_EQ(met.exit_status, 0) << met.err;
    const json report = printed(met.out);
    EXPECT_EQ(report["success"], true) << met.out;
    EXPECT_EQ(report["expect"]["met"], true) << met.out;
    EXPECT_EQ(report["expect"]["element"]["id"], "revealed") << met.out;

    const std::size_t mark = probe_->mark();
    const sys::ToolRun missed =
        ovrin({"--timeout", "1", "click", "id=ok-button", "--app", kApp, "--expect", kInApp + "id=never-shown"});
    EXPECT_EQ(missed.exit_status, 3) << missed.err;
    const json failed = printed(missed.out);
    EXPECT_EQ(failed["success"], true) << missed.out;
    EXPECT_EQ(failed["expect"]["met"], false) << missed.out;
    EXPECT_TRUE(failed["expect"].value("message", "").starts_with("expect timed out after 1s: ")) << missed.out;
    EXPECT_TRUE(probe_->wait_for_line("pressed OK", 5s, mark)) << probe_->output();
}

// The screen, or the application's window, as a PNG of that size.
TEST_F(OvrinOnLinux, ScreenshotIsAPngOfTheScreenOrTheWindow) {
    auto desk = x11::X11Desktop::open();
    ASSERT_TRUE(desk) << desk.error().message();
    const x11::Rect screen = desk->screen();
    const auto ws = desk->windows_of(probe_->pid());
    ASSERT_FALSE(ws.empty());
    const x11::Rect window = ws.front().frame;
    const test::TempDir shots("ovrin-cli-shots");
    const fs::path& dir = shots.path();

    struct Case {
        const char* name;
        std::vector<std::string> args;
        x11::Rect expected;
    };
    const Case cases[] = {
        {"screen", {"--path", (dir / "screen.png").string()}, screen},
        {"window", {"--path", (dir / "window.png").string(), "--app", kApp}, window},
        {"default path", {}, screen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"screenshot"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const sys::ToolRun shot = ovrin(args);
        ASSERT_EQ(shot.exit_status, 0) << shot.err;
        const json result = printed(shot.out);
        ASSERT_TRUE(result.contains("path")) << shot.out;
        const fs::path path = result["path"].get<std::string>();
        if (c.args.empty()) EXPECT_TRUE(path.filename().string().starts_with("ovrin-screenshot-")) << path;
        else EXPECT_EQ(path.string(), c.args[1]);
        EXPECT_EQ(result["message"], "screenshot saved to " + path.string());
        EXPECT_EQ(test::png_size(path), (test::PngSize{static_cast<std::uint32_t>(c.expected.width),
                                                       static_cast<std::uint32_t>(c.expected.height)}));
        if (c.args.empty()) fs::remove(path);
    }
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

// A program that calls itself otherwise on the bus than its windows do (as Firefox,
// "Navigator" by its window, does) is listed under its bus name, and found by that, by
// its window's instance and by its window's class.
TEST_F(OvrinOnLinux, AProgramIsListedUnderItsBusNameAndFoundByItsWindowNames) {
    std::unique_ptr<Program> named = VirtualDesktop::get().launch(
        {OVRIN_GTK_PROBE, "--name", "Named Probe", "--wm-class", "ovrin_named_probe", "--title", "Named"});
    ASSERT_TRUE(named);
    ASSERT_TRUE(named->wait_for_line("ready", 15s));
    const auto pid = std::to_string(named->pid());
    ASSERT_TRUE(eventually([&] { return contains(ovrin({"apps"}).out, "\"name\":\"Named Probe\",\"pid\":" + pid); }))
        << ovrin({"apps"}).out;
    EXPECT_FALSE(contains(ovrin({"apps"}).out, "ovrin_named_probe"));
    for (const char* name : {"Named Probe", "named", "ovrin_named_probe", "Ovrin_named_probe"}) {
        const sys::ToolRun windows = ovrin({"windows", "--app", name});
        EXPECT_EQ(windows.exit_status, 0) << name << ": " << windows.err;
        EXPECT_TRUE(contains(windows.out, "\"pid\":" + pid)) << name << ": " << windows.out;
        // Opening it by any of its whole names brings the running program to the front.
        if (std::string_view(name) == "named") continue;
        const sys::ToolRun open = ovrin({"open", name});
        EXPECT_EQ(open.exit_status, 0) << name << ": " << open.err;
    }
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
