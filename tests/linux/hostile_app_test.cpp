// The ovrin binary on a virtual desktop where one application answers as a broken or
// hostile program would (tests/linux/programs/ovrin_hostile_app.c, one mode at a time),
// beside a well-behaved GTK program: the commands that read every application and the
// hostile one in particular end in time, neither crash nor wander into other programs,
// and still show the well-behaved one.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "desktop_env.h"
#include "process/process.h"

namespace ovrin {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::Program;
using test::VirtualDesktop;

constexpr const char* kGood = "ovrin_good_probe";
constexpr const char* kHostile = "ovrin_hostile";
// The commands' --timeout, in seconds.
constexpr int kTimeout = 2;
// How long a command may take at most and still count as having ended in time: its
// timeout, and a wide margin for a shared, slow machine (sanitized builds, other test
// programs). A command held by an application runs for minutes.
constexpr auto kEndedInTime = std::chrono::seconds(kTimeout + 13);

struct Timed {
    sys::ToolRun run;
    std::chrono::steady_clock::duration took;
};

// The binary with the test timeout, itself stopped after a minute so a held command
// fails the test instead of holding it.
Timed ovrin(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "-s", "KILL", "60", OVRIN_BINARY, "--compact", "--timeout",
                               std::to_string(kTimeout)});
    const auto start = std::chrono::steady_clock::now();
    sys::ToolRun run = sys::run_process(args, std::nullopt, true);
    return {std::move(run), std::chrono::steady_clock::now() - start};
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

const json* by_id(const json& node, std::string_view id) {
    if (!node.is_object()) return nullptr;
    if (node.value("id", "") == id) return &node;
    if (node.contains("children"))
        for (const json& kid : node["children"])
            if (const json* found = by_id(kid, id)) return found;
    return nullptr;
}

class HostileApps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("OVRIN_FAKE_DESKTOP");
        VirtualDesktop& d = VirtualDesktop::get();
        if (!d.ok()) return;
        good_ = d.launch({OVRIN_GTK_PROBE, "--name", kGood, "--title", "Good Probe"}).release();
        if (good_ && !good_->wait_for_line("ready", 15s)) {
            delete good_;
            good_ = nullptr;
        }
        for (int i = 0; good_ && i < 100 && !contains(ovrin({"apps"}).run.out, kGood); ++i)
            std::this_thread::sleep_for(100ms);
    }
    static void TearDownTestSuite() {
        delete good_;
        good_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(VirtualDesktop::get().ok()) << VirtualDesktop::get().error();
        ASSERT_NE(good_, nullptr) << "the GTK probe did not start";
    }

    // The hostile application in `mode`, registered and on screen.
    std::unique_ptr<Program> hostile(const std::string& mode) {
        std::unique_ptr<Program> p =
            VirtualDesktop::get().launch({OVRIN_HOSTILE_APP, "--mode", mode, "--name", kHostile, "--steal", kGood});
        if (p && !p->wait_for_line("ready", 15s)) return nullptr;
        return p;
    }

    // `apps`, `tree`, `snapshot` of every application and of the hostile one: each ends
    // in time, without a crash, and the well-behaved program still shows. Returns the
    // hostile application's tree and snapshot.
    std::pair<Timed, Timed> read_everything() {
        const Timed apps = ovrin({"apps"});
        EXPECT_EQ(apps.run.exit_status, 0) << apps.run.err;
        EXPECT_LT(apps.took, kEndedInTime);
        EXPECT_TRUE(contains(apps.run.out, std::string("\"name\":\"") + kGood + "\"")) << apps.run.out;
        EXPECT_TRUE(contains(apps.run.out, std::string("\"name\":\"") + kHostile + "\"")) << apps.run.out;

        const Timed tree = ovrin({"tree"});
        EXPECT_EQ(tree.run.exit_status, 0) << tree.run.err;
        EXPECT_LT(tree.took, kEndedInTime);
        EXPECT_TRUE(contains(tree.run.out, "\"id\":\"ok-button\"")) << tree.run.err;

        const Timed snapshot = ovrin({"snapshot", "-i"});
        EXPECT_EQ(snapshot.run.exit_status, 0) << snapshot.run.err;
        EXPECT_LT(snapshot.took, kEndedInTime);
        EXPECT_TRUE(contains(snapshot.run.out, "ok-button")) << snapshot.run.err;

        const Timed good = ovrin({"tree", "--app", kGood});
        EXPECT_EQ(good.run.exit_status, 0) << good.run.err;
        EXPECT_TRUE(contains(good.run.out, "\"id\":\"ok-button\"")) << good.run.err;

        Timed own_tree = ovrin({"tree", "--app", kHostile});
        EXPECT_LT(own_tree.took, kEndedInTime);
        EXPECT_LT(own_tree.run.exit_status, 128) << "killed by a signal: " << own_tree.run.err;
        Timed own_snapshot = ovrin({"snapshot", "--app", kHostile});
        EXPECT_LT(own_snapshot.took, kEndedInTime);
        EXPECT_LT(own_snapshot.run.exit_status, 128) << "killed by a signal: " << own_snapshot.run.err;
        return {std::move(own_tree), std::move(own_snapshot)};
    }

    static Program* good_;
};

