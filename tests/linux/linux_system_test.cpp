// LinuxSystem against a real GTK program (tests/linux/programs/ovrin_gtk_probe.c) on the
// virtual desktop: what the native backend reads through it, and what its actions do to
// the program, which prints each event it sees.
#include "linuxsys/linux_system.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/selector.h"
#include "desktop_env.h"
#include "linuxsys/atspi_client.h"
#include "native/ax.h"
#include "native/platform.h"
#include "search_compare.h"

namespace ovrin::linuxsys {
namespace {

using namespace std::chrono_literals;
using test::Program;
using test::VirtualDesktop;

constexpr const char* kProbeName = "ovrin_gtk_probe";

// Waits until the process shows on the accessibility bus as an application.
bool registered(sys::System& s, pid_t pid, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        if (ax::get_string_attribute(s, s.application(pid), "AXRole") == "AXApplication") return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The probe every test of this program shares, started once. Its "Late" button appears
// four seconds after start; an entry is named only by the caption beside it.
Program* shared_probe() {
    static std::unique_ptr<Program> probe = [] {
        std::unique_ptr<Program> p =
            VirtualDesktop::get().launch({OVRIN_GTK_PROBE, "--late-ms", "4000", "--captioned", "1"});
        if (p && !p->wait_for_line("ready", 15s)) p.reset();
        return p;
    }();
    return probe.get();
}

const AccessibilityNode* by_id(const AccessibilityNode& n, std::string_view id) {
    if (n.id == id) return &n;
    for (const AccessibilityNode& kid : n.children)
        if (const AccessibilityNode* found = by_id(kid, id)) return found;
    return nullptr;
}

Selector by_id_selector(std::string id) {
    Selector s;
    s.id = std::move(id);
    return s;
}

class LinuxDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualDesktop& d = VirtualDesktop::get();
        ASSERT_TRUE(d.ok()) << d.error();
        probe_ = shared_probe();
        ASSERT_NE(probe_, nullptr) << "the GTK probe did not start";
        sys_ = std::make_unique<LinuxSystem>();
        ASSERT_FALSE(sys_->unavailable_reason()) << *sys_->unavailable_reason();
        ASSERT_TRUE(registered(*sys_, probe_->pid())) << "the probe never showed on the accessibility bus";
    }

    sys::Element app() { return sys_->application(probe_->pid()); }

    sys::Element element(std::string id) {
        auto found = ax::find_first_element(*sys_, app(), by_id_selector(id));
        return found ? *found : nullptr;
    }

    Program* probe_ = nullptr;
    std::unique_ptr<LinuxSystem> sys_;
};

TEST_F(LinuxDesktop, ReadsTheProbeWithRolesNamesValuesAndPlaces) {
    const AccessibilityNode root = ax::element_to_node(*sys_, app(), std::nullopt, 0);
    EXPECT_EQ(root.role, Role::Application);
    EXPECT_EQ(root.name, kProbeName);
    EXPECT_EQ(root.pid, static_cast<std::uint32_t>(probe_->pid()));
    EXPECT_FALSE(root.enabled);  // an application has no such state
    EXPECT_FALSE(root.focused);
    ASSERT_FALSE(root.children.empty());
    const AccessibilityNode& window = root.children.front();
    EXPECT_EQ(window.role, Role::Window);
    EXPECT_EQ(window.name, "Ovrin Probe");
    ASSERT_TRUE(window.position && window.size);
    EXPECT_GE(window.size->width, 300);

    struct Expected {
        std::string_view id;
        Role role;
        std::optional<std::string> name;
        std::optional<std::string> value;
    };
    const Expected widgets[] = {
        {"ok-button", Role::Button, "OK", std::nullopt},
        {"greeting", Role::StaticText, "Hello from the probe", "Hello from the probe"},
        {"secret-entry", Role::SecureTextField, "Secret", std::nullopt},  // never read
        {"remember", Role::CheckBox, "Remember", std::nullopt},          // a number, not text
        {"count", Role::Stepper, "Count", std::nullopt},
        {"level", Role::Slider, "Level", std::nullopt},
        {"name-entry", Role::TextField, "Name", std::nullopt},
    };
    for (const Expected& w : widgets) {
        SCOPED_TRACE(std::string(w.id));
        const AccessibilityNode* n = by_id(root, w.id);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->role, w.role);
        EXPECT_EQ(n->name, w.name);
        if (w.value) {
            EXPECT_EQ(n->value, w.value);
        }
        if (w.id == "secret-entry" || w.id == "remember") {
            EXPECT_FALSE(n->value);
        }
        EXPECT_EQ(n->enabled, true);
        EXPECT_EQ(n->pid, root.pid);
        // A real place on screen, inside the window.
        ASSERT_TRUE(n->position && n->size);
        EXPECT_GT(n->size->width, 0);
        EXPECT_GT(n->size->height, 0);
        EXPECT_GE(n->position->x, window.position->x);
        EXPECT_GE(n->position->y, window.position->y);
        EXPECT_LE(n->position->x + n->size->width, window.position->x + window.size->width);
        EXPECT_LE(n->position->y + n->size->height, window.position->y + window.size->height);
    }
    // Numbers come as numbers: the spin button's 42 and the slider's 3.
    auto count = sys_->copy_attribute(element("count"), "AXValue");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(std::get<double>(*count), 42.0);
}

