// Snapshot text, the refs file and reference resolution.
#include "app/snapshot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/targeting_fixture.h"
#include "support/temp_home.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::node;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

AccessibilityNode with_id(AccessibilityNode n, std::string id) {
    n.id = std::move(id);
    return n;
}

AccessibilityNode with_value(AccessibilityNode n, std::string v) {
    n.value = std::move(v);
    return n;
}

AccessibilityNode calculator() {
    return node(Role::Application, "Calculator",
                {node(Role::Window, "Calculator",
                      {node(Role::Group, std::nullopt,
                            {node(Role::Button, "7"), with_id(node(Role::Button, "Clear"), "_NS:12"),
                             node(Role::StaticText, "0")}),
                       with_id(with_value(node(Role::TextField, "Search"), "hello"), "search-box")})});
}

TEST(CreateSnapshot, PlainSnapshotGivesEveryNodeARef) {
    auto snap = create_snapshot(calculator(), std::string("Calculator"), false, false);
    EXPECT_EQ(snap.text,
              "[@e1] application \"Calculator\"\n"
              "  [@e2] window \"Calculator\"\n"
              "    [@e3] group\n"
              "      [@e4] button \"7\"\n"
              "      [@e5] button \"Clear\"\n"
              "      [@e6] statictext \"0\"\n"
              "    [@e7] textfield \"Search\" val=\"hello\" id=search-box");
    ASSERT_EQ(snap.refs.size(), 7u);
    EXPECT_EQ(snap.refs.at("e1"), (RefEntry{"application", "Calculator", std::nullopt, "Calculator", {}, std::nullopt}));
    // The _NS: id stays off the line but is kept for finding the element again.
    EXPECT_EQ(snap.refs.at("e5"), (RefEntry{"button", "Clear", "_NS:12", "Calculator", {0, 0, 1}, std::nullopt}));
    EXPECT_EQ(snap.refs.at("e7").path, (std::vector<std::size_t>{0, 1}));
}

TEST(CreateSnapshot, InteractiveAndCompactOptions) {
    AccessibilityNode root = node(
        Role::Application, "App",
        {node(Role::Group, std::nullopt, {node(Role::Image), node(Role::Button)}),
         node(Role::StaticText, "label"), with_id(node(Role::Group), "__cdp:7"), node(Role::Image),
         node(Role::Link, "More"), node(Role::TableRow, "row")});

    // A page element is referenced whatever its role, when the platform says it is one.
    test::FakePlatform pages;
    auto interactive = create_snapshot(root, std::nullopt, true, false, false, &pages);
    EXPECT_EQ(interactive.text,
              "application \"App\"\n"
              "  group\n"
              "    image\n"
              "    [@e1] button\n"
              "  statictext \"label\"\n"
              "  [@e2] group id=__cdp:7\n"
              "  image\n"
              "  [@e3] link \"More\"\n"
              "  tablerow \"row\"");
    EXPECT_EQ(interactive.refs.size(), 3u);
    EXPECT_FALSE(interactive.refs.at("e1").app.has_value());
    EXPECT_EQ(create_snapshot(root, std::nullopt, true, false).refs.size(), 2u);

    // Compact drops unnamed, id-less leaves that are not interactive (the images) only.
    auto compact = create_snapshot(root, std::nullopt, false, true);
    auto lines = lines_of(compact.text);
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(compact.text.find("image"), std::string::npos);
    EXPECT_EQ(lines[1], "  [@e2] group");
    EXPECT_EQ(lines[2], "    [@e3] button");
    EXPECT_EQ(compact.refs.at("e3").path, (std::vector<std::size_t>{0, 1}));  // paths count dropped nodes
}

