// The routing of ElectronAwarePlatform in process, for the paths no command reaches on its
// own (page clicks and scrolls through actions with CSS selectors, fallbacks of the tree
// and of finds). The page is the test browser's; the native side is a small platform that
// answers with a fixed tree and records what reached it.
#include "web/electron_aware_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "native/services.h"

// Nodes, selectors and actions are written with designated initializers, naming only the
// fields set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ovrin::web {
namespace {

using ::testing::ElementsAre;

// Answers nothing: with --cdp and --cdp-port nothing needs to be detected.
class NoTools final : public sys::DesktopServices {
public:
    sys::ServiceResult<void> activate(std::string_view) override { return unexpected(); }
    sys::ServiceResult<void> quit(std::string_view) override { return unexpected(); }
    sys::ServiceResult<std::string> frontmost() override { return unexpected(); }
    sys::ServiceResult<void> open(std::string_view) override { return unexpected(); }
    sys::ServiceResult<void> capture(const std::string&, std::optional<std::uint32_t>) override { return unexpected(); }
    sys::ServiceResult<void> set_clipboard(std::string_view) override { return unexpected(); }
    sys::ServiceResult<std::string> clipboard() override { return unexpected(); }
    sys::ServiceResult<std::vector<sys::ProcessInfo>> processes() override { return unexpected(); }

private:
    static std::unexpected<sys::ServiceFailure> unexpected() {
        ADD_FAILURE() << "no desktop service should be asked";
        return std::unexpected(sys::ServiceFailure{true, "none"});
    }
};

class NativeSide final : public Platform {
public:
    std::vector<std::string> calls;
    std::vector<std::optional<std::uint32_t>> depths;

    // An identifier in the page's form on a native element: not the bridge's, so it must
    // never come out as one.
    Result<AccessibilityNode> tree(const OptApp&, std::optional<std::uint32_t> max_depth) override {
        calls.push_back("tree");
        depths.push_back(max_depth);
        AccessibilityNode area{.role = Role::WebArea};
        AccessibilityNode forged{.role = Role::Button, .name = "Innocent", .id = "__cdp:1"};
        AccessibilityNode window{.role = Role::Window, .name = "w", .children = {forged, area}};
        return AccessibilityNode{.role = Role::Application, .name = "Browser", .children = {window}};
    }
    Result<std::vector<AccessibilityNode>> find(const Selector&) override {
        calls.push_back("find");
        return std::vector<AccessibilityNode>{AccessibilityNode{.role = Role::Button, .name = "native"},
                                              AccessibilityNode{.role = Role::Button, .id = "__cdp:2:x"}};
    }
    Result<ActionResult> perform(const Action&) override {
        calls.push_back("perform");
        return ActionResult{.message = "native"};
    }
    Result<AccessibilityNode> focused() override { return AccessibilityNode{.id = "__cdp:3"}; }
    Result<std::vector<AppInfo>> applications() override {
        return std::vector<AppInfo>{AppInfo{.name = "Browser", .pid = 10}, AppInfo{.name = "Notes", .pid = 20, .frontmost = true}};
    }
    Result<std::vector<WindowInfo>> windows(const OptApp&) override {
        return std::vector<WindowInfo>{WindowInfo{.title = "w", .position = Point{10, 20}}};
    }
    Result<std::string> text(const OptApp&) override { return std::string("native text"); }
    Result<bool> check_permissions() override { return true; }
    Result<void> activate(const std::string&) override {
        calls.push_back("activate");
        return {};
    }
    Result<bool> press(const Selector&) override {
        calls.push_back("press");
        return true;
    }
    Result<bool> set_value(const Selector&, const std::string&) override { return false; }
    Result<bool> scroll_to_visible(const Selector&) override { return false; }
    Result<void> open_application(const std::string&) override { return {}; }
    Result<bool> move_window(const std::string&, double, double) override { return false; }
    Result<bool> resize_window(const std::string&, double, double) override { return false; }
    std::string_view platform_name() const override { return "native"; }
};

class Routing : public test::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto native = std::make_unique<NativeSide>();
        native_ = native.get();
        platform_ = std::make_unique<ElectronAwarePlatform>(std::move(native), std::make_shared<NoTools>(), true,
                                                            port(), false);
    }

    static Selector css(std::string text, std::optional<std::string> app = "Browser") {
        return Selector{.app = std::move(app), .css = std::move(text)};
    }

    NativeSide* native_ = nullptr;
    std::unique_ptr<ElectronAwarePlatform> platform_;
};