TEST_F(LinuxDesktop, FindsByRoleAndNameAndSkipsWhatIsNotThere) {
    Selector ok;
    ok.role = Role::Button;
    ok.name = "OK";
    auto found = ax::find_first_element(*sys_, app(), ok);
    ASSERT_TRUE(found);
    EXPECT_EQ(ax::get_string_attribute(*sys_, *found, "AXIdentifier"), "ok-button");
    EXPECT_EQ(ax::find_all_under(*sys_, app(), ok).size(), 1U);

    Selector missing;
    missing.role = Role::Button;
    missing.name = "No such button";
    EXPECT_FALSE(ax::find_first_element(*sys_, app(), missing));
}

TEST_F(LinuxDesktop, ASearchThatReadsOnlyWhatItNeedsFindsWhatTheWholeReadFinds) {
    using test::by_role;
    Selector by_identifier;
    by_identifier.id = "ok-button";
    Selector shallow = by_role(Role::StaticText);
    shallow.max_depth = 4;
    // The field named by its caption is there to be found: both searches must find it.
    EXPECT_EQ(ax::find_all_under(*sys_, app(), by_role(Role::TextField, "Caption")).size(), 1U);
    test::expect_searches_find_the_same(
        probe_->pid(),
        {
            by_role(Role::Button), by_role(Role::Button, "OK"), by_role(Role::Button, "No such button"),
            by_role(Role::Button, "o", true), by_role(Role::StaticText), shallow, by_role(Role::TextField, "Name"),
            by_role(Role::TextField, "Caption"), by_role(Role::SecureTextField), by_role(Role::CheckBox, "Remember"),
            by_role(Role::Slider), by_role(Role::Window), by_role(Role::Application), by_role(Role::MenuItem),
            by_identifier,  // no role: read whole
        });
}

TEST_F(LinuxDesktop, PressClicksTheRealButtonAndTogglesTheCheckBox) {
    ASSERT_TRUE(sys_->perform_action(element("ok-button"), "AXPress").has_value());
    EXPECT_TRUE(probe_->wait_for_line("pressed OK", 5s)) << probe_->output();

    const sys::Element remember = element("remember");
    const bool was_checked = std::get<double>(sys_->copy_attribute(remember, "AXValue").value()) == 1.0;
    ASSERT_TRUE(sys_->perform_action(remember, "AXPress").has_value());
    EXPECT_TRUE(probe_->wait_for_line(was_checked ? "unchecked Remember" : "checked Remember", 5s)) << probe_->output();
    // The read after an action is fresh, not the snapshot from before it.
    EXPECT_EQ(std::get<double>(sys_->copy_attribute(remember, "AXValue").value()), was_checked ? 0.0 : 1.0);

    // A label offers no press.
    EXPECT_EQ(sys_->perform_action(element("greeting"), "AXPress").error(), sys::kAxActionUnsupported);
}