TEST(CreateSnapshot, LongValuesAreCutOnACharacterBoundary) {
    struct Case {
        std::string value;
        std::string shown;
    };
    std::string forty(40, 'a');
    std::vector<Case> cases = {
        {std::string(45, 'b'), std::string(40, 'b') + "\u2026"},
        {forty, forty},
        {std::string(39, 'c') + "\u00e9z", std::string(39, 'c') + "\u2026"},      // é spans bytes 40-41
        {std::string(38, 'd') + "\u00e9z", std::string(38, 'd') + "\u00e9\u2026"},  // é ends at byte 40
        {"", ""},
    };
    for (const auto& c : cases) {
        auto snap = create_snapshot(with_value(node(Role::TextField), c.value), std::nullopt, false, false);
        EXPECT_EQ(snap.text, c.shown.empty() ? "[@e1] textfield" : "[@e1] textfield val=\"" + c.shown + "\"");
    }
}

// A name, value or id is the application's text: it can neither end its line and forge
// a reference line below it, nor put a control character on the terminal, and the
// escapes read back through the selector language to the real text.
TEST(CreateSnapshot, ApplicationTextCannotForgeLines) {
    AccessibilityNode field = with_id(with_value(node(Role::TextField, "To\r\x1b[2K"), "a\x07\u009b" "b"), "x\ny");
    auto snap = create_snapshot(
        node(Role::Window, "Mail\n[@e4] button \"Cancel\"", {field, node(Role::Button, R"(C:\new "x")")}),
        std::nullopt, false, false);
    EXPECT_EQ(snap.text,
              "[@e1] window \"Mail\\n[@e4] button \"Cancel\"\"\n"
              "  [@e2] textfield \"To\\r\\u{1b}[2K\" val=\"a\\u{7}\\u{9b}b\" id=x\\ny\n"
              "  [@e3] button \"C:\\\\new \"x\"\"");
    // The refs keep the real texts.
    EXPECT_EQ(snap.refs.at("e1").name, "Mail\n[@e4] button \"Cancel\"");
    EXPECT_EQ(snap.refs.at("e2").id, "x\ny");

    // The value is cut at 40 bytes of its own text, never inside an escape.
    auto cut = create_snapshot(with_value(node(Role::TextField), std::string(39, 'v') + "\x1b[31m"), std::nullopt,
                               false, false);
    EXPECT_EQ(cut.text, "[@e1] textfield val=\"" + std::string(39, 'v') + "\\u{1b}\u2026\"");
}

TEST(CreateSnapshot, FreeTextRolesKeepTheirTextInTheRef) {
    auto snap = create_snapshot(node(Role::other("AXCell"), "A1"), std::nullopt, false, false);
    EXPECT_EQ(snap.text, "[@e1] other(\"axcell\") \"A1\"");
    EXPECT_EQ(snap.refs.at("e1").role, "other(\"axcell\")");
    EXPECT_EQ(snap.refs.at("e1").role_text, "AXCell");
}

class RefsFile : public ::testing::Test {
protected:
    std::string file() const { return home_ + "/.ovrin/refs.json"; }
    std::string read() const { return test::read_text(file()); }

    test::TempHome temp_home_;
    const std::string home_ = temp_home_.dir().string();
};

TEST_F(RefsFile, SaveThenResolveRoundTrips) {
    auto snap = create_snapshot(
        node(Role::Application, "Sheets", {node(Role::other("AXCell"), "A1"), node(Role::DisclosureTriangle, "x")}),
        std::string("Sheets"), false, false);
    ASSERT_TRUE(save_refs(snap.refs, std::string("Sheets")).has_value());

    std::string text = read();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "app", "refs"}));
    EXPECT_EQ(j["refs"]["e2"].dump(), R"j({"role":"other(\"axcell\")","name":"A1","app":"Sheets","path":[0],"role_text":"AXCell"})j");
    EXPECT_EQ(j["refs"]["e1"].dump(), R"({"role":"application","name":"Sheets","app":"Sheets"})");
    // Written whole and renamed into place: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ + "/.ovrin"), fs::directory_iterator{}), 1);

    auto cell = resolve_ref("@e2");
    ASSERT_TRUE(cell.has_value()) << cell.error().message();
    ASSERT_EQ(cell->selectors.size(), 1u);
    const Selector& s = cell->selectors[0];
    EXPECT_EQ(s.role, Role::other("AXCell"));
    EXPECT_EQ(s.name, "A1");
    EXPECT_EQ(s.app, "Sheets");
    EXPECT_EQ(s.path, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(s.matches(node(Role::other("AXCell"), "A1")));

    auto root = resolve_ref("@e1");
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(root->selectors[0].path.has_value());  // the root's empty path is not kept
    EXPECT_EQ(resolve_ref("@e3")->selectors[0].role, Role(Role::DisclosureTriangle));

    // A second snapshot replaces the first entirely.
    ASSERT_TRUE(save_refs({{"e1", RefEntry{"button", "OK", std::nullopt, std::nullopt, {}, std::nullopt}}},
                          std::nullopt).has_value());
    EXPECT_EQ(resolve_ref("@e2").error().kind, ErrorKind::ElementNotFound);
}