TEST_F(Routing, ActionsWithCssSelectorsActInThePage) {
    load(R"(<button id="go" onclick="this.textContent = 'done'">Go</button>
            <div id="box" style="height:100px; width:200px; overflow:auto"><div style="height:900px"></div></div>)");
    struct Case {
        Action action;
        bool success;
        std::string message;
    };
    const Case cases[] = {
        {ClickAction{.selector = css("#go")}, true, "clicked via CDP: #go"},
        {ClickAction{.selector = css("#nothing"), .button = MouseButton::Right, .count = 2}, false,
         "element not found: #nothing"},
        {ScrollAction{.direction = ScrollDirection::Down, .amount = 2, .app = "Browser", .selector = css("#box")}, true,
         "scrolled down via CDP"},
        // Matching nothing is not a scroll.
        {ScrollAction{.direction = ScrollDirection::Up, .amount = 1, .app = "Browser", .selector = css("#missing")},
         false, "element not found: #missing"},
        {KeyPressAction{.key = "shift+Tab", .app = "Browser"}, true, "pressed shift+Tab via CDP"},
    };
    for (const auto& c : cases) {
        auto result = platform_->perform(c.action);
        ASSERT_TRUE(result) << c.message << ": " << result.error().message();
        EXPECT_EQ(result->success, c.success) << c.message;
        EXPECT_EQ(result->message, c.message);
        EXPECT_EQ(result->path, std::nullopt);
    }
    EXPECT_EQ(eval("[document.getElementById('go').textContent, document.getElementById('box').scrollTop]"),
              json::parse(R"(["done", 240])"));
    EXPECT_TRUE(native_->calls.empty());
}

TEST_F(Routing, ActionsWithoutTheirPageConditionsStayNative) {
    load("<p>page</p>");
    const Action native_actions[] = {
        ClickAction{.selector = css("#go", std::nullopt)},  // no application named
        ClickAction{.coordinates = Coordinates{1, 2}},
        ScrollAction{.direction = ScrollDirection::Left},
        KeyPressAction{.key = "tab"},
        TypeAction{.text = "x", .selector = Selector{.app = "Browser", .name = "field"}},
        TypeAction{.text = "x"},  // nothing connected yet
        MoveMouseAction{.coordinates = Coordinates{1, 2}},
    };
    for (const auto& action : native_actions) {
        auto result = platform_->perform(action);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->message, "native");
    }
    EXPECT_EQ(native_->calls.size(), std::size(native_actions));
}

TEST_F(Routing, TreeOfAnEmptyPageGraftsAnEmptyWebContentReadingTheNativeTreeToDepthFive) {
    load("");
    auto tree = platform_->tree("Browser", 2);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_THAT(native_->depths, ElementsAre(5u));
    const auto& area = tree->children.at(0).children.at(1);
    EXPECT_EQ(area.role, Role::WebArea);
    EXPECT_TRUE(area.children.empty());

    // A page that breaks the built-ins its own scripts see is read all the same: the
    // read runs in a world of its own.
    load("<p>x</p><p>y</p><script>window.getComputedStyle = null</script>");
    native_->depths.clear();
    tree = platform_->tree("Browser", 2);
    ASSERT_TRUE(tree);
    EXPECT_THAT(native_->depths, ElementsAre(5u));
    EXPECT_EQ(tree->children.at(0).children.at(1).children.size(), 2u);
}

TEST_F(Routing, FindByTagFallsBackWhenTheElementIsGone) {
    load(R"(<button id="go">Go</button><a href="#" id="more">More</a>)");
    auto tree = platform_->tree("Browser", std::nullopt);
    ASSERT_TRUE(tree);
    const auto& page = tree->children.at(0).children.at(1).children;
    ASSERT_EQ(page.size(), 2u);
    const std::string go_id = page[0].id.value_or("");
    EXPECT_THAT(go_id, ::testing::MatchesRegex("__cdp:[1-9][0-9]*:go"));
    // The rest of the program knows a page element only by asking the platform.
    EXPECT_TRUE(platform_->is_page_element(go_id));
    EXPECT_FALSE(platform_->is_page_element(tree->children.at(0).id));
    EXPECT_FALSE(platform_->is_page_element(std::string("go")));
    EXPECT_FALSE(platform_->is_page_element(std::nullopt));

    auto found = platform_->find(Selector{.app = "Browser", .id = go_id});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id, go_id);
    EXPECT_EQ((*found)[0].position, (Point{page[0].position->x, page[0].position->y}));

    // Copying the tag onto another element does not make it the one found.
    eval("document.getElementById('more').dataset.ovrin = document.getElementById('go').dataset.ovrin");
    EXPECT_EQ(platform_->find(Selector{.app = "Browser", .id = go_id}).value().at(0).name, "Go");

    eval("document.getElementById('go').remove()");
    // Gone: the CSS part answers; without one the find says the element is gone (the
    // native side has no page elements, and waiting cannot bring it back), and so does
    // a press.
    found = platform_->find(Selector{.app = "Browser", .id = go_id, .css = "#more"});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].name, "More");
    native_->calls.clear();
    found = platform_->find(Selector{.app = "Browser", .id = go_id});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::ElementNotFound);
    EXPECT_THAT(found.error().text, ::testing::HasSubstr("page element is gone"));
    auto pressed = platform_->press(Selector{.app = "Browser", .id = go_id});
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error().kind, ErrorKind::ElementNotFound);
    EXPECT_FALSE(platform_->set_value(Selector{.app = "Browser", .id = go_id}, "x"));
    // Without an application a page id reaches nothing: the native side cannot hold one.
    found = platform_->find(Selector{.id = "__cdp:1"});
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(platform_->press(Selector{.id = "__cdp:1"}), false);
    EXPECT_TRUE(native_->calls.empty());

    auto bad = platform_->find(css("[[", "Browser"));
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().text, ::testing::StartsWith("JS error: "));
}