TEST_F(LinuxDesktop, SetsTextThroughEditableTextAndNumbersThroughValue) {
    const sys::Element entry = element("name-entry");
    const std::string text = "hello ünï ✓ 𝄞";
    ASSERT_TRUE(sys_->set_attribute(entry, "AXValue", sys::Value{text}).has_value());
    EXPECT_TRUE(probe_->wait_for_line("entry " + text, 5s)) << probe_->output();
    EXPECT_EQ(ax::get_string_attribute(*sys_, entry, "AXValue"), text);

    // Bytes that are not UTF-8 are refused here, not sent to break the connection.
    EXPECT_EQ(sys_->set_attribute(entry, "AXValue", sys::Value{std::string("bad \xff")}).error(),
              sys::kAxIllegalArgument);
    EXPECT_EQ(ax::get_string_attribute(*sys_, entry, "AXValue"), text);

    const sys::Element level = element("level");
    ASSERT_TRUE(sys_->set_attribute(level, "AXValue", sys::Value{std::string("7")}).has_value());
    EXPECT_EQ(std::get<double>(sys_->copy_attribute(level, "AXValue").value()), 7.0);
    // A slider holds no text.
    EXPECT_FALSE(sys_->set_attribute(level, "AXValue", sys::Value{std::string("seven")}).has_value());
}

// Reads are kept for a moment within one command; a system kept across commands (the
// tool server's) forgets them on request and sees a change made meanwhile elsewhere.
TEST_F(LinuxDesktop, ForgottenReadsAreAskedAgain) {
    const sys::Element entry = element("name-entry");
    LinuxSystem other;
    const auto other_entry = ax::find_first_element(other, other.application(probe_->pid()), by_id_selector("name-entry"));
    ASSERT_TRUE(other_entry.has_value());
    ASSERT_TRUE(other.set_attribute(*other_entry, "AXValue", sys::Value{std::string("before")}).has_value());
    ASSERT_TRUE(probe_->wait_for_line("entry before", 5s)) << probe_->output();
    sys_->forget_reads();
    EXPECT_EQ(ax::get_string_attribute(*sys_, entry, "AXValue"), "before");

    ASSERT_TRUE(other.set_attribute(*other_entry, "AXValue", sys::Value{std::string("after")}).has_value());
    ASSERT_TRUE(probe_->wait_for_line("entry after", 5s)) << probe_->output();
    sys_->forget_reads();
    EXPECT_EQ(ax::get_string_attribute(*sys_, entry, "AXValue"), "after");
}