Program* HostileApps::good_ = nullptr;

// References whose bus name or object path is malformed are left out; the rest of the
// application is read.
TEST_F(HostileApps, MalformedReferencesAreLeftOut) {
    auto app = hostile("invalid");
    ASSERT_TRUE(app);
    const auto [tree, snapshot] = read_everything();
    EXPECT_EQ(tree.run.exit_status, 0) << tree.run.err;
    EXPECT_TRUE(contains(tree.run.out, "\"id\":\"still-here\"")) << tree.run.out;
    EXPECT_TRUE(contains(snapshot.run.out, "still-here")) << snapshot.run.out;
}

// An object may not pull another program's objects into its application's tree; a
// socket's child that names the socket as its parent (a program shown inside another)
// is read.
TEST_F(HostileApps, OnlyEmbeddedObjectsOfOtherProgramsAreRead) {
    auto app = hostile("foreign");
    ASSERT_TRUE(app);
    const auto [tree, snapshot] = read_everything();
    EXPECT_EQ(tree.run.exit_status, 0) << tree.run.err;
    EXPECT_TRUE(contains(tree.run.out, "\"id\":\"still-here\"")) << tree.run.out;
    EXPECT_TRUE(contains(tree.run.out, "\"id\":\"embedded-ok\"")) << tree.run.out;
    EXPECT_FALSE(contains(tree.run.out, "ok-button")) << tree.run.out;
    EXPECT_FALSE(contains(tree.run.out, "Good Probe")) << tree.run.out;
}

// An application that answers every request, each 0.9 s late, holds no command past its
// timeout: it is treated as not answering once its time is used up.
TEST_F(HostileApps, ASlowApplicationHoldsNoCommandPastTheTimeout) {
    auto app = hostile("slow");
    ASSERT_TRUE(app);
    read_everything();
    // Asked by element, as the element commands do.
    const Timed find = ovrin({"find", "id=still-here", "--app", kHostile});
    EXPECT_LT(find.took, kEndedInTime);
    EXPECT_LT(find.run.exit_status, 128) << find.run.err;
}

// Panels shared between parents, 24 levels of two each listing both of the next: each
// element is read once, under the first parent that lists it.
TEST_F(HostileApps, SharedChildrenAreReadOnce) {
    auto app = hostile("lattice");
    ASSERT_TRUE(app);
    const auto [tree, snapshot] = read_everything();
    ASSERT_EQ(tree.run.exit_status, 0) << tree.run.err;
    EXPECT_EQ(occurrences(tree.run.out, "\"id\":\"still-here\""), 1u) << tree.run.out.substr(0, 4000);
    EXPECT_EQ(occurrences(tree.run.out, "\"name\":\"A\""), 24u);
    EXPECT_EQ(occurrences(tree.run.out, "\"name\":\"B\""), 24u);
}