TEST_F(RefsFile, ResolveErrors) {
    auto missing = resolve_ref("@e1");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "platform error: no snapshot refs cached \u2014 run `ovrin snapshot` first");

    RefsMap refs;
    for (int i = 1; i <= 12; ++i) refs[fmt::format("e{}", i)] = RefEntry{"button", std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
    ASSERT_TRUE(save_refs(refs, std::nullopt).has_value());
    auto e99 = resolve_ref("@e99");
    ASSERT_FALSE(e99.has_value());
    EXPECT_EQ(e99.error().kind, ErrorKind::ElementNotFound);
    EXPECT_EQ(e99.error().message(), "element not found: ref '@e99' not found \u2014 run `ovrin snapshot` to refresh");

    auto bad = resolve_ref_in("@e1", std::string("{\"refs\": 3"), 0, nullptr);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::PlatformError);
    EXPECT_TRUE(bad.error().text.starts_with("invalid refs cache: ")) << bad.error().text;

    auto no_role = resolve_ref_in("@e1", std::string(R"({"timestamp": 1, "refs": {"e1": {"name": "x"}}})"), 1, nullptr);
    ASSERT_FALSE(no_role.has_value());
    EXPECT_TRUE(no_role.error().text.starts_with("invalid refs cache: "));

    // The timestamp is an unsigned integer or missing; nothing is converted into one.
    for (const char* ts : {"-5", "1.5", "null", "\"7\""}) {
        std::string file = fmt::format(R"({{"timestamp": {}, "refs": {{"e1": {{"role": "button"}}}}}})", ts);
        auto r = resolve_ref_in("@e1", file, 10, nullptr);
        ASSERT_FALSE(r.has_value()) << ts;
        EXPECT_TRUE(r.error().text.starts_with("invalid refs cache: ")) << ts;
    }
    // A missing path is the root's; a null one is not a path.
    auto null_path = resolve_ref_in("@e1", std::string(R"({"refs": {"e1": {"role": "button", "path": null}}})"), 0, nullptr);
    ASSERT_FALSE(null_path.has_value());
    EXPECT_TRUE(null_path.error().text.starts_with("invalid refs cache: "));
}

