// Snapshots and refs of very deep or very large trees, the refs file's exact layout,
// the refs reader's failures as values, and where the refs go when HOME is empty.
#include "app/snapshot.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/targeting_fixture.h"
#include "support/temp_home.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::node;

// Replaces HOME with a fresh folder for the test's life.
class TempHome : public ::testing::Test {
protected:
    std::string dir() const { return home_ + "/.ovrin"; }
    std::string read() const { return test::read_text(dir() + "/refs.json"); }
    test::TempHome temp_home_;
    const std::string home_ = temp_home_.dir().string();
};

TEST(SnapshotScale, DeepChainWalksWithoutRecursion) {
    // Deeper than a recursive walk survives; interactive, so only the button is a ref.
    constexpr std::size_t kDepth = 6000;
    AccessibilityNode root = node(Role::Group);
    AccessibilityNode* at = &root;
    for (std::size_t i = 1; i < kDepth; ++i) {
        at->children.push_back(node(Role::Group));
        at = &at->children.back();
    }
    at->children.push_back(node(Role::Button, "Deep"));
    auto snap = create_snapshot(root, std::nullopt, true, false);
    ASSERT_EQ(snap.refs.size(), 1u);
    EXPECT_EQ(snap.refs.at("e1").path, std::vector<std::size_t>(kDepth, 0));
    const std::string last = std::string(2 * kDepth, ' ') + "[@e1] button \"Deep\"";
    EXPECT_TRUE(snap.text.ends_with("\n" + last));
}

TEST(SnapshotScale, PathsFollowTheWalkAcrossSiblings) {
    auto snap = create_snapshot(node(Role::Window, "W",
                                     {node(Role::Group, std::nullopt, {node(Role::Button, "a"), node(Role::Button, "b")}),
                                      node(Role::Button, "c", {node(Role::Image)})}),
                                std::nullopt, false, false);
    EXPECT_EQ(snap.text,
              "[@e1] window \"W\"\n  [@e2] group\n    [@e3] button \"a\"\n    [@e4] button \"b\"\n"
              "  [@e5] button \"c\"\n    [@e6] image");
    const std::vector<std::pair<const char*, std::vector<std::size_t>>> paths = {
        {"e1", {}}, {"e2", {0}}, {"e3", {0, 0}}, {"e4", {0, 1}}, {"e5", {1}}, {"e6", {1, 0}}};
    for (const auto& [ref, path] : paths) EXPECT_EQ(snap.refs.at(ref).path, path) << ref;
}

TEST_F(TempHome, RefsFileHasTheLayoutOfTheWholeObjectDumped) {
    RefsMap refs;
    for (int i = 1; i <= 12; ++i)
        refs[fmt::format("e{}", i)] = RefEntry{"button", fmt::format("b\"{}\n", i), std::nullopt, std::string("App"),
                                               {static_cast<std::size_t>(i), 0}, std::nullopt};
    refs["e3"].role_text = "AXThing";
    refs["e4"].path.clear();
    for (const std::optional<std::string>& app : {std::optional<std::string>("App"), std::optional<std::string>()}) {
        ASSERT_TRUE(save_refs(refs, app).has_value());
        const std::string text = read();
        // What dump(2) writes for the same object, entries in reference order.
        nlohmann::ordered_json expected = nlohmann::ordered_json::parse(text);
        ASSERT_EQ(expected["refs"].size(), 12u);
        EXPECT_EQ(text, expected.dump(2));
        std::vector<std::string> keys;
        for (const auto& [k, v] : expected["refs"].items()) keys.push_back(k);
        EXPECT_EQ(keys.front(), "e1");
        EXPECT_EQ(keys[9], "e10");
        EXPECT_EQ(expected.contains("app"), app.has_value());
    }
    ASSERT_TRUE(save_refs({}, std::nullopt).has_value());
    EXPECT_EQ(nlohmann::ordered_json::parse(read())["refs"], nlohmann::ordered_json::object());
}

TEST_F(TempHome, ManyRefsRoundTrip) {
    constexpr int kRefs = 100'000;
    RefsMap refs;
    for (int i = 1; i <= kRefs; ++i)
        refs[fmt::format("e{}", i)] =
            RefEntry{"button", fmt::format("n{}", i), std::nullopt, std::nullopt, {static_cast<std::size_t>(i)}, std::nullopt};
    ASSERT_TRUE(save_refs(refs, std::nullopt).has_value());
    for (int i : {1, 777, kRefs}) {
        auto chain = resolve_ref(fmt::format("@e{}", i));
        ASSERT_TRUE(chain.has_value()) << i;
        EXPECT_EQ(chain->selectors[0].name, fmt::format("n{}", i));
        EXPECT_EQ(chain->selectors[0].path, std::vector<std::size_t>{static_cast<std::size_t>(i)});
    }
}

TEST_F(TempHome, TemporaryFilesOfKilledWritersAreRemoved) {
    ASSERT_TRUE(save_refs({}, std::nullopt).has_value());
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string orphan = dir() + "/refs.json.tmp." + std::to_string(gone) + ".0";
    const std::string alive = dir() + "/refs.json.tmp." + std::to_string(::getpid()) + ".77";
    for (const auto& p : {orphan, alive}) std::ofstream(p) << "{";
    ASSERT_TRUE(save_refs({}, std::nullopt).has_value());
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(alive));
}

TEST(RefsReader, MalformedFilesAreErrorsNamingTheProblem) {
    struct Case {
        const char* file;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"", "parse error"},
        {"[1]", "refs must be an object, but is array"},
        {R"({"refs": {"e1": 5}})", "ref entry must be an object, but is number"},
        {R"({"refs": {"e1": {"role": 3}}})", "\"role\" must be a string, but is number"},
        {R"({"refs": {"e1": {"role": "button", "name": []}}})", "\"name\" must be a string, but is array"},
        {R"({"refs": {"e1": {"role": "button", "path": [1, -1]}}})", "path steps must be unsigned integers"},
        {R"({"refs": {"e1": {"role": "button", "path": {"0": 1}}}})", "\"path\" must be an array, but is object"},
        {R"({"refs": {"e1": {"role": "button", "role_text": false}}})", "\"role_text\" must be a string"},
        {R"({"e1": {"role": "button"}, "e2": {}})", "ref entry has no \"role\""},
    };
    for (const Case& c : cases) {
        auto r = resolve_ref_in("@e1", std::string(c.file), 0, nullptr);
        ASSERT_FALSE(r.has_value()) << c.file;
        EXPECT_EQ(r.error().kind, ErrorKind::PlatformError) << c.file;
        EXPECT_TRUE(r.error().text.starts_with("invalid refs cache: ")) << r.error().text;
        EXPECT_NE(r.error().text.find(c.says), std::string::npos) << c.file << " -> " << r.error().text;
    }
}

}  // namespace
}  // namespace ovrin