// A 50 MiB text is asked for as far as the bound only, and names and descriptions are cut
// to it, on a character boundary.
TEST_F(HostileApps, HugeTextsAreCutAtTheBound) {
    auto app = hostile("huge");
    ASSERT_TRUE(app);
    const auto [tree, snapshot] = read_everything();
    ASSERT_EQ(tree.run.exit_status, 0) << tree.run.err;
    const json root = json::parse(tree.run.out, nullptr, false);
    ASSERT_FALSE(root.is_discarded());
    constexpr std::size_t kBound = std::size_t{1} << 20;
    const json* text = by_id(root, "huge-text");
    ASSERT_NE(text, nullptr);
    const std::string value = text->value("value", "");
    EXPECT_GT(value.size(), kBound - 4);
    EXPECT_LE(value.size(), kBound);
    EXPECT_TRUE(valid_utf8(value));
    const json* named = by_id(root, "huge-name");
    ASSERT_NE(named, nullptr);
    for (const char* field : {"name", "description"}) {
        const std::string s = named->value(field, "");
        EXPECT_GT(s.size(), kBound - 4) << field;
        EXPECT_LE(s.size(), kBound) << field;
        EXPECT_TRUE(valid_utf8(s)) << field;
    }
    // The whole text was never asked for.
    bool asked = false;
    for (const std::string& line : app->lines()) {
        if (!line.starts_with("text asked ")) continue;
        asked = true;
        EXPECT_NE(line, "text asked 0 -1");
    }
    EXPECT_TRUE(asked);
}

// Names with terminal controls and line breaks: JSON keeps them exactly, line-oriented
// output never lets them through raw.
TEST_F(HostileApps, ControlCharactersInNamesStayData) {
    auto app = hostile("controls");
    ASSERT_TRUE(app);
    const auto [tree, snapshot] = read_everything();
    ASSERT_EQ(tree.run.exit_status, 0) << tree.run.err;
    const json root = json::parse(tree.run.out, nullptr, false);
    ASSERT_FALSE(root.is_discarded());
    const json* button = by_id(root, "still-here");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->value("name", ""), "Bell\a Escape\x1b[2J Return\r Feed\n end");
    ASSERT_EQ(snapshot.run.exit_status, 0) << snapshot.run.err;
    for (char c : {'\x1b', '\a', '\r'}) EXPECT_FALSE(contains(snapshot.run.out, std::string(1, c))) << int(c);
    bool one_line = false;
    std::istringstream lines(snapshot.run.out);
    for (std::string line; std::getline(lines, line);)
        one_line = one_line || (contains(line, "Bell") && contains(line, "end") && contains(line, "still-here"));
    EXPECT_TRUE(one_line) << snapshot.run.out;
}

// No request ovrin sends may end the program it reads: Qt 5 programs die of
// Properties.GetAll on the Accessible interface, which the reader once sent for every
// object its cache did not describe.
TEST_F(HostileApps, NoRequestEndsTheApplication) {
    auto app = hostile("qt5");
    ASSERT_TRUE(app);
    const auto [tree, snapshot] = read_everything();
    EXPECT_EQ(tree.run.exit_status, 0) << tree.run.err;
    EXPECT_TRUE(contains(tree.run.out, "\"id\":\"still-here\"")) << tree.run.out;
    EXPECT_TRUE(app->running()) << "the application died while ovrin read it";
}

// A table that claims 2,147,483,647 children, as a spreadsheet's sheet does, and dies
// when asked for them: it is never asked. The cells on the screen, between the ones at
// its corners, stand in as its children.
TEST_F(HostileApps, AnEndlessTableIsReadAsItsCellsOnTheScreen) {
    auto app = hostile("sheet");
    ASSERT_TRUE(app);
    const auto [tree, snapshot] = read_everything();
    ASSERT_EQ(tree.run.exit_status, 0) << tree.run.err;
    EXPECT_TRUE(contains(tree.run.out, "\"id\":\"still-here\"")) << tree.run.out;
    for (const char* cell : {"A1", "B1", "C1", "A2", "B2", "C2"})
        EXPECT_EQ(occurrences(tree.run.out, std::string("\"name\":\"") + cell + "\""), 1u) << cell << tree.run.out;
    const Timed find = ovrin({"find", "name=B2", "--app", kHostile});
    EXPECT_EQ(find.run.exit_status, 0) << find.run.err;
    EXPECT_TRUE(contains(find.run.out, "\"name\":\"B2\"")) << find.run.out;
    EXPECT_TRUE(app->running()) << "the application died while ovrin read it";
    for (const std::string& line : app->lines()) EXPECT_NE(line, "children asked");
}

}  // namespace
}  // namespace ovrin
