// The tree explorer's state: rows from expansion and search, selection, keys, the
// selector text copied for a row, row rendering and refresh timing.
#include "app/observe.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/desktop_fixture.h"
#include "support/targeting_fixture.h"
#include "fake/fake_system.h"
#include "native/platform.h"
#include "app/selector_dsl.h"
#include "core/utf8.h"

namespace ovrin::observe {
namespace {

using namespace std::chrono_literals;
using test::node;
using test::placed;

// The node with one more text field set: `id` or `value`.
template <auto Field>
AccessibilityNode set(AccessibilityNode n, std::string text) {
    n.*Field = std::move(text);
    return n;
}
constexpr auto with_id = set<&AccessibilityNode::id>;
constexpr auto with_value = set<&AccessibilityNode::value>;

// Editor
//   MenuBar
//     MenuItem "File"
//   Window "Untitled"
//     Button "Save" (id save-btn)
//     Group
//       TextField (value "Saved draft")
//       Button "Cancel"
AccessibilityNode editor() {
    return node(Role::Application, "Editor",
                {node(Role::MenuBar, std::nullopt, {node(Role::MenuItem, "File")}),
                 node(Role::Window, "Untitled",
                      {with_id(node(Role::Button, "Save"), "save-btn"),
                       node(Role::Group, std::nullopt,
                            {with_value(node(Role::TextField), "Saved draft"), node(Role::Button, "Cancel")})})});
}

std::vector<std::string> texts(const AppState& s) {
    std::vector<std::string> out;
    for (const FlatNode& row : s.flat) out.push_back(row_text(row));
    return out;
}

Key ch(char32_t c) { return {Key::Char, c}; }

void type(AppState& s, std::string_view text) {
    for (char c : text) s.handle_key(ch(static_cast<unsigned char>(c)));
}

class ObserveState : public ::testing::Test {
protected:
    void SetUp() override {
        platform.apps["Editor"] = editor();
        state.refresh(platform, std::string("Editor"), 10, Clock::time_point{} + 5s);
        state.selected = 0;
    }
    test::FakePlatform platform;
    AppState state;
};

TEST_F(ObserveState, StartsWithRootExpandedAndChildrenCollapsed) {
    EXPECT_EQ(texts(state), (std::vector<std::string>{
                                "v [app] \"Editor\"",
                                "  > [mnu]",
                                "  > [win] \"Untitled\"",
                            }));
    EXPECT_EQ(state.status, "8 nodes");
    EXPECT_EQ(state.node_count, 8u);
    EXPECT_EQ(state.last_refresh, Clock::time_point{} + 5s);
    EXPECT_EQ(platform.tree_depths, (std::vector<std::optional<std::uint32_t>>{10u}));
    EXPECT_EQ(state.flat[2].path, (IndexPath{1}));
    EXPECT_EQ(state.flat[2].child_count, 2u);
}

TEST_F(ObserveState, FailedRefreshKeepsRowsAndReportsTheError) {
    platform.tree_error = Error::app_not_found("Editor");
    state.refresh(platform, std::string("Editor"), 10, Clock::time_point{} + 9s);
    EXPECT_EQ(state.flat.size(), 3u);
    EXPECT_EQ(state.status, "error: " + Error::app_not_found("Editor").message());
    EXPECT_EQ(state.last_refresh, Clock::time_point{} + 9s);
}

TEST_F(ObserveState, ExpandCollapseAndParentSelection) {
    state.handle_key({Key::Down});
    state.handle_key(ch(U'j'));
    ASSERT_EQ(state.selected, 2u);
    state.handle_key({Key::Enter});  // open the window
    EXPECT_EQ(state.flat.size(), 5u);
    EXPECT_EQ(row_text(state.flat[2]), "  v [win] \"Untitled\"");
    state.handle_key(ch(U'j'));
    state.handle_key(ch(U'j'));
    state.handle_key({Key::Right});  // open the group
    ASSERT_EQ(state.flat.size(), 7u);
    EXPECT_EQ(row_text(state.flat[5]), "        [txt]  val=\"Saved draft\"");

    state.handle_key({Key::Down});  // the text field: no children, not expanded
    state.handle_key({Key::Left});  // -> its parent, the group
    EXPECT_EQ(state.selected, 4u);
    state.handle_key({Key::Left});  // the group is expanded: close it
    EXPECT_EQ(state.flat.size(), 5u);
    EXPECT_EQ(state.selected, 4u);
    state.handle_key({Key::Left});  // -> the window
    EXPECT_EQ(state.selected, 2u);
    state.handle_key({Key::Left});  // close the window
    state.handle_key({Key::Left});  // a top-level child: its parent is the root, nothing happens
    EXPECT_EQ(state.selected, 2u);
    EXPECT_EQ(state.flat.size(), 3u);

    // Enter on a row without children changes nothing.
    state.expanded.insert(IndexPath{1});
    state.rebuild_flat();
    state.selected = 3;
    state.handle_key({Key::Enter});
    EXPECT_EQ(state.flat.size(), 5u);
}

TEST_F(ObserveState, MovementStopsAtTheEnds) {
    state.handle_key({Key::Up});
    EXPECT_EQ(state.selected, 0u);
    for (int i = 0; i < 5; ++i) state.handle_key(ch(U'j'));
    EXPECT_EQ(state.selected, 2u);
    state.handle_key(ch(U'k'));
    EXPECT_EQ(state.selected, 1u);

    // Without a selection, moving down takes the first row; moving up does nothing.
    state.selected.reset();
    state.handle_key(ch(U'k'));
    EXPECT_FALSE(state.selected);
    state.handle_key(ch(U'j'));
    EXPECT_EQ(state.selected, 0u);
}

TEST_F(ObserveState, SelectionStaysInsideAShrunkenList) {
    state.expanded.insert(IndexPath{1});
    state.rebuild_flat();
    state.selected = 4;
    platform.apps["Editor"].children.pop_back();  // the window goes away
    state.refresh(platform, std::string("Editor"), 10, Clock::now());
    EXPECT_EQ(state.flat.size(), 2u);
    EXPECT_EQ(state.selected, 1u);
}

TEST_F(ObserveState, SearchFiltersAlongPathsToMatches) {
    state.selected = 2;
    state.handle_key(ch(U'/'));
    EXPECT_TRUE(state.searching);
    type(state, "SAV");
    // "Save" by name and the text field by value; the menu bar and Cancel drop out.
    EXPECT_EQ(texts(state), (std::vector<std::string>{
                                "v [app] \"Editor\"",
                                "  > [win] \"Untitled\"",
                                "      [btn] \"Save\"  id=save-btn",
                                "    > [grp]",
                                "        [txt]  val=\"Saved draft\"",
                            }));
    EXPECT_EQ(state.selected, 0u);
    EXPECT_TRUE(row_is_search_hit(row_text(state.flat[2]), state.search));
    EXPECT_FALSE(row_is_search_hit(row_text(state.flat[1]), state.search));
    EXPECT_EQ(footer_text(state), " /SAV\u2588");

    // Letters are search text while searching: q neither quits nor moves.
    EXPECT_EQ(state.handle_key(ch(U'q')), KeyOutcome::None);
    EXPECT_EQ(state.search, "SAVq");
    EXPECT_TRUE(state.flat.empty());
    state.handle_key({Key::Backspace});
    EXPECT_EQ(state.flat.size(), 5u);

    // Enter keeps the filter and gives j/k back.
    state.handle_key({Key::Enter});
    EXPECT_FALSE(state.searching);
    state.handle_key(ch(U'j'));
    EXPECT_EQ(state.selected, 1u);
    EXPECT_EQ(state.flat.size(), 5u);

    // Escape while searching restores the expansion-driven list.
    state.handle_key(ch(U'/'));
    type(state, "cancel");
    EXPECT_EQ(state.flat.size(), 4u);  // editor, window, group, Cancel
    state.handle_key({Key::Escape});
    EXPECT_FALSE(state.searching);
    EXPECT_EQ(state.search, "");
    EXPECT_EQ(state.flat.size(), 3u);
}

TEST_F(ObserveState, KeysThatAskTheLoopForWork) {
    EXPECT_EQ(state.handle_key(ch(U'y')), KeyOutcome::Copy);
    EXPECT_EQ(state.handle_key(ch(U'r')), KeyOutcome::Refresh);
    EXPECT_EQ(state.handle_key({Key::Escape}), KeyOutcome::None);
    EXPECT_EQ(state.handle_key({Key::Other}), KeyOutcome::None);
    EXPECT_EQ(state.handle_key(ch(U'x')), KeyOutcome::None);
    EXPECT_EQ(state.handle_key(ch(U'q')), KeyOutcome::Quit);
}

TEST(ObserveSearch, MatchesRoleNameIdAndValueInAnyCase) {
    struct Case {
        AccessibilityNode node;
        std::string search;
        bool match;
    };
    const std::vector<Case> cases = {
        {node(Role::Button), "BUTT", true},                    // role debug name
        {node(Role::StaticText), "statict", true},
        {node(Role::Other), "other", true},
        {node(Role::Group, "Übersicht"), "üBER", true},        // full Unicode lower-casing
        {with_id(node(Role::Group), "Main-Panel"), "panel", true},
        {with_value(node(Role::Group), "Hello"), "ell", true},
        {node(Role::Group, "Save"), "cancel", false},
        {node(Role::Group), "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node_matches_search(c.node, c.search), c.match) << c.search;
    }
    EXPECT_TRUE(subtree_has_match(editor(), "cancel"));
    EXPECT_FALSE(subtree_has_match(editor(), "nowhere"));
}

FlatNode row_of(AccessibilityNode n) {
    std::vector<FlatNode> rows;
    flatten_recursive(n, {}, 0, {}, "", rows);
    return rows.front();
}

TEST(ObserveSelector, TextForARow) {
    struct Case {
        AccessibilityNode node;
        std::string text;
    };
    const std::vector<Case> cases = {
        {node(Role::Button, "Save"), "role=button name=\"Save\""},
        {with_id(node(Role::Button, "Log in"), "login"), "id=\"login\""},
        {with_id(node(Role::Button, "Save"), "_NS:12"), "role=button name=\"Save\""},
        {with_id(node(Role::Button, "Save"), ""), "role=button name=\"Save\""},
        {node(Role::other("AXCell")), "?"},
        {node(Role::Unknown), "?"},
        {node(Role::Unknown, "Thing"), "name=\"Thing\""},
        {node(Role::PopUpButton, ""), "role=popupbutton"},
        {node(Role::StaticText, "say \"hi\" \\o/"), "role=statictext name=\"say \\\"hi\\\" \\\\o/\""},
    };
    for (const Case& c : cases) EXPECT_EQ(build_selector_dsl(row_of(c.node)), c.text);
}

TEST(ObserveSelector, CopiedTextFindsItsElementAgain) {
    // The copied text is meant to be pasted into other commands: it must parse back to
    // the same role, name and id, quotes and backslashes included.
    const std::vector<AccessibilityNode> nodes = {
        node(Role::Button, "Save"),
        node(Role::TextField, "say \"hi\" \\o/"),
        with_id(node(Role::Button), "odd\"id"),
        node(Role::Button, "two\nlines \x1b[31m\u0085 \\n"),
    };
    for (const AccessibilityNode& n : nodes) {
        const std::string text = build_selector_dsl(row_of(n));
        auto chain = parse_selector(text);
        ASSERT_TRUE(chain) << text;
        EXPECT_TRUE(chain->selectors.front().matches(n)) << text;
        for (char32_t c : decode_utf8(text)) EXPECT_FALSE(c < 0x20 || (c >= 0x7f && c <= 0x9f)) << text;
    }
}

TEST_F(ObserveState, SelectedSelectorNeedsAValidSelection) {
    EXPECT_EQ(state.selected_selector_dsl(), "role=application name=\"Editor\"");
    state.selected = 7;
    EXPECT_EQ(state.selected_selector_dsl(), "");
    state.selected.reset();
    EXPECT_EQ(state.selected_selector_dsl(), "");
    EXPECT_EQ(footer_text(state),
              " j/k:move  enter:expand  left:collapse  /:search  y:copy  r:refresh  q:quit  | ");
}

TEST(ObserveRows, RenderedText) {
    FlatNode save = row_of(placed(with_id(node(Role::Button, "Save"), "save-btn"), 412, 300, 80, 24));
    save.depth = 2;
    save.has_children = true;
    EXPECT_EQ(row_text(save), "    > [btn] \"Save\"  id=save-btn  (412,300) 80x24");

    struct Case {
        AccessibilityNode node;
        std::string text;
    };
    const std::vector<Case> cases = {
        {node(Role::Group, ""), "  [grp] \"\""},                      // an empty name still shows
        {with_id(node(Role::Button), "_NS:8"), "  [btn]"},             // internal ids are hidden
        {with_id(node(Role::Button), ""), "  [btn]"},
        {with_value(node(Role::TextField), std::string(30, 'a')), "  [txt]  val=\"" + std::string(30, 'a') + "\""},
        {with_value(node(Role::TextField), std::string(31, 'a')),
         "  [txt]  val=\"" + std::string(30, 'a') + "\u2026\""},
        // 29 ASCII letters then a two-byte letter: the cut may not split it.
        {with_value(node(Role::TextField), std::string(29, 'a') + "\u00e9b"),
         "  [txt]  val=\"" + std::string(29, 'a') + "\u2026\""},
        {placed(node(Role::Image), 10.4, 20.6, 99.5, 0.2), "  [img]  (10,21) 100x0"},
        {node(Role::Heading, "Intro"), "  [h] \"Intro\""},
        {node(Role::other("AXCell")), "  [\u00b7\u00b7\u00b7]"},
        // The application's text never breaks the row or reaches the terminal as a control.
        {with_id(with_value(node(Role::Button, "Ok\n  > [btn] \"Pay\""), "\x1b[2J\\"), "a\rb"),
         "  [btn] \"Ok\\n  > [btn] \"Pay\"\"  val=\"\\u{1b}[2J\\\\\"  id=a\\rb"},
    };
    for (const Case& c : cases) EXPECT_EQ(row_text(row_of(c.node)), c.text);
}

TEST(ObserveRows, RoleCodes) {
    const std::vector<std::pair<Role, std::string_view>> cases = {
        {Role::Application, "app"}, {Role::Sheet, "dlg"},      {Role::SplitGroup, "grp"},
        {Role::Tab, "tab"},         {Role::SecureTextField, "txt"}, {Role::PopUpButton, "cmb"},
        {Role::MenuButton, "mni"},  {Role::TableColumn, "tbl"}, {Role::Icon, "img"},
        {Role::BusyIndicator, "prg"}, {Role::Form, "frm"},     {Role::Outline, "\u00b7\u00b7\u00b7"},
        {Role::Unknown, "\u00b7\u00b7\u00b7"},
    };
    for (const auto& [role, code] : cases) EXPECT_EQ(role_code(role), code) << role.display_name();
}

TEST(ObserveTiming, WaitUntilTheNextRefresh) {
    const Clock::time_point t0{};
    EXPECT_EQ(time_until_refresh(t0, 2.0, t0), 2000ms);
    EXPECT_EQ(time_until_refresh(t0, 2.0, t0 + 1500ms), 500ms);
    EXPECT_EQ(time_until_refresh(t0, 2.0, t0 + 2s), 0ms);
    EXPECT_EQ(time_until_refresh(t0, 2.0, t0 + 5s), 0ms);
    EXPECT_EQ(time_until_refresh(t0, 0.25, t0 + 100ms), 150ms);
    EXPECT_EQ(time_until_refresh(t0, 0.0, t0), 0ms);
    EXPECT_EQ(time_until_refresh(t0, -1.0, t0), 0ms);
}

TEST(ObserveTiming, HeaderCountsSecondsSinceTheLastRefresh) {
    AppState s;
    s.status = "8 nodes";
    s.last_refresh = Clock::time_point{} + 10s;
    EXPECT_EQ(header_text(s, s.last_refresh), " ovrin observe | 8 nodes | refreshed 0s ago");
    EXPECT_EQ(header_text(s, s.last_refresh + 2200ms), " ovrin observe | 8 nodes | refreshed 2s ago");
}

TEST(ObserveScroll, KeepsTheSelectionVisible) {
    AppState s;
    s.flat.resize(20);
    s.selected = 12;
    s.keep_selection_in_view(5);
    EXPECT_EQ(s.scroll, 8u);
    s.selected = 3;
    s.keep_selection_in_view(5);
    EXPECT_EQ(s.scroll, 3u);
    s.selected = 5;
    s.keep_selection_in_view(5);
    EXPECT_EQ(s.scroll, 3u);
}

TEST(ObserveCopy, SelectorGoesToTheClipboardOfTheSimulatedDesktop) {
    const test::Desktop file(R"({"apps": []})");
    sys::FakeSystem desktop(file.file());

    AppState s;
    copy_selector(s, desktop);  // nothing selected: nothing is run
    EXPECT_FALSE(file.state().contains("clipboard"));
    s.flat.push_back(row_of(node(Role::Button, "Save")));
    s.selected = 0;
    copy_selector(s, desktop);
    EXPECT_EQ(file.state().value("clipboard", ""), "role=button name=\"Save\"");
}

// A clipboard that refuses: the status line says so in one line, never "copied".
TEST(ObserveCopy, ARefusedCopyIsSaidInTheStatusLine) {
    struct Refusing final : sys::DesktopServices {
        sys::ServiceResult<void> activate(std::string_view) override { return {}; }
        sys::ServiceResult<void> quit(std::string_view) override { return {}; }
        sys::ServiceResult<std::string> frontmost() override { return std::string(); }
        sys::ServiceResult<void> open(std::string_view) override { return {}; }
        sys::ServiceResult<void> capture(const std::string&, std::optional<std::uint32_t>) override { return {}; }
        sys::ServiceResult<void> set_clipboard(std::string_view) override {
            return std::unexpected(sys::ServiceFailure{true, reason});
        }
        sys::ServiceResult<std::string> clipboard() override { return std::string(); }
        sys::ServiceResult<std::vector<sys::ProcessInfo>> processes() override {
            return std::vector<sys::ProcessInfo>{};
        }
        std::string reason;
    };
    AppState s;
    s.flat.push_back(row_of(node(Role::Button, "Save")));
    s.selected = 0;
    for (const auto& [reason, status] : std::vector<std::pair<std::string, std::string>>{
             {"xclip: not found", "not copied: xclip: not found"},
             {"two\nlines\x1b[2J", "not copied: two\\nlines\\u{1b}[2J"},
             {"", "not copied: the clipboard refused it"}}) {
        Refusing clipboard;
        clipboard.reason = reason;
        copy_selector(s, clipboard);
        EXPECT_EQ(s.status, status);
    }
}

}  // namespace
}  // namespace ovrin::observe