// A caller that asks again and again keeps what it read only where the application's
// change events vouch for it: whatever another program changes (a text, a state, the
// children, a scrolled list, the window's place) is read as it is at the next request.
TEST_F(LinuxDesktop, KeptReadsFollowEveryChangeAnotherProgramMakes) {
    LinuxSystem other;
    auto other_element = [&](std::string id) {
        auto found = ax::find_first_element(other, other.application(probe_->pid()), by_id_selector(std::move(id)));
        return found ? *found : nullptr;
    };
    // One request of the caller: everything the probe shows, read whole.
    auto request = [&] {
        sys_->forget_reads();
        return ax::element_to_node(*sys_, app(), std::nullopt, 0);
    };
    auto value_of = [&](std::string id) {
        sys_->forget_reads();
        auto v = sys_->copy_attribute(element(std::move(id)), "AXValue");
        return v ? std::get<double>(*v) : -1.0;
    };
    request();  // from here on the probe's change events are received

    const std::string text = "kept " + std::to_string(::getpid());
    ASSERT_TRUE(other.set_attribute(other_element("name-entry"), "AXValue", sys::Value{text}).has_value());
    ASSERT_TRUE(probe_->wait_for_line("entry " + text, 5s)) << probe_->output();
    AccessibilityNode now = request();
    ASSERT_NE(by_id(now, "name-entry"), nullptr);
    EXPECT_EQ(by_id(now, "name-entry")->value, text);

    const double checked = value_of("remember");
    ASSERT_TRUE(other.perform_action(other_element("remember"), "AXPress").has_value());
    ASSERT_TRUE(probe_->wait_for_line(checked == 1.0 ? "unchecked Remember" : "checked Remember", 5s))
        << probe_->output();
    EXPECT_EQ(value_of("remember"), checked == 1.0 ? 0.0 : 1.0);

    // Scrolling moves every row without a word from the rows themselves.
    const AccessibilityNode* rows = by_id(now, "rows");
    ASSERT_TRUE(rows && rows->children.size() > 20);
    // A row on screen: the second (the first may have scrolled out of sight already).
    const std::size_t row = 1;
    const std::optional<Point> row_before = rows->children[row].position;
    ASSERT_TRUE(row_before);
    ASSERT_TRUE(rows->position && rows->size);
    sys::MouseEvent over;
    over.x = rows->position->x + rows->size->width / 2;
    over.y = rows->position->y + std::min(rows->size->height / 2, 40.0);
    ASSERT_TRUE(other.post_mouse(over));
    bool scrolled = false;
    for (std::int32_t wheel : {-5, 5}) {  // down, or back up when already at the end
        const std::size_t mark = probe_->mark();
        sys::ScrollEvent turn;
        turn.wheel1 = wheel;
        ASSERT_TRUE(other.post_scroll(turn));
        for (int i = 0; i < 30 && !scrolled; ++i) {
            std::this_thread::sleep_for(100ms);
            for (const std::string& line : probe_->lines(mark)) scrolled = scrolled || line.starts_with("rows at ");
        }
        if (scrolled) break;
    }
    ASSERT_TRUE(scrolled) << probe_->output();
    now = request();
    rows = by_id(now, "rows");
    ASSERT_TRUE(rows && rows->children.size() > row);
    EXPECT_NE(rows->children[row].position, row_before);

    // A label the program adds is there at the next request.
    ASSERT_TRUE(other.perform_action(other_element("reveal-button"), "AXPress").has_value());
    ASSERT_TRUE(probe_->wait_for_line("revealed", 10s)) << probe_->output();
    EXPECT_NE(by_id(request(), "revealed"), nullptr);

    // Moving the window moves everything in it on screen; the program says nothing.
    now = request();
    const AccessibilityNode* ok = by_id(now, "ok-button");
    ASSERT_TRUE(ok && ok->position && !now.children.empty());
    const Point ok_before = *ok->position;
    const sys::Element window = ax::child_elements(other, other.application(probe_->pid())).front();
    auto placed = other.copy_attribute(window, "AXPosition");
    ASSERT_TRUE(placed.has_value());
    const Point to{std::get<Point>(*placed).x + 37, std::get<Point>(*placed).y + 23};
    ASSERT_TRUE(other.set_attribute(window, "AXPosition", sys::Value{to}).has_value());
    bool moved = false;
    for (int i = 0; i < 50 && !moved; ++i) {
        std::this_thread::sleep_for(100ms);
        ok = by_id(now = request(), "ok-button");
        moved = ok && ok->position && *ok->position != ok_before;
    }
    EXPECT_TRUE(moved) << "the button was still read where it was before the window moved";
}

// An application that sends change events without pause (and claims the toolkit whose
// events are trusted) hides no other program's change, and its own tree still reads.
TEST_F(LinuxDesktop, AFloodOfChangeEventsHidesNoChange) {
    std::unique_ptr<Program> flood =
        VirtualDesktop::get().launch({OVRIN_HOSTILE_APP, "--mode", "flood", "--name", "ovrin_flood"});
    ASSERT_TRUE(flood && flood->wait_for_line("ready", 15s)) << (flood ? flood->output() : "");
    ASSERT_TRUE(registered(*sys_, flood->pid()));
    LinuxSystem other;
    const auto other_entry =
        ax::find_first_element(other, other.application(probe_->pid()), by_id_selector("name-entry"));
    ASSERT_TRUE(other_entry.has_value());
    auto request = [&](pid_t pid) {
        sys_->forget_reads();
        return ax::element_to_node(*sys_, sys_->application(pid), std::nullopt, 0);
    };
    request(probe_->pid());  // from here on change events are received
    request(flood->pid());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(300ms);  // the flood goes on between requests
        const std::string text = "flooded " + std::to_string(round);
        ASSERT_TRUE(other.set_attribute(*other_entry, "AXValue", sys::Value{text}).has_value());
        ASSERT_TRUE(probe_->wait_for_line("entry " + text, 5s)) << probe_->output();
        const AccessibilityNode now = request(probe_->pid());
        ASSERT_NE(by_id(now, "name-entry"), nullptr);
        EXPECT_EQ(by_id(now, "name-entry")->value, text);
        EXPECT_NE(by_id(request(flood->pid()), "still-here"), nullptr);
    }
    EXPECT_TRUE(flood->running());
}

