// The dispatcher and the app/window handlers against an in-memory platform: what is
// asked of the platform and what is printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/handlers.h"
#include "support/targeting_fixture.h"
#include "support/temp_dir.h"

namespace ovrin::cli {
namespace {

using test::FakePlatform;
using test::node;

struct Runner {
    FakePlatform platform;
    std::ostringstream out, err;

    RunOutcome operator()(Command c, double timeout = 5, bool compact = true) {
        Output o(false, compact, out, err);
        return run(std::move(c), platform, o, Seconds(timeout));
    }
};

TEST(RunTree, AbsentAppAndDepthReachThePlatformAsAbsent) {
    Runner r;
    r.platform.apps["Notes"] = node(Role::Application, "Notes", {node(Role::Window, "Notes")});
    ASSERT_TRUE(r(TreeArgs{}));
    ASSERT_EQ(r.platform.tree_depths.size(), 1u);
    EXPECT_EQ(r.platform.tree_depths[0], std::nullopt);
    auto root = nlohmann::json::parse(r.out.str());
    EXPECT_EQ(root["role"], "systemWide");  // no app: the whole desktop

    Runner s;
    s.platform.apps["Notes"] = node(Role::Application, "Notes", {node(Role::Window, "Notes")});
    ASSERT_TRUE(s(TreeArgs{"Notes", 0}));
    EXPECT_EQ(s.platform.tree_depths[0], 0u);
    EXPECT_EQ(s.out.str(), "{\"role\":\"application\",\"name\":\"Notes\"}\n");
}

TEST(RunOpen, WaitsForAnyElementOfTheApplication) {
    Runner r;
    r.platform.apps["Notes"] = node(Role::Application, "Notes");
    ASSERT_TRUE(r(OpenArgs{"Notes", true}));
    ASSERT_FALSE(r.platform.finds.empty());
    Selector only_app;
    only_app.app = "Notes";
    EXPECT_EQ(r.platform.finds[0], only_app);
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"opened 'Notes'\"}\n");
}

TEST(RunOpen, WaitThatRunsOutIsATimeoutAndPrintsNothing) {
    Runner r;  // the application never shows an element
    RunOutcome o = r(OpenArgs{"Ghost", true}, 0);
    ASSERT_FALSE(o);
    const Error& e = std::get<Error>(o.error());
    EXPECT_EQ(e.kind, ErrorKind::Timeout);
    EXPECT_EQ(e.exit_status(), 2);
    EXPECT_EQ(r.out.str(), "");

    // The message shows the timeout as typed, not its nearest lower nanosecond count.
    Runner slow;
    RunOutcome late = slow(OpenArgs{"Ghost", true}, 0.00013);
    ASSERT_FALSE(late);
    EXPECT_THAT(std::get<Error>(late.error()).message(), ::testing::StartsWith("timeout after 0.00013s: "));

    Runner no_wait;
    ASSERT_TRUE(no_wait(OpenArgs{"Ghost", false}, 0));
    EXPECT_TRUE(no_wait.platform.finds.empty());
    EXPECT_EQ(no_wait.out.str(), "{\"success\":true,\"message\":\"opened 'Ghost'\"}\n");
}

TEST(RunWindows, MoveAndResizeNeedAnApp) {
    for (Command c : {Command{MoveWindowArgs{std::nullopt, 10, 20}}, Command{ResizeWindowArgs{std::nullopt, 1, 2}}}) {
        Runner r;
        RunOutcome o = r(c);
        ASSERT_FALSE(o);
        const Error& e = std::get<Error>(o.error());
        EXPECT_EQ(e.kind, ErrorKind::PlatformError);
        EXPECT_THAT(e.message(), ::testing::HasSubstr("requires --app"));
        EXPECT_EQ(r.out.str(), "");
    }
}

TEST(RunWindows, ScreenshotHandsPathAndAppToTheAction) {
    Runner r;
    // The platform here captures nothing: a one-pixel PNG stands for what it would write.
    test::TempDir dir;
    const std::string path =
        dir.write("x.png", std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
                                       "\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41"
                                       "\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00"
                                       "\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                                       69))
            .string();
    ASSERT_TRUE(r(ScreenshotArgs{.path = path, .app = "Notes"}));
    ASSERT_EQ(r.platform.performed.size(), 1u);
    const auto& shot = std::get<ScreenshotAction>(r.platform.performed[0]);
    EXPECT_EQ(shot.path, path);
    EXPECT_EQ(shot.app, "Notes");
    EXPECT_EQ(r.out.str(), "{\"success\":true,\"message\":\"performed\"}\n");
}

TEST(RunCompletions, PrintsAScriptAndAsksNothingOfThePlatform) {
    Runner r;
    ASSERT_TRUE(r(CompletionsArgs{Shell::Fish}));
    EXPECT_THAT(r.out.str(), ::testing::HasSubstr("complete -c ovrin"));
    EXPECT_EQ(r.platform.reads, 0);
    EXPECT_TRUE(r.platform.performed.empty());
}

}  // namespace
}  // namespace ovrin::cli