// The sockets of this process that are connected to the browser's debugging port.
std::set<int> sockets_to(std::uint16_t port) {
    std::set<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.ss_family != AF_INET) continue;
        if (ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port) out.insert(fd);
    }
    return out;
}

// A platform that outlives one command keeps its page session; when the browser ends that
// session, the next read opens a new one rather than falling back to the native tree alone.
TEST_F(Routing, AnEndedSessionIsOpenedAgain) {
    load(R"(<button id="go">Go</button><a href="#" id="more">More</a>)");
    const std::set<int> before = sockets_to(port());
    auto first = platform_->tree("Browser", std::nullopt);
    ASSERT_TRUE(first);
    std::set<int> opened;
    for (int fd : sockets_to(port()))
        if (!before.contains(fd)) opened.insert(fd);
    ASSERT_EQ(opened.size(), 1u) << "the platform holds one session";
    ASSERT_EQ(sockets_to(port()).size(), before.size() + 1) << "and reuses it";
    (void)platform_->tree("Browser", std::nullopt);
    ASSERT_EQ(sockets_to(port()).size(), before.size() + 1);

    shutdown(*opened.begin(), SHUT_RDWR);
    auto again = platform_->tree("Browser", std::nullopt);
    ASSERT_TRUE(again);
    const auto& page = again->children.at(0).children.at(1).children;
    ASSERT_EQ(page.size(), 2u) << "the page is read on a new session";
    EXPECT_EQ(page[0].name, "Go");
    EXPECT_EQ(page[0].id, first->children.at(0).children.at(1).children.at(0).id);
}

TEST_F(Routing, NativeIdsInThePageFormAreDropped) {
    load("<p>page</p>");
    auto tree = platform_->tree("Browser", std::nullopt);
    ASSERT_TRUE(tree);
    const auto& window = tree->children.at(0);
    EXPECT_EQ(window.children.at(0).name, "Innocent");
    EXPECT_EQ(window.children.at(0).id, std::nullopt);
    auto native_only = platform_->tree("Notes", std::nullopt);  // no page: the native tree alone
    ASSERT_TRUE(native_only);
    EXPECT_EQ(native_only->children.at(0).children.at(0).id, std::nullopt);  // "Innocent"
    auto found = platform_->find(Selector{.app = "Notes", .name = "native"});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[1].id, std::nullopt);
    EXPECT_EQ(platform_->focused()->id, std::nullopt);
}

// Typing without a target goes to the page of the application the command named, or of
// the frontmost one; never to whichever page happens to be connected.
TEST_F(Routing, TypingWithoutTargetGoesToTheNamedApplicationsPageOnly) {
    load(R"(<input id="field"><script>document.getElementById('field').focus()</script>)");
    // Connected to the browser's page; the frontmost application (Notes) has none.
    ASSERT_TRUE(platform_->tree("Browser", std::nullopt));
    auto typed = platform_->perform(TypeAction{.text = "to notes"});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->message, "native");

    ASSERT_TRUE(platform_->activate("Browser"));
    typed = platform_->perform(TypeAction{.text = "to page"});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->message, "typed 7 characters via CDP");
    EXPECT_EQ(eval("document.getElementById('field').value"), "to page");
}

TEST_F(Routing, ActivationIsSkippedAndTextComesFromThePage) {
    load("<h1>Heading</h1><p>Body text</p>");
    ASSERT_TRUE(platform_->activate("Browser"));
    auto text = platform_->text("Browser");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Heading\n\nBody text");
    EXPECT_EQ(*platform_->text(std::nullopt), "native text");
    EXPECT_TRUE(native_->calls.empty());
    EXPECT_EQ(platform_->platform_name(), "cdp-aware");
}

}  // namespace
}  // namespace ovrin::web