TEST_F(LinuxDesktop, FocusGrabbedIsTheFocusedElement) {
    // Keyboard focus lives in the active window: raise the probe's first (another test's
    // window may have taken the front).
    const std::vector<sys::Element> windows = ax::child_elements(*sys_, app());
    ASSERT_FALSE(windows.empty());
    ASSERT_TRUE(sys_->perform_action(windows.front(), "AXRaise").has_value());
    const sys::Element entry = element("name-entry");
    ASSERT_TRUE(sys_->set_attribute(entry, "AXFocused", sys::Value{true}).has_value());
    // Focus arrives with the application's next main-loop turn.
    std::optional<AccessibilityNode> focused;
    for (int i = 0; i < 40 && !(focused && focused->id == "name-entry"); ++i) {
        std::this_thread::sleep_for(300ms);
        focused = ax::get_focused_element(*sys_);
    }
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->id, "name-entry");
    EXPECT_EQ(focused->focused, true);
    EXPECT_EQ(sys_->set_attribute(entry, "AXFocused", sys::Value{false}).error(), sys::kAxAttributeUnsupported);
}

TEST_F(LinuxDesktop, ElementsAreTheSameByBusNameAndPath) {
    const sys::Element a = element("ok-button");
    const sys::Element b = element("ok-button");
    const sys::Element c = element("greeting");
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(sys_->same_element(a, b));
    EXPECT_EQ(sys_->element_hash(a), sys_->element_hash(b));
    EXPECT_FALSE(sys_->same_element(a, c));
    EXPECT_TRUE(sys_->same_element(nullptr, nullptr));
    EXPECT_FALSE(sys_->same_element(a, nullptr));
    // The application element from its pid is the root its windows' parent lists.
    EXPECT_TRUE(sys_->same_element(app(), sys_->application(probe_->pid())));
    EXPECT_FALSE(sys_->same_element(app(), sys_->system_wide()));
}