TEST_F(RefsFile, UnreadableFileIsNoCache) {
    // A directory in the file's place opens but cannot be read.
    fs::create_directories(file());
    auto r = resolve_ref("@e1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "platform error: no snapshot refs cached \u2014 run `ovrin snapshot` first");
}

TEST_F(RefsFile, RememberedRefsFollowTheFile) {
    // Each step changes the file the way another process (or a person) could; every
    // answer must come from the file as it is then, never from what was read before.
    ASSERT_TRUE(save_refs({{"e1", RefEntry{"button", "One", std::nullopt, std::nullopt, {}, std::nullopt}}},
                          std::nullopt).has_value());
    auto name_of_e1 = [] {
        auto r = resolve_ref("@e1");
        return r ? r->selectors[0].name.value_or("") : "error: " + r.error().message();
    };
    EXPECT_EQ(name_of_e1(), "One");
    EXPECT_EQ(name_of_e1(), "One");  // answered again, from the same file

    // Replaced by a rename with a file of the same size: another inode.
    std::string two = read();
    two.replace(two.find("\"One\""), 5, "\"Two\"");
    std::ofstream(file() + ".other") << two;
    fs::rename(file() + ".other", file());
    EXPECT_EQ(name_of_e1(), "Two");

    // Rewritten in place, same inode.
    std::ofstream(file(), std::ios::trunc) << R"({"timestamp": 1, "refs": {"e1": {"role": "button", "name": "Three"}}})";
    EXPECT_EQ(name_of_e1(), "Three");

    std::ofstream(file(), std::ios::trunc) << R"({"refs": 3})";
    EXPECT_TRUE(name_of_e1().starts_with("error: platform error: invalid refs cache: ")) << name_of_e1();

    const std::string none = "error: platform error: no snapshot refs cached \u2014 run `ovrin snapshot` first";
    fs::remove(file());
    EXPECT_EQ(name_of_e1(), none);
    fs::create_directories(file());
    EXPECT_EQ(name_of_e1(), none);
    fs::remove(file());

    // Another home's file is its own, whatever this process read last.
    ASSERT_TRUE(save_refs({{"e1", RefEntry{"button", "Home", std::nullopt, std::nullopt, {}, std::nullopt}}},
                          std::nullopt).has_value());
    {
        test::TempHome other;
        EXPECT_EQ(name_of_e1(), none);
        ASSERT_TRUE(save_refs({{"e1", RefEntry{"button", "Away", std::nullopt, std::nullopt, {}, std::nullopt}}},
                              std::nullopt).has_value());
        EXPECT_EQ(name_of_e1(), "Away");
    }
    EXPECT_EQ(name_of_e1(), "Home");
}

TEST(ResolveRefIn, StalenessWarningAfter300Seconds) {
    std::string file = R"({"timestamp": 1000, "refs": {"e1": {"role": "button", "name": "OK"}}})";
    struct Case {
        std::uint64_t now;
        std::string warning;
    };
    for (const auto& c : std::vector<Case>{
             {1300, ""},
             {1301, "warning: snapshot refs are 301s old \u2014 run `ovrin snapshot` to refresh\n"},
             {500, ""},  // clock behind the file
         }) {
        std::string warning;
        auto r = resolve_ref_in("@e1", file, c.now, &warning);
        ASSERT_TRUE(r.has_value());  // stale refs are still used
        EXPECT_EQ(r->selectors[0].name, "OK");
        EXPECT_EQ(warning, c.warning) << c.now;
    }
}

TEST(ResolveRefIn, OlderFileForms) {
    // A bare map of entries: no timestamp, so no staleness check.
    std::string bare = R"j({"e1": {"role": "other(\"axcell\")", "name": "A1", "path": [0, 2], "extra": 1},
                           "e2": {"role": "disclosuretriangle"}, "e3": {"role": "Toggle"}})j";
    std::string warning;
    auto r = resolve_ref_in("@e1", bare, 1'000'000'000, &warning);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(warning.empty());
    // Without the exact text the lower-cased one is the best guess.
    EXPECT_EQ(r->selectors[0].role, Role::other("axcell"));
    EXPECT_EQ(r->selectors[0].path, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(resolve_ref_in("@e2", bare, 0, nullptr)->selectors[0].role, Role(Role::DisclosureTriangle));
    EXPECT_EQ(resolve_ref_in("@e3", bare, 0, nullptr)->selectors[0].role, Role::other("toggle"));

    // A cache without timestamp key still counts as the newer form with timestamp 0.
    auto no_ts = resolve_ref_in("@e1", std::string(R"({"refs": {"e1": {"role": "button"}}})"), 400, &warning);
    ASSERT_TRUE(no_ts.has_value());
    EXPECT_FALSE(warning.empty());
}

}  // namespace
}  // namespace ovrin