TEST_F(LinuxDesktop, AWidgetThatAppearsLaterIsFound) {
    std::optional<sys::Element> late;
    for (int i = 0; i < 60 && !late; ++i) {
        late = ax::find_first_element(*sys_, app(), by_id_selector("late-button"));
        if (!late) std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(late) << probe_->output();
    EXPECT_EQ(ax::get_string_attribute(*sys_, *late, "AXTitle"), "Late");
}

// A process off the bus is an application that says why nothing is below it; every
// other read and every action fails.
TEST_F(LinuxDesktop, AProcessWithoutAccessibilityAnswersWithFailures) {
    const sys::Element none = sys_->application(::getpid());
    EXPECT_FALSE(sys_->copy_attribute(none, "AXTitle").has_value());
    EXPECT_FALSE(sys_->copy_attributes(none, {"AXRole", "AXTitle"}));
    EXPECT_FALSE(sys_->pid_of(none).has_value());
    const AccessibilityNode node = ax::element_to_node(*sys_, none, std::nullopt, 0);
    EXPECT_EQ(node.role, Role::Application);
    EXPECT_FALSE(node.name);
    ASSERT_TRUE(node.description);
    EXPECT_TRUE(node.description->starts_with("not on the accessibility bus")) << *node.description;
    EXPECT_TRUE(node.children.empty());
    EXPECT_FALSE(sys_->perform_action(none, "AXPress").has_value());
}

// A program that stops answering costs one timeout, then is not asked again, and the
// others still answer.
TEST_F(LinuxDesktop, AProgramThatStopsAnsweringDoesNotHangReads) {
    std::unique_ptr<Program> frozen =
        VirtualDesktop::get().launch({OVRIN_GTK_PROBE, "--title", "Frozen", "--freeze-after-ms", "2000"});
    ASSERT_TRUE(frozen);
    ASSERT_TRUE(registered(*sys_, frozen->pid()));
    ASSERT_TRUE(frozen->wait_for_line("freezing", 15s));

    LinuxOptions options;
    options.call_timeout = 1500ms;
    LinuxSystem s(options);
    const sys::Element app_of_frozen = s.application(frozen->pid());
    const AccessibilityNode first = ax::element_to_node(s, app_of_frozen, std::nullopt, 0);
    EXPECT_TRUE(first.children.empty());
    // It shows as its application node alone, saying why, and a search of it can tell
    // that finding nothing there means nothing.
    EXPECT_EQ(first.role, Role::Application);
    ASSERT_TRUE(first.description.has_value());
    EXPECT_TRUE(first.description->starts_with("not answering")) << *first.description;
    EXPECT_EQ(s.unanswered(app_of_frozen), options.call_timeout);
    EXPECT_EQ(s.perform_action(app_of_frozen, "AXPress").error(), sys::kAxCannotComplete);
    EXPECT_FALSE(s.unanswered(s.application(probe_->pid())));
    // The responsive probe still answers through the same system.
    const AccessibilityNode other = ax::element_to_node(s, s.application(probe_->pid()), 1, 0);
    EXPECT_EQ(other.role, Role::Application);
    EXPECT_FALSE(other.children.empty());
}

std::vector<std::string> paths(const std::optional<std::vector<ObjectRef>>& refs) {
    std::vector<std::string> out;
    if (refs)
        for (const ObjectRef& r : *refs) out.push_back(r.path);
    return out;
}

// A whole application is read from its own list of objects, the children of each
// assembled from the counts; the same objects walked one by one, each asked for its
// children, make the same tree.
namespace {

// Reads the program's whole application, then each of its windows walked object by
// object, and checks that both give the same objects with the same children and facts.
// `objects` gets how many there were.
void expect_whole_read_matches_walk(pid_t pid, std::size_t* objects = nullptr) {
    auto client = AtspiClient::connect({});
    ASSERT_TRUE(client.has_value()) << client.error().text;
    auto apps = client->applications();
    ASSERT_TRUE(apps.has_value());
    const auto app = std::ranges::find_if(*apps, [&](const RegisteredApp& a) { return a.pid == pid; });
    ASSERT_NE(app, apps->end());

    const ObjectMap whole = client->read_subtree(app->root);
    const ObjectInfo& root = whole.at(app->root);
    ASSERT_FALSE(root.failure);
    ASSERT_FALSE(paths(root.children).empty());
    std::size_t walked_objects = 1;
    for (const ObjectRef& window : *root.children) {
        const ObjectMap walked = client->read_subtree(window);  // not an application's root: walked
        walked_objects += walked.size();
        for (const auto& [ref, info] : walked) {
            SCOPED_TRACE(ref.path);
            const auto same = whole.find(ref);
            ASSERT_NE(same, whole.end());
            EXPECT_FALSE(same->second.failure);
            EXPECT_EQ(paths(same->second.children), paths(info.children));
            EXPECT_EQ(same->second.role, info.role);
            EXPECT_EQ(same->second.name, info.name);
            EXPECT_EQ(same->second.accessible_id, info.accessible_id);
            EXPECT_EQ(same->second.text, info.text);
        }
    }
    EXPECT_EQ(whole.size(), walked_objects);
    if (objects) *objects = whole.size();
}

}  // namespace

// A whole application is read from its own list of objects, the children of each
// assembled from the counts; the same objects walked one by one, each asked for its
// children, make the same tree.
TEST_F(LinuxDesktop, AnApplicationReadWholeMatchesItsObjectsWalkedOneByOne) {
    // A probe of its own, whose tree changes no more once it is ready.
    std::unique_ptr<Program> still = VirtualDesktop::get().launch({OVRIN_GTK_PROBE, "--title", "Still"});
    ASSERT_TRUE(still && still->wait_for_line("ready", 15s));
    ASSERT_TRUE(registered(*sys_, still->pid()));
    expect_whole_read_matches_walk(still->pid());
}

// An application too large for its list of objects to be worth building is walked
// instead, to the same tree.
TEST_F(LinuxDesktop, ALargeApplicationIsWalkedToTheSameTree) {
    std::unique_ptr<Program> large =
        VirtualDesktop::get().launch({OVRIN_GTK_PROBE, "--title", "Large", "--rows", "2500"});
    ASSERT_TRUE(large && large->wait_for_line("ready", 15s));
    ASSERT_TRUE(registered(*sys_, large->pid()));
    std::size_t objects = 0;
    expect_whole_read_matches_walk(large->pid(), &objects);
    EXPECT_GT(objects, 4000u);  // past the size at which the list is no longer asked for
}

// Every application's tree is read at once; one that stopped answering costs that read
// one timeout and leaves the others whole.
TEST_F(LinuxDesktop, EveryApplicationIsReadAtOnceAndAFrozenOneLeavesTheOthersWhole) {
    std::unique_ptr<Program> frozen =
        VirtualDesktop::get().launch({OVRIN_GTK_PROBE, "--title", "Frozen too", "--freeze-after-ms", "2000"});
    ASSERT_TRUE(frozen);
    ASSERT_TRUE(registered(*sys_, frozen->pid()));
    ASSERT_TRUE(frozen->wait_for_line("freezing", 15s));

    LinuxOptions options;
    options.call_timeout = 1500ms;
    MacOSPlatform p(std::make_unique<LinuxSystem>(options));
    auto tree = p.tree(std::nullopt, std::nullopt);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    auto app_node = [&](pid_t pid) -> const AccessibilityNode* {
        for (const AccessibilityNode& a : tree->children)
            if (a.pid == static_cast<std::uint32_t>(pid)) return &a;
        return nullptr;
    };
    const AccessibilityNode* answering = app_node(probe_->pid());
    ASSERT_NE(answering, nullptr);
    EXPECT_NE(by_id(*answering, "ok-button"), nullptr);
    EXPECT_NE(by_id(*answering, "name-entry"), nullptr);
    const AccessibilityNode* stopped = app_node(frozen->pid());
    ASSERT_NE(stopped, nullptr);
    EXPECT_TRUE(stopped->children.empty());
}

// Through the native backend, as the commands use it.
TEST_F(LinuxDesktop, TheBackendListsReadsFindsPressesAndTypes) {
    MacOSPlatform p(std::make_unique<LinuxSystem>());
    auto apps = p.applications();
    ASSERT_TRUE(apps.has_value()) << apps.error().message();
    const auto listed = std::ranges::find_if(*apps, [&](const AppInfo& a) { return a.pid == std::uint32_t(probe_->pid()); });
    ASSERT_NE(listed, apps->end());
    EXPECT_EQ(listed->name, kProbeName);

    auto windows = p.windows(std::string(kProbeName));
    ASSERT_TRUE(windows.has_value()) << windows.error().message();
    ASSERT_FALSE(windows->empty());
    EXPECT_EQ(windows->front().title, "Ovrin Probe");

    Selector ok;
    ok.app = kProbeName;
    ok.role = Role::Button;
    ok.name = "OK";
    auto found = p.find(ok);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    ASSERT_EQ(found->size(), 1U);
    EXPECT_TRUE(found->front().position && found->front().size);

    auto pressed = p.press(ok);
    ASSERT_TRUE(pressed.has_value());
    EXPECT_TRUE(*pressed);
    EXPECT_TRUE(probe_->wait_for_line("pressed OK", 5s));

    Selector entry = by_id_selector("name-entry");
    entry.app = kProbeName;
    auto set = p.set_value(entry, "set by the backend");
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(*set);
    EXPECT_TRUE(probe_->wait_for_line("entry set by the backend", 5s));

    auto text = p.text(std::string(kProbeName));
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("Hello from the probe"), std::string::npos);
    EXPECT_NE(text->find("set by the backend"), std::string::npos);

    auto trusted = p.check_permissions();
    ASSERT_TRUE(trusted.has_value());
    EXPECT_TRUE(*trusted);
}

// Window moves and resizes go through the window manager; AT-SPI reads them back.
TEST_F(LinuxDesktop, TheBackendMovesResizesAndRaisesTheWindow) {
    MacOSPlatform p(std::make_unique<LinuxSystem>());
    const std::string app(kProbeName);
    auto window_is = [&](const std::function<bool(const WindowInfo&)>& wanted) {
        for (int i = 0; i < 50; ++i) {
            auto w = p.windows(app);
            if (w && !w->empty() && wanted(w->front())) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    auto moved = p.move_window(app, 140, 90);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_TRUE(*moved);
    EXPECT_TRUE(window_is([](const WindowInfo& w) { return w.position == Point{140, 90}; }));

    auto resized = p.resize_window(app, 520, 430);
    ASSERT_TRUE(resized.has_value()) << resized.error().message();
    EXPECT_TRUE(*resized);
    EXPECT_TRUE(window_is([](const WindowInfo& w) { return w.size == Size{520, 430}; }));

    ASSERT_TRUE(p.activate(app).has_value());
    bool frontmost = false;
    for (int i = 0; i < 50 && !frontmost; ++i) {
        auto apps = p.applications();
        ASSERT_TRUE(apps.has_value());
        for (const AppInfo& a : *apps)
            if (a.pid == std::uint32_t(probe_->pid())) frontmost = a.frontmost;
        if (!frontmost) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(frontmost);
    // Only windows move: a button is not one.
    EXPECT_EQ(sys_->set_attribute(element("ok-button"), "AXPosition", sys::Value{Point{1, 1}}).error(),
              sys::kAxAttributeUnsupported);
}

// A program that never joins the accessibility bus is still an application with a
// window; when it is in front, the list says so.
TEST_F(LinuxDesktop, AFrontProgramWithoutAccessibilityIsFrontmost) {
    auto bare = VirtualDesktop::get().launch({OVRIN_X11_PROBE});
    ASSERT_NE(bare, nullptr);
    ASSERT_TRUE(bare->wait_for_line("ready", 10s)) << bare->output();
    MacOSPlatform p(std::make_unique<LinuxSystem>());
    const auto bare_pid = std::uint32_t(bare->pid());
    EXPECT_TRUE(test::eventually([&] {
        (void)p.activate("ovrin_x11_probe");
        auto apps = p.applications();
        return apps && std::ranges::any_of(*apps, [&](const AppInfo& a) { return a.pid == bare_pid && a.frontmost; });
    }));
    // Its tree is one application node that says why nothing is below it, never an
    // unexplained node of no role.
    auto tree = p.tree(std::string("ovrin_x11_probe"), 3u);
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(tree->role, Role::Application);
    EXPECT_TRUE(tree->children.empty());
    ASSERT_TRUE(tree->description);
    EXPECT_TRUE(tree->description->starts_with("not on the accessibility bus")) << *tree->description;
}

// Without a way to the accessibility bus the system says which piece is missing and
// what to start, and every read fails instead of hanging or crashing.
TEST(LinuxSystemWithoutDesktop, NamesWhatIsMissing) {
    VirtualDesktop& d = VirtualDesktop::get();  // a display, so only the bus is missing
    ASSERT_TRUE(d.ok()) << d.error();
    struct Case {
        const char* session;   // DBUS_SESSION_BUS_ADDRESS, null: unset
        const char* atspi;     // AT_SPI_BUS_ADDRESS, null: unset
        std::string_view says;
    };
    const Case cases[] = {
        {nullptr, nullptr, "DBUS_SESSION_BUS_ADDRESS"},
        {"unix:path=/nonexistent/ovrin-bus", nullptr, "session bus"},
        {nullptr, "unix:path=/nonexistent/ovrin-a11y", "accessibility bus"},
    };
    const std::string saved_session = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.says));
        if (c.session) ::setenv("DBUS_SESSION_BUS_ADDRESS", c.session, 1); else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.atspi) ::setenv("AT_SPI_BUS_ADDRESS", c.atspi, 1); else ::unsetenv("AT_SPI_BUS_ADDRESS");
        LinuxSystem s;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_session.c_str(), 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        const auto reason = s.unavailable_reason();
        ASSERT_TRUE(reason);
        EXPECT_NE(reason->find(c.says), std::string::npos) << *reason;
        EXPECT_NE(reason->find("virtual-desktop start"), std::string::npos) << *reason;
        EXPECT_FALSE(s.is_trusted());
        EXPECT_EQ(s.copy_attribute(s.application(1), "AXRole").error(), sys::kAxCannotComplete);
        EXPECT_EQ(ax::get_focused_element(s), std::nullopt);
    }
}

}  // namespace
}  // namespace ovrin::linuxsys
